// Open-addressing hash table with double hashing. Slot values 0 (empty)
// and 1 (deleted) are markers; everything else is an element.
#include "support/hashtab.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/xmalloc.h"

namespace {

// One row of the prime table: the prime and the reciprocal multipliers of
// the prime and of the prime - 2, with their shift, so that remainders need
// no division (Granlund and Montgomery's method for 32-bit dividends).
struct prime_ent {
  hashval_t prime;
  // Low 32 bits of a 33-bit multiplier; mul_mod accounts for the top bit.
  hashval_t inv;
  hashval_t inv_m2;
  // One less than the rounded-up logarithm of the prime, because mul_mod already halves once.
  hashval_t shift;
};

constexpr int ceil_log2(uint64_t d) {
  int l = 0;
  while ((uint64_t(1) << l) < d)
    l++;
  return l;
}

// The multiplier is 2^(32+l) / d rounded up, less its top bit 2^32. For d = 7 and l = 3 this is
// 2^32 / 7 + 1 = 0x24924925. The result fits 32 bits only while 2^l is less than 2d.
constexpr hashval_t reciprocal(uint64_t d, int l) {
  return hashval_t(((uint64_t(1) << 32) * ((uint64_t(1) << l) - d)) / d + 1);
}

// One shift serves both divisors, which requires prime - 2 to lie above the same power of two as
// the prime; keep to that when changing the table.
constexpr prime_ent row(hashval_t prime) {
  int l = ceil_log2(prime);
  return {prime, reciprocal(prime, l), reciprocal(prime - 2, l), hashval_t(l - 1)};
}

// Declared ahead of its definition at the end because the functions below read it. The bound is
// needed here, since prime_count is computed from this declaration.
extern const prime_ent prime_tab[30];
constexpr unsigned int prime_count = sizeof prime_tab / sizeof prime_tab[0];

// Gives x mod y. The quotient needs (x + t1) >> (shift + 1), but that sum can exceed 32 bits, so
// t3 forms half of it as t1 + (x - t1) / 2. For x = 100, y = 7: t1 = 14, t2 = 86, t3 = 57, t4 = 57
// >> 2 = 14, and the result is 100 - 98 = 2.
inline hashval_t mul_mod(hashval_t x, hashval_t y, hashval_t inv, hashval_t shift) {
  hashval_t t1 = hashval_t((uint64_t(x) * inv) >> 32);
  hashval_t t2 = x - t1;
  hashval_t t3 = t1 + (t2 >> 1);
  hashval_t t4 = t3 >> shift;
  return x - t4 * y;
}

inline hashval_t htab_mod_1(hashval_t x, hashval_t y, hashval_t inv, hashval_t shift) {
  return mul_mod(x, y, inv, shift);
}

// First probe position.
inline hashval_t htab_mod(hashval_t hash, htab_t table) {
  const prime_ent &p = prime_tab[table->size_prime_index];
  return htab_mod_1(hash, p.prime, p.inv, p.shift);
}

// Probe step.
inline hashval_t htab_mod_m2(hashval_t hash, htab_t table) {
  // The step lies between 1 and prime - 2. Being nonzero and below a prime size, it leads the
  // probe through each slot once before repeating, and one subtraction is enough to wrap the
  // index. With 7 slots, hash 23 starts at 2 with step 4 and visits 2, 6, 3, 0, 4, 1, 5.
  const prime_ent &p = prime_tab[table->size_prime_index];
  return 1 + htab_mod_1(hash, p.prime - 2, p.inv_m2, p.shift);
}

inline bool is_element(const void *entry) {
  return entry != HTAB_EMPTY_ENTRY && entry != HTAB_DELETED_ENTRY;
}

// The row of the first prime not below n.
unsigned int higher_prime_index(unsigned long n) {
  // Binary search, which relies on the primes ascending: n = 100 gives the row of 127, n = 0 the
  // row of 7.
  unsigned int low = 0, high = prime_count;
  while (low != high) {
    unsigned int middle = low + (high - low) / 2;
    if (n > prime_tab[middle].prime)
      low = middle + 1;
    else
      high = middle;
  }
  // low is compared with prime_count first, so that no row beyond the table is read.
  if (low == prime_count || n > prime_tab[low].prime) {
    fprintf(stderr, "Cannot find prime bigger than %lu\n", n);
    abort();
  }
  return low;
}

// The memory must come back zeroed, as from calloc, because a zero slot means empty.
void **allocate_slots(htab_t table, size_t count) {
  if (table->alloc_with_arg_f)
    return static_cast<void **>(table->alloc_with_arg_f(table->alloc_arg, count, sizeof(void *)));
  return static_cast<void **>(table->alloc_f(count, sizeof(void *)));
}

// With neither release function set, the block is simply left to its allocator.
void free_block(htab_t table, void *block) {
  if (table->free_f)
    table->free_f(block);
  else if (table->free_with_arg_f)
    table->free_with_arg_f(table->alloc_arg, block);
}

// The first empty slot of hash's probe sequence, for rehashing: the new
// array holds no deleted markers.
void **find_empty_slot_for_expand(htab_t table, hashval_t hash) {
  // No eq_f call is needed: the elements being moved were already distinct in the old array.
  hashval_t index = htab_mod(hash, table);
  size_t size = table->size;
  void **slot = table->entries + index;
  if (*slot == HTAB_EMPTY_ENTRY)
    return slot;
  if (*slot == HTAB_DELETED_ENTRY)
    abort();
  hashval_t step = htab_mod_m2(hash, table);
  for (;;) {
    index += step;
    if (index >= size)
      index -= hashval_t(size);
    slot = table->entries + index;
    if (*slot == HTAB_EMPTY_ENTRY)
      return slot;
    if (*slot == HTAB_DELETED_ENTRY)
      abort();
  }
}

// Rehashes into a new array sized for the live elements; 0 when the array
// cannot be allocated (the table stays as it was).
int htab_expand(htab_t table) {
  void **old_entries = table->entries;
  size_t old_size = table->size;
  // n_elements counts deleted markers as well as live elements.
  size_t live = table->n_elements - table->n_deleted;
  unsigned int new_index;
  size_t new_size;
  // The array is resized when more than half or less than an eighth of it is live; otherwise the
  // same size is reused just to drop the markers. With 31 slots, 20 live elements lead to 61
  // slots, while 10 live ones keep 31.
  if (live * 2 > old_size || (live * 8 < old_size && old_size > 32)) {
    new_index = higher_prime_index(live * 2);
    new_size = prime_tab[new_index].prime;
  } else {
    new_index = table->size_prime_index;
    new_size = old_size;
  }
  void **new_entries = allocate_slots(table, new_size);
  if (!new_entries)
    return 0;
  // The new array, size and prime row must be in place before the loop, because
  // find_empty_slot_for_expand reads them from the table.
  table->entries = new_entries;
  table->size = new_size;
  table->size_prime_index = new_index;
  table->n_elements = live;
  table->n_deleted = 0;
  for (size_t i = 0; i < old_size; i++) {
    void *entry = old_entries[i];
    // Hashes are not stored but computed again here. A hash passed to the _with_hash functions
    // must therefore equal hash_f of the element, or the element cannot be found after a rehash.
    if (is_element(entry))
      *find_empty_slot_for_expand(table, table->hash_f(entry)) = entry;
  }
  free_block(table, old_entries);
  return 1;
}

// The slots keep their old values, so the caller has to free, replace or clear the array
// afterwards.
void delete_elements(htab_t table) {
  if (!table->del_f)
    return;
  for (size_t i = table->size; i-- > 0;)
    if (is_element(table->entries[i]))
      table->del_f(table->entries[i]);
}

hashval_t hash_pointer(const void *pointer) {
  // The low three bits are dropped because they are zero in pointers to 8-byte-aligned objects and
  // would not help to tell them apart.
  return hashval_t(uintptr_t(pointer) >> 3);
}
int eq_pointer(const void *a, const void *b) {
  return a == b;
}

}  // namespace

