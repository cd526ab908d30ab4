// Expressions: folding of constants while scripts are read (including the
// host-undefined cases INT64_MIN / -1 and shifts by 64 or more), the trees
// that must stay trees, fills, and evaluation in the later phases with dot,
// sections and the DATA_SEGMENT state machine.

#include <cstdint>
#include <string>

#include "script_test_util.h"

namespace {

// The source of the assignment "x = TEXT;" at the top of a script.
exp_node *defsym_value(const std::string &text) {
  // Each call starts from a reset state, so the first assignment found below belongs to this text.
  // The returned tree is still used after later calls, as in QuietFoldReportsNothing, so nodes
  // have to outlive a reset.
  reset_script_state();
  if (parse_script("x = " + text + ";") != 0)
    return nullptr;
  // A refused script or a missing assignment comes back as nullptr. Callers that dereference at
  // once rely on their text being well formed.
  exp_node *e = assignment_exp(statement_list);
  return e ? e->assign.src : nullptr;
}

struct fold_case {
  const char *text;
  // Results are compared as 64-bit patterns, so a negative one is cast through int64_t: -3 stands
  // here as 0xfffffffffffffffd.
  uint64_t value;
};

// Division and remainder are signed and truncate toward zero (-7 / 2 is -3, -7 % 3 is -1), while
// comparisons and MAX are unsigned, so MAX(-1, 5) is all ones. Right shifts bring in zeros: -1 >>
// 60 leaves 0xf. ALIGN rounds up, 5 to 8 for 4, and an alignment of 0 or 1 leaves the value alone.
const fold_case fold_cases[] = {
    {"1 + 2", 3},
    {"2 * 3 + 4", 10},
    {"2 + 3 * 4", 14},
    {"(2 + 3) * 4", 20},
    {"10 - 3 - 2", 5},
    {"3 - 5", UINT64_MAX - 1},
    {"-7 / 2", static_cast<uint64_t>(int64_t(-3))},
    {"-7 % 3", static_cast<uint64_t>(int64_t(-1))},
    {"7 % 3", 1},
    {"0x8000000000000000 / -1", 0x8000000000000000u},
    {"0x8000000000000000 % -1", 0},
    {"10 / -1", static_cast<uint64_t>(int64_t(-10))},
    {"1 << 63", 0x8000000000000000u},
    {"1 << 64", 0},
    {"1 << 200", 0},
    {"-1 >> 64", 0},
    {"-1 >> 60", 0xf},
    {"0xf0 & 0x3c", 0x30},
    {"0xf0 | 0x0f", 0xff},
    {"~ 0", UINT64_MAX},  // "~0" would be a name
    {"!5", 0},
    {"!0", 1},
    {"-1", UINT64_MAX},
    {"+4", 4},
    {"5 > 3", 1},
    {"5 < 3", 0},
    {"-1 > 1", 1},  // comparisons are unsigned
    {"3 >= 3", 1},
    {"3 <= 2", 0},
    {"0x10 == 16", 1},
    {"1 != 1", 0},
    {"1 && 0", 0},
    {"1 || 0", 1},
    {"0 ? 2 : 3", 3},
    {"1 ? 2 : 3", 2},
    {"1 ? 0 ? 4 : 5 : 6", 5},
    {"MAX(3, 5)", 5},
    {"MIN(3, 5)", 3},
    {"MAX(-1, 5)", UINT64_MAX},
    {"ALIGN(5, 4)", 8},
    {"ALIGN(8, 0)", 8},
    {"ALIGN(8, 1)", 8},
    {"ffh", 255},
    {"101b", 5},
    {"1K + 1", 1025},
    {"2M", 2097152},
    {"010", 8},
    {"CONSTANT(MAXPAGESIZE)", 0x200000},
    {"CONSTANT(COMMONPAGESIZE)", 0x1000},
    {"SEGMENT_START(\"text-segment\" , 0x400000)", 0x400000},
};

class Folds : public ScriptTest, public ::testing::WithParamInterface<fold_case> {};

TEST_P(Folds, ToOneConstantAtParseTime) {
  const fold_case &c = GetParam();
  exp_node *e = defsym_value(c.text);
  ASSERT_NE(nullptr, e);
  // The node is a union, so value.value may be read only once the class is known to be node_value.
  // That is why this check stops the test instead of letting it go on.
  ASSERT_EQ(node_value, e->type.node_class) << c.text;
  EXPECT_EQ(c.value, e->value.value) << c.text;
}

// Each row becomes a test of its own, so one wrong fold does not hide the rows after it.
INSTANTIATE_TEST_SUITE_P(Table, Folds, ::testing::ValuesIn(fold_cases));

// These texts depend on symbols, dot, sections or headers, or must be kept for a later check, as
// ASSERT is. A constant condition is not enough to fold: "1 ? foo : 2" selects a name, whereas "1
// ? 2 : 3" in the table above becomes 2.
const char *const tree_cases[] = {
    "SIZEOF(.text) + 2",
    "ADDR(.text)",
    "LOADADDR(.text)",
    "ALIGNOF(.text)",
    "DEFINED(foo)",
    "foo + 1",
    ". + 4",
    "ALIGN(16)",
    "NEXT(16)",
    "SIZEOF_HEADERS",
    "ORIGIN(ram)",
    "DATA_SEGMENT_ALIGN(0x1000, 0x1000)",
    "DATA_SEGMENT_RELRO_END(0, .)",
    "DATA_SEGMENT_END(.)",
    "1 ? foo : 2",
    "ASSERT(1, msg) + 1",
    // Folded to a number it would become relative to the section it is
    // assigned in; it keeps its absolute result until the link folds it.
    "ABSOLUTE(4)",
    "ABSOLUTE(4) + 1",
};

class StaysTree : public ScriptTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(StaysTree, UntilTheLinkKnowsMore) {
  // Messages printed while parsing are not under test. They are captured and dropped, and the
  // capture has to end before the next one can begin.
  testing::internal::CaptureStderr();
  exp_node *e = defsym_value(GetParam());
  testing::internal::GetCapturedStderr();
  ASSERT_NE(nullptr, e);
  EXPECT_NE(node_value, e->type.node_class) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Table, StaysTree, ::testing::ValuesIn(tree_cases));

// The script order is (4, .), but the tree stores dot as lhs and the offset 4 as rhs. Code that
// builds this node by hand, as DataSegmentStateMachine does, must use the stored order.
TEST_F(ScriptTest, RelroEndKeepsItsSecondArgumentOnTheLeft) {
  exp_node *e = defsym_value("DATA_SEGMENT_RELRO_END(4, .)");
  ASSERT_EQ(node_binary, e->type.node_class);
  EXPECT_EQ(node_name, e->binary.lhs->type.node_class);
  EXPECT_EQ(4u, e->binary.rhs->value.value);
}

TEST_F(ScriptTest, SegmentStartHoldsTheNameOnTheRight) {
  // The entry's 0x1000 differs from the default 0x400000 given below, so the result shows which of
  // the two was used.
  segment_entry seg = {nullptr, "text-segment", 0x1000, false};
  segments = &seg;
  // Folding a null tree has to return normally; its result is not looked at.
  exp_fold_tree_no_dot(nullptr);
  // The default goes on the left and the name on the right, the reverse of how a script writes
  // SEGMENT_START.
  exp_node *e = exp_binop(SEGMENT_START, exp_intop(0x400000), exp_nameop(NAME, "text-segment"));
  expld.phase = exp_phase_allocating;
  uint64_t dot = 0;
  exp_fold_tree(e, qel_abs_section_ptr, &dot);
  EXPECT_TRUE(expld.result.valid);
  EXPECT_EQ(0x1000u, expld.result.value);
  EXPECT_TRUE(seg.used);
  // seg lives on this test's stack, so the global list must let go of it before the test returns.
  // The checks above are EXPECTs, so a failed one still reaches this line.
  segments = nullptr;
}

TEST_F(ScriptTest, LengthOfUndeclaredRegionCreatesItWithAWarning) {
  // LENGTH is folded while the script is read, so the warning appears during the parse and the
  // capture has to surround it.
  testing::internal::CaptureStderr();
  exp_node *e = defsym_value("LENGTH(ram)");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(node_value, e->type.node_class);
  // A region nobody declared has the largest possible length, all 64 bits set, and that number
  // replaces the LENGTH node.
  EXPECT_EQ(UINT64_MAX, e->value.value);
  EXPECT_NE(std::string::npos, err.find("warning: memory region `ram' not declared"));
}

TEST_F(ScriptTest, LengthOfDeclaredRegion) {
  // MEMORY stands before the assignment, so the length is known when LENGTH(ram) is read: 4K folds
  // to 4096.
  ASSERT_EQ(0, parse_script("MEMORY { ram : ORIGIN = 0x1000, LENGTH = 4K } x = LENGTH(ram);"));
  exp_node *e = assignment_exp(statement_list);
  ASSERT_EQ(node_value, e->assign.src->type.node_class);
  EXPECT_EQ(4096u, e->assign.src->value.value);
}

// --- Fills ----------------------------------------------------------------

TEST_F(ScriptTest, FillFromDigitsAndFromValue) {
  // A hex literal fills with its digits as written, two to a byte and counted from the right. The
  // odd digit of 0x123 gets a byte of its own, giving 01 23.
  exp_node *digits = defsym_value("0x123");
  fill_pattern *f = exp_get_fill(digits, nullptr, "fill value");
  ASSERT_EQ(2u, f->size);
  EXPECT_EQ(0x01, f->data[0]);
  EXPECT_EQ(0x23, f->data[1]);
  // A folded sum has no digits to copy, so its value is stored in four bytes, most significant
  // first: 3 becomes 00 00 00 03.
  exp_node *computed = defsym_value("1 + 2");
  f = exp_get_fill(computed, nullptr, "fill value");
  ASSERT_EQ(4u, f->size);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 3}), (std::vector<int>{f->data[0], f->data[1], f->data[2], f->data[3]}));
  // Digits of either case must convert alike: 0xAbCd gives ab cd.
  exp_node *upper = defsym_value("0xAbCd");
  f = exp_get_fill(upper, nullptr, "fill value");
  ASSERT_EQ(2u, f->size);
  EXPECT_EQ(0xab, f->data[0]);
  EXPECT_EQ(0xcd, f->data[1]);
}

