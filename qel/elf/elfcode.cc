// The size-dependent half of ELF reading, compiled once for 32-bit and once
// for 64-bit files (ARCH_SIZE). Its external names carry the class:
// qel_elf32_object_p, qel_elf64_object_p, ...
#include <cstdlib>
#include <cstring>

#include "qel/elf/elf-qel.h"
#include "qel/elf/elf-write.h"

#if !defined(ARCH_SIZE) || (ARCH_SIZE != 32 && ARCH_SIZE != 64)
#error "elfcode.cc is compiled with ARCH_SIZE=32 or ARCH_SIZE=64"
#endif

#if ARCH_SIZE == 64
// The class-dependent names are bound here, so that one body serves both builds: ELFNN(object_p)
// is qel_elf64_object_p in this branch and qel_elf32_object_p in the other. The sizeof tests
// further down also rely on these record types, for example a program header of 56 bytes here and
// 32 there.
#define ELFNN(name) qel_elf64_##name
#define Elf_External_Ehdr Elf64_External_Ehdr
#define Elf_External_Shdr Elf64_External_Shdr
#define Elf_External_Phdr Elf64_External_Phdr
#define Elf_External_Sym Elf64_External_Sym
#define Elf_External_Rel Elf64_External_Rel
#define Elf_External_Rela Elf64_External_Rela
#define Elf_External_Dyn Elf64_External_Dyn
#define ELFCLASS ELFCLASS64
#define ELF_R_SYM ELF64_R_SYM
#define LOG_FILE_ALIGN 3
#define size_info_of_class _qel_elf64_size_info
#else
#define ELFNN(name) qel_elf32_##name
#define Elf_External_Ehdr Elf32_External_Ehdr
#define Elf_External_Shdr Elf32_External_Shdr
#define Elf_External_Phdr Elf32_External_Phdr
#define Elf_External_Sym Elf32_External_Sym
#define Elf_External_Rel Elf32_External_Rel
#define Elf_External_Rela Elf32_External_Rela
#define Elf_External_Dyn Elf32_External_Dyn
#define ELFCLASS ELFCLASS32
#define ELF_R_SYM ELF32_R_SYM
#define LOG_FILE_ALIGN 2
#define size_info_of_class _qel_elf32_size_info
#endif

namespace {

// Word-sized fields of this class.
inline uint64_t get_word(const qel_file *f, const unsigned char *p) {
#if ARCH_SIZE == 64
  return elf_get_64(f, p);
#else
  return elf_get_32(f, p);
#endif
}
// Used where a negative value has to survive widening to 64 bits: relocation addends, dynamic tags
// and sign-extended addresses.
inline int64_t get_signed_word(const qel_file *f, const unsigned char *p) {
#if ARCH_SIZE == 64
  return elf_get_signed_64(f, p);
#else
  return elf_get_signed_32(f, p);
#endif
}
inline void put_word(const qel_file *f, uint64_t v, unsigned char *p) {
#if ARCH_SIZE == 64
  elf_put_64(f, v, p);
#else
  elf_put_32(f, v, p);
#endif
}

// An address field: sign-extended from 32-bit files when the back end asks.
inline uint64_t get_address(const qel_file *f, const unsigned char *p) {
#if ARCH_SIZE == 32
  // With sign extension, the 32-bit address 0x80000000 becomes 0xffffffff80000000; without it, the
  // upper half stays zero. Offsets and sizes go through get_word and are never extended.
  if (get_elf_backend_data(f)->has(elf_backend_sign_extend_vma))
    return (uint64_t)get_signed_word(f, p);
#endif
  return get_word(f, p);
}

// Gives the header exactly as stored. Escape values such as PN_XNUM or a zero e_shnum are still
// unresolved afterwards; the probes replace them from section header 0.
void swap_ehdr_in(qel_file *abfd, const Elf_External_Ehdr *src, elf_internal_ehdr *dst) {
  memcpy(dst->e_ident, src->e_ident, EI_NIDENT);
  dst->e_type = elf_get_16(abfd, src->e_type);
  dst->e_machine = elf_get_16(abfd, src->e_machine);
  dst->e_version = elf_get_32(abfd, src->e_version);
  dst->e_entry = get_address(abfd, src->e_entry);
  dst->e_phoff = get_word(abfd, src->e_phoff);
  dst->e_shoff = get_word(abfd, src->e_shoff);
  dst->e_flags = elf_get_32(abfd, src->e_flags);
  dst->e_ehsize = elf_get_16(abfd, src->e_ehsize);
  dst->e_phentsize = elf_get_16(abfd, src->e_phentsize);
  dst->e_phnum = elf_get_16(abfd, src->e_phnum);
  dst->e_shentsize = elf_get_16(abfd, src->e_shentsize);
  dst->e_shnum = elf_get_16(abfd, src->e_shnum);
  dst->e_shstrndx = elf_get_16(abfd, src->e_shstrndx);
}

// Files in the host's own byte order (little-endian on every host this
// library runs on) are converted with plain loads instead of one call
// through the vector per field.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the fast readers assume a little-endian host");
// Compares the vector's accessor functions rather than a byte-order flag, so a vector with
// accessors of its own keeps using them and takes the slower path.
inline bool host_byte_order(const qel_file *f) {
  return f->target->header_get_32 == qel_getl32 && f->target->header_get_64 == qel_getl64 &&
         f->target->header_get_16 == qel_getl16;
}
template <typename T> inline T load(const unsigned char *p) {
  T v;
  // The records are byte arrays that may start at any address in a buffer or mapping. Copying
  // avoids the misaligned access that dereferencing a cast pointer could cause.
  memcpy(&v, p, sizeof v);
  return v;
}
inline uint64_t load_word(const unsigned char *p) {
#if ARCH_SIZE == 64
  return load<uint64_t>(p);
#else
  return load<uint32_t>(p);
#endif
}
// An address field in host order, sign-extended like get_address.
inline uint64_t load_address(bool sign_extend, const unsigned char *p) {
#if ARCH_SIZE == 32
  // The load must be of a signed 32-bit type, since the widening to int64_t is what copies the
  // sign bit into the upper half.
  if (sign_extend)
    return (uint64_t)(int64_t)load<int32_t>(p);
#else
  (void)sign_extend;
#endif
  return load_word(p);
}
// Separate from the load so that a loop can ask the back end once and pass the answer to each
// load_address call.
inline bool sign_extends(const qel_file *f) {
#if ARCH_SIZE == 32
  return get_elf_backend_data(f)->has(elf_backend_sign_extend_vma);
#else
  (void)f;
  return false;
#endif
}

// Both paths must fill the same fields. A field added to the host-order path alone would stay
// unset for files of the other byte order.
void swap_shdr_in(qel_file *abfd, const Elf_External_Shdr *src, elf_internal_shdr *dst) {
  if (host_byte_order(abfd)) {
    bool sx = sign_extends(abfd);
    dst->sh_name = load<uint32_t>(src->sh_name);
    dst->sh_type = load<uint32_t>(src->sh_type);
    dst->sh_flags = load_word(src->sh_flags);
    dst->sh_addr = load_address(sx, src->sh_addr);
    dst->sh_offset = load_word(src->sh_offset);
    dst->sh_size = load_word(src->sh_size);
    dst->sh_link = load<uint32_t>(src->sh_link);
    dst->sh_info = load<uint32_t>(src->sh_info);
    dst->sh_addralign = load_word(src->sh_addralign);
    dst->sh_entsize = load_word(src->sh_entsize);
    // These two have no counterpart in the file. They are cleared because a destination may be an
    // uninitialised local, and code such as the checksum feed tests contents against null.
    dst->section = nullptr;
    dst->contents = nullptr;
    return;
  }
  dst->sh_name = elf_get_32(abfd, src->sh_name);
  dst->sh_type = elf_get_32(abfd, src->sh_type);
  dst->sh_flags = get_word(abfd, src->sh_flags);
  dst->sh_addr = get_address(abfd, src->sh_addr);
  dst->sh_offset = get_word(abfd, src->sh_offset);
  dst->sh_size = get_word(abfd, src->sh_size);
  dst->sh_link = elf_get_32(abfd, src->sh_link);
  dst->sh_info = elf_get_32(abfd, src->sh_info);
  dst->sh_addralign = get_word(abfd, src->sh_addralign);
  dst->sh_entsize = get_word(abfd, src->sh_entsize);
  dst->section = nullptr;
  dst->contents = nullptr;
}

}  // namespace

