// The ELF data model of the library: the back-end table of each ELF vector,
// the size table of each ELF class, and the format data of ELF files and
// sections. Everything here lives in the owning file's allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "qel/core/compress.h"
#include "qel/elf/common.h"
#include "qel/elf/external.h"
#include "qel/elf/internal.h"
#include "qel/core/libqel.h"
#include "qel/qel.h"
#include "qel/qellink.h"

struct elf_link_hash_entry;
struct elf_link_hash_table;
struct elf_segment_map;
struct elf_strtab;
struct elf_reloc_cookie;
struct qel_link_order;
struct dwarf1_stash;
struct dwarf2_stash;
struct stab_nearest_line_cache;
struct elf_internal_note;
struct elf_merge_symbol_state;
struct elf_symbuf_head;

// The canonical symbol of ELF files.
struct elf_symbol {
  qel_symbol symbol;
  elf_internal_sym internal_sym;
  uint16_t version;
};

// Local symbols read through relocation symbol indices.
inline constexpr int LOCAL_SYM_CACHE_SIZE = 32;
struct sym_cache {
  qel_file *owner;
  unsigned long indx[LOCAL_SYM_CACHE_SIZE];
  elf_internal_sym sym[LOCAL_SYM_CACHE_SIZE];
};

// The suffix_length of a row of special section names that matches its
// name exactly, its name followed by anything, or its name alone or
// followed by "." and more (a positive length is that of a fixed suffix).
inline constexpr int32_t special_exact = 0;
inline constexpr int32_t special_any = -1;
inline constexpr int32_t special_dotted = -2;

// One row of a table of special section names.
struct elf_special_section {
  const char *prefix;
  int32_t prefix_length;
  int32_t suffix_length;  // a fixed suffix's length, or special_exact, special_any, special_dotted
  uint32_t type;
  uint64_t attr;
};

// The sizes and size-dependent routines of one ELF class.
struct elf_size_info {
  unsigned char ehdr_size, phdr_size, shdr_size;
  unsigned char rel_size, rela_size, sym_size, dyn_size;
  unsigned char note_header_size, hash_entry_size, relocs_per_external;
  unsigned char address_bits, file_align_log2, elf_class, elf_version;

  int (*write_out_phdrs)(qel_file *, const elf_internal_phdr *, unsigned int);
  bool (*write_shdrs_and_ehdr)(qel_file *);
  bool (*checksum_contents)(qel_file *, void (*)(const void *, size_t, void *), void *);
  void (*write_relocs)(qel_file *, qel_section *, void *);
  bool (*swap_symbol_in)(qel_file *, const void *, const void *, elf_internal_sym *);
  void (*swap_symbol_out)(qel_file *, const elf_internal_sym *, void *, void *);
  bool (*slurp_reloc_table)(qel_file *, qel_section *, qel_symbol **, bool);
  long (*slurp_symbol_table)(qel_file *, qel_symbol **, bool);
  void (*swap_dyn_in)(qel_file *, const void *, elf_internal_dyn *);
  void (*swap_dyn_out)(qel_file *, const elf_internal_dyn *, void *);
  void (*swap_reloc_in)(qel_file *, const unsigned char *, elf_internal_rela *);
  void (*swap_reloc_out)(qel_file *, const elf_internal_rela *, unsigned char *);
  void (*swap_reloca_in)(qel_file *, const unsigned char *, elf_internal_rela *);
  void (*swap_reloca_out)(qel_file *, const elf_internal_rela *, unsigned char *);
};

// Flag word of a back-end table.
enum elf_backend_flag : uint32_t {
  elf_backend_collect_ctors = 1u << 0,
  elf_backend_symbol_type_change_ok = 1u << 1,
  elf_backend_may_use_rel = 1u << 2,
  elf_backend_may_use_rela = 1u << 3,
  elf_backend_default_use_rela = 1u << 4,
  elf_backend_rela_plts_and_copies = 1u << 5,
  elf_backend_rela_addends_adjusted = 1u << 6,
  elf_backend_sign_extend_vma = 1u << 7,
  elf_backend_want_got_plt = 1u << 8,
  elf_backend_plt_readonly = 1u << 9,
  elf_backend_want_plt_sym = 1u << 10,
  elf_backend_plt_not_loaded = 1u << 11,
  elf_backend_plt_alignment_shift = 12,  // 4 bits, log2
  elf_backend_can_gc_sections = 1u << 16,
  elf_backend_can_refcount = 1u << 17,
  elf_backend_want_got_sym = 1u << 18,
  elf_backend_want_dynbss = 1u << 19,
  elf_backend_want_p_paddr_set_to_zero = 1u << 20,
  elf_backend_default_execstack = 1u << 21,
};

