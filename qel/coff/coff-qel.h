// The COFF data model of the PE vector: the back-end table through which the
// common COFF code reaches every record (`coff_swap_table`), the per-file
// and per-section data, the canonical COFF symbol and its native entries,
// and the entry points of the COFF modules (pei-i386.cc, peigen.cc,
// coffgen.cc).
#pragma once

#include <cstdio>
#include <string>

#include "qel/coff/internal.h"
#include "qel/core/libqel.h"
#include "qel/dwarf/dwarf2.h"

struct coff_native_entry;
struct coff_symbol;
struct coff_link_hash_entry;  // the COFF linker's hash entry
struct coff_final_link_info;  // the COFF final link's state

enum coff_symbol_classification : int {
  coff_symbol_global = 0,
  coff_symbol_common = 1,
  coff_symbol_undefined = 2,
  coff_symbol_local = 3,
  coff_symbol_pe_section = 4,
};

// The back-end table of a COFF vector. Optional slots (aux_pointerize_hook,
// final_link_start_hook, reloc_symndx_adjust_hook, pdata_print_hook) may be
// null: callers test them.
struct coff_swap_table {
  void (*swap_aux_in)(qel_file *, const qel_byte *, int type, int storage_class, int index, int aux_count,
                      coff_internal_auxent *);
  void (*swap_sym_in)(qel_file *, const qel_byte *, coff_internal_syment *);
  void (*swap_lineno_in)(qel_file *, const qel_byte *, coff_internal_lineno *);
  unsigned int (*swap_aux_out)(qel_file *, const coff_internal_auxent *, int type, int storage_class, int index,
                               int aux_count, qel_byte *);
  unsigned int (*swap_sym_out)(qel_file *, const coff_internal_syment *, qel_byte *);
  unsigned int (*swap_lineno_out)(qel_file *, const coff_internal_lineno *, qel_byte *);
  unsigned int (*swap_reloc_out)(qel_file *, const coff_internal_reloc *, qel_byte *);
  unsigned int (*swap_filehdr_out)(qel_file *, coff_internal_filehdr *, qel_byte *);
  unsigned int (*swap_aouthdr_out)(qel_file *, coff_internal_aouthdr *, qel_byte *);
  unsigned int (*swap_scnhdr_out)(qel_file *, coff_internal_scnhdr *, qel_byte *);
  unsigned int filehdr_size;
  unsigned int aouthdr_size;
  unsigned int scnhdr_size;
  unsigned int syment_size;
  unsigned int auxent_size;
  unsigned int reloc_size;
  unsigned int lineno_size;
  unsigned int aux_file_name_length;
  bool long_file_names;
  // Off at start; switched on for the rest of the run by the first input
  // that names a section by "/" and a number.
  bool long_section_names;
  bool (*set_long_section_names)(qel_file *, int enable);
  unsigned int default_section_alignment_power;
  bool force_symnames_in_strings;
  unsigned int debug_string_prefix_length;
  void (*swap_filehdr_in)(qel_file *, const qel_byte *, coff_internal_filehdr *);
  void (*swap_aouthdr_in)(qel_file *, const qel_byte *, coff_internal_aouthdr *);
  void (*swap_scnhdr_in)(qel_file *, const qel_byte *, coff_internal_scnhdr *);
  void (*swap_reloc_in)(qel_file *, const qel_byte *, coff_internal_reloc *);
  bool (*bad_format_hook)(qel_file *, const coff_internal_filehdr *);
  bool (*set_arch_mach_hook)(qel_file *, const coff_internal_filehdr *);
  void *(*mkobject_hook)(qel_file *, const coff_internal_filehdr *, const coff_internal_aouthdr *);
  bool (*styp_to_sec_flags)(qel_file *, const coff_internal_scnhdr *, const char *name, qel_section *, flagword *);
  void (*set_alignment_hook)(qel_file *, qel_section *, coff_internal_scnhdr *);
  bool (*slurp_symbol_table)(qel_file *);
  bool (*symname_in_debug)(qel_file *, coff_internal_syment *);
  bool (*aux_pointerize_hook)(qel_file *, coff_native_entry *table, coff_native_entry *symbol, unsigned int index,
                              coff_native_entry *aux);
  bool (*print_aux)(qel_file *, FILE *, coff_native_entry *table, coff_native_entry *symbol, coff_native_entry *aux,
                    unsigned int index);
  void (*reloc16_extra_cases)(qel_file *, qel_link_info *, link_order *, qel_reloc *, qel_byte *, unsigned int *,
                              unsigned int *);
  int (*reloc16_estimate)(qel_file *, qel_section *, qel_reloc *, unsigned int, qel_link_info *);
  coff_symbol_classification (*classify_symbol)(qel_file *, coff_internal_syment *);
  bool (*compute_section_file_positions)(qel_file *);
  bool (*final_link_start_hook)(qel_file *, qel_link_info *);
  bool (*relocate_section)(qel_file *output, qel_link_info *, qel_file *input, qel_section *, qel_byte *contents,
                           coff_internal_reloc *, coff_internal_syment *, qel_section **);
  const reloc_howto *(*rtype_to_howto)(qel_file *, qel_section *, coff_internal_reloc *, coff_link_hash_entry *,
                                       coff_internal_syment *, qel_vma *addend);
  bool (*reloc_symndx_adjust_hook)(qel_file *, qel_link_info *, qel_file *, qel_section *, coff_internal_reloc *,
                                   bool *adjusted);
  bool (*link_add_one_symbol)(qel_link_info *, qel_file *, const char *, flagword, qel_section *, qel_vma, const char *,
                              bool copy, bool collect, link_hash_entry **);
  bool (*link_output_has_begun)(qel_file *, coff_final_link_info *);
  bool (*final_link_postscript)(qel_file *, coff_final_link_info *);
  bool (*pdata_print_hook)(qel_file *, void *);
};

