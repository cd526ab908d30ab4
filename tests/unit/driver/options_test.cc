// Command-line options into settings: each row runs parse_args on one
// command line (without input files) and reads the settings it must leave.
// A wrong row is an option that silently does something else.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "qel/qellink.h"
#include "support/getopt.h"
#include "vy/lexsup.h"
#include "vy/vy.h"
#include "vy/emul/vyemul.h"

namespace {

// Frees the lists that repeated options build up and leaves their pointers null, so a second call
// in a row is harmless: free does nothing with a null pointer. For the auxiliary list it frees the
// array of pointers and not the strings the array points to. It has two callers: parse, before it
// resets the settings, and TearDown, after the last command line of a test.
void free_lists() {
  free(command_line.rpath);
  free(command_line.rpath_link);
  free(command_line.auxiliary);
  command_line.rpath = command_line.rpath_link = nullptr;
  command_line.auxiliary = nullptr;
}

// Releases what the last parse of a test left behind. A test may call parse many times, and each
// call frees the lists of the one before, so just the final set is left for TearDown.
class Options : public ::testing::Test {
protected:
  void TearDown() override { free_lists(); }
};

// Runs the start-up steps that come before the options, then the options.
void parse(std::initializer_list<const char *> args) {
  // Both vectors are static because the tests read string settings, such as command_line.soname,
  // after parse has returned, and those may point straight into the argument text. They stay valid
  // until the next parse refills the vectors, so a test must check its strings before it parses
  // again.
  static std::vector<std::string> storage;
  static std::vector<char *> argv;
  // Starts again with the program name alone, since argv[0] is not an option.
  storage.assign({"vy"});
  for (const char *a : args)
    storage.push_back(a);
  // The pointers are collected in a second loop, once storage has stopped growing. A push_back
  // that reallocates the vector moves its strings, and a short string keeps its characters inside
  // the object, so a pointer taken earlier could dangle.
  argv.clear();
  for (std::string &s : storage)
    argv.push_back(s.data());
  // The argument vector ends in a null pointer by convention, and the count given to parse_args
  // leaves it out: {"-G", "8"} makes three strings and four pointers, and parse_args is told
  // three.
  argv.push_back(nullptr);

  // The previous run's lists (a real run reads one command line only).
  free_lists();
  // Has to follow free_lists: the defaults set rpath and auxiliary to null, and the old blocks
  // could then no longer be freed.
  vy_set_default_settings();
  program_name = "vy";
  output_filename = "a.out";
  // These globals are put back by hand so that a row such as -t, -v or --verbose cannot pass its
  // result on to the rows after it.
  g_switch_value = 8;
  trace_files = verbose = version_printed = false;
  // The emulation comes after the defaults and before the options. The defaults leave
  // input_flags.dynamic at 0 and the row with no arguments expects 1, so this step turns it on;
  // options such as -static and -r must then still be able to turn it off.
  vyemul_choose_mode("elf_i386");
  vyemul_before_parse();
  // getopt keeps its position in this global between calls. Without the reset, the second command
  // line would be scanned from where the first one ended.
  optind = 0;
  parse_args(unsigned(argv.size() - 1), argv.data());
}

// One command line and one setting to read after it; a command line that changes several settings
// gets several rows. The argument list merely refers to its array, which lives as long as the row
// because the table is initialized in place with braces. Copying a row out of the table would not
// keep that array alive.
struct Row {
  std::initializer_list<const char *> args;
  const char *what;
  // Called after parse, so it sees the settings that this row's options left.
  std::function<long long()> value;
  long long want;
};

// Delays the read. The table is built before the first parse, so a plain value in it would be the
// setting from before the options. The lambda captures nothing, which limits the expression to
// globals, and the cast lets flags, enums and counts share one type with the wanted value.
#define FIELD(expr) [] { return (long long)(expr); }

// Each row starts from fresh defaults, so rows do not build on each other and can be added or
// moved freely. To test how two options act together, put both into one row.
TEST_F(Options, SettingsLeftByEachCommandLine) {
  // Many rows pin down how options combine. "-Bsymbolic" before "-shared" still takes effect, yet
  // alone it leaves symbolic at 0, so the decision must wait until the whole line is read.
  // "--warn-unresolved-symbols" turns a later report-all into report_warning instead of
  // report_error. "-r -s" weakens strip_all to strip_debugger and discards all locals. Dashes
  // matter too: "-omagic" is -o with the name "magic", while "--omagic" means the same as -N.
  const Row rows[] = {
      {{}, "executable by default", FIELD(link_info.executable), 1},
      {{}, "objects report errors", FIELD(link_info.unresolved_syms_in_objects), report_error},
      {{}, "emulation made inputs dynamic", FIELD(input_flags.dynamic), 1},
      {{"-shared"}, "shared", FIELD(link_info.shared), 1},
      {{"-shared"}, "shared is no executable", FIELD(link_info.executable), 0},
      {{"-shared"}, "shared ignores unresolved in objects", FIELD(link_info.unresolved_syms_in_objects), report_ignore},
      {{"-shared", "--no-undefined"},
       "--no-undefined after -shared",
       FIELD(link_info.unresolved_syms_in_objects),
       report_error},
      {{"-shared", "--no-undefined"},
       "shared libraries still ignored",
       FIELD(link_info.unresolved_syms_in_shared_libs),
       report_ignore},
      {{"-pie"}, "pie", FIELD(link_info.pie && link_info.shared), 1},
      {{"-pie"}, "pie is an executable", FIELD(link_info.executable), 1},
      {{"--pic-executable"}, "long pie", FIELD(link_info.pie), 1},
      {{"-r", "-s"}, "-r -s strips debugging only", FIELD(link_info.strip), strip_debugger},
      {{"-r", "-s"}, "-r -s discards locals", FIELD(link_info.discard), discard_all},
      {{"-s"}, "-s alone", FIELD(link_info.strip), strip_all},
      {{"-r"}, "-r relocatable", FIELD(link_info.relocatable), 1},
      {{"-r"}, "-r no constructors", FIELD(config.build_constructors), 0},
      {{"-r"}, "-r static", FIELD(input_flags.dynamic), 0},
      {{"-r"}, "-r no section check", FIELD(command_line.check_section_addresses), 0},
      {{"-r", "--check-sections"}, "-r with --check-sections", FIELD(command_line.check_section_addresses), 1},
      {{"-Ur"}, "-Ur builds constructors", FIELD(config.build_constructors), 1},
      {{"--task-link", "sym"}, "--task-link", FIELD(link_info.task_link && link_info.relocatable), 1},
      {{"-Bsymbolic"}, "-Bsymbolic without -shared", FIELD(link_info.symbolic), 0},
      {{"-Bsymbolic", "-shared"}, "-Bsymbolic -shared", FIELD(link_info.symbolic), 1},
      {{"-Bsymbolic-functions", "-shared"},
       "-Bsymbolic-functions",
       FIELD(link_info.dynamic_data && link_info.dynamic_list_used),
       1},
      {{"--dynamic-list-data"}, "--dynamic-list-data", FIELD(command_line.dynamic_list_kind), dynamic_list_data},
      {{"--warn-unresolved-symbols", "--unresolved-symbols=report-all"},
       "report-all after warn",
       FIELD(link_info.unresolved_syms_in_objects),
       report_warning},
      {{"--warn-unresolved-symbols", "--unresolved-symbols=report-all"},
       "report-all after warn (shared libs)",
       FIELD(link_info.unresolved_syms_in_shared_libs),
       report_warning},
      {{"--unresolved-symbols=ignore-in-object-files"},
       "ignore in objects",
       FIELD(link_info.unresolved_syms_in_objects),
       report_ignore},
      {{"--warn-unresolved-symbols", "--error-unresolved-symbols"},
       "error after warn",
       FIELD(link_info.unresolved_syms_in_objects),
       report_error},
      {{"--allow-shlib-undefined"},
       "--allow-shlib-undefined",
       FIELD(link_info.unresolved_syms_in_shared_libs),
       report_ignore},
      {{"--sort-common"}, "--sort-common sorts descending", FIELD(config.sort_common), 2},
      {{"--sort-common=ascending"}, "ascending", FIELD(config.sort_common), 1},
      {{"-sort_common"}, "-sort_common", FIELD(config.sort_common), 2},
      {{"-G", "8"}, "-G 8", FIELD(g_switch_value), 8},
      {{"-G", "0x20"}, "-G in any base", FIELD(g_switch_value), 32},
      {{"--hash-size=0x40"}, "--hash-size", FIELD(config.hash_table_size), 64},
      {{"--reduce-memory-overheads"}, "reduce memory", FIELD(config.hash_table_size), 1021},
      {{"--hash-size=7", "--reduce-memory-overheads"}, "reduce memory keeps a size", FIELD(config.hash_table_size), 7},
      {{"-N"}, "-N text writable", FIELD(config.text_read_only), 0},
      {{"-N"}, "-N static", FIELD(input_flags.dynamic), 0},
      {{"-N", "--no-omagic"}, "--no-omagic", FIELD(config.text_read_only && config.page_align_data), 1},
      {{"--omagic"}, "--omagic is -N", FIELD(config.text_read_only), 0},
      {{"-n"}, "-n", FIELD(config.page_align_data), 0},
      {{"--split-by-reloc"}, "split by reloc default", FIELD(config.split_by_reloc), 32768},
      {{"--split-by-reloc=10"}, "split by reloc", FIELD(config.split_by_reloc), 10},
      {{"--split-by-file"}, "split by file default", FIELD(config.split_by_file), 1},
      {{"-E"}, "-E", FIELD(link_info.export_dynamic), 1},
      {{"-E", "--no-export-dynamic"}, "--no-export-dynamic", FIELD(link_info.export_dynamic), 0},
      {{"-x"}, "-x", FIELD(link_info.discard), discard_all},
      {{"-X"}, "-X", FIELD(link_info.discard), discard_locals},
      {{"--discard-none"}, "--discard-none", FIELD(link_info.discard), discard_none},
      {{"-S"}, "-S", FIELD(link_info.strip), strip_debugger},
      {{"-q"}, "-q", FIELD(link_info.emit_relocs), 1},
      {{"--gc-sections"}, "gc", FIELD(link_info.gc_sections), 1},
      {{"--no-keep-memory"}, "keep memory", FIELD(link_info.keep_memory), 0},
      {{"--fatal-warnings"}, "fatal warnings", FIELD(config.fatal_warnings), 1},
      {{"--fatal-warnings", "--no-fatal-warnings"}, "no fatal warnings", FIELD(config.fatal_warnings), 0},
      {{"--cref"}, "cref", FIELD(command_line.cref && link_info.notice_all), 1},
      {{"-M"}, "-M", FIELD(strcmp(config.map_filename, "-") == 0), 1},
      {{"-Map", "m.map"}, "-Map", FIELD(strcmp(config.map_filename, "m.map") == 0), 1},
      {{"-a", "archive"}, "-a archive", FIELD(input_flags.dynamic), 0},
      {{"-Bstatic", "-a", "default"}, "-a default", FIELD(input_flags.dynamic), 1},
      {{"-static"}, "-static", FIELD(input_flags.dynamic), 0},
      {{"-dn", "-dy"}, "-dy", FIELD(input_flags.dynamic), 1},
      {{"--as-needed"}, "as-needed", FIELD(input_flags.as_needed), 1},
      {{"--as-needed", "--no-as-needed"}, "no-as-needed", FIELD(input_flags.as_needed), 0},
      {{"--whole-archive"}, "whole-archive", FIELD(input_flags.whole_archive), 1},
      {{"--add-needed"}, "add-needed", FIELD(input_flags.copy_dt_needed_entries), 1},
      {{"--copy-dt-needed-entries", "--no-add-needed"}, "no-add-needed", FIELD(input_flags.copy_dt_needed_entries), 0},
      {{"-EB"}, "-EB", FIELD(command_line.endian), endian_request_big},
      {{"-EL"}, "-EL", FIELD(command_line.endian), endian_request_little},
      {{"-init", "start"}, "-init", FIELD(strcmp(link_info.init_function, "start") == 0), 1},
      {{"-fini", "stop"}, "-fini", FIELD(strcmp(link_info.fini_function, "stop") == 0), 1},
      {{"-O", "2"}, "-O 2", FIELD(link_info.optimize), 1},
      {{"-O", "0"}, "-O 0", FIELD(link_info.optimize), 0},
      {{"-I", "/lib/ld.so"}, "-I", FIELD(strcmp(command_line.dynamic_linker, "/lib/ld.so") == 0), 1},
      {{"-soname", "libx.so"}, "-soname", FIELD(strcmp(command_line.soname, "libx.so") == 0), 1},
      {{"-h", "liby.so"}, "-h", FIELD(strcmp(command_line.soname, "liby.so") == 0), 1},
      {{"-dT", "d.ld"}, "-dT", FIELD(strcmp(command_line.default_script, "d.ld") == 0), 1},
      {{"--relax"}, "relax", FIELD(command_line.relax_state), relax_enabled},
      {{"--no-relax"}, "no relax", FIELD(command_line.relax_state), relax_disabled_by_user},
      {{"--spare-dynamic-tags", "3"}, "spare tags", FIELD(link_info.spare_dynamic_tags), 3},
      {{"--no-warn-mismatch"}, "no warn mismatch", FIELD(command_line.warn_mismatch), 0},
      {{"--no-poison-system-directories"}, "no poison", FIELD(command_line.poison_system_directories), 0},
      {{"--noinhibit-exec"}, "noinhibit", FIELD(force_make_executable), 1},
      {{"-noinhibit_exec"}, "noinhibit_exec", FIELD(force_make_executable), 1},
      {{"-nostdlib"}, "nostdlib", FIELD(config.only_command_line_lib_dirs), 1},
      {{"-t"}, "trace", FIELD(trace_files), 1},
      {{"-dc"}, "-dc", FIELD(command_line.force_common_definition), 1},
      {{"-dp"}, "-dp", FIELD(command_line.force_common_definition), 1},
      {{"-d"}, "-d", FIELD(command_line.force_common_definition), 1},
      {{"--no-define-common"}, "no define common", FIELD(command_line.inhibit_common_definition), 1},
      {{"--no-strip-discarded"}, "no strip discarded", FIELD(link_info.strip_discarded), 0},
      {{"--unique"}, "unique orphans", FIELD(config.unique_orphan_sections), 1},
      {{"--no-undefined-version"}, "undefined version", FIELD(link_info.allow_undefined_version), 0},
      {{"--stats"}, "stats", FIELD(config.stats), 1},
      {{"--no-demangle"}, "no demangle", FIELD(demangling), 0},
      {{"--no-demangle", "--demangle"}, "demangle", FIELD(demangling), 1},
      {{"-omagic"}, "-omagic names the output magic", FIELD(strcmp(output_filename, "magic") == 0), 1},
      {{"-omagic"}, "-omagic is no -N", FIELD(config.text_read_only), 1},
      {{"--sysroot=/x"}, "--sysroot accepted", FIELD(link_info.shared), 0},
      {{"-F", "filt", "-shared"}, "-F with -shared", FIELD(strcmp(command_line.filter, "filt") == 0), 1},
      {{"-f", "a", "-f", "b", "-shared"},
       "two -f",
       FIELD(strcmp(command_line.auxiliary[0], "a") == 0 && strcmp(command_line.auxiliary[1], "b") == 0 &&
             command_line.auxiliary[2] == nullptr),
       1},
      {{"-v"}, "-v prints the version", FIELD(version_printed), 1},
      {{"--verbose"}, "--verbose", FIELD(verbose && version_printed), 1},
  };
  for (const Row &row : rows) {
    // Options such as -v and --verbose print while they are parsed. The capture keeps that text
    // out of the test report, and it must be ended in every pass because gtest allows one stdout
    // capture at a time.
    testing::internal::CaptureStdout();
    parse(row.args);
    testing::internal::GetCapturedStdout();
    // An EXPECT lets the loop go on after a wrong row, so one run lists every wrong option by its
    // description.
    EXPECT_EQ(row.value(), row.want) << row.what;
  }
}

// -rpath keeps each directory once; -rpath-link keeps every one.
TEST_F(Options, RunPathsJoinWithTheSeparator) {
  // The list grows as "a", then "a:b"; the second "a" is dropped, and "ab" is added because whole
  // entries are compared. A plain substring search for "a" or "b" would still keep "ab", but a
  // prefix match against "a" would lose it.
  parse({"-rpath", "a", "-rpath", "b", "-rpath", "a", "-rpath", "ab"});
  EXPECT_STREQ(command_line.rpath, "a:b:ab");
  parse({"-rpath-link", "a", "-rpath-link", "a"});
  EXPECT_STREQ(command_line.rpath_link, "a:a");
  // A directory given with -R is a run path.
  parse({"-R", "/"});
  // The test needs a directory that exists wherever it runs, and the root is one. The result is
  // "/" alone because parse has dropped the lists of the earlier calls.
  EXPECT_STREQ(command_line.rpath, "/");
}

// Checks the option table itself without parsing anything. The row index or name in each message
// tells which entry broke a rule.
TEST_F(Options, OptionTableRowsAreWellFormed) {
  int groups = 0;
  for (int i = 0; i < vy_option_count; i++) {
    const vy_option &row = vy_options[i];
    EXPECT_TRUE(row.long_name != nullptr || row.short_name != '\0') << i;
    // In the getopt_long convention a null flag means that the option's code is returned rather
    // than stored through a pointer.
    EXPECT_EQ(row.flag, nullptr) << i;
    EXPECT_GE(row.has_arg, 0);
    EXPECT_LE(row.has_arg, 2);
    // There are three cases. A row with a letter alone has code 0. A row with both names and a
    // code below 150 must use its letter as the code, so 's' goes with 115. The rest may use 1 to
    // 127 or 150 to 256; a long name without a letter may also have code 0, which equals its empty
    // letter. Codes 128 to 149 are refused for long-only rows, so a new code belongs at 150 or
    // above.
    if (row.long_name == nullptr)
      EXPECT_EQ(row.code, 0) << "letter-only row " << row.short_name;
    else if (row.short_name != '\0' && row.code < 150)
      EXPECT_EQ(row.code, row.short_name) << row.long_name;
    else
      EXPECT_TRUE(row.code == row.short_name || (row.code >= 1 && row.code < 128) ||
                  (row.code >= 150 && row.code <= 256))
          << row.long_name;
    if (row.help != nullptr)
      groups++;
  }
  // Fixing both ends of the table catches a count that no longer matches the rows, as well as rows
  // put before the first or after the last.
  EXPECT_EQ(vy_options[0].short_name, 'a');
  EXPECT_STREQ(vy_options[vy_option_count - 1].long_name, "error-poison-system-directories");
  EXPECT_GT(groups, 100);
}

}  // namespace
