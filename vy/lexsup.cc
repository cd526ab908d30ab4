// The driver's command-line options: the option table, the parsing loop and
// the help text.
#include "vy/lexsup.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "qel/qellink.h"
#include "vy/vyheaders.h"
#include "vy/plugin.h"
#include "vy/script/vygram.h"
#include "vy/vy.h"
#include "vy/emul/vyemul.h"
#include "vy/vymisc.h"
#include "vy/vyver.h"

// Turns the command line into the settings the rest of the linker reads, mainly link_info,
// command_line, config and input_flags. parse_args builds the getopt tables from vy_options, lets
// the emulation extend them, and loops over the arguments; the emulation gets the first chance at
// each code and apply_option handles the others. Many options act at once, so their position
// matters, while choices that depend on several options are only recorded and settled by
// derive_settings after the loop. The emulation must be chosen before parse_args runs, because its
// hooks are called from the start. help prints from the same vy_options table.
#define VY_MODULE "vy/lexsup"

namespace {

// The state kept while the command line is read.
struct parse_state {
  // Counts the groups opened and not yet closed. It lets ')' without a matching '(' be refused,
  // and tells parse_args how many groups to close at the end.
  int group_depth = 0;
  // Options that turn reporting on copy this level at the moment they are read, and
  // derive_settings uses its final value for whatever is still unset. --warn-unresolved-symbols
  // and --error-unresolved-symbols change it.
  unresolved_report report_level = report_error;  // the current report level
  const char *default_dirlist = nullptr;          // the last -Y path
};

unsigned defsym_count = 0;  // only grows: names each --defsym for messages

// ---- small helpers -----------------------------------------------------------

// Reads text as an unsigned number in any base; fatal on trailing text.
uint64_t number_or_die(const char *text) {
  // Base 0 lets the prefix choose: "10" is 10, "0x10" is 16 and "010" is 8.
  char *end = nullptr;
  errno = 0;
  uint64_t value = strtoull(text, &end, 0);
  // end equal to text means that no digit was read, which also covers an empty argument.
  if (end == text || *end != '\0')
    einfo("%P%F: invalid number `%s'\n", text);
  return value;
}

// Reads text as a hexadecimal address, with or without "0x".
uint64_t hex_or_die(const char *text) {
  // The prefix is skipped by hand, so "1000" and "0x1000" both give 4096. A bare "0x" leaves an
  // empty text, which the digit test below refuses.
  const char *digits = text;
  if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits += 2;
  // Stays null when the first character is not a hexadecimal digit, because strtoull is then not
  // called. The check after the conversion uses this to tell "nothing read" from a real zero.
  char *end = nullptr;
  // strtoull would also take blanks and a sign before the digits.
  uint64_t value = isxdigit(static_cast<unsigned char>(digits[0])) ? strtoull(digits, &end, 16) : 0;
  // The null test has to come first, as end may not point anywhere. Trailing text such as the 'g'
  // in "10g" ends up here too.
  if (end == nullptr || *end != '\0')
    einfo("%P%F: invalid hex number `%s'\n", text);
  return value;
}

// True when name is one of the separator-joined entries of list.
bool list_has_entry(const char *list, const char *name, char separator) {
  // The comparison is made only where an entry starts, and the entry must end right after the
  // match. With ':' as separator, "/lib" is found in "/usr/lib:/lib" as the second entry, not
  // inside the first; "/usr" is not found, because a '/' follows the match. Reading p[length]
  // stays inside the text, since the match before it proves that length characters are there.
  size_t length = strlen(name);
  for (const char *p = list; p != nullptr;) {
    if (strncmp(p, name, length) == 0 && (p[length] == '\0' || p[length] == separator))
      return true;
    // Moves to the next separator and then one past it. After the last entry strchr gives null,
    // which ends the loop.
    p = strchr(p, separator);
    if (p != nullptr)
      p++;
  }
  return false;
}

// Appends name to a separator-joined list (a fresh xmalloc'd text).
void append_to_list(char **list, const char *name) {
  // The first entry is copied too, not just pointed at, so the list is heap memory from the start
  // and can be freed when it grows.
  if (*list == nullptr) {
    *list = xstrdup(name);
    return;
  }
  size_t old_length = strlen(*list);
  // Counts the separator and the terminator: adding "/bc" to "/a" needs 2 + 1 + 3 + 1 = 7 bytes.
  size_t length = old_length + 1 + strlen(name) + 1;
  char *joined = static_cast<char *>(xmalloc(length));
  snprintf(joined, length, "%s%c%s", *list, config.rpath_separator, name);
  // The old list is read by the snprintf above, so it can be released only now.
  free(*list);
  *list = joined;
}

void add_rpath(const char *name) {
  // A path already in the list keeps its first position and is not added again. -rpath and -R with
  // a directory both come through here, so they share this check.
  if (command_line.rpath != nullptr && list_has_entry(command_line.rpath, name, config.rpath_separator))
    return;
  append_to_list(&command_line.rpath, name);
}

// Keeps command_line.auxiliary as an array that ends with a null pointer. No count is stored, so
// the length is found by walking to that null on each call; a null array counts as empty.
void add_auxiliary(const char *name) {
  size_t count = 0;
  if (command_line.auxiliary != nullptr)
    while (command_line.auxiliary[count] != nullptr)
      count++;
  // Room for the old names, the new one and the closing null: with two names present, four slots
  // are allocated, the new name goes to index 2 and the null to index 3.
  command_line.auxiliary = static_cast<char **>(xrealloc(command_line.auxiliary, (count + 2) * sizeof(char *)));
  // The pointer itself is stored, not a copy, so the argument text has to stay valid for as long
  // as the list is used.
  command_line.auxiliary[count] = const_cast<char *>(name);
  command_line.auxiliary[count + 1] = nullptr;
}

void set_segment_start(const char *section, const char *text) {
  // The address is checked before the segment list is touched, so a bad number leaves no half-made
  // entry.
  uint64_t value = hex_or_die(text);
  // This points into the section text, which the callers pass as a string literal; the entry can
  // therefore keep the pointer without a copy. ".text-segment" becomes "text-segment".
  const char *name = section + 1;  // without the leading dot
  for (segment_entry *seg = segments; seg != nullptr; seg = seg->next) {
    if (strcmp(seg->name, name) == 0) {
      seg->value = value;
      return;
    }
  }
  // The new entry goes to the front of the global segments list. It is also handed to
  // lang_section_start, which ties the section address to this entry; section_start below passes
  // null there because it makes no entry.
  segment_entry *seg = static_cast<segment_entry *>(xmalloc(sizeof(segment_entry)));
  seg->name = name;
  seg->value = value;
  seg->used = false;
  seg->next = segments;
  segments = seg;
  lang_section_start(section, exp_intop(value), seg);
}

void section_start(const char *argument) {
  // The text is split at the first '='. For ".foo=0x1000" the name is ".foo", 4 characters in a
  // 5-byte buffer, and the value is 4096.
  const char *equals = strchr(argument, '=');
  if (equals == nullptr)
    einfo("%P%F: invalid argument to option \"--section-start\"\n");
  // Checked apart from the number so that a missing address gets its own message instead of being
  // reported as an invalid hex number.
  if (equals[1] == '\0')
    einfo("%P%F: missing argument(s) to option \"--section-start\"\n");
  uint64_t value = hex_or_die(equals + 1);
  size_t length = equals - argument;
  // The name needs its own terminated copy because the argument goes on with '='. It is not freed
  // here, since it is handed on to lang_section_start.
  char *name = static_cast<char *>(xmalloc(length + 1));
  memcpy(name, argument, length);
  name[length] = '\0';
  lang_section_start(name, exp_intop(value), nullptr);
}

// Parses a script file that must not count as the linker script.
void parse_side_script(const char *file, input_type mode) {
  // Saved before the open and put back right after it, so that a version script or dynamic list
  // leaves saved_script_handle as it was. The -T case reads that handle, so it must keep naming a
  // real linker script.
  FILE *saved = saved_script_handle;
  vyfile_open_command_file(file);
  saved_script_handle = saved;
  // Tells the shared parser which kind of text to expect, so it has to be set before yyparse
  // starts.
  parser_input = mode;
  yyparse();
}

void dynamic_list_adjustment() {
  // The data kind is kept because it includes the effect of the list kind: derive_settings sets
  // dynamic_list_used for both and dynamic_data for the data kind only.
  if (command_line.dynamic_list_kind != dynamic_list_data)
    command_line.dynamic_list_kind = dynamic_list_list;
  // Cancels an earlier -Bsymbolic, which would otherwise make derive_settings drop the list just
  // read. A -Bsymbolic further right sets the kind again and wins for a shared output.
  // -Bsymbolic-functions is left alone, as it works together with a dynamic list.
  if (command_line.symbolic_kind == symbolic_all)
    command_line.symbolic_kind = symbolic_unset;
}

// Shared by -r and -i, which pass false, and by -Ur and --task-link, which pass true. Apart from
// the constructor setting it changes the same three layout and input flags as -N. A later option
// can still change them, so position on the command line matters.
void set_relocatable(bool build_constructors) {
  link_info.relocatable = true;
  config.build_constructors = build_constructors;
  config.page_align_data = false;
  config.text_read_only = false;
  input_flags.dynamic = false;
}

// Each method writes both fields, so it replaces whatever -shared or an earlier option put there,
// and neither is left for derive_settings to fill in. The reporting methods take the level in
// force now. With --warn-unresolved-symbols before "report-all" both fields become warnings; with
// the two options swapped the result is the same, because the warning option rewrites error values
// already set.
void set_unresolved_symbols(parse_state &state, const char *method) {
  if (strcmp(method, "ignore-all") == 0) {
    link_info.unresolved_syms_in_objects = report_ignore;
    link_info.unresolved_syms_in_shared_libs = report_ignore;
  } else if (strcmp(method, "report-all") == 0) {
    link_info.unresolved_syms_in_objects = state.report_level;
    link_info.unresolved_syms_in_shared_libs = state.report_level;
  } else if (strcmp(method, "ignore-in-object-files") == 0) {
    link_info.unresolved_syms_in_objects = report_ignore;
    link_info.unresolved_syms_in_shared_libs = state.report_level;
  } else if (strcmp(method, "ignore-in-shared-libs") == 0) {
    link_info.unresolved_syms_in_objects = state.report_level;
    link_info.unresolved_syms_in_shared_libs = report_ignore;
  } else {
    einfo("%P%F: bad --unresolved-symbols option: %s\n", method);
  }
}

// -R: a directory (or a name that cannot be examined) is a run path.
void just_symbols(const char *name) {
  struct stat st;
  // stat follows symbolic links, so a link to a directory counts as a directory. A missing file
  // therefore gives no error here; its name simply becomes a run path.
  if (stat(name, &st) != 0 || S_ISDIR(st.st_mode)) {
    add_rpath(name);
    return;
  }
  lang_add_input_file(name, input_kind_symbols_only, nullptr);
}

// The settings derived once the last option has been read.
void derive_settings(parse_state &state) {
  // Fields no option has decided get the final report level. With no related option that is
  // report_error; after --warn-unresolved-symbols it is report_warning, wherever on the line that
  // option stood.
  if (link_info.unresolved_syms_in_objects == report_unset)
    link_info.unresolved_syms_in_objects = state.report_level;
  if (link_info.unresolved_syms_in_shared_libs == report_unset)
    link_info.unresolved_syms_in_shared_libs = state.report_level;

  // A negative check_section_addresses means that neither --check-sections nor --no-check-sections
  // was given. For relocatable output that becomes 0, while an explicit 1 from --check-sections is
  // kept.
  if (link_info.relocatable) {
    if (command_line.check_section_addresses < 0)
      command_line.check_section_addresses = 0;
    // -pie sets shared as well, so -r with -pie stops here with the same message. Checking after
    // the loop makes the order of the two options irrelevant.
    if (link_info.shared)
      einfo("%P%F: -r and -shared may not be used together\n");
  }

  // This has to come before the dynamic_list_kind tests below, because it may change the kind they
  // read. -Bsymbolic on a shared output drops any dynamic list. -Bsymbolic-functions turns into
  // the data kind, which then sets both dynamic_data and dynamic_list_used. When the output is not
  // shared, neither has an effect.
  if (command_line.symbolic_kind == symbolic_all && link_info.shared) {
    link_info.symbolic = true;
    link_info.dynamic_list = nullptr;
    command_line.dynamic_list_kind = dynamic_list_unset;
  } else if (command_line.symbolic_kind == symbolic_functions && link_info.shared) {
    command_line.dynamic_list_kind = dynamic_list_data;
  }
  if (command_line.dynamic_list_kind == dynamic_list_data) {
    link_info.dynamic_data = true;
    link_info.dynamic_list_used = true;
  } else if (command_line.dynamic_list_kind == dynamic_list_list) {
    link_info.dynamic_list_used = true;
  }

  // Tested after the loop, so -shared may stand to the right of -F or -f. -pie passes as well,
  // since it also sets shared.
  if (!link_info.shared) {
    if (command_line.filter != nullptr)
      einfo("%P%F: -F may not be used without -shared\n");
    if (command_line.auxiliary != nullptr)
      einfo("%P%F: -f may not be used without -shared\n");
  }

  // False only for a shared library proper: shared without pie. Static output, -r output and a
  // PIE, which has both flags set, all count as executable. The default after_parse hook reads
  // this to decide whether the entry symbol matters.
  link_info.executable = !(link_info.shared && !link_info.pie);

  // Relocations in relocatable output still refer to symbols, so -s is weakened to stripping
  // debugging symbols. Discarding is raised to discard_all only from discard_merge_locals, so a
  // choice made with -x, -X or --discard-none stays.
  if (link_info.strip == strip_all && link_info.relocatable) {
    link_info.strip = strip_debugger;
    if (link_info.discard == discard_merge_locals)
      link_info.discard = discard_all;
  }
}

// The -Y path: every non-empty piece between ';' is a search directory.
void add_default_dirlist(const char *dirlist) {
  // For "/a;;/b;" this adds "/a" and "/b": the empty piece has length 0 and is skipped, and the
  // last ';' leaves p at the terminator, which ends the loop.
  for (const char *p = dirlist; *p != '\0';) {
    const char *end = strchr(p, ';');
    size_t length = end != nullptr ? size_t(end - p) : strlen(p);
    if (length > 0) {
      // Copied because the piece ends at a ';' and not at a terminator. The copy is handed to the
      // search path, so it is not freed here.
      char *piece = static_cast<char *>(xmalloc(length + 1));
      memcpy(piece, p, length);
      piece[length] = '\0';
      // Passes the same flag as -L, so these directories are entered the same way as those the
      // user named with it.
      vyfile_add_library_path(piece, true);
    }
    if (end == nullptr)
      break;
    p = end + 1;
  }
}

void unrecognized_option(const char *argument) {
  // Without %F, so that the hint in the next message is printed as well before the program stops.
  einfo("%P: unrecognized option '%s'\n", argument);
  einfo("%P%F: use the --help option for usage information\n");
}

// Applies one option; false when the code has no action.
bool apply_option(parse_state &state, int code, int argc, char **argv, int last_optind) {
  // A code is either an option letter or an OPTION_ value. Long names share the letter of their
  // short form where the table gives them the same code, so "--output" arrives here as 'o'. The
  // argument, if there is one, is in getopt's global optarg, which is null for an optional
  // argument that was left out.
  switch (code) {
  case 1:  // a file name
    // The file is added while the line is still being read, so input_flags holds at this point
    // what the options to its left have set, such as --as-needed or -Bstatic.
    lang_add_input_file(optarg, input_kind_file, nullptr);
    break;
  case 'a':
    if (strcmp(optarg, "archive") == 0)
      input_flags.dynamic = false;
    else if (strcmp(optarg, "shared") == 0 || strcmp(optarg, "default") == 0)
      input_flags.dynamic = true;
    else
      einfo("%P%F: unrecognized -a option `%s'\n", optarg);
    break;
  case OPTION_ASSERT:
    // The four known keywords are accepted and have no effect; any other keyword is fatal.
    if (strcmp(optarg, "definitions") != 0 && strcmp(optarg, "nodefinitions") != 0 &&
        strcmp(optarg, "nosymbolic") != 0 && strcmp(optarg, "pure-text") != 0)
      einfo("%P%F: unrecognized -assert option `%s'\n", optarg);
    break;
  case 'A': vyfile_add_arch(optarg); break;
  case 'b': lang_add_target(optarg); break;
  case 'c':
    // Reads the file at once, so an MRI script takes effect at its place among the other options.
    // The parser mode has to be set before yyparse.
    vyfile_open_command_file(optarg);
    parser_input = input_mri_script;
    yyparse();
    break;
  case OPTION_CALL_SHARED: input_flags.dynamic = true; break;
  case OPTION_NON_SHARED: input_flags.dynamic = false; break;
  case OPTION_CREF:
    command_line.cref = true;
    link_info.notice_all = true;
    break;
  case 'd': command_line.force_common_definition = true; break;
  case OPTION_DEFSYM:
    // The option's own text becomes the parser input instead of a file. The counter is raised
    // before use, so the first --defsym is number 1 in messages.
    lex_redirect(optarg, "--defsym", ++defsym_count);
    parser_input = input_defsym;
    yyparse();
    break;
  case OPTION_DEMANGLE:
    demangling = true;
    // Without "=STYLE" demangling is just switched on and the current style stays. A style code of
    // 0 means the name was not recognised.
    if (optarg != nullptr) {
      int style = cplus_demangle_name_to_style(optarg);
      if (style == 0)
        einfo("%F%P: unknown demangling style `%s'\n", optarg);
      cplus_demangle_set_style(style);
    }
    break;
  case 'I': command_line.dynamic_linker = optarg; break;
  case OPTION_SYSROOT:  // used at start-up
    break;
  case OPTION_EB: command_line.endian = endian_request_big; break;
  case OPTION_EL: command_line.endian = endian_request_little; break;
  case OPTION_EMBEDDED_RELOCS: command_line.embedded_relocs = true; break;
  case 'E': link_info.export_dynamic = true; break;
  case OPTION_NO_EXPORT_DYNAMIC: link_info.export_dynamic = false; break;
  case 'e': lang_add_entry(optarg, true); break;
  case 'f': add_auxiliary(optarg); break;
  case 'F': command_line.filter = optarg; break;
  case 'g':
  case 'm':  // used at start-up
  case OPTION_IGNORE: break;
  // A bare -G, or one followed by something that does not start with a digit, does not get here:
  // rewrite_short_forms has already turned it into --shared.
  case 'G': {
    char *end = nullptr;
    unsigned long size = strtoul(optarg, &end, 0);
    if (end == optarg || *end != '\0')
      einfo("%P%F: invalid number `%s'\n", optarg);
    g_switch_value = unsigned(size);
    break;
  }
  case OPTION_HASH_SIZE: {
    char *end = nullptr;
    unsigned long size = strtoul(optarg, &end, 0);
    // Zero is refused because hash_table_size uses 0 for "no size chosen", as
    // --reduce-memory-overheads shows below. Unlike most errors here the message has no %F, so the
    // else is needed to keep the bad value out of config.
    if (end == optarg || *end != '\0' || size == 0)
      einfo("%P%X: --hash-size needs a numeric argument\n");
    else
      config.hash_table_size = unsigned(size);
    break;
  }
  case 'h': command_line.soname = optarg; break;
  case 'l': lang_add_input_file(optarg, input_kind_library, nullptr); break;
  case 'L': vyfile_add_library_path(optarg, true); break;
  // The name "-" stands for standard output here, as the help text of this option says. -M and
  // -Map write the same field, so the later of the two wins.
  case 'M': config.map_filename = "-"; break;
  case OPTION_MAP: config.map_filename = optarg; break;
  case 'n':
    config.page_align_data = false;
    input_flags.dynamic = false;
    break;
  case 'N':
    config.text_read_only = false;
    config.page_align_data = false;
    input_flags.dynamic = false;
    break;
  // Undoes the text and alignment settings of -N but leaves input_flags.dynamic alone. After "-N
  // --no-omagic" the inputs are still searched as static until an option such as -Bdynamic turns
  // that on again.
  case OPTION_NO_OMAGIC:
    config.text_read_only = true;
    config.page_align_data = true;
    break;
  case 'o': lang_add_output(optarg, 0); break;
  // Only zero or not zero is kept: "-O2" gives true and "-O0" false. A text that does not start
  // with a number converts to 0 and also gives false.
  case 'O': link_info.optimize = strtol(optarg, nullptr, 0) != 0; break;
  case OPTION_PLUGIN:
    if (plugin_opt_plugin(optarg) != 0)
      einfo("%P%F: %s: error loading plugin\n", plugin_error_plugin());
    break;
  case OPTION_PLUGIN_OPT:
    // The argument goes to the plugin loaded last, so -plugin-opt has to follow the -plugin it
    // belongs to.
    if (plugin_opt_plugin_arg(optarg) != 0)
      einfo("%P%F: bad -plugin-opt option\n");
    break;
  case 'q': link_info.emit_relocs = true; break;
  case 'r':
  case 'i':
    // "-rpath,a" reads as a cluster of letters beginning with 'r'.
    if (optind == last_optind)
      einfo("%P%F: bad -rpath option\n");
    set_relocatable(false);
    break;
  case 'R': just_symbols(optarg); break;
  case 's': link_info.strip = strip_all; break;
  case 'S': link_info.strip = strip_debugger; break;
  case OPTION_STRIP_DISCARDED: link_info.strip_discarded = true; break;
  case OPTION_NO_STRIP_DISCARDED: link_info.strip_discarded = false; break;
  case 't': trace_files = true; break;
  case 'T':
    // The handle of the earlier script is offered as previous_script_handle only while this script
    // is being parsed, and cleared again afterwards. It must be taken before the open, which may
    // replace saved_script_handle.
    previous_script_handle = saved_script_handle;
    vyfile_open_command_file(optarg);
    parser_input = input_script;
    yyparse();
    previous_script_handle = nullptr;
    break;
  // Only the name is kept here; unlike -T, nothing is opened or parsed at this point.
  case OPTION_DEFAULT_SCRIPT: command_line.default_script = optarg; break;
  case 'u': vylang_add_undef(optarg, true); break;
  case OPTION_UNIQUE:
    // Without a section name the setting covers all orphan sections; with one, just that name is
    // registered. The option can be repeated to name several.
    if (optarg == nullptr)
      config.unique_orphan_sections = true;
    else
      lang_add_unique(optarg);
    break;
  case OPTION_UR: set_relocatable(true); break;
  case OPTION_TASK_LINK:
    link_info.task_link = true;
    set_relocatable(true);
    break;
  case 'v':
    // -v prints the banner and goes on with the link, and version_printed records that it was
    // shown. The long --version has its own code although both stand in one table row: it adds the
    // legal notice and exits.
    vyversion(0);
    version_printed = true;
    break;
  // No break is needed, as xexit does not return.
  case OPTION_VERSION: vyversion(version_legal_notice); xexit(0);
  case 'V':
    vyversion(version_emulations);
    version_printed = true;
    break;
  case OPTION_VERBOSE:
    vyversion(version_emulations);
    version_printed = true;
    verbose = true;
    overflow_cutoff_limit = overflow_cutoff_none;
    // "--verbose" and "--verbose=1" do the same; from 2 upwards plugin symbols are reported too.
    if (optarg != nullptr) {
      uint64_t level = number_or_die(optarg);
      if (level > 1)
        report_plugin_symbols = true;
    }
    break;
  case 'x': link_info.discard = discard_all; break;
  case 'X': link_info.discard = discard_locals; break;
  case OPTION_DISCARD_NONE: link_info.discard = discard_none; break;
  case 'y': add_ysym(optarg); break;
  // An optional "P," in front is dropped, so "P,/a;/b" is kept as "/a;/b". The pointer refers to
  // the argument text, and a later -Y replaces an earlier one. The directories are added only
  // after the loop.
  case 'Y': state.default_dirlist = strncmp(optarg, "P,", 2) == 0 ? optarg + 2 : optarg; break;
  case '(':
    lang_enter_group();
    state.group_depth++;
    break;
  case ')':
    // Checked before lang_leave_group is called, so that call is made only while a group is open,
    // and the depth does not go below zero.
    if (state.group_depth == 0)
      einfo("%P%F: group ended before it began (--help for usage)\n");
    lang_leave_group();
    state.group_depth--;
    break;
  case OPTION_ACCEPT_UNKNOWN_INPUT_ARCH: command_line.accept_unknown_input_arch = true; break;
  case OPTION_NO_ACCEPT_UNKNOWN_INPUT_ARCH: command_line.accept_unknown_input_arch = false; break;
  case OPTION_ADD_DT_NEEDED_FOR_DYNAMIC: input_flags.copy_dt_needed_entries = true; break;
  case OPTION_NO_ADD_DT_NEEDED_FOR_DYNAMIC: input_flags.copy_dt_needed_entries = false; break;
  case OPTION_AS_NEEDED: input_flags.as_needed = true; break;
  case OPTION_NO_AS_NEEDED: input_flags.as_needed = false; break;
  // Only recorded. Whether it applies depends on -shared, which may still follow, so
  // derive_settings decides. The last of the symbolic and dynamic-list options on the line can
  // override the earlier ones.
  case OPTION_SYMBOLIC: command_line.symbolic_kind = symbolic_all; break;
  case OPTION_SYMBOLIC_FUNCTIONS: command_line.symbolic_kind = symbolic_functions; break;
  case OPTION_CHECK_SECTIONS: command_line.check_section_addresses = 1; break;
  case OPTION_NO_CHECK_SECTIONS: command_line.check_section_addresses = 0; break;
  case OPTION_WARN_FATAL: config.fatal_warnings = true; break;
  case OPTION_NO_WARN_FATAL: config.fatal_warnings = false; break;
  case OPTION_INIT: link_info.init_function = optarg; break;
  case OPTION_FINI: link_info.fini_function = optarg; break;
  case OPTION_FORCE_EXE_SUFFIX: command_line.force_exe_suffix = true; break;
  case OPTION_GC_SECTIONS: link_info.gc_sections = true; break;
  case OPTION_NO_GC_SECTIONS: link_info.gc_sections = false; break;
  case OPTION_PRINT_GC_SECTIONS: link_info.print_gc_sections = true; break;
  case OPTION_NO_PRINT_GC_SECTIONS: link_info.print_gc_sections = false; break;
  case OPTION_HELP: help(); xexit(0);
  case OPTION_NO_DEFINE_COMMON: command_line.inhibit_common_definition = true; break;
  case OPTION_NO_DEMANGLE: demangling = false; break;
  case OPTION_NO_KEEP_MEMORY: link_info.keep_memory = false; break;
  // Puts back the current report level in place of the report_ignore that -shared sets. It works
  // on either side of -shared, because -shared fills in unset fields only.
  case OPTION_NO_UNDEFINED: link_info.unresolved_syms_in_objects = state.report_level; break;
  case OPTION_ALLOW_SHLIB_UNDEFINED: link_info.unresolved_syms_in_shared_libs = report_ignore; break;
  case OPTION_NO_ALLOW_SHLIB_UNDEFINED: link_info.unresolved_syms_in_shared_libs = state.report_level; break;
  case OPTION_ALLOW_MULTIPLE_DEFINITION: link_info.allow_multiple_definition = true; break;
  case OPTION_NO_UNDEFINED_VERSION: link_info.allow_undefined_version = false; break;
  case OPTION_DEFAULT_SYMVER: link_info.default_symver = true; break;
  case OPTION_DEFAULT_IMPORTED_SYMVER: link_info.default_imported_symver = true; break;
  case OPTION_NO_WARN_MISMATCH: command_line.warn_mismatch = false; break;
  case OPTION_NO_WARN_SEARCH_MISMATCH: command_line.warn_search_mismatch = false; break;
  case OPTION_WHOLE_ARCHIVE: input_flags.whole_archive = true; break;
  case OPTION_NO_WHOLE_ARCHIVE: input_flags.whole_archive = false; break;
  case OPTION_NOINHIBIT_EXEC: force_make_executable = true; break;
  case OPTION_NOSTDLIB: config.only_command_line_lib_dirs = true; break;
  case OPTION_OFORMAT: lang_add_output_format(optarg, nullptr, nullptr, 0); break;
  case OPTION_PRINT_OUTPUT_FORMAT: command_line.print_output_format = true; break;
  case OPTION_REDUCE_MEMORY_OVERHEADS:
    link_info.reduce_memory_overheads = true;
    // The default of 1021 gives way to a --hash-size already read, and a --hash-size further right
    // overwrites it, so an explicit size wins in either order.
    if (config.hash_table_size == 0)
      config.hash_table_size = 1021;
    break;
  case OPTION_RELAX: command_line.relax_state = relax_enabled; break;
  case OPTION_NO_RELAX: command_line.relax_state = relax_disabled_by_user; break;
  case OPTION_RETAIN_SYMBOLS_FILE: add_keepsyms_file(optarg); break;
  case OPTION_RPATH: add_rpath(optarg); break;
  // Appends without the duplicate check that add_rpath makes, so a path given twice appears twice
  // in this list.
  case OPTION_RPATH_LINK: append_to_list(&command_line.rpath_link, optarg); break;
  case OPTION_SHARED:
    // The emulation sets shared_supported in its before_parse hook, so that hook has to run before
    // the options are read.
    if (!config.shared_supported)
      einfo("%P%F: -shared not supported\n");
    link_info.shared = true;
    // Unresolved symbols are ignored by default in a shared library. The unset tests protect an
    // earlier choice: "--no-undefined -shared" still reports those in object files, while the
    // field for shared libraries becomes report_ignore.
    if (link_info.unresolved_syms_in_objects == report_unset)
      link_info.unresolved_syms_in_objects = report_ignore;
    if (link_info.unresolved_syms_in_shared_libs == report_unset)
      link_info.unresolved_syms_in_shared_libs = report_ignore;
    break;
  case OPTION_PIE:
    if (!config.shared_supported)
      einfo("%P%F: -pie not supported\n");
    // A PIE is marked as shared and pie together, and derive_settings reads the pair as an
    // executable. Unlike -shared this does not touch the unresolved-symbol fields, so they end up
    // with the normal report level.
    link_info.shared = true;
    link_info.pie = true;
    break;
  case OPTION_SORT_COMMON:
    // Plain "--sort-common" means descending order.
    if (optarg == nullptr || strcmp(optarg, "descending") == 0)
      config.sort_common = sort_common_descending;
    else if (strcmp(optarg, "ascending") == 0)
      config.sort_common = sort_common_ascending;
    else
      einfo("%P%F: invalid common section sorting option: %s\n", optarg);
    break;
  case OPTION_SORT_SECTION:
    if (strcmp(optarg, "name") == 0)
      sort_section = sort_by_name;
    else if (strcmp(optarg, "alignment") == 0)
      sort_section = sort_by_alignment;
    else
      einfo("%P%F: invalid section sorting option: %s\n", optarg);
    break;
  case OPTION_SPARE_DYNAMIC_TAGS: link_info.spare_dynamic_tags = unsigned(strtoul(optarg, nullptr, 0)); break;
  // The size is optional and defaults to 1.
  case OPTION_SPLIT_BY_FILE: config.split_by_file = optarg != nullptr ? strtoull(optarg, nullptr, 0) : 1; break;
  case OPTION_SPLIT_BY_RELOC:
    // Without a count the limit is 32768 relocations.
    config.split_by_reloc = optarg != nullptr ? uint32_t(strtoul(optarg, nullptr, 0)) : 32768;
    break;
  case OPTION_STATS: config.stats = true; break;
  case OPTION_TARGET_HELP:
    // Ends the program at once, without the clean-up hook.
    vyemul_list_emulation_options(stdout);
    fflush(stdout);
    exit(0);
  case OPTION_TRADITIONAL_FORMAT: link_info.traditional_format = true; break;
  case OPTION_SECTION_START: section_start(optarg); break;
  case OPTION_TBSS: set_segment_start(".bss", optarg); break;
  case OPTION_TDATA: set_segment_start(".data", optarg); break;
  case OPTION_TTEXT: set_segment_start(".text", optarg); break;
  // This name is not preceded by a real section in the other cases' sense; set_segment_start
  // stores it as "text-segment" in the segments list, next to "text" for -Ttext.
  case OPTION_TTEXT_SEGMENT: set_segment_start(".text-segment", optarg); break;
  case OPTION_UNRESOLVED_SYMBOLS: set_unresolved_symbols(state, optarg); break;
  case OPTION_WARN_UNRESOLVED_SYMBOLS:
    // Fields already set to report_error are lowered here, and report_level covers options still
    // to come and fields still unset. Fields holding report_ignore are left alone, so "-shared
    // --warn-unresolved-symbols" does not start to report anything.
    if (link_info.unresolved_syms_in_objects == report_error)
      link_info.unresolved_syms_in_objects = report_warning;
    if (link_info.unresolved_syms_in_shared_libs == report_error)
      link_info.unresolved_syms_in_shared_libs = report_warning;
    state.report_level = report_warning;
    break;
  case OPTION_ERROR_UNRESOLVED_SYMBOLS:
    // The mirror image of the case above: warnings become errors and ignored kinds stay ignored.
    // With both options on the line the later one wins.
    if (link_info.unresolved_syms_in_objects == report_warning)
      link_info.unresolved_syms_in_objects = report_error;
    if (link_info.unresolved_syms_in_shared_libs == report_warning)
      link_info.unresolved_syms_in_shared_libs = report_error;
    state.report_level = report_error;
    break;
  case OPTION_VERSION_SCRIPT: parse_side_script(optarg, input_version_script); break;
  case OPTION_VERSION_EXPORTS_SECTION: command_line.version_exports_section = optarg; break;
  case OPTION_DYNAMIC_LIST:
    // The list is read first and the kind adjusted afterwards; the two built-in C++ lists below
    // follow the same order.
    parse_side_script(optarg, input_dynamic_list);
    dynamic_list_adjustment();
    break;
  case OPTION_DYNAMIC_LIST_CPP_NEW:
    lang_append_dynamic_list_cpp_new();
    dynamic_list_adjustment();
    break;
  case OPTION_DYNAMIC_LIST_CPP_TYPEINFO:
    lang_append_dynamic_list_cpp_typeinfo();
    dynamic_list_adjustment();
    break;
  case OPTION_DYNAMIC_LIST_DATA:
    // Replaces the list kind without a test, since the data kind covers it. An earlier -Bsymbolic
    // is cancelled for the same reason as in dynamic_list_adjustment.
    command_line.dynamic_list_kind = dynamic_list_data;
    if (command_line.symbolic_kind == symbolic_all)
      command_line.symbolic_kind = symbolic_unset;
    break;
  case OPTION_WARN_COMMON: config.warn_common = true; break;
  case OPTION_WARN_CONSTRUCTORS: config.warn_constructors = true; break;
  case OPTION_WARN_MULTIPLE_GP: config.warn_multiple_gp = true; break;
  case OPTION_WARN_ONCE: config.warn_once = true; break;
  case OPTION_WARN_SECTION_ALIGN: config.warn_section_align = true; break;
  case OPTION_WARN_SHARED_TEXTREL: link_info.warn_shared_textrel = true; break;
  case OPTION_WARN_ALTERNATE_EM: link_info.warn_alternate_em = true; break;
  case OPTION_WRAP: add_wrap(optarg); break;
  case OPTION_NO_POISON_SYSTEM_DIRECTORIES: command_line.poison_system_directories = false; break;
  case OPTION_ERROR_POISON_SYSTEM_DIRECTORIES: command_line.error_poison_system_directories = true; break;
  // optind may already have moved past the argument, so last_optind is used to name the one that
  // failed.
  case '?': unrecognized_option(argv[last_optind]); break;
  // Reached for a code with no case above. parse_args answers the false with a fatal message that
  // points to --help.
  default: (void)argc; return false;
  }
  return true;
}

// ---- option tables for the parser --------------------------------------------

struct option_tables {
  // The three tables are xmalloc'd and belong to parse_args, which frees them after the loop. They
  // must stay alive until then, because getopt reads them on each call.
  char *shortopts;
  long_option *longopts;
  long_option *really_longopts;
};

long_option long_row(const vy_option &row) {
  // With a null flag getopt returns the code as the result of the call, which is what apply_option
  // switches on.
  return long_option{row.long_name, row.has_arg, row.flag, row.code};
}

option_tables build_option_tables() {
  // Starts at 1 for the leading '-'. Each letter then needs one place plus one ':' for has_arg 1
  // or two for has_arg 2, so 'A', which takes an argument, adds 2 for "A:".
  int short_length = 1;
  int long_count = 0, really_long_count = 0;
  for (const vy_option &row : vy_options) {
    if (row.short_name != '\0')
      short_length += 1 + row.has_arg;
    if (row.long_name == nullptr)
      continue;
    // Rows in the second table are kept away from getopt_long_only, which also accepts long names
    // after a single dash. That way "-omagic" is read as -o with the file name "magic", while
    // "--omagic" is found when parse_args reads the argument again.
    if (row.control == exactly_two_dashes)
      really_long_count++;
    else
      long_count++;
  }

  option_tables t;
  // One more place than counted for the terminator, and one more row in each long table for the
  // closing empty row.
  t.shortopts = static_cast<char *>(xmalloc(short_length + 1));
  t.longopts = static_cast<long_option *>(xmalloc(sizeof(long_option) * (long_count + 1)));
  t.really_longopts = static_cast<long_option *>(xmalloc(sizeof(long_option) * (really_long_count + 1)));

  // A leading '-' makes the parser hand back file names in order, as code 1.
  int is = 0, il = 0, irl = 0;
  t.shortopts[is++] = '-';
  // This pass must use the same conditions as the counting pass above; a row counted differently
  // from how it is stored would overrun a table or leave a gap.
  for (const vy_option &row : vy_options) {
    if (row.short_name != '\0') {
      t.shortopts[is++] = row.short_name;
      for (int i = 0; i < row.has_arg; i++)
        t.shortopts[is++] = ':';
    }
    if (row.long_name == nullptr)
      continue;
    if (row.control == exactly_two_dashes)
      t.really_longopts[irl++] = long_row(row);
    else
      t.longopts[il++] = long_row(row);
  }
  t.shortopts[is] = '\0';
  // getopt has no row count and stops at a row whose name is null, so both tables need this end
  // marker.
  t.longopts[il] = long_option{nullptr, 0, nullptr, 0};
  t.really_longopts[irl] = long_option{nullptr, 0, nullptr, 0};

  // Comes last because the emulation extends finished tables. The lengths leave out the
  // terminators, and the addresses are passed because growing a table may move it; t then holds
  // the new pointers.
  vyemul_add_options(is, &t.shortopts, il, &t.longopts, irl, &t.really_longopts);
  return t;
}

// "-G" without a number after it means "--shared"; "-lNAME" is
// "--library=NAME", so that long-option matching cannot read it as an
// abbreviation of another option.
void rewrite_short_forms(int argc, char **argv) {
  // Starts at 1 to leave the program name alone.
  for (int i = 1; i < argc; i++) {
    // The end of the line is tested before argv[i + 1] is read, because the entry after the last
    // argument is null. "-G 8" stays as it is, while "-G main.o" becomes "--shared main.o".
    if (strcmp(argv[i], "-G") == 0 && (i + 1 == argc || argv[i + 1][0] < '0' || argv[i + 1][0] > '9')) {
      argv[i] = const_cast<char *>("--shared");
    } else if (strncmp(argv[i], "-l", 2) == 0 && argv[i][2] != '\0') {
      // "--library=" has 10 characters, so "-lm" needs 10 + 1 + 1 = 12 bytes for "--library=m". A
      // bare "-l" is not changed and takes its name from the next argument.
      size_t length = strlen("--library=") + strlen(argv[i] + 2) + 1;
      char *library = static_cast<char *>(xmalloc(length));
      snprintf(library, length, "--library=%s", argv[i] + 2);
      // The new text stays allocated, since argv now refers to it and optarg will point into it
      // when the option is read.
      argv[i] = library;
    }
  }
}

// ---- help ----------------------------------------------------------------------

void print_letter_form(const vy_option &row, int &column) {
  // printf returns the number of characters written, so column follows the cursor and help can
  // line up the descriptions.
  column += printf("-%c", row.short_name);
  if (row.arg_label != nullptr) {
    // An optional argument is shown right against the letter, because getopt accepts it only when
    // it is attached.
    if (row.has_arg != optional_argument)
      column += printf(" ");
    column += printf("%s", row.arg_label);
  }
}

void print_long_form(const vy_option &row, int &column) {
  // Rows marked two_dashes and exactly_two_dashes look the same here, although the parser treats
  // them differently.
  const char *dashes = row.control == one_dash ? "-" : "--";
  column += printf("%s%s", dashes, row.long_name);
  if (row.arg_label != nullptr)
    column += printf(" %s", row.arg_label);
}

}  // namespace

