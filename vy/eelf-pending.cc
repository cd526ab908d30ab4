// Stand-ins for entry points of the ELF linker that the ELF emulations call
// before their modules are in the tree. Plain definitions (never weak: the
// owner's module replaces one here by deleting it); each stops with "not yet
// supported" where an ELF link needs it. A link whose hash table is not an
// ELF one gets what the real routines give it: nothing to do.
#include <cstdlib>

#include "vy/eelf-pending.h"
#include "vy/vymisc.h"

namespace {

[[noreturn]] void dynamic_sizing_not_yet_supported() {
  einfo("%P%F: sizing the dynamic sections: not yet supported\n");
  std::exit(1);  // not reached
}

}  // namespace

// Until dynamic sizing is in, a link without dynamic sections goes on
// without it (no stack note, no version or hash sections); a link that has
// them stops here.
static bool link_has_dynamic_sections(qel_link_info *info) {
  return is_elf_hash_table(info->hash) && elf_hash_table(info)->dynamic_sections_created;
}

bool qel_elf_record_link_assignment(qel_file *, qel_link_info *info, const char *, bool, bool) {
  if (!link_has_dynamic_sections(info)) return true;
  dynamic_sizing_not_yet_supported();
}

bool qel_elf_size_dynamic_sections(qel_file *, const char *, const char *, const char *,
                                   const char *, const char *, const char *const *,
                                   qel_link_info *info, qel_section **interp) {
  *interp = nullptr;
  if (!link_has_dynamic_sections(info)) return true;
  dynamic_sizing_not_yet_supported();
}
