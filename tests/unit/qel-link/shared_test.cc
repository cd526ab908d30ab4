// Version-node precedence, placing common symbols, the table of
// already-linked sections with its four duplicate modes, and the move of
// symbols out of removed output sections.
#include <deque>

#include "link-test.h"
#include "support/fnmatch.h"

using namespace linktest;

namespace {

// ---------------------------------------------------------------------------
// Versions.

// The patterns of a head that match `sym`, one per call after `prev`.
version_expr *match_patterns(version_expr_head *head, version_expr *prev, const char *sym) {
  for (version_expr *e = prev ? prev->next : head->list; e != nullptr; e = e->next) {
    if (e->literal ? strcmp(e->pattern, sym) == 0 : fnmatch(e->pattern, sym, 0) == 0)
      return e;
  }
  return nullptr;
}

struct version_builder {
  std::deque<version_expr> exprs;
  std::deque<version_tree> nodes;

  version_expr *list(std::initializer_list<const char *> patterns) {
    version_expr *first = nullptr, **tail = &first;
    for (const char *p : patterns) {
      exprs.emplace_back();
      version_expr &e = exprs.back();
      bool symver = p[0] == '@';
      if (symver)
        p++;
      e.pattern = p;
      e.literal = strpbrk(p, "*?[") == nullptr;
      e.symver = symver;
      *tail = &e;
      tail = &e.next;
    }
    return first;
  }
};

struct version_case {
  const char *title;
  std::vector<std::pair<std::vector<const char *>, std::vector<const char *>>> nodes;
  const char *symbol;
  const char *expected;  // node name, or null
  bool hide;
};

void PrintTo(const version_case &c, std::ostream *os) {
  *os << c.title;
}

const version_case version_cases[] = {
    {"a literal global in A beats a \"*\" local in B", {{{"foo"}, {}}, {{}, {"*"}}}, "foo", "A", false},
    {"only \"*\" local in B and \"*\" global in earlier A: global in A", {{{"*"}, {}}, {{}, {"*"}}}, "foo", "A", false},
    {"a literal local in B overrides a glob global in A", {{{"f*"}, {}}, {{}, {"foo"}}}, "foo", "B", true},
    {"a glob beats \"*\"", {{{"*"}, {}}, {{"f*"}, {}}}, "foo", "B", false},
    {"among equal literals the first node wins", {{{"foo"}, {}}, {{"foo"}, {}}}, "foo", "A", false},
    {"a glob local beats a \"*\" global", {{{"*"}, {}}, {{}, {"f*"}}}, "foo", "B", true},
    {"a versioned definition in the node hides the unversioned symbol", {{{"@foo"}, {}}}, "foo", "A", true},
    {"no pattern matches", {{{"bar"}, {"baz"}}}, "foo", nullptr, false},
};

struct version_precedence : ::testing::TestWithParam<version_case> {};

TEST_P(version_precedence, Case) {
  const version_case &c = GetParam();
  version_builder b;
  static const char *names[] = {"A", "B", "C"};
  version_tree *list = nullptr;
  for (size_t i = 0; i < c.nodes.size(); i++) {
    b.nodes.emplace_back();
    version_tree &t = b.nodes.back();
    t.name = names[i];
    version_expr *g = nullptr, **gt = &g;
    for (const char *p : c.nodes[i].first) {
      *gt = b.list({p});
      gt = &(*gt)->next;
    }
    version_expr *l = nullptr, **lt = &l;
    for (const char *p : c.nodes[i].second) {
      *lt = b.list({p});
      lt = &(*lt)->next;
    }
    t.globals.list = g;
    t.locals.list = l;
    t.match = match_patterns;
    if (i > 0)
      b.nodes[i - 1].next = &t;
  }
  list = &b.nodes.front();
  bool hide = false;
  version_tree *v = qel_find_version_for_sym(list, c.symbol, &hide);
  if (c.expected == nullptr) {
    EXPECT_EQ(v, nullptr);
    EXPECT_FALSE(qel_hide_sym_by_version(list, c.symbol));
  } else {
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->name, c.expected);
    EXPECT_EQ(hide, c.hide);
    EXPECT_EQ(qel_hide_sym_by_version(list, c.symbol), c.hide);
  }
}

