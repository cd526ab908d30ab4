// The message formatter: each directive's output, the failure marks and the
// streams of the printers.  A wrong case here means messages that read wrong,
// a failed link reported as success, or outside text read as a format.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qel/qellink.h"
#include "vy/vy.h"
#include "qel/elf/elf-qel.h"
#include "qel/core/libqel.h"
#include "vy/script/vyexp.h"
#include "vy/script/vylang.h"
#include "vy/vymisc.h"

namespace {

// Formats through lfinfo into a string.
template <typename... Args> std::string format(const char *fmt, Args... args) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  lfinfo(stream, fmt, args...);
  fclose(stream);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

class Formatter : public ::testing::Test {
protected:
  void SetUp() override {
    vy_set_default_settings();
    program_name = "vy";
    // As with --no-demangle: names print exactly as given.
    demangling = false;
  }
};

struct Case {
  const char *name;
  std::string got;
  const char *want;
};

TEST_F(Formatter, DirectivesPrintWhatTheyShould) {
  const Case cases[] = {
      {"percent", format("100%%"), "100%"},
      {"program name", format("%P: x"), "vy: x"},
      {"plain text", format("%s", "a%sb%F"), "a%sb%F"},
      {"decimal int", format("%d/%u", -5, 7u), "-5/7"},
      {"long", format("%ld/%lu", -5L, 7UL), "-5/7"},
      // "%l" not followed by d or u takes no argument.
      {"lone l", format("%lx%s", "y"), "%lxy"},
      {"unknown directive", format("%q%s", "z"), "%qz"},
      {"V of zero", format("%V", uint64_t(0)), "0000000000000000"},
      {"V", format("%V", uint64_t(0x1234abcd)), "000000001234abcd"},
      {"v of zero", format("%v", uint64_t(0)), "0"},
      {"v", format("%v", uint64_t(0xdeadbeef01)), "deadbeef01"},
      {"W pads to eight digits", format("%W", uint64_t(0x1f)), "      0x1f"},
      {"W of a long value", format("%W", uint64_t(0x123456789)), "0x123456789"},
      {"T of null", format("%T", static_cast<const char *>(nullptr)), "no symbol"},
      {"T of empty", format("%T", ""), "no symbol"},
      {"T plain", format("%T", "main"), "main"},
      {"T mangled without demangling", format("%T", "_Z1fv"), "_Z1fv"},
      {"B of null file", format("%B:", static_cast<void *>(nullptr)), "vy generated:"},
      {"C in a null file", format("%C", static_cast<void *>(nullptr), static_cast<void *>(nullptr), uint64_t(0x10)),
       "vy generated:(*unknown*+0x10)"},
      {"S without a script position", format("[%S]", static_cast<void *>(nullptr)), "[]"},
      {"F prints nothing itself", format("ab%X"), "ab"},
      {"trailing percent", format("ab%"), "ab%"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.got, c.want) << c.name;
}

// Names of files, sections, symbols and scripts are outside text: a "%" in
// them must print as itself, never be read as a directive.
TEST_F(Formatter, OutsideTextIsNeverAFormat) {
  static qel_file archive{};
  archive.filename = "lib%d.a";
  static qel_file member{};
  member.filename = "m%s.o";
  member.my_archive = &archive;
  static qel_file plain{};
  plain.filename = "a%sb%F.o";
  static qel_section section{};
  section.name = ".text%X";
  section.owner = &plain;

  static qel_symbol symbol{};
  symbol.name = "sym%p";
  static qel_symbol *symbol_ptr = &symbol;
  static reloc_howto howto{};
  howto.name = "R_%s";
  qel_reloc reloc{};
  reloc.sym_ptr_ptr = &symbol_ptr;
  reloc.addend = 0x10;
  reloc.howto = &howto;

  input_statement entry{};
  entry.local_sym_name = "-lfoo%";
  entry.the_qel = &plain;
  input_statement in_archive{};
  in_archive.local_sym_name = "m%s.o";
  in_archive.the_qel = &member;

  exp_node node{};
  node.type.filename = "script%s.ld";
  node.type.lineno = 12;

  const Case cases[] = {
      {"file", format("%B", &plain), "a%sb%F.o"},
      {"archive member", format("%B", &member), "lib%d.a(m%s.o)"},
      {"section", format("%A", &section), ".text%X"},
      {"symbol", format("%T", "f%s%s"), "f%s%s"},
      {"relocation", format("%R", &reloc), "sym%p+0x10 (type R_%s)"},
      {"input statement", format("%I", &entry), "-lfoo% (a%sb%F.o)"},
      {"member statement", format("%I", &in_archive), "(lib%d.a)m%s.o"},
      {"script position", format("%S", &node), "script%s.ld:12"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.got, c.want) << c.name;
  EXPECT_TRUE(config.make_executable) << "a %X in a name marked the link";
}

// --verbose shows the script in use; a '%' in it is script text.
TEST_F(Formatter, ScriptTextIsPrintedExactly) {
  const char text[] = "SECTIONS { .x : { *(.x%s%F%X) } } /* 100% */\n";
  char *buffer = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buffer, &size);
  vy_print_script_text(out, nullptr, text);
  fclose(out);
  EXPECT_EQ(std::string(buffer, size), text);
  free(buffer);
  EXPECT_TRUE(config.make_executable);

  // A script file longer than one read, with a NUL byte, printed twice:
  // the file is rewound after each print.
  std::string contents(20000, 'a');
  contents[5] = '%';
  contents[9000] = '\0';
  FILE *script = tmpfile();
  fwrite(contents.data(), 1, contents.size(), script);
  for (int pass = 0; pass < 2; pass++) {
    out = open_memstream(&buffer, &size);
    vy_print_script_text(out, script, nullptr);
    fclose(out);
    EXPECT_EQ(std::string(buffer, size), contents) << "pass " << pass;
    free(buffer);
  }
  fclose(script);
}

// %A names the group of an ELF section that belongs to one, but not for the
// group section itself nor for sections of other formats.
TEST_F(Formatter, SectionShowsItsElfGroup) {
  static qel_file elf_file{};
  elf_file.filename = "g.o";
  elf_file.target = &qel_elf32_i386_vec;
  static qel_file other_file{};
  other_file.filename = "g.srec";
  other_file.target = &srec_vec;

  static elf_section_data member_data{};
  static qel_section member{};
  member.name = ".text.f";
  member.owner = &elf_file;
  member.format_data = &member_data;
  member_data.group_name.name = "f%s";
  member_data.group_next = &member;

  static qel_section group = member;
  group.name = ".group";
  group.flags = sec_group;

  static qel_section lone = member;
  static elf_section_data lone_data{};
  lone.format_data = &lone_data;

  static qel_section foreign = member;
  foreign.owner = &other_file;

  // COFF sections show their COMDAT name, as the COFF module reports it.
  static qel_file coff_file{};
  coff_file.filename = "c.obj";
  coff_file.target = &i386pei_vec;
  static qel_section comdat = member;
  comdat.owner = &coff_file;
  comdat.format_data = nullptr;
  auto saved_hook = qel_coff_comdat_name_hook;
  qel_coff_comdat_name_hook = [](qel_file *, qel_section *) { return static_cast<const char *>("?f@@YAXXZ"); };
  std::string coff_text = format("%A", &comdat);
  qel_coff_comdat_name_hook = nullptr;
  std::string coff_plain = format("%A", &comdat);
  qel_coff_comdat_name_hook = saved_hook;

  const Case cases[] = {
      {"COFF COMDAT", coff_text, ".text.f[?f@@YAXXZ]"},        {"COFF without COMDAT records", coff_plain, ".text.f"},
      {"group member", format("%A", &member), ".text.f[f%s]"}, {"group section", format("%A", &group), ".group"},
      {"in no group", format("%A", &lone), ".text.f"},         {"not ELF", format("%A", &foreign), ".text.f"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.got, c.want) << c.name;
}

TEST_F(Formatter, ErrorMarkFailsTheLink) {
  ASSERT_TRUE(config.make_executable);
  format("%X%P: error\n");
  EXPECT_FALSE(config.make_executable);
}

TEST_F(Formatter, WarningsFailTheLinkOnlyUnderFatalWarnings) {
  einfo("%s", "");
  EXPECT_TRUE(config.make_executable);
  config.fatal_warnings = true;
  info_msg("%s", "");
  lfinfo(stdout, "%s", "");
  minfo("%s", "");
  EXPECT_TRUE(config.make_executable) << "only einfo messages are warnings";
  einfo("%s", "");
  EXPECT_FALSE(config.make_executable);
}

TEST_F(Formatter, FatalMarkExitsWithStatusOneAfterTheWholeMessage) {
  EXPECT_EXIT(einfo("%F%P: stop %s\n", "here"), ::testing::ExitedWithCode(1), "vy: stop here");
}

TEST_F(Formatter, InternalErrorsAreFatal) {
  EXPECT_EXIT(info_assert("vy/vylang", 42), ::testing::ExitedWithCode(1), "vy: internal error vy/vylang 42");
  EXPECT_EXIT(vy_abort("vy/vylang", 7, "f"), ::testing::ExitedWithCode(1),
              "aborting at vy/vylang line 7 in f\n.*please report this bug");
}

TEST_F(Formatter, MinfoWithoutMapFilePrintsNothing) {
  config.map_file = nullptr;
  minfo("%s", "lost");  // must not crash or print anywhere
  char *buffer = nullptr;
  size_t size = 0;
  config.map_file = open_memstream(&buffer, &size);
  minfo("%s=%v", "x", uint64_t(0x20));
  print_space();
  print_nl();
  fclose(config.map_file);
  config.map_file = nullptr;
  EXPECT_EQ(std::string(buffer, size), "x=20 \n");
  free(buffer);
}

}  // namespace
