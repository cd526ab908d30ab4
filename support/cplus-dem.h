// Demangling styles, the single entry point cplus_demangle, and the
// demangler of the older C++ manglings (the maker's version-2 scheme, ARM,
// HP, EDG and Lucid). The option and style bits are in support/demangle.h.
#pragma once

#include "support/demangle.h"

// One row of the style table: the name given to --demangle=STYLE, its value
// and a description for help texts.
struct demangling_style_row {
  const char *name;
  int style;
  const char *description;
};

// The style table, ending with an empty row (null name).
extern const demangling_style_row vantra_demanglers[];

// The style in force; demangle_style_auto at start.
extern int current_demangling_style;

// Demangles a symbol name: a fresh malloc string, or null when the name is
// not recognised. With the style none, a copy of the name. When the options
// carry no style bit, the style in force is used.
char *cplus_demangle(const char *mangled, int options);

// Sets the style in force when it is none or one of the table's values and
// returns it; returns 0 (changing nothing) for any other value.
int cplus_demangle_set_style(int style);

// The value of the table row with that name, or 0.
int cplus_demangle_name_to_style(const char *name);

// Replaces the first of the marker characters ('$' at start); returns it.
int set_cplus_marker_for_demangling(int character);

// The old-style operator code printed as name whose ANSI mark equals the
// demangle_ansi bit of options, or null.
const char *cplus_mangle_opname(const char *name, int options);

// The "operator..." text of an operator function's old-style name, as a
// fresh malloc string, or null when the name is no operator name. (The
// result is owned by the caller: no caller buffer of guessed size.)
char *cplus_demangle_opname(const char *name, int options);
