// Wildcard matching of input sections and their placement into output
// sections: the walk of a wild statement over the loaded files, the order
// of the sections it places, and the merging of section flags.
#pragma once

#include "vy/script/vylang.h"

struct output_section_statement;

// --sort-section: sort_none, sort_by_name or sort_by_alignment.
extern sort_kind sort_section;
// The output section that takes COMMON sections no pattern caught.
extern output_section_statement *default_common_section;
// Set once empty output sections were stripped; later input sections are
// not added to their output section's map list.
extern bool stripped_excluded_sections;

// 0 when pattern matches name: glob matching for a pattern with wildcard
// characters, else plain comparison.
int name_match(const char *pattern, const char *name);

void walk_wild(wild_statement *s, walk_wild_callback callback, void *data);

// Chooses the walker of a wild statement from its section specs.
void analyze_walk_wild_section_handler(wild_statement *ptr);

// The six walkers.  The general one serves every statement; the others are
// shortcuts for up to four specs that cannot overlap.
void walk_wild_section_general(wild_statement *ptr, input_statement *file, walk_wild_callback callback, void *data);
void walk_wild_section_specs1_wild0(wild_statement *ptr, input_statement *file, walk_wild_callback callback,
                                    void *data);
void walk_wild_section_specs1_wild1(wild_statement *ptr, input_statement *file, walk_wild_callback callback,
                                    void *data);
void walk_wild_section_specs2_wild1(wild_statement *ptr, input_statement *file, walk_wild_callback callback,
                                    void *data);
void walk_wild_section_specs3_wild2(wild_statement *ptr, input_statement *file, walk_wild_callback callback,
                                    void *data);
void walk_wild_section_specs4_wild2(wild_statement *ptr, input_statement *file, walk_wild_callback callback,
                                    void *data);

void lang_add_section(lang_statement_list *list, qel_section *section, section_flag_info *flag_info,
                      output_section_statement *output);
bool unique_section_p(const qel_section *section, const output_section_statement *os);
void update_wild_statements(lang_statement_union *s);
void check_input_sections(lang_statement_union *s, output_section_statement *output);
void map_input_to_output_sections(lang_statement_union *s, const char *target, output_section_statement *os);
// Gives every section a KEEP pattern matches the keep flag.
void lang_gc_sections_1(lang_statement_union *s);

// Comparison of two sections under a sort kind; negative: a goes first.
int compare_section(sort_kind sort, const qel_section *a, const qel_section *b);
// The priority a section name gives SORT_BY_INIT_PRIORITY; 0 for none.
unsigned long get_init_priority(const char *name);
