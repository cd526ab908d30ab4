// The library's chained string hash table, on which every symbol table is
// built, and the string-table builder of the COFF and a.out writers.
#include "qel/core/libqel.h"

#include <cstdlib>
#include <cstring>

#include "support/objalloc.h"

unsigned long qel_default_hash_table_size = 4051;

namespace {

// Each prime is the largest below a power of two, so a step roughly doubles the table. The first
// step from the default 4051 is the exception, going only to 4093.
const uint32_t growth_primes[] = {
    31,       61,       127,       251,       509,       1021,       2039,       4093,        8191,    16381,
    32749,    65521,    131071,    262139,    524287,    1048573,    2097143,    4194301,     8388593, 16777213,
    33554393, 67108859, 134217689, 268435399, 536870909, 1073741789, 2147483647, 4294967291u,
};

const unsigned long default_size_primes[] = {31, 61, 127, 251, 509, 1021, 2039, 4091, 8191, 16381, 32749};

// The product is taken in 64 bits so that it cannot wrap. The largest growth prime that passes is
// 1073741789.
bool bucket_bytes_fit(uint32_t size) {
  return static_cast<uint64_t>(size) * 4 <= 0xffffffffu;
}

// Moves every entry into a larger bucket array. Runs of consecutive entries
// with equal hashes move together, so they keep their relative order.
void grow(qel_hash_table *table) {
  uint32_t newsize = 0;
  for (uint32_t prime : growth_primes) {
    if (prime > table->size) {
      newsize = prime;
      break;
    }
  }
  if (newsize == 0 || !bucket_bytes_fit(newsize)) {
    // Freezing stops the insertions that follow from trying again. The table keeps working at its
    // old size, with longer chains.
    table->frozen = 1;
    return;
  }
  size_t bytes = static_cast<size_t>(newsize) * sizeof(qel_hash_entry *);
  // The old bucket array is not released on its own; it stays in the table's memory until the
  // table is freed.
  auto **newbuckets = static_cast<qel_hash_entry **>(objalloc_alloc(table->memory, bytes));
  if (newbuckets == nullptr) {
    table->frozen = 1;
    return;
  }
  memset(newbuckets, 0, bytes);
  if (table->keep_order) {
    // Each chain reversed, then pushed entry by entry: the entries of one
    // old chain keep their order in the new chains.
    for (uint32_t i = 0; i < table->size; i++) {
      qel_hash_entry *reversed = nullptr;
      for (qel_hash_entry *e = table->buckets[i], *next; e != nullptr; e = next) {
        next = e->next;
        e->next = reversed;
        reversed = e;
      }
      for (qel_hash_entry *e = reversed, *next; e != nullptr; e = next) {
        next = e->next;
        uint32_t index = e->hash % newsize;
        e->next = newbuckets[index];
        newbuckets[index] = e;
      }
      table->buckets[i] = nullptr;
    }
    table->buckets = newbuckets;
    table->size = newsize;
    return;
  }
  for (uint32_t i = 0; i < table->size; i++) {
    while (table->buckets[i] != nullptr) {
      // Runs are pushed at the head of the new chain, so runs that meet there again come out
      // reversed: A1 A2 B, where A1 and A2 share a hash, becomes B A1 A2. Within a run the order
      // matters because a lookup returns the first entry that matches.
      qel_hash_entry *head = table->buckets[i];
      qel_hash_entry *run_end = head;
      while (run_end->next != nullptr && run_end->next->hash == head->hash)
        run_end = run_end->next;
      table->buckets[i] = run_end->next;
      uint32_t index = head->hash % newsize;
      run_end->next = newbuckets[index];
      newbuckets[index] = head;
    }
  }
  table->buckets = newbuckets;
  table->size = newsize;
}

}  // namespace

namespace {

// The top 8 bits of the wrapped product give a bit number from 0 to 255 for the table's presence
// filter.
uint32_t present_bit(uint32_t hash) {
  return (hash * 0x9E3779B1u) >> 24;
}

void mark_present(qel_hash_table *table, uint32_t hash) {
  uint32_t b = present_bit(hash);
  // Bit 200, for example, is bit 8 of word 3.
  table->present[b >> 6] |= uint64_t{1} << (b & 63);
}

// A clear bit proves that no entry has this hash, so the chain need not be read. A set bit proves
// nothing, since different hashes can share it.
bool maybe_present(const qel_hash_table *table, uint32_t hash) {
  uint32_t b = present_bit(hash);
  return (table->present[b >> 6] >> (b & 63)) & 1;
}

}  // namespace

