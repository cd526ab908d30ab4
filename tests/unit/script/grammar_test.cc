// The grammar's builders and the places where it switches the scanner's
// modes.  The boundary tests put text right at a switch so that a switch one
// token early or late changes the statements built.

#include <cstdio>
#include <string>
#include <unistd.h>

#include "script_test_util.h"

namespace {

// Returns the first statement of that name in script order, or nullptr. Where a name occurs twice,
// tests use lang_output_section_statement_lookup with a constraint instead.
output_section_statement *section_named(const char *name) {
  for (output_section_statement *os : output_sections())
    if (std::strcmp(os->name, name) == 0)
      return os;
  return nullptr;
}

std::string write_temp(const std::string &text) {
  // mkstemp writes the chosen name over the X characters, so this must be a writable array rather
  // than a pointer to a literal.
  char name[] = "/tmp/vy-script-XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  // The stream takes over the descriptor, so fclose closes both. It also flushes the text, which
  // has to be on disk before a script includes the file.
  FILE *f = fdopen(fd, "w");
  fputs(text.c_str(), f);
  fclose(f);
  // The array is copied into the returned string, so the name outlives this call. Removing the
  // file is left to the caller.
  return name;
}

// --- Mode boundaries ------------------------------------------------------

TEST_F(ScriptTest, InSectionBodyNameWithEqualsIsOneFileName) {
  ASSERT_EQ(0, parse_script("SECTIONS { .text : { a=1; } }"));
  auto w = statements_of_kind(section_named(".text")->children, stmt_wild);
  ASSERT_EQ(1u, w.size());
  EXPECT_STREQ("a=1", w[0]->wild_statement.filename);
  // Without parentheses the name is a whole-file pattern, and an absent section list is how the
  // statement says so.
  EXPECT_EQ(nullptr, w[0]->wild_statement.section_list);
}

TEST_F(ScriptTest, InSectionBodySpacedAssignmentIsAnAssignment) {
  // The spaces split the text into name, operator and number; compare "a=1" in the test before,
  // which gives a wild statement.
  ASSERT_EQ(0, parse_script("SECTIONS { .text : { a = 1; } }"));
  exp_node *e = assignment_exp(section_named(".text")->children);
  ASSERT_NE(nullptr, e);
  EXPECT_STREQ("a", e->assign.dst);
  EXPECT_EQ(node_value, e->assign.src->type.node_class);
}

TEST_F(ScriptTest, TokenAfterSectionNameIsReadBeforeTheSwitch) {
  // The parser needs one token after the section name to tell a section
  // from an assignment, so "ffh" there is still read at the top level (a
  // symbol name); after an operator it is read as an expression (255).
  ASSERT_EQ(0, parse_script("SECTIONS { .a ffh : { } .b 0x10 + ffh : { } }"));
  exp_node *a = section_named(".a")->addr_tree;
  // The address is a tree whose class depends on the scanner's mode: a symbol here, a folded
  // number for .b.
  ASSERT_EQ(node_name, a->type.node_class);
  EXPECT_STREQ("ffh", a->name.name);
  exp_node *b = section_named(".b")->addr_tree;
  ASSERT_EQ(node_value, b->type.node_class);
  // ffh is 255 once it follows an operator, and 0x10 + 0xff is 0x10f.
  EXPECT_EQ(0x10fu, b->value.value);
}

TEST_F(ScriptTest, TokenAfterSectionTailIsReadAsExpression) {
  // The tail after "}" is read in expression mode, and so is the token that
  // ends it: "a" then "=" is an assignment, where at the start of SECTIONS
  // "a=1" would be one name.
  ASSERT_EQ(0, parse_script("SECTIONS { .a : { } a=1; }"));
  exp_node *e = assignment_exp(statement_list);
  ASSERT_NE(nullptr, e);
  EXPECT_STREQ("a", e->assign.dst);
}

TEST_F(ScriptTest, ConstraintIsReadAfterSectionHeader) {
  ASSERT_EQ(0, parse_script("SECTIONS { .a : ONLY_IF_RO { } .a : ONLY_IF_RW { } .b : SPECIAL { } }"));
  output_section_statement *ro = lang_output_section_statement_lookup(".a", ONLY_IF_RO, false);
  // The last argument forbids creating a statement, so a result other than nullptr shows that the
  // parser made it with this constraint.
  output_section_statement *rw = lang_output_section_statement_lookup(".a", ONLY_IF_RW, false);
  ASSERT_NE(nullptr, ro);
  ASSERT_NE(nullptr, rw);
  EXPECT_NE(ro, rw);
  // Constraint 0 matches any live statement of the same name, so the search goes on from the
  // ONLY_IF_RO one to its partner.
  EXPECT_EQ(rw, next_matching_output_section_statement(ro, 0));
  EXPECT_EQ(SPECIAL, section_named(".b")->constraint);
}

TEST_F(ScriptTest, DisabledConstraintIsSkippedByLookup) {
  ASSERT_EQ(0, parse_script("SECTIONS { .a : ONLY_IF_RO { } .a : ONLY_IF_RW { } }"));
  output_section_statement *ro = lang_output_section_statement_lookup(".a", ONLY_IF_RO, false);
  // A constraint of -1 marks a statement as ruled out. A lookup that accepts any constraint must
  // then pass over it and return the ONLY_IF_RW one.
  ro->constraint = -1;
  EXPECT_EQ(ONLY_IF_RW, lang_output_section_statement_lookup(".a", 0, false)->constraint);
}

TEST_F(ScriptTest, TwoSpecialSectionsOfOneNameAreTwoStatements) {
  ASSERT_EQ(0, parse_script("SECTIONS { .s : SPECIAL { } .s : SPECIAL { } }"));
  EXPECT_EQ(2u, output_sections().size());
}

TEST_F(ScriptTest, TopLevelCommaJoinsNames) {
  // At the top level a comma touching a name belongs to it, so "a.o,b.o" is one file. A comma
  // between spaces is a separator.
  ASSERT_EQ(0, parse_script("INPUT(a.o,b.o c.o , d.o)"));
  auto in = statements_of_kind(statement_list, stmt_input);
  // first_file, then the three named files.
  ASSERT_EQ(4u, in.size());
  EXPECT_STREQ("a.o,b.o", in[1]->input_statement.filename);
  EXPECT_STREQ("c.o", in[2]->input_statement.filename);
  EXPECT_STREQ("d.o", in[3]->input_statement.filename);
}

TEST_F(ScriptTest, ExternListIsReadInExpressionMode) {
  // The same spelling gives two names here, since in expression mode a comma ends a name. EXTERN
  // has to switch the scanner before its first name is read.
  ASSERT_EQ(0, parse_script("EXTERN(a,b c)"));
  std::vector<std::string> names;
  // Each new name goes to the front of the chain, so walking it shows them last to first.
  for (symbol_chain *s = entry_symbol.next; s; s = s->next)
    names.push_back(s->name);
  EXPECT_EQ((std::vector<std::string>{"c", "b", "a"}), names);
}

// --- Builders ---------------------------------------------------------------

TEST_F(ScriptTest, InputWithObjectAndLibrary) {
  ASSERT_EQ(0, parse_script("INPUT(x.o -lm -l:libfoo.a)"));
  auto in = statements_of_kind(statement_list, stmt_input);
  ASSERT_EQ(4u, in.size());
  EXPECT_TRUE(in[1]->input_statement.flags.search_dirs);
  EXPECT_FALSE(in[1]->input_statement.flags.library);
  // "-l" is stripped from the name that is searched for but kept in local_sym_name, so the
  // spelling from the script is not lost.
  EXPECT_STREQ("m", in[2]->input_statement.filename);
  EXPECT_STREQ("-lm", in[2]->input_statement.local_sym_name);
  EXPECT_TRUE(in[2]->input_statement.flags.library);
  // A colon after "-l" asks for that exact file name, so no library name is to be built from it
  // and the library flag stays clear.
  EXPECT_STREQ("libfoo.a", in[3]->input_statement.filename);
  EXPECT_STREQ("libfoo.a", in[3]->input_statement.local_sym_name);
  EXPECT_FALSE(in[3]->input_statement.flags.library);
}

TEST_F(ScriptTest, GroupBracketsItsLibrariesAndAsNeededIsRestored) {
  // input_flags is shared parser state. A known value beforehand makes it possible to check that
  // AS_NEEDED puts it back.
  input_flags.as_needed = 0;
  ASSERT_EQ(0, parse_script("GROUP(-la AS_NEEDED(-lb) -lc)"));
  EXPECT_EQ(0, input_flags.as_needed);
  auto groups = statements_of_kind(statement_list, stmt_group);
  ASSERT_EQ(1u, groups.size());
  // The files hang below the group statement, not in the top-level list, so there is no first_file
  // among them to skip.
  auto in = statements(groups[0]->group_statement.children);
  ASSERT_EQ(3u, in.size());
  EXPECT_FALSE(in[0]->input_statement.flags.as_needed);
  EXPECT_TRUE(in[1]->input_statement.flags.as_needed);
  EXPECT_FALSE(in[2]->input_statement.flags.as_needed);
}

TEST_F(ScriptTest, TopLevelCommands) {
  ASSERT_EQ(0, parse_script("ENTRY(_start) OUTPUT(out.bin) TARGET(binary) "
                            "OUTPUT_FORMAT(\"elf32-i386\", \"elf32-big\", \"elf32-little\") "
                            "FORCE_COMMON_ALLOCATION INHIBIT_COMMON_ALLOCATION FLOAT NOFLOAT "
                            "MAP(F) NOCROSSREFS(.a .b , .c) STARTUP(crt0.o) INSERT AFTER .text ;"));
  EXPECT_STREQ("_start", entry_symbol.name);
  EXPECT_STREQ("out.bin", output_filename);
  // Of the three names, the first is used when the command line asks for no byte order.
  EXPECT_STREQ("elf32-i386", output_target);
  EXPECT_EQ(1, command_line.force_common_definition);
  EXPECT_EQ(1, command_line.inhibit_common_definition);
  // FLOAT and NOFLOAT set the same flag, so the later one holds.
  EXPECT_FALSE(lang_float_flag);
  EXPECT_TRUE(map_option_f);
  ASSERT_NE(nullptr, nocrossref_list);
  // Names keep their script order, and the comma between them is optional.
  EXPECT_STREQ(".a", nocrossref_list->names->name);
  EXPECT_STREQ(".b", nocrossref_list->names->next->name);
  EXPECT_STREQ(".c", nocrossref_list->names->next->next->name);
  EXPECT_EQ(1u, link_info.notice_all);
  // STARTUP names the first_file statement that already exists, rather than adding a new input
  // statement.
  EXPECT_STREQ("crt0.o", first_file->filename);
  auto t = statements_of_kind(statement_list, stmt_target);
  ASSERT_EQ(1u, t.size());
  EXPECT_STREQ("binary", t[0]->target_statement.target);
  auto ins = statements_of_kind(statement_list, stmt_insert);
  ASSERT_EQ(1u, ins.size());
  EXPECT_STREQ(".text", ins[0]->insert_statement.where);
  EXPECT_FALSE(ins[0]->insert_statement.is_before);
}

TEST_F(ScriptTest, OutputFormatPicksTheByteOrderName) {
  // The names are default, big and little in that order, so this request takes the third.
  command_line.endian = endian_request_little;
  ASSERT_EQ(0, parse_script("OUTPUT_FORMAT(\"d\", \"b\", \"l\")"));
  EXPECT_STREQ("l", output_target);
}

TEST_F(ScriptTest, ScriptEntryDoesNotOverrideCommandLine) {
  // The flag marks an entry from the command line. Such an entry replaces any earlier one, while
  // one from a script does not replace it.
  lang_add_entry("cmd", true);
  ASSERT_EQ(0, parse_script("ENTRY(script)"));
  EXPECT_STREQ("cmd", entry_symbol.name);
  lang_add_entry("later", true);
  EXPECT_STREQ("later", entry_symbol.name);
}

TEST_F(ScriptTest, AssignmentOperatorsBuildBinaryTrees) {
  // "x += 4" is stored as x = x + 4, so the old value is the left operand of the tree. Later code
  // needs no special case for compound operators.
  ASSERT_EQ(0, parse_script("x += 4; y <<= 2; HIDDEN(h = 1); PROVIDE(p = 2); "
                            "PROVIDE_HIDDEN(q = 3);"));
  exp_node *e = assignment_exp(statement_list, 0);
  ASSERT_EQ(node_binary, e->assign.src->type.node_class);
  EXPECT_EQ('+', e->assign.src->type.node_code);
  EXPECT_STREQ("x", e->assign.src->binary.lhs->name.name);
  EXPECT_EQ(4u, e->assign.src->binary.rhs->value.value);
  EXPECT_EQ(LSHIFT, assignment_exp(statement_list, 1)->assign.src->type.node_code);
  exp_node *h = assignment_exp(statement_list, 2);
  // HIDDEN is an ordinary assignment with the hidden mark set; PROVIDE changes the node class, and
  // PROVIDE_HIDDEN does both.
  EXPECT_EQ(node_assign, h->type.node_class);
  EXPECT_EQ(1, h->assign.hidden);
  exp_node *p = assignment_exp(statement_list, 3);
  EXPECT_EQ(node_provide, p->type.node_class);
  EXPECT_EQ(0, p->assign.hidden);
  EXPECT_EQ(1, assignment_exp(statement_list, 4)->assign.hidden);
}

TEST_F(ScriptTest, SectionHeaderAndTail) {
  ASSERT_EQ(0, parse_script("MEMORY { ram : ORIGIN = 0, LENGTH = 1M rom : ORIGIN = 0x100000, LENGTH = 1M }"
                            "PHDRS { text PT_LOAD; }"
                            "SECTIONS { .data 0x2000 (NOLOAD) : AT(0x100) ALIGN(16) SUBALIGN(4) "
                            "{ *(.data) } >ram :text :text =0x90909090 , "
                            ".b BIND(0x10) BLOCK(0x20) (COPY) : { } AT>rom }"));
  output_section_statement *d = section_named(".data");
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(0x2000u, d->addr_tree->value.value);
  EXPECT_EQ(sectype_noload, d->sectype);
  EXPECT_EQ(uint32_t(sec_never_load), d->flags);
  EXPECT_EQ(0x100u, d->load_base->value.value);
  // Both alignments are exponents: ALIGN(16) is stored as 4 and SUBALIGN(4) as 2.
  EXPECT_EQ(4, d->section_alignment);
  EXPECT_EQ(2, d->subsection_alignment);
  ASSERT_NE(nullptr, d->region);
  EXPECT_STREQ("ram", d->region->names.name);
  // Naming :text twice leaves two list elements, so repeated names are not merged.
  ASSERT_NE(nullptr, d->phdrs);
  EXPECT_STREQ("text", d->phdrs->name);
  ASSERT_NE(nullptr, d->phdrs->next);
  ASSERT_NE(nullptr, d->fill);
  // Eight digits make a four-byte fill. The comma after it ends the section tail, so .b starts a
  // new section.
  ASSERT_EQ(4u, d->fill->size);
  EXPECT_EQ(0x90, d->fill->data[3]);
  output_section_statement *b = section_named(".b");
  EXPECT_EQ(0x10u, b->addr_tree->value.value);
  // COPY ends up as the noalloc type, while NOLOAD above has a type and a flag of its own.
  EXPECT_EQ(sectype_noalloc, b->sectype);
  ASSERT_NE(nullptr, b->lma_region);
  EXPECT_STREQ("rom", b->lma_region->names.name);
}

TEST_F(ScriptTest, SectionAlignmentsStayIn64Bits) {
  ASSERT_EQ(0, parse_script("SECTIONS { .a : ALIGN(0x80000000) { } .b : ALIGN(0x100000000) { } "
                            ".c : ALIGN(0) { } .d : ALIGN(1) { } .e : { } .f : ALIGN(4097) { } }"));
  // 0x80000000 is 2^31 and the next value 2^32. Neither fits a signed 32-bit int, so cutting the
  // alignment down before taking the exponent would give wrong results.
  EXPECT_EQ(31, section_named(".a")->section_alignment);
  EXPECT_EQ(32, section_named(".b")->section_alignment);
  EXPECT_EQ(0, section_named(".c")->section_alignment);
  EXPECT_EQ(0, section_named(".d")->section_alignment);
  // -1 means that no ALIGN was written, which differs from the 0 stored for ALIGN(0) and ALIGN(1).
  EXPECT_EQ(-1, section_named(".e")->section_alignment);
  // A value that is not a power of two rounds up: 4097 needs 2^13 = 8192.
  EXPECT_EQ(13, section_named(".f")->section_alignment);
}

TEST_F(ScriptTest, SectionBodyStatements) {
  ASSERT_EQ(0, parse_script("SECTIONS { .t : { CREATE_OBJECT_SYMBOLS ; CONSTRUCTORS SORT(CONSTRUCTORS) "
                            "QUAD(1) SQUAD(2) LONG(3) SHORT(4) BYTE(5) FILL(0x0123) "
                            "ASSERT(1, \"ok\") ; . = ALIGN(8); } }"));
  auto body = statements(section_named(".t")->children);
  std::vector<int> kinds;
  for (auto *s : body)
    kinds.push_back(s->header.kind);
  // The checks below index into this order, so a statement more or less would shift them.
  // SORT(CONSTRUCTORS) has the same kind as the plain form and differs only by the global flag.
  EXPECT_EQ((std::vector<int>{stmt_object_symbols, stmt_constructors, stmt_constructors, stmt_data, stmt_data,
                              stmt_data, stmt_data, stmt_data, stmt_fill, stmt_assignment, stmt_assignment}),
            kinds);
  EXPECT_TRUE(constructors_sorted);
  EXPECT_EQ(QUAD, body[3]->data_statement.type);
  EXPECT_EQ(BYTE, body[7]->data_statement.type);
  fill_pattern *f = body[8]->fill_statement.fill;
  // The leading zero counts as a digit, so 0x0123 fills with the two bytes 01 23.
  ASSERT_EQ(2u, f->size);
  EXPECT_EQ(0x01, f->data[0]);
  EXPECT_EQ(0x23, f->data[1]);
  // An ASSERT travels as an assignment statement with a node_assert tree, so code that folds
  // assignments also checks it.
  EXPECT_EQ(node_assert, body[9]->assignment_statement.exp->type.node_class);
}

struct wild_case {
  const char *spec;
  // nullptr stands for "*", since the parser stores a pattern that matches every file as no name.
  const char *file;
  // nullptr here means that the statement has no section list at all, as for a bare file name.
  const char *first_section;
  sort_kind section_sort;
  bool keep;
  bool file_sorted;
  bool excluded;
};

// Nested sorts combine with the outer one as the first key, and nesting the same sort twice counts
// once. SORT_NONE gives sort_never, which is not the sort_none of a plain pattern. A sort around
// the file pattern shows in file_sorted and leaves the section sort alone.
const wild_case wild_cases[] = {
    {"*(.text .text.*)", nullptr, ".text", sort_none, false, false, false},
    {"KEEP(*crtbegin.o(.ctors))", "*crtbegin.o", ".ctors", sort_none, true, false, false},
    {"*(SORT(.ctors.*))", nullptr, ".ctors.*", sort_by_name, false, false, false},
    {"*(SORT_BY_ALIGNMENT(.a))", nullptr, ".a", sort_by_alignment, false, false, false},
    {"*(SORT_NONE(.a))", nullptr, ".a", sort_never, false, false, false},
    {"*(SORT_BY_NAME(SORT_BY_ALIGNMENT(.a)))", nullptr, ".a", sort_by_name_alignment, false, false, false},
    {"*(SORT_BY_ALIGNMENT(SORT_BY_NAME(.a)))", nullptr, ".a", sort_by_alignment_name, false, false, false},
    {"*(SORT_BY_NAME(SORT_BY_NAME(.a)))", nullptr, ".a", sort_by_name, false, false, false},
    {"*(SORT_BY_ALIGNMENT(SORT_BY_ALIGNMENT(.a)))", nullptr, ".a", sort_by_alignment, false, false, false},
    {"*(SORT_BY_INIT_PRIORITY(.init_array.*))", nullptr, ".init_array.*", sort_by_init_priority, false, false, false},
    {"*(EXCLUDE_FILE(*crtend.o *otherfile.o) .ctors)", nullptr, ".ctors", sort_none, false, false, true},
    {"*(SORT(EXCLUDE_FILE(*crtend.o) .ctors))", nullptr, ".ctors", sort_by_name, false, false, true},
    {"SORT(*)(.a)", nullptr, ".a", sort_none, false, true, false},
    {"[ .a .b ]", nullptr, ".a", sort_none, false, false, false},
    {"x.o", "x.o", nullptr, sort_none, false, false, false},
};

class WildSpec : public ScriptTest, public ::testing::WithParamInterface<wild_case> {};

TEST_P(WildSpec, BuildsTheWildStatement) {
  const wild_case &c = GetParam();
  ASSERT_EQ(0, parse_script(std::string("SECTIONS { .o : { ") + c.spec + " } }"));
  auto w = statements_of_kind(section_named(".o")->children, stmt_wild);
  ASSERT_EQ(1u, w.size());
  wild_statement &ws = w[0]->wild_statement;
  if (c.file)
    EXPECT_STREQ(c.file, ws.filename);
  else
    EXPECT_EQ(nullptr, ws.filename);
  EXPECT_EQ(c.keep, ws.keep_sections);
  EXPECT_EQ(c.file_sorted, ws.filenames_sorted);
  if (c.first_section) {
    ASSERT_NE(nullptr, ws.section_list);
    EXPECT_STREQ(c.first_section, ws.section_list->spec.name);
    // Just the first section pattern is compared; the order of a longer list is checked by
    // SectionListIsInScriptOrderAndCommonIsNoted.
    EXPECT_EQ(c.section_sort, ws.section_list->spec.sorted);
    EXPECT_EQ(c.excluded, ws.section_list->spec.exclude_name_list != nullptr);
  } else {
    EXPECT_EQ(nullptr, ws.section_list);
  }
}

INSTANTIATE_TEST_SUITE_P(Patterns, WildSpec, ::testing::ValuesIn(wild_cases));

TEST_F(ScriptTest, SectionListIsInScriptOrderAndCommonIsNoted) {
  ASSERT_EQ(0, parse_script("SECTIONS { .bss : { *(.bss .bss.* , COMMON) } }"));
  auto w = statements_of_kind(section_named(".bss")->children, stmt_wild);
  std::vector<std::string> names;
  for (wildcard_list *l = w[0]->wild_statement.section_list; l; l = l->next)
    names.push_back(l->spec.name);
  EXPECT_EQ((std::vector<std::string>{".bss", ".bss.*", "COMMON"}), names);
  // Naming COMMON in a pattern also sets this global, which records that the script places common
  // symbols itself.
  EXPECT_TRUE(placed_commons);
}

TEST_F(ScriptTest, ExcludeListIsInScriptOrder) {
  ASSERT_EQ(0, parse_script("SECTIONS { .c : { *(EXCLUDE_FILE(a.o b.o) .ctors) } }"));
  auto w = statements_of_kind(section_named(".c")->children, stmt_wild);
  // EXCLUDE_FILE belongs to the section pattern that follows it, so the list hangs on that spec
  // and not on the whole statement.
  name_list *n = w[0]->wild_statement.section_list->spec.exclude_name_list;
  // Built last to first as the grammar reads them.
  EXPECT_STREQ("b.o", n->name);
  EXPECT_STREQ("a.o", n->next->name);
}

TEST_F(ScriptTest, InputSectionFlags) {
  ASSERT_EQ(0, parse_script("SECTIONS { .r : { INPUT_SECTION_FLAGS(SHF_MERGE & !SHF_WRITE) "
                            "*(.rodata) } }"));
  auto w = statements_of_kind(section_named(".r")->children, stmt_wild);
  section_flag_info *fi = w[0]->wild_statement.section_flag_list;
  ASSERT_NE(nullptr, fi);
  // At this point the flags are just names with a sign; no numeric masks have been worked out yet.
  EXPECT_FALSE(fi->flags_initialized);
  ASSERT_NE(nullptr, fi->flag_list);
  // New flags go to the front, so the last one written is first. The "!" is removed from the name
  // and kept as with = false.
  EXPECT_STREQ("SHF_WRITE", fi->flag_list->name);
  EXPECT_FALSE(fi->flag_list->with);
  EXPECT_STREQ("SHF_MERGE", fi->flag_list->next->name);
  EXPECT_TRUE(fi->flag_list->next->with);
}

TEST_F(ScriptTest, WalkerChoice) {
  ASSERT_EQ(0, parse_script("SECTIONS { .a : { *(.text) } .b : { *(.text .text.hot*) } "
                            ".c : { *(.t*) } .d : { *(.text .text*) } }"));
  // The parser picks the walker while it builds the statement, so the stored function pointer can
  // be compared without any input file.
  auto walker = [](const char *sec) {
    return statements_of_kind(section_named(sec)->children, stmt_wild)[0]->wild_statement.walk_handler;
  };
  // One literal name uses the walker for a single spec. A literal plus a pattern uses the two-spec
  // one, which is allowed because .text and .text.hot* cannot match the same section.
  EXPECT_EQ(&walk_wild_section_specs1_wild0, walker(".a"));
  EXPECT_EQ(&walk_wild_section_specs2_wild1, walker(".b"));
  // A prefix shorter than four characters, and specs that can match the same
  // section, keep the general walker.
  EXPECT_EQ(&walk_wild_section_general, walker(".c"));
  // .text* also matches .text itself, so a fast walker that expects at most one matching spec
  // would not do.
  EXPECT_EQ(&walk_wild_section_general, walker(".d"));
}

TEST_F(ScriptTest, OutputSectionStatementsStandWhereFirstNamed) {
  ASSERT_EQ(0, parse_script("SECTIONS { .a : { } x = 1; .b : { } }"));
  auto s = statements(statement_list);
  // first_file, *ABS*, .a, the assignment, .b
  ASSERT_EQ(5u, s.size());
  EXPECT_EQ(stmt_output_section, s[2]->header.kind);
  EXPECT_EQ(stmt_assignment, s[3]->header.kind);
  // prev_os links output sections directly and skips the assignment that stands between them in
  // the statement list.
  EXPECT_EQ(section_named(".a"), section_named(".b")->prev_os);
}

TEST_F(ScriptTest, IncludeReadsMoreCommandsAndLinesContinue) {
  std::string inc = write_temp("b = 2;\nc = 3;\n");
  ASSERT_EQ(0, parse_script("a = 1;\nINCLUDE " + inc + "\nd = 4;\n"));
  std::vector<std::string> dsts;
  for (auto *s : statements_of_kind(statement_list, stmt_assignment))
    dsts.push_back(s->assignment_statement.exp->assign.dst);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), dsts);
  exp_node *d = assignment_exp(statement_list, 3);
  EXPECT_EQ(3u, d->type.lineno);
  EXPECT_STREQ("t.ld", d->type.filename);
  exp_node *c = assignment_exp(statement_list, 2);
  EXPECT_EQ(2u, c->type.lineno);
  EXPECT_STREQ(inc.c_str(), c->type.filename);
  unlink(inc.c_str());
}

