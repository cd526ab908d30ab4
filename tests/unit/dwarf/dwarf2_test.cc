// The DWARF 2-4 lookup on clang-made objects: symbol queries before and
// after the name-keyed tables take over, a file without debugging
// information, the state's clean-up, and the sections' addresses after a
// query.
#include "dwarf-test.h"
#include "qel/dwarf/dwarf2-internal.h"
#include "qel/elf/elf-qel.h"

using namespace dwarftest;

namespace {

// 60 functions and 60 variables, each on its own line.
std::string many_symbols() {
  std::string s;
  for (int i = 0; i < 60; i++)
    s += "int v" + std::to_string(i) + " = " + std::to_string(i) + ";\nint f" + std::to_string(i) +
         "(void) { return v" + std::to_string(i) + "; }\n";
  return s;
}

// Holds the file name as a copied string, so that answers from two separately opened files compare
// by content and not by pointer.
struct answer {
  bool found;
  std::string file;
  unsigned line;
  bool operator==(const answer &) const = default;
};

answer find_line(opened &o, qel_symbol *sym) {
  const char *file = nullptr;
  // The discriminator starts at a non-zero value so that the check for 0 below proves the lookup
  // wrote it.
  unsigned line = 0, discriminator = 7;
  bool found = _qel_dwarf2_find_line(o.file, o.syms(), sym, &file, &line, &discriminator, 0,
                                     &elf_tdata(o.file)->dwarf2_line_info);
  EXPECT_EQ(discriminator, 0u);
  return {found, file ? file : "", line};
}

}  // namespace

using dwarf2_fixture = dwarf_fixture;

TEST_F(dwarf2_fixture, SymbolQueriesAnswerTheSameAfterTheTablesTakeOver) {
  std::string path = compile("many", many_symbols(), "-gdwarf-4");
  // The same object is opened twice because the lookup state hangs off each file's own ELF data;
  // queries on one do not advance the other towards its tables.
  opened first = open(path);
  opened second = open(path);
  std::vector<std::string> names;
  for (int i = 0; i < 60; i++) {
    names.push_back("f" + std::to_string(i));
    names.push_back("v" + std::to_string(i));
  }
  // The first file answers names[0..99] linearly and the rest from the
  // tables; the second the other way round.
  std::map<std::string, answer> linear, hashed;
  for (size_t i = 0; i < names.size(); i++) {
    answer a = find_line(first, first.symbol(names[i].c_str()));
    (i < dwarf2::hash_query_threshold ? linear : hashed)[names[i]] = a;
    EXPECT_TRUE(a.found) << names[i];
  }
  dwarf2_stash *stash = elf_tdata(first.file)->dwarf2_line_info;
  ASSERT_NE(stash, nullptr);
  EXPECT_EQ(stash->info_hash_status, dwarf2::hash_on);
  // Counting down puts entries 119 to 20 through the second file's linear search and 19 to 0
  // through its tables. Names 0 to 19 and 100 to 119 are thus answered once each way, while 20 to
  // 99 are linear in both files. The test decrements after comparing, so the unsigned index ends
  // at 0 without wrapping.
  for (size_t i = names.size(); i-- > 0;) {
    answer a = find_line(second, second.symbol(names[i].c_str()));
    // Each name is in exactly one map; asking count first keeps operator[] from inserting an empty
    // answer and comparing against that.
    answer &other = linear.count(names[i]) ? linear[names[i]] : hashed[names[i]];
    EXPECT_EQ(a, other) << names[i];
  }
  // f7 is declared on line 16 (two lines a function).
  EXPECT_EQ(linear["f7"], (answer{true, "./many.c", 16}));
  EXPECT_EQ(linear["v7"], (answer{true, "./many.c", 15}));
  EXPECT_EQ(hashed["v59"], (answer{true, "./many.c", 119}));
}

TEST_F(dwarf2_fixture, WithoutInfoEveryQueryFails) {
  opened o = open(compile("plain", "int f(void) { return 1; }\n", ""));
  qel_section *text = qel_get_section_by_name(o.file, ".text");
  const char *file, *function;
  unsigned line;
  dwarf2_stash **stash = &elf_tdata(o.file)->dwarf2_line_info;
  // The first query has to build the state and the second finds it already there; both must fail.
  for (int i = 0; i < 2; i++)
    EXPECT_FALSE(_qel_dwarf2_find_nearest_line(o.file, dwarf_debug_sections, text, o.syms(), 0, &file, &function, &line,
                                               nullptr, 0, stash));
  ASSERT_NE(*stash, nullptr);
  EXPECT_FALSE((*stash)->have_info);
  EXPECT_FALSE(_qel_dwarf2_find_inliner_info(o.file, &file, &function, &line, stash));
}

TEST_F(dwarf2_fixture, SectionsAreBackAtZeroAndCleanUpReleases) {
  // With a section per function, both functions start at address 0 of their own section, so an
  // address alone cannot tell them apart and the lookup has to place the sections temporarily.
  opened o = open(
      compile("fs", "int one(void) { return 1; }\nint two(void) { return 2; }\n", "-gdwarf-4 -ffunction-sections"));
  qel_section *one = qel_get_section_by_name(o.file, ".text.one");
  qel_section *two = qel_get_section_by_name(o.file, ".text.two");
  ASSERT_TRUE(one && two);
  // This is the address of the file's own slot, which lets the clean-up reset it to null and the
  // next query fill it again.
  dwarf2_stash **stash = &elf_tdata(o.file)->dwarf2_line_info;
  const char *file, *function;
  unsigned line;
  ASSERT_TRUE(_qel_dwarf2_find_nearest_line(o.file, dwarf_debug_sections, two, o.syms(), 0, &file, &function, &line,
                                            nullptr, 0, stash));
  EXPECT_STREQ(function, "two");
  EXPECT_EQ(line, 2u);
  EXPECT_EQ(one->vma, 0u);
  EXPECT_EQ(two->vma, 0u);
  ASSERT_NE(*stash, nullptr);
  EXPECT_GE((*stash)->adjusted_section_count, 2u);
  _qel_dwarf2_cleanup_debug_info(o.file, stash);
  EXPECT_EQ(*stash, nullptr);
  // A new state is built on the next query.
  ASSERT_TRUE(_qel_dwarf2_find_nearest_line(o.file, dwarf_debug_sections, one, o.syms(), 0, &file, &function, &line,
                                            nullptr, 0, stash));
  EXPECT_STREQ(function, "one");
}
