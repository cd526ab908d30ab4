// Chunked object allocator. Small blocks come from 4064-byte chunks; a
// request of 512 bytes or more gets a chunk of its own, which records where
// small allocation stood when it was made, so that freeing back to a block
// can tell older chunks from newer ones.
//
// Chunks are cut from large regions that the kernel may back with huge
// pages: a link of many inputs makes hundreds of thousands of them, and
// faulting their memory in a page at a time cost more than the work done in
// it. Freed chunks are kept for the next pools. The sanitizer build
// takes every chunk from malloc, so that its checks see each one.
#include "support/objalloc.h"

#include <sys/mman.h>

#include "support/workers.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace {

struct objalloc_chunk {
  objalloc_chunk *next;     // older chunk
  char *current_ptr;        // large-object chunk: the pool's current_ptr when made; else null
  unsigned int size_class;  // where it came from and goes back to
};

constexpr unsigned long chunk_header =
    (sizeof(objalloc_chunk) + OBJALLOC_ALIGN - 1) & ~(unsigned long)(OBJALLOC_ALIGN - 1);
constexpr unsigned long chunk_size = 4064;

#ifdef VY_SANITIZE
constexpr bool chunks_from_regions = false;
#else
constexpr bool chunks_from_regions = true;
#endif
// Regions are reserved this large and aligned to the huge page size, so
// that every huge page of a region can be used.
constexpr size_t huge_page_size = size_t{2} << 20;
constexpr size_t region_size = size_t{64} << 20;

// The regions serve the small chunk and large chunks of up to 256 KiB
// (header included), rounded up to the next of four sizes between two
// powers of two (a quarter of the size at most is lost); larger ones come
// from malloc. Each size has its list of freed chunks.
constexpr unsigned int small_class = 0;
constexpr unsigned int steps_per_doubling = 4;
constexpr unsigned int large_classes = 8 * steps_per_doubling;  // 1 KiB to 256 KiB
constexpr size_t smallest_large = 1024;
constexpr unsigned int from_malloc = ~0u;

// Once this much has been handed out (a large link), a worker faults in the
// memory of the regions a little ahead of the chunks handed out, so that
// the kernel clears those pages off the thread that allocates. The request
// leaves bytes already there as they are.
constexpr size_t populate_after = size_t{32} << 20;
constexpr size_t populate_ahead = size_t{8} << 20;
constexpr size_t populate_step = size_t{4} << 20;

// Where chunks come from; shared by every pool of the process.
struct chunk_source {
  std::mutex lock;
  char *next = nullptr;  // the unused rest of the newest region
  char *end = nullptr;
  void *free_chunks[1 + large_classes] = {};  // each freed chunk holds the next
  size_t handed_out = 0;                      // bytes of regions handed out so far
  char *populated = nullptr;                  // the newest region is faulted in up to here
  work_group *populating = nullptr;           // made once there are workers; lives until exit
};

chunk_source &chunks() {
  static chunk_source *source = new chunk_source;  // lives until exit, as the chunks do
  return *source;
}

size_t class_bytes(unsigned int size_class) {
  if (size_class == small_class)
    return chunk_size;
  unsigned int doubling = (size_class - 1) / steps_per_doubling, step = (size_class - 1) % steps_per_doubling;
  size_t base = smallest_large << doubling;
  return base + base / steps_per_doubling * step;
}

// The class of a large chunk of `bytes` bytes, or from_malloc.
unsigned int large_class(unsigned long bytes) {
  if (!chunks_from_regions)
    return from_malloc;
  for (unsigned int c = 1; c <= large_classes; c++)
    if (bytes <= class_bytes(c))
      return c;
  return from_malloc;
}