// --- Later phases -------------------------------------------------------------

struct phase_case {
  const char *text;
  // The location counter handed to the fold, which ALIGN, NEXT and DATA_SEGMENT_ALIGN use as their
  // implicit operand.
  uint64_t dot;
  uint64_t value;
};

// DATA_SEGMENT_ALIGN rounds dot up to its first argument and adds dot's offset within such a page.
// For 0x401234 and 0x1000 that is 0x402000 + 0x234 = 0x402234; for 0x200000 it is 0x600000 +
// 0x1234 = 0x601234.
const phase_case phase_cases[] = {
    {"ALIGN(0x10)", 0x1234, 0x1240},
    {"ALIGN(0)", 0x1234, 0x1234},
    {"ALIGN(1)", 0x1234, 0x1234},
    {". + 4", 0x100, 0x104},
    {"NEXT(0x100)", 0x101, 0x200},
    {"DATA_SEGMENT_ALIGN(0x1000, 0x1000)", 0x401234, 0x402234},
    {"DATA_SEGMENT_ALIGN(0x200000, 0x1000)", 0x401234, 0x601234},
};

class Phase : public ScriptTest, public ::testing::WithParamInterface<phase_case> {};

TEST_P(Phase, FoldsWithDot) {
  const phase_case &c = GetParam();
  exp_node *e = defsym_value(c.text);
  // The text is parsed before the phase changes, because nodes are built in the first phase and
  // the same tree is then folded in a later one.
  expld.phase = exp_phase_allocating;
  // A copy is needed: the fold takes a pointer to dot, and the table row is const.
  uint64_t dot = c.dot;
  exp_fold_tree(e, qel_abs_section_ptr, &dot);
  ASSERT_TRUE(expld.result.valid) << c.text;
  EXPECT_EQ(c.value, expld.result.value) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, Phase, ::testing::ValuesIn(phase_cases));

