// The link callbacks' messages and limits.  A fault here floods or hides
// the errors of a link, reports a failed link as success, or aborts on a
// report it should only print.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>
#include <cstdlib>
#include <string>

#include "qel/qellink.h"
#include "vy/vy.h"
#include "vy/vycallbacks.h"
#include "vy/script/vylang.h"
#include "vy/link/vyload.h"
#include "vy/vymisc.h"
#include "vy/link/vywild.h"

namespace {

// Calls the linker's report callbacks directly, with hand-made sections and hash entries, and
// compares the captured standard error and the changed global settings with what a link should
// show. The callbacks keep counts between calls and act on shared state such as config, link_info
// and command_line, so the fixture resets these before each test. Most cases capture the output
// around the calls and then check the text, with config.make_executable telling whether the link
// has failed. Further tests without the fixture cover target name scores, section sorting and name
// patterns.
class Callbacks : public ::testing::Test {
protected:
  void SetUp() override {
    vy_set_default_settings();
    program_name = "vy";
    demangling = false;
    // Drops the counts left by an earlier test. Without it, a test that reports `f' again could
    // start in the middle of the five-line limit.
    vycallbacks_reset();
    // Set for each test because one of them changes it to -2, which would lift the limit for those
    // that run later.
    overflow_cutoff_limit = 10;
    text.name = ".text";
    data.name = ".data";
  }
  // These sections have a name and nothing else: no owner and no output section. Reports made
  // against them must cope with both being null.
  qel_section text{};
  qel_section data{};
};

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  // The search resumes one character after the last hit, so overlapping hits would count
  // separately. The long message texts used here do not overlap themselves.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    n++;
  return n;
}

TEST_F(Callbacks, SixUndefinedReferencesGiveFiveLinesAndOneSummary) {
  testing::internal::CaptureStderr();
  // Calls one to five print a line each, and the sixth prints the summary in place of its own
  // line.
  for (int i = 0; i < 6; i++)
    undefined_symbol(&link_info, "f", nullptr, &text, 4 * i, true);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(out, "undefined reference to `f'"), 5u) << out;
  EXPECT_EQ(count(out, "more undefined references to `f' follow"), 1u) << out;
  EXPECT_FALSE(config.make_executable);
}

TEST_F(Callbacks, SeventhUndefinedReferencePrintsNothingButStillFails) {
  // Six warnings use up the five lines and the summary for `f', and leave the link successful.
  for (int i = 0; i < 6; i++)
    undefined_symbol(&link_info, "f", nullptr, &text, 0, false);
  EXPECT_TRUE(config.make_executable) << "warnings do not fail the link";
  testing::internal::CaptureStderr();
  // This seventh report is an error. The limit holds back its text but must not hold back the
  // failure, or a link with undefined symbols would be reported as good.
  undefined_symbol(&link_info, "f", nullptr, &text, 0, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(config.make_executable);
}

TEST_F(Callbacks, AnotherNameInBetweenRestartsTheCount) {
  testing::internal::CaptureStderr();
  for (int i = 0; i < 4; i++)
    undefined_symbol(&link_info, "f", nullptr, &text, 0, true);
  // The single `g' parts two runs of four. Counted together, the eight reports of `f' would pass
  // the limit of five and give a summary; counted apart, each run stays below it and prints in
  // full.
  undefined_symbol(&link_info, "g", nullptr, &text, 0, true);
  for (int i = 0; i < 4; i++)
    undefined_symbol(&link_info, "f", nullptr, &text, 0, true);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(out, "undefined reference to `f'"), 8u) << out;
  EXPECT_EQ(count(out, "more undefined"), 0u) << out;
}

TEST_F(Callbacks, UndefinedTextsByPolicyAndPlace) {
  struct Row {
    bool section;
    bool error;
    const char *want;
  } rows[] = {
      {true, true, ":(.text+0x8): undefined reference to `h'\n"},
      {true, false, ":(.text+0x8): warning: undefined reference to `h'\n"},
      {false, true, ": undefined reference to `h'\n"},
      {false, false, ": warning: undefined reference to `h'\n"},
  };
  for (const Row &row : rows) {
    // Each row reports the same name, so the count is cleared to keep the rows independent of one
    // another.
    vycallbacks_reset();
    testing::internal::CaptureStderr();
    // With a section, the offset 8 is printed as +0x8 after its name. With a null section the
    // place is left out and the offset is not shown.
    undefined_symbol(&link_info, "h", nullptr, row.section ? &text : nullptr, 8, row.error);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find(row.want), std::string::npos) << out;
  }
}

