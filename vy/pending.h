// Entry points of other modules that the driver calls, for the modules whose
// headers are not in the tree yet, and the driver's small bridges to records
// of the object-file library and the statement model.  Each group switches to
// the owner's header as soon as it is present; vy/pending.cc holds the
// stand-ins, which stop with a "not yet supported" error wherever the real
// work is missing.
#pragma once

#include <cstdint>
#include <cstdio>

struct qel_file;
struct qel_section;
struct input_statement;
struct exp_node;
struct segment_entry;
struct qel_link_info;
struct link_callbacks_table;

// ---- support library -------------------------------------------------------
#if __has_include("support/xmalloc.h")
#include "support/xmalloc.h"
#define VY_HAVE_SUPPORT_XMALLOC 1
#else
void xmalloc_set_program_name(const char *name);
void *xmalloc(size_t size);
void *xrealloc(void *block, size_t size);
char *xstrdup(const char *s);
int xatexit(void (*fn)());
[[noreturn]] void xexit(int status);
int unlink_if_ordinary(const char *path);
long get_run_time();
#endif

#if __has_include("support/argv.h")
#include "support/argv.h"
#define VY_HAVE_SUPPORT_ARGV 1
#else
void expandargv(int *argcp, char ***argvp);
#endif

#if __has_include("support/filenames.h")
#include "support/filenames.h"
#define VY_HAVE_SUPPORT_FILENAMES 1
#else
char *lrealpath(const char *name);
int filename_cmp(const char *a, const char *b);
#endif

#if __has_include("support/getopt.h")
#include "support/getopt.h"
#define VY_HAVE_SUPPORT_GETOPT 1
#else
struct long_option {
  const char *name;
  int has_arg;
  int *flag;
  int val;
};
extern char *optarg;
extern int optind;
extern int opterr;
extern int optopt;
int vy_getopt_long_only(int argc, char *const *argv, const char *shortopts,
                        const long_option *longopts, int *index);
int vy_getopt_long(int argc, char *const *argv, const char *shortopts,
                   const long_option *longopts, int *index);
#define getopt_long_only vy_getopt_long_only
#define getopt_long vy_getopt_long
#endif

#if __has_include("support/cplus-dem.h")
#include "support/cplus-dem.h"
#define VY_HAVE_SUPPORT_DEMANGLE 1
#else
// Demangling style by name; 0 (unknown_demangling) when the name is unknown.
int cplus_demangle_name_to_style(const char *name);
int cplus_demangle_set_style(int style);
#endif

// ---- object-file library ---------------------------------------------------
#if __has_include("qel/qel.h")
#include "qel/qel.h"
#define VY_HAVE_QEL 1
#else
typedef void (*qel_assert_handler_type)(const char *fmt, const char *version,
                                        const char *file, int line);
void qel_init();
void qel_set_error_program_name(const char *name);
qel_assert_handler_type qel_set_assert_handler(qel_assert_handler_type h);
bool qel_set_default_target(const char *name);
const char **qel_target_list();
uint64_t qel_emul_get_maxpagesize(const char *target);
uint64_t qel_emul_get_commonpagesize(const char *target);
void qel_emul_set_maxpagesize(const char *target, uint64_t size);
void qel_emul_set_commonpagesize(const char *target, uint64_t size);
bool qel_cache_close_all();
bool qel_close(qel_file *file);
void qel_hash_set_default_size(unsigned long size);
void qel_set_error_system_call();
#endif

// ---- statement model, scripts and the link ---------------------------------
#if __has_include("vy/vylang.h")
#include "vy/vylang.h"
#define VY_HAVE_VYLANG 1
#else
enum lang_input_file_kind {
  input_kind_search_file,
  input_kind_library,
  input_kind_file,
  input_kind_symbols_only,
  input_kind_placeholder,
  input_kind_unsearched,
};
enum sort_type { sort_none, sort_by_name, sort_by_alignment,
                 sort_by_name_alignment, sort_by_alignment_name };
