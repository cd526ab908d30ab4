// Folding against a link: symbols, sections and assignments in the phases
// of a link, with a generic link hash table and a bare output file.

#include <string>
#include <unistd.h>

#include "script_test_util.h"

namespace {

// A fixed size stands in for real headers, so SIZEOF_HEADERS has a known answer of 0x40 in
// SectionFunctions.
int headers_size(qel_file *, qel_link_info *) {
  return 0x40;
}

// Gives each test a real symbol hash table on top of a hand-made output file that is not backed by
// disk. link_info points into this fixture, so its members must live as long as the folds that use
// them.
class FoldTest : public ScriptTest {
protected:
  void SetUp() override {
    // The base set-up runs first, so it cannot undo the link_info fields filled in below.
    ScriptTest::SetUp();
    // Value initialisation clears the callbacks and fields that are not set here; the members have
    // no initialisers of their own.
    target = qel_target{};
    target.name = "test-target";
    target.sizeof_headers = headers_size;
    output = qel_file{};
    output.target = &target;
    output.filename = "out";
    output.arch_info = &qel_i386_arch;
    link_info.output_file = &output;
    link_info.hash = _qel_generic_link_hash_table_create(&output);
    // A fatal failure in SetUp keeps the test body from running, so tests can use the table
    // without checking it again.
    ASSERT_NE(nullptr, link_info.hash);
    text = qel_section{};
    text.name = ".text";
    text.vma = 0x1000;
    text.size = 0x40;
    // Alignment is kept as a power of two: 4 means 16 bytes, which is what ALIGNOF reports.
    text.alignment_power = 4;
    text.output_section = &text;
    input = qel_section{};
    input.name = ".text";
    // The input section lies 0x10 into .text, so a symbol with value 4 here is at offset 0x14 in
    // the output section and at address 0x1014.
    input.output_section = &text;
    input.output_offset = 0x10;
  }

  // Enters a symbol as if an input file had defined it: the entry is created when absent, then
  // given its type, value and section directly, without going through a script assignment.
  link_hash_entry *define(const char *name, uint64_t value, qel_section *sec) {
    link_hash_entry *h = qel_link_hash_lookup(link_info.hash, name, true, false, false);
    h->type = link_hash_defined;
    h->u.def.value = value;
    h->u.def.section = sec;
    return h;
  }

  // Looks up without creating, so nullptr means that no entry was made.
  // ProvideOnlyForReferencedUndefinedSymbols depends on that difference.
  link_hash_entry *lookup(const char *name) { return qel_link_hash_lookup(link_info.hash, name, false, false, false); }

  // Plays one pass over the script: folds the assignments of the top-level statement list in
  // order, with one dot that starts at 0. Statements inside section bodies are not visited.
  void run_assignments(exp_phase phase) {
    expld.phase = phase;
    // Each pass needs its own number, because DEFINED tells a script definition made in this pass
    // from one left by an earlier pass.
    lang_statement_iteration++;
    uint64_t dot = 0;
    for (auto *s : statements_of_kind(statement_list, stmt_assignment))
      exp_fold_tree(s->assignment_statement.exp, qel_abs_section_ptr, &dot);
  }

