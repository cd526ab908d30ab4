// Stand-ins for entry points of other modules that the ELF emulations call
// before those modules are in the tree. Each is weak, so that the owner's
// definition replaces it, and stops with "not yet supported".
#include <cstdlib>

#include "vy/eelf-pending.h"
#include "vy/vylang.h"
#include "vy/vymisc.h"

#define VY_WEAK __attribute__((weak))

// ---- needed libraries of shared objects ----

namespace {

[[noreturn]] void shared_libraries_not_yet_supported() {
  einfo("%P%F: linking against shared libraries: not yet supported\n");
  std::exit(1);  // not reached
}

}  // namespace

VY_WEAK link_needed_list *qel_elf_get_needed_list(qel_file *, qel_link_info *) {
  shared_libraries_not_yet_supported();
}
VY_WEAK link_needed_list *qel_elf_get_runpath_list(qel_file *, qel_link_info *) {
  shared_libraries_not_yet_supported();
}
VY_WEAK bool qel_elf_get_qel_needed_list(qel_file *, link_needed_list **) {
  shared_libraries_not_yet_supported();
}
VY_WEAK int qel_elf_get_dyn_lib_class(qel_file *) { shared_libraries_not_yet_supported(); }
VY_WEAK void qel_elf_set_dyn_lib_class(qel_file *, int) { shared_libraries_not_yet_supported(); }
VY_WEAK void qel_elf_set_dt_needed_name(qel_file *, const char *) {
  shared_libraries_not_yet_supported();
}
