// The ELF emulations' options, -z keywords and help lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "qel/qellink.h"
#include "support/getopt.h"
#include "support/xmalloc.h"
#include "vy/emul/eelf.h"
#include "vy/vy.h"
#include "vy/emul/vyemul.h"

namespace {

// Calls the ELF emulation's option functions directly and reads the outcome from the globals
// link_info and config or from the instance state. The fixture gives each test a new state and
// default settings, and its helpers hand an argument over through the global optarg, as getopt
// would. The tests after the fixture ones need no parsed options: they check the number reader,
// the table that elf_add_options builds, and the help text against that table.
const elf_emulation_constants test_constants = {
    "elf_x86_64", "elf64-x86-64", "i386:x86-64", arch_i386, "eelf_x86_64", true, &elf_x86_64_script_constants,
};

// A fresh instance and fresh settings for each test.
class ElfOptions : public ::testing::Test {
protected:
  // The state is value-initialized, so both audit lists start out null and can be freed in
  // TearDown even when a test never sets them.
  void SetUp() override {
    state_ = new elf_emulation_state();
    e_ = {&test_constants, state_, nullptr, nullptr, nullptr, nullptr};
    vy_set_default_settings();
  }
  void TearDown() override {
    // The two lists are heap strings reached through the state, so they are freed before the state
    // itself goes.
    free(state_->audit);
    free(state_->depaudit);
    delete state_;
    free(const_cast<char *>(link_info.build_id_style));
    // The pointer is global and outlives the fixture; left as it was, it would refer to freed
    // memory when the next test starts.
    link_info.build_id_style = nullptr;
  }

  bool option(int code, const char *argument) {
    // elf_handle_option gets only the code and finds the argument in optarg. Assigning it on each
    // call, null included, keeps an earlier argument from being seen again.
    optarg = const_cast<char *>(argument);
    return elf_handle_option(e_, code);
  }
  bool z(const char *keyword) { return option('z', keyword); }

  elf_emulation_state *state_ = nullptr;
  elf_emulation e_{};
};

// The option codes of the ELF emulations.
constexpr int depaudit = 'P', audit = 407, disable_new_dtags = 400, enable_new_dtags = 401, bgroup = 402,
              eh_frame_hdr = 403, hash_style = 405, build_id = 406, generated_unwind = 301, no_generated_unwind = 302;

}  // namespace

TEST_F(ElfOptions, DriverCodesAreLeftToTheDriver) {
  // False means "not mine": the code is in neither case one the emulation handles, and the caller
  // may go on to its own options.
  EXPECT_FALSE(option(300, nullptr));
  EXPECT_FALSE(option('o', "x"));
}

// A name that is only a prefix of an element is still added; a repeated
// one is not.
TEST_F(ElfOptions, AuditListsKeepEachNameOnce) {
  EXPECT_TRUE(option(depaudit, "liba.so"));
  EXPECT_TRUE(option(depaudit, "liba.so"));
  EXPECT_TRUE(option(depaudit, "libb.so"));
  EXPECT_STREQ("liba.so:libb.so", state_->depaudit);
  EXPECT_TRUE(option(depaudit, "liba"));
  EXPECT_STREQ("liba.so:libb.so:liba", state_->depaudit);
  // This name now sits between two separators, so the search has to match whole elements in the
  // middle of the list, not just at its ends.
  EXPECT_TRUE(option(depaudit, "libb.so"));
  EXPECT_STREQ("liba.so:libb.so:liba", state_->depaudit);
  // The two options fill separate lists; nothing given to depaudit shows up in audit.
  EXPECT_EQ(nullptr, state_->audit);
  EXPECT_TRUE(option(audit, "libc.so"));
  EXPECT_STREQ("libc.so", state_->audit);
}