TEST_F(ScriptTest, DataSegmentStateMachine) {
  // This call resets the script state, so it comes before the other nodes are made and before the
  // phase is set. The three folds then share expld.dataseg, each one moving its state on.
  exp_node *align = defsym_value("DATA_SEGMENT_ALIGN(0x1000, 0x1000)");
  exp_node *relro = exp_binop(DATA_SEGMENT_RELRO_END, exp_nameop(NAME, "."), exp_intop(0));
  exp_node *end = exp_unop(DATA_SEGMENT_END, exp_nameop(NAME, "."));
  expld.phase = exp_phase_allocating;
  uint64_t dot = 0x400100;
  exp_fold_tree(align, qel_abs_section_ptr, &dot);
  EXPECT_EQ(dataseg_align_seen, expld.dataseg.state);
  EXPECT_EQ(exp_dataseg_relro_start, expld.dataseg.relro);
  // min_base is dot itself. base is the next 0x1000 boundary plus dot's offset in its page,
  // 0x401000 + 0x100.
  EXPECT_EQ(0x400100u, expld.dataseg.min_base);
  EXPECT_EQ(0x401100u, expld.dataseg.base);
  dot = 0x401800;
  exp_fold_tree(relro, qel_abs_section_ptr, &dot);
  EXPECT_EQ(dataseg_relro_seen, expld.dataseg.state);
  // The end of the relro part is dot plus the node's right operand, here 0x401800 + 0.
  EXPECT_EQ(0x401800u, expld.dataseg.relro_end);
  EXPECT_EQ(exp_dataseg_relro_end, expld.dataseg.relro);
  dot = 0x402000;
  exp_fold_tree(end, qel_abs_section_ptr, &dot);
  EXPECT_EQ(dataseg_end_seen, expld.dataseg.state);
  EXPECT_EQ(0x402000u, expld.dataseg.end);
  // A second DATA_SEGMENT_ALIGN in another state is invalid.
  exp_fold_tree(align, qel_abs_section_ptr, &dot);
  // The state is now dataseg_end_seen, which does not admit a new segment start, so the fold
  // yields no value.
  EXPECT_FALSE(expld.result.valid);
}

