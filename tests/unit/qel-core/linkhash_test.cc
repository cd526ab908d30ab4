// The link hash table: --wrap lookups, following links, the undefined list
// and indirection loops.
#include "qel-test.h"

namespace {

struct link_fixture : ::testing::Test {
  qel_file *file = nullptr;
  link_hash_table *hash = nullptr;
  qel_hash_table wrap{};
  qel_link_info info{};

  void SetUp() override {
    file = _qel_new_qel();
    file->target = &qel_elf32_i386_vec;
    hash = _qel_generic_link_hash_table_create(file);
    ASSERT_NE(hash, nullptr);
    ASSERT_TRUE(qel_hash_table_init_n(&wrap, qel_hash_newfunc, sizeof(qel_hash_entry), 61));
    qel_hash_lookup(&wrap, "malloc", true, true);
    qel_hash_lookup(&wrap, "foo", true, true);
    info.hash = hash;
    info.wrap_hash = &wrap;
  }
  void TearDown() override {
    qel_hash_table_free(&wrap);
    _qel_generic_link_hash_table_free(hash);
    _qel_delete_qel(file);
  }
  const char *wrapped(const char *name) {
    link_hash_entry *h = qel_wrapped_link_hash_lookup(file, &info, name, true, false, false);
    return h ? h->root.string : nullptr;
  }
};

}  // namespace

TEST_F(link_fixture, WrappedReferencesGoToTheWrapperAndRealOnesToTheSymbol) {
  EXPECT_STREQ(wrapped("malloc"), "__wrap_malloc");
  EXPECT_STREQ(wrapped("__real_malloc"), "malloc");
  EXPECT_STREQ(wrapped("free"), "free");
  EXPECT_STREQ(wrapped("__real_free"), "__real_free");
  info.wrap_hash = nullptr;
  EXPECT_STREQ(wrapped("malloc"), "malloc");
}

TEST_F(link_fixture, ALeadingCharacterStaysInFrontOfTheWrapPrefix) {
  file->target = &i386linux_vec;  // leading character '_'
  EXPECT_STREQ(wrapped("_foo"), "___wrap_foo");
  EXPECT_STREQ(wrapped("___real_foo"), "_foo");
  file->target = &qel_elf32_i386_vec;
  qel_hash_lookup(&wrap, "__real_bar", true, true);
  qel_hash_lookup(&wrap, "bar", true, true);
  EXPECT_STREQ(wrapped("__real_bar"), "__wrap___real_bar");  // wrapping wins
}

TEST_F(link_fixture, FollowingPassesIndirectAndWarningEntries) {
  link_hash_entry *ind = qel_link_hash_lookup(hash, "ind", true, true, false);
  link_hash_entry *warn = qel_link_hash_lookup(hash, "warn", true, true, false);
  link_hash_entry *def = qel_link_hash_lookup(hash, "def", true, true, false);
  ind->type = link_hash_indirect;
  ind->u.i.link = warn;
  warn->type = link_hash_warning;
  warn->u.i.link = def;
  def->type = link_hash_defined;
  EXPECT_EQ(qel_link_hash_lookup(hash, "ind", false, false, true), def);
  int seen_warning = 0;
  qel_link_hash_traverse(
      hash,
      [](link_hash_entry *h, void *p) {
        if (h->type == link_hash_warning)
          ++*static_cast<int *>(p);
        return true;
      },
      &seen_warning);
  EXPECT_EQ(seen_warning, 0);
}

// Indirections that come back to the entry, over any number of steps, are
// reported as a loop; following such a chain terminates.
TEST_F(link_fixture, IndirectionLoopsOfAnyLengthAreReported) {
  qel_set_error_program_name("vy");
  file->filename = "loop.o";
  for (int length : {1, 2, 3, 7}) {
    std::vector<link_hash_entry *> chain;
    for (int i = 0; i < length; i++) {
      std::string name = "s" + std::to_string(length) + "_" + std::to_string(i);
      chain.push_back(qel_link_hash_lookup(hash, name.c_str(), true, true, false));
    }
    for (int i = 0; i + 1 < length; i++) {
      chain[i]->type = link_hash_indirect;
      chain[i]->u.i.link = chain[i + 1];
    }
    // Making the last an indirection to the first closes the loop.
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(_qel_link_indirect_loop_p(file, chain.back(), chain.front())) << length;
    std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "vy: loop.o: indirect symbol `" + std::string(chain.back()->root.string) + "' to `" +
                       chain.front()->root.string + "' is a loop\n");
    EXPECT_EQ(qel_get_error(), error_invalid_operation);
    chain.back()->type = link_hash_indirect;
    chain.back()->u.i.link = chain.front();
    link_hash_entry *end = qel_link_hash_lookup(hash, chain.front()->root.string, false, false, true);
    EXPECT_NE(end, nullptr);
  }
  link_hash_entry *a = qel_link_hash_lookup(hash, "plain_a", true, true, false);
  link_hash_entry *b = qel_link_hash_lookup(hash, "plain_b", true, true, false);
  EXPECT_FALSE(_qel_link_indirect_loop_p(file, a, b));
  qel_set_error_program_name(nullptr);
}

