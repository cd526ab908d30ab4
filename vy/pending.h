// Entry points of later modules that the driver calls before those modules
// are in the tree, and the driver's small bridges to records it does not
// own.  vy/pending.cc holds the stand-ins: weak definitions, so that the
// owner's real definition replaces each one as it comes, and every step that
// would need the missing work stops with "not yet supported".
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

// ---- the grammar ------------------------------------------------------------
int yyparse();

// ---- the link sequence, placement, sizing, output -------------------------------
void lang_map();
void lang_relax_sections(bool need_layout);
void strip_excluded_output_sections();
void vywrite();

// ---- cross references, callbacks, plug-ins --------------------------------------
void output_cref(FILE *stream);
void check_nocrossrefs();
int plugin_load_plugins();
const char *plugin_error_plugin();
int plugin_opt_plugin(const char *plugin);
int plugin_opt_plugin_arg(const char *arg);
void plugin_call_cleanup();
extern bool report_plugin_symbols;