INSTANTIATE_TEST_SUITE_P(table, version_precedence, ::testing::ValuesIn(version_cases));

// ---------------------------------------------------------------------------
// Commons.

TEST_F(link_fixture, ACommonIsPlacedAtTheAlignedEndOfItsSection) {
  test_file a("a.o");
  qel_section *common = a.section("COMMON", sec_is_common);
  common->size = 10;
  link_hash_entry *h = nullptr;
  ASSERT_TRUE(_qel_generic_link_add_one_symbol(&info, a.file, "c", sym_global, qel_com_section_ptr, 12, nullptr, true,
                                               false, &h));
  h->u.c.common_info->alignment_power = 2;
  h->u.c.common_info->section = common;
  EXPECT_TRUE(qel_generic_define_common_symbol(out->file, &info, h));
  EXPECT_EQ(h->type, link_hash_defined);
  EXPECT_EQ(h->u.def.section, common);
  EXPECT_EQ(h->u.def.value, 12u);
  EXPECT_EQ(common->size, 24u);
  EXPECT_GE(common->alignment_power, 2u);
  EXPECT_TRUE(common->flags & sec_alloc);
  EXPECT_FALSE(common->flags & sec_is_common);
}

TEST_F(link_fixture, AnAlignmentOfTwoToThe32OrMoreFallsBackToOne) {
  // A corrupt alignment power must not shift out of range.
  test_file a("a.o");
  qel_section *common = a.section("COMMON");
  common->size = 3;
  for (unsigned power : {32u, 40u, 63u, 200u}) {
    link_hash_entry *h = nullptr;
    std::string name = "c" + std::to_string(power);
    ASSERT_TRUE(_qel_generic_link_add_one_symbol(&info, a.file, name.c_str(), sym_global, qel_com_section_ptr, 1,
                                                 nullptr, true, false, &h));
    h->u.c.common_info->alignment_power = power;
    h->u.c.common_info->section = common;
    qel_size before = common->size;
    EXPECT_TRUE(qel_generic_define_common_symbol(out->file, &info, h));
    EXPECT_EQ(h->u.def.value, before);
    EXPECT_EQ(common->size, before + 1);
    EXPECT_LT(common->alignment_power, 32u);
  }
}

// ---------------------------------------------------------------------------
// Already-linked sections.

struct already_linked : link_fixture {
  void SetUp() override {
    link_fixture::SetUp();
    ASSERT_TRUE(qel_section_already_linked_table_init());
  }
  void TearDown() override {
    qel_section_already_linked_table_free();
    link_fixture::TearDown();
  }
  qel_section *once(test_file &f, flagword mode, qel_size size, qel_byte *contents = nullptr) {
    qel_section *s = f.section(".gnu.linkonce.t.f", sec_has_contents | sec_link_once | mode);
    s->size = size;
    s->contents = contents;
    return s;
  }
};

TEST_F(already_linked, DiscardModeDropsTheSecondSilently) {
  test_file a("a.o"), b("b.o");
  qel_section *first = once(a, sec_link_duplicates_discard, 4);
  qel_section *second = once(b, sec_link_duplicates_discard, 8);
  EXPECT_FALSE(_qel_generic_section_already_linked(a.file, first, &info));
  EXPECT_TRUE(_qel_generic_section_already_linked(b.file, second, &info));
  EXPECT_EQ(second->kept_section, first);
  EXPECT_EQ(second->output_section, qel_abs_section_ptr);
  EXPECT_EQ(first->output_section, nullptr);
  EXPECT_TRUE(events().empty());
}

