// Stand-ins for entry points of other modules that the ELF emulations call
// before those modules are in the tree. Each is weak, so that the owner's
// definition replaces it, and stops with "not yet supported".
#include <cstdlib>

#include "vy/eelf-pending.h"
#include "vy/vylang.h"
#include "vy/vymisc.h"

#define VY_WEAK __attribute__((weak))
