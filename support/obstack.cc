// Obstacks. Each chunk starts with its header (limit, previous chunk); the
// objects follow it.
#include "support/obstack.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/xmalloc.h"

// Keeps a stack of chunks in which one object at a time grows at the top. The begin functions
// store the allocator pair and make the first chunk. Growing past a chunk's end goes through
// _obstack_newchunk, which moves the unfinished object to a larger chunk, so its address is
// settled only by obstack_finish. Freeing to an address pops newer chunks and resumes allocation
// there. Allocation failure calls the handler below and then aborts if it returns.
void (*obstack_alloc_failed_handler)(void) = print_and_abort;
int obstack_exit_failure = 1;

namespace {

// Used when the caller's size is zero or negative; the chunk header comes out of these bytes too.
constexpr int default_chunk_size = 4072;
constexpr int default_alignment = 8;

inline char *chunk_data(_obstack_chunk *chunk) {
  return reinterpret_cast<char *>(chunk) + sizeof(_obstack_chunk);
}

// use_extra_arg tells which union member was stored, so the begin functions must set it before
// begin_common makes its first call here.
_obstack_chunk *call_chunkfun(obstack *h, size_t size) {
  void *block = h->use_extra_arg ? h->chunkfun.extra(h->extra_arg, size) : h->chunkfun.plain(size);
  return static_cast<_obstack_chunk *>(block);
}

void call_freefun(obstack *h, _obstack_chunk *chunk) {
  if (h->use_extra_arg)
    h->freefun.extra(h->extra_arg, chunk);
  else
    h->freefun.plain(chunk);
}

// chunk start < address <= chunk limit
inline bool chunk_holds(const _obstack_chunk *chunk, const void *address) {
  // The start is excluded because the header lies there, and because a neighbouring chunk may end
  // at that very address. The limit is included because an empty object can sit exactly at it.
  const char *start = reinterpret_cast<const char *>(chunk), *p = static_cast<const char *>(address);
  return start < p && p <= chunk->limit;
}

// With mask 7, an address ending in 0x1005 becomes 0x1008. Clamping to limit keeps next_free
// inside the chunk; the room is then zero, so the next growth takes a new chunk.
char *align_up(char *p, char *limit, int mask) {
  uintptr_t aligned = (reinterpret_cast<uintptr_t>(p) + uintptr_t(mask)) & ~uintptr_t(mask);
  char *result = reinterpret_cast<char *>(aligned);
  return result > limit ? limit : result;
}

int begin_common(obstack *h, int size) {
  if (size <= 0)
    size = default_chunk_size;
  h->chunk_size = size;
  _obstack_chunk *chunk = call_chunkfun(h, size_t(size));
  if (!chunk) {
    h->alloc_failed = 1;
    obstack_alloc_failed_handler();
    abort();  // the handler must not return
  }
  h->chunk = chunk;
  // The first object starts right behind the header, empty.
  h->object_base = h->next_free = chunk_data(chunk);
  h->chunk_limit = chunk->limit = reinterpret_cast<char *>(chunk) + size;
  chunk->prev = nullptr;
  h->maybe_empty_object = 0;
  h->alloc_failed = 0;
  return 1;
}

}  // namespace

int _obstack_begin(obstack *h, int size, int alignment, void *(*chunkfun)(size_t), void (*freefun)(void *)) {
  if (alignment == 0)
    alignment = default_alignment;
  // The mask works only if alignment is a power of two: 8 gives 7.
  h->alignment_mask = alignment - 1;
  h->chunkfun.plain = chunkfun;
  h->freefun.plain = freefun;
  h->extra_arg = nullptr;
  h->use_extra_arg = 0;
  return begin_common(h, size);
}

int _obstack_begin_1(obstack *h, int size, int alignment, void *(*chunkfun)(void *, size_t),
                     void (*freefun)(void *, void *), void *arg) {
  if (alignment == 0)
    alignment = default_alignment;
  h->alignment_mask = alignment - 1;
  h->chunkfun.extra = chunkfun;
  h->freefun.extra = freefun;
  h->extra_arg = arg;
  h->use_extra_arg = 1;
  return begin_common(h, size);
}

int obstack_init(obstack *h) {
  return _obstack_begin(h, 0, 0, xmalloc, free);
}
int obstack_begin(obstack *h, int size) {
  return _obstack_begin(h, size, 0, xmalloc, free);
}
int obstack_specify_allocation(obstack *h, int size, int alignment, void *(*chunkfun)(size_t),
                               void (*freefun)(void *)) {
  return _obstack_begin(h, size, alignment, chunkfun, freefun);
}
int obstack_specify_allocation_with_arg(obstack *h, int size, int alignment, void *(*chunkfun)(void *, size_t),
                                        void (*freefun)(void *, void *), void *arg) {
  return _obstack_begin_1(h, size, alignment, chunkfun, freefun, arg);
}