void help() {
  printf("Usage: %s [options] file...\n", program_name);
  printf("Options:\n");
  for (int i = 0; i < vy_option_count; i++) {
    // Rows without help text have been printed already as part of the group started by the row
    // above them.
    if (vy_options[i].help == nullptr)
      continue;
    // Finds the end of the group: the row with the help text and the rows after it that have none.
    // They are printed together as one entry, as with "-shared, -Bshareable".
    int end = i + 1;
    while (end < vy_option_count && vy_options[end].help == nullptr)
      end++;
    if (vy_options[i].control == no_help)
      continue;

    int column = printf("  ");
    bool comma = false;
    for (int j = i; j < end; j++) {
      // Rows marked no_help can sit inside another option's group, as add-needed does, so they
      // have to be skipped here and again in the loop for long names.
      if (vy_options[j].short_name == '\0' || vy_options[j].control == no_help)
        continue;
      if (comma)
        column += printf(", ");
      print_letter_form(vy_options[j], column);
      comma = true;
    }
    for (int j = i; j < end; j++) {
      if (vy_options[j].long_name == nullptr || vy_options[j].control == no_help)
        continue;
      if (comma)
        column += printf(", ");
      print_long_form(vy_options[j], column);
      comma = true;
    }
    // Descriptions start at column 30. "  -e ADDRESS, --entry ADDRESS" is 29 characters wide, so
    // its text follows after one space. "  -A ARCH, --architecture ARCH" is 30 wide, so its text
    // moves to a new line and is indented by 30. The test also keeps the padding width below from
    // reaching zero.
    if (column > 29) {
      printf("\n");
      column = 0;
    }
    printf("%*s%s\n", 30 - column, "", vy_options[i].help);
  }
  // The 7 is the width of "  @FILE", which puts the text in the same column as the entries above.
  printf("  @FILE%*sRead options from FILE\n", 30 - 7, "");

  printf("%s: supported targets:", program_name);
  const char **targets = qel_target_list();
  for (const char **t = targets; t != nullptr && *t != nullptr; t++)
    printf(" %s", *t);
  // Only the array is released, not the names in it.
  free(targets);
  printf("\n");

  printf("%s: supported emulations: ", program_name);
  vyemul_list_emulations(stdout);
  printf("\n");

  printf("%s: emulation specific options:\n", program_name);
  vyemul_list_emulation_options(stdout);
  printf("\n");
  printf("Report bugs to %s\n", VY_BUG_REPORT_ADDRESS);
}

