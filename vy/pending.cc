// Stand-ins for entry points of modules that are not in the tree yet.
//
// Steps that only record settings or statements accept their arguments while
// the command line is read; every step that would need the missing work to
// produce a result (reading a script, loading inputs, the link, writing the
// output) stops with "not yet supported".  Each group disappears as soon as
// its owner's header is present.
#include "vy/pending.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "vy/pending-qellink.h"
#include "vy/vy.h"
#include "vy/vymisc.h"

namespace {

[[noreturn]] void not_yet_supported(const char *what) {
  einfo("%P%F: %s: not yet supported\n", what);
  std::exit(1);  // not reached
}

}  // namespace

// ---- support library: small host fallbacks, replaced by the support
// library's own definitions as they come (weak, so that theirs win) --------
#define VY_WEAK __attribute__((weak))

namespace {

// Splits response-file text into arguments: white space separates, quotes
// group, a backslash takes the next character literally.
void split_response_text(const char *text, char ***args, int *count) {
  int room = 8;
  *args = static_cast<char **>(xmalloc(room * sizeof(char *)));
  *count = 0;
  std::string_view rest(text);
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' ||
                                   c == '\r' || c == '\v' || c == '\f'; };
  while (i < rest.size() && blank(rest[i])) i++;
  while (i < rest.size()) {
    std::string arg;
    char quote = 0;
    bool escape = false;
    for (; i < rest.size(); i++) {
      char c = rest[i];
      if (escape) {
        arg += c;
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (quote != 0) {
        if (c == quote)
          quote = 0;
        else
          arg += c;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (blank(c)) {
        break;
      } else {
        arg += c;
      }
    }
    if (*count + 1 >= room) {
      room *= 2;
      *args = static_cast<char **>(xrealloc(*args, room * sizeof(char *)));
    }
    (*args)[(*count)++] = xstrdup(arg.c_str());
    while (i < rest.size() && blank(rest[i])) i++;
  }
}

}  // namespace

VY_WEAK void expandargv(int *argcp, char ***argvp) {
  int limit = 2000;
  bool copied = false;
  for (int i = 1; i < *argcp;) {
    const char *arg = (*argvp)[i];
    if (arg[0] != '@') {
      i++;
      continue;
    }
    if (--limit == 0) {
      fprintf(stderr, "%s: error: too many @-files encountered\n",
              (*argvp)[0]);
      xexit(1);
    }
    FILE *f = fopen(arg + 1, "r");
    if (f == nullptr) {
      i++;
      continue;
    }
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) {
      i++;
      continue;
    }
    char **args = nullptr;
    int count = 0;
    split_response_text(text.c_str(), &args, &count);
    // Never change the caller's own array: work on a copy.
    int old_count = *argcp;
    char **vector = static_cast<char **>(
        xmalloc((old_count + count + 1) * sizeof(char *)));
    for (int j = 0; j < i; j++) vector[j] = (*argvp)[j];
    for (int j = 0; j < count; j++) vector[i + j] = args[j];
    for (int j = i + 1; j <= old_count; j++)
      vector[j - 1 + count] = j < old_count ? (*argvp)[j] : nullptr;
    vector[old_count - 1 + count] = nullptr;
    if (copied) free(*argvp);
    copied = true;
    free(args);
    *argvp = vector;
    *argcp = old_count - 1 + count;
  }
}

VY_WEAK char *lrealpath(const char *name) {
  char *resolved = realpath(name, nullptr);
  return resolved != nullptr ? resolved : strdup(name);
}

VY_WEAK int filename_cmp(const char *a, const char *b) { return strcmp(a, b); }

#if !VY_HAVE_SUPPORT_DEMANGLE
int cplus_demangle_name_to_style(const char *) {
  not_yet_supported("--demangle=STYLE");
}
int cplus_demangle_set_style(int) { not_yet_supported("--demangle=STYLE"); }
#endif

// ---- object-file library -----------------------------------------------------
#if !VY_HAVE_QEL
void qel_init() {}
void qel_set_error_program_name(const char *) {}
qel_assert_handler_type qel_set_assert_handler(qel_assert_handler_type) {
  return nullptr;
}
bool qel_set_default_target(const char *) { return true; }
const char **qel_target_list() { return nullptr; }
uint64_t qel_emul_get_maxpagesize(const char *) { return 0; }
uint64_t qel_emul_get_commonpagesize(const char *) { return 0; }
void qel_emul_set_maxpagesize(const char *, uint64_t) {
  not_yet_supported("setting the output's page size");
}
void qel_emul_set_commonpagesize(const char *, uint64_t) {
  not_yet_supported("setting the output's page size");
}
bool qel_cache_close_all() { return true; }
bool qel_close(qel_file *) { not_yet_supported("closing the output file"); }
void qel_hash_set_default_size(unsigned long) {}
void qel_set_error_system_call() {}
#endif