// A new region; false when none can be mapped.
bool reserve_region(chunk_source &source) {
  size_t length = region_size + huge_page_size;
  void *map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED)
    return false;
  uintptr_t start = ((uintptr_t)map + huge_page_size - 1) & ~(uintptr_t)(huge_page_size - 1);
  uintptr_t end = start + region_size;
  if (start > (uintptr_t)map)
    munmap(map, start - (uintptr_t)map);
  if ((uintptr_t)map + length > end)
    munmap(reinterpret_cast<void *>(end), (uintptr_t)map + length - end);
  // Without huge pages the region is used as it is.
  madvise(reinterpret_cast<void *>(start), region_size, MADV_HUGEPAGE);
  source.next = reinterpret_cast<char *>(start);
  source.end = reinterpret_cast<char *>(end);
  source.populated = source.next;
  return true;
}

// Has a worker fault in the next stretch of the region when the chunks
// handed out come near what was faulted in.
void populate_ahead_of(chunk_source &source) {
  if (source.handed_out < populate_after || source.populated >= source.end ||
      (uintptr_t)source.populated >= (uintptr_t)source.next + populate_ahead)
    return;
  if (source.populating == nullptr) {
    if (workers_available() < 2) {
      source.populated = source.end;  // one thread: nothing to gain in this region
      return;
    }
    source.populating = new work_group;
  }
  // Whole huge pages from the one the next chunk lies in (the region is
  // aligned to them).
  char *at = source.populated > source.next ? source.populated : source.next;
  char *from = reinterpret_cast<char *>((uintptr_t)at & ~(uintptr_t)(huge_page_size - 1));
  char *to = (size_t)(source.end - from) > populate_step ? from + populate_step : source.end;
  source.populated = to;
  source.populating->run([from, to] { madvise(from, (size_t)(to - from), MADV_POPULATE_WRITE); });
}

// A chunk of the class's size, or null.
void *take_chunk(unsigned int size_class) {
  size_t bytes = class_bytes(size_class);
  if (!chunks_from_regions)
    return malloc(bytes);
  chunk_source &source = chunks();
  std::lock_guard<std::mutex> hold(source.lock);
  void *&freed = source.free_chunks[size_class];
  if (freed != nullptr) {
    void *chunk = freed;
    freed = *static_cast<void **>(chunk);
    return chunk;
  }
  // A chunk from malloc also goes to the class's list when freed.
  if ((size_t)(source.end - source.next) < bytes && !reserve_region(source))
    return malloc(bytes);
  void *chunk = source.next;
  source.next += bytes;
  source.handed_out += bytes;
  populate_ahead_of(source);
  return chunk;
}

void give_back_chunk(unsigned int size_class, void *chunk) {
  if (!chunks_from_regions) {
    free(chunk);
    return;
  }
  chunk_source &source = chunks();
  std::lock_guard<std::mutex> hold(source.lock);
  *static_cast<void **>(chunk) = source.free_chunks[size_class];
  source.free_chunks[size_class] = chunk;
}

inline char *chunk_start(objalloc_chunk *chunk) {
  return reinterpret_cast<char *>(chunk);
}
inline char *chunk_data(objalloc_chunk *chunk) {
  return chunk_start(chunk) + chunk_header;
}
inline bool is_small(const objalloc_chunk *chunk) {
  return chunk->current_ptr == nullptr;
}

inline objalloc_chunk *&head_of(objalloc_pool *pool) {
  return reinterpret_cast<objalloc_chunk *&>(pool->chunks);
}

// Makes chunk the current small-object chunk, allocation starting at from.
void resume_at(objalloc_pool *pool, objalloc_chunk *chunk, char *from) {
  pool->current_ptr = from;
  pool->current_space = (unsigned int)(chunk_start(chunk) + chunk_size - from);
}

objalloc_chunk *new_chunk(unsigned int size_class, unsigned long bytes) {
  void *memory = size_class == from_malloc ? malloc(bytes) : take_chunk(size_class);
  objalloc_chunk *chunk = static_cast<objalloc_chunk *>(memory);
  if (chunk != nullptr)
    chunk->size_class = size_class;
  return chunk;
}

void free_chunk(objalloc_chunk *chunk) {
  if (chunk->size_class == from_malloc)
    free(chunk);
  else
    give_back_chunk(chunk->size_class, chunk);
}