// The PLT alignment of a back end (log2 of the bytes) as its part of the
// flag word.
constexpr uint32_t elf_backend_plt_alignment(unsigned int log2) {
  return log2 << elf_backend_plt_alignment_shift;
}

enum elf_reloc_type_class { reloc_class_normal, reloc_class_relative, reloc_class_plt, reloc_class_copy };

// What relocate_section answers.
enum : int {
  relocate_section_failed = 0,
  relocate_section_done = 1,
  relocate_section_emit_relocs = 2,  // done, and the relocations must be emitted
};

// What a relocation does when its symbol is in a discarded section (the
// bits action_discarded answers).
enum : unsigned int {
  discarded_complain = 1u << 0,  // the reference is reported
  discarded_use_kept = 1u << 1,  // the symbol's section becomes the copy that was kept
};

// Hooks of the object-attribute code.
using elf_obj_attrs_arg_type_fn = int (*)(int tag);
using elf_obj_attrs_order_fn = int (*)(int position);
using elf_obj_attrs_handle_unknown_fn = bool (*)(qel_file *, int tag);

// The kind of format data a back end keeps for its files
// (elf_obj_data::object_id) and of link hash table it makes
// (elf_link_hash_table::target_id): a back end reads the data of a file or
// of a table only when it is of its own kind.
enum elf_object_id : uint32_t {
  i386_elf_data = 10,
  x86_64_elf_data = 26,
  generic_elf_target_id = 31,
};

// The back-end table of one ELF vector (one static instance per vector).
struct elf_backend_data {
  qel_architecture arch;
  elf_object_id object_id;
  uint32_t machine_code;
  uint32_t osabi;
  uint64_t max_page_size;
  uint64_t min_page_size;
  uint64_t common_page_size;
  uint32_t dynamic_section_flags;
  const void *arch_data;

