// Chunked object allocator. Small blocks come from 4064-byte chunks; a
// request of 512 bytes or more gets a chunk of its own, which records where
// small allocation stood when it was made, so that freeing back to a block
// can tell older chunks from newer ones.
#include "support/objalloc.h"

#include <cstdint>
#include <cstdlib>

namespace {

struct objalloc_chunk {
  objalloc_chunk *next;  // older chunk
  char *current_ptr;     // large-object chunk: the pool's current_ptr when made; else null
};

constexpr unsigned long chunk_header =
    (sizeof(objalloc_chunk) + OBJALLOC_ALIGN - 1) & ~(unsigned long)(OBJALLOC_ALIGN - 1);
constexpr unsigned long chunk_size = 4064;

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

// Frees chunks from the head while they are not stop; stop becomes the head.
void free_chunks_before(objalloc_pool *pool, objalloc_chunk *stop) {
  objalloc_chunk *chunk = head_of(pool);
  while (chunk != stop) {
    objalloc_chunk *next = chunk->next;
    free(chunk);
    chunk = next;
  }
  head_of(pool) = stop;
}

}  // namespace

objalloc_pool *objalloc_create(void) {
  objalloc_pool *pool = static_cast<objalloc_pool *>(malloc(sizeof(objalloc_pool)));
  if (!pool)
    return nullptr;
  objalloc_chunk *chunk = static_cast<objalloc_chunk *>(malloc(chunk_size));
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
    objalloc_chunk *chunk = static_cast<objalloc_chunk *>(malloc(size + chunk_header));
    if (!chunk)
      return nullptr;
    chunk->next = head_of(pool);
    chunk->current_ptr = pool->current_ptr;
    head_of(pool) = chunk;
    return chunk_data(chunk);
  }

  if (size > pool->current_space) {
    objalloc_chunk *chunk = static_cast<objalloc_chunk *>(malloc(chunk_size));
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
  free(found);
  head_of(pool) = older;
  objalloc_chunk *small = older;
  while (small && !is_small(small))
    small = small->next;
  if (small)
    resume_at(pool, small, resume);
}
