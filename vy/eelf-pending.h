// Entry points of other modules that the ELF emulations call and that are
// not in the tree yet: the placement of orphans in the statement model, the
// file search and the ELF linker's needed-library lists. vy/eelf-pending.cc
// holds weak stand-ins that stop with "not yet supported". The owner's header
// replaces each group as soon as it is in the tree.
#pragma once

#include "qel/qel.h"
#include "vy/eelf.h"
#include "vy/vylang.h"

// Whether two sections may share an output section, for the choice by flags.
typedef bool (*lang_match_sec_type_func)(qel_file *output, const qel_section *output_section,
                                         qel_file *input, const qel_section *input_section);

void lang_add_section(lang_statement_list *children, qel_section *section,
                      section_flag_info *flag_info, output_section_statement *statement);
output_section_statement *lang_insert_orphan(qel_section *section, const char *name,
                                             int constraint, output_section_statement *after,
                                             orphan_place *place, exp_node *address,
                                             lang_statement_list *add_child);
output_section_statement *lang_output_section_find_by_flags(const qel_section *section,
                                                            output_section_statement **exact,
                                                            lang_match_sec_type_func match);

// ---- library search directories (vy/vyfile) ----

#if __has_include("vy/vyfile.h")
#include "vy/vyfile.h"
#else
struct search_dir_entry {
  search_dir_entry *next;
  const char *name;
  bool cmdline;  // given on the command line (-L) or by a plug-in
};

extern search_dir_entry *search_head;

// Opens a candidate file for an input statement; true when it was opened and
// is usable (the statement's file is then set).
bool vyfile_try_open_qel(const char *attempt, input_statement *entry);
#endif

// ---- needed libraries of shared objects (the ELF linker) ----

#include "qel/elflink-dyn.h"