TEST_F(Callbacks, WarnOnceReportsEachNameOnce) {
  config.warn_once = 1;
  testing::internal::CaptureStderr();
  undefined_symbol(&link_info, "f", nullptr, &text, 0, true);
  undefined_symbol(&link_info, "g", nullptr, &text, 0, true);
  // The repeat comes from another section and after a different name. Neither may bring `f' back,
  // so the names already reported are remembered for longer than the last one.
  undefined_symbol(&link_info, "f", nullptr, &data, 0, true);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(out, "`f'"), 1u) << out;
  EXPECT_EQ(count(out, "`g'"), 1u) << out;
}

TEST_F(Callbacks, OverflowsBeyondTheLimitAreSummarisedOnce) {
  testing::internal::CaptureStderr();
  // With a limit of 10, thirteen overflows give ten full lines, and the other three share one
  // summary line. The entry is null, so the message uses the name passed in.
  for (int i = 0; i < 13; i++)
    reloc_overflow(&link_info, nullptr, "x", "R_X86_64_32", 0, nullptr, &text, i);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(out, "relocation truncated to fit: R_X86_64_32 against `x'"), 10u) << out;
  EXPECT_EQ(count(out, " additional relocation overflows omitted from the output\n"), 1u);
  EXPECT_FALSE(config.make_executable);
}

TEST_F(Callbacks, VerboseReportsEveryOverflow) {
  // A negative limit of -2 turns the cutoff off, so all thirteen overflows are printed with no
  // summary.
  overflow_cutoff_limit = -2;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 13; i++)
    reloc_overflow(&link_info, nullptr, "x", "R_386_16", 2, nullptr, &text, i);
  std::string out = testing::internal::GetCapturedStderr();
  // The addend 2 follows the name as +2, and the newline in the searched text shows that nothing
  // comes after it.
  EXPECT_EQ(count(out, "against `x'+2\n"), 13u) << out;
}

TEST_F(Callbacks, OverflowAgainstACommonSymbolIsAMessageNotAnAbort) {
  link_hash_entry h{};
  h.root.string = "buf";
  // A common symbol has no defining section yet, so the message can name its kind but not a place.
  h.type = link_hash_common;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(reloc_overflow(&link_info, &h, "buf", "R_X86_64_PC32", 0, nullptr, &text, 0));
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("relocation truncated to fit: R_X86_64_PC32 against common symbol `buf'"), std::string::npos)
      << out;
}

TEST_F(Callbacks, OverflowAgainstUndefinedAndDefinedSymbols) {
  link_hash_entry u{};
  u.root.string = "u";
  u.type = link_hash_undefined;
  link_hash_entry d{};
  d.root.string = "d";
  d.type = link_hash_defined;
  // The message for a defined symbol prints this section's name, so it must be set. The undefined
  // entry above needs no section.
  d.u.def.section = &data;
  testing::internal::CaptureStderr();
  reloc_overflow(&link_info, &u, "u", "R_X86_64_32S", 0, nullptr, &text, 0);
  reloc_overflow(&link_info, &d, "d", "R_X86_64_32S", 0, nullptr, &text, 0);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("R_X86_64_32S against undefined symbol `u'"), std::string::npos) << out;
  EXPECT_NE(out.find("R_X86_64_32S against symbol `d' defined in .data section in"), std::string::npos) << out;
}