TEST_F(ScriptTest, IncludeInsideSectionsAndBodies) {
  // The fragments have no SECTIONS of their own. They are read in the mode and grammar position of
  // the INCLUDE, one among the sections and one inside a body.
  std::string secs = write_temp(".inc : { *(.inc) }\n");
  std::string body = write_temp("*(.more)\n");
  ASSERT_EQ(0, parse_script("SECTIONS { INCLUDE " + secs + " .t : { INCLUDE " + body + " } }"));
  EXPECT_NE(nullptr, section_named(".inc"));
  EXPECT_EQ(1u, statements_of_kind(section_named(".t")->children, stmt_wild).size());
  unlink(secs.c_str());
  unlink(body.c_str());
}

TEST_F(ScriptTest, GroupInsideSectionsSetsDot) {
  ASSERT_EQ(0, parse_script("SECTIONS { GROUP 0x1000 : { .a : { } .b : { } } }"));
  // The group's address turns into an assignment to dot, and its sections join the normal list as
  // if there were no group.
  exp_node *e = assignment_exp(statement_list);
  ASSERT_NE(nullptr, e);
  EXPECT_STREQ(".", e->assign.dst);
  EXPECT_EQ(0x1000u, e->assign.src->value.value);
  EXPECT_EQ(2u, output_sections().size());
}

