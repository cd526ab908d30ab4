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
// The link sequence.

WEAK qel_section *section_for_dot() { not_yet("section_for_dot"); }
