// The shared-object side of adding an ELF file's symbols: the names a
// shared object's ".dynamic" section gives, the snapshot that lets an
// as-needed library be tried and dropped again, and weak definitions paired
// with their strong aliases.
#include "qel/elflink/elflink-add.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "qel/elflink/elflink-dyn.h"
#include "support/objalloc.h"
#include "support/workers.h"

namespace {

constexpr const char *module = "qel/elflink-add-dyn";

// A string of the section `link`, from a dynamic entry's value.
const char *dynamic_string(qel_file *file, unsigned int link, uint64_t value) {
  if (value > UINT32_MAX) {
    qel_set_error(error_bad_value);
    return nullptr;
  }
  return qel_elf_string_from_elf_section(file, link, (unsigned int)value);
}

// A needed-list node on the file, with a copy of the name.
link_needed_list *new_needed_node(qel_file *file, const char *name) {
  size_t len = strlen(name) + 1;
  auto *copy = static_cast<char *>(qel_alloc(file, len));
  auto *node = static_cast<link_needed_list *>(qel_alloc(file, sizeof(link_needed_list)));
  if (copy == nullptr || node == nullptr)
    return nullptr;
  memcpy(copy, name, len);
  node->next = nullptr;
  node->by = file;
  node->name = copy;
  return node;
}

void append_list(link_needed_list **list, link_needed_list *nodes) {
  while (*list != nullptr)
    list = &(*list)->next;
  *list = nodes;
}

}  // namespace

bool elf_link_read_dynamic_names(qel_file *file, qel_link_info *info, elf_dynamic_names *names) {
  *names = elf_dynamic_names{};
  unsigned char *contents;
  size_t count;
  unsigned int link;
  if (!elf_read_dynamic_section(file, &contents, &count, &link))
    return false;
  if (contents == nullptr)
    return true;
  struct free_guard {
    unsigned char *p;
    ~free_guard() { free(p); }
  } guard{contents};

  elf_link_hash_table *htab = elf_hash_table(info);
  const elf_size_info *size = elf_size_of(file);
  link_needed_list *runpath = nullptr, **runpath_tail = &runpath;
  link_needed_list *rpath = nullptr, **rpath_tail = &rpath;
  bool runpath_seen = false;
  for (size_t i = 0; i < count; i++) {
    elf_internal_dyn dyn;
    size->swap_dyn_in(file, contents + i * size->dyn_size, &dyn);
    link_needed_list ***tail = nullptr;
    switch (dyn.d_tag) {
    case elfdyn::DT_SONAME:
      names->soname = dynamic_string(file, link, dyn.d_val);
      if (names->soname == nullptr)
        return false;
      continue;
    case elfdyn::DT_AUDIT:
      names->audit = dynamic_string(file, link, dyn.d_val);
      if (names->audit == nullptr)
        return false;
      continue;
    case elfdyn::DT_NEEDED: break;
    case elfdyn::DT_RUNPATH:
      runpath_seen = true;
      tail = &runpath_tail;
      break;
    case elfdyn::DT_RPATH:
      if (runpath_seen)
        continue;
      tail = &rpath_tail;
      break;
    default: continue;
    }
    const char *name = dynamic_string(file, link, dyn.d_val);
    if (name == nullptr)
      return false;
    link_needed_list *node = new_needed_node(file, name);
    if (node == nullptr)
      return false;
    if (tail == nullptr) {
      append_list(&htab->needed, node);
    } else {
      **tail = node;
      *tail = &node->next;
    }
  }
  append_list(&htab->runpath, runpath != nullptr ? runpath : rpath);
  return true;
}

// ---- The as-needed snapshot ----

