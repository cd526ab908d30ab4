// Input and script file search.  A directory and a name are joined with
// '/'; a name is absolute when it begins with '/'.  A search directory or an
// input named with a leading '=' lies under the system root.
#include "vy/vyfile.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "qel/core/archive.h"
#include "support/filenames.h"
#include "support/safe-ctype.h"
#include "support/xmalloc.h"
#include "vy/vy.h"
#include "vy/emul/vyemul.h"
#include "vy/script/vygram.h"
#include "vy/plugin.h"
#include "vy/script/vylang.h"
#include "vy/script/vylex.h"
#include "vy/link/vyload.h"
#include "vy/vymisc.h"

#define VY_MODULE "vy/vyfile"

search_dir_entry *search_head;
search_arch_entry *search_arch_head;
qel_architecture vyfile_output_architecture;
unsigned long vyfile_output_machine;
bool vyfile_assumed_script;
FILE *saved_script_handle;
FILE *previous_script_handle;

namespace {

search_dir_entry **search_tail_ptr = &search_head;
search_arch_entry **search_arch_tail_ptr = &search_arch_head;

// The script directory beside the program, found on first use.
search_dir_entry *script_search;
bool script_search_done;

// The configured program and script directories; only their relation to
// the program's own location matters.
constexpr const char *program_dir_1 =
    "/opt/ferrow-tiny/1.4.1/sysroots/i686-dunorsdk-mingw32/usr/bin/i586-dunor-linux-uclibc";
constexpr const char *program_dir_2 =
    "/opt/ferrow-tiny/1.4.1/sysroots/i686-dunorsdk-mingw32/usr/i586-dunor-linux-uclibc/bin";
constexpr const char *script_dir =
    "/opt/ferrow-tiny/1.4.1/sysroots/i686-dunorsdk-mingw32/usr/lib/i586-dunor-linux-uclibc";

char *join_path(const char *dir, const char *name) {
  return concat(dir, "/", name, static_cast<const char *>(nullptr));
}

// Opens a script; says whether the file lies inside the system root.
FILE *try_open(const char *name, bool *sysrooted) {
  FILE *result = std::fopen(name, "r");
  *sysrooted = false;
  if (result != nullptr && vy_canon_sysroot != nullptr && vy_canon_sysroot_len > 0) {
    char *real = lrealpath(name);
    if (real != nullptr) {
      size_t len = std::strlen(real);
      size_t root = static_cast<size_t>(vy_canon_sysroot_len);
      *sysrooted = len > root && IS_DIR_SEPARATOR(real[root]) && filename_ncmp(real, vy_canon_sysroot, root) == 0;
      free(real);
    }
  }
  if (verbose) {
    if (result == nullptr)
      info_msg("cannot find script file %s\n", name);
    else
      info_msg("opened script file %s\n", name);
  }
  return result;
}

bool check_for_scripts_dir(const char *dir) {
  char *buf = join_path(dir, "vyscripts");
  struct stat s;
  bool res = stat(buf, &s) == 0 && S_ISDIR(s.st_mode);
  free(buf);
  return res;
}

void find_scripts_dir() {
  if (script_search_done)
    return;
  script_search_done = true;
  const char *const candidates[][2] = {
      {program_dir_1, script_dir},
      {program_dir_2, script_dir},
      {".", "."},
  };
  for (const auto &c : candidates) {
    char *dir = make_relative_prefix(program_name, c[0], c[1]);
    if (dir == nullptr)
      continue;
    if (check_for_scripts_dir(dir)) {
      script_search = static_cast<search_dir_entry *>(xmalloc(sizeof *script_search));
      script_search->next = nullptr;
      script_search->name = dir;
      script_search->cmdline = true;
      return;
    }
    free(dir);
  }
}

void open_command_file_1(const char *name, bool default_only) {
  bool sysrooted = false;
  FILE *stream = nullptr;
  if (!default_only)
    stream = try_open(name, &sysrooted);
  if (stream == nullptr) {
    find_scripts_dir();
    // The script directory goes after the ordinary ones for this search
    // only; the link is undone below whatever happens.
    *search_tail_ptr = script_search;
    search_dir_entry *list = default_only ? script_search : search_head;
    for (search_dir_entry *dir = list; dir != nullptr && stream == nullptr; dir = dir->next) {
      char *path = join_path(dir->name, name);
      stream = try_open(path, &sysrooted);
      free(path);
    }
    *search_tail_ptr = nullptr;
  }
  if (stream == nullptr) {
    qel_set_error(error_system_call);
    einfo("%P%F: cannot open linker script file %s: %E\n", name);
  }
  lex_push_file(stream, name, sysrooted);
  previous_script_handle = saved_script_handle;
  saved_script_handle = stream;
  lineno = 1;
}

// The output format an OUTPUT_FORMAT asks for under -EB/-EL.
const char *chosen_format(char *names[3], int count) {
  if (command_line.endian == endian_request_big && count == 3)
    return names[1];
  if (command_line.endian == endian_request_little && count == 3)
    return names[2];
  return names[0];
}

// Reads a file that may be a script to its end; false when one of its
// OUTPUT_FORMAT statements names another format than the output's.
bool script_fits_output(const char *attempt) {
  FILE *saved = saved_script_handle, *previous = previous_script_handle;
  vyfile_open_command_file(attempt);
  vyfile_assumed_script = true;
  parser_input = input_selected;
  vylex_both();
  bool fits = true;
  int token = INPUT_SCRIPT;
  while (token != 0) {
    // The scanner's texts live in the statement pool: nothing to free here.
    token = yylex();
    if (token != OUTPUT_FORMAT)
      continue;
    if ((token = yylex()) != '(')
      continue;
    if ((token = yylex()) != NAME)
      continue;
    char *names[3] = {yylval.name, nullptr, nullptr};
    int count = 1;
    token = yylex();
    while (token == ',' && count < 3) {
      token = yylex();
      if (token != NAME)
        break;
      names[count++] = yylval.name;
      token = yylex();
    }
    if (token == ')' && (count == 1 || count == 3)) {
      if (std::strcmp(chosen_format(names, count), lang_get_output_target()) != 0)
        fits = false;
    }
  }
  vylex_popstate();
  vyfile_assumed_script = false;
  std::fclose(yyin);
  yyin = nullptr;
  saved_script_handle = saved;
  previous_script_handle = previous;
  return fits;
}

// Whether a candidate found for an input statement fits the output.
bool candidate_fits(const char *attempt, input_statement *entry) {
  qel_file *file = entry->the_qel;
  qel_file *examined = file;
  if (qel_check_format(file, format_archive)) {
    examined = qel_openr_next_archived_file(file, nullptr);
    // An empty archive, or one that starts with something else than an
    // object, is taken as it is.
    if (examined == nullptr)
      return true;
  }
  if (!qel_check_format(examined, format_object)) {
    if (examined == file && entry->flags.search_dirs && qel_get_error() == error_file_not_recognized &&
        !vyemul_unrecognized_file(entry))
      return script_fits_output(attempt);
    return true;
  }
  if ((examined->flags & dynamic) != 0 && !entry->flags.dynamic)
    einfo("%F%P: attempted static link of dynamic object `%s'\n", attempt);
  if (entry->flags.search_dirs &&
      qel_arch_get_compatible(examined, link_info.output_file, command_line.accept_unknown_input_arch) == nullptr)
    return false;
  return true;
}

}  // namespace