  // Reading.
  void (*info_to_howto)(qel_file *, qel_reloc *, elf_internal_rela *);
  void (*info_to_howto_rel)(qel_file *, qel_reloc *, elf_internal_rela *);
  bool (*sym_is_global)(qel_file *, qel_symbol *);
  bool (*object_p_hook)(qel_file *);
  void (*symbol_processing)(qel_file *, qel_symbol *);
  bool (*symbol_table_processing)(qel_file *, elf_symbol *, unsigned int);
  int (*get_symbol_type)(elf_internal_sym *, int);
  link_hash_entry *(*archive_symbol_lookup)(qel_file *, qel_link_info *, const char *);
  bool (*local_section_symbol_hook)(qel_file *, qel_section *);
  bool (*section_processing)(qel_file *, elf_internal_shdr *);
  bool (*section_from_shdr)(qel_file *, elf_internal_shdr *, const char *, int);
  bool (*section_flags)(uint32_t *, const elf_internal_shdr *);
  const elf_special_section *(*get_sec_type_attr)(qel_file *, qel_section *);
  bool (*section_from_phdr)(qel_file *, elf_internal_phdr *, int, const char *);
  bool (*fake_sections)(qel_file *, elf_internal_shdr *, qel_section *);
  bool (*section_from_qel_section)(qel_file *, qel_section *, int *);
  bool (*add_symbol_hook)(qel_file *, qel_link_info *, elf_internal_sym *, const char **, uint32_t *, qel_section **,
                          qel_vma *);
  int (*link_output_symbol_hook)(qel_link_info *, const char *, elf_internal_sym *, qel_section *,
                                 elf_link_hash_entry *);
  bool (*create_dynamic_sections)(qel_file *, qel_link_info *);
  bool (*omit_section_dynsym)(qel_file *, qel_link_info *, qel_section *);
  bool (*relocs_compatible)(const qel_target *, const qel_target *);
  bool (*check_relocs)(qel_file *, qel_link_info *, qel_section *, const elf_internal_rela *);
  bool (*add_symbols_input_hook)(qel_file *, qel_link_info *);
  void (*add_symbols_cleanup_hook)(qel_file *, qel_link_info *);
  bool (*adjust_dynamic_symbol)(qel_link_info *, elf_link_hash_entry *);
  bool (*always_size_sections)(qel_file *, qel_link_info *);
  bool (*size_dynamic_sections)(qel_file *, qel_link_info *);
  void (*init_index_section)(qel_file *, qel_link_info *);
  // relocate_section_failed, _done or _emit_relocs.
  int (*relocate_section)(qel_file *, qel_link_info *, qel_file *, qel_section *, unsigned char *, elf_internal_rela *,
                          elf_internal_sym *, qel_section **);
  bool (*finish_dynamic_symbol)(qel_file *, qel_link_info *, elf_link_hash_entry *, elf_internal_sym *);
  bool (*finish_dynamic_sections)(qel_file *, qel_link_info *);
  void (*begin_write_processing)(qel_file *, qel_link_info *);
  void (*final_write_processing)(qel_file *, bool);
  int (*additional_program_headers)(qel_file *, qel_link_info *);
  bool (*modify_segment_map)(qel_file *, qel_link_info *);
  bool (*modify_program_headers)(qel_file *, qel_link_info *);
  void (*gc_keep)(qel_link_info *);
  bool (*gc_mark_dynamic_ref)(elf_link_hash_entry *, void *);
  qel_section *(*gc_mark_hook)(qel_section *, qel_link_info *, elf_internal_rela *, elf_link_hash_entry *,
                               elf_internal_sym *);
  bool (*gc_mark_extra_sections)(qel_link_info *, qel_section *(*)(qel_section *, qel_link_info *, elf_internal_rela *,
                                                                   elf_link_hash_entry *, elf_internal_sym *));
  bool (*gc_sweep_hook)(qel_file *, qel_link_info *, qel_section *, const elf_internal_rela *);
  void (*post_process_headers)(qel_file *, qel_link_info *);
  const char *(*print_symbol_all)(qel_file *, void *, qel_symbol *);
  bool (*output_arch_local_syms)(qel_file *, qel_link_info *, void *,
                                 int (*)(void *, const char *, elf_internal_sym *, qel_section *,
                                         elf_link_hash_entry *));
  bool (*output_arch_syms)(qel_file *, qel_link_info *, void *,
                           int (*)(void *, const char *, elf_internal_sym *, qel_section *, elf_link_hash_entry *));
  void (*copy_indirect_symbol)(qel_link_info *, elf_link_hash_entry *, elf_link_hash_entry *);
  void (*hide_symbol)(qel_link_info *, elf_link_hash_entry *, bool);
  bool (*fixup_symbol)(qel_link_info *, elf_link_hash_entry *);
  void (*merge_symbol_attribute)(elf_link_hash_entry *, const elf_internal_sym *, bool, bool);
  const char *(*get_target_dtag)(uint64_t);
  bool (*ignore_undef_symbol)(elf_link_hash_entry *);
  bool (*emit_relocs)(qel_file *, qel_section *, elf_internal_shdr *, elf_internal_rela *, elf_link_hash_entry **);
  unsigned int (*count_relocs)(qel_link_info *, qel_section *);
  bool (*grok_prstatus)(qel_file *, struct elf_internal_note *);
  bool (*grok_psinfo)(qel_file *, struct elf_internal_note *);
  char *(*write_core_note)(qel_file *, char *, int *, int, ...);
  bool (*lookup_section_flags_hook)(char *);
  elf_reloc_type_class (*reloc_type_class)(const elf_internal_rela *);
  bool (*discard_info)(qel_file *, elf_reloc_cookie *, qel_link_info *);
  bool (*ignore_discarded_relocs)(qel_section *);
  unsigned int (*action_discarded)(qel_section *);  // discarded_* bits
  unsigned int (*eh_frame_address_size)(qel_file *, qel_section *);
  bool (*can_make_relative_eh_frame)(qel_file *, qel_link_info *, qel_section *);
  bool (*can_make_lsda_relative_eh_frame)(qel_file *, qel_link_info *, qel_section *);
  unsigned char (*encode_eh_address)(qel_file *, qel_link_info *, qel_section *, qel_vma, qel_section *, qel_vma,
                                     qel_vma *);
  bool (*write_section)(qel_file *, qel_link_info *, qel_section *, unsigned char *);
  void (*reserved1)(void);
  void (*reserved2)(void);
  void (*reserved3)(void);
  qel_file *(*qel_from_remote_memory)(qel_file *, qel_vma, qel_vma *, int (*)(qel_vma, unsigned char *, qel_size));
  qel_vma (*plt_sym_val)(qel_vma, const qel_section *, const qel_reloc *);
  bool (*common_definition)(elf_internal_sym *);
  unsigned int (*common_section_index)(qel_section *);
  qel_section *(*common_section)(qel_section *);
  // The machine's part of merging a symbol with the entry of its name: it
  // may change every term of the merge (the record is the ELF linker's).
  bool (*merge_symbol)(elf_merge_symbol_state *);
  bool (*hash_symbol)(elf_link_hash_entry *);
  bool (*is_function_type)(unsigned int);
  qel_size (*maybe_function_sym)(const qel_symbol *, qel_section *, qel_vma *);
  void (*link_order_error_handler)(const char *, ...);

