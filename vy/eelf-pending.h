// Entry points of other modules that the ELF emulations call and that are
// not in the tree yet: the placement of orphans in the statement model, the
// file search and the ELF linker's needed-library lists. vy/eelf-pending.cc
// holds weak stand-ins that stop with "not yet supported". The owner's header
// replaces each group as soon as it is in the tree.
#pragma once

#include "qel/qel.h"
#include "vy/eelf.h"
#include "vy/vylang.h"

#include "vy/vyfile.h"
#include "vy/vyorphan.h"
#include "vy/vywild.h"

// ---- needed libraries of shared objects (the ELF linker) ----

#include "qel/elflink-dyn.h"