uint32_t qel_hash_string(const char *string) {
  size_t len;
  return qel_hash_string_length(string, &len);
}

uint32_t qel_hash_string_length(const char *string, size_t *length) {
  uint32_t hash = 0;
  // Bytes are read as unsigned, so the hash does not depend on whether char is signed.
  const unsigned char *s = reinterpret_cast<const unsigned char *>(string);
  uint32_t c;
  while ((c = *s++) != 0) {
    // For "a" (97) the loop leaves 0xF28079, and mixing in the length 1 afterwards gives 0xC9A064.
    // The empty string hashes to 0.
    hash += c + (c << 17);
    hash ^= hash >> 2;
  }
  // The loop has already stepped past the NUL, hence the 1 taken off.
  size_t full = static_cast<size_t>(reinterpret_cast<const char *>(s) - string - 1);
  *length = full;
  uint32_t len = static_cast<uint32_t>(full);
  hash += len + (len << 17);
  hash ^= hash >> 2;
  return hash;
}

bool qel_hash_table_init_n(qel_hash_table *table, qel_hash_newfunc_type newfunc, unsigned entsize, unsigned size) {
  if (!bucket_bytes_fit(size)) {
    qel_set_error(error_no_memory);
    return false;
  }
  if (size == 0)
    size = 1;  // a table needs a bucket to hash into
  table->memory = objalloc_create();
  if (table->memory == nullptr) {
    qel_set_error(error_no_memory);
    return false;
  }
  size_t bytes = static_cast<size_t>(size) * sizeof(qel_hash_entry *);
  table->buckets = static_cast<qel_hash_entry **>(objalloc_alloc(table->memory, bytes));
  if (table->buckets == nullptr) {
    objalloc_free(table->memory);
    // Cleared so that qel_hash_table_free on this table does nothing.
    table->memory = nullptr;
    qel_set_error(error_no_memory);
    return false;
  }
  memset(table->buckets, 0, bytes);
  table->size = size;
  table->entsize = entsize;
  table->count = 0;
  table->frozen = 0;
  // Off by default; a caller that needs chain order kept through growth sets it after this call.
  table->keep_order = 0;
  memset(table->present, 0, sizeof table->present);
  table->newfunc = newfunc;
  return true;
}

bool qel_hash_table_init(qel_hash_table *table, qel_hash_newfunc_type newfunc, unsigned entsize) {
  return qel_hash_table_init_n(table, newfunc, entsize, static_cast<unsigned>(qel_default_hash_table_size));
}

void qel_hash_table_free(qel_hash_table *table) {
  // Buckets, entries and copied strings all come from this one allocator, so they go together and
  // pointers to them become invalid.
  if (table->memory)
    objalloc_free(table->memory);
  table->memory = nullptr;
}

qel_hash_entry *qel_hash_lookup(qel_hash_table *table, const char *string, bool create, bool copy) {
  return qel_hash_lookup_hashed(table, string, qel_hash_string(string), create, copy);
}

// The hash must be what qel_hash_string gives for the string, or existing entries will not be
// found. Without copy, a new entry keeps the caller's pointer, so the string must live as long as
// the table.
qel_hash_entry *qel_hash_lookup_hashed(qel_hash_table *table, const char *string, uint32_t hash, bool create,
                                       bool copy) {
  if (maybe_present(table, hash)) {
    uint32_t index = hash % table->size;
    for (qel_hash_entry *e = table->buckets[index]; e != nullptr; e = e->next)
      if (e->hash == hash && strcmp(e->string, string) == 0)
        return e;
  }
  if (!create)
    return nullptr;
  if (copy) {
    size_t len = strlen(string) + 1;
    char *new_string = static_cast<char *>(objalloc_alloc(table->memory, len));
    if (new_string == nullptr) {
      qel_set_error(error_no_memory);
      return nullptr;
    }
    memcpy(new_string, string, len);
    string = new_string;
  }
  return qel_hash_insert(table, string, hash);
}

void qel_hash_prefetch(const qel_hash_table *table, uint32_t hash) {
  __builtin_prefetch(&table->buckets[hash % table->size]);
}

void qel_hash_prefetch_chain(const qel_hash_table *table, uint32_t hash) {
  // This reads the bucket itself to find the first entry, so it pays off after qel_hash_prefetch
  // has had time to bring the bucket in.
  __builtin_prefetch(table->buckets[hash % table->size]);
}

