// Constructor sets: the element table, priorities, the vectors built and
// the messages of sets that cannot be built.

#include "size-fixture.h"
#include "vy/link/vyctor.h"

namespace {

// Going by the relocations that test_lookup maps here, codes 0, 1, 2 and 4 mean 1, 2, 4 and 8
// bytes.
reloc_howto howto_of_size[5];  // indexed by the howto size code

const reloc_howto *test_lookup(qel_file *, qel_reloc_code_real code) {
  switch (code) {
  case QEL_RELOC_8: return &howto_of_size[0];
  case QEL_RELOC_16: return &howto_of_size[1];
  case QEL_RELOC_32: return &howto_of_size[2];
  case QEL_RELOC_64: return &howto_of_size[4];
  case QEL_RELOC_14: return &howto_of_size[3];  // a size of no bytes
  // Relocations without a row, such as QEL_RELOC_24, get no howto. The test of the absolute
  // element relies on this to reach the message about an unsupported relocation.
  default: return nullptr;
  }
}

class CtorTest : public SizeTest {
protected:
  void SetUp() override {
    SizeTest::SetUp();
    for (int i = 0; i < 5; i++) {
      howto_of_size[i] = reloc_howto{};
      howto_of_size[i].size = i;
      howto_of_size[i].name = "TEST";
    }
    howto_of_size[4].complain_on_overflow = complain_signed;
    saved_target = out->target;
    // The target is copied and the copy changed, because the original is shared through a pointer
    // to const. The output and the input file both get the copy, so lookups through either reach
    // test_lookup.
    target = *out->target;
    target.reloc_type_lookup = test_lookup;
    out->target = &target;
    input.target = &target;
    // The list of sets and the flag that they were built are global, so both are cleared for each
    // test. Otherwise a test would start with the sets of the one before.
    sets = nullptr;
    vyctor_sets_built = false;
    element_section = qel_section{};
    element_section.name = ".text";
    element_section.owner = &input;
  }
  void TearDown() override {
    // The original target goes back before the base class closes the output file, so the close
    // does not run on the test's changed copy.
    out->target = saved_target;
    SizeTest::TearDown();
  }

  link_hash_entry *set_symbol(const char *name) {
    link_hash_entry *h = qel_link_hash_lookup(link_info.hash, name, true, false, false);
    // The symbol must be undefined for the build to make a vector; a set whose symbol is already
    // defined gets none.
    h->type = link_hash_undefined;
    return h;
  }

  std::vector<lang_statement_union *> vector_statements() { return statements(constructor_list); }