void parse_args(unsigned argc_unsigned, char **argv) {
  int argc = int(argc_unsigned);
  // Calls the emulation's add_options hook, so the emulation must have been chosen by now.
  option_tables tables = build_option_tables();
  rewrite_short_forms(argc, argv);

  parse_state state;
  // Keeps getopt from printing its own messages. A '?' from the first call is not yet an error, as
  // the second table may still know the option.
  opterr = 0;
  // No valid optind has this value, so the first argument counts as new and is offered to the
  // emulation.
  int last_optind = -1;
  for (;;) {
    // The emulation sees each new argument first.
    if (optind != last_optind && vyemul_parse_args(argc, argv))
      continue;
    // Remembers where this argument starts. The value is used to read the argument again, to name
    // it in an error and to notice a cluster such as "-st": while optind stays the same, the
    // emulation is not asked about the argument a second time.
    last_optind = optind;

    int longind = 0;
    int code = getopt_long_only(argc, argv, tables.shortopts, tables.longopts, &longind);
    if (code == '?') {
      // Some options are spelled only with two dashes: read the same
      // argument again against those.
      optind = last_optind;
      // The option string "-" has no letters; it only keeps file names in order. A second '?' goes
      // on to apply_option, which reports the argument.
      code = getopt_long(argc, argv, "-", tables.really_longopts, &longind);
    }
    if (code == -1)
      break;
    // The emulation comes first here as well, so it can take over a code that apply_option would
    // handle.
    if (vyemul_handle_option(code))
      continue;
    if (!apply_option(state, code, argc, argv, last_optind))
      einfo("%P%F: use the --help option for usage information\n");
  }

  free(tables.shortopts);
  free(tables.longopts);
  free(tables.really_longopts);

  // Groups still open at the end of the line are closed without a message, so that each
  // lang_enter_group has its lang_leave_group.
  while (state.group_depth > 0) {
    lang_leave_group();
    state.group_depth--;
  }
  // Added after the loop, so the -Y directories are entered after those from -L, wherever -Y stood
  // on the line.
  if (state.default_dirlist != nullptr)
    add_default_dirlist(state.default_dirlist);
  // Has to be the last step, because it combines options that may come in any order and needs the
  // final report level.
  derive_settings(state);
}

