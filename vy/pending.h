// Entry points of later modules that the driver calls before those modules
// are in the tree, and the driver's small bridges to records it does not
// own.  vy/pending.cc holds the stand-ins: weak definitions, so that the
// owner's real definition replaces each one as it comes, and every step that
// would need the missing work stops with "not yet supported".
#pragma once

#include <cstdint>
#include <cstdio>

#include "qel/qel.h"
#include "qel/linker.h"
#include "qel/qellink.h"
#include "support/argv.h"
#include "support/filenames.h"
#include "support/getopt.h"
#include "support/xmalloc.h"
#include "vy/vyexp.h"
#include "vy/vylang.h"
#include "vy/vylex.h"

#include "support/cplus-dem.h"

// ---- the grammar ------------------------------------------------------------
int yyparse();

// ---- input and script file search -----------------------------------------------
extern FILE *saved_script_handle;
extern FILE *previous_script_handle;
void vyfile_add_arch(const char *name);
void vyfile_add_library_path(const char *name, bool cmdline);
void vyfile_open_command_file(const char *name);
void vyfile_open_default_command_file(const char *name);
void vyfile_set_output_arch(const char *name, qel_architecture arch);
extern qel_architecture vyfile_output_architecture;
extern unsigned long vyfile_output_machine;

// ---- the link sequence, placement, sizing, output -------------------------------
extern sort_kind sort_section;
void lang_process();
void lang_map();
const char *lang_get_output_target();
void lang_relax_sections(bool need_layout);
void strip_excluded_output_sections();
void vywrite();

// ---- cross references, callbacks, plug-ins --------------------------------------
void output_cref(FILE *stream);
void check_nocrossrefs();
extern link_callbacks_table link_callbacks;
void vy_qel_assert_handler(const char *format, const char *version,
                           const char *file, int line);
void add_ysym(const char *name);
void add_wrap(const char *name);
void add_keepsyms_file(const char *filename);
extern int overflow_cutoff_limit;
int plugin_load_plugins();
const char *plugin_error_plugin();
int plugin_opt_plugin(const char *plugin);
int plugin_opt_plugin_arg(const char *arg);
void plugin_call_cleanup();
extern bool report_plugin_symbols;