TEST_F(ElfOptions, AppendUsesTheSeparatorGiven) {
  // A null list is a valid start: the first append creates the string, and the caller owns the
  // result and frees it.
  char *list = nullptr;
  elf_append_to_separated_string(&list, "a", ';');
  elf_append_to_separated_string(&list, "b:c", ';');
  // With ';' as separator "b:c" is a single element, so "b" is new and gets added. The "a" that
  // follows is already the first element and leaves the list as it is.
  elf_append_to_separated_string(&list, "b", ';');
  elf_append_to_separated_string(&list, "a", ';');
  EXPECT_STREQ("a;b:c;b", list);
  free(list);
}

TEST_F(ElfOptions, HashStyleReplacesTheEarlierOne) {
  EXPECT_TRUE(option(hash_style, "both"));
  EXPECT_TRUE(link_info.emit_hash);
  EXPECT_TRUE(link_info.emit_zaq_hash);
  // Each style decides both flags, so "sysv" after "both" also turns the other table off instead
  // of only confirming its own.
  EXPECT_TRUE(option(hash_style, "sysv"));
  EXPECT_TRUE(link_info.emit_hash);
  EXPECT_FALSE(link_info.emit_zaq_hash);
  EXPECT_TRUE(option(hash_style, "zaq"));
  EXPECT_FALSE(link_info.emit_hash);
  EXPECT_TRUE(link_info.emit_zaq_hash);
}

TEST_F(ElfOptions, InvalidHashStyleIsFatal) {
  // The exit happens in a child process, so the test program goes on and its own settings stay
  // untouched. Style names are case-sensitive, which is why "SYSV" is refused although "sysv"
  // works.
  EXPECT_EXIT(option(hash_style, "SYSV"), ::testing::ExitedWithCode(1), "invalid hash style `SYSV'");
}

TEST_F(ElfOptions, BuildIdStyles) {
  EXPECT_TRUE(option(build_id, nullptr));
  EXPECT_STREQ("sha1", link_info.build_id_style);
  // Without an argument the handler falls back to "sha1" and stores that in optarg too, so code
  // reading optarg afterwards sees the style in use.
  EXPECT_STREQ("sha1", optarg);
  EXPECT_TRUE(option(build_id, "md5"));
  EXPECT_STREQ("md5", link_info.build_id_style);
  // "none" is not kept as a style name: it drops the md5 chosen just before and leaves null, the
  // same as no build ID requested.
  EXPECT_TRUE(option(build_id, "none"));
  EXPECT_EQ(nullptr, link_info.build_id_style);
  // Not checked here: the after-open hook refuses an unknown style.
  EXPECT_TRUE(option(build_id, "whatever"));
  EXPECT_STREQ("whatever", link_info.build_id_style);
}

TEST_F(ElfOptions, GroupAndDynamicTagOptions) {
  EXPECT_TRUE(option(bgroup, nullptr));
  EXPECT_EQ(0x4u, link_info.flags_1);
  // Besides its DT_FLAGS_1 bit, the group option makes unresolved symbols an error, in objects and
  // in shared libraries alike.
  EXPECT_EQ(report_error, link_info.unresolved_syms_in_objects);
  EXPECT_EQ(report_error, link_info.unresolved_syms_in_shared_libs);
  EXPECT_TRUE(option(enable_new_dtags, nullptr));
  EXPECT_TRUE(link_info.new_dtags);
  EXPECT_TRUE(option(disable_new_dtags, nullptr));
  EXPECT_FALSE(link_info.new_dtags);
  EXPECT_TRUE(option(eh_frame_hdr, nullptr));
  EXPECT_TRUE(link_info.eh_frame_hdr);
  EXPECT_TRUE(option(no_generated_unwind, nullptr));
  EXPECT_TRUE(link_info.no_vy_generated_unwind_info);
  EXPECT_TRUE(option(generated_unwind, nullptr));
  EXPECT_FALSE(link_info.no_vy_generated_unwind_info);
}

