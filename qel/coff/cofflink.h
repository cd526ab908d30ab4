// The COFF linker of the PE vector: the link hash table whose entries keep
// each global symbol's COFF type, class and auxiliary records, adding the
// symbols of COFF objects and archives, and the final link that writes the
// inputs' symbols, line numbers, relocated contents and (in a relocatable
// link) relocations into the output, then the global symbols and the
// string table.
#pragma once

#include "qel/coff/coff-qel.h"
#include "qel/elflink/elflink.h"
#include "qel/qellink.h"

// ---------------------------------------------------------------------------
// The link hash table.

// `coff_link_flags` of an entry.
inline constexpr uint16_t coff_link_pe_section_symbol = 0x1;

// `indx` of an entry not yet written, and of one that a relocation of a
// relocatable link names before it is written.
inline constexpr int32_t coff_indx_unwritten = -1;
inline constexpr int32_t coff_indx_wanted = -2;

struct coff_link_hash_entry {
  link_hash_entry root;  // first: the generic code sees this part
  int32_t indx;
  uint16_t sym_type;
  uint8_t storage_class;
  uint8_t aux_count;
  qel_file *aux_owner;
  coff_internal_auxent *aux_entries;
  uint16_t coff_link_flags;
};

struct coff_link_hash_table {
  link_hash_table root;  // first
  stab_info stab_info;
};

inline coff_link_hash_table *coff_hash_table(const qel_link_info *info) {
  return reinterpret_cast<coff_link_hash_table *>(info->hash);
}

link_hash_table *_qel_coff_link_hash_table_create(qel_file *output);
bool _qel_coff_link_hash_table_init(coff_link_hash_table *table, qel_file *output, qel_hash_newfunc_type newfunc,
                                    unsigned int entry_size);
void _qel_coff_link_hash_table_free(link_hash_table *table);
qel_hash_entry *_qel_coff_link_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *name);

// An entry of the final link's table of structure, union and enumeration
// tags already written, by tag name.
struct coff_debug_merge_type;
struct coff_debug_merge_entry {
  qel_hash_entry root;
  coff_debug_merge_type *types;
};
qel_hash_entry *_qel_coff_debug_merge_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *name);

// ---------------------------------------------------------------------------
// Adding symbols.

bool _qel_coff_link_add_symbols(qel_file *file, qel_link_info *info);
bool coff_link_add_symbols(qel_file *file, qel_link_info *info);
bool coff_link_check_archive_element(qel_file *member, qel_link_info *info, bool *needed);

// ---------------------------------------------------------------------------
// The final link.

// The relocations collected for one output section of a relocatable link.
struct coff_link_section_info {
  coff_internal_reloc *relocs;
  coff_link_hash_entry **rel_hashes;  // the global each relocation names while its index is unknown
  unsigned int capacity;              // the relocations counted for the section
};

struct coff_final_link_info {
  qel_link_info *info;
  qel_file *output_file;
  qel_stringtab *strtab;
  coff_link_section_info *section_info;  // relocatable links: by target index
  long last_file_index;
  coff_internal_syment last_file;
  long last_bf_index;
  coff_internal_auxent last_bf;
  bool global_to_static;
  bool failed;
  qel_hash_table debug_merge;
  bool debug_merge_made;
  coff_internal_syment *internal_syms;
  qel_section **sec_ptrs;
  long *sym_indices;
  qel_byte *outsyms;
  qel_byte *linenos;
  qel_byte *contents;
  qel_byte *external_relocs;
  coff_internal_reloc *internal_relocs;
  // The sizes the buffers were made with.
  qel_size max_contents;
  unsigned int max_relocs;
};

bool _qel_coff_final_link(qel_file *output, qel_link_info *info);
bool _qel_coff_link_input_qel(coff_final_link_info *flinfo, qel_file *input);
bool _qel_coff_reloc_link_order(qel_file *output, coff_final_link_info *flinfo, qel_section *section,
                                link_order *order);
bool _qel_coff_generic_relocate_section(qel_file *output, qel_link_info *info, qel_file *input, qel_section *section,
                                        qel_byte *contents, coff_internal_reloc *relocs, coff_internal_syment *syms,
                                        qel_section **sections);
bool _qel_coff_write_global_sym(link_hash_entry *entry, void *data);
bool _qel_coff_write_task_globals(link_hash_entry *entry, void *data);

// The linker commands of an input's ".drectve" text (`size` bytes, the
// last followed by a NUL the caller supplies): "-attr", "-heap", "-stack".
void coff_process_drectve(qel_file *input, qel_file *output, char *text, qel_size size);
