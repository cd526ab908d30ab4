// The generic linker's action table, one case per resolution rule: a wrong
// cell, a missing callback or a callback made twice shows as a different
// entry state or event list.
#include "link-test.h"

using namespace linktest;

namespace {

// One symbol added: from file 0 ("a.o") or 1 ("b.o"), in section 'U'
// (undefined), 'C' (common), 'I' (indirect), 'T' (the file's .text).
struct step {
  // Index into the files array of the test, so 0 is a.o and 1 is b.o.
  int file;
  const char *name;
  flagword flags;
  char section;
  qel_vma value = 0;
  // The target name of an indirect symbol or the text of a warning; null for other symbols.
  const char *string = nullptr;
  bool collect = false;
  // The expected return value. Only the steps that close a loop of indirect symbols expect false.
  bool ok = true;
};

// What one entry must look like after all steps. value is compared only for defined and common
// entries and is ignored for other types.
struct entry_state {
  const char *name;
  link_hash_type type;       // of the entry itself (warnings not followed)
  qel_vma value = 0;         // defined value or common size
  int alignment_power = -1;  // commons; -1: not checked
  // A row that sets this must set common_owner too, because the owner is then used as an index
  // into the files.
  const char *common_section = nullptr;
  int common_owner = -1;
  bool follow = false;  // check the entry found by following links
};

// One row of the table. The event list is always compared as a whole, so an empty one states that
// no callback was made. undefs differs: left out, it means not checked, while an explicit {}
// demands an empty list.
struct action_case {
  const char *title;
  std::vector<step> steps;
  std::vector<std::string> events;
  std::vector<entry_state> entries;
  std::vector<std::string> undefs = {"*"};  // "*": not checked
};

// Rows are independent, but the steps inside one are ordered and most rules depend on that order.
// For commons, the number in an event is the newcomer's size, not the kept one: 8 then 4 reports 4
// while the entry keeps 8. The owner follows the larger symbol, so 4 then 8 belongs to b.o. The
// alignment power is the size's logarithm up to a limit of 4: 8 bytes give 3, and 16384, which is
// 2 to the 14th, gives 4. In collect mode the separators on both sides of the letter must agree,
// so _GLOBAL_$I.y is no constructor.
const action_case cases[] = {
    {"an undefined reference then a definition: defined, still on the undefined list",
     {{0, "x", 0, 'U'}, {1, "x", sym_global, 'T', 0x10}},
     {},
     {{"x", link_hash_defined, 0x10}},
     {"x"}},
    {"a weak definition then a strong one: the strong one wins silently",
     {{0, "x", sym_weak, 'T', 1}, {1, "x", sym_global, 'T', 2}},
     {},
     {{"x", link_hash_defined, 2}}},
    {"two strong definitions: multiple_definition and the first stays",
     {{0, "x", sym_global, 'T', 1}, {1, "x", sym_global, 'T', 2}},
     {"multiple_definition x 2"},
     {{"x", link_hash_defined, 1}}},
    {"a definition is not demoted by a later weak one",
     {{0, "x", sym_global, 'T', 1}, {1, "x", sym_weak, 'T', 2}},
     {},
     {{"x", link_hash_defined, 1}}},
    {"common 4 then common 8: size 8, alignment power 3",
     {{0, "c", sym_global, 'C', 4}, {1, "c", sym_global, 'C', 8}},
     {"multiple_common c common 8"},
     {{"c", link_hash_common, 8, 3, "COMMON", 1}}},
    {"common 8 then common 4 keeps 8",
     {{0, "c", sym_global, 'C', 8}, {1, "c", sym_global, 'C', 4}},
     {"multiple_common c common 4"},
     {{"c", link_hash_common, 8, 3, "COMMON", 0}}},
    {"common of 16384 bytes: alignment power 4, not 14",
     {{0, "c", sym_global, 'C', 16384}},
     {},
     {{"c", link_hash_common, 16384, 4, "COMMON", 0}},
     {"c"}},
    {"a definition after a common: multiple_common with defined and 0",
     {{0, "c", sym_global, 'C', 4}, {1, "c", sym_global, 'T', 0x20}},
     {"multiple_common c defined 0"},
     {{"c", link_hash_defined, 0x20}}},
    {"a common after a definition: multiple_common, the definition stays",
     {{0, "c", sym_global, 'T', 0x20}, {1, "c", sym_global, 'C', 8}},
     {"multiple_common c common 8"},
     {{"c", link_hash_defined, 0x20}}},
    {"a common replaces a weak definition",
     {{0, "c", sym_weak, 'T', 0x20}, {1, "c", sym_global, 'C', 8}},
     {},
     {{"c", link_hash_common, 8, 3, "COMMON", 1}}},
    {"an undefined weak reference stays off the undefined list",
     {{0, "w", sym_weak, 'U'}},
     {},
     {{"w", link_hash_undefweak}},
     {}},
    {"a warning for a referenced name is issued at once",
     {{0, "w", 0, 'U'}, {1, "w", sym_warning, 'T', 0, "do not use w"}},
     {"warning do not use w w"},
     {{"w", link_hash_undefined}}},
    {"a warning for a new name waits for the first reference and is given once",
     {{1, "w", sym_warning, 'T', 0, "bad"}, {0, "w", 0, 'U'}, {0, "w", 0, 'U'}},
     {"warning bad w"},
     {{"w", link_hash_warning}, {"w", link_hash_undefined, 0, -1, nullptr, -1, true}}},
    {"a warning for an unreferenced definition waits for a reference",
     {{0, "d", sym_global, 'T', 1}, {1, "d", sym_warning, 'T', 0, "careful"}, {1, "d", 0, 'U'}},
     {"warning careful d"},
     {{"d", link_hash_warning}, {"d", link_hash_defined, 1, -1, nullptr, -1, true}}},
    {"a definition passes through a warning entry to the symbol",
     {{1, "d", sym_warning, 'T', 0, "careful"}, {0, "d", sym_global, 'T', 7}},
     {},
     {{"d", link_hash_warning}, {"d", link_hash_defined, 7, -1, nullptr, -1, true}}},
    {"two indirect symbols from one name to the same target: silent",
     {{0, "i", sym_indirect, 'I', 0, "t"}, {1, "i", sym_indirect, 'I', 0, "t"}},
     {},
     {{"i", link_hash_indirect}, {"t", link_hash_undefined}}},
    {"two indirect symbols from one name to different targets: multiple_definition",
     {{0, "i", sym_indirect, 'I', 0, "t"}, {1, "i", sym_indirect, 'I', 0, "u"}},
     {"multiple_definition i 0"},
     {{"i", link_hash_indirect}}},
    {"an indirect symbol whose target stands for it: the loop message",
     {{0, "a", sym_indirect, 'I', 0, "b"}, {0, "b", sym_indirect, 'I', 0, "a", false, false}},
     {"error: a.o: indirect symbol `b' to `a' is a loop"},
     {{"a", link_hash_indirect}}},
    {"a loop of three indirections is reported, not followed for ever",
     {{0, "a", sym_indirect, 'I', 0, "b"},
      {0, "b", sym_indirect, 'I', 0, "c"},
      {0, "c", sym_indirect, 'I', 0, "a", false, false}},
     {"error: a.o: indirect symbol `c' to `a' is a loop"},
     {}},
    {"a referenced name made indirect passes the reference to its target",
     {{0, "r", 0, 'U'}, {1, "r", sym_indirect, 'I', 0, "t"}},
     {},
     {{"r", link_hash_indirect}, {"t", link_hash_undefined}},
     {"r", "t"}},
    {"a common made indirect: multiple_common with indirect and 0",
     {{0, "c", sym_global, 'C', 4}, {1, "c", sym_indirect, 'I', 0, "t"}},
     {"multiple_common c indirect 0"},
     {{"c", link_hash_indirect}}},
    {"a constructor symbol becomes a set element with the constructor code",
     {{0, "__CTOR_LIST__", sym_constructor | sym_global, 'T', 4}},
     {"add_to_set __CTOR_LIST__ 524 4"},
     {{"__CTOR_LIST__", link_hash_new}}},
    {"collect mode names global constructors and destructors, and only those",
     {{0, "__GLOBAL_$I$init", sym_global, 'T', 0, nullptr, true},
      {0, "_GLOBAL_.D.fini", sym_global, 'T', 0, nullptr, true},
      {0, "_GLOBAL_$X$y", sym_global, 'T', 0, nullptr, true},
      {0, "_GLOBAL_$I.y", sym_global, 'T', 0, nullptr, true},
      {0, "_GLOBAL_$I", sym_global, 'T', 0, nullptr, true},
      {0, "_GLOBAL_", sym_global, 'T', 0, nullptr, true}},
     {"constructor __GLOBAL_$I$init", "destructor _GLOBAL_.D.fini"},
     {}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// action_case. Without it a failing row would be printed as raw bytes.
void PrintTo(const action_case &c, std::ostream *os) {
  *os << c.title;
}

// Joins the linker fixture, which is set up afresh for each row, with the row as the test
// parameter.
struct action_table : link_fixture, ::testing::WithParamInterface<action_case> {};

TEST_P(action_table, Case) {
  const action_case &c = GetParam();
  // The generated test names carry only the row's number, so the title is added to each failure
  // message.
  SCOPED_TRACE(c.title);
  test_file a("a.o"), b("b.o");
  test_file *files[] = {&a, &b};
  for (const step &s : c.steps) {
    qel_file *f = files[s.file]->file;
    qel_section *section = s.section == 'U'   ? qel_und_section_ptr
                           : s.section == 'C' ? qel_com_section_ptr
                           : s.section == 'I' ? qel_ind_section_ptr
                                              : files[s.file]->section(".text");
    link_hash_entry *h = nullptr;
    // An EXPECT, so the remaining steps still run after a wrong result and the final state can be
    // compared as well.
    EXPECT_EQ(
        _qel_generic_link_add_one_symbol(&info, f, s.name, s.flags, section, s.value, s.string, true, s.collect, &h),
        s.ok)
        << s.name;
  }
  EXPECT_EQ(events(), c.events);
  for (const entry_state &e : c.entries) {
    // entry() returns the entry under that name and real() the one behind its links. For a warning
    // on a defined symbol the first is the warning entry and the second the definition, so such
    // rows list the name twice.
    link_hash_entry *h = e.follow ? real(e.name) : entry(e.name);
    ASSERT_NE(h, nullptr) << e.name;
    EXPECT_EQ(h->type, e.type) << e.name << " is " << type_name(h->type);
    // The parts of u overlap and the type says which one is valid. The type check above does not
    // stop the test, so these conditions keep it from reading the wrong part after a mismatch.
    if (e.type == link_hash_defined || e.type == link_hash_defweak)
      EXPECT_EQ(h->u.def.value, e.value);
    if (e.type == link_hash_common) {
      EXPECT_EQ(h->u.c.size, e.value);
      // The default of -1 skips this check, and the cast is only reached for values that are not
      // negative.
      if (e.alignment_power >= 0)
        EXPECT_EQ(h->u.c.common_info->alignment_power, static_cast<unsigned>(e.alignment_power));
      if (e.common_section) {
        qel_section *cs = h->u.c.common_info->section;
        EXPECT_STREQ(cs->name, e.common_section);
        EXPECT_EQ(cs->owner, files[e.common_owner]->file);
        // The section made for a common must take up memory in the output, so it has to carry this
        // flag.
        EXPECT_TRUE(cs->flags & sec_alloc);
      }
    }
  }
  // Only a list holding exactly "*" is skipped. An empty list is compared, which is how the
  // undefined weak row shows that its symbol was not added.
  if (c.undefs.size() != 1 || c.undefs[0] != "*")
    EXPECT_EQ(undefs(), c.undefs);
}

INSTANTIATE_TEST_SUITE_P(rows, action_table, ::testing::ValuesIn(cases));

// A callback that refuses stops the addition, which fails.
bool refuse_multiple_definition(qel_link_info *, link_hash_entry *, qel_file *, qel_section *, qel_vma) {
  return false;
}

TEST_F(link_fixture, ACallbackThatRefusesStopsTheAddition) {
  // A copy, so the shared recording table keeps its own multiple_definition; the other callbacks
  // still record as usual.
  link_callbacks_table refusing = recording_callbacks;
  refusing.multiple_definition = refuse_multiple_definition;
  info.callbacks = &refusing;
  test_file a("a.o");
  // The first definition meets no earlier one, so the refusing callback is not called and the
  // addition succeeds.
  EXPECT_TRUE(_qel_generic_link_add_one_symbol(&info, a.file, "x", sym_global, a.section(".text"), 1, nullptr, true,
                                               false, nullptr));
  // The same name with value 2 is a second strong definition. The callback returns false, that
  // becomes the result of the addition, and the entry keeps value 1.
  EXPECT_FALSE(_qel_generic_link_add_one_symbol(&info, a.file, "x", sym_global, a.section(".text"), 2, nullptr, true,
                                                false, nullptr));
  EXPECT_EQ(entry("x")->u.def.value, 1u);
}

TEST_F(link_fixture, NoticeAllReportsEverySymbolOnce) {
  // Without this bit a plain undefined reference makes no event, as the first row of the table
  // shows; with it there is exactly one.
  info.notice_all = 1;
  test_file a("a.o");
  EXPECT_TRUE(
      _qel_generic_link_add_one_symbol(&info, a.file, "n", 0, qel_und_section_ptr, 0, nullptr, true, false, nullptr));
  EXPECT_EQ(events(), std::vector<std::string>{"notice n"});
}

// Pairing in a symbol list: an indirect symbol takes the next symbol's
// name as its target, a warning symbol's own name is the text and the next
// one's the symbol warned about.
TEST_F(link_fixture, SymbolListPairsIndirectAndWarningSymbols) {
  test_file a("a.o");
  qel_section *text = a.section(".text");
  qel_symbol syms[5] = {};
  const char *names[5] = {"alias", "target", "use of old is deprecated", "old", "local"};
  // The order carries the meaning: symbol 0 uses up symbol 1, and symbol 2 uses up symbol 3. The
  // two partners have no flags of their own, so they count only through the symbol before them.
  flagword flags[5] = {sym_indirect, 0, sym_warning, 0, sym_local};
  qel_section *sections[5] = {qel_ind_section_ptr, qel_und_section_ptr, text, text, text};
  qel_symbol *list[5];
  for (int i = 0; i < 5; i++) {
    syms[i].owner = a.file;
    syms[i].name = names[i];
    syms[i].flags = flags[i];
    syms[i].section = sections[i];
    list[i] = &syms[i];
  }
  ASSERT_TRUE(generic_link_add_symbol_list(a.file, &info, 5, list, false));
  ASSERT_NE(entry("alias"), nullptr);
  EXPECT_EQ(entry("alias")->type, link_hash_indirect);
  // The target is reached through the link of the alias entry and has the name of the second
  // symbol in the list.
  EXPECT_STREQ(entry("alias")->u.i.link->root.string, "target");
  ASSERT_NE(entry("old"), nullptr);
  EXPECT_EQ(entry("old")->type, link_hash_warning);
  // The entry is filed under old, the name warned about, and holds the first symbol's name as its
  // text.
  EXPECT_STREQ(entry("old")->u.i.warning, "use of old is deprecated");
  EXPECT_EQ(entry("local"), nullptr);  // locals do not enter the table
  // The symbol itself is given its table entry, so later steps can get from one to the other
  // without a lookup.
  EXPECT_EQ(syms[0].udata.p, entry("alias"));
}

}  // namespace

namespace {

// The constructor-name check of collect mode reads a name only up to its
// end: names that stop inside the pattern sit in buffers of their exact
// size, so that a read past them is caught by the sanitizer build.
TEST_F(link_fixture, CollectModeNeverReadsPastAShortName) {
  test_file a("a.o");
  std::vector<std::unique_ptr<char[]>> names;  // the table keeps the pointers
  // Each name breaks off at a different point: after the letter, after the separator, after the
  // word, after the letter with two leading underscores, and after the first character.
  for (const char *text : {"_GLOBAL_$I", "_GLOBAL_$", "_GLOBAL_", "__GLOBAL_$D", "_"}) {
    // Counts the terminating NUL, so the allocation ends right behind it and reading one character
    // further leaves the buffer.
    size_t len = strlen(text) + 1;
    names.emplace_back(new char[len]);
    memcpy(names.back().get(), text, len);
    ASSERT_TRUE(_qel_generic_link_add_one_symbol(&info, a.file, names.back().get(), sym_global, a.section(".text"), 0,
                                                 nullptr, false, true, nullptr));
  }
  // None of the five is a complete constructor or destructor name, so collect mode must report
  // nothing.
  EXPECT_TRUE(events().empty()) << ::testing::PrintToString(events());
}

}  // namespace