  const char *relplt_name;
  uint32_t machine_code_alt1;
  uint32_t machine_code_alt2;
  const elf_size_info *size_info;
  const elf_special_section *special_sections;
  uint64_t got_header_size;
  qel_vma (*got_elt_size)(qel_file *, qel_link_info *, elf_link_hash_entry *, qel_file *, unsigned long);
  const char *obj_attrs_vendor;
  const char *obj_attrs_section;
  elf_obj_attrs_arg_type_fn obj_attrs_arg_type;
  uint32_t obj_attrs_section_type;
  elf_obj_attrs_order_fn obj_attrs_order;
  elf_obj_attrs_handle_unknown_fn obj_attrs_handle_unknown;
  unsigned int static_tls_alignment;
  uint32_t flags;

  bool has(elf_backend_flag f) const { return (flags & f) != 0; }
  unsigned int plt_alignment_log2() const { return (flags >> elf_backend_plt_alignment_shift) & 15; }
};

// One note in host form.
struct elf_internal_note {
  unsigned long namesz;
  unsigned long descsz;
  unsigned long type;
  char *namedata;
  char *descdata;
  qel_vma descpos;
};

// Object attributes.
struct elf_obj_attribute {
  int type;  // 1 integer, 2 string, 4 no default
  unsigned int i;
  char *s;
};
inline constexpr int ATTR_TYPE_FLAG_INT_VAL = 1;
inline constexpr int ATTR_TYPE_FLAG_STR_VAL = 2;
inline constexpr int ATTR_TYPE_FLAG_NO_DEFAULT = 4;

struct elf_obj_attribute_list {
  elf_obj_attribute_list *next;
  int tag;
  elf_obj_attribute attr;
};

// One static-probe note of an object.
struct sdt_note {
  sdt_note *next;
  uint64_t size;
  unsigned char data[1];
};

// The REL or RELA table relocating one section.
struct elf_reloc_data {
  elf_internal_shdr *hdr;
  unsigned int count;
  int idx;
  elf_link_hash_entry **hashes;
};

// The format data of one section of an ELF file.
struct elf_section_data {
  elf_internal_shdr own_shdr;
  elf_reloc_data rel_info;
  elf_reloc_data rela_info;
  int elf_index;
  int dynindx;
  qel_section *link_section;
  void *local_dyn_relocs;
  qel_section *dyn_reloc_section;
  union {
    const char *name;
    elf_symbol *id;
  } group_name;
  qel_section *group_section;
  qel_section *group_next;
  void *fde_list;
  void *sec_info;
  // The section's relocations in host form, cached by the ELF linker.
  elf_internal_rela *relocs;
};

// Classes of dynamic libraries as the link sees them.
enum dynamic_lib_link_class {
  DYN_NORMAL = 0,
  DYN_AS_NEEDED = 1,
  DYN_DT_NEEDED = 2,
  DYN_NO_ADD_NEEDED = 4,
  DYN_NO_NEEDED = 8,
};

// elf_obj_data::program_header_size before the program headers are counted.
inline constexpr uint64_t elf_program_header_size_unset = ~uint64_t{0};

// The format data of one ELF file.
struct elf_obj_data {
  elf_internal_ehdr header;
  elf_internal_shdr **section_headers;
  elf_internal_phdr *phdrs;
  elf_segment_map *segment_map;
  elf_strtab *shstrtab_builder;

  int num_locals;
  int num_globals;
  unsigned int num_sections;
  int num_section_syms;
  qel_symbol **section_symbols;

  elf_internal_shdr symtab_hdr;
  elf_internal_shdr shstrtab_hdr;
  elf_internal_shdr strtab_hdr;
  elf_internal_shdr dynsymtab_hdr;
  elf_internal_shdr dynstrtab_hdr;
  elf_internal_shdr dynversym_hdr;
  elf_internal_shdr dynverref_hdr;
  elf_internal_shdr dynverdef_hdr;
  elf_internal_shdr symtab_shndx_hdr;

  unsigned int symtab_section;
  unsigned int shstrtab_section;
  unsigned int strtab_section;
  unsigned int dynsymtab_section;
  unsigned int symtab_shndx_section;
  unsigned int dynversym_section;
  unsigned int dynverdef_section;
  unsigned int dynverref_section;

  file_ptr next_file_pos;
  uint64_t gp_value;
  unsigned int gp_size;

  int core_signal;
  int core_pid;
  int core_lwpid;
  char *core_program;
  char *core_command;