// ---- Creation and deletion ----

htab_t htab_create_typed_alloc(size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f, htab_alloc table_alloc_f,
                               htab_alloc slot_alloc_f, htab_free free_f) {
  unsigned int index = higher_prime_index(size);
  size = prime_tab[index].prime;
  // The allocator must return zeroed memory: the counters and the callbacks not assigned below
  // rely on starting at zero.
  htab_t table = static_cast<htab_t>(table_alloc_f(1, sizeof(open_hash_table)));
  if (!table)
    return nullptr;
  table->entries = static_cast<void **>(slot_alloc_f(size, sizeof(void *)));
  if (!table->entries) {
    if (free_f)
      free_f(table);
    return nullptr;
  }
  table->size = size;
  table->size_prime_index = index;
  table->hash_f = hash_f;
  table->eq_f = eq_f;
  table->del_f = del_f;
  table->alloc_f = slot_alloc_f;
  table->free_f = free_f;
  return table;
}

htab_t htab_create_alloc(size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f, htab_alloc alloc_f,
                         htab_free free_f) {
  return htab_create_typed_alloc(size, hash_f, eq_f, del_f, alloc_f, alloc_f, free_f);
}

// alloc_f and free_f of the table stay null here, so that allocate_slots and free_block take the
// variants with alloc_arg.
htab_t htab_create_alloc_ex(size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f, void *alloc_arg,
                            htab_alloc_with_arg alloc_f, htab_free_with_arg free_f) {
  unsigned int index = higher_prime_index(size);
  size = prime_tab[index].prime;
  htab_t table = static_cast<htab_t>(alloc_f(alloc_arg, 1, sizeof(open_hash_table)));
  if (!table)
    return nullptr;
  table->entries = static_cast<void **>(alloc_f(alloc_arg, size, sizeof(void *)));
  if (!table->entries) {
    if (free_f)
      free_f(alloc_arg, table);
    return nullptr;
  }
  table->size = size;
  table->size_prime_index = index;
  table->hash_f = hash_f;
  table->eq_f = eq_f;
  table->del_f = del_f;
  table->alloc_arg = alloc_arg;
  table->alloc_with_arg_f = alloc_f;
  table->free_with_arg_f = free_f;
  return table;
}

