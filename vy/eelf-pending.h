// Entry points of other modules that the ELF emulations call and that are
// not in the tree yet: the placement of orphans in the statement model, the
// file search and the ELF linker's needed-library lists. vy/eelf-pending.cc
// holds weak stand-ins that stop with "not yet supported". The owner's header
// replaces each group as soon as it is in the tree.
#pragma once

#include "qel/qel.h"
#include "vy/eelf.h"
#include "vy/vylang.h"

#include "vy/vyfile.h"
#include "vy/vyorphan.h"
#include "vy/vywild.h"

// ---- needed libraries of shared objects (the ELF linker) ----

#if __has_include("qel/elflink.h")
#include "qel/elflink.h"
#else
struct link_needed_list {
  link_needed_list *next;
  qel_file *by;      // the input whose dynamic section names the library, or null
  const char *name;  // the needed name as written
};
#endif

link_needed_list *qel_elf_get_needed_list(qel_file *output, qel_link_info *info);
link_needed_list *qel_elf_get_runpath_list(qel_file *output, qel_link_info *info);
bool qel_elf_get_qel_needed_list(qel_file *file, link_needed_list **needed);
int qel_elf_get_dyn_lib_class(qel_file *file);
void qel_elf_set_dyn_lib_class(qel_file *file, int lib_class);
void qel_elf_set_dt_needed_name(qel_file *file, const char *name);
