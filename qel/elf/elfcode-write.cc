// The size-dependent half of ELF writing, compiled once for 32-bit and once
// for 64-bit files (ARCH_SIZE): relocation sections, program headers,
// section headers with the file header, and the checksum feed of a written
// file. Its external names carry the class: qel_elf32_write_relocs, ...
#include <cstdlib>
#include <cstring>

#include "qel/elf/elf-write.h"

#if !defined(ARCH_SIZE) || (ARCH_SIZE != 32 && ARCH_SIZE != 64)
#error "elfcode-write.cc is compiled with ARCH_SIZE=32 or ARCH_SIZE=64"
#endif

#if ARCH_SIZE == 64
// Everything that differs between the two classes goes through these macros, so the bodies below
// are written once. ELFNN(write_relocs) becomes qel_elf64_write_relocs here and
// qel_elf32_write_relocs in the other branch. A macro added to one branch needs its twin in the
// other, or one of the two builds breaks.
#define ELFNN(name) qel_elf64_##name
#define Elf_External_Ehdr Elf64_External_Ehdr
#define Elf_External_Shdr Elf64_External_Shdr
#define Elf_External_Phdr Elf64_External_Phdr
#define ELF_R_INFO(sym, type) elf64_r_info(sym, type)
#define ELFNN_NAME "qel_elf64_"
#else
#define ELFNN(name) qel_elf32_##name
#define Elf_External_Ehdr Elf32_External_Ehdr
#define Elf_External_Shdr Elf32_External_Shdr
#define Elf_External_Phdr Elf32_External_Phdr
#define ELF_R_INFO(sym, type) elf32_r_info(sym, type)
#define ELFNN_NAME "qel_elf32_"
#endif

namespace {

constexpr const char *module = "qel/elfcode";

// Addresses, offsets and most size fields take 8 bytes in 64-bit files and 4 in 32-bit ones. The
// width is fixed at compile time, so callers never test the class.
inline void put_word(const qel_file *f, uint64_t v, unsigned char *p) {
#if ARCH_SIZE == 64
  elf_put_64(f, v, p);
#else
  elf_put_32(f, v, p);
#endif
}

// Converts field by field into the byte order of the file. The source is left unchanged, so counts
// too large for 16 bits keep their full value in memory, where write_shdrs_and_ehdr picks them up
// for section header 0.
void swap_ehdr_out(qel_file *abfd, const elf_internal_ehdr *src, Elf_External_Ehdr *dst) {
  memcpy(dst->e_ident, src->e_ident, EI_NIDENT);
  elf_put_16(abfd, src->e_type, dst->e_type);
  elf_put_16(abfd, src->e_machine, dst->e_machine);
  elf_put_32(abfd, src->e_version, dst->e_version);
  put_word(abfd, src->e_entry, dst->e_entry);
  put_word(abfd, src->e_phoff, dst->e_phoff);
  put_word(abfd, src->e_shoff, dst->e_shoff);
  elf_put_32(abfd, src->e_flags, dst->e_flags);
  elf_put_16(abfd, src->e_ehsize, dst->e_ehsize);
  elf_put_16(abfd, src->e_phentsize, dst->e_phentsize);
  // The field holds 16 bits. A count of 70000 is stored as PN_XNUM, which tells a reader to look
  // in sh_info of section header 0.
  elf_put_16(abfd, src->e_phnum > PN_XNUM ? PN_XNUM : src->e_phnum, dst->e_phnum);
  elf_put_16(abfd, src->e_shentsize, dst->e_shentsize);
  // Zero is the escape for the section count: 70000 sections store 0 here and 70000 in sh_size of
  // header 0. The string table index uses SHN_XINDEX instead, because 0 there means that no such
  // table exists.
  elf_put_16(abfd, src->e_shnum >= SHN_LORESERVE ? 0 : src->e_shnum, dst->e_shnum);
  elf_put_16(abfd, src->e_shstrndx >= SHN_LORESERVE ? SHN_XINDEX : src->e_shstrndx, dst->e_shstrndx);
}

void swap_shdr_out(qel_file *abfd, const elf_internal_shdr *src, Elf_External_Shdr *dst) {
  elf_put_32(abfd, src->sh_name, dst->sh_name);
  elf_put_32(abfd, src->sh_type, dst->sh_type);
  put_word(abfd, src->sh_flags, dst->sh_flags);
  put_word(abfd, src->sh_addr, dst->sh_addr);
  put_word(abfd, src->sh_offset, dst->sh_offset);
  put_word(abfd, src->sh_size, dst->sh_size);
  elf_put_32(abfd, src->sh_link, dst->sh_link);
  elf_put_32(abfd, src->sh_info, dst->sh_info);
  put_word(abfd, src->sh_addralign, dst->sh_addralign);
  put_word(abfd, src->sh_entsize, dst->sh_entsize);
}

void phdr_out(qel_file *abfd, const elf_internal_phdr *src, Elf_External_Phdr *dst) {
  // Works on a copy, so that clearing p_paddr for back ends that want it changes the output and
  // not the caller's header. The checksum feed uses this function too, and so hashes the same
  // bytes that are written.
  elf_internal_phdr p = *src;
  if (get_elf_backend_data(abfd)->has(elf_backend_want_p_paddr_set_to_zero))
    p.p_paddr = 0;
  ELFNN(swap_phdr_out)(abfd, &p, dst);
}

}  // namespace

