// Operations the script code calls that other modules provide, gathered in
// one place: the driver's message printers and file search, and the few
// entry points no module has yet (their weak stand-ins are in
// vy/pending-script.cc).
#pragma once

#include <cstdio>

#include "vy/pending.h"
#include "vy/vymisc.h"

// Set while an unrecognised input file is tried as a script (file search).
extern bool vyfile_assumed_script;

// The style in force for the demanglers (support/cplus-dem.h).
extern int current_demangling_style;
