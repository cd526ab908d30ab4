// The generic hash table (growth, default sizes, traversal, rename) and the
// string-table builder.
#include "qel-test.h"

#include <algorithm>
#include <cstring>

namespace {

struct table_fixture : ::testing::Test {
  qel_hash_table table{};
  std::vector<std::string> keys;
  void TearDown() override { qel_hash_table_free(&table); }
  // n is the total wanted, not the number to add: insert(3038) followed by insert(3039) adds one
  // key.
  void insert(size_t n) {
    while (keys.size() < n) {
      keys.push_back("key" + std::to_string(keys.size()));
      ASSERT_NE(qel_hash_lookup(&table, keys.back().c_str(), true, true), nullptr);
    }
  }
};

}  // namespace

TEST_F(table_fixture, GrowsFrom4051To4093AtThreeQuartersAndKeepsEveryEntry) {
  ASSERT_TRUE(qel_hash_table_init_n(&table, qel_hash_newfunc, sizeof(qel_hash_entry), 4051));
  // Growth comes when the count passes three quarters of the size, rounded down: 4051 * 3 / 4 is
  // 3038, so entry 3039 triggers it; 4093 * 3 / 4 is 3069, so entry 3070 does.
  insert(3038);
  EXPECT_EQ(table.size, 4051u);
  insert(3039);
  EXPECT_EQ(table.size, 4093u);
  insert(3069);
  EXPECT_EQ(table.size, 4093u);
  insert(3070);
  EXPECT_EQ(table.size, 8191u);
  for (const std::string &k : keys) {
    qel_hash_entry *e = qel_hash_lookup(&table, k.c_str(), false, false);
    ASSERT_NE(e, nullptr) << k;
    EXPECT_STREQ(e->string, k.c_str());
  }
  EXPECT_EQ(table.count, 3070u);
}

TEST_F(table_fixture, EqualHashesKeepTheirOrderThroughGrowth) {
  ASSERT_TRUE(qel_hash_table_init_n(&table, qel_hash_newfunc, sizeof(qel_hash_entry), 31));
  uint32_t h = qel_hash_string("same");
  // qel_hash_insert does not look for an existing entry, so the same name goes in twice. The newer
  // entry stands first in the chain and hides the older one from a plain lookup.
  qel_hash_entry *first = qel_hash_insert(&table, "same", h);
  qel_hash_entry *second = qel_hash_insert(&table, "same", h);
  // With the two "same" entries the count reaches 42, well past 23, three quarters of 31, so the
  // table has to grow and relink its chains.
  insert(40);  // grows twice
  EXPECT_GT(table.size, 31u);
  EXPECT_EQ(qel_hash_lookup(&table, "same", false, false), second);
  EXPECT_EQ(second->next, first);
}

namespace {

// Insertion positions of the entries named "same", in the order the chain
// gives them.
std::vector<size_t> same_name_order(qel_hash_table *table, const std::vector<qel_hash_entry *> &made) {
  // Positions, unlike entry pointers, can be compared between two tables. The chain may also hold
  // other names that share the bucket, hence the strcmp.
  std::vector<size_t> order;
  for (qel_hash_entry *e = qel_hash_lookup(table, "same", false, false); e != nullptr; e = e->next)
    if (strcmp(e->string, "same") == 0)
      order.push_back(std::find(made.begin(), made.end(), e) - made.begin());
  return order;
}

}  // namespace

// A small table growing in order must give the entries of one name in the
// order a large table that never grows gives them (the per-file section
// tables start small; the order of equal names decides the output).
TEST(HashKeepOrder, SmallGrowingTableGivesEqualNamesInTheOrderOfALargeOne) {
  qel_hash_table small{}, large{};
  ASSERT_TRUE(qel_hash_table_init_n(&small, qel_hash_newfunc, sizeof(qel_hash_entry), 31));
  // Set while the table is still empty, so that it is in force for every growth.
  small.keep_order = 1;
  ASSERT_TRUE(qel_hash_table_init_n(&large, qel_hash_newfunc, sizeof(qel_hash_entry), 4051));
  std::vector<std::string> names;
  // Multiples of 7 from 0 to 595 give the 86 entries named "same"; the other 514 names are
  // distinct and force the growth.
  for (int i = 0; i < 600; i++)
    names.push_back(i % 7 == 0 ? "same" : "k" + std::to_string(i));
  std::vector<qel_hash_entry *> in_small, in_large;
  for (const std::string &n : names) {
    uint32_t h = qel_hash_string(n.c_str());
    in_small.push_back(qel_hash_insert(&small, n.c_str(), h));
    in_large.push_back(qel_hash_insert(&large, n.c_str(), h));
  }
  // 600 entries exceed 381, three quarters of 509, but stay far below the 3038 at which the large
  // table would grow.
  EXPECT_GT(small.size, 509u);  // grew several times
  EXPECT_EQ(large.size, 4051u);
  std::vector<size_t> want = same_name_order(&large, in_large);
  EXPECT_EQ(want.size(), 86u);
  EXPECT_EQ(same_name_order(&small, in_small), want);
  for (size_t i = 0; i < names.size(); i++)
    EXPECT_NE(qel_hash_lookup(&small, names[i].c_str(), false, false), nullptr) << names[i];
  qel_hash_table_free(&small);
  qel_hash_table_free(&large);
}

