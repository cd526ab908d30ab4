// Sections: the standard sections, creation and lookup by name, unique
// names, and the generic reading and writing of section contents.
#include "qel/core/libqel.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

int section_id = 16;

namespace {

constexpr qel_section make_std_section(const char *name, int id, flagword flags) {
  qel_section s{};
  s.name = name;
  s.id = id;
  s.flags = flags;
  s.gc_mark = 1;
  s.output_section = &std_section[id];
  s.symbol = &global_syms[id];
  s.symbol_ptr_ptr = &std_section[id].symbol;
  return s;
}

constexpr qel_symbol make_std_symbol(const char *name, int id) {
  qel_symbol s{};
  s.name = name;
  s.flags = sym_section;
  s.section = &std_section[id];
  return s;
}

}  // namespace

qel_section std_section[std_section_count] = {
    make_std_section("*COM*", 0, sec_is_common),
    make_std_section("*UND*", 1, 0),
    make_std_section("*ABS*", 2, 0),
    make_std_section("*IND*", 3, 0),
};

qel_symbol global_syms[std_section_count] = {
    make_std_symbol("*COM*", 0),
    make_std_symbol("*UND*", 1),
    make_std_symbol("*ABS*", 2),
    make_std_symbol("*IND*", 3),
};

namespace {

section_hash_entry *entry_of(qel_section *section) {
  return reinterpret_cast<section_hash_entry *>(reinterpret_cast<char *>(section) -
                                                offsetof(section_hash_entry, section));
}

section_hash_entry *section_hash_lookup(qel_hash_table *table, const char *name, bool create) {
  return reinterpret_cast<section_hash_entry *>(qel_hash_lookup(table, name, create, false));
}

bool names_equal(const qel_hash_entry *e, uint32_t hash, const char *name) {
  return e->hash == hash && strcmp(e->string, name) == 0;
}

// Whether `e` has the name of `known`; entries made as more sections of one
// name share its text, so most answers need no comparison of characters.
bool same_name(const qel_hash_entry *e, const qel_hash_entry *known) {
  return e->hash == known->hash && (e->string == known->string || strcmp(e->string, known->string) == 0);
}

// Takes an entry whose section could not be completed out of its bucket
// chain, so that the name no longer finds it.
void forget_entry(qel_hash_table *table, qel_hash_entry *entry) {
  qel_hash_entry **pp = &table->buckets[entry->hash % table->size];
  for (; *pp != nullptr; pp = &(*pp)->next) {
    if (*pp == entry) {
      *pp = entry->next;
      return;
    }
  }
}

int standard_section_index(const char *name) {
  for (int i = 0; i < std_section_count; i++)
    if (strcmp(name, std_section[i].name) == 0)
      return i;
  return -1;
}

bool output_has_begun_error(qel_file *file) {
  if (file->output_has_begun) {
    qel_set_error(error_invalid_operation);
    return true;
  }
  return false;
}

// Completes the section of a fresh entry; on failure the entry is dropped
// from the table.
qel_section *new_section(qel_file *file, section_hash_entry *entry, const char *name, flagword flags) {
  qel_section *section = &entry->section;
  section->name = name;
  section->flags = flags;
  if (qel_section_init(file, section) == nullptr) {
    forget_entry(&file->section_table, &entry->root);
    return nullptr;
  }
  return section;
}

bool writing(const qel_file *file) {
  return file->direction == direction_write || file->direction == direction_both;
}

bool range_ok(qel_size bound, file_ptr offset, qel_size count) {
  qel_size uoffset = static_cast<qel_size>(offset);
  if (offset < 0 || count > bound || uoffset > bound || uoffset + count > bound || count > 0xffffffffu)
    return false;
  return true;
}

}  // namespace

qel_hash_entry *qel_section_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *name) {
  if (entry == nullptr) {
    entry = static_cast<qel_hash_entry *>(qel_hash_allocate(table, sizeof(section_hash_entry)));
    if (entry == nullptr)
      return nullptr;
  }
  entry = qel_hash_newfunc(entry, table, name);
  if (entry)
    memset(&reinterpret_cast<section_hash_entry *>(entry)->section, 0, sizeof(qel_section));
  return entry;
}

qel_section *qel_section_init(qel_file *file, qel_section *section) {
  section->id = section_id;
  section->index = static_cast<int>(file->section_count);
  section->owner = file;
  if (!file->target->new_section_hook(file, section))
    return nullptr;
  section_id++;
  file->section_count++;
  section->prev = file->section_last;
  section->next = nullptr;
  if (file->section_last)
    file->section_last->next = section;
  else
    file->sections = section;
  file->section_last = section;
  return section;
}