// Binding is recorded twice, as 0x8 in flags and 0x1 in flags_1, and "origin" adds 0x1 and 0x80.
// So "now" then "origin" gives 0x8 | 0x1 = 0x9 and 0x1 | 0x80 = 0x81. A later "lazy" must clear
// just the two binding bits, leaving 0x1 and 0x80.
TEST_F(ElfOptions, BindNowAndLazy) {
  EXPECT_TRUE(z("lazy"));
  EXPECT_EQ(0u, link_info.flags);
  EXPECT_EQ(0u, link_info.flags_1);
  EXPECT_TRUE(z("now"));
  EXPECT_EQ(0x8u, link_info.flags);
  EXPECT_EQ(0x1u, link_info.flags_1);
  EXPECT_TRUE(z("origin"));
  EXPECT_EQ(0x9u, link_info.flags);
  EXPECT_EQ(0x81u, link_info.flags_1);
  EXPECT_TRUE(z("lazy"));
  EXPECT_EQ(0x1u, link_info.flags);
  EXPECT_EQ(0x80u, link_info.flags_1);
}

// Each flag keyword sets its own DT_FLAGS_1 bit and nothing else.
TEST_F(ElfOptions, FlagKeywords) {
  struct row {
    const char *keyword;
    uint64_t flags_1;
  } rows[] = {{"initfirst", 0x20}, {"interpose", 0x400}, {"loadfltr", 0x10}, {"nodefaultlib", 0x800},
              {"nodelete", 0x8},   {"nodlopen", 0x40},   {"nodump", 0x1000}};
  for (const row &r : rows) {
    // The keywords add bits, so without this reset the second row would see 0x20 | 0x400 instead
    // of 0x400. The flags field is not reset, so a stray bit set by one row would fail the later
    // ones as well.
    link_info.flags_1 = 0;
    EXPECT_TRUE(z(r.keyword));
    EXPECT_EQ(r.flags_1, link_info.flags_1) << r.keyword;
    EXPECT_EQ(0u, link_info.flags) << r.keyword;
  }
}

// Runs on one set of settings without a reset, so each opposing keyword has to undo what the one
// before it did.
TEST_F(ElfOptions, SwitchKeywords) {
  EXPECT_TRUE(z("defs"));
  EXPECT_EQ(report_error, link_info.unresolved_syms_in_objects);
  EXPECT_TRUE(z("muldefs"));
  EXPECT_TRUE(link_info.allow_multiple_definition);
  EXPECT_TRUE(z("execstack"));
  EXPECT_TRUE(link_info.execstack);
  EXPECT_TRUE(z("noexecstack"));
  EXPECT_FALSE(link_info.execstack);
  // The stack choice is held in two flags, because neither keyword given is a third state. Each
  // keyword sets its own flag and clears the other, so both are never true together.
  EXPECT_TRUE(link_info.noexecstack);
  EXPECT_TRUE(z("execstack"));
  EXPECT_FALSE(link_info.noexecstack);
  EXPECT_TRUE(link_info.combreloc);  // the driver's default
  EXPECT_TRUE(z("nocombreloc"));
  EXPECT_FALSE(link_info.combreloc);
  EXPECT_TRUE(z("combreloc"));
  EXPECT_TRUE(link_info.combreloc);
  EXPECT_TRUE(z("nocopyreloc"));
  EXPECT_TRUE(link_info.nocopyreloc);
  EXPECT_TRUE(z("relro"));
  EXPECT_TRUE(link_info.relro);
  EXPECT_TRUE(z("norelro"));
  EXPECT_FALSE(link_info.relro);
  EXPECT_TRUE(z("text"));
  EXPECT_TRUE(link_info.error_textrel);
  EXPECT_TRUE(z("notext"));
  EXPECT_FALSE(link_info.error_textrel);
  // Set again so that "textoff" has something to clear; after "notext" the check would pass even
  // if the keyword did nothing.
  EXPECT_TRUE(z("text"));
  EXPECT_TRUE(z("textoff"));
  EXPECT_FALSE(link_info.error_textrel);
}