// Nothing is rehashed, so for a table in use the new hash_f must give the stored elements the
// hashes they were placed by.
void htab_set_functions_ex(htab_t table, htab_hash hash_f, htab_eq eq_f, htab_del del_f, void *alloc_arg,
                           htab_alloc_with_arg alloc_f, htab_free_with_arg free_f) {
  table->hash_f = hash_f;
  table->eq_f = eq_f;
  table->del_f = del_f;
  table->alloc_arg = alloc_arg;
  table->alloc_with_arg_f = alloc_f;
  table->free_with_arg_f = free_f;
}

htab_t htab_create(size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f) {
  return htab_create_alloc(size, hash_f, eq_f, del_f, xcalloc, free);
}

// With plain calloc a failure reaches the caller as null, both here and from a later insertion
// that has to rehash.
htab_t htab_try_create(size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f) {
  return htab_create_alloc(size, hash_f, eq_f, del_f, calloc, free);
}

// The table itself goes last, since free_block reads the release callbacks from it.
void htab_delete(htab_t table) {
  delete_elements(table);
  free_block(table, table->entries);
  free_block(table, table);
}

void htab_empty(htab_t table) {
  delete_elements(table);
  // A very large array is replaced by a small one rather than cleared; when
  // the small one cannot be had the large one is cleared after all.
  constexpr size_t largest_cleared = 262144, replacement = 509;
  void **small = table->size > largest_cleared ? allocate_slots(table, replacement) : nullptr;
  if (small) {
    free_block(table, table->entries);
    table->entries = small;
    table->size = replacement;
    // The replacement size must be a prime of the table, so that this finds its exact row; the
    // remainders would otherwise not fit the array size.
    table->size_prime_index = higher_prime_index(replacement);
  } else {
    memset(table->entries, 0, table->size * sizeof(void *));
  }
  table->n_elements = 0;
  table->n_deleted = 0;
}

// ---- Queries ----

size_t htab_size(htab_t table) {
  return table->size;
}
size_t htab_elements(htab_t table) {
  return table->n_elements - table->n_deleted;
}

// Average number of extra probes per search, counting lookups and slot searches alike.
double htab_collisions(htab_t table) {
  if (table->searches == 0)
    return 0.0;
  return double(table->collisions) / double(table->searches);
}

// ---- Lookup, insertion and removal ----

void *htab_find_with_hash(htab_t table, const void *element, hashval_t hash) {
  // Returns the stored element, or null when the probe reaches an empty slot. Deleted markers are
  // stepped over without calling eq_f, which receives the stored entry first and the sought one
  // second. The loop ends because insertion always leaves some slots empty.
  table->searches++;
  size_t size = table->size;
  hashval_t index = htab_mod(hash, table);
  void *entry = table->entries[index];
  if (entry == HTAB_EMPTY_ENTRY || (entry != HTAB_DELETED_ENTRY && table->eq_f(entry, element)))
    return entry;
  hashval_t step = htab_mod_m2(hash, table);
  for (;;) {
    table->collisions++;
    index += step;
    if (index >= size)
      index -= hashval_t(size);
    entry = table->entries[index];
    if (entry == HTAB_EMPTY_ENTRY || (entry != HTAB_DELETED_ENTRY && table->eq_f(entry, element)))
      return entry;
  }
}