TEST_F(Callbacks, MultipleDefinitionsAndTheirExceptions) {
  qel_section discarded{};
  discarded.name = ".gone";
  // An input section whose output section is the absolute section counts as discarded. The plain
  // text and data sections have a null output section and so count as kept.
  discarded.output_section = qel_abs_section_ptr;
  struct Row {
    const char *name;
    qel_section *old_section;
    qel_vma old_value;
    qel_section *new_section;
    qel_vma new_value;
    bool reported;
  } rows[] = {
      {"two code definitions", &text, 0, &data, 4, true},
      {"absolute, same value", qel_abs_section_ptr, 5, qel_abs_section_ptr, 5, false},
      {"absolute, other value", qel_abs_section_ptr, 5, qel_abs_section_ptr, 6, true},
      {"old one discarded", &discarded, 0, &text, 0, false},
      {"new one discarded", &text, 0, &discarded, 0, false},
  };
  for (const Row &row : rows) {
    // A reported row leaves make_executable false, which would make the next unreported row look
    // like a failure, so the settings are restored for each row.
    vy_set_default_settings();
    link_hash_entry h{};
    h.root.string = "g";
    h.type = link_hash_defined;
    h.u.def.section = row.old_section;
    h.u.def.value = row.old_value;
    testing::internal::CaptureStderr();
    multiple_definition(&link_info, &h, nullptr, row.new_section, row.new_value);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("multiple definition of `g'") != std::string::npos, row.reported) << row.name << ": " << out;
    // The flag must agree with the text: a reported duplicate fails the link, and a tolerated one
    // leaves it alone. Absolute symbols with values 5 and 5 are tolerated, 5 and 6 are not.
    EXPECT_EQ(config.make_executable == 0, row.reported) << row.name;
  }
}

TEST_F(Callbacks, RelaxationIsDisabledOnceByAMultipleDefinition) {
  command_line.relax_state = relax_enabled;
  link_hash_entry h{};
  h.root.string = "g";
  h.type = link_hash_defined;
  h.u.def.section = &text;
  testing::internal::CaptureStderr();
  multiple_definition(&link_info, &h, nullptr, &data, 0);
  // The first report has already moved relax_state away from relax_enabled, so the second finds
  // nothing to disable and does not repeat the notice.
  multiple_definition(&link_info, &h, nullptr, &data, 0);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(out, "Disabling relaxation"), 1u) << out;
  EXPECT_EQ(command_line.relax_state, relax_disabled_by_default);
}

TEST_F(Callbacks, WarnCommonTexts) {
  config.warn_common = 1;
  common_info info{2, nullptr};
  struct Row {
    link_hash_type old_type;
    qel_vma old_size;
    link_hash_type new_type;
    qel_vma new_size;
    const char *want;
  } rows[] = {
      {link_hash_common, 4, link_hash_defined, 0, "definition of `c' overriding common"},
      {link_hash_defined, 0, link_hash_common, 4, "common of `c' overridden by definition"},
      {link_hash_common, 8, link_hash_common, 4, "common of `c' overridden by larger common"},
      {link_hash_common, 4, link_hash_common, 4, "multiple common of `c'"},
      {link_hash_common, 4, link_hash_common, 8, "common of `c' overriding smaller common"},
  };
  for (const Row &row : rows) {
    link_hash_entry h{};
    h.root.string = "c";
    h.type = row.old_type;
    // The parts of h.u belong to different symbol types, so a row fills in just the one that
    // matches its old type: size and info for a common symbol, a section for a definition.
    if (row.old_type == link_hash_common) {
      h.u.c.common_info = &info;
      h.u.c.size = row.old_size;
    } else {
      h.u.def.section = &data;
    }
    testing::internal::CaptureStderr();
    // For two commons the sizes choose the text: old 8 and new 4 is overridden by the larger, old
    // 4 and new 8 overrides the smaller, and 4 with 4 is a multiple common.
    multiple_common(&link_info, &h, nullptr, row.new_type, row.new_size);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find(row.want), std::string::npos) << row.want << ": " << out;
  }
}

