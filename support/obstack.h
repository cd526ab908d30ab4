// Obstacks: a growing object at the top of a stack of chunks, freed back to
// a mark or all at once.
#pragma once

#include <cstddef>
#include <cstring>

struct _obstack_chunk {
  char *limit;           // end of this chunk
  _obstack_chunk *prev;  // the chunk before it, or null
};

struct obstack {
  int chunk_size;  // preferred chunk size
  _obstack_chunk *chunk;
  char *object_base;
  char *next_free;
  char *chunk_limit;
  union {
    ptrdiff_t i;
    void *p;
  } temp;
  int alignment_mask;  // alignment - 1
  union {
    void *(*plain)(size_t size);
    void *(*extra)(void *arg, size_t size);
  } chunkfun;
  union {
    void (*plain)(void *block);
    void (*extra)(void *arg, void *block);
  } freefun;
  void *extra_arg;
  unsigned use_extra_arg : 1;
  unsigned maybe_empty_object : 1;
  unsigned alloc_failed : 1;
};

// Called when a chunk cannot be allocated; must not return.
extern void (*obstack_alloc_failed_handler)(void);
extern int obstack_exit_failure;

int _obstack_begin(obstack *h, int size, int alignment, void *(*chunkfun)(size_t), void (*freefun)(void *));
int _obstack_begin_1(obstack *h, int size, int alignment, void *(*chunkfun)(void *, size_t),
                     void (*freefun)(void *, void *), void *arg);
void _obstack_newchunk(obstack *h, size_t length);
void _obstack_free(obstack *h, void *object);
void obstack_free(obstack *h, void *object);
int _obstack_allocated_p(obstack *h, void *object);
size_t _obstack_memory_used(obstack *h);
[[noreturn]] void print_and_abort(void);

// Begin with the fatal allocator (xmalloc) and free.
int obstack_init(obstack *h);
int obstack_begin(obstack *h, int size);
int obstack_specify_allocation(obstack *h, int size, int alignment, void *(*chunkfun)(size_t), void (*freefun)(void *));
int obstack_specify_allocation_with_arg(obstack *h, int size, int alignment, void *(*chunkfun)(void *, size_t),
                                        void (*freefun)(void *, void *), void *arg);

inline void *obstack_base(obstack *h) {
  return h->object_base;
}
inline void *obstack_next_free(obstack *h) {
  return h->next_free;
}
inline size_t obstack_object_size(obstack *h) {
  return size_t(h->next_free - h->object_base);
}
inline size_t obstack_room(obstack *h) {
  return size_t(h->chunk_limit - h->next_free);
}
// True when the obstack holds nothing at all.
inline int obstack_empty_p(obstack *h) {
  return h->chunk->prev == nullptr && h->next_free == reinterpret_cast<char *>(h->chunk) + sizeof(_obstack_chunk);
}
inline size_t obstack_memory_used(obstack *h) {
  return _obstack_memory_used(h);
}

inline void obstack_make_room(obstack *h, size_t length) {
  if (obstack_room(h) < length)
    _obstack_newchunk(h, length);
}
inline void obstack_grow(obstack *h, const void *data, size_t length) {
  obstack_make_room(h, length);
  if (length)
    std::memcpy(h->next_free, data, length);
  h->next_free += length;
}
inline void obstack_grow0(obstack *h, const void *data, size_t length) {
  obstack_make_room(h, length + 1);
  if (length)
    std::memcpy(h->next_free, data, length);
  h->next_free += length;
  *h->next_free++ = 0;
}
inline void obstack_1grow_fast(obstack *h, char c) {
  *h->next_free++ = c;
}
inline void obstack_1grow(obstack *h, char c) {
  obstack_make_room(h, 1);
  obstack_1grow_fast(h, c);
}
inline void obstack_ptr_grow(obstack *h, const void *pointer) {
  obstack_grow(h, &pointer, sizeof pointer);
}
inline void obstack_int_grow(obstack *h, int value) {
  obstack_grow(h, &value, sizeof value);
}
// Grows the object by length bytes without writing them; a negative length
// shrinks it (never below its start).
void obstack_blank(obstack *h, ptrdiff_t length);
inline void obstack_blank_fast(obstack *h, ptrdiff_t length) {
  h->next_free += length;
}

// Ends the growing object and returns its address.
void *obstack_finish(obstack *h);
inline void *obstack_alloc(obstack *h, size_t length) {
  obstack_make_room(h, length);
  h->next_free += length;
  return obstack_finish(h);
}
inline void *obstack_copy(obstack *h, const void *data, size_t length) {
  obstack_grow(h, data, length);
  return obstack_finish(h);
}
inline void *obstack_copy0(obstack *h, const void *data, size_t length) {
  obstack_grow0(h, data, length);
  return obstack_finish(h);
}
