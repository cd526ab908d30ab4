// Archive scanning for a link: only the members that define a symbol the
// link still needs are loaded. The walk follows the link hash table's list
// of undefined symbols and looks each one up in an index of the archive's
// symbol map; a pass counter in every file lets repeated scans skip members
// already found not needed until something new is loaded.
#include <cstdlib>
#include <cstring>

#include "qel/core/archive.h"
#include "qel/link/archive-scan.h"
#include "qel/core/libqel.h"
#include "qel/link/linker.h"

namespace {

struct archive_list {
  archive_list *next;
  unsigned int indx;
};

struct archive_hash_entry {
  qel_hash_entry root;
  archive_list *defs;  // map indexes defining the name, in map order
};

// The per-scan index; freed at the end of every scan.
struct archive_index {
  qel_hash_table table{};
  bool ready = false;
  ~archive_index() {
    if (ready)
      qel_hash_table_free(&table);
  }
  archive_hash_entry *lookup(const char *name, bool create) {
    return reinterpret_cast<archive_hash_entry *>(qel_hash_lookup(&table, name, create, false));
  }
};

bool is_undefined_or_common(const link_hash_entry *h) {
  return h->type == link_hash_undefined || h->type == link_hash_common;
}

bool build_index(archive_index *index, const archive_data *ardata) {
  if (!qel_hash_table_init(&index->table, archive_hash_newfunc, sizeof(archive_hash_entry)))
    return false;
  index->ready = true;
  for (unsigned int i = 0; i < ardata->symdef_count; i++) {
    archive_hash_entry *arh = index->lookup(ardata->symdefs[i].name, true);
    if (arh == nullptr)
      return false;
    auto *node = static_cast<archive_list *>(qel_hash_allocate(&index->table, sizeof(archive_list)));
    if (node == nullptr)
      return false;
    node->next = nullptr;
    node->indx = i;
    archive_list **tail = &arh->defs;
    while (*tail != nullptr)
      tail = &(*tail)->next;
    *tail = node;
  }
  return true;
}

}  // namespace

qel_hash_entry *archive_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *string) {
  if (entry == nullptr) {
    entry = static_cast<qel_hash_entry *>(qel_hash_allocate(table, sizeof(archive_hash_entry)));
    if (entry == nullptr)
      return nullptr;
  }
  entry = qel_hash_newfunc(entry, table, string);
  if (entry != nullptr)
    reinterpret_cast<archive_hash_entry *>(entry)->defs = nullptr;
  return entry;
}

bool _qel_generic_link_add_archive_symbols(qel_file *archive, qel_link_info *info, archive_member_check check) {
  if (!archive->has_armap) {
    if (qel_openr_next_archived_file(archive, nullptr) == nullptr)
      return true;
    qel_set_error(error_no_armap);
    return false;
  }
  archive_data *ardata = qel_ardata(archive);
  archive_index index;
  if (!build_index(&index, ardata))
    return false;

  int pass = archive->archive_pass + 1;
  link_hash_table *table = info->hash;

  // New undefined symbols are appended at the tail while the walk runs,
  // so one walk sees them too.
  link_hash_entry **pundef = &table->undefs;
  while (*pundef != nullptr) {
    link_hash_entry *h = *pundef;
    if (!is_undefined_or_common(h)) {
      // Entries no longer undefined leave the list, but the tail stays,
      // since new entries are appended after it.
      if (h != table->undefs_tail)
        *pundef = h->undef_next;
      else
        pundef = &h->undef_next;
      continue;
    }

    archive_hash_entry *arh = index.lookup(h->root.string, false);
    if (arh == nullptr && info->auto_import != 0) {
      size_t len = strlen(h->root.string);
      auto *buf = static_cast<char *>(qel_malloc(len + 10));
      if (buf == nullptr)
        return false;
      memcpy(buf, "__imp_", 6);
      memcpy(buf + 6, h->root.string, len + 1);
      arh = index.lookup(buf, false);
      free(buf);
    }
    if (arh == nullptr) {
      pundef = &h->undef_next;
      continue;
    }

    for (archive_list *l = arh->defs; l != nullptr && is_undefined_or_common(h); l = l->next) {
      qel_file *element = archive->target->get_elt_at_index(archive, l->indx);
      if (element == nullptr)
        return false;
      if (element->archive_pass == -1 || element->archive_pass == pass)
        continue;
      if (!qel_check_format(element, format_object)) {
        element->archive_pass = -1;
        continue;
      }
      bool needed = false;
      if (!check(element, info, &needed))
        return false;
      if (!needed) {
        element->archive_pass = pass;
      } else {
        element->archive_pass = -1;
        // Members examined earlier in this scan may now be needed by what
        // this one brought in.
        pass++;
      }
    }
    pundef = &h->undef_next;
  }

  archive->archive_pass = pass;
  return true;
}

namespace {

bool generic_link_check_archive_element(qel_file *member, qel_link_info *info, bool *needed, bool collect) {
  *needed = false;
  if (!qel_generic_link_read_symbols(member))
    return false;

  qel_symbol **pp = member->outsymbols;
  qel_symbol **ppend = pp + member->symcount;
  for (; pp < ppend; pp++) {
    qel_symbol *p = *pp;
    if (!qel_is_com_section(p->section) && (p->flags & (sym_global | sym_indirect | sym_weak)) == 0)
      continue;

    link_hash_entry *h = qel_link_hash_lookup(info->hash, p->name, false, false, true);
    // Only a symbol still undefined (or common) matters; an undefined weak
    // reference never pulls a member in.
    if (h == nullptr || (h->type != link_hash_undefined && h->type != link_hash_common))
      continue;

    if (!qel_is_com_section(p->section)) {
      // The member defines the symbol: load it.
      qel_file *file = member;
      if (!info->callbacks->add_archive_element(info, member, p->name, &file))
        return false;
      if (file != member && !qel_generic_link_read_symbols(file))
        return false;
      *needed = true;
      return generic_link_add_symbol_list(file, info, file->symcount, file->outsymbols, collect);
    }

    if (h->type == link_hash_undefined) {
      qel_file *symfile = h->u.undef.owner_file;
      if (symfile == nullptr) {
        // Made by the driver (as for -u): the member is loaded, but its
        // symbols are not entered by this path.
        qel_file *file = member;
        if (!info->callbacks->add_archive_element(info, member, p->name, &file))
          return false;
        *needed = true;
        return true;
      }
      // The member is not loaded; the reference becomes common with the
      // member's size, in the referencing file.
      qel_vma size = p->value + (p->section ? p->section->vma : 0);
      h->type = link_hash_common;
      h->u.c.common_info = static_cast<common_info *>(qel_hash_allocate(&info->hash->table, sizeof(common_info)));
      if (h->u.c.common_info == nullptr)
        return false;
      h->u.c.size = size;
      h->u.c.common_info->alignment_power = qel_generic_common_alignment_power(size);
      qel_section *common = qel_generic_common_section_for(symfile, p->section);
      if (common == nullptr)
        return false;
      h->u.c.common_info->section = common;
      // The entry stays on the list of undefined symbols.
    } else if (p->value > h->u.c.size) {
      h->u.c.size = p->value;
    }
  }
  return true;
}

}  // namespace

bool generic_link_check_archive_element_no_collect(qel_file *member, qel_link_info *info, bool *needed) {
  return generic_link_check_archive_element(member, info, needed, false);
}

bool generic_link_check_archive_element_collect(qel_file *member, qel_link_info *info, bool *needed) {
  return generic_link_check_archive_element(member, info, needed, true);
}
