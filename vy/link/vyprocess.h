// The link sequence: lang_process runs the whole link between parsing and
// writing, one named step after another.  The steps are public so that the
// tests can run a link up to any point.
#pragma once

#include "qel/qellink.h"

struct output_section_statement;

// log2 of the output's octets per byte; sizes in octets >> opb_shift are
// address units.
extern unsigned int opb_shift;
// The output section whose address is the entry point when no entry symbol
// is found.
extern const char *entry_section;

void lang_process();

// The steps, in the order lang_process takes them.
void lang_finish_dynamic_list();
void lang_open_output_file();
void lang_place_undefineds();
void lang_create_already_linked_table();
void lang_open_inputs();
// With plug-ins: their all-symbols-read handlers, then the files they added,
// loaded in the first claimed file's place.
void lang_load_plugin_outputs();
void lang_set_gc_roots();
void lang_after_open();
void lang_check();
void lang_apply_version_exports();
void lang_mark_assignments();
void lang_gc_sections();
void lang_common();
void lang_sort_sections();
void lang_map_sections();
void process_insert_statements();
void lang_merge_sections();
void lang_record_phdrs();
void lang_find_relro_sections();
void lang_size_for_layout();
void lang_define_startof_sizeof();
void lang_end();

// Allocates one common symbol (a hash traversal callback); `threshold`
// points to the alignment power a sorted pass accepts, or is null.
bool lang_one_common(link_hash_entry *entry, void *threshold);
