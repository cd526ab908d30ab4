// The defaults of the settings records.  A wrong default changes every link
// that does not name the option (kept outputs, scripts chosen, symbols
// stripped).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qel/qellink.h"
#include "vy/vy.h"

namespace {

// Unlike the rows of the options test, this holds a value already read, so a table of these must
// be built after the settings are reset.
struct Default {
  const char *field;
  long long got;
  long long want;
};

TEST(Settings, DefaultsOfEveryRecord) {
  // The variable turns demangling off when the defaults are set, so one inherited from the shell
  // would fail the "demangling" row.
  unsetenv("COLLECT_NO_DEMANGLE");
  vy_set_default_settings();
  // Pointers are entered as comparisons with null, and split_by_file as a comparison with all
  // ones, because that 64-bit value does not fit a signed long long. The -1 entries differ from
  // both off and on, so later code can tell that no option chose: "-r" alone gives
  // check_section_addresses 0, but "-r --check-sections" gives 1. The input list is empty when its
  // tail points at its own head, so the first file appended lands in the head.
  const Default table[] = {
      {"config.page_align_data", config.page_align_data, 1},
      {"config.make_executable", config.make_executable, 1},
      {"config.shared_supported", config.shared_supported, 0},
      {"config.build_constructors", config.build_constructors, 1},
      {"config.warn_constructors", config.warn_constructors, 0},
      {"config.warn_common", config.warn_common, 0},
      {"config.warn_once", config.warn_once, 0},
      {"config.warn_multiple_gp", config.warn_multiple_gp, 0},
      {"config.warn_section_align", config.warn_section_align, 0},
      {"config.fatal_warnings", config.fatal_warnings, 0},
      {"config.sort_common", config.sort_common, 0},
      {"config.text_read_only", config.text_read_only, 1},
      {"config.stats", config.stats, 0},
      {"config.unique_orphan_sections", config.unique_orphan_sections, 0},
      {"config.only_command_line_lib_dirs", config.only_command_line_lib_dirs, 0},
      {"config.sane_expr", config.sane_expr, 0},
      {"config.rpath_separator", config.rpath_separator, ':'},
      {"config.map_filename", config.map_filename != nullptr, 0},
      {"config.split_by_reloc", config.split_by_reloc, 0xffffffffLL},
      {"config.split_by_file all ones", config.split_by_file == ~uint64_t(0), 1},
      {"config.hash_table_size", config.hash_table_size, 0},
      {"command_line.force_common_definition", command_line.force_common_definition, 0},
      {"command_line.relax_state", command_line.relax_state, -1},
      {"command_line.warn_mismatch", command_line.warn_mismatch, 1},
      {"command_line.warn_search_mismatch", command_line.warn_search_mismatch, 1},
      {"command_line.check_section_addresses", command_line.check_section_addresses, -1},
      {"command_line.poison_system_directories", command_line.poison_system_directories, 1},
      {"command_line.error_poison_system_directories", command_line.error_poison_system_directories, 0},
      {"command_line.endian", command_line.endian, 0},
      {"command_line.symbolic_kind", command_line.symbolic_kind, 0},
      {"command_line.dynamic_list_kind", command_line.dynamic_list_kind, 0},
      {"command_line.rpath", command_line.rpath != nullptr, 0},
      {"command_line.auxiliary", command_line.auxiliary != nullptr, 0},
      {"input_flags.dynamic", input_flags.dynamic, 0},
      {"input_flags.sysrooted", input_flags.sysrooted, 0},
      {"input_flags.whole_archive", input_flags.whole_archive, 0},
      {"link_info.shared", link_info.shared, 0},
      {"link_info.relocatable", link_info.relocatable, 0},
      {"link_info.strip_discarded", link_info.strip_discarded, 1},
      {"link_info.strip", link_info.strip, strip_none},
      {"link_info.discard", link_info.discard, discard_merge_locals},
      {"link_info.unresolved_syms_in_objects", link_info.unresolved_syms_in_objects, report_unset},
      {"link_info.unresolved_syms_in_shared_libs", link_info.unresolved_syms_in_shared_libs, report_unset},
      {"link_info.keep_memory", link_info.keep_memory, 1},
      {"link_info.emit_hash", link_info.emit_hash, 1},
      {"link_info.emit_zaq_hash", link_info.emit_zaq_hash, 0},
      {"link_info.combreloc", link_info.combreloc, 1},
      {"link_info.relro", link_info.relro, 0},
      {"link_info.allow_undefined_version", link_info.allow_undefined_version, 1},
      {"link_info.path_separator", link_info.path_separator, ':'},
      {"link_info.wrap_char", link_info.wrap_char, 0},
      {"link_info.callbacks set", link_info.callbacks != nullptr, 1},
      {"link_info.input_files_tail at head", link_info.input_files_tail == &link_info.input_files, 1},
      {"link_info.relax_pass", link_info.relax_pass, 1},
      {"link_info.relax_trip", link_info.relax_trip, 0},
      {"link_info.auto_import", link_info.auto_import, -1},
      {"link_info.spare_dynamic_tags", link_info.spare_dynamic_tags, 5},
      {"link_info.flags", (long long)link_info.flags, 0},
      {"demangling", demangling, 1},
  };
  for (const Default &d : table)
    EXPECT_EQ(d.got, d.want) << d.field;
  // Strings are compared by content, which the numeric table cannot do.
  EXPECT_STREQ(link_info.init_function, "_init");
  EXPECT_STREQ(link_info.fini_function, "_fini");
}

// The variable is set before the defaults because it is read while they are being set. The check
// is an EXPECT, so a failure still reaches the unsetenv below and later tests in this process do
// not inherit the variable.
TEST(Settings, CollectNoDemangleTurnsDemanglingOff) {
  setenv("COLLECT_NO_DEMANGLE", "", 1);
  vy_set_default_settings();
  EXPECT_FALSE(demangling);
  unsetenv("COLLECT_NO_DEMANGLE");
}

// Moves one field of each of three records away from its default first. Globals start out as zero,
// so a reset that skipped a zero default would go unnoticed in a fresh process. The options tests
// depend on this reset between their rows.
TEST(Settings, DefaultsUndoEarlierChanges) {
  config.make_executable = 0;
  link_info.shared = 1;
  input_flags.dynamic = 1;
  vy_set_default_settings();
  EXPECT_EQ(config.make_executable, 1);
  EXPECT_EQ(link_info.shared, 0u);
  EXPECT_EQ(input_flags.dynamic, 0);
}

}  // namespace