// Does not look for an existing entry of the same name. A duplicate goes to the head of the chain
// and hides the older one from lookups. The string is stored as given, not copied.
qel_hash_entry *qel_hash_insert(qel_hash_table *table, const char *string, uint32_t hash) {
  qel_hash_entry *e = table->newfunc(nullptr, table, string);
  if (e == nullptr)
    return nullptr;
  e->string = string;
  e->hash = hash;
  mark_present(table, hash);
  uint32_t index = hash % table->size;
  e->next = table->buckets[index];
  table->buckets[index] = e;
  table->count++;
  // With 31 buckets the limit is 23, so the 24th entry makes the table grow to 61.
  if (!table->frozen && table->count > table->size * 3 / 4)
    grow(table);
  return e;
}

void qel_hash_rename(qel_hash_table *table, const char *string, qel_hash_entry *entry) {
  // The old hash leads to the chain, so it must still be in the entry. Walking the links rather
  // than the entries lets the head and the middle of a chain be unlinked alike.
  qel_hash_entry **pph = &table->buckets[entry->hash % table->size];
  for (; *pph != nullptr; pph = &(*pph)->next)
    if (*pph == entry)
      break;
  if (*pph == nullptr)
    _qel_abort("qel/hash", __LINE__, "qel_hash_rename");
  *pph = entry->next;
  entry->string = string;
  entry->hash = qel_hash_string(string);
  // The bit of the old hash stays set, as other entries may share it; at worst that costs a
  // needless chain walk.
  mark_present(table, entry->hash);
  uint32_t index = entry->hash % table->size;
  entry->next = table->buckets[index];
  table->buckets[index] = entry;
}

// The new entry takes the old one's exact place in the chain, so the caller must have given it a
// hash that falls in the same bucket, as well as its string. The count does not change.
void qel_hash_replace(qel_hash_table *table, qel_hash_entry *old_entry, qel_hash_entry *new_entry) {
  qel_hash_entry **pph = &table->buckets[old_entry->hash % table->size];
  for (; *pph != nullptr; pph = &(*pph)->next) {
    if (*pph == old_entry) {
      mark_present(table, new_entry->hash);
      new_entry->next = old_entry->next;
      *pph = new_entry;
      return;
    }
  }
  _qel_abort("qel/hash", __LINE__, "qel_hash_replace");
}

void *qel_hash_allocate(qel_hash_table *table, unsigned size) {
  void *p = objalloc_alloc(table->memory, size);
  // A null result for a size of zero is not reported as an error.
  if (p == nullptr && size != 0)
    qel_set_error(error_no_memory);
  return p;
}

// A derived newfunc allocates its own larger entry and passes it in; memory is taken here only for
// a plain entry. The string and hash are filled in later by qel_hash_insert.
qel_hash_entry *qel_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *) {
  if (entry == nullptr)
    entry = static_cast<qel_hash_entry *>(qel_hash_allocate(table, sizeof(qel_hash_entry)));
  return entry;
}

// The entries lie scattered through the table's memory, so the first entry
// of the bucket a little ahead is fetched into the cache while the current
// bucket is visited. Only a prefetch: what is visited, and in which order,
// is read from the table when the walk gets there, so a callback may still
// change the chains ahead of it.
void qel_hash_traverse(qel_hash_table *table, bool (*func)(qel_hash_entry *, void *), void *info) {
  constexpr uint32_t ahead = 16;
  // Keeps an insertion made by the callback from replacing the bucket array under the walk.
  table->frozen = 1;
  for (uint32_t i = 0; i < table->size; i++) {
    if (i + ahead < table->size)
      __builtin_prefetch(table->buckets[i + ahead]);
    qel_hash_entry *next;
    for (qel_hash_entry *p = table->buckets[i]; p != nullptr; p = next) {
      if (!func(p, info))
        goto out;
      // Read after the callback, so the entry must still be valid when the callback returns.
      next = p->next;
    }
  }
out:
  // Also reached when the callback stops the walk early. Insertions made meanwhile were counted,
  // so the next one may trigger the growth that was held back.
  table->frozen = 0;
}

// Picks the first listed prime that is not below the request, so 1000 gives 1021; requests above
// 32749 get 65537. Existing tables keep their size.
void qel_hash_set_default_size(unsigned long n) {
  for (unsigned long prime : default_size_primes) {
    if (prime >= n) {
      qel_default_hash_table_size = prime;
      return;
    }
  }
  qel_default_hash_table_size = 65537;
}

// ---------------------------------------------------------------------------
// String table builder.

struct strtab_hash_entry {
  // Must stay first, because entries are cast between this type and qel_hash_entry.
  qel_hash_entry root;
  qel_size index;  // all ones while unassigned
  // Links the strings in the order they were added, separately from the bucket chain in root.
  strtab_hash_entry *next;
};