// ---- Single records ----

void ELFNN(swap_ehdr_in)(qel_file *abfd, const Elf_External_Ehdr *src, elf_internal_ehdr *dst) {
  // Gives other translation units access to the local converter of the same base name. The prefix
  // added by ELFNN keeps the two apart.
  swap_ehdr_in(abfd, src, dst);
}

// The two classes lay this record out differently: p_flags comes second in 64-bit files and near
// the end in 32-bit ones. Access by field name hides that, so the record must not be converted by
// position.
void ELFNN(swap_phdr_in)(qel_file *abfd, const Elf_External_Phdr *src, elf_internal_phdr *dst) {
  dst->p_type = elf_get_32(abfd, src->p_type);
  dst->p_flags = elf_get_32(abfd, src->p_flags);
  dst->p_offset = get_word(abfd, src->p_offset);
  dst->p_vaddr = get_address(abfd, src->p_vaddr);
  dst->p_paddr = get_address(abfd, src->p_paddr);
  dst->p_filesz = get_word(abfd, src->p_filesz);
  dst->p_memsz = get_word(abfd, src->p_memsz);
  dst->p_align = get_word(abfd, src->p_align);
}

// Stores p_paddr as given. Clearing it for back ends that ask for that happens in the writer,
// before this call.
void ELFNN(swap_phdr_out)(qel_file *abfd, const elf_internal_phdr *src, Elf_External_Phdr *dst) {
  elf_put_32(abfd, src->p_type, dst->p_type);
  elf_put_32(abfd, src->p_flags, dst->p_flags);
  put_word(abfd, src->p_offset, dst->p_offset);
  put_word(abfd, src->p_vaddr, dst->p_vaddr);
  put_word(abfd, src->p_paddr, dst->p_paddr);
  put_word(abfd, src->p_filesz, dst->p_filesz);
  put_word(abfd, src->p_memsz, dst->p_memsz);
  put_word(abfd, src->p_align, dst->p_align);
}

// Converts one symbol and resolves its section index into the internal numbering. Returns false
// when the symbol needs an extended index and pshn is null; the other fields have been filled by
// then, but the result is not a complete symbol.
bool ELFNN(swap_symbol_in)(qel_file *abfd, const void *psrc, const void *pshn, elf_internal_sym *dst) {
  const auto *src = static_cast<const Elf_External_Sym *>(psrc);
  const auto *shndx = static_cast<const Elf_External_Sym_Shndx *>(pshn);
  bool native = host_byte_order(abfd);
  if (native) {
    dst->st_name = load<uint32_t>(src->st_name);
    dst->st_value = load_address(sign_extends(abfd), src->st_value);
    dst->st_size = load_word(src->st_size);
    dst->st_shndx = load<uint16_t>(src->st_shndx);
  } else {
    dst->st_name = elf_get_32(abfd, src->st_name);
    dst->st_value = get_address(abfd, src->st_value);
    dst->st_size = get_word(abfd, src->st_size);
    dst->st_shndx = elf_get_16(abfd, src->st_shndx);
  }
  dst->st_info = src->st_info[0];
  dst->st_other = src->st_other[0];
  // SHN_XINDEX means that the real index did not fit in 16 bits and sits in a parallel table. This
  // test comes before the reserved-range test, because SHN_XINDEX itself lies in that range.
  if (dst->st_shndx == SHN_XINDEX) {
    if (shndx == nullptr)
      return false;
    dst->st_shndx = native ? load<uint32_t>(shndx->est_shndx) : elf_get_32(abfd, shndx->est_shndx);
  } else if (dst->st_shndx >= SHN_LORESERVE) {
    // Reserved values are moved to an internal range, away from ordinary indices. Otherwise a real
    // section number 0xfff1, read from the extended table, would look the same as SHN_ABS.
    dst->st_shndx = ELF_SHN_INTERNAL(dst->st_shndx);
  }
  dst->st_target_internal = 0;
  return true;
}

// A run of `count` records (and their extended indices, or null): the same
// as swap_symbol_in on each, without a call per record. Returns how many
// were converted; fewer than `count` when one needs a missing extended index.
size_t ELFNN(swap_symbols_in)(qel_file *abfd, const void *psrc, const void *pshn, elf_internal_sym *dst, size_t count) {
  const auto *src = static_cast<const Elf_External_Sym *>(psrc);
  const auto *shndx = static_cast<const Elf_External_Sym_Shndx *>(pshn);
  if (!host_byte_order(abfd)) {
    // For foreign byte order this falls back to the single-record converter. On failure i is both
    // the index of the bad symbol and the number converted before it.
    for (size_t i = 0; i < count; i++)
      if (!ELFNN(swap_symbol_in)(abfd, src + i, shndx != nullptr ? shndx + i : nullptr, dst + i))
        return i;
    return count;
  }
  // Neither the byte order nor the sign-extension choice can change within a run, so both are
  // settled before the loop.
  bool sx = sign_extends(abfd);
  for (size_t i = 0; i < count; i++, src++, dst++) {
    dst->st_name = load<uint32_t>(src->st_name);
    dst->st_value = load_address(sx, src->st_value);
    dst->st_size = load_word(src->st_size);
    dst->st_shndx = load<uint16_t>(src->st_shndx);
    dst->st_info = src->st_info[0];
    dst->st_other = src->st_other[0];
    if (dst->st_shndx == SHN_XINDEX) {
      if (shndx == nullptr)
        return i;
      // src and dst advance with the loop but shndx stays at the start of its table, hence the
      // index here. Advancing it as well would skip entries.
      dst->st_shndx = load<uint32_t>(shndx[i].est_shndx);
    } else if (dst->st_shndx >= SHN_LORESERVE) {
      dst->st_shndx = ELF_SHN_INTERNAL(dst->st_shndx);
    }
    dst->st_target_internal = 0;
  }
  return count;
}

// The inverse of swap_symbol_in. A symbol whose real section index lies in the 16-bit reserved
// range, or above it, needs a place in shndx; without one the call aborts rather than write a
// wrong index.
void ELFNN(swap_symbol_out)(qel_file *abfd, const elf_internal_sym *src, void *cdst, void *shndx) {
  auto *dst = static_cast<Elf_External_Sym *>(cdst);
  elf_put_32(abfd, src->st_name, dst->st_name);
  put_word(abfd, src->st_value, dst->st_value);
  put_word(abfd, src->st_size, dst->st_size);
  dst->st_info[0] = src->st_info;
  dst->st_other[0] = src->st_other;
  uint32_t tmp = src->st_shndx;
  // An ordinary section number 65285 (0xff05) would read back as a reserved value. It goes to the
  // extended table in full, and the 16-bit field gets SHN_XINDEX.
  if (tmp >= SHN_LORESERVE && tmp < SHN_ILORESERVE) {
    if (shndx == nullptr)
      _qel_abort("qel/elfcode", __LINE__, "swap_symbol_out");
    elf_put_32(abfd, tmp, static_cast<Elf_External_Sym_Shndx *>(shndx)->est_shndx);
    tmp = SHN_XINDEX;
  } else if (tmp >= SHN_ILORESERVE) {
    // Internal reserved values carry the file's own value in their low 16 bits, so masking undoes
    // the mapping made on reading. No extended entry is written for them.
    tmp = tmp & 0xffff;
  }
  elf_put_16(abfd, tmp, dst->st_shndx);
}

