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

void lang_do_assignments(int) { link_step_not_yet_supported("assignment passes"); }

void lang_size_sections(bool *, bool) { link_step_not_yet_supported("sizing sections"); }

void lang_check_section_addresses() {
  link_step_not_yet_supported("checking section addresses");
}

void vyctor_add_set_entry(link_hash_entry *, qel_reloc_code_real, const char *, qel_section *,
                          qel_vma) {
  set_entries_seen = true;
  link_step_not_yet_supported("constructor and set vectors");
}

// With no set element there is nothing to build.
void vyctor_build_sets() {
  if (set_entries_seen) link_step_not_yet_supported("constructor and set vectors");
}

void add_cref(const char *, qel_file *, qel_section *, qel_vma) {
  link_step_not_yet_supported("cross references");
}

bool handle_asneeded_cref(qel_file *, int) { link_step_not_yet_supported("cross references"); }

bool vylang_override_segment_assignment(qel_link_info *, qel_file *, qel_section *, qel_section *,
                                        bool) {
  link_step_not_yet_supported("segment assignment");
}