namespace {

// Entries of the buckets ahead of the one being copied are loaded
// meanwhile: the copy otherwise waits on one memory read per entry.
constexpr uint32_t snapshot_lookahead = 16;

// The entries of buckets [first, last), in bucket and chain order.
template <typename Fn> void for_each_entry_in(qel_hash_table *ht, uint32_t first, uint32_t last, Fn fn) {
  unsigned int entsize = ht->entsize;
  for (uint32_t i = first; i < last; i++) {
    if (i + snapshot_lookahead < last && ht->buckets[i + snapshot_lookahead] != nullptr)
      elf_prefetch_hash_entry(ht->buckets[i + snapshot_lookahead], entsize);
    for (qel_hash_entry *p = ht->buckets[i]; p != nullptr; p = p->next) {
      if (p->next != nullptr)
        elf_prefetch_hash_entry(p->next, entsize);
      fn(p);
    }
  }
}

template <typename Fn> void for_each_entry(qel_hash_table *ht, Fn fn) {
  for_each_entry_in(ht, 0, ht->size, fn);
}

// Saved entries ahead of the one being put back whose places are loaded.
constexpr size_t restore_lookahead = 8;

// One saved entry: where it lives, then its bytes.
constexpr size_t saved_header = sizeof(qel_hash_entry *);

// The table is saved in this many runs of buckets, whatever the number of
// threads that copy them, so the saved bytes are the same in any case.
constexpr size_t snapshot_slices = 64;
// Below this many entries the copy is not worth handing to the workers:
// a link that has not started its threads yet (they start with the first
// task) would start them for a copy of a few hundred kilobytes.
constexpr uint32_t snapshot_parallel_entries = 16384;

// Bucket i's run is [slice_first(size, i), slice_first(size, i + 1)).
uint32_t slice_first(uint32_t size, size_t slice) {
  return (uint32_t)((uint64_t)size * slice / snapshot_slices);
}

bool reserve_slice(elf_as_needed_slice &s, size_t more) {
  if (s.capacity - s.used >= more)
    return true;
  size_t want = std::max(s.capacity * 2, s.used + more);
  // An empty buffer has nothing worth copying: the last snapshot's bytes.
  if (s.used == 0) {
    free(s.data);
    s.data = nullptr;
    s.capacity = 0;
  }
  auto *grown = static_cast<unsigned char *>(realloc(s.data, want));
  if (grown == nullptr)
    return false;
  s.data = grown;
  s.capacity = want;
  return true;
}

bool save_entry(elf_as_needed_slice &s, qel_hash_entry *p, unsigned int entsize) {
  if (!reserve_slice(s, saved_header + entsize))
    return false;
  memcpy(s.data + s.used, &p, saved_header);
  memcpy(s.data + s.used + saved_header, p, entsize);
  s.used += saved_header + entsize;
  return true;
}

// Copies one run of buckets and their entries. It only reads the table and
// writes its own slice, so the runs may be copied by several threads.
void save_slice(qel_hash_table *ht, elf_as_needed_store *store, size_t slice) {
  elf_as_needed_slice &s = store->slices[slice];
  uint32_t first = slice_first(ht->size, slice), last = slice_first(ht->size, slice + 1);
  unsigned int entsize = ht->entsize;
  s.used = 0;
  s.failed = false;
  if (first == last)
    return;
  memcpy(store->bucket_copy.data() + first, ht->buckets + first, (size_t)(last - first) * sizeof(qel_hash_entry *));
  // Room for the run's share of the entries, what chains of uneven length
  // bring, and a few warning targets.
  size_t share = (size_t)ht->count / snapshot_slices + 1;
  if (!reserve_slice(s, (share + share / 4 + 16) * (saved_header + entsize))) {
    s.failed = true;
    return;
  }
  for_each_entry_in(ht, first, last, [&](qel_hash_entry *p) {
    if (s.failed)
      return;
    auto *h = reinterpret_cast<link_hash_entry *>(p);
    if (!save_entry(s, p, entsize) || (h->type == link_hash_warning && !save_entry(s, &h->u.i.link->root, entsize)))
      s.failed = true;
  });
}

// Puts back the saved entries of one slice, in their order; false when the
// records do not fill it exactly. Every entry is saved in one slice only (a
// warning's target with its warning), so slices may be put back by several
// threads.
bool restore_slice(const elf_as_needed_slice &s, unsigned int entsize) {
  const size_t record = saved_header + entsize;
  const unsigned char *in = s.data;
  const unsigned char *end = in + s.used;
  auto saved_place = [](const unsigned char *r) {
    qel_hash_entry *p;
    memcpy(&p, r, saved_header);
    return p;
  };
  auto saved_type = [](const unsigned char *r) {
    link_hash_entry e;
    memcpy(static_cast<void *>(&e), r + saved_header, sizeof e);
    return e.type;
  };
  for (; (size_t)(end - in) >= record; in += record) {
    // The places a few records on are about to be written.
    if ((size_t)(end - in) >= (restore_lookahead + 1) * record)
      elf_prefetch_hash_entry(saved_place(in + restore_lookahead * record), entsize);
    qel_hash_entry *p = saved_place(in);
    auto *h = reinterpret_cast<link_hash_entry *>(p);
    link_hash_type old_type = saved_type(in);
    if (old_type == link_hash_warning) {
      // Its target follows, restored as it was.
      memcpy(p, in + saved_header, entsize);
      in += record;
      if ((size_t)(end - in) >= record)
        memcpy(saved_place(in), in + saved_header, entsize);
      continue;
    }
    if (old_type == link_hash_common && h->type == link_hash_common) {
      // The library may still be loaded at run time by another one.
      qel_size common_size = h->u.c.size;
      unsigned int common_align = h->u.c.common_info->alignment_power;
      memcpy(p, in + saved_header, entsize);
      if (common_size > h->u.c.size)
        h->u.c.size = common_size;
      if (common_align > h->u.c.common_info->alignment_power)
        h->u.c.common_info->alignment_power = common_align;
      continue;
    }
    memcpy(p, in + saved_header, entsize);
  }
  return in == end;
}

}  // namespace