TEST_F(ScriptTest, VyFeatureSetsSaneExpressions) {
  ASSERT_EQ(0, parse_script("VY_FEATURE(\"sane_expr\")"));
  EXPECT_EQ(1, config.sane_expr);
}

TEST_F(ScriptTest, DefsymBuildsADefsymAssignment) {
  // The defsym mode knows names, numbers, "+" and "-" only: "-" ends a name.
  ASSERT_EQ(0, parse_text("sym=0x10+a.b-c", input_defsym, "--defsym"));
  exp_node *e = assignment_exp(statement_list);
  ASSERT_NE(nullptr, e);
  EXPECT_STREQ("sym", e->assign.dst);
  EXPECT_EQ(1, e->assign.defsym);
  // Operators group from the left, so the tree is (0x10 + a.b) - c: c is the outer right operand
  // and a.b the right operand of the inner sum.
  ASSERT_EQ(node_binary, e->assign.src->type.node_class);
  EXPECT_EQ('-', e->assign.src->type.node_code);
  EXPECT_STREQ("c", e->assign.src->binary.rhs->name.name);
  EXPECT_STREQ("a.b", e->assign.src->binary.lhs->binary.rhs->name.name);
}

TEST_F(ScriptTest, DefsymConstantsFold) {
  ASSERT_EQ(0, parse_text("x=0x1000+4K-1", input_defsym, "--defsym"));
  exp_node *e = assignment_exp(statement_list);
  ASSERT_EQ(node_value, e->assign.src->type.node_class);
  // 0x1000 + 0x1000 - 1, folded to one number just as in a script.
  EXPECT_EQ(0x1fffu, e->assign.src->value.value);
}