// ---- the option table ----------------------------------------------------------
// In the order of the help text.  A row without help text is another form of
// the nearest row above it that has one.

#define NL32 "\n                                "

// Rows with a null long name provide just a letter; their code of 0 is not used, since getopt
// returns the letter itself. Names such as "hash-size=<NUMBER>" carry their label for the help
// text; "--hash-size=97" still finds the row, because getopt accepts an unambiguous beginning of a
// name.
const vy_option vy_options[vy_option_count] = {
    {nullptr, 1, nullptr, 0, 'a', "KEYWORD", "Shared library control for HP/UX compatibility", one_dash},
    {"architecture", 1, nullptr, 'A', 'A', "ARCH", "Set architecture", two_dashes},
    {"format", 1, nullptr, 'b', 'b', "TARGET", "Specify target for following input files", two_dashes},
    {"mri-script", 1, nullptr, 'c', 'c', "FILE", "Read MRI format linker script", two_dashes},
    {"dc", 0, nullptr, 'd', 'd', nullptr, "Force common symbols to be defined", one_dash},
    {"dp", 0, nullptr, 'd', '\0', nullptr, nullptr, one_dash},
    {"entry", 1, nullptr, 'e', 'e', "ADDRESS", "Set start address", two_dashes},
    {"export-dynamic", 0, nullptr, 'E', 'E', nullptr, "Export all dynamic symbols", two_dashes},
    {"no-export-dynamic", 0, nullptr, OPTION_NO_EXPORT_DYNAMIC, '\0', nullptr, "Undo the effect of --export-dynamic",
     two_dashes},
    {"EB", 0, nullptr, OPTION_EB, '\0', nullptr, "Link big-endian objects", one_dash},
    {"EL", 0, nullptr, OPTION_EL, '\0', nullptr, "Link little-endian objects", one_dash},
    {"auxiliary", 1, nullptr, 'f', 'f', "SHLIB", "Auxiliary filter for shared object symbol table", two_dashes},
    {"filter", 1, nullptr, 'F', 'F', "SHLIB", "Filter for shared object symbol table", two_dashes},
    {nullptr, 0, nullptr, 0, 'g', nullptr, "Ignored", one_dash},
    {"gpsize", 1, nullptr, 'G', 'G', "SIZE", "Small data size (if no size, same as --shared)", two_dashes},
    {"soname", 1, nullptr, 'h', 'h', "FILENAME", "Set internal name of shared library", one_dash},
    {"dynamic-linker", 1, nullptr, 'I', 'I', "PROGRAM", "Set PROGRAM as the dynamic linker to use", two_dashes},
    {"library", 1, nullptr, 'l', 'l', "LIBNAME", "Search for library LIBNAME", two_dashes},
    {"library-path", 1, nullptr, 'L', 'L', "DIRECTORY", "Add DIRECTORY to library search path", two_dashes},
    {"sysroot=<DIRECTORY>", 1, nullptr, OPTION_SYSROOT, '\0', nullptr, "Override the default sysroot location",
     two_dashes},
    {nullptr, 1, nullptr, 0, 'm', "EMULATION", "Set emulation", one_dash},
    {"print-map", 0, nullptr, 'M', 'M', nullptr, "Print map file on standard output", two_dashes},
    {"nmagic", 0, nullptr, 'n', 'n', nullptr, "Do not page align data", two_dashes},
    {"omagic", 0, nullptr, 'N', 'N', nullptr, "Do not page align data, do not make text readonly", exactly_two_dashes},
    {"no-omagic", 0, nullptr, OPTION_NO_OMAGIC, '\0', nullptr, "Page align data, make text readonly",
     exactly_two_dashes},
    {"output", 1, nullptr, 'o', 'o', "FILE", "Set output file name", exactly_two_dashes},
    {nullptr, 1, nullptr, 0, 'O', nullptr, "Optimize output file", one_dash},
    {"plugin", 1, nullptr, OPTION_PLUGIN, '\0', "PLUGIN", "Load named plugin", one_dash},
    {"plugin-opt", 1, nullptr, OPTION_PLUGIN_OPT, '\0', "ARG", "Send arg to last-loaded plugin", one_dash},
    {"flto", 2, nullptr, OPTION_IGNORE, '\0', nullptr, "Ignored for GCC LTO option compatibility", one_dash},
    {"flto-partition=", 1, nullptr, OPTION_IGNORE, '\0', nullptr, nullptr, one_dash},
    {"Qy", 0, nullptr, OPTION_IGNORE, '\0', nullptr, "Ignored for SVR4 compatibility", one_dash},
    {"emit-relocs", 0, nullptr, 'q', 'q', nullptr, "Generate relocations in final output", two_dashes},
    {"relocatable", 0, nullptr, 'r', 'r', nullptr, "Generate relocatable output", two_dashes},
    {nullptr, 0, nullptr, 0, 'i', nullptr, nullptr, one_dash},
    {"just-symbols", 1, nullptr, 'R', 'R', "FILE", "Just link symbols (if directory, same as --rpath)", two_dashes},
    {"strip-all", 0, nullptr, 's', 's', nullptr, "Strip all symbols", two_dashes},
    {"strip-debug", 0, nullptr, 'S', 'S', nullptr, "Strip debugging symbols", two_dashes},
    {"strip-discarded", 0, nullptr, OPTION_STRIP_DISCARDED, '\0', nullptr, "Strip symbols in discarded sections",
     two_dashes},
    {"no-strip-discarded", 0, nullptr, OPTION_NO_STRIP_DISCARDED, '\0', nullptr,
     "Do not strip symbols in discarded sections", two_dashes},
    {"trace", 0, nullptr, 't', 't', nullptr, "Trace file opens", two_dashes},
    {"script", 1, nullptr, 'T', 'T', "FILE", "Read linker script", two_dashes},
    {"default-script", 1, nullptr, OPTION_DEFAULT_SCRIPT, '\0', "FILE", "Read default linker script", two_dashes},
    {"dT", 1, nullptr, OPTION_DEFAULT_SCRIPT, '\0', nullptr, nullptr, one_dash},
    {"undefined", 1, nullptr, 'u', 'u', "SYMBOL", "Start with undefined reference to SYMBOL", two_dashes},
    {"unique", 2, nullptr, OPTION_UNIQUE, '\0', "[=SECTION]", "Don't merge input [SECTION | orphan] sections",
     two_dashes},
    {"Ur", 0, nullptr, OPTION_UR, '\0', nullptr, "Build global constructor/destructor tables", one_dash},
    {"version", 0, nullptr, OPTION_VERSION, 'v', nullptr, "Print version information", two_dashes},
    {nullptr, 0, nullptr, 0, 'V', nullptr, "Print version and emulation information", one_dash},
    {"discard-all", 0, nullptr, 'x', 'x', nullptr, "Discard all local symbols", two_dashes},
    {"discard-locals", 0, nullptr, 'X', 'X', nullptr, "Discard temporary local symbols (default)", two_dashes},
    {"discard-none", 0, nullptr, OPTION_DISCARD_NONE, '\0', nullptr, "Don't discard any local symbols", two_dashes},
    {"trace-symbol", 1, nullptr, 'y', 'y', "SYMBOL", "Trace mentions of SYMBOL", two_dashes},
    {nullptr, 1, nullptr, 0, 'Y', "PATH", "Default search path for Solaris compatibility", one_dash},
    {"start-group", 0, nullptr, '(', '(', nullptr, "Start a group", two_dashes},
    {"end-group", 0, nullptr, ')', ')', nullptr, "End a group", two_dashes},
    {"accept-unknown-input-arch", 0, nullptr, OPTION_ACCEPT_UNKNOWN_INPUT_ARCH, '\0', nullptr,
     "Accept input files whose architecture cannot be determined", two_dashes},
    {"no-accept-unknown-input-arch", 0, nullptr, OPTION_NO_ACCEPT_UNKNOWN_INPUT_ARCH, '\0', nullptr,
     "Reject input files whose architecture is unknown", two_dashes},
    {"add-needed", 0, nullptr, OPTION_ADD_DT_NEEDED_FOR_DYNAMIC, '\0', nullptr, nullptr, no_help},
    {"no-add-needed", 0, nullptr, OPTION_NO_ADD_DT_NEEDED_FOR_DYNAMIC, '\0', nullptr, nullptr, no_help},
    {"as-needed", 0, nullptr, OPTION_AS_NEEDED, '\0', nullptr, "Only set DT_NEEDED for following dynamic libs if used",
     two_dashes},
    {"no-as-needed", 0, nullptr, OPTION_NO_AS_NEEDED, '\0', nullptr,
     "Always set DT_NEEDED for dynamic libraries mentioned on" NL32 "the command line", two_dashes},
    {"assert", 1, nullptr, OPTION_ASSERT, '\0', "KEYWORD", "Ignored for SunOS compatibility", one_dash},
    {"Bdynamic", 0, nullptr, OPTION_CALL_SHARED, '\0', nullptr, "Link against shared libraries", one_dash},
    {"dy", 0, nullptr, OPTION_CALL_SHARED, '\0', nullptr, nullptr, one_dash},
    {"call_shared", 0, nullptr, OPTION_CALL_SHARED, '\0', nullptr, nullptr, one_dash},
    {"Bstatic", 0, nullptr, OPTION_NON_SHARED, '\0', nullptr, "Do not link against shared libraries", one_dash},
    {"dn", 0, nullptr, OPTION_NON_SHARED, '\0', nullptr, nullptr, one_dash},
    {"non_shared", 0, nullptr, OPTION_NON_SHARED, '\0', nullptr, nullptr, one_dash},
    {"static", 0, nullptr, OPTION_NON_SHARED, '\0', nullptr, nullptr, one_dash},
    {"Bsymbolic", 0, nullptr, OPTION_SYMBOLIC, '\0', nullptr, "Bind global references locally", one_dash},
    {"Bsymbolic-functions", 0, nullptr, OPTION_SYMBOLIC_FUNCTIONS, '\0', nullptr,
     "Bind global function references locally", one_dash},
    {"check-sections", 0, nullptr, OPTION_CHECK_SECTIONS, '\0', nullptr,
     "Check section addresses for overlaps (default)", two_dashes},
    {"no-check-sections", 0, nullptr, OPTION_NO_CHECK_SECTIONS, '\0', nullptr,
     "Do not check section addresses for overlaps", two_dashes},
    {"copy-dt-needed-entries", 0, nullptr, OPTION_ADD_DT_NEEDED_FOR_DYNAMIC, '\0', nullptr,
     "Copy DT_NEEDED links mentioned inside DSOs that follow", two_dashes},
    {"no-copy-dt-needed-entries", 0, nullptr, OPTION_NO_ADD_DT_NEEDED_FOR_DYNAMIC, '\0', nullptr,
     "Do not copy DT_NEEDED links mentioned inside DSOs that follow", two_dashes},
    {"cref", 0, nullptr, OPTION_CREF, '\0', nullptr, "Output cross reference table", two_dashes},
    {"defsym", 1, nullptr, OPTION_DEFSYM, '\0', "SYMBOL=EXPRESSION", "Define a symbol", two_dashes},
    {"demangle", 2, nullptr, OPTION_DEMANGLE, '\0', "[=STYLE]", "Demangle symbol names [using STYLE]", two_dashes},
    {"embedded-relocs", 0, nullptr, OPTION_EMBEDDED_RELOCS, '\0', nullptr, "Generate embedded relocs", two_dashes},
    {"fatal-warnings", 0, nullptr, OPTION_WARN_FATAL, '\0', nullptr, "Treat warnings as errors", two_dashes},
    {"no-fatal-warnings", 0, nullptr, OPTION_NO_WARN_FATAL, '\0', nullptr, "Do not treat warnings as errors (default)",
     two_dashes},
    {"fini", 1, nullptr, OPTION_FINI, '\0', "SYMBOL", "Call SYMBOL at unload-time", one_dash},
    {"force-exe-suffix", 0, nullptr, OPTION_FORCE_EXE_SUFFIX, '\0', nullptr,
     "Force generation of file with .exe suffix", two_dashes},
    {"gc-sections", 0, nullptr, OPTION_GC_SECTIONS, '\0', nullptr, "Remove unused sections (on some targets)",
     two_dashes},
    {"no-gc-sections", 0, nullptr, OPTION_NO_GC_SECTIONS, '\0', nullptr, "Don't remove unused sections (default)",
     two_dashes},
    {"print-gc-sections", 0, nullptr, OPTION_PRINT_GC_SECTIONS, '\0', nullptr, "List removed unused sections on stderr",
     two_dashes},
    {"no-print-gc-sections", 0, nullptr, OPTION_NO_PRINT_GC_SECTIONS, '\0', nullptr,
     "Do not list removed unused sections", two_dashes},
    {"hash-size=<NUMBER>", 1, nullptr, OPTION_HASH_SIZE, '\0', nullptr, "Set default hash table size close to <NUMBER>",
     two_dashes},
    {"help", 0, nullptr, OPTION_HELP, '\0', nullptr, "Print option help", two_dashes},
    {"init", 1, nullptr, OPTION_INIT, '\0', "SYMBOL", "Call SYMBOL at load-time", one_dash},
    {"Map", 1, nullptr, OPTION_MAP, '\0', "FILE", "Write a map file", one_dash},
    {"no-define-common", 0, nullptr, OPTION_NO_DEFINE_COMMON, '\0', nullptr, "Do not define Common storage",
     two_dashes},
    {"no-demangle", 0, nullptr, OPTION_NO_DEMANGLE, '\0', nullptr, "Do not demangle symbol names", two_dashes},
    {"no-keep-memory", 0, nullptr, OPTION_NO_KEEP_MEMORY, '\0', nullptr, "Use less memory and more disk I/O",
     two_dashes},
    {"no-undefined", 0, nullptr, OPTION_NO_UNDEFINED, '\0', nullptr,
     "Do not allow unresolved references in object files", two_dashes},
    {"allow-shlib-undefined", 0, nullptr, OPTION_ALLOW_SHLIB_UNDEFINED, '\0', nullptr,
     "Allow unresolved references in shared libraries", two_dashes},
    {"no-allow-shlib-undefined", 0, nullptr, OPTION_NO_ALLOW_SHLIB_UNDEFINED, '\0', nullptr,
     "Do not allow unresolved references in shared libs", two_dashes},
    {"allow-multiple-definition", 0, nullptr, OPTION_ALLOW_MULTIPLE_DEFINITION, '\0', nullptr,
     "Allow multiple definitions", two_dashes},
    {"no-undefined-version", 0, nullptr, OPTION_NO_UNDEFINED_VERSION, '\0', nullptr, "Disallow undefined version",
     two_dashes},
    {"default-symver", 0, nullptr, OPTION_DEFAULT_SYMVER, '\0', nullptr, "Create default symbol version", two_dashes},
    {"default-imported-symver", 0, nullptr, OPTION_DEFAULT_IMPORTED_SYMVER, '\0', nullptr,
     "Create default symbol version for imported symbols", two_dashes},
    {"no-warn-mismatch", 0, nullptr, OPTION_NO_WARN_MISMATCH, '\0', nullptr, "Don't warn about mismatched input files",
     two_dashes},
    {"no-warn-search-mismatch", 0, nullptr, OPTION_NO_WARN_SEARCH_MISMATCH, '\0', nullptr,
     "Don't warn on finding an incompatible library", two_dashes},
    {"no-whole-archive", 0, nullptr, OPTION_NO_WHOLE_ARCHIVE, '\0', nullptr, "Turn off --whole-archive", two_dashes},
    {"noinhibit-exec", 0, nullptr, OPTION_NOINHIBIT_EXEC, '\0', nullptr, "Create an output file even if errors occur",
     two_dashes},
    {"noinhibit_exec", 0, nullptr, OPTION_NOINHIBIT_EXEC, '\0', nullptr, nullptr, one_dash},
    {"nostdlib", 0, nullptr, OPTION_NOSTDLIB, '\0', nullptr,
     "Only use library directories specified on" NL32 "the command line", one_dash},
    {"oformat", 1, nullptr, OPTION_OFORMAT, '\0', "TARGET", "Specify target of output file", exactly_two_dashes},
    {"print-output-format", 0, nullptr, OPTION_PRINT_OUTPUT_FORMAT, '\0', nullptr, "Print default output format",
     two_dashes},
    {"qmagic", 0, nullptr, OPTION_IGNORE, '\0', nullptr, "Ignored for Linux compatibility", one_dash},
    {"reduce-memory-overheads", 0, nullptr, OPTION_REDUCE_MEMORY_OVERHEADS, '\0', nullptr,
     "Reduce memory overheads, possibly taking much longer", two_dashes},
    {"relax", 0, nullptr, OPTION_RELAX, '\0', nullptr, "Reduce code size by using target specific optimizations",
     two_dashes},
    {"no-relax", 0, nullptr, OPTION_NO_RELAX, '\0', nullptr, "Do not use relaxation techniques to reduce code size",
     two_dashes},
    {"retain-symbols-file", 1, nullptr, OPTION_RETAIN_SYMBOLS_FILE, '\0', "FILE", "Keep only symbols listed in FILE",
     two_dashes},
    {"rpath", 1, nullptr, OPTION_RPATH, '\0', "PATH", "Set runtime shared library search path", one_dash},
    {"rpath-link", 1, nullptr, OPTION_RPATH_LINK, '\0', "PATH", "Set link time shared library search path", one_dash},
    {"shared", 0, nullptr, OPTION_SHARED, '\0', nullptr, "Create a shared library", one_dash},
    {"Bshareable", 0, nullptr, OPTION_SHARED, '\0', nullptr, nullptr, one_dash},
    {"pie", 0, nullptr, OPTION_PIE, '\0', nullptr, "Create a position independent executable", one_dash},
    {"pic-executable", 0, nullptr, OPTION_PIE, '\0', nullptr, nullptr, two_dashes},
    {"sort-common", 2, nullptr, OPTION_SORT_COMMON, '\0', "[=ascending|descending]",
     "Sort common symbols by alignment [in specified order]", two_dashes},
    {"sort_common", 2, nullptr, OPTION_SORT_COMMON, '\0', nullptr, nullptr, one_dash},
    {"sort-section", 1, nullptr, OPTION_SORT_SECTION, '\0', "name|alignment",
     "Sort sections by name or maximum alignment", two_dashes},
    {"spare-dynamic-tags", 1, nullptr, OPTION_SPARE_DYNAMIC_TAGS, '\0', "COUNT",
     "How many tags to reserve in .dynamic section", two_dashes},
    {"split-by-file", 2, nullptr, OPTION_SPLIT_BY_FILE, '\0', "[=SIZE]", "Split output sections every SIZE octets",
     two_dashes},
    {"split-by-reloc", 2, nullptr, OPTION_SPLIT_BY_RELOC, '\0', "[=COUNT]", "Split output sections every COUNT relocs",
     two_dashes},
    {"stats", 0, nullptr, OPTION_STATS, '\0', nullptr, "Print memory usage statistics", two_dashes},
    {"target-help", 0, nullptr, OPTION_TARGET_HELP, '\0', nullptr, "Display target specific options", two_dashes},
    {"task-link", 1, nullptr, OPTION_TASK_LINK, '\0', "SYMBOL", "Do task level linking", two_dashes},
    {"traditional-format", 0, nullptr, OPTION_TRADITIONAL_FORMAT, '\0', nullptr, "Use same format as native linker",
     two_dashes},
    {"section-start", 1, nullptr, OPTION_SECTION_START, '\0', "SECTION=ADDRESS", "Set address of named section",
     two_dashes},
    {"Tbss", 1, nullptr, OPTION_TBSS, '\0', "ADDRESS", "Set address of .bss section", one_dash},
    {"Tdata", 1, nullptr, OPTION_TDATA, '\0', "ADDRESS", "Set address of .data section", one_dash},
    {"Ttext", 1, nullptr, OPTION_TTEXT, '\0', "ADDRESS", "Set address of .text section", one_dash},
    {"Ttext-segment", 1, nullptr, OPTION_TTEXT_SEGMENT, '\0', "ADDRESS", "Set address of text segment", one_dash},
    {"unresolved-symbols=<method>", 1, nullptr, OPTION_UNRESOLVED_SYMBOLS, '\0', nullptr,
     "How to handle unresolved symbols.  <method> is:" NL32 "ignore-all, report-all, ignore-in-object-files," NL32
     "ignore-in-shared-libs",
     two_dashes},
    {"verbose", 2, nullptr, OPTION_VERBOSE, '\0', "[=NUMBER]", "Output lots of information during link", two_dashes},
    {"dll-verbose", 2, nullptr, OPTION_VERBOSE, '\0', nullptr, nullptr, no_help},
    {"version-script", 1, nullptr, OPTION_VERSION_SCRIPT, '\0', "FILE", "Read version information script", two_dashes},
    {"version-exports-section", 1, nullptr, OPTION_VERSION_EXPORTS_SECTION, '\0', "SYMBOL",
     "Take export symbols list from .exports, using" NL32 "SYMBOL as the version.", two_dashes},
    {"dynamic-list-data", 0, nullptr, OPTION_DYNAMIC_LIST_DATA, '\0', nullptr, "Add data symbols to dynamic list",
     two_dashes},
    {"dynamic-list-cpp-new", 0, nullptr, OPTION_DYNAMIC_LIST_CPP_NEW, '\0', nullptr,
     "Use C++ operator new/delete dynamic list", two_dashes},
    {"dynamic-list-cpp-typeinfo", 0, nullptr, OPTION_DYNAMIC_LIST_CPP_TYPEINFO, '\0', nullptr,
     "Use C++ typeinfo dynamic list", two_dashes},
    {"dynamic-list", 1, nullptr, OPTION_DYNAMIC_LIST, '\0', "FILE", "Read dynamic list", two_dashes},
    {"warn-common", 0, nullptr, OPTION_WARN_COMMON, '\0', nullptr, "Warn about duplicate common symbols", two_dashes},
    {"warn-constructors", 0, nullptr, OPTION_WARN_CONSTRUCTORS, '\0', nullptr,
     "Warn if global constructors/destructors are seen", two_dashes},
    {"warn-multiple-gp", 0, nullptr, OPTION_WARN_MULTIPLE_GP, '\0', nullptr, "Warn if the multiple GP values are used",
     two_dashes},
    {"warn-once", 0, nullptr, OPTION_WARN_ONCE, '\0', nullptr, "Warn only once per undefined symbol", two_dashes},
    {"warn-section-align", 0, nullptr, OPTION_WARN_SECTION_ALIGN, '\0', nullptr,
     "Warn if start of section changes due to alignment", two_dashes},
    {"warn-shared-textrel", 0, nullptr, OPTION_WARN_SHARED_TEXTREL, '\0', nullptr,
     "Warn if shared object has DT_TEXTREL", two_dashes},
    {"warn-alternate-em", 0, nullptr, OPTION_WARN_ALTERNATE_EM, '\0', nullptr,
     "Warn if an object has alternate ELF machine code", two_dashes},
    {"warn-unresolved-symbols", 0, nullptr, OPTION_WARN_UNRESOLVED_SYMBOLS, '\0', nullptr,
     "Report unresolved symbols as warnings", two_dashes},
    {"error-unresolved-symbols", 0, nullptr, OPTION_ERROR_UNRESOLVED_SYMBOLS, '\0', nullptr,
     "Report unresolved symbols as errors", two_dashes},
    {"whole-archive", 0, nullptr, OPTION_WHOLE_ARCHIVE, '\0', nullptr, "Include all objects from following archives",
     two_dashes},
    {"wrap", 1, nullptr, OPTION_WRAP, '\0', "SYMBOL", "Use wrapper functions for SYMBOL", two_dashes},
    {"no-poison-system-directories", 0, nullptr, OPTION_NO_POISON_SYSTEM_DIRECTORIES, '\0', nullptr,
     "Do not warn for -L options using system directories", two_dashes},
    {"error-poison-system-directories", 0, nullptr, OPTION_ERROR_POISON_SYSTEM_DIRECTORIES, '\0', nullptr,
     "Give an error for -L options using system directories", two_dashes},
};