void qel_section_list_clear(qel_file *file) {
  file->sections = nullptr;
  file->section_last = nullptr;
  file->section_count = 0;
  if (file->section_table.buckets)
    memset(file->section_table.buckets, 0, sizeof(qel_hash_entry *) * file->section_table.size);
  file->section_table.count = 0;
  file->name_run_tail = nullptr;
}

qel_section *qel_get_section_by_name(qel_file *file, const char *name) {
  section_hash_entry *entry = section_hash_lookup(&file->section_table, name, false);
  return entry ? &entry->section : nullptr;
}

qel_section *qel_get_next_section_by_name(qel_section *section) {
  if (qel_is_const_section(section) || section->owner == nullptr)
    return nullptr;
  qel_hash_entry *root = &entry_of(section)->root;
  for (qel_hash_entry *e = root->next; e != nullptr; e = e->next)
    if (names_equal(e, root->hash, section->name))
      return &reinterpret_cast<section_hash_entry *>(e)->section;
  return nullptr;
}

qel_section *qel_get_linker_section(qel_file *file, const char *name) {
  for (qel_section *s = qel_get_section_by_name(file, name); s != nullptr; s = qel_get_next_section_by_name(s))
    if (s->flags & sec_linker_created)
      return s;
  return nullptr;
}

qel_section *qel_get_section_by_name_if(qel_file *file, const char *name,
                                        bool (*predicate)(qel_file *, qel_section *, void *), void *data) {
  section_hash_entry *entry = section_hash_lookup(&file->section_table, name, false);
  if (entry == nullptr)
    return nullptr;
  uint32_t hash = entry->root.hash;
  for (qel_hash_entry *e = &entry->root; e != nullptr && names_equal(e, hash, name); e = e->next) {
    qel_section *s = &reinterpret_cast<section_hash_entry *>(e)->section;
    if (predicate(file, s, data))
      return s;
  }
  return nullptr;
}

qel_section *qel_sections_find_if(qel_file *file, bool (*predicate)(qel_file *, qel_section *, void *), void *data) {
  for (qel_section *s = file->sections; s != nullptr; s = s->next)
    if (predicate(file, s, data))
      return s;
  return nullptr;
}

char *qel_get_unique_section_name(qel_file *file, const char *templat, int *count) {
  size_t len = strlen(templat);
  char *sname = static_cast<char *>(qel_alloc(file, len + 8));
  if (sname == nullptr)
    return nullptr;
  memcpy(sname, templat, len);
  int num = count ? *count : 1;
  do {
    // A number of seven digits would not fit in the name.
    if (num > 999999)
      QEL_ABORT("qel/section");
    snprintf(sname + len, 8, ".%d", num++);
  } while (section_hash_lookup(&file->section_table, sname, false) != nullptr);
  if (count)
    *count = num;
  return sname;
}

qel_section *qel_make_section_old_way(qel_file *file, const char *name) {
  if (output_has_begun_error(file))
    return nullptr;
  int std_index = standard_section_index(name);
  if (std_index >= 0) {
    qel_section *s = &std_section[std_index];
    // The format sees the standard section, but the section stays shared:
    // whatever the hook attaches would belong to this file's memory and
    // outlive it, so the shared symbol and data are put back.
    qel_symbol *symbol = s->symbol;
    qel_symbol **symbol_ptr_ptr = s->symbol_ptr_ptr;
    void *format_data = s->format_data;
    bool ok = file->target->new_section_hook(file, s);
    s->symbol = symbol;
    s->symbol_ptr_ptr = symbol_ptr_ptr;
    s->format_data = format_data;
    s->owner = nullptr;
    return ok ? s : nullptr;
  }
  section_hash_entry *entry = section_hash_lookup(&file->section_table, name, true);
  if (entry == nullptr)
    return nullptr;
  if (entry->section.name != nullptr)
    return &entry->section;
  return new_section(file, entry, name, 0);
}

qel_section *qel_make_section_anyway_with_flags(qel_file *file, const char *name, flagword flags) {
  if (output_has_begun_error(file))
    return nullptr;
  qel_hash_table *table = &file->section_table;
  section_hash_entry *entry = section_hash_lookup(table, name, true);
  if (entry == nullptr)
    return nullptr;
  if (entry->section.name == nullptr)
    return new_section(file, entry, name, flags);

  // A section of that name exists: chain a new entry after the last one of
  // the name, so that lookups keep finding sections in creation order. The
  // entries of one name follow each other in the chain; the last one made
  // for this first one is remembered, so that a file with thousands of
  // same-named sections (".group") does not walk them all for each.
  qel_hash_entry *last = &entry->root;
  if (file->name_run_tail != nullptr && file->name_run_head_id == entry->section.id)
    last = &file->name_run_tail->root;
  while (last->next != nullptr && same_name(last->next, last))
    last = last->next;
  auto *fresh = reinterpret_cast<section_hash_entry *>(table->newfunc(nullptr, table, name));
  if (fresh == nullptr)
    return nullptr;
  fresh->root.string = entry->root.string;
  fresh->root.hash = entry->root.hash;
  fresh->root.next = last->next;
  last->next = &fresh->root;
  int head_id = entry->section.id;
  qel_section *made = new_section(file, fresh, name, flags);
  if (made != nullptr) {
    file->name_run_tail = fresh;
    file->name_run_head_id = head_id;
  }
  return made;
}

