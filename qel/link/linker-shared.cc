// Services of the generic linker shared by the driver and the format
// linkers: the table of already-linked (link-once) sections, moving symbols
// out of output sections that were removed, placing a common symbol at the
// end of its common section, and the version-script node of a symbol.
#include <cstdlib>
#include <cstring>

#include "qel/core/libqel.h"
#include "qel/link/linker.h"

namespace {

// Decides which copy of a link-once section stays, and settles symbols late in a link. One global
// hash table maps a section name to the sections kept under it; it must be initialised before
// lookups and inserts, and is finished once freed. A section given to
// _qel_generic_section_already_linked either becomes the kept copy of its name or is passed to
// _qel_handle_already_linked, where true means it is dropped. The other functions do not use the
// table: they rebase symbols of removed output sections onto a neighbour, turn commons into
// definitions, and pick a version node together with a hide flag.
constexpr const char *module = "qel/linker";

qel_hash_entry *already_linked_newfunc(qel_hash_entry *, qel_hash_table *table, const char *) {
  // Always a new record, never one handed in.
  auto *ret = static_cast<already_linked_hash_entry *>(qel_hash_allocate(table, sizeof(already_linked_hash_entry)));
  if (ret == nullptr)
    return nullptr;
  // A null list marks a name that has no section yet, which is how the first section of a name is
  // told from a duplicate.
  ret->entry = nullptr;
  return &ret->root;
}

bool is_plugin_file(const qel_file *file) {
  return file != nullptr && (file->flags & plugin) != 0;
}

bool removed_from_list(const qel_file *file, const qel_section *s) {
  return qel_section_removed_from_list(file, s);
}

}  // namespace

qel_hash_table _qel_section_already_linked_table;

bool qel_section_already_linked_table_init() {
  return qel_hash_table_init_n(&_qel_section_already_linked_table, already_linked_newfunc,
                               sizeof(already_linked_hash_entry), 42);
}

// Creates an empty record for an unknown name, so null means failure and not absence. The cast
// back from the hash entry relies on root being the record's first member.
already_linked_hash_entry *qel_section_already_linked_table_lookup(const char *name) {
  return reinterpret_cast<already_linked_hash_entry *>(
      qel_hash_lookup(&_qel_section_already_linked_table, name, true, false));
}

// Pushes the section on the front of the name's list, and leaves the list unchanged on failure.
// The generic path inserts only the first section of a name.
bool qel_section_already_linked_table_insert(already_linked_hash_entry *entry, qel_section *section) {
  auto *l = static_cast<already_linked_section *>(
      qel_hash_allocate(&_qel_section_already_linked_table, sizeof(already_linked_section)));
  if (l == nullptr)
    return false;
  l->sec = section;
  l->next = entry->entry;
  entry->entry = l;
  return true;
}

void qel_section_already_linked_table_traverse(bool (*func)(qel_hash_entry *, void *), void *info) {
  qel_hash_traverse(&_qel_section_already_linked_table, func, info);
}

void qel_section_already_linked_table_free() {
  qel_hash_table_free(&_qel_section_already_linked_table);
}

// Returns true if sec is to be dropped, false if it takes the kept section's place. The checks
// only report: a duplicate whose size or contents differ is still dropped.
bool _qel_handle_already_linked(qel_section *sec, already_linked_section *l, qel_link_info *info) {
  qel_section *kept = l->sec;
  switch (sec->flags & sec_link_duplicates) {
  case sec_link_duplicates_discard:
    // After link-time optimisation the real object replaces the
    // plug-in's stand-in.
    if (info->loading_lto_outputs && is_plugin_file(kept->owner)) {
      // Storing sec here makes later duplicates of the name compare against it, and false tells
      // the caller to keep it in the link.
      l->sec = sec;
      return false;
    }
    break;

  case sec_link_duplicates_one_only:
    info->callbacks->einfo("%B: ignoring duplicate section `%A'\n", sec->owner, sec);
    break;

  case sec_link_duplicates_same_size:
    if (is_plugin_file(kept->owner))
      break;
    if (sec->size != kept->size)
      info->callbacks->einfo("%B: duplicate section `%A' has different size\n", sec->owner, sec);
    break;

  case sec_link_duplicates_same_contents:
    if (is_plugin_file(kept->owner))
      break;
    if (sec->size != kept->size) {
      info->callbacks->einfo("%B: duplicate section `%A' has different size\n", sec->owner, sec);
    } else if (sec->size != 0) {
      // Both pointers start null because the frees below run on every path: if reading sec fails,
      // the kept section is not read and free gets null.
      qel_byte *sec_contents = nullptr;
      qel_byte *kept_contents = nullptr;
      if (!qel_malloc_and_get_section(sec->owner, sec, &sec_contents))
        info->callbacks->einfo("%B: could not read contents of section `%A'\n", sec->owner, sec);
      else if (!qel_malloc_and_get_section(kept->owner, kept, &kept_contents))
        info->callbacks->einfo("%B: could not read contents of section `%A'\n", kept->owner, kept);
      else if (memcmp(sec_contents, kept_contents, sec->size) != 0)
        info->callbacks->einfo("%B: duplicate section `%A' has different contents\n", sec->owner, sec);
      free(sec_contents);
      free(kept_contents);
    }
    break;
  }
  // The duplicate is not placed; its symbols resolve to the kept copy.
  sec->output_section = qel_abs_section_ptr;
  sec->kept_section = kept;
  return true;
}