// The tag is read as signed and the value as unsigned, which matters in 32-bit files, where both
// are widened to 64 bits.
void ELFNN(swap_dyn_in)(qel_file *abfd, const void *p, elf_internal_dyn *dst) {
  const auto *src = static_cast<const Elf_External_Dyn *>(p);
  dst->d_tag = get_signed_word(abfd, src->d_tag);
  dst->d_val = get_word(abfd, src->d_val);
}

void ELFNN(swap_dyn_out)(qel_file *abfd, const elf_internal_dyn *src, void *p) {
  auto *dst = static_cast<Elf_External_Dyn *>(p);
  put_word(abfd, (uint64_t)src->d_tag, dst->d_tag);
  put_word(abfd, src->d_val, dst->d_val);
}

void ELFNN(swap_reloc_in)(qel_file *abfd, const unsigned char *s, elf_internal_rela *dst) {
  const auto *src = reinterpret_cast<const Elf_External_Rel *>(s);
  if (host_byte_order(abfd)) {
    dst->r_offset = load_word(src->r_offset);
    dst->r_info = load_word(src->r_info);
  } else {
    dst->r_offset = get_word(abfd, src->r_offset);
    dst->r_info = get_word(abfd, src->r_info);
  }
  // This format has no addend field; what there is lies in the section contents being relocated.
  // Setting zero lets both formats share one internal record.
  dst->r_addend = 0;
}

void ELFNN(swap_reloca_in)(qel_file *abfd, const unsigned char *s, elf_internal_rela *dst) {
  const auto *src = reinterpret_cast<const Elf_External_Rela *>(s);
  if (host_byte_order(abfd)) {
    dst->r_offset = load_word(src->r_offset);
    dst->r_info = load_word(src->r_info);
#if ARCH_SIZE == 64
    dst->r_addend = load<int64_t>(src->r_addend);
#else
    // Loaded as signed, so that the stored bytes of 0xfffffffc become -4 and not 4294967292 in the
    // 64-bit addend.
    dst->r_addend = load<int32_t>(src->r_addend);
#endif
    return;
  }
  dst->r_offset = get_word(abfd, src->r_offset);
  dst->r_info = get_word(abfd, src->r_info);
  dst->r_addend = get_signed_word(abfd, src->r_addend);
}

// The addend in src is not stored, as the record has no room for it. A caller with a nonzero
// addend has to place it elsewhere.
void ELFNN(swap_reloc_out)(qel_file *abfd, const elf_internal_rela *src, unsigned char *d) {
  auto *dst = reinterpret_cast<Elf_External_Rel *>(d);
  put_word(abfd, src->r_offset, dst->r_offset);
  put_word(abfd, src->r_info, dst->r_info);
}

// Writes r_info as it is given, so the caller must already have packed symbol and type in the
// layout of this class.
void ELFNN(swap_reloca_out)(qel_file *abfd, const elf_internal_rela *src, unsigned char *d) {
  auto *dst = reinterpret_cast<Elf_External_Rela *>(d);
  put_word(abfd, src->r_offset, dst->r_offset);
  put_word(abfd, src->r_info, dst->r_info);
  put_word(abfd, (uint64_t)src->r_addend, dst->r_addend);
}

// ---- The object probe ----

