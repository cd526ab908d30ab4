// MRI commands and the output section statements mri_draw_tree builds from
// them.

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "script_test_util.h"

namespace {

// Feeds the text to the parser with input_mri_script as the start symbol and returns its status,
// which is 0 for an accepted script. The name t.mri is what diagnostics print as the file, so the
// expected messages below depend on it.
int parse_mri(const std::string &text) {
  return parse_text(text, input_mri_script, "t.mri");
}

// Keeps the order of the output section list, so a comparison checks placement as well as
// presence.
std::vector<std::string> section_names() {
  std::vector<std::string> v;
  for (output_section_statement *os : output_sections())
    v.push_back(os->name);
  return v;
}

// Returns the first match in list order, or null when no section has that name.
output_section_statement *section_named(const char *name) {
  for (output_section_statement *os : output_sections())
    if (std::strcmp(os->name, name) == 0)
      return os;
  return nullptr;
}

// Takes the section pattern from the head of each wild statement's section list, so a result of
// two names means two wild statements.
std::vector<std::string> wild_sections(output_section_statement *os) {
  std::vector<std::string> v;
  for (auto *s : statements_of_kind(os->children, stmt_wild))
    v.push_back(s->wild_statement.section_list->spec.name);
  return v;
}

TEST_F(ScriptTest, MriSectAndOrder) {
  ASSERT_EQ(0, parse_mri("SECT .text 0x1000\nORDER .data .text\n"));
  EXPECT_EQ((std::vector<std::string>{".data", ".text"}), section_names());
  // ORDER gives .data a place but no SECT gives it an address, so its address expression is the
  // name node for dot. SECT came first in the script, yet ORDER decides the sequence.
  output_section_statement *data = section_named(".data");
  ASSERT_EQ(node_name, data->addr_tree->type.node_class);
  EXPECT_STREQ(".", data->addr_tree->name.name);
  EXPECT_EQ(0x1000u, section_named(".text")->addr_tree->value.value);
  EXPECT_EQ((std::vector<std::string>{".text"}), wild_sections(section_named(".text")));
}

TEST_F(ScriptTest, MriLastSectCounts) {
  // The address may follow "=", a comma or just a space. The second .a replaces 0x10 with 0x30 and
  // also moves the section behind .b.
  ASSERT_EQ(0, parse_mri("sect .a = 0x10\nsect .b, 0x20\nsect .a 0x30\n"));
  EXPECT_EQ((std::vector<std::string>{".b", ".a"}), section_names());
  EXPECT_EQ(0x30u, section_named(".a")->addr_tree->value.value);
}

TEST_F(ScriptTest, MriAbsoluteMakesOthersNoload) {
  // ABSOLUTE lists the sections that stay loadable; .data is ordered but not listed, so it turns
  // noload.
  ASSERT_EQ(0, parse_mri("ORDER .text, .data\nABSOLUTE .text\n"));
  EXPECT_EQ(sectype_normal, section_named(".text")->sectype);
  EXPECT_EQ(sectype_noload, section_named(".data")->sectype);
}

TEST_F(ScriptTest, MriAliasJoinsSections) {
  // The output section gets a wild statement for its own name first, then one for the alias.
  ASSERT_EQ(0, parse_mri("ORDER .code\nALIAS .code , .text\n"));
  EXPECT_EQ((std::vector<std::string>{".code", ".text"}), wild_sections(section_named(".code")));
}

TEST_F(ScriptTest, MriAlignAndAlignmod) {
  // Both alignments are stored as powers of two: 16 is 2^4, giving 4, and 8 is 2^3, giving 3.
  ASSERT_EQ(0, parse_mri("ORDER .a\nALIGN .a = 16\nALIGNMOD .a , 8\n"));
  EXPECT_EQ(4, section_named(".a")->section_alignment);
  EXPECT_EQ(3, section_named(".a")->subsection_alignment);
}

TEST_F(ScriptTest, MriBaseAppliesToFirstSectionAndLoadClearsIt) {
  ASSERT_EQ(0, parse_mri("BASE 0x8000\nORDER .a .b\n"));
  EXPECT_EQ(0x8000u, section_named(".a")->addr_tree->value.value);
  EXPECT_EQ(node_name, section_named(".b")->addr_tree->type.node_class);
  // The second script needs a fresh state, or the sections and inputs of the first would still be
  // in the lists.
  reset_script_state();
  ASSERT_EQ(0, parse_mri("BASE 0x8000\nLOAD x.o, y.o\nORDER .a\n"));
  EXPECT_EQ(node_name, section_named(".a")->addr_tree->type.node_class);
  auto in = statements_of_kind(statement_list, stmt_input);
  // One input statement precedes the two that LOAD adds, so x.o and y.o sit at indexes 1 and 2.
  ASSERT_EQ(3u, in.size());
  EXPECT_STREQ("x.o", in[1]->input_statement.filename);
  EXPECT_STREQ("y.o", in[2]->input_statement.filename);
}

TEST_F(ScriptTest, MriSettings) {
  // EXTERN takes commas and blanks alike, so "a, b c" is three names. CHIP, CASE and both comment
  // styles have only to parse.
  ASSERT_EQ(0, parse_mri("NAME out.x\nFORMAT S\nPUBLIC sym = 0x10\nSTART go\nTRUNCATE 8\n"
                         "EXTERN a, b c\nCHIP 68000\nCASE x, y\nLIST me\n; comment\n"
                         "* comment line\nEND\n"));
  EXPECT_STREQ("out.x", output_filename);
  EXPECT_STREQ("srec", output_target);
  exp_node *e = assignment_exp(statement_list);
  ASSERT_NE(nullptr, e);
  EXPECT_STREQ("sym", e->assign.dst);
  EXPECT_STREQ("go", entry_symbol.name);
  // The chain is headed by the entry symbol that START set; counting from its next link leaves
  // just the EXTERN names.
  int undefs = 0;
  for (symbol_chain *s = entry_symbol.next; s; s = s->next)
    undefs++;
  EXPECT_EQ(3, undefs);
  EXPECT_STREQ("-", config.map_filename);
}

TEST_F(ScriptTest, MriWithoutSectionsDrawsNothing) {
  // Without a section command there is nothing to draw, and the script is still accepted.
  ASSERT_EQ(0, parse_mri("NAME a.out\n"));
  EXPECT_TRUE(section_names().empty());
}

TEST_F(ScriptTest, MriLastLineMayLackNewline) {
  ASSERT_EQ(0, parse_mri("ORDER .a"));
  EXPECT_EQ((std::vector<std::string>{".a"}), section_names());
}

TEST_F(ScriptTest, MriIncludeReadsMoreMriLines) {
  char name[] = "/tmp/vy-mri-XXXXXX";
  // mkstemp writes the real file name into the array, which the script and unlink then use.
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  FILE *f = fdopen(fd, "w");
  fputs("SECT .inc 0x40\nORDER .inc\n", f);
  // Closing flushes the buffered lines to disk, which has to happen before the parser opens the
  // file.
  fclose(f);
  ASSERT_EQ(0, parse_mri(std::string("ORDER .a\nINCLUDE ") + name + "\nORDER .b\n"));
  // Included commands act at the point of INCLUDE, and .b at the end shows that reading resumes in
  // the outer script.
  EXPECT_EQ((std::vector<std::string>{".a", ".inc", ".b"}), section_names());
  EXPECT_EQ(0x40u, section_named(".inc")->addr_tree->value.value);
  unlink(name);
}

using ScriptDeathTest = ScriptTest;

TEST_F(ScriptDeathTest, MriUnknownFormatIsFatal) {
  // EXPECT_EXIT runs the parse in a child process, so the exit with status 1 does not end the test
  // run.
  EXPECT_EXIT(parse_mri("FORMAT ELF\n"), ::testing::ExitedWithCode(1), "unknown format type ELF");
}

TEST_F(ScriptDeathTest, MriUnknownKeywordIsFatal) {
  EXPECT_EXIT(parse_mri("FROB x\n"), ::testing::ExitedWithCode(1), "unrecognised keyword in MRI style script 'FROB'");
}

TEST_F(ScriptDeathTest, MriSyntaxErrorNamesTheContext) {
  EXPECT_EXIT(parse_mri("ORDER .a\nSECT =\n"), ::testing::ExitedWithCode(1),
              "vy:t.mri:2: syntax error in MRI style script");
}

}  // namespace