// Sections that are not link-once, or that belong to a group, return false without touching the
// table.
bool _qel_generic_section_already_linked(qel_file *, qel_section *sec, qel_link_info *info) {
  if ((sec->flags & sec_link_once) == 0 || (sec->flags & sec_group) != 0)
    return false;
  already_linked_hash_entry *already_linked_list = qel_section_already_linked_table_lookup(sec->name);
  if (already_linked_list == nullptr) {
    info->callbacks->einfo("%F%P: already_linked_table: %E\n");
    return false;
  }
  if (already_linked_list->entry != nullptr)
    return _qel_handle_already_linked(sec, already_linked_list->entry, info);
  // The first section of a name stays in the link.
  if (!qel_section_already_linked_table_insert(already_linked_list, sec))
    info->callbacks->einfo("%F%P: already_linked_table: %E\n");
  return false;
}

// Picks the section that takes over a symbol at addr once s is gone: the nearest remaining one on
// either side, or the absolute section if there is none. It depends on s still holding its prev
// pointer after being unlinked.
qel_section *_qel_nearby_section(qel_file *obfd, qel_section *s, qel_vma addr) {
  qel_section *prev = s->prev;
  while (prev != nullptr && ((prev->flags & sec_exclude) != 0 || removed_from_list(obfd, prev)))
    prev = prev->prev;
  // From the successor of s's previous section: sections added after s was
  // removed are reached too.
  qel_section *next = s->prev != nullptr ? s->prev->next : obfd->sections;
  while (next != nullptr && ((next->flags & sec_exclude) != 0 || removed_from_list(obfd, next)))
    next = next->next;

  if (prev == nullptr)
    return next != nullptr ? next : qel_abs_section_ptr;
  if (next == nullptr)
    return prev;
  qel_section *best = next;
  // The next section is the default, and the first differing property decides, in the order
  // alloc/load/thread-local, read-only, code. For example, with s and prev read-only and next
  // writable but otherwise alike, next differs from s, so prev wins. The load flag of s itself is
  // not compared; a loaded prev simply beats an unloaded next.
  if (((prev->flags ^ next->flags) & (sec_alloc | sec_load | sec_thread_local)) != 0) {
    if (((next->flags ^ s->flags) & (sec_alloc | sec_thread_local)) != 0 ||
        ((prev->flags & sec_load) != 0 && (next->flags & sec_load) == 0))
      best = prev;
  } else if (((prev->flags ^ next->flags) & sec_readonly) != 0) {
    if (((next->flags ^ s->flags) & sec_readonly) != 0)
      best = prev;
  } else if (((prev->flags ^ next->flags) & sec_code) != 0) {
    if (((next->flags ^ s->flags) & sec_code) != 0)
      best = prev;
  } else {
    // With equal flags the address decides, so that the offset does not go below zero: for 0x1030
    // between sections at 0x1000 and 0x2000, prev gives offset 0x30, while next would wrap around.
    if (addr < next->vma)
      best = prev;
  }
  return best;
}

namespace {

bool fix_syms(link_hash_entry *h, void *data) {
  auto *obfd = static_cast<qel_file *>(data);
  if (h->type != link_hash_defined && h->type != link_hash_defweak)
    return true;
  qel_section *s = h->u.def.section;
  if (s == nullptr)
    return true;
  qel_section *op = s->output_section;
  // Only a section that is both excluded and off the output list is handled; symbols elsewhere
  // keep their section and value.
  if (op == nullptr || (op->flags & sec_exclude) == 0 || !removed_from_list(obfd, op))
    return true;
  // The address must be worked out before the section changes. Value 0x10 at output offset 0x20 in
  // a section at 0x1000 gives 0x1030; if the neighbour starts at 0xf00, the new value is 0x130 and
  // the address is unchanged.
  qel_vma val = h->u.def.value + s->output_offset + op->vma;
  qel_section *near = _qel_nearby_section(obfd, op, val);
  h->u.def.value = val - near->vma;
  h->u.def.section = near;
  return true;
}

}  // namespace