TEST_F(already_linked, DuplicateModesReportTheirDifferences) {
  qel_byte one[4] = {1, 2, 3, 4}, two[4] = {1, 2, 3, 5};
  struct row {
    flagword mode;
    qel_size size2;
    qel_byte *contents2;
    const char *message;  // null: silent
  } rows[] = {
      {sec_link_duplicates_one_only, 4, one, "einfo: %B: ignoring duplicate section `%A'\n [b.o] [.gnu.linkonce.t.f]"},
      {sec_link_duplicates_same_size, 4, two, nullptr},
      {sec_link_duplicates_same_size, 8, two,
       "einfo: %B: duplicate section `%A' has different size\n [b.o] [.gnu.linkonce.t.f]"},
      {sec_link_duplicates_same_contents, 4, one, nullptr},
      {sec_link_duplicates_same_contents, 4, two,
       "einfo: %B: duplicate section `%A' has different contents\n [b.o] [.gnu.linkonce.t.f]"},
  };
  for (const row &r : rows) {
    qel_section_already_linked_table_free();
    ASSERT_TRUE(qel_section_already_linked_table_init());
    events().clear();
    test_file a("a.o"), b("b.o");
    qel_section *first = once(a, r.mode, 4, one);
    qel_section *second = once(b, r.mode, r.size2, r.contents2);
    EXPECT_FALSE(_qel_generic_section_already_linked(a.file, first, &info));
    EXPECT_TRUE(_qel_generic_section_already_linked(b.file, second, &info));
    EXPECT_EQ(second->kept_section, first);
    if (r.message)
      EXPECT_EQ(events(), std::vector<std::string>{r.message});
    else
      EXPECT_TRUE(events().empty()) << ::testing::PrintToString(events());
  }
}

TEST_F(already_linked, SameContentsOfSizeZeroAreNotRead) {
  test_file a("a.o"), b("b.o");
  qel_section *first = once(a, sec_link_duplicates_same_contents, 0);
  qel_section *second = once(b, sec_link_duplicates_same_contents, 0);
  EXPECT_FALSE(_qel_generic_section_already_linked(a.file, first, &info));
  EXPECT_TRUE(_qel_generic_section_already_linked(b.file, second, &info));
  EXPECT_TRUE(events().empty());
}

TEST_F(already_linked, AfterLinkTimeOptimisationTheRealSectionReplacesThePluginOne) {
  test_file a("plugin.o"), b("real.o");
  a.file->flags |= plugin;
  qel_section *first = once(a, sec_link_duplicates_discard, 4);
  qel_section *second = once(b, sec_link_duplicates_discard, 4);
  EXPECT_FALSE(_qel_generic_section_already_linked(a.file, first, &info));
  info.loading_lto_outputs = 1;
  EXPECT_FALSE(_qel_generic_section_already_linked(b.file, second, &info));
  EXPECT_EQ(qel_section_already_linked_table_lookup(".gnu.linkonce.t.f")->entry->sec, second);
}

// ---------------------------------------------------------------------------
// Removed output sections.

TEST_F(link_fixture, SymbolsOfARemovedSectionMoveToANearbyOne) {
  qel_section *text = out->section(".text", sec_alloc | sec_load | sec_code | sec_readonly);
  qel_section *gone = out->section(".gone", sec_alloc | sec_load | sec_exclude);
  qel_section *data = out->section(".data", sec_alloc | sec_load);
  text->vma = 0x1000;
  gone->vma = 0x2000;
  data->vma = 0x3000;
  // Take .gone out of the list; it keeps its own links.
  text->next = data;
  data->prev = text;
  test_file a("a.o");
  qel_section *in = a.section(".gone.in");
  in->output_section = gone;
  in->output_offset = 0x10;
  link_hash_entry *h = nullptr;
  ASSERT_TRUE(_qel_generic_link_add_one_symbol(&info, a.file, "g", sym_global, in, 4, nullptr, true, false, &h));
  // .gone is writable like .data, not code like .text.
  EXPECT_EQ(_qel_nearby_section(out->file, gone, 0x2014), data);
  _qel_fix_excluded_sec_syms(out->file, &info);
  EXPECT_EQ(h->u.def.section, data);
  EXPECT_EQ(h->u.def.value + data->vma, 0x2014u);
}

}  // namespace
