// Stand-ins for entry points of modules that are not in the tree yet.
//
// Every definition here is weak, so that the owner's real definition wins
// wherever both are linked; a group also steps aside as soon as its owner's
// source file is in the tree (a weak definition in an archive would keep the
// linker from fetching a member for that symbol alone).  Steps that only
// record settings while the command line is read accept their arguments;
// every step that would need the missing work to produce a result (reading a
// script, loading inputs, the link, writing the output) stops with "not yet
// supported".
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

// Placement of input sections.
VY_WEAK sort_kind sort_section;

// ---- the link sequence and the output ---------------------------------------------
VY_WEAK void lang_process() { not_yet_supported("linking"); }
VY_WEAK const char *lang_get_output_target() {
  not_yet_supported("--print-output-format");
}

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
// Only records the choice: the emulations make it before the options.
VY_WEAK void vyfile_set_output_arch(const char *name,
                                    qel_architecture default_arch) {
  const qel_arch_info *info = qel_scan_arch(name);
  if (info != nullptr) {
    vyfile_output_architecture = info->arch;
    vyfile_output_machine = info->mach;
  } else if (default_arch != arch_unknown) {
    vyfile_output_architecture = default_arch;
  } else {
    einfo("%P%F: cannot represent machine `%s'\n", name);
  }
}
#endif

// ---- cross references, callbacks, plug-ins -------------------------------------------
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
#if !__has_include("vy/plugin.cc") && !__has_include("vy/vyplugin.cc")
VY_WEAK int plugin_load_plugins() { return 0; }
VY_WEAK const char *plugin_error_plugin() { return "plugin"; }
VY_WEAK int plugin_opt_plugin(const char *) { not_yet_supported("-plugin"); }
VY_WEAK int plugin_opt_plugin_arg(const char *) {
  not_yet_supported("-plugin-opt");
}
VY_WEAK void plugin_call_cleanup() {}
#endif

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
