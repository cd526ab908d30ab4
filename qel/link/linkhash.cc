// The link hash table: the global symbol table of one link, its entries,
// the plain and --wrap lookups, the traversal and the list of undefined
// symbols.
#include "qel/core/libqel.h"

#include <cstdlib>
#include <cstring>

qel_hash_entry *_qel_link_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *string) {
  if (entry == nullptr) {
    entry = static_cast<qel_hash_entry *>(qel_hash_allocate(table, sizeof(link_hash_entry)));
    if (entry == nullptr)
      return nullptr;
  }
  entry = qel_hash_newfunc(entry, table, string);
  if (entry) {
    auto *h = reinterpret_cast<link_hash_entry *>(entry);
    h->type = link_hash_new;
    h->non_ir_ref = 0;
    h->undef_next = nullptr;
    memset(&h->u, 0, sizeof(h->u));
  }
  return entry;
}

qel_hash_entry *_qel_generic_link_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *string) {
  if (entry == nullptr) {
    entry = static_cast<qel_hash_entry *>(qel_hash_allocate(table, sizeof(generic_link_hash_entry)));
    if (entry == nullptr)
      return nullptr;
  }
  entry = _qel_link_hash_newfunc(entry, table, string);
  if (entry) {
    auto *g = reinterpret_cast<generic_link_hash_entry *>(entry);
    g->written = false;
    g->sym = nullptr;
  }
  return entry;
}

bool _qel_link_hash_table_init(link_hash_table *table, qel_file *, qel_hash_newfunc_type newfunc,
                               unsigned int entsize) {
  table->undefs = nullptr;
  table->undefs_tail = nullptr;
  table->table_kind = table_kind_generic;
  table->walk_order = link_walk_order{};
  return qel_hash_table_init(&table->table, newfunc, entsize);
}

link_hash_table *_qel_generic_link_hash_table_create(qel_file *file) {
  auto *ret = static_cast<link_hash_table *>(qel_malloc(sizeof(link_hash_table)));
  if (ret == nullptr)
    return nullptr;
  if (!_qel_link_hash_table_init(ret, file, _qel_generic_link_hash_newfunc, sizeof(generic_link_hash_entry))) {
    free(ret);
    return nullptr;
  }
  return ret;
}

void _qel_generic_link_hash_table_free(link_hash_table *table) {
  free(table->walk_order.entries);
  qel_hash_table_free(&table->table);
  free(table);
}

namespace {

bool is_link(const link_hash_entry *h) {
  return h->type == link_hash_indirect || h->type == link_hash_warning;
}

// Follows indirect and warning links to the real entry. A chain that comes
// back on itself ends at the entry where the loop is detected (the caller
// reports loops when they are made; this only keeps a lookup from hanging).
link_hash_entry *follow_links(link_hash_entry *h) {
  link_hash_entry *slow = h;
  unsigned long steps = 0;
  while (is_link(h) && h->u.i.link != nullptr) {
    h = h->u.i.link;
    if ((++steps & 1) == 0)
      slow = slow->u.i.link;
    if (h == slow && is_link(h))
      break;
  }
  return h;
}

}  // namespace

link_hash_entry *qel_link_hash_lookup(link_hash_table *table, const char *string, bool create, bool copy, bool follow) {
  auto *ret = reinterpret_cast<link_hash_entry *>(qel_hash_lookup(&table->table, string, create, copy));
  if (follow && ret != nullptr)
    ret = follow_links(ret);
  return ret;
}

link_hash_entry *qel_link_hash_lookup_hashed(link_hash_table *table, const char *string, uint32_t hash, bool create,
                                             bool copy, bool follow) {
  auto *ret = reinterpret_cast<link_hash_entry *>(qel_hash_lookup_hashed(&table->table, string, hash, create, copy));
  if (follow && ret != nullptr)
    ret = follow_links(ret);
  return ret;
}