TEST_F(ScriptTest, RelroAdjustWithZeroPageSizeDoesNotDivide) {
  exp_node *relro = exp_binop(DATA_SEGMENT_RELRO_END, exp_nameop(NAME, "."), exp_intop(8));
  expld.phase = exp_phase_allocating;
  // State and page size are set by hand to reach the adjusting branch with a page size of 0.
  // Rounding must then be skipped, leaving 0x1001 + 8 = 0x1009.
  expld.dataseg.state = dataseg_relro_adjust;
  expld.dataseg.pagesize = 0;
  uint64_t dot = 0x1001;
  exp_fold_tree(relro, qel_abs_section_ptr, &dot);
  EXPECT_TRUE(expld.result.valid);
  EXPECT_EQ(0x1009u, expld.dataseg.relro_end);
}

TEST_F(ScriptTest, AssignmentToDotMovesDot) {
  ASSERT_EQ(0, parse_script("SECTIONS { . = 0x1000; . += 0x10; }"));
  expld.phase = exp_phase_allocating;
  uint64_t dot = 0x2000;
  // Dot goes from 0x2000 down to 0x1000. DotBackwardsInsideSectionIsFatal makes the same move
  // inside a section, where it ends the link.
  exp_fold_tree(assignment_exp(statement_list, 0), qel_abs_section_ptr, &dot);
  EXPECT_EQ(0x1000u, dot);  // at top level dot may move backwards
  exp_fold_tree(assignment_exp(statement_list, 1), qel_abs_section_ptr, &dot);
  // The second statement is . = . + 0x10 and must read the dot left by the first: 0x1000 + 0x10.
  EXPECT_EQ(0x1010u, dot);
}

