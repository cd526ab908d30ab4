// Entry points of the link's later passes (sizing and assignment passes,
// constructor sets, cross references, segment assignment) that the link
// sequence and the callbacks call before their modules are in the tree.
// Each stops the run with "not yet supported"; the owner's module replaces
// the definition here when it comes (delete it then).
#include <cstdlib>

#include "vy/vycallbacks.h"
#include "vy/vymisc.h"
#include "vy/vyprocess.h"

namespace {

[[noreturn]] void link_step_not_yet_supported(const char *what) {
  einfo("%P%F: %s: not yet supported\n", what);
  std::exit(1);  // not reached
}

// Set elements recorded; only an empty set list can be built.
bool set_entries_seen;

}  // namespace

void vyctor_add_set_entry(link_hash_entry *, qel_reloc_code_real, const char *, qel_section *,
                          qel_vma) {
  set_entries_seen = true;
  link_step_not_yet_supported("constructor and set vectors");
}

// With no set element there is nothing to build.
void vyctor_build_sets() {
  if (set_entries_seen) link_step_not_yet_supported("constructor and set vectors");
}