link_hash_entry *qel_wrapped_link_hash_lookup(qel_file *file, qel_link_info *info, const char *string, bool create,
                                              bool copy, bool follow) {
  if (info->wrap_hash == nullptr)
    return qel_link_hash_lookup(info->hash, string, create, copy, follow);

  const char *l = string;
  char prefix = '\0';
  if (*l != '\0' && ((file && *l == file->target->symbol_leading_char) || *l == info->wrap_char)) {
    prefix = *l;
    l++;
  }
  static const char wrap[] = "__wrap_";
  static const char real[] = "__real_";

  if (qel_hash_lookup(info->wrap_hash, l, false, false) != nullptr) {
    size_t len = strlen(l);
    char *n = static_cast<char *>(qel_malloc(len + sizeof wrap + 2));
    if (n == nullptr)
      return nullptr;
    char *p = n;
    if (prefix)
      *p++ = prefix;
    memcpy(p, wrap, sizeof wrap - 1);
    memcpy(p + sizeof wrap - 1, l, len + 1);
    link_hash_entry *h = qel_link_hash_lookup(info->hash, n, create, true, follow);
    free(n);
    return h;
  }

  if (strncmp(l, real, sizeof real - 1) == 0 &&
      qel_hash_lookup(info->wrap_hash, l + sizeof real - 1, false, false) != nullptr) {
    const char *rest = l + sizeof real - 1;
    size_t len = strlen(rest);
    char *n = static_cast<char *>(qel_malloc(len + 2));
    if (n == nullptr)
      return nullptr;
    char *p = n;
    if (prefix)
      *p++ = prefix;
    memcpy(p, rest, len + 1);
    link_hash_entry *h = qel_link_hash_lookup(info->hash, n, create, true, follow);
    free(n);
    return h;
  }

  return qel_link_hash_lookup(info->hash, string, create, copy, follow);
}

namespace {

// How far ahead of the visited entry a walk loads entries: in buckets for a
// walk through the chains (about `chain_entries_ahead` entries at the
// table's fill), in entries for a walk down the list. The names are loaded
// half as far ahead, from entries loaded by then.
constexpr uint32_t chain_entries_ahead = 16;
constexpr uint32_t min_buckets_ahead = 16;
constexpr uint32_t max_buckets_ahead = 1024;
constexpr uint32_t listed_entries_ahead = 16;

// Starts loading an entry of `entsize` bytes into the cache: whole up to
// four cache lines, else its first line.
void prefetch_entry(const qel_hash_entry *e, unsigned int entsize) {
  constexpr unsigned int line = 64, whole_up_to = 4 * line;
  const char *p = reinterpret_cast<const char *>(e);
  unsigned int last = entsize <= whole_up_to && entsize != 0 ? entsize - 1 : 0;
  for (unsigned int off = 0; off < last; off += line)
    __builtin_prefetch(p + off);
  __builtin_prefetch(p + last);
}

uint32_t buckets_ahead(const qel_hash_table *ht) {
  if (ht->count == 0)
    return min_buckets_ahead;
  uint64_t ahead = uint64_t{chain_entries_ahead} * ht->size / ht->count;
  return ahead < min_buckets_ahead   ? min_buckets_ahead
         : ahead > max_buckets_ahead ? max_buckets_ahead
                                     : static_cast<uint32_t>(ahead);
}

bool visit(qel_hash_entry *entry, bool (*func)(link_hash_entry *, void *), void *info) {
  auto *h = reinterpret_cast<link_hash_entry *>(entry);
  // Callers never see warning entries: the entry a warning names stands in
  // its place.
  if (h->type == link_hash_warning && h->u.i.link != nullptr)
    h = h->u.i.link;
  return func(h, info);
}

bool order_matches(const link_walk_order *order, const qel_hash_table *ht) {
  return order->entries != nullptr && order->count == ht->count && order->table_count == ht->count &&
         order->buckets == ht->buckets && order->size == ht->size;
}

// Makes room to list every entry of the table; false (nothing listed) when
// there is no memory for it.
bool start_order(link_walk_order *order, const qel_hash_table *ht) {
  order->count = 0;
  order->table_count = ~uint32_t{0};
  if (order->capacity < ht->count) {
    auto *entries = static_cast<qel_hash_entry **>(realloc(order->entries, sizeof(qel_hash_entry *) * ht->count));
    if (entries == nullptr)
      return false;
    order->entries = entries;
    order->capacity = ht->count;
  }
  return true;
}

// Walks through the chains from entry `p` of bucket `i`'s chain on; with
// `order`, lists the entries visited (up to its capacity). False when
// `func` stopped the walk.
bool walk_chains(qel_hash_table *ht, uint32_t i, qel_hash_entry *p, bool (*func)(link_hash_entry *, void *), void *info,
                 bool names, link_walk_order *order) {
  unsigned int entsize = ht->entsize;
  uint32_t ahead = buckets_ahead(ht), names_ahead = ahead / 2;
  while (i < ht->size) {
    if (i + ahead < ht->size && ht->buckets[i + ahead] != nullptr)
      prefetch_entry(ht->buckets[i + ahead], entsize);
    if (names && i + names_ahead < ht->size && ht->buckets[i + names_ahead] != nullptr)
      __builtin_prefetch(ht->buckets[i + names_ahead]->string);
    for (qel_hash_entry *next; p != nullptr; p = next) {
      if (p->next != nullptr)
        prefetch_entry(p->next, entsize);
      if (order != nullptr && order->count < order->capacity)
        order->entries[order->count++] = p;
      if (!visit(p, func, info))
        return false;
      next = p->next;
    }
    if (++i < ht->size)
      p = ht->buckets[i];
  }
  return true;
}

// Walks down the list of the last complete walk. An entry added by `func`
// may land in a chain ahead, where a walk through the chains meets it: from
// there on the walk goes through the chains.
void walk_listed(qel_hash_table *ht, link_walk_order *order, bool (*func)(link_hash_entry *, void *), void *info,
                 bool names) {
  unsigned int entsize = ht->entsize;
  uint32_t count = ht->count, n = order->count;
  qel_hash_entry **entries = order->entries;
  for (uint32_t k = 0; k < n; k++) {
    if (k + listed_entries_ahead < n)
      prefetch_entry(entries[k + listed_entries_ahead], entsize);
    if (names && k + listed_entries_ahead / 2 < n)
      __builtin_prefetch(entries[k + listed_entries_ahead / 2]->string);
    qel_hash_entry *p = entries[k];
    if (!visit(p, func, info))
      return;
    if (ht->count != count) {
      walk_chains(ht, p->hash % ht->size, p->next, func, info, names, nullptr);
      return;
    }
  }
}

}  // namespace