// Bridges to the library's records.
const char *vy_file_name(const qel_file *) {
  not_yet_supported("printing a file name");
}
const qel_file *vy_file_archive(const qel_file *) {
  not_yet_supported("printing a file name");
}
const char *vy_section_name(const qel_section *) {
  not_yet_supported("printing a section name");
}
const qel_file *vy_section_owner(const qel_section *) {
  not_yet_supported("printing a section name");
}
const char *vy_section_group_name(const qel_section *) {
  not_yet_supported("printing a section name");
}
bool vy_read_symbols(qel_file *) { not_yet_supported("reading symbols"); }
bool vy_find_nearest_line(qel_file *, qel_section *, uint64_t, const char **,
                          const char **, unsigned *) {
  not_yet_supported("source line lookup");
}
const char *vy_qel_error_message() {
  return "the object-file library is not yet supported";
}
char *vy_demangle(const char *) { return nullptr; }
void vy_reloc_parts(const void *, const char **, uint64_t *, const char **) {
  not_yet_supported("printing a relocation");
}
qel_file *vy_output_file() { not_yet_supported("the output file"); }
void vy_set_output_executable(bool) { not_yet_supported("the output file"); }
bool vy_link_relocatable() { return link_info.relocatable; }
bool vy_link_executable() { return link_info.executable; }
void vy_set_output_arch_from_inputs() {
  not_yet_supported("setting the output architecture");
}
void vy_fix_excluded_sec_syms() {
  not_yet_supported("symbols of excluded sections");
}

// ---- statement model, scripts and the link -------------------------------------
#if !VY_HAVE_VYLANG
sort_type sort_section;
segment_entry *segments;
bool entry_from_cmdline;
namespace {
const char *entry_name;
}
const char *vy_entry_symbol_name() { return entry_name; }

// Set-up and finishing of the statement model hold nothing yet.
void lang_init() {}
void lang_final() {}
void lang_finish() {}
// Builders accept what the command line says; the link itself stops.
void lang_add_input_file(const char *, lang_input_file_kind, const char *) {
  lang_has_input_file = true;
}
void lang_add_target(const char *) {}
void lang_add_entry(const char *name, bool from_cmdline) {
  if (entry_name == nullptr || from_cmdline || !entry_from_cmdline) {
    entry_name = name;
    entry_from_cmdline = entry_from_cmdline || from_cmdline;
  }
}
void lang_add_output(const char *name, int from_script) {
  if (!from_script) output_filename = name;
}
void lang_add_output_format(const char *, const char *, const char *, int) {}
void lang_section_start(const char *, exp_node *, segment_entry *) {}
void lang_enter_group() {}
void lang_leave_group() {}
void lang_add_unique(const char *) {}
void vylang_add_undef(const char *, bool) {}
void lang_append_dynamic_list_cpp_new() {
  not_yet_supported("--dynamic-list-cpp-new");
}
void lang_append_dynamic_list_cpp_typeinfo() {
  not_yet_supported("--dynamic-list-cpp-typeinfo");
}
const char *lang_get_output_target() {
  not_yet_supported("--print-output-format");
}
void lang_process() { not_yet_supported("linking"); }
void lang_map() { not_yet_supported("the map file"); }
void lang_relax_sections(bool) { not_yet_supported("relaxation"); }
void strip_excluded_output_sections() {
  not_yet_supported("excluded output sections");
}
exp_node *exp_intop(uint64_t) { return nullptr; }
#endif

void vy_input_statement_parts(const input_statement *, const char **,
                              const char **, const char **) {
  not_yet_supported("printing an input statement");
}

namespace {
// Set while the text handed to the scanner is an empty built-in script.
bool empty_script_pending;
}  // namespace

#if !VY_HAVE_VYLEX
void lex_redirect(const char *string, const char *, unsigned) {
  empty_script_pending = string != nullptr && *string == '\0';
}
#endif

#if !VY_HAVE_VYGRAM
int parser_input;
int yyparse() {
  // Nothing to read in an empty built-in script.
  if (parser_input == input_script && empty_script_pending) {
    empty_script_pending = false;
    return 0;
  }
  not_yet_supported("reading linker scripts");
}
#endif

void vy_script_position(const exp_node *, const char **file, unsigned *line) {
  *file = nullptr;
  *line = 0;
}

// ---- input and script file search ------------------------------------------------
FILE *saved_script_handle;
FILE *previous_script_handle;
void vyfile_add_arch(const char *) {}
void vyfile_add_library_path(const char *, bool) {}
void vyfile_open_command_file(const char *name) {
  (void)name;
  not_yet_supported("reading linker scripts");
}
void vyfile_open_default_command_file(const char *) {
  not_yet_supported("reading linker scripts");
}
void vyfile_set_output_arch(const char *, int) {
  not_yet_supported("setting the output architecture");
}

// ---- output, cross references, callbacks, plug-ins -------------------------------
void mri_script_start() { not_yet_supported("MRI scripts"); }
void vywrite() { not_yet_supported("writing the output"); }
void output_cref(FILE *) { not_yet_supported("--cref"); }
bool vy_have_nocrossrefs() { return false; }
void check_nocrossrefs() { not_yet_supported("NOCROSSREFS"); }
#if !__has_include("qel/qellink.h")
link_callbacks_table link_callbacks;
#endif
int overflow_cutoff_limit = 10;
bool report_plugin_symbols;
extern qel_assert_handler_type default_qel_assert_handler;
void vy_qel_assert_handler(const char *fmt, const char *version,
                           const char *file, int line) {
  if (default_qel_assert_handler != nullptr)
    default_qel_assert_handler(fmt, version, file, line);
  config.make_executable = false;
}
void add_ysym(const char *) { not_yet_supported("-y"); }
void add_wrap(const char *) { not_yet_supported("--wrap"); }
void add_keepsyms_file(const char *) {
  not_yet_supported("--retain-symbols-file");
}
int plugin_load_plugins() { return 0; }
const char *plugin_error_plugin() { return "plugin"; }
int plugin_opt_plugin(const char *) { not_yet_supported("-plugin"); }
int plugin_opt_plugin_arg(const char *) { not_yet_supported("-plugin-opt"); }
void plugin_call_cleanup() {}
