// The statement lists, their walks and the small registries.

#include <string>
#include <vector>

#include "script_test_util.h"

namespace {

// The walk takes a plain function without a context argument, so the visited kinds have to be
// collected in a global. A test clears it before walking.
std::vector<int> walked_kinds;
void record_kind(lang_statement_union *s) {
  walked_kinds.push_back(s->header.kind);
}

TEST_F(ScriptTest, RemoveTailMovesTheStatementsAppendedSince) {
  // The copy remembers where the list ended; "a" and "b" are then appended to the original. The
  // removal cuts them off there and leaves the copy holding just those two.
  lang_statement_list copy = *stat_ptr;
  lang_add_target("a");
  lang_add_target("b");
  lang_statement_union **cut = lang_list_remove_tail(stat_ptr, &copy);
  EXPECT_EQ(nullptr, *cut);
  auto moved = statements(copy);
  ASSERT_EQ(2u, moved.size());
  EXPECT_STREQ("a", moved[0]->target_statement.target);
  // The original list ends where it ended before.
  EXPECT_EQ(0u, statements_of_kind(statement_list, stmt_target).size());
  // Appending once more shows that the original's tail was moved back as well. With a stale tail,
  // "c" would hang behind "b" in the cut-off part and the count would be 0.
  lang_add_target("c");
  EXPECT_EQ(1u, statements_of_kind(statement_list, stmt_target).size());
}

TEST_F(ScriptTest, WalkDescendsAndSkipsDisabledSections) {
  ASSERT_EQ(0, parse_script("SECTIONS { .a : ONLY_IF_RO { x = 1; } .b : { *(.b) } } "
                            "GROUP(-lc)"));
  // A constraint of -1 marks the section as disabled. The walk still reports .a itself but not its
  // contents, so the expected kinds hold no stmt_assignment for x = 1.
  lang_output_section_statement_lookup(".a", ONLY_IF_RO, false)->constraint = -1;
  walked_kinds.clear();
  lang_for_each_statement(record_kind);
  // first_file, *ABS*, .a (not entered), .b, its wild statement, the group
  // and its input statement.
  EXPECT_EQ((std::vector<int>{stmt_input, stmt_output_section, stmt_output_section, stmt_output_section, stmt_wild,
                              stmt_group, stmt_input}),
            walked_kinds);
}

TEST_F(ScriptTest, InputFileChainHoldsEveryInput) {
  ASSERT_EQ(0, parse_script("INPUT(a.o) GROUP(b.o)"));
  std::vector<std::string> names;
  // The chain runs through next_named, not header.next, so b.o appears in line although it sits
  // inside a group. The first entry has no file name, and a std::string must not be built from
  // null.
  for (lang_statement_union *s = input_file_chain.head; s; s = s->input_statement.next_named)
    names.push_back(s->input_statement.filename ? s->input_statement.filename : "(none)");
  EXPECT_EQ((std::vector<std::string>{"(none)", "a.o", "b.o"}), names);
}

TEST_F(ScriptTest, UniqueExcludedLibsAndSectionStarts) {
  lang_add_unique(".text.*");
  lang_add_unique(".data");
  lang_add_unique(".text.*");
  int n = 0;
  for (name_list *u = unique_section_list; u; u = u->next)
    n++;
  EXPECT_EQ(2, n);
  // reset_script_state does not assign this list, so it is emptied here. Both "," and ":" separate
  // names, and each new one goes to the front, hence the reversed order.
  excluded_libs = nullptr;
  add_excluded_libs("liba.a,libb.a:libc.a");
  std::vector<std::string> libs;
  for (excluded_lib *e = excluded_libs; e; e = e->next)
    libs.push_back(e->name);
  EXPECT_EQ((std::vector<std::string>{"libc.a", "libb.a", "liba.a"}), libs);
  lang_section_start(".text", exp_intop(0x1000), nullptr);
  auto a = statements_of_kind(statement_list, stmt_address);
  ASSERT_EQ(1u, a.size());
  EXPECT_STREQ(".text", a[0]->address_statement.section_name);
}

TEST_F(ScriptTest, RelocStatementStartsUnplaced) {
  lang_add_reloc(QEL_RELOC_32, nullptr, nullptr, "sym", exp_intop(4));
  auto r = statements_of_kind(statement_list, stmt_reloc);
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ(QEL_RELOC_32, r[0]->reloc_statement.reloc);
  EXPECT_STREQ("sym", r[0]->reloc_statement.name);
  EXPECT_EQ(nullptr, r[0]->reloc_statement.output_section);
}

TEST_F(ScriptTest, LibraryNamedByColonAloneStaysALibrary) {
  input_statement *s = lang_add_input_file(":", input_kind_library, nullptr);
  EXPECT_TRUE(s->flags.library);
  EXPECT_STREQ("-l:", s->local_sym_name);
}

TEST_F(ScriptTest, FinalAppendsTheOutputStatement) {
  lang_add_output("prog", 0);
  lang_final();
  auto o = statements_of_kind(statement_list, stmt_output);
  ASSERT_EQ(1u, o.size());
  EXPECT_STREQ("prog", o[0]->output_statement.name);
}

using ScriptDeathTest = ScriptTest;

TEST_F(ScriptDeathTest, SavedListStackHasTenEntries) {
  EXPECT_EXIT(
      {
        lang_statement_list l;
        lang_list_init(&l);
        for (int i = 0; i < 11; i++)
          push_stat_ptr(&l);
      },
      ::testing::ExitedWithCode(1), "internal error: aborting at vy/vylang line [0-9]+ in push_stat_ptr");
  // The pushes above happened in a child process, so the stack is still empty here and the first
  // pop must abort.
  EXPECT_EXIT(pop_stat_ptr(), ::testing::ExitedWithCode(1), "in pop_stat_ptr");
}

}  // namespace