namespace {

bool elf_file_p(const Elf_External_Ehdr *x) {
  return x->e_ident[EI_MAG0] == ELFMAG0 && x->e_ident[EI_MAG1] == ELFMAG1 && x->e_ident[EI_MAG2] == ELFMAG2 &&
         x->e_ident[EI_MAG3] == ELFMAG3;
}

// The vector's header byte order must be the one EI_DATA names.
bool byte_order_matches(const qel_file *abfd, unsigned char ei_data) {
  // A value other than the two known encodings matches no vector, not even by default.
  switch (ei_data) {
  case ELFDATA2MSB: return abfd->target->header_byteorder == endian_big;
  case ELFDATA2LSB: return abfd->target->header_byteorder == endian_little;
  default: return false;
  }
}

// The alternate codes count only when set. Without the EM_NONE tests, a file with machine 0 would
// match any back end that leaves an alternate empty.
bool machine_matches(const elf_backend_data *ebd, unsigned machine) {
  return ebd->machine_code == machine || (ebd->machine_code_alt1 != EM_NONE && ebd->machine_code_alt1 == machine) ||
         (ebd->machine_code_alt2 != EM_NONE && ebd->machine_code_alt2 == machine);
}

// Machines whose files may carry SHN_BEFORE / SHN_AFTER in sh_link.
bool machine_allows_before_after(unsigned machine_code) {
  switch (machine_code) {
  case EM_SPARC:
  case EM_386:
  case EM_486:
  case EM_OLD_SPARCV9:
  case EM_SPARC32PLUS:
  case EM_SPARCV9:
  case EM_X86_64: return true;
  default: return false;
  }
}

// refuse means that the file is not of this format, and the probe then reports error_wrong_format.
// fail means that something went wrong while reading or allocating, and the error already set is
// kept for the caller.
enum class probe_result { ok, refuse, fail };

// Reads the section header table (steps 11 and 12 of the probe).
probe_result read_section_headers(qel_file *abfd, elf_internal_ehdr *i_ehdrp, const elf_backend_data *ebd) {
  // Works on the header that already belongs to the file, so the resolved counts are what later
  // steps see. The program headers must be read after this, because their count may come from
  // section header 0.
  elf_obj_data *tdata = elf_tdata(abfd);
  Elf_External_Shdr x_shdr;
  elf_internal_shdr i_shdr;

  // A file without section headers is acceptable, but then it must not name a string table
  // section. A nonzero e_shnum with no table has already been turned away by object_p.
  if (i_ehdrp->e_shoff == 0) {
    if (i_ehdrp->e_shnum == 0 && i_ehdrp->e_shstrndx != 0)
      return probe_result::refuse;
    return probe_result::ok;
  }
  // Header 0 is read alone first, since the size of the table may not be known until it has been
  // seen. This also leaves the file positioned at header 1 for the loop below.
  if (!elf_read_at(abfd, i_ehdrp->e_shoff, &x_shdr, sizeof x_shdr))
    return probe_result::fail;
  swap_shdr_in(abfd, &x_shdr, &i_shdr);

  // Extended numbering lives in section header 0.
  if (i_ehdrp->e_shnum == SHN_UNDEF) {
    // sh_size can be 64 bits wide and the count is cut to 32, so the comparison below catches a
    // loss: 0x100000005 would become 5. Zero and counts reaching the internal reserved range are
    // refused as well.
    i_ehdrp->e_shnum = (uint32_t)i_shdr.sh_size;
    if (i_ehdrp->e_shnum >= SHN_ILORESERVE || i_ehdrp->e_shnum != i_shdr.sh_size || i_ehdrp->e_shnum == 0)
      return probe_result::refuse;
  }
  if (i_ehdrp->e_shstrndx == (SHN_XINDEX & 0xffff)) {
    i_ehdrp->e_shstrndx = i_shdr.sh_link;
    if (i_ehdrp->e_shstrndx != i_shdr.sh_link)
      return probe_result::refuse;
  }
  // A zero sh_info means that no larger count was recorded, so PN_XNUM is then taken as the
  // literal number of program headers.
  if (i_ehdrp->e_phnum == PN_XNUM && i_shdr.sh_info != 0)
    i_ehdrp->e_phnum = i_shdr.sh_info;

  const uint64_t shnum = i_ehdrp->e_shnum;
  if (shnum != 1) {
    // The arithmetic is checked before use: first that the two arrays can be sized in memory, then
    // that the offset of the last header does not wrap round past the start of the table.
    if (shnum > SIZE_MAX / (sizeof(elf_internal_shdr) + sizeof(elf_internal_shdr *)))
      return probe_result::refuse;
    uint64_t where = i_ehdrp->e_shoff + (shnum - 1) * sizeof x_shdr;
    if (where <= i_ehdrp->e_shoff)
      return probe_result::refuse;
  }
  // The whole table must lie inside the file before it is allocated: a short
  // table is a read failure, not a foreign file.
  if (!elf_fits_in_file(abfd, i_ehdrp->e_shoff, shnum * sizeof x_shdr))
    return probe_result::fail;

  // The headers live in one array, and section_headers points into it. Other code goes through the
  // pointers, so an entry can be redirected without moving the records.
  auto *i_shdrs = static_cast<elf_internal_shdr *>(qel_alloc2(abfd, shnum, sizeof(elf_internal_shdr)));
  tdata->section_headers = static_cast<elf_internal_shdr **>(qel_alloc2(abfd, shnum, sizeof(elf_internal_shdr *)));
  if (i_shdrs == nullptr || tdata->section_headers == nullptr)
    return probe_result::fail;
  tdata->num_sections = (unsigned int)shnum;
  // Header 0 was converted above, which is why the loop starts at 1. It also skips the link
  // checks, since its sh_link and sh_info may hold counts instead of section numbers.
  i_shdrs[0] = i_shdr;
  for (uint64_t i = 0; i < shnum; i++)
    tdata->section_headers[i] = i_shdrs + i;

  // The table is converted where the file is mapped, else read header by
  // header.
  const auto *mapped =
      reinterpret_cast<const Elf_External_Shdr *>(elf_mapped_at(abfd, i_ehdrp->e_shoff, shnum * sizeof x_shdr));
  // Without a mapping, each pass reads the next record into x_shdr, and x points at that one
  // buffer. No seek is made here, so nothing added before the loop may move the file position.
  for (uint64_t i = 1; i < shnum; i++) {
    const Elf_External_Shdr *x = mapped != nullptr ? mapped + i : &x_shdr;
    if (mapped == nullptr && qel_bread(&x_shdr, sizeof x_shdr, abfd) != sizeof x_shdr) {
      _qel_keep_system_error(error_file_truncated);
      return probe_result::fail;
    }
    elf_internal_shdr *h = i_shdrs + i;
    swap_shdr_in(abfd, x, h);
    // Links are checked against the table size here, so later code can use them as indices. The
    // two ordering values lie outside the table and are accepted for the listed machines alone.
    if (h->sh_link >= shnum) {
      if (!(machine_allows_before_after(ebd->machine_code) && (h->sh_link == SHN_BEFORE || h->sh_link == SHN_AFTER)))
        return probe_result::refuse;
    }
    // sh_info is a section number only for relocation sections and those flagged SHF_INFO_LINK.
    // Elsewhere it has other meanings, such as a symbol count, and is not range-checked.
    if (((h->sh_flags & SHF_INFO_LINK) || h->sh_type == SHT_RELA || h->sh_type == SHT_REL) && h->sh_info >= shnum)
      return probe_result::refuse;
    // Paging needs address and file offset to agree modulo the page size. With 0x1000 pages,
    // address 0x401010 at offset 0x1010 fits, while offset 0x1020 does not and clears d_paged. The
    // probe must have set the flag before this loop, or the clearing would be lost.
    if (h->sh_size != 0 && (h->sh_flags & SHF_ALLOC) && h->sh_type != SHT_NOBITS && ebd->min_page_size != 0 &&
        (h->sh_addr - h->sh_offset) % ebd->min_page_size != 0)
      abfd->flags &= ~(flagword)d_paged;
  }

  // A bad string table index costs the section names but not the file: it is reset to SHN_UNDEF,
  // and object_p then skips building sections from the headers.
  if (i_ehdrp->e_shstrndx >= tdata->num_sections) {
    _qel_error_handler("warning: %s has a corrupt string table index - ignoring", abfd->filename);
    i_ehdrp->e_shstrndx = SHN_UNDEF;
  }
  return probe_result::ok;
}

// Reads the program headers (step 13).
probe_result read_program_headers(qel_file *abfd, const elf_internal_ehdr *i_ehdrp) {
  elf_obj_data *tdata = elf_tdata(abfd);
  // An explicit null pointer marks the absence of a table, and the checksum feed tests for it. The
  // entry size is not checked in that case, as there are no entries.
  if (i_ehdrp->e_phnum == 0) {
    tdata->phdrs = nullptr;
    return probe_result::ok;
  }
  // The records are read at their own size; a table whose entries claim
  // another size is not one this library can read.
  if (i_ehdrp->e_phentsize != sizeof(Elf_External_Phdr))
    return probe_result::refuse;
  uint64_t count = i_ehdrp->e_phnum;
  // Checked before allocating, so a damaged header with a huge count cannot ask for memory far
  // beyond the size of the file.
  if (!elf_fits_in_file(abfd, i_ehdrp->e_phoff, count * sizeof(Elf_External_Phdr)))
    return probe_result::fail;
  tdata->phdrs = static_cast<elf_internal_phdr *>(qel_alloc2(abfd, count, sizeof(elf_internal_phdr)));
  if (tdata->phdrs == nullptr)
    return probe_result::fail;
  if (qel_seek(abfd, (file_ptr)i_ehdrp->e_phoff, SEEK_SET) != 0)
    return probe_result::fail;
  for (uint64_t i = 0; i < count; i++) {
    Elf_External_Phdr x_phdr;
    if (qel_bread(&x_phdr, sizeof x_phdr, abfd) != sizeof x_phdr) {
      _qel_keep_system_error(error_file_truncated);
      return probe_result::fail;
    }
    ELFNN(swap_phdr_in)(abfd, &x_phdr, tdata->phdrs + i);
  }
  return probe_result::ok;
}

// Relocation sections of debugging sections are debugging sections too.
void mark_debugging_relocs(qel_file *abfd) {
  // Runs after the sections have been built, as it needs their final flags. A relocation section
  // with sh_info 0 names no target, which is usual for dynamic relocations, and is left alone.
  for (qel_section *s = abfd->sections; s != nullptr; s = s->next) {
    elf_internal_shdr *hdr = &elf_section_data_of(s)->own_shdr;
    if ((hdr->sh_type == SHT_REL || hdr->sh_type == SHT_RELA) && hdr->sh_info > 0) {
      qel_section *target = qel_section_from_elf_index(abfd, hdr->sh_info);
      if (target != nullptr && (target->flags & sec_debugging))
        s->flags |= sec_debugging;
    }
  }
}

}  // namespace