extern sort_type sort_section;
void lang_init();
void lang_final();
void lang_finish();
void lang_process();
void lang_map();
void lang_add_input_file(const char *name, lang_input_file_kind kind,
                         const char *target);
void lang_add_target(const char *name);
void lang_add_entry(const char *name, bool from_cmdline);
void lang_add_output(const char *name, int from_script);
void lang_add_output_format(const char *format, const char *big,
                            const char *little, int from_script);
void lang_section_start(const char *name, exp_node *address,
                        segment_entry *segment);
void lang_enter_group();
void lang_leave_group();
void lang_add_unique(const char *name);
void vylang_add_undef(const char *name, bool from_cmdline);
void lang_append_dynamic_list_cpp_new();
void lang_append_dynamic_list_cpp_typeinfo();
const char *lang_get_output_target();
void lang_relax_sections(bool need_layout);
void strip_excluded_output_sections();
exp_node *exp_intop(uint64_t value);
struct segment_entry {
  segment_entry *next;
  const char *name;
  uint64_t value;
  bool used;
};
extern segment_entry *segments;
// The entry symbol named so far and whether it came from the command line.
const char *vy_entry_symbol_name();
extern bool entry_from_cmdline;
#endif

#if __has_include("vy/vygram.h")
#include "vy/vygram.h"
#define VY_HAVE_VYGRAM 1
#else
enum vy_parser_input { input_selected, input_script, input_mri_script,
                       input_version_script, input_dynamic_list, input_defsym };
extern int parser_input;
int yyparse();
#endif

#if __has_include("vy/vylex.h")
#include "vy/vylex.h"
#define VY_HAVE_VYLEX 1
#else
void lex_redirect(const char *string, const char *fake_filename,
                  unsigned count);
#endif

// Input and script file search.
extern FILE *saved_script_handle;
extern FILE *previous_script_handle;
void vyfile_add_arch(const char *name);
void vyfile_add_library_path(const char *name, bool cmdline);
void vyfile_open_command_file(const char *name);
void vyfile_open_default_command_file(const char *name);
void vyfile_set_output_arch(const char *name, int arch);

// MRI scripts, output writing, cross references, link callbacks, plug-ins.
void mri_script_start();  // parse the opened script in the MRI mode
void vywrite();
void output_cref(FILE *stream);
bool vy_have_nocrossrefs();
void check_nocrossrefs();
extern link_callbacks_table link_callbacks;
void vy_qel_assert_handler(const char *fmt, const char *version,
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

// ---- bridges to the library's and the statement model's records ------------
const char *vy_file_name(const qel_file *file);
const qel_file *vy_file_archive(const qel_file *file);
const char *vy_section_name(const qel_section *section);
const qel_file *vy_section_owner(const qel_section *section);
// The group or COMDAT name that %A shows after a section name, or null.
const char *vy_section_group_name(const qel_section *section);
bool vy_read_symbols(qel_file *file);
bool vy_find_nearest_line(qel_file *file, qel_section *section,
                          uint64_t offset, const char **filename,
                          const char **function, unsigned *line);
const char *vy_qel_error_message();
// A malloc'd demangled name, or null.
char *vy_demangle(const char *name);
void vy_reloc_parts(const void *reloc, const char **symbol,
                    uint64_t *addend, const char **type_name);
void vy_input_statement_parts(const input_statement *entry,
                              const char **archive_name,
                              const char **local_sym_name,
                              const char **file_name);
// Script position of an expression node (null: the scanner's current one).
void vy_script_position(const exp_node *node, const char **file,
                        unsigned *line);
// Output-file operations of start-up and exit.
qel_file *vy_output_file();
void vy_set_output_executable(bool executable);
// Link information bits read by the default hooks.
bool vy_link_relocatable();
bool vy_link_executable();
// Sets the output's architecture from the script or the inputs.
void vy_set_output_arch_from_inputs();
void vy_fix_excluded_sec_syms();