elf_as_needed_store::~elf_as_needed_store() {
  for (elf_as_needed_slice &s : slices)
    free(s.data);
}

elf_as_needed_snapshot::~elf_as_needed_snapshot() {
  elf_as_needed_release(this);
}

void elf_as_needed_release(elf_as_needed_snapshot *snap) {
  snap->taken = false;
  if (snap->store == nullptr)
    return;
  if (*snap->home == nullptr)
    *snap->home = snap->store;
  else
    delete snap->store;
  snap->store = nullptr;
}

bool elf_as_needed_save(qel_link_info *info, link_hash_entry **hashes, size_t count, elf_as_needed_snapshot *snap) {
  link_hash_table *table = info->hash;
  qel_hash_table *ht = &table->table;
  elf_link_hash_table *htab = elf_hash_table(info);
  elf_as_needed_release(snap);
  snap->home = &htab->as_needed_spare;
  snap->store = htab->as_needed_spare != nullptr ? htab->as_needed_spare : new elf_as_needed_store;
  htab->as_needed_spare = nullptr;
  elf_as_needed_store *store = snap->store;
  snap->buckets = ht->buckets;
  snap->size = ht->size;
  snap->count = ht->count;
  if (store->bucket_copy.size() < ht->size)
    store->bucket_copy.resize(ht->size);
  store->slices.resize(snapshot_slices);
  snap->hashes_copy.assign(hashes, hashes + count);
  if (ht->count >= snapshot_parallel_entries)
    workers_for_each(snapshot_slices, [&](size_t i) { save_slice(ht, store, i); });
  else
    for (size_t i = 0; i < snapshot_slices; i++)
      save_slice(ht, store, i);
  for (const elf_as_needed_slice &s : store->slices)
    if (s.failed) {
      qel_set_error(error_no_memory);
      return false;
    }
  snap->undefs = table->undefs;
  snap->undefs_tail = table->undefs_tail;
  snap->dynsymcount = htab->dynsymcount;
  snap->mark = qel_hash_allocate(ht, 1);
  if (snap->mark == nullptr)
    return false;
  snap->taken = true;
  return true;
}

