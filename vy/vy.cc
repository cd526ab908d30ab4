// The driver's settings records, its globals and their defaults.
#include "vy/vy.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "qel/qellink.h"
#include "support/workers.h"
#include "vy/vyheaders.h"
#include "vy/plugin.h"
#include "vy/vymisc.h"

// Holds the driver's global state and the start-up and exit steps around a link.
// vy_set_default_settings resets the four records and so must run before anything else fills them;
// the system root and the emulation are picked by separate scans of the arguments. vy_cleanup
// releases resources at exit and removes an unfinished output, guided by output_filename and
// delete_output_file_on_failure.
vy_config config;
vy_command_line command_line;
input_file_flags input_flags;
qel_link_info link_info;

const char *program_name;
const char *vy_sysroot = VY_DEFAULT_SYSROOT;
char *vy_canon_sysroot;
int vy_canon_sysroot_len = -1;
const char *default_target;
bool demangling;
bool lang_has_input_file;
bool delete_output_file_on_failure;
const char *output_filename = "a.out";
bool force_make_executable;

unsigned g_switch_value = 8;
bool verbose;
bool trace_files;
bool version_printed;

void vy_set_default_settings() {
  config = vy_config{};
  command_line = vy_command_line{};
  input_flags = input_file_flags{};
  link_info = qel_link_info{};

  config.page_align_data = true;
  config.make_executable = true;
  config.build_constructors = true;
  config.text_read_only = true;
  config.rpath_separator = ':';
  config.split_by_reloc = ~uint32_t(0);
  config.split_by_file = ~uint64_t(0);

  command_line.relax_state = relax_disabled_by_default;
  command_line.warn_mismatch = true;
  command_line.warn_search_mismatch = true;
  command_line.check_section_addresses = -1;
  command_line.poison_system_directories = true;

  link_info.strip_discarded = true;
  link_info.strip = strip_none;
  link_info.discard = discard_merge_locals;
  link_info.unresolved_syms_in_objects = report_unset;
  link_info.unresolved_syms_in_shared_libs = report_unset;
  link_info.keep_memory = true;
  link_info.emit_hash = true;
  link_info.combreloc = true;
  link_info.allow_undefined_version = true;
  link_info.wrap_char = '\0';
  link_info.path_separator = ':';
  link_info.callbacks = &link_callbacks;
  // The tail points into link_info itself, so it has to be set after the zeroing above, and a
  // plain copy of the record would still point at the original.
  link_info.input_files_tail = &link_info.input_files;
  link_info.init_function = "_init";
  link_info.fini_function = "_fini";
  link_info.relax_pass = 1;
  link_info.relax_trip = 0;
  link_info.auto_import = -1;
  link_info.spare_dynamic_tags = 5;

  // The variable's presence counts, not its value: even an empty one turns demangling off.
  demangling = getenv("COLLECT_NO_DEMANGLE") == nullptr;
}

qel_assert_handler_type default_qel_assert_handler;

namespace {
bool cleanup_done = false;
}  // namespace

void vy_cleanup() {
  if (cleanup_done)
    return;
  // Set before the work starts, so an exit raised during clean-up, or the second of the two
  // registrations, returns at once.
  cleanup_done = true;
  // Workers may be reading the inputs' maps that closing takes away.
  workers_stop();
  qel_cache_close_all();
  plugin_call_cleanup();
  if (output_filename != nullptr && delete_output_file_on_failure)
    unlink_if_ordinary(output_filename);
}

void vy_register_cleanup() {
  cleanup_done = false;
  xatexit(vy_cleanup);
  // Exits that bypass xexit (a plain exit, as the scanner's fatal failures
  // take) must not leave an incomplete output behind either.  Only the
  // library's internal abort, which ends the process at once, skips it.
  atexit(vy_cleanup);
}