TEST_F(ScriptTest, DefsymWithSpacesWarnsForEachAndStillAssigns) {
  testing::internal::CaptureStderr();
  ASSERT_EQ(0, parse_text("a = 1", input_defsym, "--defsym"));
  // One warning for each of the two spaces. The characters are dropped and the rest is still
  // parsed as a=1.
  EXPECT_EQ("vy:--defsym:1: ignoring invalid character ` ' in expression\n"
            "vy:--defsym:1: ignoring invalid character ` ' in expression\n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ(1u, assignment_exp(statement_list)->assign.src->value.value);
}

using ScriptDefsymDeathTest = ScriptTest;

TEST_F(ScriptDefsymDeathTest, SlashBeginsANameInDefsym) {
  // "/0" is a name (file names may begin with "/"), so 1/0 is no division.
  EXPECT_EXIT(parse_text("x=1/0", input_defsym, "--defsym"), ::testing::ExitedWithCode(1),
              "^vy:--defsym:1: syntax error\n$");
}

// --- Debian's own scripts ---------------------------------------------------

class DebianScript : public ScriptTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(DebianScript, ParsesIntoAGroup) {
  const char *path = GetParam();
  FILE *f = fopen(path, "r");
  if (!f)
    GTEST_SKIP() << path << " is not installed";
  // These paths can hold either a linker script or a real shared object, so the first four bytes
  // decide. The length test comes first because a shorter file cannot hold the ELF mark.
  char magic[4] = {};
  size_t n = fread(magic, 1, 4, f);
  fclose(f);
  if (n == 4 && std::memcmp(magic, "\177ELF", 4) == 0)
    GTEST_SKIP() << path << " is no script";
  // The scanner takes its text from this file, and parser_input picks the grammar to apply. Both
  // have to be set before yyparse starts.
  vyfile_open_command_file(path);
  parser_input = input_script;
  ASSERT_EQ(0, yyparse());
  auto groups = statements_of_kind(statement_list, stmt_group);
  ASSERT_EQ(1u, groups.size());
  auto in = statements_of_kind(groups[0]->group_statement.children, stmt_input);
  ASSERT_GE(in.size(), 1u);
  for (auto *s : in)
    EXPECT_NE(nullptr, s->input_statement.filename);
}

// Each path is a separate test, so a library that is not installed is skipped without hiding the
// results for the others.
INSTANTIATE_TEST_SUITE_P(Installed, DebianScript,
                         ::testing::Values("/usr/lib/x86_64-linux-gnu/libc.so", "/usr/lib/x86_64-linux-gnu/libm.so",
                                           "/usr/lib32/libc.so", "/usr/lib32/libm.so",
                                           "/usr/lib/i386-linux-gnu/libc.so", "/usr/lib/i386-linux-gnu/libm.so",
                                           "/usr/lib/gcc/x86_64-linux-gnu/12/libgcc_s.so",
                                           "/usr/lib/gcc/x86_64-linux-gnu/12/32/libgcc_s.so"));

TEST_F(ScriptTest, LibcScriptKeepsTheDynamicLoaderAsNeeded) {
  const char *path = "/usr/lib/x86_64-linux-gnu/libc.so";
  if (access(path, R_OK) != 0)
    GTEST_SKIP();
  vyfile_open_command_file(path);
  parser_input = input_script;
  ASSERT_EQ(0, yyparse());
  EXPECT_STREQ("elf64-x86-64", output_target);
  auto groups = statements_of_kind(statement_list, stmt_group);
  auto in = statements_of_kind(groups[0]->group_statement.children, stmt_input);
  // The group holds the shared C library, its static companion and the dynamic loader. Just the
  // loader stands inside AS_NEEDED, so the first must not have the flag and the last must.
  ASSERT_EQ(3u, in.size());
  EXPECT_FALSE(in[0]->input_statement.flags.as_needed);
  EXPECT_TRUE(in[2]->input_statement.flags.as_needed);
}

// --- Refusals -----------------------------------------------------------------

using ScriptDeathTest = ScriptTest;

TEST_F(ScriptDeathTest, SyntaxErrorNamesFileAndLine) {
  // The stray ")" is on the third line, so the expected number shows that newlines inside SECTIONS
  // are counted.
  EXPECT_EXIT(parse_script("SECTIONS {\n .a : { }\n .b : { ) }\n}\n"), ::testing::ExitedWithCode(1),
              "^vy:t.ld:3: syntax error\n$");
}

TEST_F(ScriptDeathTest, TopLevelNameWithEqualsIsNoAssignment) {
  // "a=1" is one name here, as in a section body, and a name followed by ";" is not a command.
  EXPECT_EXIT(parse_script("a=1;"), ::testing::ExitedWithCode(1), "vy:t.ld:1: syntax error");
}

TEST_F(ScriptDeathTest, DeepParenthesesAreRefused) {
  // Every open parenthesis stays on the parser's stack until it is closed. 20000 of them must hit
  // the parser's own limit, giving an error message and exit code 1 instead of a crash.
  std::string text = "x = " + std::string(20000, '(') + "1" + std::string(20000, ')') + ";";
  EXPECT_EXIT(parse_script(text), ::testing::ExitedWithCode(1), "vy:t.ld:1: memory exhausted");
}

TEST_F(ScriptDeathTest, DeepUnaryChainIsRefused) {
  std::string text = "x = ";
  for (int i = 0; i < 20000; i++)
    text += "-(";
  text += "a" + std::string(20000, ')') + ";";
  EXPECT_EXIT(parse_script(text), ::testing::ExitedWithCode(1), "memory exhausted");
}

TEST_F(ScriptTest, LongOperatorChainParsesWithoutDeepRecursion) {
  // A left-leaning chain never grows the parse stack; building it must stay
  // linear.
  std::string text = "x = a";
  for (int i = 0; i < 100000; i++)
    text += " + a";
  text += ";";
  // The sum is reduced after each operand, so the stack stays flat however long the chain is.
  // Folding such a tree is another matter: DeepTreeIsRefusedWhenFolded covers that.
  ASSERT_EQ(0, parse_script(text));
  EXPECT_EQ(node_binary, assignment_exp(statement_list)->assign.src->type.node_class);
}

TEST_F(ScriptDeathTest, IncludesNestTenDeep) {
  // The file is created empty first because its own path must be known before the line that
  // includes it can be written.
  std::string self = write_temp("");
  FILE *f = fopen(self.c_str(), "w");
  fprintf(f, "INCLUDE %s\n", self.c_str());
  fclose(f);
  EXPECT_EXIT(parse_script("INCLUDE " + self), ::testing::ExitedWithCode(1), "includes nested too deeply");
  // The exit happens in the child process, so the parent still gets here and removes the file.
  unlink(self.c_str());
}

TEST_F(ScriptDeathTest, SecondStartupIsFatal) {
  EXPECT_EXIT(parse_script("STARTUP(a.o) STARTUP(b.o)"), ::testing::ExitedWithCode(1), "vy: multiple STARTUP files");
}

TEST_F(ScriptDeathTest, MissingIncludeIsFatal) {
  EXPECT_EXIT(parse_script("INCLUDE /nonexistent/x.ld"), ::testing::ExitedWithCode(1),
              "cannot open linker script file /nonexistent/x.ld");
}

}  // namespace