// Tries one vector against the file and returns its target on a match or null otherwise. Cheap
// checks on the raw header come first, then the file's state is saved, and from there the probe
// fills the file in place. The caller must have positioned the file at the start of the header,
// since the first read does not seek.
const qel_target *ELFNN(object_p)(qel_file *abfd) {
  Elf_External_Ehdr x_ehdr;
  qel_preserve preserve;
  // A null marker tells the exit code that there is nothing to restore. It is set here because the
  // first checks can jump there before anything has been saved.
  preserve.marker = nullptr;
  const elf_backend_data *ebd = get_elf_backend_data(abfd);
  elf_internal_ehdr *i_ehdrp;
  probe_result r;

  // A file too short for a header is simply not ELF, while a system error is passed on unchanged.
  // The distinction lets a caller trying several formats go on in the first case.
  if (qel_bread(&x_ehdr, sizeof x_ehdr, abfd) != sizeof x_ehdr) {
    if (qel_get_error() != error_system_call)
      goto wrong;
    goto fail;
  }
  if (!elf_file_p(&x_ehdr) || x_ehdr.e_ident[EI_VERSION] != EV_CURRENT || x_ehdr.e_ident[EI_CLASS] != ELFCLASS)
    goto wrong;
  if (!byte_order_matches(abfd, x_ehdr.e_ident[EI_DATA]))
    goto wrong;

  if (!qel_preserve_save(abfd, &preserve))
    goto fail;
  if (!abfd->target->set_format[format_object](abfd))
    goto fail;
  preserve.marker = elf_tdata(abfd);

  // The fresh object data exists only after set_format has run, so the header cannot be converted
  // into its final place any earlier.
  i_ehdrp = elf_elfheader(abfd);
  swap_ehdr_in(abfd, &x_ehdr, i_ehdrp);

  // Cores have a probe of their own. A relocatable file without section headers is refused too,
  // since it would have nothing to link.
  if (i_ehdrp->e_type == ET_CORE)
    goto wrong;
  if (i_ehdrp->e_shoff == 0 && i_ehdrp->e_type == ET_REL)
    goto wrong;
  // The records are read at the size this class defines, so a table of another stride would be
  // misread. The size is not looked at when e_shnum is 0.
  if (i_ehdrp->e_shentsize != sizeof(Elf_External_Shdr) && i_ehdrp->e_shnum != 0)
    goto wrong;
  if (i_ehdrp->e_shoff == 0 && i_ehdrp->e_shnum != 0)
    goto wrong;
  if (ebd->size_info->address_bits != ARCH_SIZE)
    goto wrong;
  // The generic vector, whose machine code is EM_NONE, accepts any machine; the others need a
  // match on their main or alternate codes.
  if (!(machine_matches(ebd, i_ehdrp->e_machine) || ebd->machine_code == EM_NONE))
    goto wrong;

  if (i_ehdrp->e_type == ET_EXEC)
    abfd->flags |= exec_p;
  else if (i_ehdrp->e_type == ET_DYN)
    abfd->flags |= dynamic;
  // A first guess from the presence of program headers. read_section_headers withdraws it when an
  // allocated section is not congruent with its file offset.
  if (i_ehdrp->e_phnum > 0)
    abfd->flags |= d_paged;

  // An unknown architecture is fatal for a specific machine but tolerated for the generic vector.
  // When the architecture is set, a back end tied to one OS ABI also demands that value in the
  // file, which separates vectors sharing a machine code.
  if (!qel_default_set_arch_mach(abfd, ebd->arch, 0)) {
    if (ebd->machine_code != EM_NONE)
      goto fail;
  } else if (ebd->machine_code != EM_NONE && ebd->osabi != ELFOSABI_NONE && ebd->osabi != i_ehdrp->e_ident[EI_OSABI]) {
    goto wrong;
  }

  r = read_section_headers(abfd, i_ehdrp, ebd);
  if (r == probe_result::refuse)
    goto wrong;
  if (r == probe_result::fail)
    goto fail;
  r = read_program_headers(abfd, i_ehdrp);
  if (r == probe_result::refuse)
    goto wrong;
  if (r == probe_result::fail)
    goto fail;

  if (i_ehdrp->e_shstrndx != 0 && i_ehdrp->e_shoff != 0) {
    // Declared inside the block because C++ does not allow the gotos above to jump into the scope
    // of an initialised variable. The same rule explains the uninitialised declarations at the
    // top.
    elf_obj_data *tdata = elf_tdata(abfd);
    // One zeroed byte per section header, in place before the first section is built. The loop
    // starts at 1, as header 0 describes no section.
    tdata->being_processed = static_cast<unsigned char *>(qel_zalloc(abfd, tdata->num_sections));
    if (tdata->being_processed == nullptr)
      goto fail;
    for (unsigned int i = 1; i < tdata->num_sections; i++)
      if (!qel_section_from_shdr(abfd, i))
        goto fail;
    if (!_qel_elf_setup_sections(abfd))
      goto wrong;
  }

  // The back end's last word comes after the sections exist, so a hook can inspect them as well as
  // the header. A refusal here undoes all the work above.
  if (ebd->object_p_hook != nullptr && !ebd->object_p_hook(abfd))
    goto wrong;

  qel_set_start_address(abfd, i_ehdrp->e_entry);
  mark_debugging_relocs(abfd);
  elf_free_group_index(abfd);
  // From here on the probe has succeeded and the saved state is given up. No step that can fail
  // may follow, because restoring would no longer be possible.
  qel_preserve_finish(abfd, &preserve);
  return abfd->target;

// Falls through into fail on purpose: wrong sets the format error and then shares the clean-up,
// while fail keeps the error that is already set.
wrong:
  qel_set_error(error_wrong_format);
fail:
  if (preserve.marker != nullptr) {
    // The group index is released before the saved state comes back, while the file still points
    // at the object data of this attempt.
    elf_free_group_index(abfd);
    qel_preserve_restore(abfd, &preserve);
  }
  return nullptr;
}

// ---- The core probe ----

namespace {

// A generic vector leaves a core to the vector of its machine, when the
// target table has one of the same class.
bool machine_has_own_vector(unsigned machine) {
  // The table ends with a null entry. Entries of other formats are skipped before their back-end
  // data is cast, since that data has the ELF type only for ELF vectors.
  for (const qel_target *const *t = qel_target_vector; *t != nullptr; t++) {
    if ((*t)->flavour != flavour_elf || (*t)->backend_data == nullptr)
      continue;
    const auto *bed = static_cast<const elf_backend_data *>((*t)->backend_data);
    // Generic vectors are left out through the EM_NONE test. Otherwise the generic vector could
    // find itself or its twin of the other byte order, and no vector would take the core.
    if (bed->size_info->address_bits == ARCH_SIZE && bed->machine_code != EM_NONE && machine_matches(bed, machine))
      return true;
  }
  return false;
}

}  // namespace