// The system root: the first "--sysroot=" argument, else the configured one.
void vy_choose_sysroot(int argc, char **argv) {
  vy_sysroot = VY_DEFAULT_SYSROOT;
  for (int i = 1; i < argc; i++) {
    // Only the joined form is recognised here. `--sysroot=/x --sysroot=/y` gives `/x`, as the loop
    // stops at the first.
    if (strncmp(argv[i], "--sysroot=", 10) == 0) {
      vy_sysroot = argv[i] + 10;
      break;
    }
  }
  vy_canon_sysroot = nullptr;
  vy_canon_sysroot_len = -1;
  // With an empty root, or when lrealpath fails, the canonical path stays null and its length -1.
  if (*vy_sysroot != '\0') {
    vy_canon_sysroot = lrealpath(vy_sysroot);
    if (vy_canon_sysroot != nullptr)
      vy_canon_sysroot_len = int(strlen(vy_canon_sysroot));
  }
}

namespace {

// Compares whole words, so `-mips3` is no emulation name while a longer word that begins the same
// way still is.
bool names_no_emulation(const char *argument) {
  static const char *const not_emulations[] = {
      "-mips1", "-mips2", "-mips3", "-mips4", "-mips5", "-mips32", "-mips32r2", "-mips64", "-mips64r2", "-m486",
  };
  for (const char *name : not_emulations)
    if (strcmp(argument, name) == 0)
      return true;
  return false;
}

}  // namespace

// The emulation named by the last -m, else VYEMULATION, else the default.
const char *vy_get_emulation(int argc, char **argv) {
  const char *emulation = getenv(VY_EMULATION_ENVIRON);
  if (emulation == nullptr)
    emulation = VY_DEFAULT_EMULATION;
  for (int i = 1; i < argc; i++) {
    if (strncmp(argv[i], "-m", 2) != 0)
      continue;
    // `-m elf_i386` and `-melf_i386` both give `elf_i386`. In the two-word form the name is
    // skipped, so that it is not examined as an option itself. A later -m replaces an earlier one.
    if (argv[i][2] == '\0') {
      if (i + 1 < argc) {
        emulation = argv[i + 1];
        i++;
      } else {
        einfo("%P%F: missing argument to -m\n");
      }
    } else if (!names_no_emulation(argv[i])) {
      emulation = argv[i] + 2;
    }
  }
  return emulation;
}

bool vy_needs_exe_copy(const char *name) {
  size_t n = strlen(name);
  // Guards the pointer arithmetic below, which would start before a name of fewer than four
  // characters.
  if (n < 4)
    return true;
  return strcasecmp(name + n - 4, ".exe") != 0 && strcasecmp(name + n - 4, ".dll") != 0;
}

// --force-exe-suffix: a copy of the output whose name ends in ".exe".
void vy_copy_to_exe_name(const char *name) {
  size_t n = strlen(name);
  // Four characters of suffix and the terminator, which the second memcpy brings along: `a.out`
  // becomes `a.out.exe`.
  char *dst_name = static_cast<char *>(xmalloc(n + 5));
  memcpy(dst_name, name, n);
  memcpy(dst_name + n, ".exe", 5);
  FILE *src = fopen(name, "rb");
  FILE *dst = fopen(dst_name, "wb");
  if (src == nullptr)
    einfo("%X%P: unable to open for source of copy `%s'\n", name);
  if (dst == nullptr)
    einfo("%X%P: unable to open for destination of copy `%s'\n", dst_name);
  if (src == nullptr || dst == nullptr) {
    if (src != nullptr)
      fclose(src);
    if (dst != nullptr)
      fclose(dst);
    free(dst_name);
    return;
  }
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, src)) >= 1) {
    if (fwrite(buffer, 1, got, dst) != got)
      einfo("%P: Error writing file `%s'\n", dst_name);
  }
  fclose(src);
  // Closing flushes buffered data, so a write error may first show up here.
  if (fclose(dst) != 0)
    einfo("%P: Error closing file `%s'\n", dst_name);
  free(dst_name);
}
