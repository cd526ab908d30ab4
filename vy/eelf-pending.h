// Entry points of the ELF linker that the ELF emulations call and that are
// not in the tree yet: the sizing of the dynamic sections before
// allocation. vy/eelf-pending.cc holds plain stand-ins that stop with "not
// yet supported" wherever an ELF link needs them; delete each when its
// owner's definition is in the tree.
#pragma once

#include "qel/elflink-dyn.h"
#include "qel/elflink.h"
#include "qel/qel.h"
#include "vy/eelf.h"
#include "vy/vyfile.h"
#include "vy/vylang.h"
#include "vy/vyorphan.h"
#include "vy/vywild.h"

// ---- sizing the dynamic sections ----

// The first output TLS section, remembered in the hash table; null when none.
qel_section *_qel_elf_tls_setup(qel_file *output, qel_link_info *info);
// Records a script assignment to a symbol before the dynamic sections are
// sized, so that the script's value wins over a shared object's.
bool qel_elf_record_link_assignment(qel_file *output, qel_link_info *info, const char *name,
                                    bool provide, bool hidden);
// Sizes the dynamic sections; *interp becomes the .interp section when they
// exist.
bool qel_elf_size_dynamic_sections(qel_file *output, const char *soname, const char *rpath,
                                   const char *filter_shlib, const char *audit,
                                   const char *depaudit, const char *const *auxiliary_filters,
                                   qel_link_info *info, qel_section **interp);
