// The link information record, for builds whose library headers are not in
// the tree yet.  The library's own qel/qellink.h replaces this header.
#pragma once

#if __has_include("qel/qellink.h")
#include "qel/qellink.h"
#else
#include <cstdint>
#include <cstdio>

// Declares the record of link options and shared state, with the enums for its small fields, and
// holds no code. These declarations are compiled only when qel/qellink.h cannot be found, so code
// using them has to build against either header.
struct qel_file;
struct qel_section;
struct link_hash_table;
struct qel_hash_table;
// The callbacks table comes with the library's header.
struct link_callbacks_table {
  // qel_link_info keeps just a pointer to this table, so nothing can be called through it in such
  // a build.
  int unused;
};
struct dynamic_list;
struct version_tree;
struct qel_sym_chain;

// The four values, 0 to 3, exactly fill the two-bit strip field; a fifth would be cut off when
// stored.
enum strip_mode { strip_none, strip_debugger, strip_some, strip_all };
enum discard_mode { discard_merge_locals, discard_none, discard_locals,
                    discard_all };
// report_unset is 0, so a zeroed record starts out with no choice made.
enum unresolved_report { report_unset, report_ignore, report_warning,
                         report_error };

struct qel_link_info {
  // Bit-fields have no address and cannot bind to a non-const reference, so code must read and
  // assign them by name.
  unsigned shared : 1;
  unsigned executable : 1;
  unsigned pie : 1;
  unsigned relocatable : 1;
  unsigned symbolic : 1;
  unsigned nocopyreloc : 1;
  unsigned export_dynamic : 1;
  unsigned default_symver : 1;
  unsigned gc_sections : 1;
  unsigned notice_all : 1;
  unsigned loading_lto_outputs : 1;
  unsigned strip_discarded : 1;
  unsigned dynamic_data : 1;
  unsigned strip : 2;
  unsigned discard : 2;
  // Unnamed bits hold no value and only keep places free. With the single one below they bring the
  // count to 24 before keep_memory.
  unsigned : 2;
  unsigned unresolved_syms_in_objects : 2;
  unsigned unresolved_syms_in_shared_libs : 2;
  unsigned : 1;
  unsigned keep_memory : 1;
  unsigned emit_relocs : 1;
  unsigned relro : 1;
  unsigned eh_frame_hdr : 1;
  unsigned warn_shared_textrel : 1;
  unsigned error_textrel : 1;
  unsigned emit_hash : 1;
  unsigned emit_zaq_hash : 1;
  unsigned reduce_memory_overheads : 1;
  unsigned traditional_format : 1;
  unsigned combreloc : 1;
  unsigned default_imported_symver : 1;
  unsigned new_dtags : 1;
  unsigned no_vy_generated_unwind_info : 1;
  unsigned task_link : 1;
  unsigned allow_multiple_definition : 1;
  unsigned allow_undefined_version : 1;
  unsigned dynamic_list_used : 1;
  unsigned execstack : 1;
  unsigned noexecstack : 1;
  unsigned optimize : 1;
  unsigned print_gc_sections : 1;
  unsigned warn_alternate_em : 1;
  char wrap_char;
  char path_separator;
  const link_callbacks_table *callbacks;
  // May be null: clone_section in vywrite.cc tests it before looking up a symbol.
  link_hash_table *hash;
  qel_hash_table *keep_hash;
  qel_hash_table *notice_hash;
  qel_hash_table *wrap_hash;
  qel_file *output_file;
  qel_file *input_files;
  qel_file **input_files_tail;
  const char *build_id_style;
  qel_section *object_symbols_section;
  qel_sym_chain *gc_sym_list;
  FILE *base_file;
  const char *init_function;
  const char *fini_function;
  int relax_pass;
  int relax_trip;
  int auto_import;
  unsigned spare_dynamic_tags;
  uint64_t flags;
  uint64_t flags_1;
  uint64_t relro_start;
  uint64_t relro_end;
  // The member has the same name as its type, so the word struct is needed here to name the type.
  struct dynamic_list *dynamic_list;
  struct version_tree *version_info;
};
#endif
