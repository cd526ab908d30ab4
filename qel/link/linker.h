// The generic linker: adding a file's symbols to the link hash table
// through the action table, already-linked sections, common symbols,
// version lookup, and the generic final link with its link orders.
#pragma once

#include "qel/qel.h"
#include "qel/qellink.h"

// ---------------------------------------------------------------------------
// Adding symbols.

// Row of the action table: the kind of the incoming symbol.
enum link_row : int {
  row_undef = 0,
  row_undefweak = 1,
  row_def = 2,
  row_defweak = 3,
  row_common = 4,
  row_indirect = 5,
  row_warning = 6,
  row_set = 7,
  row_count = 8,
};

// What happens when a symbol of a row meets an entry of a column.
enum link_action : int {
  abort_action = 0,
  to_undefined = 1,
  to_undefweak = 2,
  to_defined = 3,
  to_defweak = 4,
  to_common = 5,
  note_reference = 6,
  common_after_def = 7,
  common_to_def = 8,
  no_action = 9,
  merge_common = 10,
  multiple_def = 11,
  multiple_indirect = 12,
  to_indirect = 13,
  common_to_indirect = 14,
  add_set_element = 15,
  make_warning = 16,
  issue_warning = 17,
  issue_or_make_warning = 18,
  follow_link = 19,
  note_ref_follow = 20,
  issue_warning_follow = 21,
};

// The table: row by incoming symbol, column by the entry's link_hash_type.
extern const link_action link_action_table[row_count][8];

link_row qel_link_symbol_row(flagword flags, const qel_section *section);

bool _qel_generic_link_add_symbols(qel_file *file, qel_link_info *info);
bool _qel_generic_link_add_symbols_collect(qel_file *file, qel_link_info *info);
bool qel_generic_link_read_symbols(qel_file *file);
bool generic_link_add_symbol_list(qel_file *file, qel_link_info *info, qel_size count, qel_symbol **symbols,
                                  bool collect);
bool _qel_generic_link_add_one_symbol(qel_link_info *info, qel_file *file, const char *name, flagword flags,
                                      qel_section *section, qel_vma value, const char *string, bool copy, bool collect,
                                      link_hash_entry **hashp);
void _qel_generic_link_just_syms(qel_section *section, qel_link_info *info);
void _qel_generic_copy_link_hash_symbol_type(qel_file *file, link_hash_entry *to, link_hash_entry *from);

// The common section a common symbol of `section` takes in `file`, made
// when missing (shared by adding symbols and the archive scan).
qel_section *qel_generic_common_section_for(qel_file *file, qel_section *section);
// Alignment power of a common symbol of `size` bytes: log2 rounded up, at
// most 4.
unsigned int qel_generic_common_alignment_power(qel_size size);

// ---------------------------------------------------------------------------
// Already-linked sections, common symbols and versions.

struct already_linked_section {
  already_linked_section *next;
  qel_section *sec;
};

struct already_linked_hash_entry {
  qel_hash_entry root;
  already_linked_section *entry;
};

extern qel_hash_table _qel_section_already_linked_table;

bool qel_section_already_linked_table_init();
already_linked_hash_entry *qel_section_already_linked_table_lookup(const char *name);
bool qel_section_already_linked_table_insert(already_linked_hash_entry *entry, qel_section *section);
void qel_section_already_linked_table_traverse(bool (*func)(qel_hash_entry *, void *), void *info);
void qel_section_already_linked_table_free();
bool _qel_handle_already_linked(qel_section *section, already_linked_section *node, qel_link_info *info);
bool _qel_generic_section_already_linked(qel_file *file, qel_section *section, qel_link_info *info);
qel_section *_qel_nearby_section(qel_file *output_file, qel_section *section, qel_vma address);
void _qel_fix_excluded_sec_syms(qel_file *output_file, qel_link_info *info);
bool qel_generic_define_common_symbol(qel_file *output_file, qel_link_info *info, link_hash_entry *entry);
version_tree *qel_find_version_for_sym(version_tree *list, const char *name, bool *hide);
bool qel_hide_sym_by_version(version_tree *list, const char *name);

// ---------------------------------------------------------------------------
// The generic final link.

// True when `section` of the output `file` was taken out of its section
// list: its neighbours no longer point to it.
inline bool qel_section_removed_from_list(const qel_file *file, const qel_section *section) {
  return section->next != nullptr ? section->next->prev != section : file->section_last != section;
}

bool _qel_default_link_order(qel_file *output_file, qel_link_info *info, qel_section *section, link_order *order);
bool default_indirect_link_order(qel_file *output_file, qel_link_info *info, qel_section *output_section,
                                 link_order *order, bool generic_linker);
bool _qel_generic_reloc_link_order(qel_file *output_file, qel_link_info *info, qel_section *section, link_order *order);
bool _qel_generic_final_link(qel_file *output_file, qel_link_info *info);
bool _qel_generic_link_output_symbols(qel_file *output_file, qel_file *input_file, qel_link_info *info,
                                      qel_size *allocated);
bool _qel_generic_link_write_global_symbol(link_hash_entry *entry, void *data);
void set_symbol_from_hash(qel_symbol *symbol, link_hash_entry *entry);
bool generic_add_output_symbol(qel_file *output_file, qel_size *allocated, qel_symbol *symbol);
bool _qel_generic_link_split_section(qel_file *file, qel_section *section);