// Follows the pattern of object_p, but builds the sections from program headers, since a core
// normally has no useful section headers. The read position, the saved state and the two exit
// labels work the same way.
const qel_target *ELFNN(core_file_p)(qel_file *abfd) {
  Elf_External_Ehdr x_ehdr;
  qel_preserve preserve;
  preserve.marker = nullptr;
  const elf_backend_data *ebd = get_elf_backend_data(abfd);
  elf_internal_ehdr *i_ehdrp;
  elf_obj_data *tdata;
  // Set before the first goto, because the jumps to the labels may not pass over an initialisation
  // in the same scope.
  uint64_t filesize = 0;
  uint64_t phnum;

  if (qel_bread(&x_ehdr, sizeof x_ehdr, abfd) != sizeof x_ehdr) {
    if (qel_get_error() != error_system_call)
      goto wrong;
    goto fail;
  }
  if (!elf_file_p(&x_ehdr) || x_ehdr.e_ident[EI_CLASS] != ELFCLASS)
    goto wrong;
  if (!byte_order_matches(abfd, x_ehdr.e_ident[EI_DATA]))
    goto wrong;

  if (!qel_preserve_save(abfd, &preserve))
    goto fail;
  if (!abfd->target->set_format[format_core](abfd))
    goto fail;
  preserve.marker = elf_tdata(abfd);
  tdata = elf_tdata(abfd);
  i_ehdrp = elf_elfheader(abfd);
  swap_ehdr_in(abfd, &x_ehdr, i_ehdrp);

  // A specific vector insists on its own machine. The generic one takes the core only when no
  // specific ELF vector of this class knows the machine, so the choice does not depend on the
  // order in which vectors are tried.
  if (!machine_matches(ebd, i_ehdrp->e_machine)) {
    if (ebd->machine_code != EM_NONE)
      goto wrong;
    if (machine_has_own_vector(i_ehdrp->e_machine))
      goto wrong;
  }
  if (i_ehdrp->e_phoff == 0 || i_ehdrp->e_type != ET_CORE || i_ehdrp->e_phentsize != sizeof(Elf_External_Phdr))
    goto wrong;

  // A core of a process with very many mappings can have more segments than 16 bits can count. The
  // real number is then in sh_info of section header 0, which may be the one section header
  // present.
  if (i_ehdrp->e_shoff != 0 && i_ehdrp->e_phnum == PN_XNUM) {
    Elf_External_Shdr x_shdr;
    elf_internal_shdr i_shdr;
    if (!elf_read_at(abfd, i_ehdrp->e_shoff, &x_shdr, sizeof x_shdr))
      goto fail;
    swap_shdr_in(abfd, &x_shdr, &i_shdr);
    if (i_shdr.sh_info != 0)
      i_ehdrp->e_phnum = i_shdr.sh_info;
  }

  phnum = i_ehdrp->e_phnum;
  // With one header or none there is no product to overflow. For more, the array size and the
  // offset of the last entry are checked before either is used.
  if (phnum > 1) {
    if (phnum > SIZE_MAX / sizeof(elf_internal_phdr))
      goto wrong;
    uint64_t where = i_ehdrp->e_phoff + (phnum - 1) * sizeof(Elf_External_Phdr);
    if (where <= i_ehdrp->e_phoff)
      goto wrong;
  }
  // The table must lie inside the file before it is allocated.
  if (!elf_fits_in_file(abfd, i_ehdrp->e_phoff, phnum * sizeof(Elf_External_Phdr)))
    goto fail;
  if (qel_seek(abfd, (file_ptr)i_ehdrp->e_phoff, SEEK_SET) != 0)
    goto wrong;
  // At least one element is requested, so an empty table still yields a non-null pointer and is
  // not mistaken for an allocation failure.
  tdata->phdrs = static_cast<elf_internal_phdr *>(qel_alloc2(abfd, phnum ? phnum : 1, sizeof(elf_internal_phdr)));
  if (tdata->phdrs == nullptr)
    goto fail;
  for (uint64_t i = 0; i < phnum; i++) {
    Elf_External_Phdr x_phdr;
    if (qel_bread(&x_phdr, sizeof x_phdr, abfd) != sizeof x_phdr) {
      _qel_keep_system_error(error_file_truncated);
      goto fail;
    }
    ELFNN(swap_phdr_in)(abfd, &x_phdr, tdata->phdrs + i);
  }

  if (!qel_default_set_arch_mach(abfd, ebd->arch, 0) && ebd->machine_code != EM_NONE)
    goto fail;
  if (ebd->object_p_hook != nullptr && !ebd->object_p_hook(abfd))
    goto wrong;

  // Sections are made after the architecture is set and the hook has accepted the file. The first
  // segment that cannot be turned into a section fails the whole probe.
  for (uint64_t i = 0; i < phnum; i++)
    if (!qel_section_from_phdr(abfd, tdata->phdrs + i, (int)i))
      goto fail;

  {
    // A core shorter than its segments is still read, with a warning.
    uint64_t high = 0;
    for (uint64_t i = 0; i < phnum; i++) {
      const elf_internal_phdr *p = tdata->phdrs + i;
      // Segments without file contents are ignored, as their offset need not lie inside the file.
      // For segments at 0x1000 of size 0x3000 and at 0x4000 of size 0x500, the result is 0x4500.
      if (p->p_filesz != 0 && p->p_offset + p->p_filesz > high)
        high = p->p_offset + p->p_filesz;
    }
    filesize = elf_file_size(abfd);
    // A size of 0 stands for an unknown length here and gives no warning.
    if (filesize != 0 && filesize < high)
      _qel_error_handler("Warning: %B is truncated: expected core file size >= %lu, found: %lu.", abfd,
                         (unsigned long)high, (unsigned long)filesize);
  }

  qel_set_start_address(abfd, i_ehdrp->e_entry);
  qel_preserve_finish(abfd, &preserve);
  return abfd->target;

wrong:
  qel_set_error(error_wrong_format);
fail:
  if (preserve.marker != nullptr)
    qel_preserve_restore(abfd, &preserve);
  return nullptr;
}

// This and the two accessors after it return what was recorded while the core was read. They do no
// reading of their own, and the string still belongs to the core file, so a caller must not free
// it.
char *ELFNN(core_file_failing_command)(qel_file *abfd) {
  return elf_tdata(abfd)->core_command;
}
int ELFNN(core_file_failing_signal)(qel_file *abfd) {
  return elf_tdata(abfd)->core_signal;
}
int ELFNN(core_file_pid)(qel_file *abfd) {
  return elf_tdata(abfd)->core_pid;
}

// Compares names, not contents, so true means plausible and not proven. A core that recorded no
// program name matches any executable of the same target.
bool ELFNN(core_file_matches_executable_p)(qel_file *core, qel_file *exec) {
  if (core->target != exec->target) {
    qel_set_error(error_system_call);
    return false;
  }
  const char *program = elf_tdata(core)->core_program;
  if (program == nullptr)
    return true;
  const char *name = exec->filename;
  // Only the last path component is compared: /usr/bin/cat matches a core whose program is cat.
  // The comparison is exact, so a recorded name that was cut short does not match.
  const char *slash = strrchr(name, '/');
  if (slash != nullptr)
    name = slash + 1;
  return strcmp(name, program) == 0;
}

// ---- Symbol tables ----