extern coff_swap_table qel_coff_std_swap_table;

inline coff_swap_table *coff_backend(const qel_file *file) {
  return const_cast<coff_swap_table *>(static_cast<const coff_swap_table *>(file->target->backend_data));
}

// ---------------------------------------------------------------------------
// Native entries and canonical symbols.

// Marks of a native entry.
enum : unsigned int {
  coff_fix_value_pointer = 0x1,
  coff_fix_tag_pointer = 0x2,
  coff_fix_end_pointer = 0x4,
  coff_fix_scnlen_pointer = 0x8,
  coff_fix_line_pointer = 0x10,
};

// One normalised symbol-table entry: a symbol or one auxiliary record.
struct coff_native_entry {
  unsigned int fix;
  bool is_symbol;
  uint32_t offset;  // the entry's number in an output symbol table
  union {
    coff_internal_syment syment;
    coff_internal_auxent auxent;
  } u;
  const char *name;             // a symbol entry's name text, once normalised
  coff_symbol *symbol;          // a symbol entry's canonical symbol
  coff_native_entry *tag;       // coff_fix_tag_pointer: the entry the tag index names
  coff_native_entry *end;       // coff_fix_end_pointer: the entry the end index names
  coff_native_entry *value_of;  // coff_fix_value_pointer: the entry the value names
};

// The canonical symbol of the COFF formats.
struct coff_symbol {
  qel_symbol symbol;  // first, so that a qel_symbol * of a COFF file is one of these
  coff_native_entry *native;
  qel_lineno *lineno;
  bool done_lineno;
};
using line_entry = qel_lineno;

// The COFF symbol behind `symbol`, or null when it is none (no owner, or an
// owner of another flavour).
coff_symbol *coff_symbol_from(const qel_symbol *symbol);

// ---------------------------------------------------------------------------
// Per-file and per-section data.

struct coff_file_data {
  file_ptr symbol_table_pos;
  uint32_t symbol_count;  // raw entries: symbols and auxiliary records
  uint32_t output_symbol_count;
  unsigned int base_type_mask;
  unsigned int derived_type_shift;
  unsigned int derived_type_mask;
  unsigned int derived_type_step;
  unsigned int syment_size;
  unsigned int auxent_size;
  unsigned int lineno_size;
  qel_byte *raw_symbols;  // heap
  bool keep_raw_symbols;
  char *string_table;  // heap; its first four bytes stand for the size field
  qel_size string_table_size;
  bool keep_string_table;
  coff_native_entry *native_table;
  coff_symbol *symbols;
  unsigned int canonical_count;
  int32_t *conversion_table;  // -1 for an entry that holds no symbol
  void *stab_line_info;
  dwarf2_stash *dwarf2_line_info;
  qel_link_info *link_info;  // set by the COFF final link
  // Where relocations start in an output: the end of the section contents
  // rounded up to 4 (set when the sections are placed).
  file_ptr reloc_base;
  bool strings_written;  // the COFF final link wrote the string table
  // One hash entry per raw entry (null for locals and auxiliary records),
  // made when the file's symbols are added to a COFF link.
  coff_link_hash_entry **sym_hashes;
};

