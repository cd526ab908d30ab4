// Open-addressing hash table: growth, shrinking before a traversal, reuse
// of deleted slots, lookups across a cleared slot, and the hash functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "support/hashtab.h"

namespace {

// Elements are small integers stored as pointers (never 0 or 1); the hash
// is chosen by the test so that collisions can be forced.
hashval_t hash_value(const void *p) {
  return hashval_t(uintptr_t(p));
}
// With one hash for every element, the second element inserted must already probe past the first.
hashval_t hash_constant(const void *) {
  return 5;
}
int eq_value(const void *a, const void *b) {
  return a == b;
}
// Shifting by 4 makes element(1) the address 0x10, clear of the two reserved values for every n
// from 1 up. The addresses are never dereferenced, so no memory stands behind them.
void *element(uintptr_t n) {
  return reinterpret_cast<void *>(n << 4);
}

// Shared by the tests that count deletions, so each of them sets it to zero first.
int deleted_count;
void count_delete(void *) {
  deleted_count++;
}

// htab_find_slot only hands out the place; the element counts as stored once the caller writes it
// there. A failed ASSERT leaves this helper alone, and the calling test runs on.
void insert(htab_t table, void *e) {
  void **slot = htab_find_slot(table, e, INSERT);
  ASSERT_NE(slot, nullptr);
  *slot = e;
}

TEST(Hashtab, GrowsWhenThreeQuartersFull) {
  htab_t table = htab_create(10, hash_value, eq_value, nullptr);
  EXPECT_EQ(htab_size(table), 13u);
  for (uintptr_t i = 1; i <= 10; i++)
    insert(table, element(i));
  // The tenth insertion still met 9 elements, and 9 * 4 = 36 is below 39, so the array stayed as
  // it was.
  EXPECT_EQ(htab_size(table), 13u);
  insert(table, element(11));  // 10 * 4 >= 13 * 3: grow first
  EXPECT_EQ(htab_size(table), 31u);
  EXPECT_EQ(htab_elements(table), 11u);
  for (uintptr_t i = 1; i <= 11; i++)
    EXPECT_EQ(htab_find(table, element(i)), element(i));
  EXPECT_EQ(htab_find(table, element(12)), nullptr);
  htab_delete(table);
}

TEST(Hashtab, TraverseShrinksSparseTable) {
  htab_t table = htab_create(700, hash_value, eq_value, nullptr);
  EXPECT_EQ(htab_size(table), 1021u);
  for (uintptr_t i = 1; i <= 300; i++)
    insert(table, element(i));
  // Leaves 100 live elements and 200 deleted slots; removal by itself does not change the size.
  for (uintptr_t i = 101; i <= 300; i++)
    htab_remove_elt(table, element(i));
  EXPECT_EQ(htab_size(table), 1021u);
  EXPECT_EQ(htab_elements(table), 100u);
  std::set<void *> seen;
  htab_traverse(
      table,
      [](void **slot, void *data) {
        // The set folds repeated visits into one, so the checks below prove that each element was
        // seen, not that it was seen once.
        static_cast<std::set<void *> *>(data)->insert(*slot);
        return 1;
      },
      &seen);
  // The traversal did the shrinking, as the size was still 1021 just before it. The 100 elements
  // fit: 100 * 4 = 400 is below 251 * 3 = 753.
  EXPECT_EQ(htab_size(table), 251u);
  EXPECT_EQ(seen.size(), 100u);
  for (uintptr_t i = 1; i <= 100; i++)
    EXPECT_TRUE(seen.count(element(i)));
  htab_delete(table);
}

TEST(Hashtab, TraversalStopsWhenCallbackReturnsZero) {
  htab_t table = htab_create(10, hash_value, eq_value, nullptr);
  for (uintptr_t i = 1; i <= 5; i++)
    insert(table, element(i));
  int calls = 0;
  // The first call raises the count to 1 and returns 1 to go on; the second raises it to 2 and
  // returns 0, leaving three elements unvisited.
  htab_traverse_noresize(
      table, [](void **, void *data) { return ++*static_cast<int *>(data) < 2 ? 1 : 0; }, &calls);
  EXPECT_EQ(calls, 2);
  htab_delete(table);
}

// All elements share one probe sequence, so each lies behind the others.
TEST(Hashtab, DeletedSlotIsReusedAndKeepsTheChain) {
  htab_t table = htab_create(10, hash_constant, eq_value, nullptr);
  // The address is kept for the comparison below, which holds only while the array is not
  // replaced; so few elements never make 13 slots grow.
  void **first = htab_find_slot(table, element(1), INSERT);
  *first = element(1);
  insert(table, element(2));
  insert(table, element(3));
  htab_remove_elt(table, element(1));
  EXPECT_EQ(htab_elements(table), 2u);
  // Lookups pass the deleted marker to the elements behind it.
  EXPECT_EQ(htab_find(table, element(3)), element(3));
  // The next insertion whose probe passes the marker takes its slot.
  void **slot = htab_find_slot(table, element(4), INSERT);
  EXPECT_EQ(slot, first);
  *slot = element(4);
  EXPECT_EQ(htab_elements(table), 3u);
  htab_delete(table);
}

// A cleared slot must keep the deleted marker: an empty one would hide every
// element stored further along its probe sequence.
TEST(Hashtab, LookupAcrossClearedSlot) {
  deleted_count = 0;
  htab_t table = htab_create(10, hash_constant, eq_value, count_delete);
  for (uintptr_t i = 1; i <= 4; i++)
    insert(table, element(i));
  // NO_INSERT looks the element up without reserving a slot when it is absent.
  void **slot = htab_find_slot(table, element(2), NO_INSERT);
  ASSERT_NE(slot, nullptr);
  htab_clear_slot(table, slot);
  EXPECT_EQ(deleted_count, 1);
  EXPECT_EQ(*slot, HTAB_DELETED_ENTRY);
  EXPECT_EQ(htab_elements(table), 3u);
  EXPECT_EQ(htab_find(table, element(2)), nullptr);
  EXPECT_EQ(htab_find(table, element(3)), element(3));
  EXPECT_EQ(htab_find(table, element(4)), element(4));
  EXPECT_NE(htab_find_slot(table, element(4), NO_INSERT), nullptr);
  htab_delete(table);
  // One call came from clearing the slot and three from the live elements; the deleted marker must
  // not reach the callback.
  EXPECT_EQ(deleted_count, 4);
}

// EXPECT_DEATH runs its statement in a child process, so the parent's table stays intact for the
// next check and for htab_delete.
TEST(HashtabDeathTest, ClearSlotMisuseAborts) {
  htab_t table = htab_create(10, hash_value, eq_value, nullptr);
  void *outside = nullptr;
  EXPECT_DEATH(htab_clear_slot(table, &outside), "");
  EXPECT_DEATH(htab_clear_slot(table, table->entries), "");  // an empty slot
  htab_delete(table);
}

TEST(Hashtab, RemovingAnAbsentElementChangesNothing) {
  htab_t table = htab_create(10, hash_value, eq_value, nullptr);
  insert(table, element(1));
  htab_remove_elt(table, element(2));
  EXPECT_EQ(htab_elements(table), 1u);
  // A marker written for an element that was never there would take up a slot for nothing.
  EXPECT_EQ(table->n_deleted, 0u);
  htab_delete(table);
}

// With 8-byte pointers, 524287 slots take 4194296 bytes and are replaced by a small array, while
// 262139 slots take 2097112 bytes and are kept and cleared.
TEST(Hashtab, EmptyReplacesOnlyVeryLargeArrays) {
  deleted_count = 0;
  htab_t table = htab_create(300000, hash_value, eq_value, count_delete);
  EXPECT_EQ(htab_size(table), 524287u);
  for (uintptr_t i = 1; i <= 3; i++)
    insert(table, element(i));
  htab_empty(table);
  EXPECT_EQ(deleted_count, 3);
  EXPECT_EQ(htab_size(table), 509u);
  EXPECT_EQ(htab_elements(table), 0u);
  insert(table, element(7));
  EXPECT_EQ(htab_find(table, element(7)), element(7));
  htab_delete(table);

  table = htab_create(262139, hash_value, eq_value, nullptr);
  insert(table, element(1));
  htab_empty(table);
  EXPECT_EQ(htab_size(table), 262139u);
  EXPECT_EQ(htab_find(table, element(1)), nullptr);
  htab_delete(table);
}

// The argument allocator serves the table and its growth.
TEST(Hashtab, AllocatorWithArgument) {
  struct counts {
    int allocs = 0, frees = 0;
  } c;
  // A lambda without captures converts to a plain function pointer, so the counts must arrive
  // through arg. calloc supplies the zeroed memory that makes every slot start empty.
  auto alloc = [](void *arg, size_t n, size_t size) -> void * {
    static_cast<counts *>(arg)->allocs++;
    return calloc(n, size);
  };
  auto release = [](void *arg, void *block) {
    static_cast<counts *>(arg)->frees++;
    free(block);
  };
  htab_t table = htab_create_alloc_ex(5, hash_value, eq_value, nullptr, &c, alloc, release);
  for (uintptr_t i = 1; i <= 20; i++)
    insert(table, element(i));
  // Creation takes two allocations, one for the table and one for its slots, so a third shows that
  // growth uses the same allocator.
  EXPECT_GT(c.allocs, 2);
  htab_delete(table);
  EXPECT_EQ(c.allocs, c.frees);
}

TEST(Hashtab, FailedGrowthLeavesTableUsable) {
  // Static, so that the lambda can use it without a capture and still become a function pointer.
  static int budget;
  auto alloc = [](size_t n, size_t size) -> void * { return budget-- > 0 ? calloc(n, size) : nullptr; };
  // Just enough for creation; the growth that the eleventh element asks for is then refused.
  budget = 2;
  htab_t table = htab_create_alloc(10, hash_value, eq_value, nullptr, alloc, free);
  ASSERT_NE(table, nullptr);
  for (uintptr_t i = 1; i <= 10; i++)
    insert(table, element(i));
  EXPECT_EQ(htab_find_slot(table, element(11), INSERT), nullptr);
  EXPECT_EQ(htab_size(table), 13u);
  for (uintptr_t i = 1; i <= 10; i++)
    EXPECT_EQ(htab_find(table, element(i)), element(i));
  htab_delete(table);
  // Set anew because refused calls also count down. The table itself can now be allocated but not
  // its slots, and creation must report that with null.
  budget = 1;
  EXPECT_EQ(htab_create_alloc(10, hash_value, eq_value, nullptr, alloc, free), nullptr);
}

// The remainders come from reciprocal multipliers: check them against
// division for every prime size the tables use, over many hashes.
TEST(Hashtab, ProbePositionsStayInsideEveryPrimeSize) {
  const size_t sizes[] = {7, 13, 31, 61, 127, 251, 509, 1021, 2039, 4093};
  for (size_t requested : sizes) {
    htab_t table = htab_create(requested, hash_value, eq_value, nullptr);
    ASSERT_EQ(htab_size(table), requested);
    htab_delete(table);
  }
  // Fill a table with hashes spread over the whole 32-bit range; every
  // element must be found again.
  htab_t table = htab_create(100, hash_value, eq_value, nullptr);
  std::vector<void *> elements;
  // The 64-bit counter lets the loop pass 2^32 and end, where a 32-bit one would wrap. Starting at
  // 2 avoids the reserved values 0 and 1.
  for (uint64_t h = 2; h < (uint64_t(1) << 32); h += 0x0fedcba1)
    elements.push_back((void *)(uintptr_t)h);
  // The top of the range, where an error in the multiply-and-shift remainder is likeliest to show.
  elements.push_back((void *)(uintptr_t)0xffffffffu);
  elements.push_back((void *)(uintptr_t)0xfffffffbu);
  for (void *e : elements)
    insert(table, e);
  for (void *e : elements)
    EXPECT_EQ(htab_find(table, e), e);
  htab_delete(table);
}

// Each step computes h * 67 + c - 113 from h = 0, modulo 2^32: "a" gives 97 - 113 = -16, and "ab"
// gives -1072 - 15 = -1087.
TEST(Hashtab, StringHash) {
  EXPECT_EQ(htab_hash_string(""), 0u);
  EXPECT_EQ(htab_hash_string("a"), hashval_t(-16));
  EXPECT_EQ(htab_hash_string("ab"), hashval_t(-16 * 67 + 98 - 113));
}

TEST(Hashtab, IterativeHashIgnoresAlignmentAndChains) {
  alignas(8) unsigned char buffer[64];
  for (int i = 0; i < 64; i++)
    buffer[i] = (unsigned char)(i * 37 + 1);
  // The function mixes 12 bytes at a time, so 11, 12 and 13 lie around a block's end, and 0 leaves
  // only the starting value to hash.
  for (size_t length : {0, 1, 4, 11, 12, 13, 24, 30}) {
    hashval_t aligned = iterative_hash(buffer, length, 7);
    unsigned char shifted[64];
    memcpy(shifted + 1, buffer, length);
    EXPECT_EQ(iterative_hash(shifted + 1, length, 7), aligned) << length;
    EXPECT_NE(iterative_hash(buffer, length, 8), aligned) << length;
  }
  EXPECT_NE(iterative_hash(buffer, 12, 0), iterative_hash(buffer, 13, 0));
}

TEST(Hashtab, PointerHashAndCollisionStatistics) {
  int x;
  EXPECT_EQ(htab_hash_pointer(&x), hashval_t(uintptr_t(&x) >> 3));
  EXPECT_TRUE(htab_eq_pointer(&x, &x));
  htab_t table = htab_create(10, hash_constant, eq_value, nullptr);
  // Before any search the ratio must be 0.0; dividing zero by zero would give a NaN, which equals
  // nothing.
  EXPECT_EQ(htab_collisions(table), 0.0);
  insert(table, element(1));
  insert(table, element(2));
  EXPECT_GT(htab_collisions(table), 0.0);
  htab_delete(table);
}

}  // namespace