  link_hash_entry **sym_hashes;
  union {
    int64_t *refcounts;
    uint64_t *offsets;
    void *ents;
  } local_got;
  const char *dt_name;
  const char *dt_audit;
  uint64_t program_header_size;  // elf_program_header_size_unset until known

  void *stab_line_info;
  dwarf1_stash *dwarf1_line_info;
  dwarf2_stash *dwarf2_line_info;

  elf_internal_shdr **group_headers;
  int num_groups;
  // Every entry of the group tables as (member header, group number),
  // ordered by header and then group: the first group that lists a header
  // is found without walking the groups. Kept on the heap while the object
  // probe makes the sections (elf_free_group_index).
  struct elf_group_member *group_members;
  size_t num_group_members;

  unsigned int verdef_count;
  unsigned int verref_count;
  int stack_flags;
  elf_internal_verdef *verdefs;
  elf_internal_verneed *verrefs;

  dynamic_lib_link_class dyn_lib_class;
  bool written_by_linker;
  bool bad_symtab;
  bool flags_init;
  elf_obj_attribute known_attributes[2][NUM_KNOWN_OBJ_ATTRIBUTES];
  elf_obj_attribute_list *other_attributes[2];
  bool (*after_write_hook)(qel_file *, void *);
  void *after_write_hook_data;
  uint64_t build_id_size;
  unsigned char *build_id;
  sdt_note *sdt_notes;
  bool has_zaq_symbols;
  elf_object_id object_id;

  qel_section *eh_frame_hdr_section;
  // The ".eh_frame" input section of this file, found by the ELF linker.
  qel_section *eh_frame_section;
  // The file's defined symbols grouped by section, built by the ELF
  // linker when it compares duplicate sections.
  elf_symbuf_head *symbol_buffer_cache;
  // Marks of the section headers being processed and their nesting, against
  // link cycles and endless chains.
  unsigned char *being_processed;
  unsigned int processing_depth;
};

// Accessors.
inline elf_obj_data *elf_tdata(const qel_file *file) {
  return static_cast<elf_obj_data *>(file->tdata);
}
inline elf_internal_ehdr *elf_elfheader(const qel_file *file) {
  return &elf_tdata(file)->header;
}
inline elf_section_data *elf_section_data_of(const qel_section *sec) {
  return static_cast<elf_section_data *>(sec->format_data);
}
inline const elf_backend_data *get_elf_backend_data(const qel_file *file) {
  return static_cast<const elf_backend_data *>(file->target->backend_data);
}
inline const elf_size_info *elf_size_of(const qel_file *file) {
  return get_elf_backend_data(file)->size_info;
}
inline bool is_elf_file(const qel_file *file) {
  return file->target->flavour == flavour_elf && file->tdata != nullptr;
}
inline unsigned int elf_section_type(const qel_section *sec) {
  return elf_section_data_of(sec)->own_shdr.sh_type;
}
inline uint64_t elf_section_flags(const qel_section *sec) {
  return elf_section_data_of(sec)->own_shdr.sh_flags;
}
inline const char *elf_group_name(const qel_section *sec) {
  return elf_section_data_of(sec)->group_name.name;
}
inline qel_section *elf_next_in_group(const qel_section *sec) {
  return elf_section_data_of(sec)->group_next;
}

// ---- Operations of the ELF object format (qel/elf/elf.cc) ----

// Recognition and file headers.
bool qel_elf_make_object(qel_file *file);
bool qel_elf_allocate_object(qel_file *file, size_t size, elf_object_id object_id);
bool qel_elf_mkcorefile(qel_file *file);

// Section headers into sections.
bool qel_section_from_shdr(qel_file *file, unsigned int index);
bool _qel_elf_make_section_from_shdr(qel_file *file, elf_internal_shdr *hdr, const char *name, int index);
const char *qel_elf_string_from_elf_section(qel_file *file, unsigned int index, unsigned int offset);
qel_section *qel_section_from_elf_index(qel_file *file, unsigned int index);

// Groups.
bool _qel_elf_setup_sections(qel_file *file);
bool qel_elf_is_group_section(qel_file *file, const qel_section *sec);
// Discards a group: the group section and all its members leave the output.
bool qel_elf_discard_group(qel_file *file, qel_section *group);
bool _qel_elf_fixup_group_sections(qel_file *file, qel_section *discarded);
void qel_elf_set_group_contents(qel_file *file, qel_section *sec, void *failed);
// The sh_info the final link gives an output group whose signature is a
// global symbol (its index is known only once the global symbols are out).
inline constexpr uint32_t elf_group_signature_global = static_cast<uint32_t>(-2);

