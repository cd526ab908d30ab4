// Writing ELF files: output section headers, section numbering and the
// symbol table, the segment map, the file layout and the writer that puts
// contents, tables and headers in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qel/elf/elf-qel.h"
#include "qel/elf/elf-strtab.h"

// One program header to be written, with the output sections it covers.
// The list head is `segment_map` of the file's ELF data; list order is
// program-header order.
struct elf_segment_map {
  elf_segment_map *next;
  uint32_t p_type;
  uint32_t p_flags;
  qel_vma p_paddr;
  qel_vma p_vaddr_offset;  // subtracted from the first section's addresses
  qel_vma p_align;
  qel_vma p_size;
  qel_vma header_size;  // space reserved for file and program headers
  unsigned p_flags_valid : 1;
  unsigned p_paddr_valid : 1;
  unsigned p_align_valid : 1;
  unsigned p_size_valid : 1;
  unsigned includes_filehdr : 1;
  unsigned includes_phdrs : 1;
  unsigned int count;
  qel_section *sections[1];
};

// Bytes of a segment map entry with room for `count` sections.
inline size_t elf_segment_map_size(unsigned int count) {
  return sizeof(elf_segment_map) + (count > 0 ? count - 1 : 0) * sizeof(qel_section *);
}

// Internal markers of sections that exist only as ELF headers.
inline constexpr uint32_t SHN_MARK_SYMTAB = 0xffffff40u;
inline constexpr uint32_t SHN_MARK_DYNSYM = 0xffffff41u;
inline constexpr uint32_t SHN_MARK_STRTAB = 0xffffff42u;
inline constexpr uint32_t SHN_MARK_SHSTRTAB = 0xffffff43u;
inline constexpr uint32_t SHN_MARK_SHNDX = 0xffffff44u;

// Output section headers.
struct fake_section_args {
  bool failed;
  qel_link_info *link_info;
};
void elf_fake_sections(qel_file *file, qel_section *section, void *args);
bool _qel_elf_init_reloc_shdr(qel_file *file, elf_reloc_data *reloc_info, qel_section *section, bool use_rela);
elf_internal_shdr *_qel_elf_single_rel_hdr(qel_section *section);
uint32_t qel_elf_get_default_section_type(flagword flags);
unsigned int _qel_elf_section_from_qel_section(qel_file *file, qel_section *section);

// Section numbering and the symbol table.
bool _qel_elf_compute_section_file_positions(qel_file *file, qel_link_info *link_info);
int _qel_elf_symbol_from_qel_symbol(qel_file *file, qel_symbol **symbol_pointer);
qel_stringtab *_qel_elf_stringtab_init();
bool sym_is_global(qel_file *file, qel_symbol *symbol);
bool ignore_section_sym(qel_file *file, qel_symbol *symbol);

// Writing.
bool _qel_elf_write_object_contents(qel_file *file);
bool _qel_elf_write_corefile_contents(qel_file *file);
bool _qel_elf_set_section_contents(qel_file *file, qel_section *section, const void *data, file_ptr offset,
                                   qel_size count);
bool _qel_elf_validate_reloc(qel_file *file, qel_reloc *reloc);

// The segment map.
bool _qel_elf_map_sections_to_segments(qel_file *file, qel_link_info *link_info);
qel_size get_program_header_size(qel_file *file, qel_link_info *link_info);
elf_segment_map *make_mapping(qel_file *file, qel_section **sections, unsigned int from, unsigned int to,
                              bool phdr_in_segment);
elf_segment_map *_qel_elf_make_dynamic_segment(qel_file *file, qel_section *dynamic_section);
elf_internal_phdr *_qel_elf_find_segment_containing_section(qel_file *file, qel_section *section);
int elf_sort_sections(const void *a, const void *b);
// Appends a program header requested by the script (PHDRS).
bool _qel_elf_record_phdr(qel_file *file, unsigned long type, bool flags_valid, flagword flags, bool at_valid,
                          qel_vma at, bool includes_filehdr, bool includes_phdrs, unsigned int count,
                          qel_section **sections);

