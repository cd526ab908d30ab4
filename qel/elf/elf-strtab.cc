// The ELF string table builder (.shstrtab of every output, .dynstr of the
// ELF linker).
#include "qel/elf/elf-strtab.h"

#include <cstdlib>
#include <cstring>

#include "qel/core/libqel.h"

namespace {

struct elf_strtab_entry {
  qel_hash_entry root;
  // 0 for a new entry; the length with its NUL once added; while finishing
  // and after: dropped 0, kept > 0, the tail of another entry < 0.
  int32_t len;
  uint32_t refcount;
  union {
    uint64_t index;            // before finishing (all ones in a fresh entry)
    uint64_t offset;           // after finishing
    elf_strtab_entry *keeper;  // while finishing, for a tail entry
  } u;
};

constexpr const char *module = "qel/elf-strtab";

}  // namespace

struct elf_strtab {
  qel_hash_table table;
  uint64_t size;       // entries, counting the reserved entry 0
  uint64_t allocated;  // capacity of `entries`
  uint64_t section_size;
  elf_strtab_entry **entries;
};

namespace {

qel_hash_entry *elf_strtab_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *string) {
  if (entry == nullptr)
    entry = static_cast<qel_hash_entry *>(qel_hash_allocate(table, sizeof(elf_strtab_entry)));
  if (entry == nullptr)
    return nullptr;
  entry = qel_hash_newfunc(entry, table, string);
  if (entry != nullptr) {
    auto *ret = reinterpret_cast<elf_strtab_entry *>(entry);
    ret->u.index = ~uint64_t{0};
    ret->refcount = 0;
    ret->len = 0;
  }
  return entry;
}

// Compares two strings from their ends; `len` of both excludes the NUL.
// A string that is the tail of the other sorts first.
int strrevcmp(const void *a, const void *b) {
  const elf_strtab_entry *A = *static_cast<elf_strtab_entry *const *>(a);
  const elf_strtab_entry *B = *static_cast<elf_strtab_entry *const *>(b);
  unsigned int lena = (unsigned int)A->len;
  unsigned int lenb = (unsigned int)B->len;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(A->root.string) + lena - 1;
  const unsigned char *t = reinterpret_cast<const unsigned char *>(B->root.string) + lenb - 1;
  int l = lena < lenb ? (int)lena : (int)lenb;
  while (l-- > 0) {
    if (*s != *t)
      return (int)*s - (int)*t;
    s--;
    t--;
  }
  return (int)lena - (int)lenb;
}

// True when `c` (length without NUL) is a proper tail of `e` (length
// without NUL).
bool is_suffix(const elf_strtab_entry *c, int clen, const elf_strtab_entry *e, int elen) {
  if (clen >= elen)
    return false;
  return memcmp(c->root.string, e->root.string + (elen - clen), (size_t)clen) == 0;
}

}  // namespace

elf_strtab *_qel_elf_strtab_init() {
  auto *table = static_cast<elf_strtab *>(qel_malloc(sizeof(elf_strtab)));
  if (table == nullptr)
    return nullptr;
  if (!qel_hash_table_init(&table->table, elf_strtab_hash_newfunc, sizeof(elf_strtab_entry))) {
    free(table);
    return nullptr;
  }
  table->size = 1;
  table->allocated = 64;
  table->section_size = 0;
  table->entries = static_cast<elf_strtab_entry **>(qel_malloc2(table->allocated, sizeof(elf_strtab_entry *)));
  if (table->entries == nullptr) {
    qel_hash_table_free(&table->table);
    free(table);
    return nullptr;
  }
  table->entries[0] = nullptr;
  return table;
}

void _qel_elf_strtab_free(elf_strtab *table) {
  if (table == nullptr)
    return;
  qel_hash_table_free(&table->table);
  free(table->entries);
  free(table);
}

uint64_t _qel_elf_strtab_add(elf_strtab *table, const char *string, bool copy) {
  if (*string == '\0')
    return 0;
  QEL_ASSERT(module, table->section_size == 0);
  auto *entry = reinterpret_cast<elf_strtab_entry *>(qel_hash_lookup(&table->table, string, true, copy));
  if (entry == nullptr)
    return elf_strtab_failure;
  entry->refcount++;
  if (entry->len == 0) {
    size_t len = strlen(string) + 1;
    // The length must stay positive: strings of 2 GiB and more are refused.
    if (len > 0x7fffffff) {
      QEL_ASSERT(module, false);
      entry->refcount--;
      qel_set_error(error_bad_value);
      return elf_strtab_failure;
    }
    if (table->size == table->allocated) {
      uint64_t allocated = table->allocated * 2;
      auto *grown =
          static_cast<elf_strtab_entry **>(qel_realloc2(table->entries, allocated, sizeof(elf_strtab_entry *)));
      if (grown == nullptr) {
        entry->refcount--;
        return elf_strtab_failure;
      }
      table->entries = grown;
      table->allocated = allocated;
    }
    entry->len = (int32_t)len;
    entry->u.index = table->size;
    table->entries[table->size++] = entry;
  }
  return entry->u.index;
}