void _obstack_newchunk(obstack *h, size_t length) {
  _obstack_chunk *old_chunk = h->chunk;
  // The bytes of the unfinished object, which must stay contiguous and so move along.
  size_t object_size = size_t(h->next_free - h->object_base);
  // Room for the object, the new bytes and some growth; refuse sizes that wrap.
  size_t new_size = object_size + length + object_size / 8 + 100;
  if (new_size < object_size || new_size - object_size < length ||
      new_size > size_t(~size_t(0)) - sizeof(_obstack_chunk))
    new_size = 0;
  else if (new_size < size_t(h->chunk_size))
    new_size = size_t(h->chunk_size);
  // A size of 0 marks a wrapped sum and takes the same failure path as a null from the allocator.
  // Otherwise an object of 8000 bytes growing by 200 asks for 8000 + 200 + 1000 + 100 = 9300,
  // while smaller sums are raised to chunk_size.
  _obstack_chunk *new_chunk = new_size ? call_chunkfun(h, new_size) : nullptr;
  if (!new_chunk) {
    h->alloc_failed = 1;
    obstack_alloc_failed_handler();
    abort();  // the handler must not return
  }
  h->chunk = new_chunk;
  new_chunk->prev = old_chunk;
  new_chunk->limit = h->chunk_limit = reinterpret_cast<char *>(new_chunk) + new_size;

  char *object_base = chunk_data(new_chunk);
  if (object_size)
    memcpy(object_base, h->object_base, object_size);

  // The old chunk held nothing but this object: it can go.
  if (h->object_base == chunk_data(old_chunk) && !h->maybe_empty_object) {
    // Unlink before freeing. If maybe_empty_object is set, a finished empty object may share this
    // address, and its pointer must stay valid, so the chunk is kept.
    new_chunk->prev = old_chunk->prev;
    call_freefun(h, old_chunk);
  }
  h->object_base = object_base;
  h->next_free = object_base + object_size;
  h->maybe_empty_object = 0;
}

void obstack_blank(obstack *h, ptrdiff_t length) {
  if (length >= 0) {
    obstack_make_room(h, size_t(length));
  } else if (h->next_free - h->object_base < -length) {
    // Shrinking below the start of the object would corrupt the obstack.
    abort();
  }
  // A negative length equal to the object's size leaves an empty object; added bytes keep whatever
  // the memory held.
  h->next_free += length;
}

void *obstack_finish(obstack *h) {
  char *object = h->object_base;
  // Records that a zero-length object was handed out, which later stops _obstack_newchunk from
  // freeing the chunk it points into.
  if (h->next_free == object)
    h->maybe_empty_object = 1;
  h->next_free = align_up(h->next_free, h->chunk_limit, h->alignment_mask);
  h->object_base = h->next_free;
  return object;
}

// Frees object and everything allocated after it. A null object matches no chunk, so all are freed
// and the obstack must be begun again before use. A foreign address also frees every chunk, then
// aborts.
void _obstack_free(obstack *h, void *object) {
  _obstack_chunk *chunk = h->chunk;
  while (chunk && !chunk_holds(chunk, object)) {
    _obstack_chunk *prev = chunk->prev;
    call_freefun(h, chunk);
    chunk = prev;
    // The object may now sit in a chunk that also holds an empty object.
    h->maybe_empty_object = 1;
  }
  if (chunk) {
    h->object_base = h->next_free = static_cast<char *>(object);
    h->chunk_limit = chunk->limit;
    h->chunk = chunk;
  } else {
    h->chunk = nullptr;
    if (object)
      abort();
  }
}

void obstack_free(obstack *h, void *object) {
  _obstack_free(h, object);
}

// Tests chunk ranges only, so an address in the unused tail of a chunk also gives 1.
int _obstack_allocated_p(obstack *h, void *object) {
  for (_obstack_chunk *chunk = h->chunk; chunk; chunk = chunk->prev)
    if (chunk_holds(chunk, object))
      return 1;
  return 0;
}

// Counts whole chunks, with headers and unused tails.
size_t _obstack_memory_used(obstack *h) {
  size_t used = 0;
  for (_obstack_chunk *chunk = h->chunk; chunk; chunk = chunk->prev)
    used += size_t(chunk->limit - reinterpret_cast<char *>(chunk));
  return used;
}

void print_and_abort(void) {
  // Ends through exit, not abort, so atexit handlers run and the status is obstack_exit_failure.
  fputs("memory exhausted\n", stderr);
  exit(obstack_exit_failure);
}