void vyfile_reset() {
  search_head = nullptr;
  search_tail_ptr = &search_head;
  search_arch_head = nullptr;
  search_arch_tail_ptr = &search_arch_head;
  script_search = nullptr;
  script_search_done = false;
  vyfile_assumed_script = false;
}

void vyfile_add_library_path(const char *name, bool cmdline) {
  if (!cmdline && config.only_command_line_lib_dirs)
    return;
  search_dir_entry *entry = static_cast<search_dir_entry *>(xmalloc(sizeof *entry));
  entry->next = nullptr;
  entry->cmdline = cmdline;
  if (name[0] == '=')
    entry->name = concat(vy_sysroot, name + 1, static_cast<const char *>(nullptr));
  else
    entry->name = xstrdup(name);
  *search_tail_ptr = entry;
  search_tail_ptr = &entry->next;
}

void vyfile_open_command_file(const char *name) {
  open_command_file_1(name, false);
}

void vyfile_open_default_command_file(const char *name) {
  open_command_file_1(name, true);
}

bool vyfile_try_open_qel(const char *attempt, input_statement *entry) {
  entry->the_qel = qel_openr(attempt, entry->target);
  if (verbose) {
    if (entry->the_qel == nullptr)
      info_msg("attempt to open %s failed\n", attempt);
    else
      info_msg("attempt to open %s succeeded\n", attempt);
  }
  if (entry->the_qel == nullptr) {
    if (qel_get_error() == error_invalid_target)
      einfo("%F%P: invalid QEL target `%s'\n", entry->target);
    return false;
  }
  entry->the_qel->flags |= decompress;

  if (!(entry->flags.dynamic && !entry->flags.search_dirs) && !candidate_fits(attempt, entry)) {
    if (command_line.warn_search_mismatch)
      einfo("%P: skipping incompatible %s when searching for %s\n", attempt, entry->local_sym_name);
    qel_close(entry->the_qel);
    entry->the_qel = nullptr;
    return false;
  }
  if (plugin_active_plugins_p() && !no_more_claiming && qel_check_format(entry->the_qel, format_object))
    plugin_offer_input(attempt, 0, -1, entry);
  return true;
}

