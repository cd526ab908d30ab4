// The ELF linker: the ELF link hash table and its entries, adding an ELF
// file's symbols, the ELF rules of symbol merging, duplicate and discarded
// sections, and the ELF final link with its output symbols.
#pragma once

#include <cstdint>

#include "qel/elflink/elf-eh-frame.h"
#include "qel/elf/elf-qel.h"
#include "qel/elf/elf-strtab.h"
#include "qel/elf/elf-write.h"
#include "qel/link/linker.h"

struct vtable_entry_info;
struct elf_as_needed_store;

// A section whose address-sized words are copied in reverse order (a
// constructor table placed in an init array). ELF sections share the bit
// with a COFF-only meaning.
inline constexpr flagword sec_elf_reverse_copy = sec_coff_shared_library;

// A DT_NEEDED name or a run path found in a loaded shared object.
struct link_needed_list {
  link_needed_list *next;
  qel_file *by;
  const char *name;
};

// A shared object whose symbols were added.
struct elf_loaded_list {
  elf_loaded_list *next;
  qel_file *file;
};

// A local symbol exported to .dynsym.
struct elf_local_dynamic_entry {
  elf_local_dynamic_entry *next;
  qel_file *input_file;
  int32_t input_index;
  int32_t dynindx;
  elf_internal_sym isym;
};

// Stabs merging and frame-header state; filled by their editors.
struct stab_info {
  void *strings;
  qel_hash_table includes;
  qel_section *stabstr;
};

// The got or plt offset of an entry that has no slot in that table.
inline constexpr uint64_t elf_no_slot_offset = ~uint64_t{0};

struct elf_link_hash_entry {
  link_hash_entry root;
  int32_t indx;
  int32_t dynindx;
  union {
    int64_t refcount;
    uint64_t offset;
  } got;
  union {
    int64_t refcount;
    uint64_t offset;
  } plt;
  uint64_t size;
  uint8_t sym_type;
  uint8_t sym_other;
  uint8_t target_internal;
  unsigned ref_regular : 1;
  unsigned def_regular : 1;
  unsigned ref_dynamic : 1;
  unsigned def_dynamic : 1;
  unsigned ref_regular_nonweak : 1;
  unsigned dynamic_adjusted : 1;
  unsigned needs_copy : 1;
  unsigned needs_plt : 1;
  unsigned non_elf : 1;
  unsigned hidden : 1;
  unsigned forced_local : 1;
  unsigned dynamic : 1;
  unsigned mark : 1;
  unsigned non_got_ref : 1;
  unsigned dynamic_def : 1;
  unsigned dynamic_weak : 1;
  unsigned pointer_equality_needed : 1;
  unsigned unique_global : 1;
  uint32_t dynstr_index;
  union {
    elf_link_hash_entry *weakdef;
    unsigned long elf_hash_value;
  } u;
  // A shared object's version definition, or the version-script node.
  void *verinfo;
  vtable_entry_info *vtable;
};

struct elf_link_hash_table {
  link_hash_table root;
  elf_object_id target_id;
  bool dynamic_sections_created;
  bool relocatable_executable;
  qel_file *dynobj;
  int64_t init_got_refcount;
  int64_t init_plt_refcount;
  uint64_t init_got_offset;
  uint64_t init_plt_offset;
  uint64_t dynsymcount;
  elf_strtab *dynstr;
  uint64_t bucketcount;
  link_needed_list *needed;
  qel_section *text_index_section;
  qel_section *data_index_section;
  elf_link_hash_entry *got_symbol;
  elf_link_hash_entry *plt_symbol;
  void *merge_info;
  stab_info stab_info;
  eh_frame_hdr_info eh_info;
  elf_local_dynamic_entry *local_dynamic_list;
  link_needed_list *runpath;
  qel_section *tls_section;
  uint64_t tls_size;
  elf_loaded_list *loaded;
  qel_section *sgot, *sgotplt, *srelgot, *splt, *srelplt;
  qel_section *igotplt, *iplt, *irelplt, *irelifunc;
  // __ehdr_start when sizing defined it before layout could (null
  // otherwise), and what it was before.
  elf_link_hash_entry *ehdr_start;
  link_hash_type ehdr_start_type;
  qel_file *ehdr_start_owner;
  // The buffers of the last as-needed snapshot, kept for the next one.
  elf_as_needed_store *as_needed_spare;
};

