// The plug-in entry points the driver calls before the plug-in module is in
// the tree. vy/pending.cc holds their stand-ins: no plug-in is ever loaded,
// and every step that would need one stops with "not yet supported".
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

// ---- plug-ins ---------------------------------------------------------------
int plugin_load_plugins();
const char *plugin_error_plugin();
int plugin_opt_plugin(const char *plugin);
int plugin_opt_plugin_arg(const char *arg);
void plugin_call_cleanup();
extern bool report_plugin_symbols;