bool vyfile_open_file_search(const char *arch, input_statement *entry, const char *lib, const char *suffix) {
  if (!entry->flags.library) {
    if (entry->flags.sysrooted && IS_ABSOLUTE_PATH(entry->filename)) {
      char *name = concat(vy_sysroot, entry->filename, static_cast<const char *>(nullptr));
      if (vyfile_try_open_qel(name, entry)) {
        entry->filename = name;
        return true;
      }
      free(name);
    } else if (vyfile_try_open_qel(entry->filename, entry)) {
      return true;
    }
    if (IS_ABSOLUTE_PATH(entry->filename))
      return false;
  }
  for (search_dir_entry *dir = search_head; dir != nullptr; dir = dir->next) {
    if (entry->flags.dynamic && !link_info.relocatable) {
      if (vyemul_open_dynamic_archive(arch, dir, entry))
        return true;
    }
    char *name;
    if (entry->flags.library)
      name = concat(dir->name, "/", lib, entry->filename, arch, suffix, static_cast<const char *>(nullptr));
    else
      name = join_path(dir->name, entry->filename);
    if (vyfile_try_open_qel(name, entry)) {
      entry->filename = name;
      return true;
    }
    free(name);
  }
  return false;
}

void vyfile_open_file(input_statement *entry) {
  if (entry->the_qel != nullptr)
    return;
  if (!entry->flags.search_dirs) {
    if (vyfile_try_open_qel(entry->filename, entry))
      return;
    if (filename_cmp(entry->filename, entry->local_sym_name) != 0)
      einfo("%P: cannot find %s (%s): %E\n", entry->filename, entry->local_sym_name);
    else
      einfo("%P: cannot find %s: %E\n", entry->local_sym_name);
  } else {
    for (search_arch_entry *arch = search_arch_head; arch != nullptr; arch = arch->next) {
      if (vyfile_open_file_search(arch->name, entry, "lib", ".a") ||
          vyemul_find_potential_libraries(const_cast<char *>(arch->name), entry)) {
        entry->flags.search_dirs = 0;
        return;
      }
    }
    if (entry->flags.sysrooted && IS_ABSOLUTE_PATH(entry->local_sym_name))
      einfo("%P: cannot find %s inside %s\n", entry->local_sym_name, vy_sysroot);
    else
      einfo("%P: cannot find %s\n", entry->local_sym_name);
  }
  entry->flags.missing_file = 1;
  input_flags.missing_file = 1;
}

void vyfile_add_arch(const char *name) {
  char *copy = xstrdup(name);
  for (char *p = copy; *p != '\0'; p++)
    *p = static_cast<char>(TOLOWER(*p));
  search_arch_entry *entry = static_cast<search_arch_entry *>(xmalloc(sizeof *entry));
  entry->name = copy;
  entry->next = nullptr;
  *search_arch_tail_ptr = entry;
  search_arch_tail_ptr = &entry->next;
}

void vyfile_set_output_arch(const char *name, qel_architecture default_arch) {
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