inline bool is_elf_hash_table(const link_hash_table *table) {
  return table != nullptr && table->table_kind == table_kind_elf;
}
inline elf_link_hash_table *elf_hash_table(const qel_link_info *info) {
  return reinterpret_cast<elf_link_hash_table *>(info->hash);
}
inline elf_link_hash_entry *elf_entry(link_hash_entry *h) {
  return reinterpret_cast<elf_link_hash_entry *>(h);
}
inline elf_link_hash_entry **elf_sym_hashes(const qel_file *file) {
  return reinterpret_cast<elf_link_hash_entry **>(elf_tdata(file)->sym_hashes);
}
// Follows indirect and warning links to the entry that stands for the name.
inline elf_link_hash_entry *elf_follow_link(elf_link_hash_entry *h) {
  while (h->root.type == link_hash_indirect || h->root.type == link_hash_warning)
    h = elf_entry(h->root.u.i.link);
  return h;
}
inline bool elf_defined(const elf_link_hash_entry *h) {
  return h->root.type == link_hash_defined || h->root.type == link_hash_defweak;
}
// A section that was discarded as a duplicate or by garbage collection.
inline bool discarded_section(const qel_section *sec) {
  return !qel_is_abs_section(sec) && sec->output_section != nullptr && qel_is_abs_section(sec->output_section) &&
         sec->sec_info_kind != sec_info_merge && sec->sec_info_kind != sec_info_just_syms;
}

// ---- The table and its entries ----
link_hash_table *_qel_elf_link_hash_table_create(qel_file *output);
bool _qel_elf_link_hash_table_init(elf_link_hash_table *table, qel_file *output, qel_hash_newfunc_type newfunc,
                                   unsigned int entsize, elf_object_id target_id);
qel_hash_entry *_qel_elf_link_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *name);
void _qel_elf_link_hash_table_free(link_hash_table *table);
// Frees the buffers kept for the next as-needed snapshot: once the inputs
// are in, no library is tried any more.
void _qel_elf_link_free_as_needed_spare(elf_link_hash_table *htab);
void _qel_elf_link_hash_copy_indirect(qel_link_info *info, elf_link_hash_entry *dir, elf_link_hash_entry *ind);
void _qel_elf_link_hash_hide_symbol(qel_link_info *info, elf_link_hash_entry *h, bool force_local);
bool _qel_elf_link_hash_fixup_symbol(qel_link_info *info, elf_link_hash_entry *h);
bool _qel_elf_common_definition(elf_internal_sym *sym);
unsigned int _qel_elf_common_section_index(qel_section *sec);
qel_section *_qel_elf_common_section(qel_section *sec);
qel_vma _qel_elf_default_got_elt_size(qel_file *output, qel_link_info *info, elf_link_hash_entry *h, qel_file *input,
                                      unsigned long symndx);
bool _qel_elf_default_relocs_compatible(const qel_target *input, const qel_target *output);
bool _qel_elf_relocs_compatible(const qel_target *input, const qel_target *output);
void _qel_elf_copy_link_hash_symbol_type(qel_file *output, link_hash_entry *to, link_hash_entry *from);
bool _qel_elf_match_sections_by_type(qel_file *file_a, const qel_section *a, qel_file *file_b, const qel_section *b);
link_hash_entry *_qel_elf_archive_symbol_lookup(qel_file *archive, qel_link_info *info, const char *name);
// _qel_elf_archive_symbol_lookup of a name whose qel_hash_string is `hash`;
// `may_have_version` false says the name has no "@@" (no second try).
link_hash_entry *elf_archive_symbol_lookup_hashed(qel_file *archive, qel_link_info *info, const char *name,
                                                  uint32_t hash, bool may_have_version);
// Drops the .dynstr reference of a dynamic entry.
void elf_drop_dynstr_reference(qel_link_info *info, elf_link_hash_entry *h);
// Records a symbol as dynamic (the dynamic sections are built later).
bool qel_elf_link_record_dynamic_symbol(qel_link_info *info, elf_link_hash_entry *h);
// What archive_symbol_lookup returns when it cannot allocate.
extern link_hash_entry elf_archive_lookup_failure;

// The back end's operation of a slot, or the generic ELF default when the
// table leaves the slot empty.
using elf_copy_indirect_fn = void (*)(qel_link_info *, elf_link_hash_entry *, elf_link_hash_entry *);
using elf_hide_symbol_fn = void (*)(qel_link_info *, elf_link_hash_entry *, bool);
elf_copy_indirect_fn elf_bed_copy_indirect(const elf_backend_data *bed);
elf_hide_symbol_fn elf_bed_hide_symbol(const elf_backend_data *bed);
bool elf_bed_relocs_compatible(const elf_backend_data *bed, const qel_target *input, const qel_target *output);
bool elf_bed_common_definition(const elf_backend_data *bed, elf_internal_sym *sym);
qel_section *elf_bed_common_section(const elf_backend_data *bed, qel_section *sec);
unsigned int elf_bed_common_section_index(const elf_backend_data *bed, qel_section *sec);
bool elf_bed_is_function_type(const elf_backend_data *bed, unsigned int type);

