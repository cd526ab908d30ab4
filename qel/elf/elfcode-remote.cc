// Reading an ELF image that is mapped into another address space (a
// system-supplied shared object of another process, say) through a caller's
// memory-read callback, into an in-memory file. Compiled once per ELF class
// (ARCH_SIZE): _qel_elf32_qel_from_remote_memory and
// _qel_elf64_qel_from_remote_memory.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <cstddef>

#include "qel/elf/elf-qel.h"

#if !defined(ARCH_SIZE) || (ARCH_SIZE != 32 && ARCH_SIZE != 64)
#error "elfcode-remote.cc is compiled with ARCH_SIZE=32 or ARCH_SIZE=64"
#endif

#if ARCH_SIZE == 64
#define ELFNN(name) qel_elf64_##name
#define REMOTE_READER _qel_elf64_qel_from_remote_memory
#define Elf_External_Ehdr Elf64_External_Ehdr
#define Elf_External_Phdr Elf64_External_Phdr
#define ELFCLASS ELFCLASS64
#else
#define ELFNN(name) qel_elf32_##name
#define REMOTE_READER _qel_elf32_qel_from_remote_memory
#define Elf_External_Ehdr Elf32_External_Ehdr
#define Elf_External_Phdr Elf32_External_Phdr
#define ELFCLASS ELFCLASS32
#endif

namespace {

// Memory from the process allocator, freed on every way out; the callback's
// error number stays in errno across the frees.
template <typename T> struct heap_buffer {
  explicit heap_buffer(void *p) : ptr(static_cast<T *>(p)) {}
  heap_buffer(const heap_buffer &) = delete;
  heap_buffer &operator=(const heap_buffer &) = delete;
  ~heap_buffer() {
    int saved = errno;
    free(ptr);
    errno = saved;
  }
  T *get() const { return ptr; }
  T *release() {
    T *p = ptr;
    ptr = nullptr;
    return p;
  }
  bool operator==(std::nullptr_t) const { return ptr == nullptr; }
  T *ptr;
};

// A read of the other address space; a failure leaves the callback's error
// number in errno.
bool read_remote(qel_remote_read_fn read, qel_vma address, void *buffer, qel_size length) {
  int err = read(address, static_cast<unsigned char *>(buffer), length);
  if (err == 0)
    return true;
  qel_set_error(error_system_call);
  errno = err;
  return false;
}

bool header_fits_template(qel_file *templ, const Elf_External_Ehdr *x) {
  const unsigned char *id = x->e_ident;
  if (id[EI_MAG0] != ELFMAG0 || id[EI_MAG1] != ELFMAG1 || id[EI_MAG2] != ELFMAG2 || id[EI_MAG3] != ELFMAG3 ||
      id[EI_VERSION] != EV_CURRENT || id[EI_CLASS] != ELFCLASS)
    return false;
  unsigned char data = templ->target->header_byteorder == endian_big ? ELFDATA2MSB : ELFDATA2LSB;
  return id[EI_DATA] == data;
}

// A segment's alignment as a mask of the bits below it: p_align 0 means
// 1; anything but a power of two is refused.
bool alignment_of(const elf_internal_phdr &p, qel_vma *align) {
  *align = p.p_align == 0 ? 1 : p.p_align;
  return (*align & (*align - 1)) == 0;
}

bool round_up(qel_vma value, qel_vma align, qel_vma *out) {
  qel_vma sum;
  if (__builtin_add_overflow(value, align - 1, &sum))
    return false;
  *out = sum & ~(align - 1);
  return true;
}

// What the program headers say of the image: its size (every PT_LOAD's
// file end, rounded up to its alignment, and the highest unrounded end)
// and where its lowest page was loaded.
struct image_extent {
  qel_vma size = 0;
  qel_vma contents_end = 0;
  qel_vma load_base = 0;
};

bool measure_image(const elf_internal_phdr *phdrs, unsigned int count, qel_vma header_address, image_extent *out) {
  bool any_load = false, base_found = false;
  out->load_base = header_address;
  for (unsigned int i = 0; i < count; i++) {
    const elf_internal_phdr &p = phdrs[i];
    if (p.p_type != PT_LOAD)
      continue;
    any_load = true;
    qel_vma align, end, rounded_end;
    if (!alignment_of(p, &align) || __builtin_add_overflow(p.p_offset, p.p_filesz, &end) ||
        !round_up(end, align, &rounded_end))
      return false;
    out->size = std::max(out->size, rounded_end);
    // The last PT_LOAD need not end highest: the contents end at the
    // highest end of any.
    out->contents_end = std::max(out->contents_end, end);
    if (!base_found && (p.p_offset & ~(align - 1)) == 0) {
      out->load_base = header_address - (p.p_vaddr & ~(align - 1));
      base_found = true;
    }
  }
  return any_load;
}

// The end of the section header table, or all ones when it cannot be
// represented.
qel_vma section_headers_end(const elf_internal_ehdr &h) {
  qel_vma bytes, end;
  if (__builtin_mul_overflow((qel_vma)h.e_shnum, (qel_vma)h.e_shentsize, &bytes) ||
      __builtin_add_overflow(h.e_shoff, bytes, &end))
    return ~qel_vma{0};
  return end;
}

// Copies each PT_LOAD's pages into the image, clipped to its size.
bool copy_segments(const elf_internal_phdr *phdrs, unsigned int count, qel_vma load_base, qel_remote_read_fn read,
                   unsigned char *image, qel_vma size) {
  for (unsigned int i = 0; i < count; i++) {
    const elf_internal_phdr &p = phdrs[i];
    if (p.p_type != PT_LOAD)
      continue;
    qel_vma align, end;
    // Measured already: neither can fail here.
    if (!alignment_of(p, &align) || !round_up(p.p_offset + p.p_filesz, align, &end))
      return false;
    qel_vma start = p.p_offset & ~(align - 1);
    end = std::min(end, size);
    if (start >= end)
      continue;
    if (!read_remote(read, (load_base + p.p_vaddr) & ~(align - 1), image + start, end - start))
      return false;
  }
  return true;
}

qel_file *make_in_memory_file(qel_file *templ, unsigned char *image, qel_vma size) {
  auto *memory = static_cast<qel_in_memory *>(qel_malloc(sizeof(qel_in_memory)));
  qel_file *file = memory != nullptr ? _qel_new_qel() : nullptr;
  if (file == nullptr) {
    free(memory);
    free(image);
    qel_set_error(error_no_memory);
    return nullptr;
  }
  memory->size = size;
  memory->buffer = image;
  file->filename = "<in-memory>";
  file->target = templ->target;
  file->iostream = memory;
  file->iovec = &_qel_memory_iovec;
  file->flags |= in_memory;
  file->origin = 0;
  file->direction = direction_read;
  file->mtime = (int32_t)time(nullptr);
  file->mtime_set = 1;
  return file;
}

}  // namespace