// Lookups skip chains by a mask of the hashes present: a renamed or
// replacing entry must still be found.
TEST_F(table_fixture, RenamedAndReplacingEntriesAreFoundThroughTheMask) {
  ASSERT_TRUE(qel_hash_table_init_n(&table, qel_hash_newfunc, sizeof(qel_hash_entry), 31));
  insert(5);
  qel_hash_entry *e = qel_hash_lookup(&table, "key3", false, false);
  ASSERT_NE(e, nullptr);
  // The entry itself moves to the chain of its new hash, so the pointer e stays valid. If that
  // chain's mask were not updated as well, the lookup below would skip the chain and miss it.
  qel_hash_rename(&table, "x-renamed-name", e);
  EXPECT_EQ(qel_hash_lookup(&table, "x-renamed-name", false, false), e);
  EXPECT_EQ(qel_hash_lookup(&table, "key3", false, false), nullptr);
  EXPECT_EQ(qel_hash_lookup(&table, "never-inserted", false, false), nullptr);
}

TEST(HashDefaults, DefaultSizesComeFromTheirPrimeTable) {
  // The default size is global, so it is restored at the end for the tests that follow.
  unsigned long saved = qel_default_hash_table_size;
  // The smallest listed prime not below the request is chosen: 4000 gives 4091, 4092 is already
  // past that and gives 8191, and 32749 is kept as it is. This list differs from the one used for
  // growth, where 4051 is followed by 4093.
  const std::pair<unsigned long, unsigned long> cases[] = {
      {4092, 8191}, {4000, 4091}, {40000, 65537}, {0, 31}, {32749, 32749}};
  for (auto [n, size] : cases) {
    qel_hash_set_default_size(n);
    EXPECT_EQ(qel_default_hash_table_size, size) << n;
  }
  qel_default_hash_table_size = saved;
}

TEST_F(table_fixture, HashOfTheEmptyKeyIsZeroAndTraversalUnfreezes) {
  ASSERT_TRUE(qel_hash_table_init_n(&table, qel_hash_newfunc, sizeof(qel_hash_entry), 31));
  EXPECT_EQ(qel_hash_string(""), 0u);
  insert(10);
  table.frozen = 1;
  int visited = 0;
  // The callback returns false on its third call, which ends the walk with 3 of 10 entries
  // visited. The frozen flag must be cleared on this early exit too, not just after a full walk.
  qel_hash_traverse(
      &table, [](qel_hash_entry *, void *p) { return ++*static_cast<int *>(p) < 3; }, &visited);
  EXPECT_EQ(visited, 3);
  EXPECT_EQ(table.frozen, 0u);
  qel_hash_entry *e = qel_hash_lookup(&table, "key3", false, false);
  qel_hash_rename(&table, "renamed", e);
  EXPECT_EQ(qel_hash_lookup(&table, "renamed", false, false), e);
  EXPECT_EQ(qel_hash_lookup(&table, "key3", false, false), nullptr);
}

// Names hashed once and looked up later must land where a plain lookup
// looks: a hash-and-length pass that differed from the table's hash would
// lose symbols.
TEST_F(table_fixture, HashWithLengthMatchesThePlainHashAndFindsTheSameEntries) {
  ASSERT_TRUE(qel_hash_table_init_n(&table, qel_hash_newfunc, sizeof(qel_hash_entry), 31));
  // The last name holds bytes above 0x7f, which would hash differently if one function read them
  // as signed char and the other as unsigned.
  const std::string names[] = {"", "a", "key3", "_ZN4llvm12DenseMapBase6insertEv@@LLVM_14",
                               std::string(300, 'x') + "\xff\x80"};
  for (const std::string &n : names) {
    // The 99 shows that the length is really written, even for the empty name, where it must
    // become 0.
    size_t len = 99;
    EXPECT_EQ(qel_hash_string_length(n.c_str(), &len), qel_hash_string(n.c_str())) << n;
    EXPECT_EQ(len, n.size());
    qel_hash_entry *made = qel_hash_lookup_hashed(&table, n.c_str(), qel_hash_string(n.c_str()), true, true);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(qel_hash_lookup(&table, n.c_str(), false, false), made) << n;
    EXPECT_EQ(qel_hash_lookup_hashed(&table, n.c_str(), qel_hash_string(n.c_str()), false, false), made);
  }
  EXPECT_EQ(qel_hash_lookup_hashed(&table, "absent", qel_hash_string("absent"), false, false), nullptr);
}