long ELFNN(slurp_symbol_table)(qel_file *abfd, qel_symbol **symptrs, bool dynamic) {
  const elf_backend_data *ebd = get_elf_backend_data(abfd);
  elf_obj_data *tdata = elf_tdata(abfd);
  elf_internal_shdr *hdr;
  elf_internal_shdr *verhdr = nullptr;
  elf_internal_sym *isymbuf = nullptr;
  unsigned char *xver = nullptr;
  elf_symbol *symbase = nullptr;
  size_t symcount;

  if (!dynamic) {
    hdr = &tdata->symtab_hdr;
  } else {
    hdr = &tdata->dynsymtab_hdr;
    if (tdata->dynversym_section != 0)
      verhdr = &tdata->dynversym_hdr;
    // The version definitions and needs are loaded once, ahead of the symbols, so they are
    // available by the time version numbers are attached. The null tests keep a second call from
    // loading them again.
    if ((tdata->dynverdef_section != 0 && tdata->verdefs == nullptr) ||
        (tdata->dynverref_section != 0 && tdata->verrefs == nullptr)) {
      if (!_qel_elf_slurp_version_tables(abfd, false))
        return -1;
    }
  }

  symcount = hdr->sh_size / sizeof(Elf_External_Sym);
  if (symcount == 0) {
    // The back end is told about an empty table as well, with a null array and count 0, so its
    // hook must accept both.
    if (ebd->symbol_table_processing != nullptr)
      ebd->symbol_table_processing(abfd, nullptr, 0);
    if (symptrs != nullptr)
      *symptrs = nullptr;
    return 0;
  }

  isymbuf = qel_elf_get_elf_syms(abfd, hdr, symcount, 0, nullptr, nullptr, nullptr);
  if (isymbuf == nullptr)
    return -1;
  // Zeroed, because flags are built up with |= below. It comes from the file's own memory and so
  // outlives this call, which the pointers handed to the caller need. One element more than there
  // are symbols is allocated, and the last stays zero.
  symbase = static_cast<elf_symbol *>(qel_zalloc2(abfd, symcount, sizeof(elf_symbol)));
  if (symbase == nullptr)
    goto error_return;

  // The version table runs parallel to the symbols, so a different count means that entries cannot
  // be matched up. The symbols are still read, only without versions.
  if (verhdr != nullptr && verhdr->sh_size / sizeof(Elf_External_Versym) != symcount) {
    _qel_error_handler("%s: version count (%ld) does not match symbol count (%ld)", abfd->filename,
                       (long)(verhdr->sh_size / sizeof(Elf_External_Versym)), (long)symcount);
    verhdr = nullptr;
  } else if (verhdr != nullptr) {
    xver = elf_read_malloc(abfd, verhdr->sh_offset, verhdr->sh_size);
    if (xver == nullptr)
      goto error_return;
  }

  {
    elf_symbol *sym = symbase;
    const unsigned char *xv = xver;
    // ELF symbol i lands in symbase[i - 1], because the null symbol is dropped. The relocation
    // reader subtracts 1 from its symbol indices for the same reason.
    for (size_t i = 1; i < symcount; i++, sym++) {
      elf_internal_sym *isym = isymbuf + i;
      // Stepped before use, so that the version of the null symbol is skipped and xv stays level
      // with isym.
      if (xv != nullptr)
        xv += sizeof(Elf_External_Versym);
      // The ELF view is kept whole beside the generic one, since size, visibility and the original
      // section index have no place in the generic symbol.
      memcpy(&sym->internal_sym, isym, sizeof *isym);
      sym->symbol.owner = abfd;
      sym->symbol.name = qel_elf_sym_name(abfd, hdr, isym, nullptr);
      sym->symbol.value = isym->st_value;

      if (isym->st_shndx == SHN_UNDEF) {
        sym->symbol.section = qel_und_section_ptr;
      } else if (isym->st_shndx == SHN_IABS) {
        sym->symbol.section = qel_abs_section_ptr;
      } else if (isym->st_shndx == SHN_ICOMMON) {
        sym->symbol.section = qel_com_section_ptr;
        // For plugin files, common symbols get a real section named COMMON, made on first need and
        // then found by name for the later ones.
        if (abfd->flags & plugin) {
          qel_section *xc = qel_get_section_by_name(abfd, "COMMON");
          if (xc == nullptr) {
            xc = qel_make_section_with_flags(abfd, "COMMON", sec_alloc | sec_is_common | sec_exclude | sec_keep);
            if (xc == nullptr)
              goto error_return;
          }
          sym->symbol.section = xc;
        }
        // st_value of a common symbol holds its alignment, so the size is what becomes the generic
        // value. The alignment remains readable in internal_sym.
        sym->symbol.value = isym->st_size;
      } else {
        // An index without a section object falls back to the absolute section, so symbol.section
        // is never null when the vma is read below.
        sym->symbol.section = qel_section_from_elf_index(abfd, isym->st_shndx);
        if (sym->symbol.section == nullptr)
          sym->symbol.section = qel_abs_section_ptr;
      }

      // Linked files store virtual addresses and relocatable ones store offsets into the section.
      // Subtracting the vma makes both relative: 0x401030 in a section at 0x401000 becomes 0x30.
      if (abfd->flags & (exec_p | ::dynamic))
        sym->symbol.value -= sym->symbol.section->vma;

      switch (ELF_ST_BIND(isym->st_info)) {
      case STB_LOCAL: sym->symbol.flags |= sym_local; break;
      case STB_GLOBAL:
        // Undefined and common symbols are recognised by their section, so they do not also get
        // the global flag, which here marks a definition.
        if (isym->st_shndx != SHN_UNDEF && isym->st_shndx != SHN_ICOMMON)
          sym->symbol.flags |= sym_global;
        break;
      case STB_WEAK: sym->symbol.flags |= sym_weak; break;
      case STB_ZAQ_UNIQUE: sym->symbol.flags |= sym_unique; break;
      default: break;
      }

      // Binding and type share the st_info byte and are decoded separately, each adding its own
      // flags. Unknown types add none and the symbol is kept.
      switch (ELF_ST_TYPE(isym->st_info)) {
      case STT_SECTION: sym->symbol.flags |= sym_section | sym_debugging; break;
      case STT_FILE: sym->symbol.flags |= sym_file | sym_debugging; break;
      case STT_FUNC: sym->symbol.flags |= sym_function; break;
      case STT_COMMON:
      case STT_OBJECT: sym->symbol.flags |= sym_object; break;
      case STT_TLS: sym->symbol.flags |= sym_thread_local; break;
      case STT_RELC: sym->symbol.flags |= sym_relc; break;
      case STT_SRELC: sym->symbol.flags |= sym_srelc; break;
      case STT_ZAQ_IFUNC: sym->symbol.flags |= sym_indirect_function; break;
      default: break;
      }

      if (dynamic)
        sym->symbol.flags |= sym_dynamic;

      if (xv != nullptr) {
        unsigned short iversym;
        _qel_elf_swap_versym_in(abfd, reinterpret_cast<const Elf_External_Versym *>(xv), &iversym);
        sym->version = iversym;
      }

      // Called when the symbol is complete, so a back end can override its section, value or
      // flags.
      if (ebd->symbol_processing != nullptr)
        ebd->symbol_processing(abfd, &sym->symbol);
    }
  }

  if (ebd->symbol_table_processing != nullptr)
    ebd->symbol_table_processing(abfd, symbase, (unsigned int)symcount);

  // A null symptrs means that the caller wants the count and the back-end processing but no
  // pointer array.
  if (symptrs != nullptr) {
    for (size_t l = 0; l < symcount - 1; l++)
      *symptrs++ = &symbase[l].symbol;
    *symptrs = nullptr;
  }

  free(xver);
  // The symbols may have come from a buffer cached in the header. That one belongs to the header
  // and must not be freed here; the same test guards the error path.
  if (hdr->contents != reinterpret_cast<unsigned char *>(isymbuf))
    free(isymbuf);
  return (long)(symcount - 1);

// xver and isymbuf start as null, so this path serves a failure at any stage. The symbol array is
// left to the file's own memory.
error_return:
  free(xver);
  if (isymbuf != nullptr && hdr->contents != reinterpret_cast<unsigned char *>(isymbuf))
    free(isymbuf);
  return -1;
}

// ---- Relocations ----