namespace {

// Copies the first two bytes of the flags into an integer. memcpy is the defined way to do this;
// reading through a cast pointer would break the aliasing rules.
uint16_t bits_of(const input_file_flags &flags) {
  uint16_t bits;
  memcpy(&bits, &flags, sizeof bits);
  return bits;
}

// The input modes sit at their fixed bits of the 16-bit set.
TEST(Settings, InputModeBits) {
  struct Row {
    const char *name;
    // A function sets the mode because C++ has no pointer or reference to a bit-field that could
    // be stored in the table. Lambdas without captures convert to this plain pointer type.
    void (*set)(input_file_flags &);
    uint16_t bit;
  };
  // The masks assume that bit-fields are laid out from the lowest bit up, which the language
  // leaves to the platform. Moving or inserting a field in the struct shifts the modes after it
  // and fails their rows.
  const Row rows[] = {
      {"sysrooted", [](input_file_flags &f) { f.sysrooted = 1; }, 0x004},
      {"dynamic", [](input_file_flags &f) { f.dynamic = 1; }, 0x010},
      {"copy_dt_needed_entries", [](input_file_flags &f) { f.copy_dt_needed_entries = 1; }, 0x020},
      {"as_needed", [](input_file_flags &f) { f.as_needed = 1; }, 0x040},
      {"whole_archive", [](input_file_flags &f) { f.whole_archive = 1; }, 0x080},
      {"missing_file", [](input_file_flags &f) { f.missing_file = 1; }, 0x400},
  };
  for (const Row &row : rows) {
    // Starting from all zeros lets the equality prove two things: the mode sets its own bit, and
    // it touches no other. Setting dynamic must give exactly 0x010.
    input_file_flags flags{};
    row.set(flags);
    EXPECT_EQ(bits_of(flags), row.bit) << row.name;
  }
}

}  // namespace