struct pe_file_data {
  coff_file_data coff;  // first: the common COFF code sees this part
  bool is_pe_image;
  uint32_t timestamp;
  pe_internal_opthdr pe_opthdr;
  bool is_dll;
  bool has_reloc_section;
  bool keep_relocs;
  bool (*in_reloc_p)(qel_file *, const reloc_howto *);
  uint16_t characteristics;
};

inline coff_file_data *coff_data(const qel_file *file) {
  return static_cast<coff_file_data *>(file->tdata);
}
inline pe_file_data *pe_data(const qel_file *file) {
  return static_cast<pe_file_data *>(file->tdata);
}
// The bytes the file holds (a member's own size), which bound every count
// and position read from it; and whether `count` records of `size` bytes at
// `position` lie inside them.
qel_size coff_file_extent(qel_file *file);
bool coff_range_in_file(qel_file *file, file_ptr position, qel_size count, qel_size size);

// Whether `file` is COFF-flavoured and has its COFF data.
inline bool coff_file_p(const qel_file *file) {
  return file != nullptr && file->target != nullptr && file->target->flavour == flavour_coff && file->tdata != nullptr;
}

struct pe_section_extra {
  qel_vma virtual_size;
  uint32_t pe_characteristics;
};

struct coff_comdat_info {
  const char *name;
  long symbol_index;  // counting auxiliary entries
};

struct coff_section_data {
  coff_comdat_info *comdat;
  pe_section_extra *pe_extra;
  line_entry *line_table;
  coff_internal_reloc *relocs;  // cached host-form relocations
  bool keep_relocs;
  long section_symbol_index;  // of an import record's section symbol
  qel_vma line_cache_offset;
  int32_t line_cache_index;
  const char *line_cache_function;
  unsigned int line_cache_base;
  qel_vma line_cache_function_value;  // the value of that function's symbol
  bool line_cache_valid;
  file_ptr lineno_pos;         // the file position of the section's line numbers
  bool malformed;              // its header was refused while the section was made
  file_ptr moving_lineno_pos;  // while symbols are written: where the next line entries go
  void *stab_data;             // a ".stab" section's edits by the stabs merger
};

inline coff_section_data *coff_section_data_of(const qel_section *section) {
  return static_cast<coff_section_data *>(section->format_data);
}
// The section's COFF data, made zeroed from its owner's memory when missing;
// null when memory runs out.
coff_section_data *coff_make_section_data(qel_file *file, qel_section *section);

// ---------------------------------------------------------------------------
// pei-i386.cc: the vector, recognition, section headers, relocations and
// short import records.

extern const qel_target i386pei_vec;
const qel_target *pe_qel_object_p(qel_file *file);
const qel_target *coff_object_p(qel_file *file);
bool pe_mkobject(qel_file *file);
void *pe_mkobject_hook(qel_file *file, const coff_internal_filehdr *filehdr, const coff_internal_aouthdr *aouthdr);
bool coff_bad_format_hook(qel_file *file, const coff_internal_filehdr *filehdr);
bool coff_set_arch_mach_hook(qel_file *file, const coff_internal_filehdr *filehdr);
bool coff_set_arch_mach(qel_file *file, qel_architecture arch, unsigned long machine);
bool coff_new_section_hook(qel_file *file, qel_section *section);
bool styp_to_sec_flags(qel_file *file, const coff_internal_scnhdr *header, const char *name, qel_section *section,
                       flagword *flags);
void coff_set_alignment_hook(qel_file *file, qel_section *section, coff_internal_scnhdr *header);
bool qel_coff_set_long_section_names_allowed(qel_file *file, int enable);