// The file layout.
bool layout_file(qel_file *file, qel_link_info *link_info);
file_ptr _qel_elf_assign_file_position_for_section(elf_internal_shdr *hdr, file_ptr offset, bool align);
file_ptr _qel_elf_assign_file_positions_for_relocs(qel_file *file);
int _qel_elf_sizeof_headers(qel_file *file, qel_link_info *link_info);
const char *get_segment_type(uint32_t p_type);
// The section-in-segment rule; `check_vma` compares addresses, `strict`
// refuses sections that end exactly at the segment's end.
bool elf_section_in_segment(const elf_internal_shdr *hdr, const elf_internal_phdr *phdr, bool check_vma, bool strict);
inline qel_vma page_bias(qel_vma vma, qel_vma off, qel_vma align) {
  return align == 0 ? 0 : (vma - off) % align;
}

// Small operations of the vectors and back ends.
void _qel_elf_set_osabi(qel_file *file, qel_link_info *link_info);
qel_vma _qel_elf_section_offset(qel_file *file, qel_link_info *link_info, qel_section *section, qel_vma offset);
qel_vma _qel_elf_rela_local_sym(qel_file *file, elf_internal_sym *sym, qel_section **section_pointer,
                                elf_internal_rela *rela);
qel_vma _qel_elf_rel_local_sym(qel_file *file, elf_internal_sym *sym, qel_section **section_pointer, qel_vma addend);

// Copying private data (qel/elf/elf-copy.cc, the section operations in
// qel/elf/elf-write.cc).
bool _qel_elf_copy_private_qel_data(qel_file *in_file, qel_file *out_file);
bool _qel_elf_copy_private_symbol_data(qel_file *in_file, qel_symbol *in_symbol, qel_file *out_file,
                                       qel_symbol *out_symbol);
// The program headers of a copy: the input's, kept as they were when every
// section of the copy lies where it lay in the input, else rebuilt from the
// sections' load addresses.
bool _qel_elf_copy_private_header_data(qel_file *in_file, qel_file *out_file);
bool _qel_elf_init_private_section_data(qel_file *in_file, qel_section *in_section, qel_file *out_file,
                                        qel_section *out_section, qel_link_info *link_info);
// Copies a section's ELF data for a section cloned from another (the output
// writer's split pieces): entry size, info of symbol and version tables,
// then what the init operation carries.
bool _qel_elf_copy_private_section_data(qel_file *in_file, qel_section *in_section, qel_file *out_file,
                                        qel_section *out_section);

// Relocation info words of each class, as functions a table can point to
// (common.h's, except that the 64-bit info word adds the type whole).
inline constexpr uint64_t elf32_r_info(uint64_t sym, uint64_t type) {
  return ELF32_R_INFO(sym, type);
}
inline constexpr uint64_t elf32_r_sym(uint64_t info) {
  return ELF32_R_SYM(info);
}
inline constexpr uint64_t elf64_r_info(uint64_t sym, uint64_t type) {
  return (sym << 32) + type;
}
inline constexpr uint64_t elf64_r_sym(uint64_t info) {
  return ELF64_R_SYM(info);
}

// ---- The size-generic writer (qel/elf/elfcode-write.cc), once per class ----
#define QEL_ELF_WRITE_CLASS_DECLS(N)                                                                                   \
  int qel_elf##N##_write_out_phdrs(qel_file *, const elf_internal_phdr *, unsigned int);                               \
  bool qel_elf##N##_write_shdrs_and_ehdr(qel_file *);                                                                  \
  bool qel_elf##N##_checksum_contents(qel_file *, void (*)(const void *, size_t, void *), void *);                     \
  void qel_elf##N##_write_relocs(qel_file *, qel_section *, void *);
QEL_ELF_WRITE_CLASS_DECLS(32)
QEL_ELF_WRITE_CLASS_DECLS(64)
#undef QEL_ELF_WRITE_CLASS_DECLS