struct qel_stringtab {
  qel_hash_table table;
  // Bytes the table will take when written, with NULs and length prefixes; also where the next
  // string's record starts.
  qel_size size;
  strtab_hash_entry *first;
  strtab_hash_entry *last;
  // Puts a 2-byte length before each string.
  bool xcoff;
};

namespace {

qel_hash_entry *strtab_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *string) {
  if (entry == nullptr)
    entry = static_cast<qel_hash_entry *>(qel_hash_allocate(table, sizeof(strtab_hash_entry)));
  if (entry == nullptr)
    return nullptr;
  entry = qel_hash_newfunc(entry, table, string);
  if (entry) {
    auto *ret = reinterpret_cast<strtab_hash_entry *>(entry);
    // Tells _qel_stringtab_add that a looked-up entry is new and has no offset yet.
    ret->index = ~qel_size{0};
    ret->next = nullptr;
  }
  return entry;
}

qel_stringtab *stringtab_init(bool xcoff) {
  auto *tab = static_cast<qel_stringtab *>(qel_malloc(sizeof(qel_stringtab)));
  if (tab == nullptr)
    return nullptr;
  if (!qel_hash_table_init(&tab->table, strtab_hash_newfunc, sizeof(strtab_hash_entry))) {
    free(tab);
    return nullptr;
  }
  tab->size = 0;
  tab->first = nullptr;
  tab->last = nullptr;
  tab->xcoff = xcoff;
  return tab;
}

}  // namespace

qel_stringtab *_qel_stringtab_init() {
  return stringtab_init(false);
}

qel_stringtab *_qel_xcoff_stringtab_init() {
  return stringtab_init(true);
}

void _qel_stringtab_free(qel_stringtab *tab) {
  qel_hash_table_free(&tab->table);
  free(tab);
}

// Returns the string's offset in the written table, or all ones on failure. With hash, equal
// strings share one offset; without it the string gets its own copy in the output and later
// lookups cannot find it.
qel_size _qel_stringtab_add(qel_stringtab *tab, const char *string, bool hash, bool copy) {
  const qel_size failure = ~qel_size{0};
  strtab_hash_entry *entry;
  size_t len = ~size_t{0};
  if (hash) {
    // One pass over the string gives both its hash and its length.
    uint32_t h = qel_hash_string_length(string, &len);
    entry = reinterpret_cast<strtab_hash_entry *>(qel_hash_lookup_hashed(&tab->table, string, h, true, copy));
    if (entry == nullptr)
      return failure;
    if (entry->index != failure)
      return entry->index;
  } else {
    entry = static_cast<strtab_hash_entry *>(qel_hash_allocate(&tab->table, sizeof(strtab_hash_entry)));
    if (entry == nullptr)
      return failure;
    if (copy) {
      size_t len = strlen(string) + 1;
      char *n = static_cast<char *>(qel_hash_allocate(&tab->table, static_cast<unsigned>(len)));
      if (n == nullptr)
        return failure;
      memcpy(n, string, len);
      string = n;
    }
    // This entry bypassed the newfunc and is in no bucket, so the fields that the builder uses are
    // set by hand.
    entry->root.string = string;
    entry->index = failure;
    entry->next = nullptr;
  }
  entry->index = tab->size;
  tab->size += (len != ~size_t{0} ? len : strlen(string)) + 1;
  if (tab->xcoff) {
    // The offset points past the length prefix. Adding "abc" and then "de" to an empty table gives
    // offsets 2 and 8 and a size of 11; without prefixes they would be 0 and 4, with size 7.
    entry->index += 2;
    tab->size += 2;
  }
  if (tab->first == nullptr)
    tab->first = entry;
  else
    tab->last->next = entry;
  tab->last = entry;
  return entry->index;
}

qel_size _qel_stringtab_size(qel_stringtab *tab) {
  return tab->size;
}

bool _qel_stringtab_emit(qel_file *file, qel_stringtab *tab) {
  bool xcoff = tab->xcoff;
  // Must follow the order of addition, since the offsets already handed out depend on it.
  for (strtab_hash_entry *entry = tab->first; entry != nullptr; entry = entry->next) {
    const char *str = entry->root.string;
    qel_size len = strlen(str) + 1;
    if (xcoff) {
      qel_byte buf[2];
      // The stored length includes the NUL and is in the target's byte order.
      file->target->put_16(len, buf);
      if (qel_bwrite(buf, 2, file) != 2)
        return false;
    }
    if (qel_bwrite(str, len, file) != len)
      return false;
  }
  return true;
}