namespace {

// A script of the kind firmware projects write, with regions, KEEP, load
// regions, NOLOAD, /DISCARD/ and a section at address 0.
TEST_F(ScriptTest, FirmwareStyleScript) {
  ASSERT_EQ(0, parse_script("ENTRY(Reset_Handler)\n"
                            "MEMORY {\n"
                            "  FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 512K\n"
                            "  RAM (xrw) : ORIGIN = 0x20000000, LENGTH = 128K\n"
                            "}\n"
                            "_estack = ORIGIN(RAM) + LENGTH(RAM);\n"
                            "SECTIONS {\n"
                            "  .isr_vector : { . = ALIGN(4); KEEP(*(.isr_vector)) . = ALIGN(4); } >FLASH\n"
                            "  .text : { *(.text) *(.text*) _etext = .; } >FLASH\n"
                            "  _sidata = LOADADDR(.data);\n"
                            "  .data : { _sdata = .; *(.data*) _edata = .; } >RAM AT> FLASH\n"
                            "  .bss (NOLOAD) : { __bss_start__ = .; *(.bss*) *(COMMON) } >RAM\n"
                            "  /DISCARD/ : { libc.a ( * ) libm.a ( * ) }\n"
                            "  .ARM.attributes 0 : { *(.ARM.attributes) }\n"
                            "}\n"));
  std::vector<std::string> names;
  for (output_section_statement *os : output_sections())
    names.push_back(os->name);
  // /DISCARD/ is kept in the list like the others, and the bare 0 after .ARM.attributes is taken
  // as an address, not as part of the name.
  EXPECT_EQ((std::vector<std::string>{".isr_vector", ".text", ".data", ".bss", "/DISCARD/", ".ARM.attributes"}), names);
  EXPECT_STREQ("Reset_Handler", entry_symbol.name);
  output_section_statement *data = nullptr;
  for (output_section_statement *os : output_sections())
    if (std::strcmp(os->name, ".data") == 0)
      data = os;
  EXPECT_STREQ("RAM", data->region->names.name);
  // ">" sets the region the section runs in and "AT>" the one it is loaded from, so .data has two
  // different regions.
  EXPECT_STREQ("FLASH", data->lma_region->names.name);
  EXPECT_TRUE(placed_commons);
  // Assignments inside section bodies belong to their sections, so the first one in the top-level
  // list is _estack.
  exp_node *estack = assignment_exp(statement_list);
  EXPECT_STREQ("_estack", estack->assign.dst);
  // The sum stays a tree although RAM is declared, because ORIGIN is not folded while the script
  // is read. LENGTH is, as LengthOfDeclaredRegion shows.
  EXPECT_EQ(node_binary, estack->assign.src->type.node_class);
}

}  // namespace