namespace {

// Converts one table into the part of relents that begins at the given pointer, which must have
// room for reloc_count entries. The raw table is a temporary copy, freed on each way out.
bool elf_slurp_reloc_table_from_section(qel_file *abfd, qel_section *asect, elf_internal_shdr *rel_hdr,
                                        uint64_t reloc_count, qel_reloc *relents, qel_symbol **symbols, bool dynamic) {
  const elf_backend_data *ebd = get_elf_backend_data(abfd);
  unsigned char *allocated = elf_read_malloc(abfd, rel_hdr->sh_offset, rel_hdr->sh_size);
  if (allocated == nullptr)
    return false;

  uint64_t entsize = rel_hdr->sh_entsize;
  // The entry size decides the format here, not the section type: in 64-bit files 16 bytes mean no
  // addend and 24 mean one. Any other size is refused, which also keeps zero out of the division
  // below.
  if (entsize != sizeof(Elf_External_Rel) && entsize != sizeof(Elf_External_Rela)) {
    QEL_ASSERT("qel/elfcode", false);
    free(allocated);
    return false;
  }
  // Never read past what was loaded, whatever the caller counted.
  if (reloc_count > rel_hdr->sh_size / entsize)
    reloc_count = rel_hdr->sh_size / entsize;

  uint64_t symcount = dynamic ? abfd->dynsymcount : abfd->symcount;

  unsigned char *native = allocated;
  qel_reloc *relent = relents;
  for (uint64_t i = 0; i < reloc_count; i++, relent++, native += entsize) {
    elf_internal_rela rela;
    if (entsize == sizeof(Elf_External_Rela))
      ELFNN(swap_reloca_in)(abfd, native, &rela);
    else
      ELFNN(swap_reloc_in)(abfd, native, &rela);

    // Relocatable files already store offsets into the section, and dynamic relocations keep their
    // virtual address. For static relocations in linked files the vma is subtracted, the reverse
    // of what write_relocs adds.
    if ((abfd->flags & (exec_p | ::dynamic)) == 0 || dynamic)
      relent->address = rela.r_offset;
    else
      relent->address = rela.r_offset - asect->vma;

    // Index 0 means no symbol and is tied to the absolute section's symbol, so sym_ptr_ptr can be
    // followed without a null test.
    uint64_t symndx = ELF_R_SYM(rela.r_info);
    if (symndx == 0 || symbols == nullptr) {
      relent->sym_ptr_ptr = qel_abs_section_ptr->symbol_ptr_ptr;
    } else if (symndx > symcount) {
      _qel_error_handler("%s(%s): relocation %d has invalid symbol index %ld", abfd->filename, asect->name, (int)i,
                         (long)symndx);
      relent->sym_ptr_ptr = qel_abs_section_ptr->symbol_ptr_ptr;
    } else {
      relent->sym_ptr_ptr = symbols + symndx - 1;
    }
    relent->addend = rela.r_addend;

    // The howto lookup matching the entry format is preferred. A back end that supplies just one
    // of the two has it used for both formats.
    if (entsize == sizeof(Elf_External_Rela) && ebd->info_to_howto != nullptr)
      ebd->info_to_howto(abfd, relent, &rela);
    else if (ebd->info_to_howto_rel != nullptr)
      ebd->info_to_howto_rel(abfd, relent, &rela);
    else if (ebd->info_to_howto != nullptr)
      ebd->info_to_howto(abfd, relent, &rela);
  }
  free(allocated);
  return true;
}

// A missing table and one with entry size 0 both count as empty, which avoids a division by zero.
// A partial entry at the end is not counted.
uint64_t reloc_entries(const elf_internal_shdr *hdr) {
  if (hdr == nullptr || hdr->sh_entsize == 0)
    return 0;
  return hdr->sh_size / hdr->sh_entsize;
}

}  // namespace

bool ELFNN(slurp_reloc_table)(qel_file *abfd, qel_section *asect, qel_symbol **symbols, bool dynamic) {
  // The result is kept on the section, so a repeated call returns at once and does not look at
  // symbols or dynamic again.
  if (asect->relocation != nullptr)
    return true;

  elf_section_data *d = elf_section_data_of(asect);
  elf_internal_shdr *rel_hdr;
  elf_internal_shdr *rel_hdr2;
  uint64_t reloc_count, reloc_count2;

  if (!dynamic) {
    if ((asect->flags & sec_reloc) == 0 || asect->reloc_count == 0)
      return true;
    // A section may have both a REL and a RELA table. Their entries go into one array, REL first:
    // with 3 and 2 entries, the second table starts at relents + 3.
    rel_hdr = d->rel_info.hdr;
    reloc_count = reloc_entries(rel_hdr);
    rel_hdr2 = d->rela_info.hdr;
    reloc_count2 = reloc_entries(rel_hdr2);
    QEL_ASSERT("qel/elfcode", asect->reloc_count == reloc_count + reloc_count2, 1516);
    QEL_ASSERT("qel/elfcode",
               (rel_hdr != nullptr && asect->rel_filepos == (file_ptr)rel_hdr->sh_offset) ||
                   (rel_hdr2 != nullptr && asect->rel_filepos == (file_ptr)rel_hdr2->sh_offset),
               1518);
    // The array holds what the tables hold; the count must say so too, or
    // the canonical readers would walk past it.
    asect->reloc_count = (unsigned int)(reloc_count + reloc_count2);
  } else {
    if (asect->size == 0)
      return true;
    // For dynamic relocations the section is itself the relocation table, so its own header is
    // used and there is no second one.
    rel_hdr = &d->own_shdr;
    reloc_count = reloc_entries(rel_hdr);
    rel_hdr2 = nullptr;
    reloc_count2 = 0;
  }

  // Each table is bounded by its own size, so the array can never be larger
  // than what the file holds.
  uint64_t total = reloc_count + reloc_count2;
  // Room for at least one entry is requested, so a section with no entries still gets a non-null
  // array and counts as read on the next call.
  qel_reloc *relents = static_cast<qel_reloc *>(qel_zalloc2(abfd, total ? total : 1, sizeof(qel_reloc)));
  if (relents == nullptr)
    return false;
  if (rel_hdr != nullptr &&
      !elf_slurp_reloc_table_from_section(abfd, asect, rel_hdr, reloc_count, relents, symbols, dynamic))
    return false;
  if (rel_hdr2 != nullptr &&
      !elf_slurp_reloc_table_from_section(abfd, asect, rel_hdr2, reloc_count2, relents + reloc_count, symbols, dynamic))
    return false;
  // Stored only after both tables have converted, so a failure leaves the pointer null and the
  // section is not taken for one already read.
  asect->relocation = relents;
  return true;
}

// The table through which code that does not depend on the class reaches this one: record sizes
// first, then class constants, then functions. The initialisers are positional, so their order
// must follow the fields of elf_size_info; two functions of the same type exchanged by mistake
// would compile without complaint. The writer's entries come from elfcode-write.cc, so both must
// be built for the same class.
const elf_size_info size_info_of_class = {
    sizeof(Elf_External_Ehdr),
    sizeof(Elf_External_Phdr),
    sizeof(Elf_External_Shdr),
    sizeof(Elf_External_Rel),
    sizeof(Elf_External_Rela),
    sizeof(Elf_External_Sym),
    sizeof(Elf_External_Dyn),
    sizeof(Elf_External_Note) + 1,
    4,
    1,
    ARCH_SIZE,
    LOG_FILE_ALIGN,
    ELFCLASS,
    EV_CURRENT,
    ELFNN(write_out_phdrs),
    ELFNN(write_shdrs_and_ehdr),
    ELFNN(checksum_contents),
    ELFNN(write_relocs),
    ELFNN(swap_symbol_in),
    ELFNN(swap_symbol_out),
    ELFNN(slurp_reloc_table),
    ELFNN(slurp_symbol_table),
    ELFNN(swap_dyn_in),
    ELFNN(swap_dyn_out),
    ELFNN(swap_reloc_in),
    ELFNN(swap_reloc_out),
    ELFNN(swap_reloca_in),
    ELFNN(swap_reloca_out),
};