qel_file *REMOTE_READER(qel_file *templ, qel_vma header_address, qel_vma *load_base_out, qel_remote_read_fn read) {
  Elf_External_Ehdr x_ehdr;
  if (!read_remote(read, header_address, &x_ehdr, sizeof x_ehdr))
    return nullptr;
  if (!header_fits_template(templ, &x_ehdr)) {
    qel_set_error(error_wrong_format);
    return nullptr;
  }
  elf_internal_ehdr i_ehdr;
  ELFNN(swap_ehdr_in)(templ, &x_ehdr, &i_ehdr);
  qel_vma phdr_address;
  if (i_ehdr.e_phentsize != sizeof(Elf_External_Phdr) || i_ehdr.e_phnum == 0 ||
      __builtin_add_overflow(header_address, i_ehdr.e_phoff, &phdr_address)) {
    qel_set_error(error_wrong_format);
    return nullptr;
  }

  unsigned int phnum = i_ehdr.e_phnum;
  heap_buffer<Elf_External_Phdr> x_phdrs(qel_malloc2(phnum, sizeof(Elf_External_Phdr)));
  heap_buffer<elf_internal_phdr> i_phdrs(qel_malloc2(phnum, sizeof(elf_internal_phdr)));
  if (x_phdrs == nullptr || i_phdrs == nullptr ||
      !read_remote(read, phdr_address, x_phdrs.get(), (qel_size)phnum * sizeof(Elf_External_Phdr)))
    return nullptr;
  for (unsigned int i = 0; i < phnum; i++)
    ELFNN(swap_phdr_in)(templ, &x_phdrs.get()[i], &i_phdrs.get()[i]);
  image_extent extent;
  if (!measure_image(i_phdrs.get(), phnum, header_address, &extent)) {
    qel_set_error(error_wrong_format);
    return nullptr;
  }

  // The section headers are kept when they lie in the last page;
  // otherwise the image ends with the last contents.
  qel_vma shdrs_end = section_headers_end(i_ehdr);
  if (extent.size > extent.contents_end && extent.size >= shdrs_end)
    extent.size = std::max(extent.contents_end, shdrs_end);
  else
    extent.size = extent.contents_end;

  heap_buffer<unsigned char> image(qel_zmalloc(extent.size > 0 ? extent.size : 1));
  if (image == nullptr || !copy_segments(i_phdrs.get(), phnum, extent.load_base, read, image.get(), extent.size))
    return nullptr;

  // Without them the header must not point at section headers.
  if (extent.size < shdrs_end) {
    memset(x_ehdr.e_shoff, 0, sizeof x_ehdr.e_shoff);
    memset(x_ehdr.e_shnum, 0, sizeof x_ehdr.e_shnum);
    memset(x_ehdr.e_shstrndx, 0, sizeof x_ehdr.e_shstrndx);
  }
  memcpy(image.get(), &x_ehdr, std::min<qel_vma>(extent.size, sizeof x_ehdr));

  qel_file *file = make_in_memory_file(templ, image.release(), extent.size);
  if (file != nullptr && load_base_out != nullptr)
    *load_base_out = extent.load_base;
  return file;
}