extern const reloc_howto coff_i386_howto_table[r_i386_last + 1];
const reloc_howto *coff_i386_reloc_type_lookup(qel_file *file, qel_reloc_code_real code);
const reloc_howto *coff_i386_reloc_name_lookup(qel_file *file, const char *name);
long coff_get_reloc_upper_bound(qel_file *file, qel_section *section);
long coff_canonicalize_reloc(qel_file *file, qel_section *section, qel_reloc **relocs, qel_symbol **symbols);
qel_reloc_status coff_i386_reloc(qel_file *file, qel_reloc *reloc, qel_symbol *symbol, void *data,
                                 qel_section *input_section, qel_file *output, char **message);
const reloc_howto *coff_i386_rtype_to_howto(qel_file *file, qel_section *section, coff_internal_reloc *reloc,
                                            coff_link_hash_entry *entry, coff_internal_syment *symbol, qel_vma *addend);
coff_internal_reloc *_qel_coff_read_internal_relocs(qel_file *file, qel_section *section, bool cache,
                                                    qel_byte *external, bool require_internal,
                                                    coff_internal_reloc *internal);

bool pe_ILF_object_p(qel_file *file);

// ---------------------------------------------------------------------------
// coffwrite.cc: laying out and writing an output file. The sections are
// placed once, before the first contents are written (the output has then
// begun); the headers, relocations, symbols and the image checksum are
// written when the file is closed.

bool coff_compute_section_file_positions(qel_file *file);
bool coff_set_section_contents(qel_file *file, qel_section *section, const void *bytes, file_ptr offset,
                               qel_size count);
bool coff_write_object_contents(qel_file *file);
// Orders two `qel_section *const *` by unsigned virtual address.
int sort_by_secaddr(const void *a, const void *b);

// ---------------------------------------------------------------------------
// peigen.cc: the swap slots and the data directories taken from sections.

void coff_swap_filehdr_in(qel_file *file, const qel_byte *external, coff_internal_filehdr *internal);
void _qel_pei_swap_aouthdr_in(qel_file *file, const qel_byte *external, coff_internal_aouthdr *internal);
void coff_swap_scnhdr_in(qel_file *file, const qel_byte *external, coff_internal_scnhdr *internal);
void _qel_pei_swap_sym_in(qel_file *file, const qel_byte *external, coff_internal_syment *internal);
void _qel_pei_swap_aux_in(qel_file *file, const qel_byte *external, int type, int storage_class, int index,
                          int aux_count, coff_internal_auxent *internal);
void coff_swap_reloc_in(qel_file *file, const qel_byte *external, coff_internal_reloc *internal);
void _qel_pei_swap_lineno_in(qel_file *file, const qel_byte *external, coff_internal_lineno *internal);
unsigned int _qel_pei_only_swap_filehdr_out(qel_file *file, coff_internal_filehdr *internal, qel_byte *external);
unsigned int _qel_pe_only_swap_filehdr_out(qel_file *file, coff_internal_filehdr *internal, qel_byte *external);
unsigned int _qel_pei_swap_aouthdr_out(qel_file *file, coff_internal_aouthdr *internal, qel_byte *external);
unsigned int _qel_pei_swap_scnhdr_out(qel_file *file, coff_internal_scnhdr *internal, qel_byte *external);
unsigned int _qel_pei_swap_sym_out(qel_file *file, const coff_internal_syment *internal, qel_byte *external);
unsigned int _qel_pei_swap_aux_out(qel_file *file, const coff_internal_auxent *internal, int type, int storage_class,
                                   int index, int aux_count, qel_byte *external);
unsigned int coff_swap_reloc_out(qel_file *file, const coff_internal_reloc *internal, qel_byte *external);
unsigned int _qel_pei_swap_lineno_out(qel_file *file, const coff_internal_lineno *internal, qel_byte *external);
qel_section *add_data_entry(qel_file *file, pe_internal_opthdr *header, unsigned int index, const char *name,
                            qel_vma image_base);
bool pe_in_reloc_p(qel_file *file, const reloc_howto *howto);
// After the inputs of a link are linked: the import, import-address and
// thread-storage directories from the symbols that locate their tables.
// Reads the link from the output's `link_info`, which the final link sets
// before it calls this. False (after a message) when a directory could not
// be filled.
bool _qel_pei_final_link_postscript(qel_file *output, coff_final_link_info *info);
// Carrying PE data from one file into another.
bool _qel_pe_qel_copy_private_qel_data_common(qel_file *input, qel_file *output);
bool _qel_pe_qel_copy_private_section_data(qel_file *input, qel_section *input_section, qel_file *output,
                                           qel_section *output_section);