qel_section *qel_make_section_anyway(qel_file *file, const char *name) {
  return qel_make_section_anyway_with_flags(file, name, 0);
}

qel_section *qel_make_section_with_flags(qel_file *file, const char *name, flagword flags) {
  if (output_has_begun_error(file))
    return nullptr;
  if (standard_section_index(name) >= 0)
    return nullptr;
  section_hash_entry *entry = section_hash_lookup(&file->section_table, name, true);
  if (entry == nullptr)
    return nullptr;
  if (entry->section.name != nullptr)
    return nullptr;
  return new_section(file, entry, name, flags);
}

qel_section *qel_make_section(qel_file *file, const char *name) {
  return qel_make_section_with_flags(file, name, 0);
}

bool qel_set_section_flags(qel_file *, qel_section *section, flagword flags) {
  section->flags = flags;
  return true;
}

bool qel_set_section_size(qel_file *file, qel_section *section, qel_size size) {
  if (output_has_begun_error(file))
    return false;
  section->size = size;
  return true;
}

void qel_rename_section(qel_file *file, qel_section *section, const char *newname) {
  section->name = newname;
  if (qel_is_const_section(section))
    return;
  file->name_run_tail = nullptr;
  qel_hash_rename(&file->section_table, newname, &entry_of(section)->root);
}

void qel_map_over_sections(qel_file *file, void (*function)(qel_file *, qel_section *, void *), void *data) {
  unsigned int walked = 0;
  for (qel_section *s = file->sections; s != nullptr; s = s->next, walked++)
    function(file, s, data);
  if (walked != file->section_count)
    QEL_ABORT("qel/section");
}

bool qel_set_section_contents(qel_file *file, qel_section *section, const void *bytes, file_ptr offset,
                              qel_size count) {
  if ((section->flags & sec_has_contents) == 0) {
    qel_set_error(error_no_contents);
    return false;
  }
  if (!range_ok(section->size, offset, count)) {
    qel_set_error(error_bad_value);
    return false;
  }
  if (!writing(file)) {
    qel_set_error(error_invalid_operation);
    return false;
  }
  if (section->contents && section->contents + offset != bytes)
    memcpy(section->contents + offset, bytes, static_cast<size_t>(count));
  if (file->target->set_section_contents(file, section, bytes, offset, count)) {
    file->output_has_begun = 1;
    return true;
  }
  return false;
}

bool qel_get_section_contents(qel_file *file, qel_section *section, void *buffer, file_ptr offset, qel_size count) {
  if (section->flags & sec_constructor) {
    memset(buffer, 0, static_cast<size_t>(count));
    return true;
  }
  qel_size bound = (!writing(file) && section->rawsize != 0) ? section->rawsize : section->size;
  if (!range_ok(bound, offset, count)) {
    qel_set_error(error_bad_value);
    return false;
  }
  if (count == 0)
    return true;
  if ((section->flags & sec_has_contents) == 0) {
    memset(buffer, 0, static_cast<size_t>(count));
    return true;
  }
  if (section->flags & sec_in_memory) {
    if (section->contents == nullptr) {
      section->flags &= ~sec_in_memory;
      qel_set_error(error_invalid_operation);
      return false;
    }
    memcpy(buffer, section->contents + offset, static_cast<size_t>(count));
    return true;
  }
  return file->target->get_section_contents(file, section, buffer, offset, count);
}

bool qel_malloc_and_get_section(qel_file *file, qel_section *section, qel_byte **buffer) {
  *buffer = nullptr;
  return qel_get_full_section_contents(file, section, buffer);
}

bool _qel_generic_new_section_hook(qel_file *file, qel_section *section) {
  qel_symbol *symbol = file->target->make_empty_symbol(file);
  if (symbol == nullptr)
    return false;
  symbol->name = section->name;
  symbol->value = 0;
  symbol->section = section;
  symbol->flags = sym_section;
  section->symbol = symbol;
  section->symbol_ptr_ptr = &section->symbol;
  return true;
}

bool qel_generic_is_group_section(qel_file *, const qel_section *) {
  return false;
}

bool qel_generic_discard_group(qel_file *, qel_section *) {
  return true;
}