// Writes at the current file position, one record after another, so the caller must have
// positioned the file. Returns 0 on success and -1 on the first short write, which may leave part
// of the table written.
int ELFNN(write_out_phdrs)(qel_file *abfd, const elf_internal_phdr *phdr, unsigned int count) {
  for (unsigned int i = 0; i < count; i++) {
    Elf_External_Phdr extphdr;
    phdr_out(abfd, phdr + i, &extphdr);
    if (qel_bwrite(&extphdr, sizeof extphdr, abfd) != sizeof extphdr)
      return -1;
  }
  return 0;
}

// Writes the file header at offset 0 and then the section header table at e_shoff. Both e_shoff
// and the section headers must be final by then, since they are written as they stand.
bool ELFNN(write_shdrs_and_ehdr)(qel_file *abfd) {
  elf_obj_data *tdata = elf_tdata(abfd);
  elf_internal_ehdr *i_ehdrp = &tdata->header;
  elf_internal_shdr **i_shdrp = tdata->section_headers;

  Elf_External_Ehdr x_ehdr;
  swap_ehdr_out(abfd, i_ehdrp, &x_ehdr);
  if (qel_seek(abfd, 0, SEEK_SET) != 0 || qel_bwrite(&x_ehdr, sizeof x_ehdr, abfd) != sizeof x_ehdr)
    return false;

  // Counts that do not fit the file header go to section header 0.
  if (i_ehdrp->e_phnum >= PN_XNUM)
    i_shdrp[0]->sh_info = i_ehdrp->e_phnum;
  // Tested against SHN_LORESERVE, the same limit swap_ehdr_out uses, so the escape in the file
  // header and the real value here appear together. These stores must come before the table is
  // converted below.
  if (i_ehdrp->e_shnum >= SHN_LORESERVE)
    i_shdrp[0]->sh_size = i_ehdrp->e_shnum;
  if (i_ehdrp->e_shstrndx >= SHN_LORESERVE)
    i_shdrp[0]->sh_link = i_ehdrp->e_shstrndx;

  // The whole table is converted into one buffer taken from the file's own memory and goes out in
  // a single write. It is not freed here.
  auto *x_shdrp = static_cast<Elf_External_Shdr *>(qel_alloc2(abfd, i_ehdrp->e_shnum, sizeof(Elf_External_Shdr)));
  if (x_shdrp == nullptr)
    return false;
  for (unsigned int count = 0; count < i_ehdrp->e_shnum; count++)
    swap_shdr_out(abfd, i_shdrp[count], x_shdrp + count);
  qel_size amt = (qel_size)i_ehdrp->e_shnum * sizeof(Elf_External_Shdr);
  if (qel_seek(abfd, (file_ptr)i_ehdrp->e_shoff, SEEK_SET) != 0 || qel_bwrite(x_shdrp, amt, abfd) != amt)
    return false;
  return true;
}

// Feeds the file to the callback in a fixed order: file header, program headers, then each section
// header followed by its contents. The order is part of the result, because a running hash over
// the same pieces in another order differs.
bool ELFNN(checksum_contents)(qel_file *abfd, void (*process)(const void *, size_t, void *), void *arg) {
  elf_obj_data *tdata = elf_tdata(abfd);
  elf_internal_ehdr i_ehdr = tdata->header;
  // The table offsets, and sh_offset below, are zeroed in copies. The checksum therefore does not
  // depend on where the tables and sections were placed, and the real headers stay intact.
  i_ehdr.e_phoff = 0;
  i_ehdr.e_shoff = 0;
  Elf_External_Ehdr x_ehdr;
  swap_ehdr_out(abfd, &i_ehdr, &x_ehdr);
  process(&x_ehdr, sizeof x_ehdr, arg);

  for (unsigned int i = 0; tdata->phdrs != nullptr && i < tdata->header.e_phnum; i++) {
    Elf_External_Phdr x_phdr;
    phdr_out(abfd, tdata->phdrs + i, &x_phdr);
    process(&x_phdr, sizeof x_phdr, arg);
  }

  for (unsigned int count = 0; count < tdata->num_sections; count++) {
    elf_internal_shdr i_shdr = *tdata->section_headers[count];
    i_shdr.sh_offset = 0;
    Elf_External_Shdr x_shdr;
    swap_shdr_out(abfd, &i_shdr, &x_shdr);
    process(&x_shdr, sizeof x_shdr, arg);

    if (i_shdr.contents != nullptr) {
      process(i_shdr.contents, i_shdr.sh_size, arg);
    } else if (i_shdr.sh_type != SHT_NOBITS) {
      qel_section *sec = i_shdr.section;
      // A header with neither contents nor a section, as header 0 normally is, contributes its
      // header bytes alone.
      if (sec == nullptr)
        continue;
      if (sec->contents != nullptr) {
        process(sec->contents, i_shdr.sh_size, arg);
        continue;
      }
      // Written through a map: the bytes are hashed where they lie.
      if (sec->compress_status == compress_status_none &&
          (sec->flags & (sec_constructor | sec_has_contents)) == sec_has_contents && i_shdr.sh_size <= sec->size) {
        // A false result is not final: control falls through to reading the section into a
        // temporary buffer.
        if (qel_process_written(abfd, sec->filepos, i_shdr.sh_size, process, arg))
          continue;
      }
      // The checksum must cover every section: contents that cannot be
      // read fail the feed rather than leave the section out.
      sec->flags &= ~(flagword)sec_in_memory;
      // There is no contents pointer at this stage, so the in-memory mark was dropped before
      // asking for the bytes. That change stays on the section after the call.
      qel_byte *contents = nullptr;
      if (!qel_malloc_and_get_section(abfd, sec, &contents)) {
        free(contents);
        return false;
      }
      process(contents, i_shdr.sh_size, arg);
      free(contents);
    }
  }
  return true;
}