void _qel_elf_strtab_addref(elf_strtab *table, uint64_t index) {
  if (index == 0 || index == elf_strtab_failure)
    return;
  if (table->section_size != 0 || index >= table->size) {
    QEL_ASSERT(module, false);
    return;
  }
  table->entries[index]->refcount++;
}

void _qel_elf_strtab_delref(elf_strtab *table, uint64_t index) {
  if (index == 0 || index == elf_strtab_failure)
    return;
  if (table->section_size != 0 || index >= table->size) {
    QEL_ASSERT(module, false);
    return;
  }
  elf_strtab_entry *entry = table->entries[index];
  if (entry->refcount == 0) {
    QEL_ASSERT(module, false);
    return;
  }
  entry->refcount--;
}

void _qel_elf_strtab_clear_all_refs(elf_strtab *table) {
  for (uint64_t i = 1; i < table->size; i++)
    table->entries[i]->refcount = 0;
}

uint64_t _qel_elf_strtab_size(const elf_strtab *table) {
  return table->section_size != 0 ? table->section_size : table->size;
}

void _qel_elf_strtab_finalize(elf_strtab *table) {
  elf_strtab_entry **array = nullptr;
  uint64_t amt = 0;
  if (table->size > 1)
    array = static_cast<elf_strtab_entry **>(qel_malloc2(table->size - 1, sizeof(elf_strtab_entry *)));

  for (uint64_t i = 1; i < table->size; i++) {
    elf_strtab_entry *e = table->entries[i];
    if (e->refcount == 0) {
      e->len = 0;
      continue;
    }
    if (array != nullptr) {
      e->len--;  // sorted without the NUL
      array[amt++] = e;
    }
  }

  if (array != nullptr && amt > 0) {
    qsort(array, (size_t)amt, sizeof(elf_strtab_entry *), strrevcmp);
    // Walk from the end: every string comes directly after its tails, so a
    // string is either a tail of the current keeper or a keeper itself.
    elf_strtab_entry *keeper = array[amt - 1];
    int keeper_len = keeper->len;
    keeper->len++;
    for (uint64_t j = amt - 1; j-- > 0;) {
      elf_strtab_entry *c = array[j];
      int clen = c->len;
      c->len++;
      if (is_suffix(c, clen, keeper, keeper_len)) {
        c->u.keeper = keeper;
        c->len = -c->len;
      } else {
        keeper = c;
        keeper_len = clen;
      }
    }
  }
  free(array);

  uint64_t off = 1;
  for (uint64_t i = 1; i < table->size; i++) {
    elf_strtab_entry *e = table->entries[i];
    if (e->len > 0) {
      e->u.offset = off;
      off += (uint64_t)e->len;
    }
  }
  table->section_size = off;

  for (uint64_t i = 1; i < table->size; i++) {
    elf_strtab_entry *e = table->entries[i];
    if (e->len < 0) {
      elf_strtab_entry *k = e->u.keeper;
      e->u.offset = k->u.offset + (uint64_t)k->len + (uint64_t)(int64_t)e->len;
    }
  }
}

uint64_t _qel_elf_strtab_offset(elf_strtab *table, uint64_t index) {
  if (index == 0)
    return 0;
  if (index >= table->size || table->section_size == 0) {
    QEL_ASSERT(module, false);
    return 0;
  }
  elf_strtab_entry *entry = table->entries[index];
  if (entry->refcount == 0) {
    QEL_ASSERT(module, false);
    return entry->u.offset;
  }
  entry->refcount--;
  return entry->u.offset;
}

bool _qel_elf_strtab_emit(qel_file *file, elf_strtab *table) {
  if (qel_bwrite("", 1, file) != 1)
    return false;
  uint64_t off = 1;
  for (uint64_t i = 1; i < table->size; i++) {
    elf_strtab_entry *e = table->entries[i];
    QEL_ASSERT(module, e->refcount == 0);
    if (e->len <= 0)
      continue;
    uint64_t len = (uint64_t)e->len;
    if (qel_bwrite(e->root.string, len, file) != len)
      return false;
    off += len;
  }
  QEL_ASSERT(module, off == table->section_size);
  return true;
}