  const qel_target *saved_target;
  qel_target target;
  qel_section element_section;
};

// Catches a wrong priority for each name form.
TEST(CtorPrio, Table) {
  struct {
    const char *name;
    int prio;
  } cases[] = {
      {"_GLOBAL_.I.100", 100}, {"GLOBAL_$D$65535", 65535}, {"__GLOBAL__I_5", 5}, {"_GLOBAL_.X.1", -1},
      {"_GLOBAL_.I$1", -1},    {"_GLOBAL_.I.x", -1},       {"foo", -1},          {"_GLOBAL_", -1},
      {nullptr, -1},
  };
  for (auto &c : cases)
    EXPECT_EQ(c.prio, ctor_prio(c.name)) << (c.name ? c.name : "(null)");
}

// A set of three 4-byte elements is five words: the count, the three
// addresses and a zero, after dot is aligned and the set's symbol set.
TEST_F(CtorTest, ThreeElementsGiveFiveWords) {
  link_hash_entry *h = set_symbol("__CTOR_LIST__");
  for (int i = 0; i < 3; i++)
    vyctor_add_set_entry(h, QEL_RELOC_32, nullptr, &element_section, 4 * i);
  vyctor_build_sets();
  auto v = vector_statements();
  // Two assignments come first, to dot and to the set's symbol, then the five words. Index 2 is
  // the count, 3 to 5 are the elements and 6 is the closing zero.
  ASSERT_EQ(7u, v.size());
  EXPECT_EQ(stmt_assignment, v[0]->header.kind);
  EXPECT_STREQ(".", v[0]->assignment_statement.exp->assign.dst);
  EXPECT_STREQ("__CTOR_LIST__", v[1]->assignment_statement.exp->assign.dst);
  for (int i = 2; i < 7; i++) {
    ASSERT_EQ(stmt_data, v[i]->header.kind);
    EXPECT_EQ(LONG, v[i]->data_statement.type);
  }
  EXPECT_EQ(3u, v[2]->data_statement.exp->value.value);
  EXPECT_EQ(node_rel, v[3]->data_statement.exp->type.node_class);
  // The elements were added at offsets 0, 4 and 8, so the third one, at index 5, holds 8. This
  // also shows that they keep the order in which they were added.
  EXPECT_EQ(8u, v[5]->data_statement.exp->rel.value);
  EXPECT_EQ(0u, v[6]->data_statement.exp->value.value);
  EXPECT_NE(0u, element_section.flags & sec_keep);
}

TEST_F(CtorTest, RelocatableLinkEmitsRelocs) {
  link_info.relocatable = 1;
  link_hash_entry *h = set_symbol("set");
  vyctor_add_set_entry(h, QEL_RELOC_32, "f", &element_section, 0);
  vyctor_build_sets();
  auto v = vector_statements();
  // One element gives the two assignments, the count, the element and the zero. The element at
  // index 3 is a relocation statement here, where a final link has a data statement.
  ASSERT_EQ(5u, v.size());
  ASSERT_EQ(stmt_reloc, v[3]->header.kind);
  EXPECT_STREQ("f", v[3]->reloc_statement.name);
  EXPECT_EQ(&element_section, v[3]->reloc_statement.section);
}

// Element sizes choose the data keyword; a signed 8-byte relocation SQUAD.
TEST_F(CtorTest, ElementSizeChoosesKeyword) {
  struct {
    qel_reloc_code_real reloc;
    int type;
  } cases[] = {{QEL_RELOC_8, BYTE}, {QEL_RELOC_16, SHORT}, {QEL_RELOC_32, LONG}, {QEL_RELOC_64, SQUAD}};
  for (auto &c : cases) {
    std::string name = "set" + std::to_string(c.reloc);
    // The local string dies at the end of each round, but the build reads the symbol's name later,
    // so a copy that outlives the loop is passed.
    vyctor_add_set_entry(set_symbol(xstrdup(name.c_str())), c.reloc, nullptr, &element_section, 0);
  }
  vyctor_build_sets();
  // Sets come newest first.
  std::vector<int> types;
  for (lang_statement_union *s : statements_of_kind(constructor_list, stmt_data))
    if (s->data_statement.exp->type.node_class == node_rel)
      types.push_back(s->data_statement.type);
  EXPECT_EQ((std::vector<int>{SQUAD, LONG, SHORT, BYTE}), types);
}

TEST_F(CtorTest, UnsupportedSizeUsesLong) {
  vyctor_add_set_entry(set_symbol("odd"), QEL_RELOC_14, nullptr, &element_section, 0);
  ::testing::internal::CaptureStderr();
  vyctor_build_sets();
  EXPECT_EQ("vy: Unsupported size 0 for set odd\n", ::testing::internal::GetCapturedStderr());
  // The first data statement is the count, so the fallback to LONG holds for the count as well as
  // for the elements.
  EXPECT_EQ(LONG, statements_of_kind(constructor_list, stmt_data)[0]->data_statement.type);
}

TEST_F(CtorTest, SortedByPriorityHigherFirst) {
  constructors_sorted = true;
  link_hash_entry *h = set_symbol("__CTOR_LIST__");
  const char *names[] = {"a", "_GLOBAL_.I.100", "b", "_GLOBAL_.I.65535"};
  for (const char *n : names)
    vyctor_add_set_entry(h, QEL_RELOC_32, n, &element_section, 0);
  vyctor_build_sets();
  std::vector<std::string> order;
  // The sort relinks the set's own element list, so the order can be read there after the build.
  // Names without a priority count as -1 and come last, and "a" stays before "b" because equal
  // priorities keep their order.
  for (set_entry *e = sets->elements; e; e = e->next)
    order.push_back(e->name);
  EXPECT_EQ((std::vector<std::string>{"_GLOBAL_.I.65535", "_GLOBAL_.I.100", "a", "b"}), order);
}

TEST_F(CtorTest, DefinedSetMakesNoVectorAndSecondBuildNothing) {
  link_hash_entry *h = set_symbol("defined");
  vyctor_add_set_entry(h, QEL_RELOC_32, nullptr, &element_section, 0);
  // The symbol becomes defined after its element was recorded, so the decision to skip the set
  // must fall in the build and not when the element is added.
  h->type = link_hash_defined;
  h->u.def.section = qel_abs_section_ptr;
  vyctor_add_set_entry(set_symbol("other"), QEL_RELOC_32, nullptr, &element_section, 0);
  vyctor_build_sets();
  // The five statements all belong to "other": two assignments, the count, one element and the
  // zero. The second build must leave that number unchanged.
  EXPECT_EQ(5u, vector_statements().size());
  vyctor_build_sets();
  EXPECT_EQ(5u, vector_statements().size());
}

TEST_F(CtorTest, MismatchesAreReportedAndDropped) {
  link_hash_entry *h = set_symbol("s");
  vyctor_add_set_entry(h, QEL_RELOC_32, nullptr, &element_section, 0);
  // The copy differs from the set's target in its name and its address, and `foreign` belongs to a
  // file that uses it. The relocation matches, so the format is the one thing left to complain
  // about.
  qel_target other = target;
  other.name = "other-format";
  qel_file other_file = input;
  other_file.target = &other;
  qel_section foreign = element_section;
  foreign.owner = &other_file;
  ::testing::internal::CaptureStderr();
  vyctor_add_set_entry(h, QEL_RELOC_16, nullptr, &element_section, 0);
  vyctor_add_set_entry(h, QEL_RELOC_32, nullptr, &foreign, 0);
  EXPECT_EQ("vy: Different relocs used in set s\n"
            "vy: Different object file formats composing set s\n",
            ::testing::internal::GetCapturedStderr());
  // Both rejected elements are left out of the count, and either message also marks the output as
  // not to be made executable.
  EXPECT_EQ(1u, sets->count);
  EXPECT_FALSE(config.make_executable);
}

// An absolute element has no file to ask: the output target is named and
// the set skipped (asking the absent file's target would crash).
TEST_F(CtorTest, AbsoluteElementWithoutRelocIsReportedAndSkipped) {
  // The output's target is asked instead, and test_lookup has no howto for this relocation, which
  // leads to the message and to no statements.
  vyctor_add_set_entry(set_symbol("abs"), QEL_RELOC_24, nullptr, qel_abs_section_ptr, 0x10);
  ::testing::internal::CaptureStderr();
  vyctor_build_sets();
  EXPECT_EQ("vy: elf32-i386 does not support reloc " + std::string(qel_get_reloc_code_name(QEL_RELOC_24)) +
                " for set abs\n",
            ::testing::internal::GetCapturedStderr());
  EXPECT_EQ(0u, vector_statements().size());
}

TEST_F(CtorTest, MapListsElements) {
  FILE *map = tmpfile();
  config.map_file = map;
  vyctor_add_set_entry(set_symbol("__CTOR_LIST__"), QEL_RELOC_32, "ctor_one", &element_section, 0);
  // This name has 20 characters and fills the column, so its element moves to a line of its own,
  // indented by 20. "__CTOR_LIST__" has 13 and is padded with 7 spaces. The set added last is
  // listed first.
  vyctor_add_set_entry(set_symbol("a_set_name_of_twenty"), QEL_RELOC_32, "x", &element_section, 0);
  vyctor_build_sets();
  config.map_file = nullptr;
  rewind(map);
  char buf[512] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, map);
  fclose(map);
  EXPECT_EQ(std::string("\nSet                 Symbol\n\n"
                        "a_set_name_of_twenty\n                    x\n"
                        "__CTOR_LIST__       ctor_one\n"),
            std::string(buf, n));
}

}  // namespace
