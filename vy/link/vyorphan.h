// Orphan sections (input sections no wild statement placed) and the lookup
// of the output section statement an orphan fits beside.
#pragma once

#include "vy/script/vylang.h"

struct orphan_place;
union exp_node;

// Whether two sections may share an output section, for the choice by flags.
typedef bool (*lang_match_sec_type_func)(qel_file *output, const qel_section *output_section, qel_file *input,
                                         const qel_section *input_section);

// Places every section of every loaded file that has no output section.
void lang_place_orphans();

output_section_statement *lang_output_section_find_by_flags(const qel_section *section,
                                                            output_section_statement **exact,
                                                            lang_match_sec_type_func match);
output_section_statement *lang_insert_orphan(qel_section *section, const char *name, int constraint,
                                             output_section_statement *after, orphan_place *place, exp_node *address,
                                             lang_statement_list *add_child);

// The link field after which statements go that are to follow `after`.
lang_statement_union **insert_os_after(output_section_statement *after);

// The output section of the nearest statement before `os` that has a
// non-negative constraint and a section of the output file; null if none.
qel_section *output_prev_sec_find(output_section_statement *os);

// Edits of the output file's section list (kept doubly linked, with its
// last section).
void section_list_remove(qel_file *file, qel_section *s);
void section_list_append(qel_file *file, qel_section *s);
void section_list_insert_before(qel_file *file, qel_section *before, qel_section *s);

// Debug-build checks that a statement list's tail and the chain of output
// section statements are consistent; internal errors when they are not.
void check_statement_list(const lang_statement_list *list);
void check_output_section_chain();