// ---- Symbol merging ----

// Every term of one merge, handed to the back end's merge_symbol whole.
struct elf_merge_symbol_state {
  qel_link_info *info;
  qel_file *input;
  const char *name;
  elf_internal_sym *sym;
  qel_section **psec;
  qel_vma *pvalue;
  unsigned int *pold_alignment;
  elf_link_hash_entry *h;
  elf_link_hash_entry *hi;
  bool *skip;
  bool *override;
  bool *type_change_ok;
  bool *size_change_ok;
  bool newdyn, olddyn, newdef, olddef, newdyncommon, olddyncommon, newweak, oldweak, newfunc, oldfunc;
  qel_file *oldbfd;
  qel_section *oldsec;
};

bool _qel_elf_merge_symbol(qel_file *input, qel_link_info *info, const char *name, elf_internal_sym *sym,
                           qel_section **psec, qel_vma *pvalue, bool *pold_weak, unsigned int *pold_alignment,
                           elf_link_hash_entry **sym_hash, bool *skip, bool *override, bool *type_change_ok,
                           bool *size_change_ok);
// _qel_elf_merge_symbol for a name whose qel_hash_string is `hash`. When
// `entry` is not null it is what the plain lookup of `name` (creating it)
// gives, already looked up by the caller.
bool elf_merge_symbol_hashed(qel_file *input, qel_link_info *info, const char *name, uint32_t hash,
                             link_hash_entry *entry, elf_internal_sym *sym, qel_section **psec, qel_vma *pvalue,
                             bool *pold_weak, unsigned int *pold_alignment, elf_link_hash_entry **sym_hash, bool *skip,
                             bool *override, bool *type_change_ok, bool *size_change_ok);
void elf_merge_st_other(qel_file *input, elf_link_hash_entry *h, const elf_internal_sym *sym, bool definition,
                        bool dynamic);
void qel_elf_link_mark_dynamic_symbol(qel_link_info *info, elf_link_hash_entry *h, const elf_internal_sym *sym);
int elf_sort_symbol(const void *a, const void *b);
int elf_sym_name_compare(const void *a, const void *b);

// ---- Adding symbols ----
bool qel_elf_link_add_symbols(qel_file *file, qel_link_info *info);

// ---- Duplicate and discarded sections ----

// Compact symbols of one file grouped by section index.
struct elf_symbuf_symbol {
  uint32_t st_name;
  unsigned char st_info;
  unsigned char st_other;
};
struct elf_symbuf_group {
  elf_symbuf_symbol *ssym;
  size_t count;
  unsigned int st_shndx;
};
struct elf_symbuf_head {
  size_t count;
  elf_symbuf_group *groups;
};

bool _qel_elf_section_already_linked(qel_file *file, qel_section *sec, qel_link_info *info);
qel_section *_qel_elf_check_kept_section(qel_section *sec, qel_link_info *info);
bool qel_elf_match_symbols_in_sections(qel_section *sec1, qel_section *sec2, qel_link_info *info);
unsigned int _qel_elf_default_action_discarded(qel_section *sec);
bool qel_elf_discard_info(qel_file *output, qel_link_info *info);
// Whether the entry at an offset of the cookie's section (an elf_reloc_cookie)
// is tied to discarded code through its relocation.
bool qel_elf_reloc_symbol_deleted_p(qel_vma offset, void *cookie);
elf_symbuf_head *elf_create_symbuf(size_t count, const elf_internal_sym *syms);

// ---- The final link ----
bool qel_elf_final_link(qel_file *output, qel_link_info *info);
elf_internal_rela *_qel_elf_link_read_relocs(qel_file *file, qel_section *sec, void *external,
                                             elf_internal_rela *internal, bool keep);
bool _qel_elf_link_output_relocs(qel_file *output, qel_section *input_section, elf_internal_shdr *input_rel_hdr,
                                 elf_internal_rela *relocs, elf_link_hash_entry **hashes);
bool _qel_elf_link_size_reloc_section(qel_file *output, elf_reloc_data *reldata);
bool sort_link_order_sections(qel_file *output, qel_section *osec);
void elf_append_rela(qel_file *output, qel_section *sec, const elf_internal_rela *rel);
void elf_append_rel(qel_file *output, qel_section *sec, const elf_internal_rela *rel);