TEST_F(ElfOptions, PageSizes) {
  EXPECT_TRUE(z("max-page-size=0x200000"));
  EXPECT_EQ(0x200000u, config.maxpagesize);
  EXPECT_TRUE(z("max-page-size=4096"));
  EXPECT_EQ(4096u, config.maxpagesize);
  // The base follows the C prefixes: 0x is hexadecimal and a leading 0 octal, so 010000 is 4096,
  // not ten thousand.
  EXPECT_TRUE(z("max-page-size=010000"));
  EXPECT_EQ(010000u, config.maxpagesize);
  // Zero is accepted for the common page size, while the maximum page size refuses it.
  EXPECT_TRUE(z("common-page-size=0"));
  EXPECT_EQ(0u, config.commonpagesize);
  EXPECT_TRUE(z("common-page-size=0x1000"));
  EXPECT_EQ(0x1000u, config.commonpagesize);
}

TEST_F(ElfOptions, InvalidPageSizesAreFatal) {
  // A page size must be a power of two: 3000 lies between 2048 and 4096, so it is a valid number
  // but still refused.
  EXPECT_EXIT(z("max-page-size=3000"), ::testing::ExitedWithCode(1), "invalid maxium page size `3000'");
  EXPECT_EXIT(z("max-page-size=0"), ::testing::ExitedWithCode(1), "invalid maxium page size `0'");
  EXPECT_EXIT(z("max-page-size=4k"), ::testing::ExitedWithCode(1), "invalid maxium page size `4k'");
  // An empty value reads as the number 0, so it is turned down by the same rule as "0" and not as
  // a malformed number.
  EXPECT_EXIT(z("max-page-size="), ::testing::ExitedWithCode(1), "invalid maxium page size `'");
  EXPECT_EXIT(z("common-page-size=3"), ::testing::ExitedWithCode(1), "invalid common page size `3'");
}