// Symbols.
elf_internal_sym *qel_elf_get_elf_syms(qel_file *file, elf_internal_shdr *symtab_hdr, size_t symcount, size_t symoffset,
                                       elf_internal_sym *intsym_buf, void *extsym_buf,
                                       Elf_External_Sym_Shndx *extshndx_buf);
const char *qel_elf_sym_name(qel_file *file, elf_internal_shdr *symtab_hdr, elf_internal_sym *isym,
                             qel_section *sym_sec);
elf_internal_sym *qel_sym_from_r_symndx(sym_cache *cache, qel_file *file, unsigned long r_symndx);
unsigned long qel_elf_hash(const char *name);
unsigned long qel_elf_zaq_hash(const char *name);
qel_symbol *_qel_elf_make_empty_symbol(qel_file *file);

// Versions.
void _qel_elf_swap_verdef_in(qel_file *, const Elf_External_Verdef *, elf_internal_verdef *);
void _qel_elf_swap_verdef_out(qel_file *, const elf_internal_verdef *, Elf_External_Verdef *);
void _qel_elf_swap_verdaux_in(qel_file *, const Elf_External_Verdaux *, elf_internal_verdaux *);
void _qel_elf_swap_verdaux_out(qel_file *, const elf_internal_verdaux *, Elf_External_Verdaux *);
void _qel_elf_swap_verneed_in(qel_file *, const Elf_External_Verneed *, elf_internal_verneed *);
void _qel_elf_swap_verneed_out(qel_file *, const elf_internal_verneed *, Elf_External_Verneed *);
void _qel_elf_swap_vernaux_in(qel_file *, const Elf_External_Vernaux *, elf_internal_vernaux *);
void _qel_elf_swap_vernaux_out(qel_file *, const elf_internal_vernaux *, Elf_External_Vernaux *);
void _qel_elf_swap_versym_in(qel_file *, const Elf_External_Versym *, unsigned short *);
void _qel_elf_swap_versym_out(qel_file *, unsigned short, Elf_External_Versym *);
bool _qel_elf_slurp_version_tables(qel_file *file, bool default_imported_symver);
const char *qel_elf_get_dt_soname(qel_file *file);

// Program headers into sections (core files).
bool qel_section_from_phdr(qel_file *file, elf_internal_phdr *hdr, int index);
bool _qel_elf_make_section_from_phdr(qel_file *file, elf_internal_phdr *hdr, int index, const char *type_name);

// Notes.
bool elf_parse_notes(qel_file *file, char *buf, size_t size, file_ptr offset);
bool _qel_elfcore_make_pseudosection(qel_file *file, const char *name, size_t size, file_ptr filepos);
char *_qel_elfcore_strndup(qel_file *file, const char *start, size_t max);
// The command line of a process-information note, copied as by
// _qel_elfcore_strndup without the space a kernel leaves after the last
// argument.
char *elfcore_command_line(qel_file *file, const char *start, size_t max);
char *elfcore_write_note(qel_file *file, char *buf, int *bufsiz, const char *name, int type, const void *input,
                         int size);
// Writers of single core notes; each grows `buf` (process allocator) by one
// note, or frees it and gives null. The register writers are chosen by the
// pseudo-section name (".reg2", ".reg-xfp", ".reg-xstate", ".reg-ppc-vmx",
// ".reg-ppc-vsx", the ".reg-s390-" family, ".reg-arm-vfp"); the s390, ppc
// and arm notes are reached through elfcore_write_register_note.
char *elfcore_write_prpsinfo(qel_file *file, char *buf, int *bufsiz, const char *fname, const char *psargs);
char *elfcore_write_prstatus(qel_file *file, char *buf, int *bufsiz, long pid, int cursig, const void *gregs);
char *elfcore_write_prfpreg(qel_file *file, char *buf, int *bufsiz, const void *fpregs, int size);
char *elfcore_write_prxfpreg(qel_file *file, char *buf, int *bufsiz, const void *xfpregs, int size);
char *elfcore_write_xstatereg(qel_file *file, char *buf, int *bufsiz, const void *xfpregs, int size);
char *elfcore_write_register_note(qel_file *file, char *buf, int *bufsiz, const char *section, const void *data,
                                  int size);

// Special sections and the new-section hook.
const elf_special_section *_qel_elf_get_special_section(const char *name, const elf_special_section *table, bool rela);
const elf_special_section *_qel_elf_get_sec_type_attr(qel_file *file, qel_section *sec);
bool _qel_elf_new_section_hook(qel_file *file, qel_section *sec);

