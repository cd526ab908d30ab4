// The driver's headers gathered in one, for the files that take them as a
// whole; a new file includes the modules it uses instead.
#pragma once

#include <cstdint>
#include <cstdio>

#include "qel/qel.h"
#include "qel/link/linker.h"
#include "qel/qellink.h"
#include "support/argv.h"
#include "support/filenames.h"
#include "support/getopt.h"
#include "support/xmalloc.h"
#include "vy/script/vyexp.h"
#include "vy/script/vylang.h"
#include "vy/script/vylex.h"
#include "vy/vycallbacks.h"
#include "vy/vyfile.h"
#include "vy/link/vyload.h"
#include "vy/link/vyprocess.h"
#include "vy/link/vywild.h"

#include "support/cplus-dem.h"