namespace {

// More text sitting right at mode switches.

TEST_F(ScriptTest, DataAndHeaderExpressionsAreReadAsExpressions) {
  // After "(" the scanner is in expression mode: ffh is 255, not a name.
  ASSERT_EQ(0, parse_script("SECTIONS { .a : AT(ffh) { BYTE(ffh) } }"));
  output_section_statement *a = section_named(".a");
  // AT and BYTE switch the mode separately, so each needs its own check. Read as a name, ffh would
  // give a symbol node with no number in it.
  EXPECT_EQ(255u, a->load_base->value.value);
  auto data = statements_of_kind(a->children, stmt_data);
  ASSERT_EQ(1u, data.size());
  EXPECT_EQ(255u, data[0]->data_statement.exp->value.value);
}

TEST_F(ScriptTest, TokenAfterOriginIsReadAsExpression) {
  // Without a comma, the word after the origin is read in expression mode,
  // where LENGTH is a keyword.
  ASSERT_EQ(0, parse_script("MEMORY { ram : ORIGIN = 0x10 LENGTH = 0x20 }"));
  // Read at the top level the word would not have become the keyword, and the region would have no
  // length of 0x20.
  EXPECT_EQ(0x20u, lang_memory_region_list->length);
}

TEST_F(ScriptTest, PhdrNameIsReadAtTheTopLevel) {
  // The ";" ending a header is read as part of its expression; the next
  // header's name is read at the top level, where "=" joins a name.
  ASSERT_EQ(0, parse_script("PHDRS { a PT_LOAD ; b=c PT_NOTE ; }"));
  ASSERT_NE(nullptr, lang_phdr_list->next);
  // Had the scanner stayed in expression mode after the first header, "b=c" would fall into three
  // tokens and the header could not be parsed.
  EXPECT_STREQ("b=c", lang_phdr_list->next->name);
}

TEST_F(ScriptTest, VersionCommandReturnsToTheTopLevel) {
  ASSERT_EQ(0, parse_script("VERSION { V { a; }; } x=1,y = 2;"));
  // "x=1,y" is one name at the top level: no assignment to x.
  exp_node *e = assignment_exp(statement_list);
  ASSERT_NE(nullptr, e);
  // A scanner still in another mode after VERSION would split the text and assign to x instead, so
  // the name itself shows that the mode was restored.
  EXPECT_STREQ("x=1,y", e->assign.dst);
}

using ScriptBoundaryDeathTest = ScriptTest;

TEST_F(ScriptBoundaryDeathTest, ShortLengthWordAfterOriginIsAName) {
  // "len" is a keyword only at the top level and in section bodies.
  EXPECT_EXIT(parse_script("MEMORY { ram : org = 0x10 len = 0x20 }"), ::testing::ExitedWithCode(1),
              "vy:t.ld:1: syntax error");
}

}  // namespace

namespace {

// A GROUP without an address sets no dot: an assignment of nothing to dot
// would stop every link that folds it.
TEST_F(ScriptTest, GroupWithoutAddressLeavesDotAlone) {
  ASSERT_EQ(0, parse_script("SECTIONS { GROUP : { .a : { } } }"));
  // With no assignment in the list the helper returns nullptr. The section inside the group must
  // be there all the same.
  EXPECT_EQ(nullptr, assignment_exp(statement_list));
  EXPECT_EQ(1u, output_sections().size());
}

}  // namespace