// Object attributes (qel/elf/elf-attrs.cc).
void _qel_elf_parse_attributes(qel_file *file, elf_internal_shdr *hdr);
qel_vma qel_elf_obj_attr_size(qel_file *file);
void qel_elf_set_obj_attr_contents(qel_file *file, unsigned char *contents, qel_vma size);
elf_obj_attribute *qel_elf_add_obj_attr_int(qel_file *file, int vendor, int tag, unsigned int i);
elf_obj_attribute *qel_elf_add_obj_attr_string(qel_file *file, int vendor, int tag, const char *s);
elf_obj_attribute *qel_elf_add_obj_attr_int_string(qel_file *file, int vendor, int tag, unsigned int i, const char *s);
unsigned int qel_elf_get_obj_attr_int(qel_file *file, int vendor, int tag);
char *_qel_elf_attr_strdup(qel_file *file, const char *s);
int _qel_elf_obj_attrs_arg_type(qel_file *file, int vendor, int tag);
void _qel_elf_copy_obj_attributes(qel_file *in, qel_file *out);
bool _qel_elf_merge_object_attributes(qel_file *in, qel_file *out);
bool _qel_elf_merge_unknown_attribute_low(qel_file *in, qel_file *out, int tag);
bool _qel_elf_merge_unknown_attribute_list(qel_file *in, qel_file *out);

// Reads `length` bytes at `address` of another address space into the
// buffer: 0, or an error number.
using qel_remote_read_fn = int (*)(qel_vma address, unsigned char *buffer, qel_size length);

// An ELF image mapped in another address space, its file header at
// `header_address`, read through `read` into a new in-memory file of the
// template's vector (not yet recognised); the load base is stored when
// asked for. Null with the error set on failure.
qel_file *qel_elf_qel_from_remote_memory(qel_file *templ, qel_vma header_address, qel_vma *load_base,
                                         qel_remote_read_fn read);

// ---- The size-generic module (qel/elf/elfcode.cc), once per class ----
#define QEL_ELF_CLASS_DECLS(N)                                                                                         \
  extern const elf_size_info _qel_elf##N##_size_info;                                                                  \
  const qel_target *qel_elf##N##_object_p(qel_file *);                                                                 \
  const qel_target *qel_elf##N##_core_file_p(qel_file *);                                                              \
  char *qel_elf##N##_core_file_failing_command(qel_file *);                                                            \
  int qel_elf##N##_core_file_failing_signal(qel_file *);                                                               \
  int qel_elf##N##_core_file_pid(qel_file *);                                                                          \
  bool qel_elf##N##_core_file_matches_executable_p(qel_file *, qel_file *);                                            \
  bool qel_elf##N##_swap_symbol_in(qel_file *, const void *, const void *, elf_internal_sym *);                        \
  size_t qel_elf##N##_swap_symbols_in(qel_file *, const void *, const void *, elf_internal_sym *, size_t);             \
  void qel_elf##N##_swap_symbol_out(qel_file *, const elf_internal_sym *, void *, void *);                             \
  void qel_elf##N##_swap_ehdr_in(qel_file *, const Elf##N##_External_Ehdr *, elf_internal_ehdr *);                     \
  void qel_elf##N##_swap_phdr_in(qel_file *, const Elf##N##_External_Phdr *, elf_internal_phdr *);                     \
  void qel_elf##N##_swap_phdr_out(qel_file *, const elf_internal_phdr *, Elf##N##_External_Phdr *);                    \
  void qel_elf##N##_swap_dyn_in(qel_file *, const void *, elf_internal_dyn *);                                         \
  void qel_elf##N##_swap_dyn_out(qel_file *, const elf_internal_dyn *, void *);                                        \
  void qel_elf##N##_swap_reloc_in(qel_file *, const unsigned char *, elf_internal_rela *);                             \
  void qel_elf##N##_swap_reloc_out(qel_file *, const elf_internal_rela *, unsigned char *);                            \
  void qel_elf##N##_swap_reloca_in(qel_file *, const unsigned char *, elf_internal_rela *);                            \
  void qel_elf##N##_swap_reloca_out(qel_file *, const elf_internal_rela *, unsigned char *);                           \
  long qel_elf##N##_slurp_symbol_table(qel_file *, qel_symbol **, bool);                                               \
  bool qel_elf##N##_slurp_reloc_table(qel_file *, qel_section *, qel_symbol **, bool);                                 \
  qel_file *_qel_elf##N##_qel_from_remote_memory(qel_file *, qel_vma, qel_vma *, qel_remote_read_fn);
QEL_ELF_CLASS_DECLS(32)
QEL_ELF_CLASS_DECLS(64)
#undef QEL_ELF_CLASS_DECLS