void elf_as_needed_restore(qel_link_info *info, link_hash_entry **hashes, size_t count, elf_as_needed_snapshot *snap) {
  link_hash_table *table = info->hash;
  qel_hash_table *ht = &table->table;
  elf_link_hash_table *htab = elf_hash_table(info);
  unsigned int entsize = ht->entsize;

  // Every symbol made dynamic since, old or new, gives its name back (the
  // entry a warning stands for too: it is in no chain of its own). Dynamic
  // indexes are handed out from the running count, so while it stands where
  // it stood no entry has one of its own.
  auto give_back = [&](elf_link_hash_entry *h) {
    if (h->dynindx != -1 && (uint64_t)h->dynindx >= snap->dynsymcount)
      _qel_elf_strtab_delref(htab->dynstr, h->dynstr_index);
  };
  if (htab->dynsymcount != snap->dynsymcount && htab->dynstr != nullptr)
    for_each_entry(ht, [&](qel_hash_entry *p) {
      auto *h = reinterpret_cast<link_hash_entry *>(p);
      give_back(elf_entry(h));
      if (h->type == link_hash_warning && h->u.i.link != nullptr)
        give_back(elf_entry(h->u.i.link));
    });

  // The table may have grown since: its old bucket array is still allocated
  // (it came before the mark) but was emptied by the rehash.
  ht->buckets = snap->buckets;
  ht->size = snap->size;
  ht->count = snap->count;
  std::copy(snap->store->bucket_copy.begin(), snap->store->bucket_copy.begin() + snap->size, ht->buckets);
  if (count != 0)
    std::copy(snap->hashes_copy.begin(), snap->hashes_copy.end(), hashes);
  table->undefs = snap->undefs;
  table->undefs_tail = snap->undefs_tail;

  // The saved entries: each gets its old bytes back.
  std::vector<elf_as_needed_slice> &slices = snap->store->slices;
  std::vector<unsigned char> whole(slices.size());
  if (snap->count >= snapshot_parallel_entries)
    workers_for_each(slices.size(), [&](size_t i) { whole[i] = restore_slice(slices[i], entsize); });
  else
    for (size_t i = 0; i < slices.size(); i++)
      whole[i] = restore_slice(slices[i], entsize);
  for (unsigned char ok : whole)
    QEL_ASSERT(module, ok);
  objalloc_free_block(ht->memory, snap->mark);
  elf_as_needed_release(snap);
}

// ---- Weak definitions and their strong aliases ----

bool elf_link_pair_weak_definitions(qel_link_info *info, const elf_backend_data *bed,
                                    const std::vector<elf_link_hash_entry *> &weaks, elf_link_hash_entry **hashes,
                                    size_t count) {
  if (weaks.empty())
    return true;
  std::vector<elf_link_hash_entry *> sorted;
  sorted.reserve(count);
  for (size_t i = 0; i < count; i++) {
    elf_link_hash_entry *h = hashes[i];
    if (h != nullptr && h->root.type == link_hash_defined && !elf_bed_is_function_type(bed, h->sym_type))
      sorted.push_back(h);
  }
  auto less = [](elf_link_hash_entry *a, elf_link_hash_entry *b) { return elf_sort_symbol(&a, &b) < 0; };
  std::stable_sort(sorted.begin(), sorted.end(), less);

  for (elf_link_hash_entry *h : weaks) {
    h->u.weakdef = nullptr;
    QEL_ASSERT(module, elf_defined(h) || h->root.type == link_hash_common || h->root.type == link_hash_indirect);
    if (!elf_defined(h))
      continue;
    qel_vma vlook = h->root.u.def.value;
    qel_section *slook = h->root.u.def.section;
    // The run of strong definitions at the same value in the same section.
    auto at_place = [&](elf_link_hash_entry *e) {
      return e->root.u.def.value == vlook && e->root.u.def.section == slook;
    };
    auto first = std::partition_point(sorted.begin(), sorted.end(), [&](elf_link_hash_entry *e) {
      int64_t vdiff = (int64_t)(e->root.u.def.value - vlook);
      if (vdiff != 0)
        return vdiff < 0;
      return e->root.u.def.section->id < slook->id;
    });
    auto last = first;
    while (last != sorted.end() && at_place(*last))
      ++last;
    elf_link_hash_entry *alias = nullptr;
    for (auto it = last; it != first;) {
      --it;
      if (*it != h) {
        alias = *it;
        break;
      }
    }
    if (alias == nullptr)
      continue;
    h->u.weakdef = alias;
    if (h->dynindx != -1 && alias->dynindx == -1) {
      if (!qel_elf_link_record_dynamic_symbol(info, alias))
        return false;
    } else if (alias->dynindx != -1 && h->dynindx == -1) {
      if (!qel_elf_link_record_dynamic_symbol(info, h))
        return false;
    }
  }
  return true;
}
