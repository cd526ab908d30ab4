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

template <typename Fn> void for_each_entry(qel_hash_table *ht, Fn fn) {
  unsigned int entsize = ht->entsize;
  for (uint32_t i = 0; i < ht->size; i++) {
    if (i + snapshot_lookahead < ht->size && ht->buckets[i + snapshot_lookahead] != nullptr)
      elf_prefetch_hash_entry(ht->buckets[i + snapshot_lookahead], entsize);
    for (qel_hash_entry *p = ht->buckets[i]; p != nullptr; p = p->next) {
      if (p->next != nullptr)
        elf_prefetch_hash_entry(p->next, entsize);
      fn(p);
    }
  }
}

// Saved entries ahead of the one being put back whose places are loaded.
constexpr size_t restore_lookahead = 8;

// One saved entry: where it lives, then its bytes.
constexpr size_t saved_header = sizeof(qel_hash_entry *);

void save_entry(std::vector<unsigned char> &out, qel_hash_entry *p, unsigned int entsize) {
  size_t at = out.size();
  out.resize(at + saved_header + entsize);
  memcpy(out.data() + at, &p, saved_header);
  memcpy(out.data() + at + saved_header, p, entsize);
}

}  // namespace

bool elf_as_needed_save(qel_link_info *info, link_hash_entry **hashes, size_t count, elf_as_needed_snapshot *snap) {
  link_hash_table *table = info->hash;
  qel_hash_table *ht = &table->table;
  unsigned int entsize = ht->entsize;
  snap->buckets = ht->buckets;
  snap->size = ht->size;
  snap->count = ht->count;
  snap->bucket_copy.assign(ht->buckets, ht->buckets + ht->size);
  snap->hashes_copy.assign(hashes, hashes + count);
  // Warning entries come with their targets: room for a few of them.
  snap->entries.clear();
  snap->entries.reserve(((size_t)ht->count + ht->count / 64 + 16) * (saved_header + entsize));
  for_each_entry(ht, [&](qel_hash_entry *p) {
    save_entry(snap->entries, p, entsize);
    auto *h = reinterpret_cast<link_hash_entry *>(p);
    if (h->type == link_hash_warning)
      save_entry(snap->entries, &h->u.i.link->root, entsize);
  });
  snap->undefs = table->undefs;
  snap->undefs_tail = table->undefs_tail;
  snap->dynsymcount = elf_hash_table(info)->dynsymcount;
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
  std::copy(snap->bucket_copy.begin(), snap->bucket_copy.end(), ht->buckets);
  if (count != 0)
    std::copy(snap->hashes_copy.begin(), snap->hashes_copy.end(), hashes);
  table->undefs = snap->undefs;
  table->undefs_tail = snap->undefs_tail;

  // The saved entries in their order: each gets its old bytes back.
  const size_t record = saved_header + entsize;
  const unsigned char *in = snap->entries.data();
  const unsigned char *end = in + snap->entries.size();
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
  QEL_ASSERT(module, in == end);
  objalloc_free_block(ht->memory, snap->mark);
  snap->taken = false;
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
