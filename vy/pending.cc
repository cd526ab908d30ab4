// Stand-ins for entry points of modules that are not in the tree yet.
//
// Every definition here is weak: the owner's real definition replaces it as
// soon as it is linked in.  Steps that only record settings or statements
// accept their arguments while the command line is read; every step that
// would need the missing work to produce a result (reading a script, loading
// inputs, the link, writing the output) stops with "not yet supported".
#include "vy/pending.h"

#include <cstdlib>
#include <cstring>

#include "vy/vy.h"
#include "vy/vymisc.h"

#define VY_WEAK __attribute__((weak))

namespace {

[[noreturn]] void not_yet_supported(const char *what) {
  einfo("%P%F: %s: not yet supported\n", what);
  std::exit(1);  // not reached
}

}  // namespace

// ---- demangling styles ---------------------------------------------------------
#if !__has_include("support/cplus-dem.h")
VY_WEAK int cplus_demangle_name_to_style(const char *) {
  not_yet_supported("--demangle=STYLE");
}
VY_WEAK int cplus_demangle_set_style(int) {
  not_yet_supported("--demangle=STYLE");
}
#endif

// ---- object-file library: operations of later library modules -------------
// Until the library demangles, names print as they are.
VY_WEAK char *qel_demangle(qel_file *, const char *, int) { return nullptr; }
VY_WEAK bool qel_generic_link_read_symbols(qel_file *) {
  not_yet_supported("reading symbols");
}
VY_WEAK void _qel_fix_excluded_sec_syms(qel_file *, qel_link_info *) {
  not_yet_supported("symbols of excluded sections");
}


// ---- statement model ---------------------------------------------------------------
#if !__has_include("vy/vylang.cc")
VY_WEAK symbol_chain entry_symbol;
VY_WEAK bool entry_from_cmdline;
VY_WEAK nocrossrefs_entry *nocrossref_list;

// Set-up and finishing of the statement model hold nothing yet.
VY_WEAK void lang_init() {}
VY_WEAK void lang_final() {}
VY_WEAK void lang_finish() {}
// Builders accept what the command line says; the link itself stops.
VY_WEAK input_statement *lang_add_input_file(const char *,
                                             lang_input_file_enum,
                                             const char *) {
  lang_has_input_file = true;
  return nullptr;
}
VY_WEAK void lang_add_target(const char *) {}
VY_WEAK void lang_add_entry(const char *name, bool cmdline) {
  if (entry_symbol.name == nullptr || cmdline || !entry_from_cmdline) {
    entry_symbol.name = name;
    entry_from_cmdline = entry_from_cmdline || cmdline;
  }
}
VY_WEAK void lang_add_output(const char *name, int from_script) {
  if (!from_script) output_filename = name;
}
VY_WEAK void lang_add_output_format(const char *, const char *, const char *,
                                    int) {}
VY_WEAK void lang_section_start(const char *, exp_node *, segment_entry *) {}
VY_WEAK void lang_enter_group() {}
VY_WEAK void lang_leave_group() {}
VY_WEAK void lang_add_unique(const char *) {}
VY_WEAK void vylang_add_undef(const char *, bool) {}
VY_WEAK void lang_append_dynamic_list_cpp_new() {
  not_yet_supported("--dynamic-list-cpp-new");
}
VY_WEAK void lang_append_dynamic_list_cpp_typeinfo() {
  not_yet_supported("--dynamic-list-cpp-typeinfo");
}
#endif

#if !__has_include("vy/vyexp.cc")
VY_WEAK segment_entry *segments;
VY_WEAK exp_node *exp_intop(uint64_t) { return nullptr; }
#endif

// Placement of input sections.
VY_WEAK sort_kind sort_section;

// ---- the link sequence and the output ---------------------------------------------
VY_WEAK void lang_process() { not_yet_supported("linking"); }
VY_WEAK void lang_map() { not_yet_supported("the map file"); }
VY_WEAK const char *lang_get_output_target() {
  not_yet_supported("--print-output-format");
}
VY_WEAK void lang_relax_sections(bool) { not_yet_supported("relaxation"); }
VY_WEAK void strip_excluded_output_sections() {
  not_yet_supported("excluded output sections");
}
VY_WEAK void vywrite() { not_yet_supported("writing the output"); }

// ---- scanner and grammar --------------------------------------------------------------
namespace {
// Set while the text handed to the scanner is an empty built-in script.
[[maybe_unused]] bool empty_script_pending;
}  // namespace

#if !__has_include("vy/vylex.cc") && !__has_include("vy/vylex.l")
VY_WEAK input_type parser_input;
VY_WEAK unsigned int lineno;
VY_WEAK void lex_redirect(const char *string, const char *, unsigned int) {
  empty_script_pending = string != nullptr && *string == '\0';
}
VY_WEAK const char *vylex_filename() { return nullptr; }
#endif

#if !__has_include("vy/vygram.cc") && !__has_include("vy/vygram.y")
VY_WEAK int yyparse() {
  // Nothing to read in an empty built-in script.
  if (parser_input == input_script && empty_script_pending) {
    empty_script_pending = false;
    return 0;
  }
  not_yet_supported("reading linker scripts");
}
#endif