TEST_F(link_fixture, RepairingAListOfUndefweakEntriesEmptiesIt) {
  link_hash_entry *x = qel_link_hash_lookup(hash, "x", true, true, false);
  link_hash_entry *y = qel_link_hash_lookup(hash, "y", true, true, false);
  link_hash_entry *z = qel_link_hash_lookup(hash, "z", true, true, false);
  for (link_hash_entry *h : {x, y, z}) {
    h->type = link_hash_undefweak;
    qel_link_add_undef(hash, h);
  }
  EXPECT_EQ(hash->undefs, x);
  EXPECT_EQ(hash->undefs_tail, z);
  y->type = link_hash_undefined;
  qel_link_repair_undef_list(hash);
  EXPECT_EQ(hash->undefs, y);
  EXPECT_EQ(y->undef_next, nullptr);
  y->type = link_hash_undefweak;
  qel_link_repair_undef_list(hash);
  EXPECT_EQ(hash->undefs, nullptr);
  EXPECT_EQ(hash->undefs_tail, nullptr);
}

namespace {

// A walk that records the names it meets; at its `add_at`th entry it adds
// `added` entries, and after `stop_after` entries it stops.
struct recording_walk {
  link_hash_table *table = nullptr;
  std::vector<std::string> seen;
  size_t add_at = ~size_t{0}, stop_after = ~size_t{0};
  std::vector<std::string> added;

  static bool visit(link_hash_entry *h, void *data) {
    auto *w = static_cast<recording_walk *>(data);
    w->seen.push_back(h->root.string);
    if (w->seen.size() == w->add_at)
      for (const std::string &name : w->added)
        qel_link_hash_lookup(w->table, name.c_str(), true, true, false);
    return w->seen.size() < w->stop_after;
  }
  std::vector<std::string> run() {
    seen.clear();
    qel_link_hash_traverse(table, visit, this);
    return seen;
  }
};

void fill(link_hash_table *table, int count) {
  for (int i = 0; i < count; i++)
    qel_link_hash_lookup(table, ("sym" + std::to_string(i * 7919)).c_str(), true, true, false);
}

}  // namespace

// Walks after the first go down the order the first one met the entries in;
// they meet exactly what a walk through the chains meets, also when the
// callback adds entries on the way (in chains ahead or behind) and after a
// walk that stopped early.
TEST_F(link_fixture, WalksDownAnEarlierWalksOrderMeetWhatAWalkThroughTheChainsMeets) {
  link_hash_table *fresh = _qel_generic_link_hash_table_create(file);
  ASSERT_NE(fresh, nullptr);
  fill(hash, 1500);
  fill(fresh, 1500);
  recording_walk listed, chains;
  listed.table = hash;
  chains.table = fresh;
  std::vector<std::string> first = listed.run();
  EXPECT_EQ(first.size(), 1500u);
  // Stopped early, then whole again.
  listed.stop_after = chains.stop_after = 100;
  EXPECT_EQ(listed.run(), std::vector<std::string>(first.begin(), first.begin() + 100));
  listed.stop_after = ~size_t{0};
  EXPECT_EQ(listed.run(), first);
  // Entries added at the 700th entry: the walk from an earlier order and
  // the first walk of an identical table meet the same ones.
  for (int i = 0; i < 40; i++)
    listed.added.push_back("added" + std::to_string(i * 104729));
  listed.add_at = 700;
  chains.added = listed.added;
  chains.add_at = 700;
  chains.stop_after = ~size_t{0};
  std::vector<std::string> with_added = listed.run();
  EXPECT_EQ(with_added, chains.run());
  EXPECT_GT(with_added.size(), 1500u);
  EXPECT_LT(with_added.size(), 1540u);
  // And the next walks meet every entry, in the chains' order.
  listed.add_at = chains.add_at = ~size_t{0};
  std::vector<std::string> after = chains.run();
  EXPECT_EQ(after.size(), 1540u);
  EXPECT_EQ(listed.run(), after);
  EXPECT_EQ(listed.run(), after);
  _qel_generic_link_hash_table_free(fresh);
}
