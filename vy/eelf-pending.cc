// Stand-ins for entry points of other modules that the ELF emulations call
// before those modules are in the tree. Each is weak, so that the owner's
// definition replaces it, and stops with "not yet supported".
#include <cstdlib>

#include "vy/eelf-pending.h"
#include "vy/vylang.h"
#include "vy/vymisc.h"

#define VY_WEAK __attribute__((weak))

namespace {

[[noreturn]] void placement_not_yet_supported() {
  einfo("%P%F: placing orphan sections: not yet supported\n");
  std::exit(1);  // not reached
}

}  // namespace

VY_WEAK void lang_add_section(lang_statement_list *, qel_section *, section_flag_info *,
                              output_section_statement *) {
  placement_not_yet_supported();
}

VY_WEAK output_section_statement *lang_insert_orphan(qel_section *, const char *, int,
                                                     output_section_statement *, orphan_place *,
                                                     exp_node *, lang_statement_list *) {
  placement_not_yet_supported();
}

VY_WEAK output_section_statement *lang_output_section_find_by_flags(
    const qel_section *, output_section_statement **, lang_match_sec_type_func) {
  placement_not_yet_supported();
}

// ---- library search directories ----

#if !__has_include("vy/vyfile.cc")
VY_WEAK search_dir_entry *search_head;

VY_WEAK bool vyfile_try_open_qel(const char *, input_statement *) {
  einfo("%P%F: searching -l libraries: not yet supported\n");
  std::exit(1);  // not reached
}
#endif