TEST_F(Callbacks, TracedSymbolsReportReferencesAndDefinitions) {
  add_ysym("g");
  link_hash_entry h{};
  h.root.string = "g";
  link_hash_entry other{};
  other.root.string = "other";
  testing::internal::CaptureStderr();
  // The undefined section makes this a reference, while the ordinary section in the next call
  // makes it a definition. The third call uses a name that was not registered for tracing and must
  // print nothing.
  notice(&link_info, &h, nullptr, qel_und_section_ptr, 0, 0, nullptr);
  notice(&link_info, &h, nullptr, &text, 0, 0, nullptr);
  notice(&link_info, &other, nullptr, &text, 0, 0, nullptr);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find(": reference to g\n"), std::string::npos) << out;
  EXPECT_NE(out.find(": definition of g\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("other"), std::string::npos) << out;
}

TEST_F(Callbacks, RetainSymbolsFileReadsEveryWord) {
  char path[] = "/tmp/vy-keepsyms-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Leading blanks, a tab and an empty line separate the words, so the reader must skip runs of
  // white space of any kind.
  std::string words = "  alpha\tbeta\n\n";
  words += std::string(300, 'x');  // longer than the first buffer
  words += "\n";
  ASSERT_EQ(write(fd, words.data(), words.size()), ssize_t(words.size()));
  close(fd);
  // Keeping a list of symbols conflicts with stripping everything. Starting from strip_all brings
  // out the override message and shows the change to strip_some.
  link_info.strip = strip_all;
  testing::internal::CaptureStderr();
  add_keepsyms_file(path);
  std::string out = testing::internal::GetCapturedStderr();
  unlink(path);
  EXPECT_NE(out.find("`-retain-symbols-file' overrides `-s' and `-S'"), std::string::npos);
  EXPECT_EQ(link_info.strip, strip_some);
  ASSERT_NE(link_info.keep_hash, nullptr);
  EXPECT_NE(qel_hash_lookup(link_info.keep_hash, "alpha", false, false), nullptr);
  EXPECT_NE(qel_hash_lookup(link_info.keep_hash, "beta", false, false), nullptr);
  // The long word must be found whole. If it were cut at the end of a buffer, this lookup of 300
  // characters would return null.
  EXPECT_NE(qel_hash_lookup(link_info.keep_hash, std::string(300, 'x').c_str(), false, false), nullptr);
  EXPECT_EQ(qel_hash_lookup(link_info.keep_hash, "", false, false), nullptr);
}

// The endianness fallback's name score: "big" and "little" are cut out, a
// full match counts ten times.
TEST(TargetMatch, NameCompareScores) {
  // Both names become "elf32-arm" once the byte order is cut out, and nine equal characters times
  // ten give 90. The next pair agrees in "elf32-" alone and scores 6. The last pair shows that
  // case is ignored.
  EXPECT_EQ(name_compare("elf32-littlearm", "elf32-bigarm"), 90);
  EXPECT_EQ(name_compare("elf32-i386", "elf32-x86-64"), 6);
  EXPECT_EQ(name_compare("ABC", "abd"), 2);
}

TEST(SectionSort, InitPriorities) {
  EXPECT_EQ(get_init_priority(".init_array.00050"), 50u);
  // Numbers after .ctors run the other way from .init_array, so they are taken from 65535: 65535 -
  // 65435 = 100, and 65535 - 10 = 65525.
  EXPECT_EQ(get_init_priority(".ctors.65435"), 100u);
  EXPECT_EQ(get_init_priority(".ctors.00010"), 65525u);
  // A suffix that is not wholly digits, an empty suffix and a prefix of another kind all give 0.
  EXPECT_EQ(get_init_priority(".ctors.1x"), 0u);
  EXPECT_EQ(get_init_priority(".ctors."), 0u);
  EXPECT_EQ(get_init_priority(".text.01"), 0u);
}

TEST(SectionSort, Comparisons) {
  qel_section a{}, b{};
  a.name = ".x.a";
  b.name = ".x.b";
  a.alignment_power = 2;
  b.alignment_power = 4;
  EXPECT_LT(compare_section(sort_by_name, &a, &b), 0);
  EXPECT_GT(compare_section(sort_by_alignment, &a, &b), 0);
  // Alignment decides before the name here: b has the larger power, 4 against 2, and goes first
  // although its name sorts later.
  EXPECT_GT(compare_section(sort_by_alignment_name, &a, &b), 0);
  b.name = ".x.a";
  EXPECT_GT(compare_section(sort_by_name_alignment, &a, &b), 0) << "equal names: larger alignment first";
  a.name = ".ctors.65435";  // priority 100
  b.name = ".ctors.00010";  // priority 65525
  // Compared as text, .ctors.65435 would come after .ctors.00010. The result is the reverse,
  // because the derived priorities 100 and 65525 are compared.
  EXPECT_LT(compare_section(sort_by_init_priority, &a, &b), 0);
}

TEST(NameMatch, GlobOnlyWithWildcards) {
  EXPECT_EQ(name_match(".text*", ".text.hot"), 0);
  // A pattern without wildcards must equal the whole name, so it does not act as a prefix. Zero
  // means a match, as with strcmp.
  EXPECT_NE(name_match(".text", ".text.hot"), 0);
  EXPECT_EQ(name_match("[.]data", ".data"), 0);
  EXPECT_EQ(name_match(".data", ".data"), 0);
}

}  // namespace