void qel_link_hash_walk(link_hash_table *table, bool (*func)(link_hash_entry *, void *), void *info, bool names) {
  qel_hash_table *ht = &table->table;
  link_walk_order *order = &table->walk_order;
  ht->frozen = 1;
  if (order_matches(order, ht)) {
    walk_listed(ht, order, func, info, names);
  } else {
    bool listing = start_order(order, ht);
    bool complete =
        walk_chains(ht, 0, ht->size != 0 ? ht->buckets[0] : nullptr, func, info, names, listing ? order : nullptr);
    // Only a walk that met every entry, of a table that kept its shape,
    // gives the order of the next ones.
    if (listing && complete) {
      order->buckets = ht->buckets;
      order->size = ht->size;
      order->table_count = ht->count;
    }
  }
  ht->frozen = 0;
}

void qel_link_hash_traverse(link_hash_table *table, bool (*func)(link_hash_entry *, void *), void *info) {
  qel_link_hash_walk(table, func, info, false);
}

void qel_link_add_undef(link_hash_table *table, link_hash_entry *entry) {
  QEL_ASSERT("qel/linker", entry->undef_next == nullptr);
  if (table->undefs_tail != nullptr)
    table->undefs_tail->undef_next = entry;
  else
    table->undefs = entry;
  table->undefs_tail = entry;
}

void qel_link_repair_undef_list(link_hash_table *table) {
  link_hash_entry **pun = &table->undefs;
  link_hash_entry *previous = nullptr;
  while (*pun != nullptr) {
    link_hash_entry *h = *pun;
    if (h->type == link_hash_new || h->type == link_hash_undefweak) {
      *pun = h->undef_next;
      h->undef_next = nullptr;
      if (h == table->undefs_tail) {
        table->undefs_tail = previous;
        break;
      }
    } else {
      previous = h;
      pun = &h->undef_next;
    }
  }
}

qel_file *hash_entry_qel(link_hash_entry *entry) {
  while (entry->type == link_hash_warning && entry->u.i.link != nullptr)
    entry = entry->u.i.link;
  switch (entry->type) {
  case link_hash_undefined:
  case link_hash_undefweak: return entry->u.undef.owner_file;
  case link_hash_defined:
  case link_hash_defweak: return entry->u.def.section ? entry->u.def.section->owner : nullptr;
  case link_hash_common:
    return entry->u.c.common_info && entry->u.c.common_info->section ? entry->u.c.common_info->section->owner : nullptr;
  default: return nullptr;
  }
}

bool _qel_link_indirect_loop_p(qel_file *file, link_hash_entry *entry, link_hash_entry *target) {
  // Walk the chain from the target; it is a loop when it reaches the entry
  // or comes back on itself.
  link_hash_entry *h = target;
  link_hash_entry *slow = target;
  unsigned long steps = 0;
  bool loop = false;
  while (true) {
    if (h == entry) {
      loop = true;
      break;
    }
    if (!is_link(h) || h->u.i.link == nullptr)
      break;
    h = h->u.i.link;
    if ((++steps & 1) == 0)
      slow = slow->u.i.link;
    if (h == slow && h != entry) {
      loop = true;
      break;
    }
  }
  if (!loop)
    return false;
  _qel_error_handler("%B: indirect symbol `%s' to `%s' is a loop", file, entry->root.string, target->root.string);
  qel_set_error(error_invalid_operation);
  return true;
}