// Frees chunks from the head while they are not stop; stop becomes the head.
void free_chunks_before(objalloc_pool *pool, objalloc_chunk *stop) {
  objalloc_chunk *chunk = head_of(pool);
  while (chunk != stop) {
    objalloc_chunk *next = chunk->next;
    free_chunk(chunk);
    chunk = next;
  }
  head_of(pool) = stop;
}

}  // namespace

objalloc_pool *objalloc_create(void) {
  objalloc_pool *pool = static_cast<objalloc_pool *>(malloc(sizeof(objalloc_pool)));
  if (!pool)
    return nullptr;
  objalloc_chunk *chunk = new_chunk(small_class, chunk_size);
  if (!chunk) {
    free(pool);
    return nullptr;
  }
  chunk->next = nullptr;
  chunk->current_ptr = nullptr;
  pool->chunks = chunk;
  resume_at(pool, chunk, chunk_data(chunk));
  return pool;
}

void *_objalloc_alloc(objalloc_pool *pool, unsigned long size) {
  // Rounding a size this close to the top would wrap to a tiny block.
  if (size > ~0UL - (OBJALLOC_ALIGN - 1) - chunk_header)
    return nullptr;
  if (size == 0)
    size = 1;
  size = (size + OBJALLOC_ALIGN - 1) & ~(unsigned long)(OBJALLOC_ALIGN - 1);

  if (size >= OBJALLOC_BIG_REQUEST) {
    objalloc_chunk *chunk = new_chunk(large_class(size + chunk_header), size + chunk_header);
    if (!chunk)
      return nullptr;
    chunk->next = head_of(pool);
    chunk->current_ptr = pool->current_ptr;
    head_of(pool) = chunk;
    return chunk_data(chunk);
  }

  if (size > pool->current_space) {
    objalloc_chunk *chunk = new_chunk(small_class, chunk_size);
    if (!chunk)
      return nullptr;
    chunk->next = head_of(pool);
    chunk->current_ptr = nullptr;
    head_of(pool) = chunk;
    resume_at(pool, chunk, chunk_data(chunk));
  }
  char *block = pool->current_ptr;
  pool->current_ptr += size;
  pool->current_space -= (unsigned int)size;
  return block;
}

void objalloc_free(objalloc_pool *pool) {
  free_chunks_before(pool, nullptr);
  free(pool);
}

void objalloc_free_block(objalloc_pool *pool, void *block) {
  char *b = static_cast<char *>(block);

  // Find the chunk holding the block, remembering the last small chunk passed.
  objalloc_chunk *found = nullptr, *last_small = nullptr;
  for (objalloc_chunk *chunk = head_of(pool); chunk; chunk = chunk->next) {
    if (is_small(chunk)) {
      if (chunk_start(chunk) < b && b < chunk_start(chunk) + chunk_size) {
        found = chunk;
        break;
      }
      last_small = chunk;
    } else if (b == chunk_data(chunk)) {
      found = chunk;
      break;
    }
  }
  if (!found)
    abort();

  if (is_small(found)) {
    // Everything up to the last small chunk passed is newer than the block.
    if (last_small)
      free_chunks_before(pool, last_small->next);
    // The large chunks made while the found chunk was current: those made
    // after the block are newer and go; the older ones stay.
    objalloc_chunk *chunk = head_of(pool);
    while (chunk != found && chunk->current_ptr > b)
      chunk = chunk->next;
    free_chunks_before(pool, chunk);
    resume_at(pool, found, b);
    return;
  }

  // A large-object chunk: it and everything newer go; small allocation
  // resumes where it stood when the chunk was made.
  char *resume = found->current_ptr;
  objalloc_chunk *older = found->next;
  free_chunks_before(pool, found);
  free_chunk(found);
  head_of(pool) = older;
  objalloc_chunk *small = older;
  while (small && !is_small(small))
    small = small->next;
  if (small)
    resume_at(pool, small, resume);
}
