// Obstacks and the object allocator: growing across chunks, shrinking,
// freeing back to a mark, and the object allocator's chunk bookkeeping.
// A fault here corrupts the driver's statements or a file's symbols.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/objalloc.h"
#include "support/obstack.h"

namespace {

// Chunk routines that keep a record of what is live.
struct chunk_log {
  int live = 0;
  std::vector<size_t> sizes;
};
chunk_log *current_log;
void *log_alloc(size_t size) {
  current_log->live++;
  current_log->sizes.push_back(size);
  return malloc(size);
}
void log_free(void *block) {
  current_log->live--;
  free(block);
}

TEST(Obstack, GrowCopiesObjectIntoSizedChunkAndFreesLoneOldChunk) {
  chunk_log log;
  current_log = &log;
  obstack ob;
  obstack_specify_allocation(&ob, 0, 0, log_alloc, log_free);
  EXPECT_EQ(log.sizes.back(), 4072u);
  std::string text(10000, 'x');
  for (size_t i = 0; i < text.size(); i++)
    text[i] = char('a' + i % 26);
  obstack_grow(&ob, text.data(), text.size());
  EXPECT_EQ(log.live, 1);  // the first chunk held only this object
  // Fill the chunk exactly, then grow by one byte.
  obstack_blank(&ob, ptrdiff_t(obstack_room(&ob)));
  size_t size = obstack_object_size(&ob);
  obstack_1grow(&ob, '!');
  EXPECT_EQ(log.sizes.back(), size + 1 + size / 8 + 100);
  EXPECT_EQ(log.live, 1);
  char *object = static_cast<char *>(obstack_finish(&ob));
  EXPECT_EQ(memcmp(object, text.data(), text.size()), 0);
  EXPECT_EQ(object[size], '!');
  obstack_free(&ob, nullptr);
  EXPECT_EQ(log.live, 0);
}

TEST(Obstack, ShrinkAndFinishAlignsNextObject) {
  obstack ob;
  obstack_init(&ob);
  obstack_grow(&ob, "hello world", 11);
  obstack_blank(&ob, -6);  // shrink to "hello"
  obstack_1grow(&ob, '\0');
  char *s = static_cast<char *>(obstack_finish(&ob));
  EXPECT_STREQ(s, "hello");
  void *next = obstack_alloc(&ob, 3);
  EXPECT_EQ(uintptr_t(next) % 8, 0u);
  EXPECT_EQ(static_cast<char *>(next) - s, 8);
  EXPECT_DEATH(obstack_blank(&ob, -1), "");  // below the object's start
  obstack_free(&ob, nullptr);
}

TEST(Obstack, FreeBackToMarkKeepsOlderObjects) {
  chunk_log log;
  current_log = &log;
  obstack ob;
  obstack_specify_allocation(&ob, 256, 0, log_alloc, log_free);
  char *keep = static_cast<char *>(obstack_copy0(&ob, "kept", 4));
  char *mark = static_cast<char *>(obstack_alloc(&ob, 16));
  for (int i = 0; i < 50; i++)
    obstack_alloc(&ob, 100);
  EXPECT_GT(log.live, 5);
  EXPECT_TRUE(_obstack_allocated_p(&ob, keep));
  obstack_free(&ob, mark);
  EXPECT_EQ(log.live, 1);
  EXPECT_STREQ(keep, "kept");
  EXPECT_EQ(obstack_base(&ob), mark);
  // Allocation resumes at the mark.
  EXPECT_EQ(obstack_alloc(&ob, 8), mark);
  EXPECT_EQ(_obstack_memory_used(&ob), 256u);
  int outside;
  EXPECT_FALSE(_obstack_allocated_p(&ob, &outside));
  EXPECT_DEATH(obstack_free(&ob, &outside), "");
  obstack_free(&ob, nullptr);
  EXPECT_EQ(log.live, 0);
}

TEST(Obstack, EmptyObjectKeepsItsChunkWhenNextObjectMoves) {
  chunk_log log;
  current_log = &log;
  obstack ob;
  obstack_specify_allocation(&ob, 256, 0, log_alloc, log_free);
  obstack_alloc(&ob, 200);
  void *empty = obstack_finish(&ob);  // an empty object at the chunk's end
  std::string big(1000, 'q');
  obstack_grow(&ob, big.data(), big.size());
  obstack_finish(&ob);
  EXPECT_EQ(log.live, 2);
  EXPECT_TRUE(_obstack_allocated_p(&ob, empty));
  obstack_free(&ob, nullptr);
}

TEST(Obstack, PointerGrowthAndExtraArgument) {
  struct counter {
    int allocs = 0;
  } c;
  obstack ob;
  obstack_specify_allocation_with_arg(
      &ob, 0, 0,
      [](void *arg, size_t size) {
        static_cast<counter *>(arg)->allocs++;
        return malloc(size);
      },
      [](void *, void *block) { free(block); }, &c);
  for (int i = 0; i < 1000; i++)
    obstack_ptr_grow(&ob, &c);
  EXPECT_EQ(obstack_object_size(&ob), 1000 * sizeof(void *));
  void **list = static_cast<void **>(obstack_finish(&ob));
  EXPECT_EQ(list[999], &c);
  EXPECT_GE(c.allocs, 2);
  obstack_free(&ob, nullptr);
}

// ---- Object allocator ----

TEST(Objalloc, SmallBlocksAreEightApartAndLargeOnesGetTheirOwnChunk) {
  objalloc_pool *pool = objalloc_create();
  ASSERT_NE(pool, nullptr);
  char *a = static_cast<char *>(objalloc_alloc(pool, 3));
  char *b = static_cast<char *>(objalloc_alloc(pool, 3));
  EXPECT_EQ(b - a, 8);
  char *zero = static_cast<char *>(objalloc_alloc(pool, 0));
  EXPECT_EQ(zero - b, 8);
  void *old_head = pool->chunks;
  char *big = static_cast<char *>(objalloc_alloc(pool, 600));
  EXPECT_NE(pool->chunks, old_head);
  memset(big, 1, 600);
  char *c = static_cast<char *>(objalloc_alloc(pool, 3));
  EXPECT_EQ(c - zero, 8);  // small allocation continues in the old chunk
  objalloc_free(pool);
}

// Rounding a size near the top of the range would wrap to a tiny block.
TEST(Objalloc, HugeSizeFailsInsteadOfWrapping) {
  objalloc_pool *pool = objalloc_create();
  EXPECT_EQ(objalloc_alloc(pool, ULONG_MAX), nullptr);
  EXPECT_EQ(objalloc_alloc(pool, ULONG_MAX - 3), nullptr);
  EXPECT_EQ(_objalloc_alloc(pool, ULONG_MAX - 7), nullptr);
  EXPECT_NE(objalloc_alloc(pool, 8), nullptr);  // still usable
  objalloc_free(pool);
}

int count_chunks(objalloc_pool *pool) {
  int n = 0;
  for (void *chunk = pool->chunks; chunk; chunk = *static_cast<void **>(chunk))
    n++;
  return n;
}

TEST(Objalloc, FreeBlockInOlderSmallChunk) {
  objalloc_pool *pool = objalloc_create();
  void *large_before = objalloc_alloc(pool, 1000);
  memset(large_before, 7, 1000);
  char *mark = static_cast<char *>(objalloc_alloc(pool, 16));
  objalloc_alloc(pool, 2000);  // large, after the mark
  for (int i = 0; i < 100; i++)
    objalloc_alloc(pool, 400);  // newer small chunks
  objalloc_alloc(pool, 5000);   // large, in a newer chunk
  EXPECT_GT(count_chunks(pool), 10);
  objalloc_free_block(pool, mark);
  // Left: the first small chunk and the large chunk made before the mark.
  EXPECT_EQ(count_chunks(pool), 2);
  EXPECT_EQ(static_cast<unsigned char *>(large_before)[999], 7);
  EXPECT_EQ(objalloc_alloc(pool, 16), mark);  // allocation resumes at the block
  objalloc_free(pool);
}

TEST(Objalloc, FreeBlockOfLargeChunkResumesWhereSmallAllocationStood) {
  objalloc_pool *pool = objalloc_create();
  char *a = static_cast<char *>(objalloc_alloc(pool, 24));
  void *large = objalloc_alloc(pool, 800);
  for (int i = 0; i < 20; i++)
    objalloc_alloc(pool, 300);
  objalloc_free_block(pool, large);
  EXPECT_EQ(count_chunks(pool), 1);
  EXPECT_EQ(static_cast<char *>(objalloc_alloc(pool, 8)), a + 24);
  objalloc_free(pool);
}

// Chunks freed with one pool serve the next pools, and pools made past
// the end of a region of chunks (a few tens of thousands of chunks) keep
// their blocks apart: each block, small or of any large size, still holds
// what was written to it. Past the first 32 MiB a worker faults the
// regions in ahead of the blocks, which must leave what they hold alone.
// True when every block held its bytes.
bool blocks_stay_apart() {
  constexpr int pools = 2000, blocks = 100;  // about ten small blocks a chunk: 20000 chunks
  const size_t large_sizes[] = {512, 1000, 1017, 4096, 5000, 70000, 262144, 300000};
  for (int round = 0; round < 3; round++) {
    std::vector<objalloc_pool *> made;
    std::vector<std::pair<unsigned char *, size_t>> written;
    for (int p = 0; p < pools; p++) {
      objalloc_pool *pool = objalloc_create();
      if (pool == nullptr)
        return false;
      made.push_back(pool);
      for (int b = 0; b < blocks; b++) {
        size_t size = b == 7 ? large_sizes[(p + round) % std::size(large_sizes)] : 400;
        auto *block = static_cast<unsigned char *>(objalloc_alloc(pool, size));
        if (block == nullptr)
          return false;
        memset(block, (int)((written.size() + (size_t)round) & 0xff), size);
        written.emplace_back(block, size);
      }
    }
    for (size_t i = 0; i < written.size(); i++) {
      unsigned char want = (unsigned char)((i + (size_t)round) & 0xff);
      if (written[i].first[0] != want || written[i].first[written[i].second - 1] != want)
        return false;
    }
    // Every other pool goes now, the rest with the round.
    for (size_t p = 0; p < made.size(); p += 2)
      objalloc_free(made[p]);
    for (size_t p = 1; p < made.size(); p += 2)
      objalloc_free(made[p]);
  }
  return true;
}

// In a child process: the worker it makes would not survive the forks of
// the other tests in this program.
TEST(ObjallocDeathTest, ChunksOfFreedPoolsServeNewPoolsAndBlocksStayApart) {
  EXPECT_EXIT(_exit(blocks_stay_apart() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(ObjallocDeathTest, FreeBlockOfForeignAddressAborts) {
  objalloc_pool *pool = objalloc_create();
  int outside;
  EXPECT_DEATH(objalloc_free_block(pool, &outside), "");
  objalloc_free(pool);
}

}  // namespace