TEST_F(ScriptTest, AssignmentToDotInFirstPhaseDoesNothing) {
  ASSERT_EQ(0, parse_script("SECTIONS { . = 0x1000; }"));
  uint64_t dot = 0x2000;
  exp_fold_tree(assignment_exp(statement_list), qel_abs_section_ptr, &dot);
  EXPECT_EQ(0x2000u, dot);
}

TEST_F(ScriptTest, MarkPhaseKeepsZeroDivisor) {
  // A symbol on the left keeps the division a tree. With two constants the parse itself would
  // divide and exit, as DivisionByZeroIsFatal shows.
  exp_node *e = defsym_value("a / 0");
  expld.phase = exp_phase_mark;
  // The symbol lookup needs a link; fold the operator on constants instead.
  exp_node t = *e;
  // Only the copied node gets the constant operand; the parsed tree keeps its symbol.
  t.binary.lhs = exp_intop(7);
  exp_fold_tree_no_dot(&t);
  EXPECT_TRUE(expld.result.valid);
  EXPECT_EQ(0u, expld.result.value);
}

TEST_F(ScriptTest, AbsoluteInsideASectionStaysAbsolute) {
  // Static storage zeroes the fields that are not set here.
  static qel_section sec;
  sec.vma = 0x20000;
  expld.phase = exp_phase_allocating;
  uint64_t dot = 0x20000;
  exp_fold_tree(defsym_value("ABSOLUTE(8)"), &sec, &dot);
  ASSERT_TRUE(expld.result.valid);
  // The value stays 8 in the absolute section, although the fold is given a section at 0x20000.
  // Adding 4 keeps it absolute, giving 12.
  EXPECT_EQ(qel_abs_section_ptr, expld.result.section);
  EXPECT_EQ(8u, expld.result.value);
  exp_fold_tree(defsym_value("ABSOLUTE(8) + 4"), &sec, &dot);
  EXPECT_EQ(qel_abs_section_ptr, expld.result.section);
  EXPECT_EQ(12u, expld.result.value);
  // A plain number inside a section stays a number (made relative by the
  // assignment that takes it).
  exp_fold_tree(defsym_value("8"), &sec, &dot);
  EXPECT_EQ(nullptr, expld.result.section);
}

