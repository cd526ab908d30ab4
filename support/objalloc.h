// Chunked object allocator: 8-byte aligned blocks freed all together or
// back to a given block.
#pragma once

#include <cstddef>

struct objalloc_pool {
  char *current_ptr;           // next free byte of the current small-object chunk
  unsigned int current_space;  // bytes left there
  void *chunks;                // newest chunk first
};

#define OBJALLOC_ALIGN 8
// Requests of this many bytes or more get a chunk of their own.
#define OBJALLOC_BIG_REQUEST 512

objalloc_pool *objalloc_create(void);
// Out-of-line part of objalloc_alloc (rounds the size itself as well).
void *_objalloc_alloc(objalloc_pool *pool, unsigned long size);
void objalloc_free(objalloc_pool *pool);
void objalloc_free_block(objalloc_pool *pool, void *block);

// Allocates size bytes (0 counts as 1); null on exhaustion, and for sizes so
// large that rounding them up would wrap.
inline void *objalloc_alloc(objalloc_pool *pool, unsigned long size) {
  if (size == 0)
    size = 1;
  if (size > ~0UL - (OBJALLOC_ALIGN - 1))
    return nullptr;
  size = (size + OBJALLOC_ALIGN - 1) & ~(unsigned long)(OBJALLOC_ALIGN - 1);
  if (size < OBJALLOC_BIG_REQUEST && size <= pool->current_space) {
    char *block = pool->current_ptr;
    pool->current_ptr += size;
    pool->current_space -= (unsigned int)size;
    return block;
  }
  return _objalloc_alloc(pool, size);
}