// A keyword is matched exactly: "nowx" is not "now", and a prefix keyword
// needs its "=".
TEST_F(ElfOptions, UnknownKeywordsOnlyWarn) {
  testing::internal::CaptureStderr();
  // An unknown keyword still returns true: the option is consumed with a warning and the link goes
  // on.
  EXPECT_TRUE(z("foo"));
  EXPECT_TRUE(z("nowx"));
  EXPECT_TRUE(z("max-page-size"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("warning: -z foo ignored.\n")) << err;
  EXPECT_NE(std::string::npos, err.find("warning: -z nowx ignored.\n")) << err;
  EXPECT_NE(std::string::npos, err.find("warning: -z max-page-size ignored.\n")) << err;
  // Had "nowx" been matched by its first three letters, the 0x8 binding bit would be set here.
  EXPECT_EQ(0u, link_info.flags);
}

TEST(ElfOptionValues, PageSizeNumbers) {
  uint64_t v;
  EXPECT_TRUE(elf_read_page_size("0x10", &v));
  EXPECT_EQ(16u, v);
  // The whole string has to be used up, so a trailing space makes the call fail; v is not looked
  // at in that case.
  EXPECT_FALSE(elf_read_page_size("16 ", &v));
  EXPECT_TRUE(elf_read_page_size("", &v));
  EXPECT_EQ(0u, v);
}

// The options table grows the driver's without disturbing it, and ends with
// a null row.
TEST(ElfAddOptions, AppendsToTheDriverTables) {
  elf_emulation_state state{};
  elf_emulation e{&test_constants, &state, nullptr, nullptr, nullptr, nullptr};
  char *shortopts = xstrdup("o:");
  // Both tables live on the heap because elf_add_options takes their addresses and may replace
  // them with larger blocks. The pointers freed at the end are therefore the ones it left behind.
  long_option *longopts = static_cast<long_option *>(xmalloc(2 * sizeof(long_option)));
  longopts[0] = {"output", required_argument, nullptr, 'o'};
  longopts[1] = {nullptr, 0, nullptr, 0};
  long_option *really = nullptr;
  // The counts leave out the terminators: 2 characters in "o:" and 1 long option before the null
  // row.
  elf_add_options(e, 2, &shortopts, 1, &longopts, 0, &really);
  EXPECT_STREQ("o:z:P:", shortopts);
  EXPECT_STREQ("output", longopts[0].name);
  int rows = 0;
  while (longopts[rows].name != nullptr)
    rows++;
  // One driver row plus eleven from the emulation; the driver's stays at index 0, so the new ones
  // take 1 to 11.
  EXPECT_EQ(12, rows);
  EXPECT_STREQ("audit", longopts[1].name);
  EXPECT_STREQ("no-vy-generated-unwind-info", longopts[11].name);
  EXPECT_EQ(nullptr, really);
  free(shortopts);
  free(longopts);
}

namespace {

std::string help_text() {
  elf_emulation_state state{};
  elf_emulation e{&test_constants, &state, nullptr, nullptr, nullptr, nullptr};
  char *buffer = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buffer, &size);
  elf_list_options(e, f);
  // A memory stream sets buffer and size only on a flush or close, so it is closed before they are
  // read. The buffer then belongs to the caller.
  fclose(f);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

}  // namespace

// Every long option of the help is in the options table with the argument
// kind its help shows, so the help never lists an option that is refused.
TEST(ElfListOptions, HelpMatchesTheOptionsTable) {
  elf_emulation_state state{};
  elf_emulation e{&test_constants, &state, nullptr, nullptr, nullptr, nullptr};
  char *shortopts = xstrdup("");
  long_option *longopts = static_cast<long_option *>(xmalloc(sizeof(long_option)));
  longopts[0] = {nullptr, 0, nullptr, 0};
  // Starting from empty tables leaves only the emulation's own rows to compare with the help.
  elf_add_options(e, 0, &shortopts, 0, &longopts, 0, nullptr);
  std::string help = help_text();
  int checked = 0;
  for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
    size_t end = help.find_first_of(" =[\n", at);
    std::string name = help.substr(at + 2, end - at - 2);
    // The character after the name tells the kind: in "--audit=AUDITLIB" the name ends at '=', so
    // an argument is required; '[' marks an optional one, and a space or newline none.
    int kind = help[end] == '=' ? required_argument : help[end] == '[' ? optional_argument : no_argument;
    bool found = false;
    for (long_option *o = longopts; o->name != nullptr; o++)
      if (name == o->name) {
        found = true;
        EXPECT_EQ(kind, o->has_arg) << name;
      }
    EXPECT_TRUE(found) << name;
    checked++;
  }
  EXPECT_EQ(10, checked);  // all but -Bgroup, which the help shows with one dash
  free(shortopts);
  free(longopts);
}

TEST(ElfListOptions, Layout) {
  std::string help = help_text();
  EXPECT_EQ(0u, help.find("  --audit=AUDITLIB            Specify a library to use for auditing\n"));
  // The descriptions start at column 30. This option text is 34 characters wide with its indent,
  // so its description moves to the next line.
  EXPECT_NE(std::string::npos, help.find("  -P AUDITLIB, --depaudit=AUDITLIB\n"
                                         "                              Specify a library to use for auditing "
                                         "dependencies\n"));
  EXPECT_NE(std::string::npos, help.find("  -z origin                   Mark object requiring immediate $ORIGIN\n"
                                         "                                processing at runtime\n"));
  // At 31 characters this one passes the column by one, yet it keeps its description on the same
  // line after a single space.
  EXPECT_NE(std::string::npos, help.find("  --no-vy-generated-unwind-info Don't do so.\n"));
  // The keyword is accepted by the handler but not advertised, so the help is a subset of what
  // works.
  EXPECT_EQ(std::string::npos, help.find("-z text"));
  int lines = 0;
  for (char c : help)
    lines += c == '\n';
  // The total catches a line added or lost that the searches above don't look for.
  EXPECT_EQ(34, lines);
}