// ---- input and script file search ----------------------------------------------------
#if !__has_include("vy/vyfile.cc")
VY_WEAK FILE *saved_script_handle;
VY_WEAK FILE *previous_script_handle;
VY_WEAK qel_architecture vyfile_output_architecture;
VY_WEAK unsigned long vyfile_output_machine;
VY_WEAK void vyfile_add_arch(const char *) {}
VY_WEAK void vyfile_add_library_path(const char *, bool) {}
VY_WEAK void vyfile_open_command_file(const char *) {
  not_yet_supported("reading linker scripts");
}
VY_WEAK void vyfile_open_default_command_file(const char *) {
  not_yet_supported("reading linker scripts");
}
VY_WEAK void vyfile_set_output_arch(const char *, qel_architecture) {
  not_yet_supported("setting the output architecture");
}
#endif

// ---- cross references, callbacks, plug-ins -------------------------------------------
VY_WEAK void output_cref(FILE *) { not_yet_supported("--cref"); }
VY_WEAK void check_nocrossrefs() { not_yet_supported("NOCROSSREFS"); }
VY_WEAK int overflow_cutoff_limit = 10;
VY_WEAK bool report_plugin_symbols;
VY_WEAK void vy_qel_assert_handler(const char *format, const char *version,
                                   const char *file, int line) {
  if (default_qel_assert_handler != nullptr)
    default_qel_assert_handler(format, version, file, line);
  config.make_executable = false;
}
VY_WEAK void add_ysym(const char *) { not_yet_supported("-y"); }
VY_WEAK void add_wrap(const char *) { not_yet_supported("--wrap"); }
VY_WEAK void add_keepsyms_file(const char *) {
  not_yet_supported("--retain-symbols-file");
}
VY_WEAK int plugin_load_plugins() { return 0; }
VY_WEAK const char *plugin_error_plugin() { return "plugin"; }
VY_WEAK int plugin_opt_plugin(const char *) { not_yet_supported("-plugin"); }
VY_WEAK int plugin_opt_plugin_arg(const char *) {
  not_yet_supported("-plugin-opt");
}
VY_WEAK void plugin_call_cleanup() {}

namespace {

// The callbacks that report through the driver's printers work now; the
// ones that need the later modules stop.
bool pending_add_archive_element(qel_link_info *, qel_file *, const char *,
                                 qel_file **) {
  not_yet_supported("archive members");
}
bool pending_multiple_definition(qel_link_info *, link_hash_entry *,
                                 qel_file *, qel_section *, qel_vma) {
  not_yet_supported("multiple definitions");
}
bool pending_multiple_common(qel_link_info *, link_hash_entry *, qel_file *,
                             link_hash_type, qel_vma) {
  not_yet_supported("common symbols");
}
bool pending_add_to_set(qel_link_info *, link_hash_entry *,
                        qel_reloc_code_real, qel_file *, qel_section *,
                        qel_vma) {
  not_yet_supported("set elements");
}
bool pending_constructor(qel_link_info *, bool, const char *, qel_file *,
                         qel_section *, qel_vma) {
  not_yet_supported("constructors");
}
bool pending_warning(qel_link_info *, const char *, const char *, qel_file *,
                     qel_section *, qel_vma) {
  not_yet_supported("symbol warnings");
}
bool pending_undefined_symbol(qel_link_info *, const char *, qel_file *,
                              qel_section *, qel_vma, bool) {
  not_yet_supported("undefined symbols");
}
bool pending_reloc_overflow(qel_link_info *, link_hash_entry *, const char *,
                            const char *, qel_vma, qel_file *, qel_section *,
                            qel_vma) {
  not_yet_supported("relocation overflow reports");
}
bool pending_reloc_dangerous(qel_link_info *, const char *, qel_file *,
                             qel_section *, qel_vma) {
  not_yet_supported("dangerous relocation reports");
}
bool pending_unattached_reloc(qel_link_info *, const char *, qel_file *,
                              qel_section *, qel_vma) {
  not_yet_supported("unattached relocation reports");
}
bool pending_notice(qel_link_info *, link_hash_entry *, qel_file *,
                    qel_section *, qel_vma, flagword, const char *) {
  not_yet_supported("symbol notices");
}
bool pending_override_segment_assignment(qel_link_info *, qel_file *,
                                         qel_section *, qel_section *,
                                         bool) {
  not_yet_supported("segment assignment");
}

}  // namespace

VY_WEAK link_callbacks_table link_callbacks = {
    pending_add_archive_element,
    pending_multiple_definition,
    pending_multiple_common,
    pending_add_to_set,
    pending_constructor,
    pending_warning,
    pending_undefined_symbol,
    pending_reloc_overflow,
    pending_reloc_dangerous,
    pending_unattached_reloc,
    pending_notice,
    einfo,
    info_msg,
    minfo,
    pending_override_segment_assignment,
};