void *htab_find(htab_t table, const void *element) {
  return htab_find_with_hash(table, element, table->hash_f(element));
}

void **htab_find_slot_with_hash(htab_t table, const void *element, hashval_t hash, insert_option insert) {
  // Elements and markers together must stay below three quarters before an insertion: with 7
  // slots, 5 are accepted (20 < 21) and 6 cause a rehash (24 >= 21). This happens even if the
  // element turns out to be present, so an INSERT call can invalidate slot pointers obtained
  // earlier.
  if (insert == INSERT && table->n_elements * 4 >= table->size * 3 && !htab_expand(table))
    return nullptr;
  size_t size = table->size;
  hashval_t index = htab_mod(hash, table);
  hashval_t step = 0;
  void **first_deleted = nullptr;
  table->searches++;
  for (;;) {
    void **slot = table->entries + index;
    void *entry = *slot;
    if (entry == HTAB_EMPTY_ENTRY) {
      if (insert == NO_INSERT)
        return nullptr;
      if (first_deleted) {
        // Reuse the marker met on the way.
        table->n_deleted--;
        *first_deleted = HTAB_EMPTY_ENTRY;
        // n_elements stays unchanged because it already counted the marker. The slot reads as
        // empty, which tells the caller that the element is new.
        return first_deleted;
      }
      // The element is counted before it is stored, so the caller must fill the returned slot.
      table->n_elements++;
      return slot;
    }
    if (entry == HTAB_DELETED_ENTRY) {
      // Only remembered for now: the element may still be stored further along, and taking this
      // slot at once could create a duplicate.
      if (!first_deleted)
        first_deleted = slot;
    } else if (table->eq_f(entry, element)) {
      return slot;
    }
    // Zero means not yet computed, as htab_mod_m2 never returns 0. A hit on the first probe saves
    // the second remainder.
    if (step == 0)
      step = htab_mod_m2(hash, table);
    table->collisions++;
    index += step;
    if (index >= size)
      index -= hashval_t(size);
  }
}

void **htab_find_slot(htab_t table, const void *element, insert_option insert) {
  return htab_find_slot_with_hash(table, element, table->hash_f(element), insert);
}

void htab_remove_elt_with_hash(htab_t table, const void *element, hashval_t hash) {
  // NO_INSERT never rehashes, and an absent element is silently ignored.
  void **slot = htab_find_slot_with_hash(table, element, hash, NO_INSERT);
  if (!slot)
    return;
  if (table->del_f)
    table->del_f(*slot);
  *slot = HTAB_DELETED_ENTRY;
  // n_elements is not lowered, because the marker still lengthens probe sequences and has to count
  // toward the load.
  table->n_deleted++;
}

void htab_remove_elt(htab_t table, const void *element) {
  htab_remove_elt_with_hash(table, element, table->hash_f(element));
}

// The slot gets the deleted marker, not the empty one: an empty slot would
// end the probe sequences of the elements stored beyond it.
void htab_clear_slot(htab_t table, void **slot) {
  // Aborts on a pointer outside the current array and on a slot without an element, which would
  // otherwise be counted as deleted twice or wrongly.
  if (slot < table->entries || slot >= table->entries + table->size || !is_element(*slot))
    abort();
  if (table->del_f)
    table->del_f(*slot);
  *slot = HTAB_DELETED_ENTRY;
  table->n_deleted++;
}

// ---- Traversal ----

void htab_traverse_noresize(htab_t table, htab_trav callback, void *data) {
  // The array bounds are fixed here, so the callback must not insert, as that may replace the
  // array. It may clear the slot it is given. Returning 0 ends the traversal.
  void **slot = table->entries, **limit = slot + table->size;
  for (; slot < limit; slot++)
    if (is_element(*slot) && !callback(slot, data))
      break;
}

void htab_traverse(htab_t table, htab_trav callback, void *data) {
  // A sparse array is shrunk first to shorten the walk: 100 live elements in 1021 slots move to
  // 251. If that allocation fails, the old array is walked instead.
  if (htab_elements(table) * 8 < table->size && table->size > 32)
    htab_expand(table);
  htab_traverse_noresize(table, callback, data);
}

