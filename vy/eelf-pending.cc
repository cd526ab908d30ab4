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

qel_section *_qel_elf_tls_setup(qel_file *, qel_link_info *) {
  dynamic_sizing_not_yet_supported();
}

bool qel_elf_record_link_assignment(qel_file *, qel_link_info *info, const char *, bool, bool) {
  if (!is_elf_hash_table(info->hash)) return true;
  dynamic_sizing_not_yet_supported();
}

bool qel_elf_size_dynamic_sections(qel_file *, const char *, const char *, const char *,
                                   const char *, const char *, const char *const *,
                                   qel_link_info *info, qel_section **interp) {
  *interp = nullptr;
  if (!is_elf_hash_table(info->hash)) return true;
  dynamic_sizing_not_yet_supported();
}