// ---- Helpers shared by the ELF modules ----

// One entry of a group table as read: the flag word, then the members.
union elf_group_entry {
  uint32_t flags;
  elf_internal_shdr *shdr;
};

struct elf_group_member {
  const elf_internal_shdr *shdr;
  int group;
};

// Header byte order of an ELF file (equal to its data byte order).
inline uint64_t elf_get_64(const qel_file *f, const void *p) {
  return f->target->header_get_64(p);
}
inline int64_t elf_get_signed_64(const qel_file *f, const void *p) {
  return f->target->header_get_signed_64(p);
}
inline uint32_t elf_get_32(const qel_file *f, const void *p) {
  return (uint32_t)f->target->header_get_32(p);
}
inline int32_t elf_get_signed_32(const qel_file *f, const void *p) {
  return (int32_t)f->target->header_get_signed_32(p);
}
inline uint16_t elf_get_16(const qel_file *f, const void *p) {
  return (uint16_t)f->target->header_get_16(p);
}
inline void elf_put_64(const qel_file *f, uint64_t v, void *p) {
  f->target->header_put_64(v, p);
}
inline void elf_put_32(const qel_file *f, uint64_t v, void *p) {
  f->target->header_put_32(v, p);
}
inline void elf_put_16(const qel_file *f, uint64_t v, void *p) {
  f->target->header_put_16(v, p);
}

// Bounded readers: every offset and count taken from an ELF file is checked
// against the file's size here before anything is allocated or read.
uint64_t elf_file_size(qel_file *file);
// True when [offset, offset + size) lies inside the file; otherwise sets
// error_file_truncated.
bool elf_fits_in_file(qel_file *file, uint64_t offset, uint64_t size);
// Seeks and reads exactly `size` bytes; a short read sets error_file_truncated
// unless the failure was a system call.
bool elf_read_at(qel_file *file, uint64_t offset, void *buf, uint64_t size);
// The same into a new buffer from the process allocator (one NUL byte is
// appended); null on failure.
unsigned char *elf_read_malloc(qel_file *file, uint64_t offset, uint64_t size);
// The bytes [offset, offset + size) straight from the file's read-only
// mapping, or null when the file has none or the range is not all inside
// it (the caller then reads as usual). Nothing may be written through it.
const unsigned char *elf_mapped_at(qel_file *file, uint64_t offset, uint64_t size);
// Whether `p` points into the mapping of the file (or of its archive).
bool elf_is_mapped(const qel_file *file, const void *p);
// Frees the probe's index of group members.
void elf_free_group_index(qel_file *file);

// Small operations of the ELF vectors.
long _qel_elf_get_symtab_upper_bound(qel_file *file);
long _qel_elf_get_dynamic_symtab_upper_bound(qel_file *file);
long _qel_elf_canonicalize_symtab(qel_file *file, qel_symbol **symbols);
long _qel_elf_canonicalize_dynamic_symtab(qel_file *file, qel_symbol **symbols);
long _qel_elf_get_reloc_upper_bound(qel_file *file, qel_section *section);
long _qel_elf_canonicalize_reloc(qel_file *file, qel_section *section, qel_reloc **relocs, qel_symbol **symbols);
long _qel_elf_get_dynamic_reloc_upper_bound(qel_file *file);
long _qel_elf_canonicalize_dynamic_reloc(qel_file *file, qel_reloc **relocs, qel_symbol **symbols);
void _qel_elf_get_symbol_info(qel_file *file, qel_symbol *symbol, symbol_info *info);
bool _qel_elf_is_local_label_name(qel_file *file, const char *name);
qel_lineno *_qel_elf_get_lineno(qel_file *file, qel_symbol *symbol);
void _qel_elf_no_info_to_howto(qel_file *file, qel_reloc *reloc, elf_internal_rela *rela);
bool _qel_elf_set_arch_mach(qel_file *file, qel_architecture arch, unsigned long mach);
bool _qel_elf_close_and_cleanup(qel_file *file);
long qel_get_elf_phdr_upper_bound(qel_file *file);
int qel_get_elf_phdrs(qel_file *file, void *phdrs);
elf_reloc_type_class _qel_elf_reloc_type_class(const elf_internal_rela *rela);
bool _qel_elf_is_function_type(unsigned int type);
qel_size _qel_elf_maybe_function_sym(const qel_symbol *symbol, qel_section *section, qel_vma *code_offset);
qel_reloc_status _qel_elf_rel_vtable_reloc_fn(qel_file *file, qel_reloc *reloc, qel_symbol *symbol, void *data,
                                              qel_section *input_section, qel_file *output_file, char **error_message);