// ---- Hash functions ----

htab_hash htab_hash_pointer = hash_pointer;
htab_eq htab_eq_pointer = eq_pointer;

hashval_t htab_hash_string(const void *text) {
  const unsigned char *p = static_cast<const unsigned char *>(text);
  hashval_t r = 0;
  // The same formula as filename_hash, so both give equal hashes for equal text; empty text gives
  // 0.
  for (unsigned char c; (c = *p++) != 0;)
    r = r * 67 + c - 113;
  return r;
}

// Bob Jenkins' lookup2 mixing step.
static inline void mix(hashval_t &a, hashval_t &b, hashval_t &c) {
  // Each statement uses values changed just above it, so any reordering changes the resulting
  // hashes.
  a -= b;
  a -= c;
  a ^= c >> 13;
  b -= c;
  b -= a;
  b ^= a << 8;
  c -= a;
  c -= b;
  c ^= b >> 13;
  a -= b;
  a -= c;
  a ^= c >> 12;
  b -= c;
  b -= a;
  b ^= a << 16;
  c -= a;
  c -= b;
  c ^= b >> 5;
  a -= b;
  a -= c;
  a ^= c >> 3;
  b -= c;
  b -= a;
  b ^= a << 10;
  c -= a;
  c -= b;
  c ^= b >> 15;
}

// Little-endian word of four bytes, whatever their alignment.
static inline hashval_t word_at(const unsigned char *k) {
  // Built by shifts so that the host's byte order has no effect: the bytes 1, 2, 3, 4 give
  // 0x04030201.
  return hashval_t(k[0]) | hashval_t(k[1]) << 8 | hashval_t(k[2]) << 16 | hashval_t(k[3]) << 24;
}

// Passing an earlier result as initial chains several pieces into one hash.
hashval_t iterative_hash(const void *bytes, size_t length, hashval_t initial) {
  const unsigned char *k = static_cast<const unsigned char *>(bytes);
  hashval_t a = 0x9e3779b9, b = 0x9e3779b9, c = initial;
  size_t left = length;
  for (; left >= 12; k += 12, left -= 12) {
    a += word_at(k);
    b += word_at(k + 4);
    c += word_at(k + 8);
    mix(a, b, c);
  }
  // Without the length, inputs that differ only in trailing zero bytes could add up to the same
  // words.
  c += hashval_t(length);
  // The low byte of c holds the length; the tail goes above it.
  switch (left) {
  // Each case falls through to the lower bytes: with 5 left, b takes k[4] and a takes k[3] down to
  // k[0].
  case 11: c += hashval_t(k[10]) << 24; [[fallthrough]];
  case 10: c += hashval_t(k[9]) << 16; [[fallthrough]];
  case 9: c += hashval_t(k[8]) << 8; [[fallthrough]];
  case 8: b += hashval_t(k[7]) << 24; [[fallthrough]];
  case 7: b += hashval_t(k[6]) << 16; [[fallthrough]];
  case 6: b += hashval_t(k[5]) << 8; [[fallthrough]];
  case 5: b += k[4]; [[fallthrough]];
  case 4: a += hashval_t(k[3]) << 24; [[fallthrough]];
  case 3: a += hashval_t(k[2]) << 16; [[fallthrough]];
  case 2: a += hashval_t(k[1]) << 8; [[fallthrough]];
  case 1: a += k[0]; break;
  default: break;
  }
  mix(a, b, c);
  return c;
}

// ---- The prime table ----

namespace {
// The primes ascend, as the binary search requires, and each is the size just below a successive
// power of two, from 8 to 2^32, so growth roughly doubles the array.
constexpr prime_ent prime_tab[30] = {
    row(7),         row(13),        row(31),        row(61),         row(127),        row(251),
    row(509),       row(1021),      row(2039),      row(4093),       row(8191),       row(16381),
    row(32749),     row(65521),     row(131071),    row(262139),     row(524287),     row(1048573),
    row(2097143),   row(4194301),   row(8388593),   row(16777213),   row(33554393),   row(67108859),
    row(134217689), row(268435399), row(536870909), row(1073741789), row(2147483647), row(4294967291u),
};
// Checks the computed constants at both ends of the table: 7 needs 3 bits, hence shift 2, and the
// last prime needs 32, hence shift 31.
static_assert(prime_tab[0].inv == 0x24924925 && prime_tab[0].shift == 2);
static_assert(prime_tab[29].shift == 31);
}  // namespace