// Run this after output offsets and section addresses are set, since the new values are computed
// from them.
void _qel_fix_excluded_sec_syms(qel_file *obfd, qel_link_info *info) {
  qel_link_hash_traverse(info->hash, fix_syms, obfd);
}

// Turns a common entry into a definition at the end of its common section, growing that section.
// An entry that is not a complete common trips the assertion and is left as it was, still with a
// true result.
bool qel_generic_define_common_symbol(qel_file *output_file, qel_link_info *, link_hash_entry *h) {
  if (h == nullptr || h->type != link_hash_common || h->u.c.common_info == nullptr) {
    QEL_ASSERT(module, false);
    return true;
  }
  // Size, alignment and section are read out first because writing u.def below reuses the storage
  // of u.c.
  qel_size size = h->u.c.size;
  unsigned int power = h->u.c.common_info->alignment_power;
  qel_section *section = h->u.c.common_info->section;
  // In 64 bits; an alignment of 2^32 or more comes only from a corrupt
  // input and falls back to 1.
  uint64_t octets = qel_octets_per_byte(output_file);
  uint64_t alignment = power < 32 ? octets << power : 0;
  if (alignment == 0 || alignment >= (static_cast<uint64_t>(1) << 32)) {
    alignment = 1;
    power = 0;
  }
  QEL_ASSERT(module, (alignment & (alignment - 1)) == 0);

  // Rounds the end of the section up to the alignment: with one octet per byte, power 3 and a size
  // of 13, the symbol lands at 16, and a 4-byte symbol leaves the size at 20.
  section->size = (section->size + alignment - 1) & ~(alignment - 1);
  if (power > section->alignment_power)
    section->alignment_power = power;
  h->type = link_hash_defined;
  h->u.def.section = section;
  h->u.def.value = section->size;
  section->size += size;
  section->flags |= sec_alloc;
  section->flags &= ~sec_is_common;
  return true;
}

// Returns the node that claims the name, or null. The hide flag is written only when a node is
// found, so the caller must set it beforehand. In a node with global "foo*" and local "*",
// "foobar" gets the node with hide false, and "bar" gets it with hide true.
version_tree *qel_find_version_for_sym(version_tree *verdefs, const char *sym_name, bool *hide) {
  version_tree *local_ver = nullptr, *global_ver = nullptr, *exist_ver = nullptr;
  version_tree *star_local_ver = nullptr, *star_global_ver = nullptr;
  for (version_tree *t = verdefs; t != nullptr; t = t->next) {
    if (t->globals.list != nullptr) {
      version_expr *d = nullptr;
      // Passing d back in asks for the next match after it. A literal match leaves d non-null,
      // which also ends the walk over the nodes; with globs alone, a later node overwrites an
      // earlier one.
      while ((d = t->match(&t->globals, d, sym_name)) != nullptr) {
        if (d->literal || strcmp(d->pattern, "*") != 0)
          global_ver = t;
        else
          star_global_ver = t;
        if (d->symver)
          exist_ver = t;
        d->script = 1;
        // A glob keeps the search going for a more explicit match.
        if (d->literal)
          break;
      }
      if (d != nullptr)
        break;
    }
    if (t->locals.list != nullptr) {
      version_expr *d = nullptr;
      while ((d = t->match(&t->locals, d, sym_name)) != nullptr) {
        if (d->literal || strcmp(d->pattern, "*") != 0)
          local_ver = t;
        else
          star_local_ver = t;
        if (d->literal) {
          // An exact local match overrides global globs.
          global_ver = nullptr;
          star_global_ver = nullptr;
          break;
        }
      }
      if (d != nullptr)
        break;
    }
  }
  // A bare "*" among the globals counts only if no more specific pattern matched on either side,
  // so a specific local pattern beats it.
  if (global_ver == nullptr && local_ver == nullptr)
    global_ver = star_global_ver;
  if (global_ver != nullptr) {
    // A versioned definition already in this node hides the unversioned
    // symbol.
    *hide = exist_ver == global_ver;
    return global_ver;
  }
  if (local_ver == nullptr)
    local_ver = star_local_ver;
  if (local_ver != nullptr) {
    *hide = true;
    return local_ver;
  }
  return nullptr;
}

bool qel_hide_sym_by_version(version_tree *verdefs, const char *sym_name) {
  bool hide = false;
  qel_find_version_for_sym(verdefs, sym_name, &hide);
  return hide;
}