namespace {

// The callback is a plain function pointer and cannot capture, so everything it needs travels
// through the void pointer in this struct.
struct growing_walk {
  qel_hash_table *table;
  std::vector<std::string> *added;
  std::vector<std::string> seen;
};

}  // namespace

// The walk reads each bucket when it reaches it: entries a callback adds to
// buckets still ahead are visited, those added behind are not, and nothing
// is visited twice (a walk working from a copy of the chains made ahead of
// time would miss the first kind).
TEST_F(table_fixture, TraversalSeesEntriesAddedAheadOfItAndNotThoseBehind) {
  // The bucket numbers compared below hold only if the size does not change during the walk,
  // although the 80 entries at its end exceed 45, three quarters of 61.
  ASSERT_TRUE(qel_hash_table_init_n(&table, qel_hash_newfunc, sizeof(qel_hash_entry), 61));
  insert(40);
  std::vector<std::string> added;
  for (int i = 0; i < 40; i++)
    added.push_back("late" + std::to_string(i));
  growing_walk walk{&table, &added, {}};
  qel_hash_traverse(
      &table,
      [](qel_hash_entry *e, void *p) {
        auto *w = static_cast<growing_walk *>(p);
        w->seen.push_back(e->string);
        // seen grows by one per call, so this is true exactly once, during the visit of the
        // twentieth entry.
        if (w->seen.size() == 20)
          for (const std::string &n : *w->added)
            qel_hash_lookup(w->table, n.c_str(), true, false);
        return true;
      },
      &walk);
  // seen[19] is the entry being visited when the late names went in, so this is the bucket the
  // walk had reached. The comparison below is strict: if it is bucket 30, a late name in 30 is
  // expected to be missed and one in 31 to be seen.
  uint32_t at = qel_hash_lookup(&table, walk.seen[19].c_str(), false, false)->hash % table.size;
  std::vector<std::string> expected_late;
  for (const std::string &n : added)
    if (qel_hash_string(n.c_str()) % table.size > at)
      expected_late.push_back(n);
  size_t late_seen = 0;
  for (const std::string &n : walk.seen)
    late_seen += n.rfind("late", 0) == 0;
  EXPECT_EQ(late_seen, expected_late.size());
  for (const std::string &n : expected_late)
    EXPECT_NE(std::find(walk.seen.begin(), walk.seen.end(), n), walk.seen.end()) << n;
  // Sorting a copy brings equal names together, so adjacent_find detects any entry visited twice.
  // With no repeats and the late names accounted for, the total below shows that all 40 original
  // keys were visited.
  std::vector<std::string> sorted = walk.seen;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_EQ(walk.seen.size(), 40 + expected_late.size());
}

TEST(Stringtab, SharedAndUnsharedStrings) {
  qel_stringtab *tab = _qel_stringtab_init();
  EXPECT_EQ(_qel_stringtab_add(tab, "abc", true, true), 0u);
  EXPECT_EQ(_qel_stringtab_add(tab, "abc", true, true), 0u);
  EXPECT_EQ(_qel_stringtab_size(tab), 4u);
  // Without sharing, a second copy is appended at offset 4, right after the first "abc" and its
  // NUL.
  EXPECT_EQ(_qel_stringtab_add(tab, "abc", false, false), 4u);
  EXPECT_EQ(_qel_stringtab_size(tab), 8u);
  _qel_stringtab_free(tab);
  qel_stringtab *x = _qel_xcoff_stringtab_init();
  // Here a two-byte length precedes the string and the returned offset points past it, at the
  // text: 2 + 3 + 1 gives the size of 6.
  EXPECT_EQ(_qel_stringtab_add(x, "abc", true, false), 2u);
  EXPECT_EQ(_qel_stringtab_size(x), 6u);
  _qel_stringtab_free(x);
}

TEST(Stringtab, EmitWritesStringsInOrderWithLengthPrefixes) {
  qel_file *f = _qel_new_qel();
  f->target = &qel_elf32_big_generic_vec;
  ASSERT_TRUE(qel_make_writable(f));
  qel_stringtab *x = _qel_xcoff_stringtab_init();
  _qel_stringtab_add(x, "abc", false, false);
  _qel_stringtab_add(x, "abc", false, false);
  ASSERT_TRUE(_qel_stringtab_emit(f, x));
  // qel_make_writable made f an in-memory file, which is what makes this cast valid.
  auto *bim = static_cast<qel_in_memory *>(f->iostream);
  // The length counts the NUL, so "abc" is stored as 4, high byte first. The unshared string
  // appears twice, 12 bytes in all.
  const qel_byte expected[] = {0, 4, 'a', 'b', 'c', 0, 0, 4, 'a', 'b', 'c', 0};
  ASSERT_EQ(bim->size, sizeof expected);
  EXPECT_EQ(bim->size, _qel_stringtab_size(x));
  EXPECT_EQ(memcmp(bim->buffer, expected, sizeof expected), 0);
  _qel_stringtab_free(x);
  f->iovec->bclose(f);
  _qel_delete_qel(f);
}