// Prints the file's PE header fields, directories and the tables they locate.
bool _qel_pe_print_private_qel_data_common(qel_file *file, void *stream);
// The DOS stub words written into every image.
extern const uint32_t pe_dos_stub_words_written[pe_dos_stub_words];

// ---------------------------------------------------------------------------
// coffgen.cc: the symbol table and the COFF queries.

bool _qel_coff_get_external_symbols(qel_file *file);
const char *_qel_coff_read_string_table(qel_file *file);
bool _qel_coff_free_symbols(qel_file *file);
const char *_qel_coff_internal_syment_name(qel_file *file, const coff_internal_syment *symbol, char *buffer);
char *copy_name(qel_file *file, const char *bytes, size_t max_length);
coff_native_entry *coff_get_normalized_symtab(qel_file *file);
bool coff_slurp_symbol_table(qel_file *file);
coff_symbol_classification coff_classify_symbol(qel_file *file, coff_internal_syment *symbol);

// Writing the symbol table (in this order: renumber, count line numbers
// when they are placed, mangle, write the symbols, write the line numbers).
// The writer's running state: entries written so far and the string table
// collected as offsets are handed out (its size field not included).
struct coff_symbol_writer {
  uint64_t written = 0;
  std::string strings;
};
bool coff_renumber_symbols(qel_file *file, int *first_undefined);
void coff_mangle_symbols(qel_file *file);
unsigned int coff_count_linenumbers(qel_file *file);
bool coff_write_symbols(qel_file *file);
bool coff_write_symbol(qel_file *file, qel_symbol *symbol, coff_native_entry *native, coff_symbol_writer *writer);
// Writes a symbol that has no native entry; `out` (may be null) receives
// the record written, zeroed when the symbol is left out.
bool coff_write_alien_symbol(qel_file *file, qel_symbol *symbol, coff_internal_syment *out, coff_symbol_writer *writer);
bool coff_write_linenumbers(qel_file *file);
// An error reporter that prints nothing.
void null_error_handler(const char *format, ...);
qel_section *coff_section_from_qel_index(qel_file *file, int index);
long coff_get_symtab_upper_bound(qel_file *file);
long coff_canonicalize_symtab(qel_file *file, qel_symbol **symbols);
qel_lineno *coff_get_lineno(qel_file *file, qel_symbol *symbol);
qel_symbol *coff_make_empty_symbol(qel_file *file);
qel_symbol *coff_qel_make_debug_symbol(qel_file *file, void *ptr, unsigned long size);
int coff_sort_func_alent(const void *a, const void *b);

void coff_get_symbol_info(qel_file *file, qel_symbol *symbol, symbol_info *info);
bool qel_coff_get_syment(qel_file *file, qel_symbol *symbol, coff_internal_syment *out);
bool qel_coff_get_auxent(qel_file *file, qel_symbol *symbol, int index, coff_internal_auxent *out);
bool qel_coff_set_symbol_class(qel_file *file, qel_symbol *symbol, unsigned int storage_class);
void coff_print_symbol(qel_file *file, void *stream, qel_symbol *symbol, qel_print_symbol_type how);
bool _qel_coff_is_local_label_name(qel_file *file, const char *name);
bool coff_i386_is_local_label_name(qel_file *file, const char *name);
int coff_sizeof_headers(qel_file *file, qel_link_info *info);
bool coff_find_nearest_line(qel_file *file, qel_section *section, qel_symbol **symbols, qel_vma offset,
                            const char **filename, const char **functionname, unsigned int *line);
bool coff_find_nearest_line_with_names(qel_file *file, const dwarf_debug_section *debug_sections, qel_section *section,
                                       qel_symbol **symbols, qel_vma offset, const char **filename,
                                       const char **functionname, unsigned int *line);
bool coff_find_inliner_info(qel_file *file, const char **filename, const char **functionname, unsigned int *line);
coff_comdat_info *qel_coff_get_comdat_section(qel_file *file, qel_section *section);
bool _qel_coff_section_already_linked(qel_file *file, qel_section *section, qel_link_info *info);
bool coff_link_output_has_begun(qel_file *file, coff_final_link_info *info);
bool coff_print_aux(qel_file *file, FILE *stream, coff_native_entry *table, coff_native_entry *symbol,
                    coff_native_entry *aux, unsigned int index);
