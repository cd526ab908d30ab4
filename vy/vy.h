// The driver's settings records and globals.
//
// Every setting of a link lives in one of four single records: `config`
// (settings that options, scripts and emulations change), `command_line`
// (settings only options make), `input_flags` (the input modes in force while
// options and scripts are read) and `link_info` (the library's link
// information record, declared in qel/qellink.h).  Each starts zeroed; main
// sets the defaults (vy_set_default_settings) before the emulation is chosen.
#pragma once

#include <cstdint>
#include <cstdio>

struct qel_link_info;
struct qel_file;

// Relaxation state of `command_line.relax_state`.
enum relax_state_kind : int {
  relax_disabled_by_default = -1,
  relax_enabled = 0,
  relax_disabled_by_user = 1,
};

// `command_line.symbolic_kind`.
enum symbolic_kind_type : int {
  symbolic_unset = 0,
  symbolic_all = 1,
  symbolic_functions = 2,
};

// `command_line.dynamic_list_kind`.
enum dynamic_list_kind_type : int {
  dynamic_list_unset = 0,
  dynamic_list_data = 1,
  dynamic_list_list = 2,
};

// `command_line.endian`.
enum endian_request : int {
  endian_request_unset = 0,
  endian_request_big = 1,
  endian_request_little = 2,
};
// The short names of the same values.  qel/qel.h has enumerators endian_big
// and endian_little of its own (the byte orders of a target), so these live
// in an inline namespace: a file that sees both must say which it means,
// while a file that renames the library's ones (vy/script/vylang.h does) can use
// the short names.
inline namespace command_line_endian {
enum : int {
  endian_unset = endian_request_unset,
  endian_big = endian_request_big,
  endian_little = endian_request_little,
};
}  // namespace command_line_endian

// `config.sort_common`.
enum sort_common_kind : int {
  sort_common_none = 0,
  sort_common_ascending = 1,
  sort_common_descending = 2,
};

struct vy_config {
  int page_align_data;     // data page-aligned (demand-paged layout)
  int make_executable;     // the link has not failed; output is kept
  int shared_supported;    // -shared and -pie are accepted
  int build_constructors;  // constructor and set vectors are built
  int warn_constructors;
  int warn_common;
  int warn_once;
  int warn_multiple_gp;
  int warn_section_align;
  int fatal_warnings;  // warnings mark the link as failed
  int sort_common;     // sort_common_kind
  int text_read_only;
  int stats;  // print the run time at the end
  int unique_orphan_sections;
  int only_command_line_lib_dirs;  // --nostdlib
  int sane_expr;
  char rpath_separator;      // ':'
  const char *map_filename;  // "-" is the standard output
  FILE *map_file;
  uint32_t split_by_reloc;   // all ones: no split
  uint64_t split_by_file;    // all ones: no split
  unsigned hash_table_size;  // 0: the library's default
  uint64_t maxpagesize;
  uint64_t commonpagesize;
};

struct vy_command_line {
  int force_common_definition;
  int inhibit_common_definition;
  int relax_state;      // relax_state_kind
  int embedded_relocs;  // accepted; no effect
  int force_exe_suffix;
  int cref;
  int warn_mismatch;
  int warn_search_mismatch;
  signed char check_section_addresses;  // -1: unless relocatable
  int accept_unknown_input_arch;
  int print_output_format;
  int poison_system_directories;        // accepted; no effect
  int error_poison_system_directories;  // accepted; no effect
  int endian;                           // endian_request
  int symbolic_kind;                    // symbolic_kind_type
  int dynamic_list_kind;                // dynamic_list_kind_type
  const char *dynamic_linker;
  const char *soname;
  char *rpath;  // entries joined by config.rpath_separator
  char *rpath_link;
  const char *filter;
  char **auxiliary;  // null-terminated; grows by one per -f
  const char *version_exports_section;
  const char *default_script;  // -dT
};

// The 16 bits shared by the global `input_flags` and each input statement.
// Bits 2, 4-7 and 10 are the input modes; the others are the statement's own
// marks, which `input_flags` never carries.
struct input_file_flags {
  uint16_t library : 1;                 // bit 0: a -l library
  uint16_t search_dirs : 1;             // bit 1: searched in the library path
  uint16_t sysrooted : 1;               // bit 2: read from inside the sysroot
  uint16_t just_syms : 1;               // bit 3: --just-symbols
  uint16_t dynamic : 1;                 // bit 4: shared libraries may be used
  uint16_t copy_dt_needed_entries : 1;  // bit 5
  uint16_t as_needed : 1;               // bit 6
  uint16_t whole_archive : 1;           // bit 7
  uint16_t real : 1;                    // bit 8: a real file (not a placeholder)
  uint16_t loaded : 1;                  // bit 9: symbols have been added
  uint16_t missing_file : 1;            // bit 10: the file was not found
  uint16_t claimed : 1;                 // bit 11: claimed by a plug-in
  uint16_t claim_archive : 1;           // bit 12: a claimed archive member
  uint16_t reload : 1;                  // bit 13: loaded again after plug-ins added files
  uint16_t reserved : 2;
};
static_assert(sizeof(input_file_flags) == 2);

// The settings records (vy.cc).
extern vy_config config;
extern vy_command_line command_line;
extern input_file_flags input_flags;
extern qel_link_info link_info;

// Globals of start-up and exit (vy.cc).
extern const char *program_name;
extern const char *vy_sysroot;
extern char *vy_canon_sysroot;
extern int vy_canon_sysroot_len;
extern const char *default_target;
extern bool demangling;
extern bool lang_has_input_file;
extern bool delete_output_file_on_failure;
extern const char *output_filename;
extern bool force_make_executable;
// The library's assertion handler in force before start-up installed the
// driver's (qel_assert_handler_type).
extern void (*default_qel_assert_handler)(const char *format, const char *version, const char *file, int line);

// Globals of the command line (vy.cc).
extern unsigned g_switch_value;  // small-data size (-G), 8 by default
extern bool verbose;
extern bool trace_files;
extern bool version_printed;

// The configured defaults.
#define VY_DEFAULT_TARGET_TRIPLET "i586-dunor-linux-uclibc"
#define VY_DEFAULT_EMULATION "elf_i386"
#define VY_DEFAULT_SYSROOT "/opt/ferrow-tiny/1.4.1/sysroots/i586-dunor-linux-uclibc"
#define VY_EMULATION_ENVIRON "VYEMULATION"
#define VY_TARGET_ENVIRON "ZAQTARGET"

// Zero every settings record, then set the defaults of config, command_line,
// input_flags and link_info.
void vy_set_default_settings();

// Start-up: the system root from the first "--sysroot=" argument (else the
// configured one) with its canonical form; the emulation named by the last
// -m (else VYEMULATION, else the default).  A -m without a name is fatal.
void vy_choose_sysroot(int argc, char **argv);
const char *vy_get_emulation(int argc, char **argv);

// --force-exe-suffix: whether an output of this name needs a copy whose name
// ends in ".exe" (it does unless it ends in ".exe" or ".dll", in any case),
// and the copy itself (failures are reported and mark the link failed).
bool vy_needs_exe_copy(const char *name);
void vy_copy_to_exe_name(const char *name);

// The clean-up hook: closes cached descriptors, lets plug-ins clean up and,
// unless the output was completed, removes an output file that was opened.
// Runs once, on every exit but the library's internal abort.
void vy_cleanup();
// Registers vy_cleanup with xatexit and with the run-time library's atexit.
void vy_register_cleanup();