// The map file only shows values: in the final phase, a quiet fold of what
// would be fatal or an error leaves the result invalid and prints nothing.
TEST_F(ScriptTest, QuietFoldReportsNothing) {
  exp_node division = *defsym_value("a / 0");
  division.binary.lhs = exp_intop(7);
  exp_node *missing_section = defsym_value("ADDR(.nosuch) + 1");
  exp_node *failed_assert = defsym_value("ASSERT(0, failed) + 1");
  expld.phase = exp_phase_final;
  uint64_t dot = 0;
  // Capturing starts after the three parses, so the empty text checked at the end speaks for the
  // folds alone.
  testing::internal::CaptureStderr();
  exp_fold_tree_quietly(&division, qel_abs_section_ptr, &dot);
  EXPECT_FALSE(expld.result.valid);
  exp_fold_tree_quietly(missing_section, qel_abs_section_ptr, &dot);
  EXPECT_FALSE(expld.result.valid);
  exp_fold_tree_quietly(failed_assert, qel_abs_section_ptr, &dot);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST_F(ScriptTest, SaneExpressionsKeepNumbersPlain) {
  exp_node *e = exp_intop(5);
  exp_fold_tree_no_dot(e);
  EXPECT_EQ(qel_abs_section_ptr, expld.result.section);
  // The same node is folded twice with just this flag changed: first the number belongs to the
  // absolute section, then to none.
  config.sane_expr = 1;
  exp_fold_tree_no_dot(e);
  EXPECT_EQ(nullptr, expld.result.section);
}

TEST_F(ScriptTest, PrintedTrees) {
  // exp_print_tree writes to stderr, so each call is captured separately and returned as text.
  auto print = [](exp_node *e) {
    testing::internal::CaptureStderr();
    exp_print_tree(e);
    return testing::internal::GetCapturedStderr();
  };
  EXPECT_EQ("0x10", print(exp_intop(16)));
  EXPECT_EQ("(foo + 0x1)", print(defsym_value("foo + 1")));
  // Operands print in stored order, dot first, not in the order the script gave them.
  EXPECT_EQ("DATA_SEGMENT_RELRO_END (., 0x4)", print(defsym_value("DATA_SEGMENT_RELRO_END(4, .)")));
  EXPECT_EQ("SEGMENT_START (\"text\", foo)", print(defsym_value("SEGMENT_START(text, foo)")));
  EXPECT_EQ("SIZEOF (.text)", print(defsym_value("SIZEOF(.text)")));
  EXPECT_EQ("ALIGN (0x10)", print(defsym_value("ALIGN(16)")));
  EXPECT_EQ("PROVIDE (p, foo)", print(exp_provide("p", exp_nameop(NAME, "foo"), false)));
  EXPECT_EQ("x = 0x1", print(exp_assign("x", exp_intop(1), false)));
  // A null tree prints a marker with a newline; the other trees here print without one.
  EXPECT_EQ("NULL TREE\n", print(nullptr));
}

using ScriptDeathTest = ScriptTest;

TEST_F(ScriptDeathTest, DivisionByZeroIsFatal) {
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test program.
  // The anchored pattern also demands that nothing else be printed.
  EXPECT_EXIT(defsym_value("1 / 0"), ::testing::ExitedWithCode(1), "^t.ld:1 / by zero\n$");
  EXPECT_EXIT(defsym_value("1 % 0"), ::testing::ExitedWithCode(1), "^t.ld:1 % by zero\n$");
}

TEST_F(ScriptDeathTest, UnknownConstantIsFatalAtParseTime) {
  EXPECT_EXIT(defsym_value("CONSTANT(FOO)"), ::testing::ExitedWithCode(1),
              "unknown constant `FOO' referenced in expression");
}

TEST_F(ScriptDeathTest, DotOutsideSectionsIsFatal) {
  // The parser accepts an assignment to dot outside SECTIONS. It is the fold, called without a
  // dot, that refuses it.
  EXPECT_EXIT(
      {
        ASSERT_EQ(0, parse_script(". = 0x1000;"));
        expld.phase = exp_phase_allocating;
        exp_fold_tree_no_dot(assignment_exp(statement_list));
      },
      ::testing::ExitedWithCode(1), "assignment to location counter invalid outside of SECTIONS");
}

TEST_F(ScriptDeathTest, DotBackwardsInsideSectionIsFatal) {
  static qel_section sec;
  sec.vma = 0;
  EXPECT_EXIT(
      {
        expld.phase = exp_phase_allocating;
        uint64_t dot = 0x2000;
        exp_fold_tree(exp_assign(".", exp_intop(0x1000), false), &sec, &dot);
      },
      ::testing::ExitedWithCode(1), "cannot move location counter backwards");
}

TEST_F(ScriptDeathTest, ProvideToDotIsFatal) {
  EXPECT_EXIT(exp_fold_tree_no_dot(exp_provide(".", exp_intop(1), false)), ::testing::ExitedWithCode(1),
              "can not PROVIDE assignment to location counter");
}

TEST_F(ScriptDeathTest, DeepTreeIsRefusedWhenFolded) {
  // Each step puts the previous tree on the left, giving a chain 100000 levels deep. The fold must
  // notice the depth and exit with code 1; a crash from stack overflow would end by a signal and
  // fail the test.
  EXPECT_EXIT(
      {
        exp_node *e = exp_nameop(NAME, "a");
        for (int i = 0; i < 100000; i++)
          e = exp_binop('+', e, exp_nameop(NAME, "a"));
        expld.phase = exp_phase_mark;
        exp_fold_tree_no_dot(e);
      },
      ::testing::ExitedWithCode(1), "expression nested too deeply");
}

}  // namespace