// Has the shape of a per-section callback: data points to a bool shared by the calls. Once it is
// true, later calls return at once, so a caller checks it after the last section.
void ELFNN(write_relocs)(qel_file *abfd, qel_section *sec, void *data) {
  bool *failedp = static_cast<bool *>(data);
  if (*failedp)
    return;
  if ((sec->flags & sec_reloc) == 0 || sec->reloc_count == 0 || sec->orelocation == nullptr)
    return;

  const elf_size_info *size = elf_size_of(abfd);
  elf_section_data *d = elf_section_data_of(sec);
  // One header receives all the relocations; the RELA one is preferred when both exist.
  elf_internal_shdr *rela_hdr = d->rela_info.hdr != nullptr ? d->rela_info.hdr : d->rel_info.hdr;
  if (rela_hdr == nullptr) {
    // Relocations were attached after the output was prepared.
    QEL_ASSERT(module, false);
    *failedp = true;
    return;
  }
  rela_hdr->sh_size = rela_hdr->sh_entsize * sec->reloc_count;
  rela_hdr->contents = static_cast<unsigned char *>(qel_alloc(abfd, rela_hdr->sh_size));
  if (rela_hdr->contents == nullptr) {
    *failedp = true;
    return;
  }

  void (*swap_out)(qel_file *, const elf_internal_rela *, unsigned char *);
  size_t extsize;
  if (rela_hdr->sh_type == SHT_RELA) {
    swap_out = ELFNN(swap_reloca_out);
    extsize = size->rela_size;
  } else if (rela_hdr->sh_type == SHT_REL) {
    swap_out = ELFNN(swap_reloc_out);
    extsize = size->rel_size;
  } else {
    _qel_abort(module, __LINE__, ELFNN_NAME "write_relocs");
  }

  // Relocation addresses are held relative to the section. Executables and shared objects store
  // virtual addresses, so address 0x10 in a section at 0x401000 is written as 0x401010, while a
  // relocatable file stores 0x10.
  qel_vma addr_offset = (abfd->flags & (exec_p | dynamic)) ? sec->vma : 0;
  qel_symbol *last_sym = nullptr;
  int last_sym_idx = 0;
  unsigned char *dst = rela_hdr->contents;
  for (unsigned int idx = 0; idx < sec->reloc_count; idx++, dst += extsize) {
    qel_reloc *ptr = sec->orelocation[idx];
    qel_symbol *sym = *ptr->sym_ptr_ptr;
    int n;
    // Runs of relocations against one symbol are common, so the last lookup is remembered and the
    // symbol search is skipped for repeats.
    if (sym == last_sym) {
      n = last_sym_idx;
    } else if (qel_is_abs_section(sym->section) && sym->value == 0) {
      // An absolute symbol of value 0 adds nothing, so it is written as symbol index 0. The
      // remembered symbol is left alone.
      n = 0;
    } else {
      last_sym = sym;
      n = _qel_elf_symbol_from_qel_symbol(abfd, ptr->sym_ptr_ptr);
      if (n < 0) {
        *failedp = true;
        return;
      }
      last_sym_idx = n;
    }
    // A symbol owned by a file of another target may bring a relocation type foreign to this
    // output, so it has to pass validation before its type number is stored.
    if (sym->owner != nullptr && sym->owner->target != abfd->target && !_qel_elf_validate_reloc(abfd, ptr)) {
      *failedp = true;
      return;
    }
    elf_internal_rela src;
    src.r_offset = ptr->address + addr_offset;
    src.r_info = ELF_R_INFO((uint64_t)n, ptr->howto->type);
    src.r_addend = (int64_t)ptr->addend;
    swap_out(abfd, &src, dst);
  }
}