  qel_target target;
  qel_file output;
  qel_section text;
  qel_section input;
};

TEST_F(FoldTest, SymbolInSectionIsRelativeToTheOutputSection) {
  define("start", 4, &input);
  // Nodes are built while scripts are read, in the first phase.
  exp_node *name = exp_nameop(NAME, "start");
  exp_node *absolute = exp_unop(ABSOLUTE, exp_nameop(NAME, "start"));
  expld.phase = exp_phase_allocating;
  exp_fold_tree_no_dot(name);
  ASSERT_TRUE(expld.result.valid);
  EXPECT_EQ(&text, expld.result.section);
  // 0x10 for the input section's place plus the symbol's own 4.
  EXPECT_EQ(0x14u, expld.result.value);
  // Made absolute it is the address.
  exp_fold_tree_no_dot(absolute);
  // The base of .text is added in: 0x1000 + 0x14.
  EXPECT_EQ(0x1014u, expld.result.value);
}

TEST_F(FoldTest, AssignmentDefinesAndPlainNumberTakesCurrentSection) {
  // Spaces around "=" matter, since "a=0x20" would be read as one name at the top level.
  ASSERT_EQ(0, parse_script("a = 0x20; b = a + 1;"));
  run_assignments(exp_phase_allocating);
  link_hash_entry *a = lookup("a");
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(link_hash_defined, a->type);
  EXPECT_EQ(0x20u, a->u.def.value);
  // run_assignments passes the absolute section as the current one, so the plain number is
  // attached to it.
  EXPECT_EQ(qel_abs_section_ptr, a->u.def.section);
  EXPECT_EQ(0x21u, lookup("b")->u.def.value);
}

TEST_F(FoldTest, ProvideOnlyForReferencedUndefinedSymbols) {
  ASSERT_EQ(0, parse_script("PROVIDE(used = 1); PROVIDE(unused = 2); PROVIDE(defd = 3);"));
  // An undefined entry stands for a reference from an input file that nothing has defined yet, the
  // one case in which PROVIDE takes effect.
  qel_link_hash_lookup(link_info.hash, "used", true, false, false)->type = link_hash_undefined;
  define("defd", 7, qel_abs_section_ptr);
  run_assignments(exp_phase_allocating);
  EXPECT_EQ(link_hash_defined, lookup("used")->type);
  EXPECT_EQ(1u, lookup("used")->u.def.value);
  // Skipping a PROVIDE must not create the symbol either.
  EXPECT_EQ(nullptr, lookup("unused"));
  EXPECT_EQ(7u, lookup("defd")->u.def.value);
  // A PROVIDE that took effect changes the class of its own node, while the skipped one stays
  // node_provide.
  EXPECT_EQ(node_provided, assignment_exp(statement_list, 0)->type.node_class);
  EXPECT_EQ(node_provide, assignment_exp(statement_list, 1)->type.node_class);
}

TEST_F(FoldTest, SelfAssignmentKeepsInputDefinition) {
  ASSERT_EQ(0, parse_script("sym = sym; keep = DEFINED(keep) ? keep : 5; other = "
                            "DEFINED(other) ? other : 6;"));
  // This pass runs before the input symbols exist, as when the script is read. The definitions
  // added next must then survive the allocating pass.
  run_assignments(exp_phase_first);
  define("sym", 3, &input);
  define("keep", 9, &input);
  run_assignments(exp_phase_allocating);
  EXPECT_EQ(3u, lookup("sym")->u.def.value);
  // The symbol keeps its input section as well as its value. Storing the folded result instead
  // would have turned it into 0x13 in .text.
  EXPECT_EQ(&input, lookup("sym")->u.def.section);
  EXPECT_EQ(9u, lookup("keep")->u.def.value);
  EXPECT_EQ(&input, lookup("keep")->u.def.section);
  // No input file defines this one and the script has not yet done so in this pass, so DEFINED is
  // 0 and the other arm gives 6.
  EXPECT_EQ(6u, lookup("other")->u.def.value);
}

TEST_F(FoldTest, DefinedSeesOnlyEarlierScriptAssignmentsOfThePass) {
  ASSERT_EQ(0, parse_script("before = DEFINED(late); late = 1; after = DEFINED(late);"));
  // Both passes fold all three statements, so by the second one late already has an entry. The
  // mere presence of an entry therefore cannot be what DEFINED reports.
  run_assignments(exp_phase_first);
  run_assignments(exp_phase_allocating);
  EXPECT_EQ(0u, lookup("before")->u.def.value);
  EXPECT_EQ(1u, lookup("after")->u.def.value);
  // In the next pass the definition belongs to the previous one.
  run_assignments(exp_phase_final);
  // Were older script definitions counted, before would change from 0 to 1 here and values would
  // differ from pass to pass.
  EXPECT_EQ(0u, lookup("before")->u.def.value);
  EXPECT_EQ(1u, lookup("after")->u.def.value);
}

TEST_F(FoldTest, SectionFunctions) {
  ASSERT_EQ(0, parse_script("SECTIONS { .text : { } }"));
  output_section_statement *os = lang_output_section_statement_lookup(".text", 0, false);
  // Binds the parsed statement to the fixture's section, which supplies the size, alignment and
  // addresses read below.
  os->qel_section = &text;
  // A load address other than the 0x1000 of vma shows that LOADADDR does not return the run
  // address.
  text.lma = 0x8000;
  exp_node *addr = exp_nameop(ADDR, ".text");
  exp_node *loadaddr = exp_nameop(LOADADDR, ".text");
  exp_node *size = exp_nameop(SIZEOF, ".text");
  exp_node *align = exp_nameop(ALIGNOF, ".text");
  exp_node *missing = exp_nameop(SIZEOF, ".missing");
  exp_node *headers = exp_nameop(SIZEOF_HEADERS, nullptr);
  expld.phase = exp_phase_allocating;
  exp_fold_tree_no_dot(addr);
  EXPECT_FALSE(expld.result.valid);  // not placed yet
  // These flags say that the addresses are final. Until vma_done is set, ADDR has no valid result
  // even though the section already holds a vma.
  os->vma_done = 1;
  os->lma_done = 1;
  exp_fold_tree_no_dot(addr);
  ASSERT_TRUE(expld.result.valid);
  EXPECT_EQ(&text, expld.result.section);
  // ADDR is given relative to its own section, so the value is 0 and the address 0x1000 comes from
  // the section.
  EXPECT_EQ(0u, expld.result.value);
  exp_fold_tree_no_dot(loadaddr);
  EXPECT_EQ(0x8000u, expld.result.value);
  exp_fold_tree_no_dot(size);
  EXPECT_EQ(0x40u, expld.result.value);
  exp_fold_tree_no_dot(align);
  EXPECT_EQ(16u, expld.result.value);
  exp_fold_tree_no_dot(missing);
  // Before the final phase an unknown section counts as size 0. In the final phase a missing
  // section is fatal, as UndefinedSectionInFinalPhaseIsFatal shows for ADDR.
  EXPECT_EQ(0u, expld.result.value);
  exp_fold_tree_no_dot(headers);
  EXPECT_EQ(0x40u, expld.result.value);
  expld.phase = exp_phase_mark;
  exp_fold_tree_no_dot(headers);
  // In the mark phase the target is not asked for the header size, and 0 is used instead of 0x40.
  EXPECT_EQ(0u, expld.result.value);
}

TEST_F(FoldTest, UndefinedReferenceJoinsTheUndefinedList) {
  exp_node *e = exp_nameop(NAME, "nowhere");
  expld.phase = exp_phase_allocating;
  exp_fold_tree_no_dot(e);
  EXPECT_FALSE(expld.result.valid);
  // The fold itself created this entry. The table was empty before, so the symbol is also the head
  // of the undefined list.
  link_hash_entry *h = lookup("nowhere");
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(link_hash_undefined, h->type);
  EXPECT_EQ(h, link_info.hash->undefs);
}

TEST_F(FoldTest, AssertReportsOnlyInTheFinalPhase) {
  ASSERT_EQ(0, parse_script("ASSERT(0, \"it failed\")"));
  testing::internal::CaptureStderr();
  run_assignments(exp_phase_allocating);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  // A failing assertion has no effect yet in this phase: no message, and the output may still be
  // made executable.
  EXPECT_EQ(1, config.make_executable);
  testing::internal::CaptureStderr();
  run_assignments(exp_phase_final);
  // The message carries no script name or line, and the failure does not exit. It clears
  // make_executable instead.
  EXPECT_EQ("vy: it failed\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(0, config.make_executable);
}

TEST_F(FoldTest, AssertInsideAnExpressionIsCheckedInTheFinalPhase) {
  ASSERT_EQ(0, parse_script("x = ASSERT(0, \"inner failed\") + 1;"));
  testing::internal::CaptureStderr();
  run_assignments(exp_phase_allocating);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  testing::internal::CaptureStderr();
  run_assignments(exp_phase_final);
  EXPECT_EQ("vy: inner failed\n", testing::internal::GetCapturedStderr());
  // ASSERT yields the value of its condition, so x is 0 + 1 and is still assigned after the
  // failure.
  EXPECT_EQ(1u, lookup("x")->u.def.value);
  EXPECT_EQ(0, config.make_executable);
}

using FoldDeathTest = FoldTest;

TEST_F(FoldDeathTest, UndefinedSymbolInFinalPhaseIsFatal) {
  ASSERT_EQ(0, parse_script("x = nowhere + 1;"));
  // Earlier phases just leave such a result invalid and list the symbol as undefined; in the final
  // phase the fold exits, naming the script line.
  EXPECT_EXIT(run_assignments(exp_phase_final), ::testing::ExitedWithCode(1),
              "^t.ld:1: undefined symbol `nowhere' referenced in expression\n$");
}

TEST_F(FoldDeathTest, UndefinedSectionInFinalPhaseIsFatal) {
  EXPECT_EXIT(
      {
        exp_node *e = exp_nameop(ADDR, ".nothere");
        expld.phase = exp_phase_final;
        exp_fold_tree_no_dot(e);
      },
      ::testing::ExitedWithCode(1), "undefined section `.nothere' referenced in expression");
}

}  // namespace

namespace {

// The target's callbacks are plain function pointers with no room for a context, so they count in
// globals that the test clears before use.
int already_linked_calls;
int just_syms_calls;
bool count_already_linked(qel_file *, qel_section *, qel_link_info *) {
  already_linked_calls++;
  return true;
}
void count_just_syms(qel_section *, qel_link_info *) {
  just_syms_calls++;
}

// Loading a file chains it into the link and runs the already-linked check
// on its sections (just-symbols files get their own operation; shared
// objects neither).
TEST_F(FoldTest, AddedFileJoinsTheLinkAndItsSectionsAreChecked) {
  qel_target in_target{};
  in_target.name = "in";
  in_target.section_already_linked = count_already_linked;
  in_target.link_just_syms = count_just_syms;
  qel_section s1{}, s2{};
  // Two chained sections make a count of 2 mean that one file was walked completely. The three
  // files can share the chain because the callbacks only count.
  s1.next = &s2;
  qel_file f1{}, f2{}, f3{};
  for (qel_file *f : {&f1, &f2, &f3}) {
    f->target = &in_target;
    f->sections = &s1;
  }
  f3.flags = dynamic;
  input_statement *i1 = lang_add_input_file("a.o", input_kind_file, nullptr);
  input_statement *i2 = lang_add_input_file("b.o", input_kind_symbols_only, nullptr);
  input_statement *i3 = lang_add_input_file("c.so", input_kind_file, nullptr);
  // Setting the_qel by hand gives each statement an opened file, so nothing is read from disk.
  i1->the_qel = &f1;
  i2->the_qel = &f2;
  i3->the_qel = &f3;
  already_linked_calls = just_syms_calls = 0;
  vylang_add_file(i1);
  vylang_add_file(i2);
  vylang_add_file(i3);
  // Both sections of f1 get the already-linked check, both of f2 the just-symbols operation. The
  // dynamic f3 adds to neither count.
  EXPECT_EQ(2, already_linked_calls);
  EXPECT_EQ(2, just_syms_calls);
  EXPECT_EQ(&f1, link_info.input_files);
  EXPECT_EQ(&f2, f1.link_next);
  EXPECT_EQ(&f3, f2.link_next);
  // The file points back to its statement, so code holding just the file can find the statement.
  EXPECT_EQ(i2, f2.usrdata);
  std::vector<std::string> loaded;
  // next_loaded chains the statements in the order they were added, the same order as the link's
  // own file list.
  for (lang_statement_union *s = file_chain.head; s; s = s->input_statement.next_loaded)
    loaded.push_back(s->input_statement.filename);
  EXPECT_EQ((std::vector<std::string>{"a.o", "b.o", "c.so"}), loaded);
}

TEST_F(FoldTest, UndefAfterTheOutputExistsIsEnteredAtOnce) {
  vylang_add_undef("must_have", true);
  // SetUp has already given link_info an output file and a table, so the symbol is entered during
  // the call.
  link_hash_entry *h = lookup("must_have");
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(link_hash_undefined, h->type);
  EXPECT_TRUE(undef_from_cmdline);
  // entry_symbol is the head of the chain and holds the ENTRY name; extra undefined symbols hang
  // behind it.
  EXPECT_STREQ("must_have", entry_symbol.next->name);
}

}  // namespace

namespace {

// init_os makes the output section of a statement, reuses one of the same
// name unless the statement is SPECIAL, and applies its alignment.
TEST_F(ScriptTest, InitOsMakesAndReusesOutputSections) {
  // The process id keeps test programs running at the same time from sharing an output file.
  std::string path = "/tmp/vy-init-os-" + std::to_string(getpid()) + ".out";
  qel_file *out = qel_openw(path.c_str(), "elf64-x86-64");
  if (out == nullptr)
    GTEST_SKIP() << "no writable output target";
  ASSERT_TRUE(qel_set_format(out, format_object));
  link_info.output_file = out;
  ASSERT_EQ(0, parse_script("SECTIONS { .a : ALIGN(64) { } .a : SPECIAL { } .b : { } }"));
  output_section_statement *a = lang_output_section_statement_lookup(".a", 0, false);
  // Both statements are named .a, so the constraint is what tells them apart in the lookup.
  output_section_statement *special = lang_output_section_statement_lookup(".a", SPECIAL, false);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, special);
  init_os(a, sec_alloc);
  ASSERT_NE(nullptr, a->qel_section);
  EXPECT_EQ(a->qel_section, a->qel_section->output_section);
  // ALIGN(64) is stored as its exponent, 2^6.
  EXPECT_EQ(6u, a->qel_section->alignment_power);
  EXPECT_NE(nullptr, a->qel_section->userdata);
  init_os(special, sec_alloc);
  // A SPECIAL statement gets a section of its own, so the file now holds two sections named .a.
  EXPECT_NE(a->qel_section, special->qel_section);
  EXPECT_STREQ(".a", special->qel_section->name);
  qel_close_all_done(out);
  unlink(path.c_str());
}

using InitOsDeathTest = ScriptTest;

TEST_F(InitOsDeathTest, DiscardCannotBeAnOutputSection) {
  ASSERT_EQ(0, parse_script("SECTIONS { /DISCARD/ : { *(.x) } }"));
  // The parser accepts /DISCARD/ as an ordinary statement; the refusal comes when a real section
  // is to be made from it.
  EXPECT_EXIT(init_os(lang_output_section_statement_lookup("/DISCARD/", 0, false), 0), ::testing::ExitedWithCode(1),
              "Illegal use of `/DISCARD/' section");
}

}  // namespace
