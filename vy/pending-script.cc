// Weak stand-ins for entry points of the link sequence that the script code
// calls before their modules exist.  Each definition is weak, so the owner's
// module replaces it as soon as it is linked in, and each stops with a clear
// "not yet supported" error.

#include <cstdio>

#include "support/xmalloc.h"
#include "vy/pending-script.h"
#include "vy/vyemul.h"
#include "vy/vyexp.h"
#include "vy/vylang.h"
#include "vy/vylex.h"

#define WEAK __attribute__((weak))

namespace {

[[noreturn]] void not_yet(const char *what) {
  einfo("%P%F: %s: not yet supported\n", what);
  xexit(1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Script and input file search.

#if !__has_include("vy/vyfile.cc")
WEAK bool vyfile_assumed_script;
#endif

// ---------------------------------------------------------------------------
// The link sequence.

WEAK void walk_wild_section_general(wild_statement *, input_statement *, walk_wild_callback,
                                    void *) {
  not_yet("walk_wild_section_general");
}
WEAK void walk_wild_section_specs1_wild0(wild_statement *, input_statement *,
                                         walk_wild_callback, void *) {
  not_yet("walk_wild_section_specs1_wild0");
}
WEAK void walk_wild_section_specs1_wild1(wild_statement *, input_statement *,
                                         walk_wild_callback, void *) {
  not_yet("walk_wild_section_specs1_wild1");
}
WEAK void walk_wild_section_specs2_wild1(wild_statement *, input_statement *,
                                         walk_wild_callback, void *) {
  not_yet("walk_wild_section_specs2_wild1");
}
WEAK void walk_wild_section_specs3_wild2(wild_statement *, input_statement *,
                                         walk_wild_callback, void *) {
  not_yet("walk_wild_section_specs3_wild2");
}
WEAK void walk_wild_section_specs4_wild2(wild_statement *, input_statement *,
                                         walk_wild_callback, void *) {
  not_yet("walk_wild_section_specs4_wild2");
}
