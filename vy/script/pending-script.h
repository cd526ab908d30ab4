// What the script code takes from other modules, gathered in one place: the
// driver's message printers and file search, and the demanglers' style.
#pragma once

#include <cstdio>

#include "vy/pending.h"
#include "vy/vymisc.h"

// Set while an unrecognised input file is tried as a script (file search).
extern bool vyfile_assumed_script;

// The style in force for the demanglers (support/cplus-dem.h).
extern int current_demangling_style;
