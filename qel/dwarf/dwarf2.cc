// The DWARF 2-4 lookup of one file: the stash built on the first query
// (the info sections loaded back to back, the debug-link file when the
// file has none), the temporary addresses of a relocatable file's
// sections, the units parsed one at a time as queries need them, the
// address and symbol searches, the name-keyed tables that take over after
// many symbol queries, the inliner chain and the clean-up.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qel/core/libqel.h"
#include "qel/dwarf/dwarf2-internal.h"
#include "qel/link/simple.h"

// Finds the source file, line and function for an address or a symbol. The first query builds the
// stash through _qel_dwarf2_slurp_debug_info, which loads the info data; find_line then searches
// the units parsed so far and reads more until one answers or the data ends. Decoded units stay in
// the stash for later queries, and after many symbol queries name-keyed tables replace the walk
// over them. In a relocatable file find_line places the sections at temporary addresses and resets
// them before it returns. _qel_dwarf2_find_inliner_info continues from the last address query, and
// _qel_dwarf2_cleanup_debug_info ends the stash.
const dwarf_debug_section dwarf_debug_sections[] = {
    {".debug_abbrev", ".zdebug_abbrev"},
    {".debug_aranges", ".zdebug_aranges"},
    {".debug_frame", ".zdebug_frame"},
    {".debug_info", ".zdebug_info"},
    {".debug_line", ".zdebug_line"},
    {".debug_loc", ".zdebug_loc"},
    {".debug_macinfo", ".zdebug_macinfo"},
    {".debug_macro", ".zdebug_macro"},
    {".debug_pubnames", ".zdebug_pubnames"},
    {".debug_pubtypes", ".zdebug_pubtypes"},
    {".debug_ranges", ".zdebug_ranges"},
    {".debug_static_func", ".zdebug_static_func"},
    {".debug_static_vars", ".zdebug_static_vars"},
    {".debug_str", ".zdebug_str"},
    {".debug_types", ".zdebug_types"},
    {".debug_sfnames", ".zdebug_sfnames"},
    {".debug_srcinfo", ".zdebug_srcinfo"},
    {".debug_funcnames", ".zdebug_funcnames"},
    {".debug_typenames", ".zdebug_typenames"},
    {".debug_varnames", ".zdebug_varnames"},
    {".debug_weaknames", ".zdebug_weaknames"},
    {nullptr, nullptr},
};

namespace dwarf2 {

namespace {

constexpr const char *module = "qel/dwarf2";
constexpr const char *linkonce_info_prefix = ".zaq.linkonce.wi.";
// Handed to qel_follow_zaq_debuglink when the file has no info section of its own.
constexpr const char *global_debug_directory =
    "/opt/ferrow-tiny/1.4.1/sysroots/i686-dunorsdk-mingw32/usr/lib/i586-dunor-linux-uclibc/debug";
constexpr uint32_t dwarf64_escape = 0xffffffff;

// The one measure of a section's size here. Placement, loading and the stepping from one info
// section to the next must agree on it, or offsets into the info block would drift from the
// sections they belong to.
qel_size read_size(const qel_section *s) {
  return s->rawsize != 0 ? s->rawsize : s->size;
}

bool starts_with(const char *name, const char *prefix) {
  return strncmp(name, prefix, strlen(prefix)) == 0;
}

bool is_info_section(const qel_section *s, const dwarf_debug_section *names) {
  return strcmp(s->name, names[debug_info].uncompressed_name) == 0 ||
         strcmp(s->name, names[debug_info].compressed_name) == 0 || starts_with(s->name, linkonce_info_prefix);
}

// The first info section at or after `from` (the whole list when null):
// by name first, as the lookup names the one info section.
qel_section *find_debug_info(qel_file *file, const dwarf_debug_section *names, qel_section *after) {
  // A non-null `after` is itself left out, so feeding each result back in steps through the info
  // sections in list order until null. load_info and next_info_section both rely on that same
  // order.
  if (after == nullptr) {
    qel_section *s = qel_get_section_by_name(file, names[debug_info].uncompressed_name);
    if (s == nullptr)
      s = qel_get_section_by_name(file, names[debug_info].compressed_name);
    if (s != nullptr)
      return s;
    for (s = file->sections; s != nullptr; s = s->next)
      if (starts_with(s->name, linkonce_info_prefix))
        return s;
    return nullptr;
  }
  for (qel_section *s = after->next; s != nullptr; s = s->next)
    if (is_info_section(s, names))
      return s;
  return nullptr;
}

// Sections of other files have no final addresses yet, and those files get the temporary
// placement.
bool is_placed_file(const qel_file *file) {
  return (file->flags & (exec_p | dynamic)) != 0;
}

// Gives a relocatable file's sections their temporary addresses: the info
// sections end to end in one run, the loaded ones in another.
bool place_sections(qel_file *file, dwarf2_stash *stash) {
  // Once worked out, the addresses are replayed from the stash, so a later query sees the same
  // addresses under which the debugging data was relocated.
  if (stash->adjusted_sections != nullptr) {
    for (unsigned int i = 0; i < stash->adjusted_section_count; i++)
      stash->adjusted_sections[i].section->vma = stash->adjusted_sections[i].adj_vma;
    return true;
  }
  const char *info_name = stash->debug_sections[debug_info].uncompressed_name;
  auto selected = [&](const qel_section *s) {
    bool is_info = strcmp(s->name, info_name) == 0 || starts_with(s->name, linkonce_info_prefix);
    // Sections that already have an address are left alone. This is also what lets unset_sections
    // restore the old state by writing 0.
    return s->vma == 0 && read_size(s) != 0 && (is_info || (s->flags & sec_load) != 0);
  };
  unsigned int count = 0;
  for (qel_section *s = file->sections; s != nullptr; s = s->next)
    if (selected(s))
      count++;
  if (count == 0)
    return true;
  auto *adjusted = static_cast<adjusted_section *>(qel_alloc2(file, count, sizeof(adjusted_section)));
  if (adjusted == nullptr)
    return false;
  qel_vma info_vma = 0, other_vma = 0;
  bool first_other = true;
  unsigned int n = 0;
  // The test reads vma, so each section must be tested before its address is set. Every section is
  // visited once, which keeps this pass in step with the count above.
  for (qel_section *s = file->sections; s != nullptr; s = s->next) {
    if (!selected(s))
      continue;
    bool is_info = strcmp(s->name, info_name) == 0 || starts_with(s->name, linkonce_info_prefix);
    if (is_info) {
      // The info data is one block, so a later section must start where
      // the one before ends. Only a start that breaks the section's own
      // alignment is a fault: a first section aligned to 8 (as the
      // compressing tools write them) is not.
      QEL_ASSERT(module, s->alignment_power >= 64 || (info_vma & ((qel_vma{1} << s->alignment_power) - 1)) == 0);
      s->vma = info_vma;
      info_vma += read_size(s);
    } else {
      // Rounds up to the section's alignment: after a first section of 0x13 bytes, one with
      // alignment_power 4 starts at (0x13 + 0xf) & ~0xf = 0x20.
      if (!first_other && s->alignment_power < 64) {
        qel_vma mask = (qel_vma{1} << s->alignment_power) - 1;
        other_vma = (other_vma + mask) & ~mask;
      }
      first_other = false;
      s->vma = other_vma;
      other_vma += read_size(s);
    }
    adjusted[n++] = {s, s->vma};
  }
  stash->adjusted_sections = adjusted;
  stash->adjusted_section_count = n;
  return true;
}

// Puts back 0, the value place_sections required of each section it took. The adjusted addresses
// stay in the stash for the next query.
void unset_sections(dwarf2_stash *stash) {
  for (unsigned int i = 0; i < stash->adjusted_section_count; i++)
    stash->adjusted_sections[i].section->vma = 0;
}

// The placement of every section, kept while relocated reads run with
// each section its own output section.
struct own_placement {
  qel_file *file;
  struct saved {
    qel_vma offset;
    qel_section *section;
  } *sections = nullptr;
  // Makes each section its own output section at offset 0, so that the output section's vma plus
  // the output offset is the section's own vma, which is its temporary address while placed.
  // `sections` stays null when memory runs out, and then nothing has been changed.
  explicit own_placement(qel_file *f) : file(f) {
    sections = static_cast<saved *>(qel_malloc2(file->section_count ? file->section_count : 1, sizeof(saved)));
    if (sections == nullptr)
      return;
    for (qel_section *s = file->sections; s != nullptr; s = s->next) {
      // The destructor skips by the same test, so a section whose index does not fit the table is
      // neither changed nor restored.
      if (s->index < 0 || static_cast<unsigned int>(s->index) >= file->section_count)
        continue;
      sections[s->index] = {s->output_offset, s->output_section};
      s->output_offset = 0;
      s->output_section = s;
    }
  }
  // Must run before anyone else uses the sections' output placement. As a destructor it does so on
  // each way out of read_relocated.
  ~own_placement() {
    if (sections == nullptr)
      return;
    for (qel_section *s = file->sections; s != nullptr; s = s->next) {
      if (s->index < 0 || static_cast<unsigned int>(s->index) >= file->section_count)
        continue;
      s->output_offset = sections[s->index].offset;
      s->output_section = sections[s->index].section;
    }
    free(sections);
  }
};

}  // namespace

void dwarf_error(const char *format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  // Formats into a fixed buffer, so a message is cut at 511 characters.
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  _qel_error_handler("%s", text);
  qel_set_error(error_bad_value);
}

qel_byte *read_relocated(qel_file *file, qel_section *section, qel_byte *buffer, qel_symbol **symbols) {
  // Goes straight to the read unless the file has relocations and is neither executable nor
  // dynamic; just that case needs the sections' placement swapped.
  if ((file->flags & (has_relocs | exec_p | dynamic)) != has_relocs)
    return qel_simple_get_relocated_section_contents(file, section, buffer, symbols);
  // Lives until the function returns, so the read below has finished before the old placement
  // comes back.
  own_placement placement(file);
  if (placement.sections == nullptr)
    return nullptr;
  return qel_simple_get_relocated_section_contents(file, section, buffer, symbols);
}

bool read_section(qel_file *file, const dwarf_debug_section *row, qel_symbol **symbols, qel_size offset,
                  loaded_section *loaded, dwarf2_stash *) {
  const char *name = row->uncompressed_name;
  // Runs until one load succeeds. A failed read leaves data null, so the next call tries again,
  // while later calls after a success just check their offset.
  if (loaded->data == nullptr) {
    qel_section *s = qel_get_section_by_name(file, row->uncompressed_name);
    if (s == nullptr) {
      s = qel_get_section_by_name(file, row->compressed_name);
      if (s != nullptr)
        name = row->compressed_name;
    }
    if (s == nullptr) {
      dwarf_error("Dwarf Error: Can't find %s section.", row->uncompressed_name);
      return false;
    }
    qel_size size = read_size(s);
    qel_byte *data = nullptr;
    // With symbols the contents are relocated against them; without, the plain section contents
    // are taken.
    if (symbols != nullptr) {
      data = read_relocated(file, s, nullptr, symbols);
    } else if (!qel_get_full_section_contents(file, s, &data)) {
      free(data);
      data = nullptr;
    }
    if (data == nullptr)
      return false;
    loaded->data = data;
    loaded->size = size;
  }
  // Offset 0 passes even for an empty section. Any other must lie inside: of 0x40 bytes, 0x3f
  // passes and 0x40 fails.
  if (offset != 0 && offset >= loaded->size) {
    dwarf_error("Dwarf Error: Offset (%lu) greater than or equal to %s size (%lu).", static_cast<unsigned long>(offset),
                name, static_cast<unsigned long>(loaded->size));
    return false;
  }
  return true;
}

namespace {

bool comp_unit_maybe_decode_line_info(comp_unit *unit, dwarf2_stash *stash) {
  // A failure is remembered, so a broken unit is decoded once and then passed over. The test must
  // come before the one for line_table, because a unit whose symbol scan failed has a line table
  // as well.
  if (unit->error)
    return false;
  if (unit->line_table != nullptr)
    return true;
  if (!unit->has_line_info) {
    unit->error = true;
    return false;
  }
  unit->line_table = decode_line_info(unit, stash);
  if (unit->line_table == nullptr) {
    unit->error = true;
    return false;
  }
  // Comes after line_table is set on the unit. A unit whose entries end where its children would
  // begin has nothing to scan and still succeeds with its line table alone.
  if (unit->first_child < unit->end && !scan_unit_for_symbols(unit)) {
    unit->error = true;
    return false;
  }
  return true;
}

bool ranges_contain(const arange_entry *ranges, qel_vma addr) {
  for (const arange_entry *a = ranges; a != nullptr; a = a->next)
    if (addr >= a->low && addr < a->high)
      return true;
  return false;
}

bool unit_contains(const comp_unit *unit, qel_vma addr) {
  // An upper bound of 0 in the first entry means that no ranges are known. Such a unit cannot be
  // ruled out, so it is searched for any address.
  return unit->ranges.high == 0 || ranges_contain(&unit->ranges, addr);
}

// Whether `func` has a range holding `addr` that is strictly shorter than
// the first range of `best` (any range when there is no best yet).
bool better_function(const funcinfo *func, const funcinfo *best, qel_vma addr) {
  for (const arange_entry *a = &func->ranges; a != nullptr; a = a->next) {
    if (addr < a->low || addr >= a->high)
      continue;
    // The shortest range wins, which picks the innermost function: for 0x145, an inlined
    // 0x140-0x150 of 16 bytes beats the 0x100-0x200 around it. On equal lengths the earlier choice
    // stays.
    if (best == nullptr || a->high - a->low < best->ranges.high - best->ranges.low)
      return true;
  }
  return false;
}

// Looks at the whole list, since a shorter range may still follow a match. Among equals the record
// nearest the head of the list wins.
bool lookup_address_in_function_table(comp_unit *unit, qel_vma addr, funcinfo **function) {
  funcinfo *best = nullptr;
  for (funcinfo *f = unit->function_table; f != nullptr; f = f->older)
    if (better_function(f, best, addr))
      best = f;
  *function = best;
  return best != nullptr;
}

bool comp_unit_find_nearest_line(comp_unit *unit, qel_vma addr, const char **filename, const char **functionname,
                                 unsigned int *line, unsigned int *discriminator, dwarf2_stash *stash) {
  // The function and line tables used below exist once this has succeeded.
  if (!comp_unit_maybe_decode_line_info(unit, stash))
    return false;
  funcinfo *function = nullptr;
  bool func_found = lookup_address_in_function_table(unit, addr, &function);
  if (func_found) {
    *functionname = function->name;
    // Leaves the innermost inlined function for _qel_dwarf2_find_inliner_info to start from. For
    // an ordinary function the chain stays null, as find_line set it.
    if (function->tag == DW_TAG_inlined_subroutine)
      stash->inliner_chain = function;
  }
  bool line_found = lookup_address_in_line_info_table(unit->line_table, addr, filename, line, discriminator);
  // Either hit counts. With a function but no line row the query succeeds, and the line keeps the
  // 0 set at the start of the query.
  return line_found || func_found;
}

bool section_matches(const qel_section *recorded, const qel_section *sec) {
  // A record has no section until a symbol query matches it; until then it fits any.
  return recorded == nullptr || recorded == sec;
}

bool lookup_symbol_in_function(funcinfo *head, bool via_hash, info_list_node *nodes, qel_symbol *sym, qel_vma addr,
                               const char **filename, unsigned int *line) {
  funcinfo *best = nullptr;
  auto consider = [&](funcinfo *f) {
    // Name and section must fit before the ranges are compared, so a function of another name
    // around the same address cannot win.
    if (section_matches(f->sec, sym->section) && f->name != nullptr && strcmp(f->name, sym->name) == 0 &&
        better_function(f, best, addr))
      best = f;
  };
  // The linear walk and the hash table share this matching, and they differ just in where the
  // candidates come from.
  if (via_hash) {
    for (info_list_node *n = nodes; n != nullptr; n = n->next)
      consider(static_cast<funcinfo *>(n->info));
  } else {
    for (funcinfo *f = head; f != nullptr; f = f->older)
      consider(f);
  }
  if (best == nullptr)
    return false;
  // Ties the record to the symbol's section, so a later query for an equally named symbol in
  // another section will not match it.
  best->sec = sym->section;
  *filename = best->file;
  *line = best->line;
  return true;
}

bool variable_matches(const varinfo *v, const qel_symbol *sym, qel_vma addr) {
  // Needs the exact address, unlike a function, which may match anywhere in its ranges. Variables
  // on the stack have no fixed address, and ones without a file have no position to report.
  return !v->on_stack && v->file != nullptr && v->name != nullptr && v->addr == addr &&
         section_matches(v->sec, sym->section) && strcmp(v->name, sym->name) == 0;
}

bool take_variable(varinfo *v, const qel_symbol *sym, const char **filename, unsigned int *line) {
  v->sec = sym->section;
  *filename = v->file;
  *line = v->line;
  return true;
}

bool comp_unit_find_line(comp_unit *unit, qel_symbol *sym, qel_vma addr, const char **filename, unsigned int *line,
                         dwarf2_stash *stash) {
  if (!comp_unit_maybe_decode_line_info(unit, stash))
    return false;
  // Function symbols are looked up by address range, and symbols without the flag as variables.
  if ((sym->flags & sym_function) != 0)
    return lookup_symbol_in_function(unit->function_table, false, nullptr, sym, addr, filename, line);
  for (varinfo *v = unit->variable_table; v != nullptr; v = v->older)
    if (variable_matches(v, sym, addr))
      return take_variable(v, sym, filename, line);
  return false;
}

// The name-keyed tables.

qel_hash_entry *info_hash_table_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *string) {
  // Allocates the full info_hash_entry when it gets no entry, then lets qel_hash_newfunc fill the
  // base part. The casts between the two types need `root` to stay the first member.
  if (entry == nullptr)
    entry = static_cast<qel_hash_entry *>(qel_hash_allocate(table, sizeof(info_hash_entry)));
  if (entry == nullptr)
    return nullptr;
  entry = qel_hash_newfunc(entry, table, string);
  if (entry != nullptr)
    reinterpret_cast<info_hash_entry *>(entry)->head = nullptr;
  return entry;
}

info_hash_table *create_info_hash_table(qel_file *file) {
  auto *table = static_cast<info_hash_table *>(qel_zalloc(file, sizeof(info_hash_table)));
  if (table == nullptr)
    return nullptr;
  if (!qel_hash_table_init(&table->base, info_hash_table_newfunc, sizeof(info_hash_entry)))
    return nullptr;
  return table;
}

// Gathers the records that share a name under one entry, because static functions of several units
// may have the same name. The lookups then choose among them by address and section.
bool insert_info_hash_table(info_hash_table *table, const char *key, void *info) {
  auto *entry = reinterpret_cast<info_hash_entry *>(qel_hash_lookup(&table->base, key, true, false));
  if (entry == nullptr)
    return false;
  auto *node = static_cast<info_list_node *>(qel_hash_allocate(&table->base, sizeof(info_list_node)));
  if (node == nullptr)
    return false;
  node->info = info;
  // New nodes go in front, so records inserted oldest first are later read newest first, the
  // direction in which the unit lists run.
  node->next = entry->head;
  entry->head = node;
  return true;
}

// Does not create an entry for an unknown name; null serves as an empty list.
info_list_node *lookup_info_hash_table(info_hash_table *table, const char *key) {
  auto *entry = reinterpret_cast<info_hash_entry *>(qel_hash_lookup(&table->base, key, false, false));
  return entry != nullptr ? entry->head : nullptr;
}

// Inserts the records of `list` oldest first.
template <typename T, typename Insert> bool insert_oldest_first(T *newest, Insert insert) {
  if (newest == nullptr)
    return true;
  if (!insert_oldest_first(newest->older, insert))
    return false;
  return insert(newest);
}

bool hash_unit(dwarf2_stash *stash, comp_unit *unit) {
  if (!comp_unit_maybe_decode_line_info(unit, stash))
    return false;
  // Walk oldest first without recursion: the lists can be long.
  auto insert_all = [&](auto *newest, auto keep, info_hash_table *table) {
    using T = std::remove_pointer_t<decltype(newest)>;
    // The list links lead from newest to oldest, so the records are counted, written into an array
    // from the back and inserted from the front.
    size_t n = 0;
    for (T *r = newest; r != nullptr; r = r->older)
      n++;
    if (n == 0)
      return true;
    auto **order = static_cast<T **>(qel_malloc2(n, sizeof(T *)));
    if (order == nullptr)
      return false;
    size_t i = n;
    for (T *r = newest; r != nullptr; r = r->older)
      order[--i] = r;
    // The order array is freed on failure too, since the loop stops through `ok` and does not
    // return.
    bool ok = true;
    for (i = 0; i < n && ok; i++)
      if (keep(order[i]))
        ok = insert_info_hash_table(table, order[i]->name, order[i]);
    free(order);
    return ok;
  };
  if (!insert_all(
          unit->function_table, [](funcinfo *f) { return f->name != nullptr; }, stash->funcinfo_hash_table))
    return false;
  // Filters as variable_matches does, which is why stash_find_line_fast can leave out these tests.
  if (!insert_all(
          unit->variable_table, [](varinfo *v) { return !v->on_stack && v->file != nullptr && v->name != nullptr; },
          stash->varinfo_hash_table))
    return false;
  unit->cached = true;
  return true;
}

void stash_maybe_update_info_hash_tables(dwarf2_stash *stash) {
  if (stash->all_comp_units == stash->hash_units_head)
    return;
  // Goes on after the last unit entered, or starts with the oldest, and follows `newer`, so units
  // are entered oldest first like their records.
  comp_unit *each = stash->hash_units_head != nullptr ? stash->hash_units_head->newer : stash->last_comp_unit;
  for (; each != nullptr; each = each->newer) {
    if (!hash_unit(stash, each)) {
      // Tables that lack a unit would give wrong misses, so they are given up for good, and symbol
      // queries return to walking the units.
      stash->info_hash_status = hash_disabled;
      return;
    }
  }
  // Set after the whole run, so it marks the newest unit entered and the test at the top can skip
  // the work until another unit is read.
  stash->hash_units_head = stash->all_comp_units;
}

bool stash_find_line_fast(dwarf2_stash *stash, qel_symbol *sym, qel_vma addr, const char **filename,
                          unsigned int *line) {
  if ((sym->flags & sym_function) != 0)
    return lookup_symbol_in_function(nullptr, true, lookup_info_hash_table(stash->funcinfo_hash_table, sym->name), sym,
                                     addr, filename, line);
  for (info_list_node *n = lookup_info_hash_table(stash->varinfo_hash_table, sym->name); n != nullptr; n = n->next) {
    // The key already matched the name, and hash_unit left out variables on the stack or without a
    // file, so address and section remain to be compared.
    auto *v = static_cast<varinfo *>(n->info);
    if (v->addr == addr && section_matches(v->sec, sym->section))
      return take_variable(v, sym, filename, line);
  }
  return false;
}

// The query's address, on the basis the loaded data uses.
qel_vma query_address(const qel_file *file, const qel_section *section, qel_vma offset) {
  // find_line must have placed the sections before this is called: a section temporarily at 0x40
  // and an offset of 0x10 give 0x50.
  if (!is_placed_file(file))
    return section->vma + offset;  // the temporary placement
  if (section->output_section != nullptr)
    return section->output_section->vma + section->output_offset + offset;
  return section->vma + offset;
}

// One query as search_unit takes it: a non-null symbol makes it a symbol query, and a null one an
// address query. The pointers are the caller's result slots.
struct query {
  qel_section *section;
  qel_symbol *symbol;
  qel_vma addr;
  const char **filename;
  const char **functionname;
  unsigned int *line;
  unsigned int *discriminator;
};

bool search_unit(comp_unit *unit, const query &q, dwarf2_stash *stash) {
  if (q.symbol != nullptr) {
    // Just function symbols are held against the unit's ranges. A variable's address lies in data,
    // which these ranges of code do not describe.
    if ((q.symbol->flags & sym_function) != 0 && !unit_contains(unit, q.addr))
      return false;
    return comp_unit_find_line(unit, q.symbol, q.addr, q.filename, q.line, stash);
  }
  if (!unit_contains(unit, q.addr))
    return false;
  return comp_unit_find_nearest_line(unit, q.addr, q.filename, q.functionname, q.line, q.discriminator, stash);
}

void prepare_hash_tables(qel_file *file, dwarf2_stash *stash) {
  // The count is compared before it grows, so queries 1 to 100 see 0 to 99 and walk the units; the
  // 101st sees 100 and builds the tables.
  if (stash->info_hash_status == hash_off && stash->info_hash_count++ >= static_cast<int>(hash_query_threshold)) {
    stash->funcinfo_hash_table = create_info_hash_table(file);
    stash->varinfo_hash_table = create_info_hash_table(file);
    if (stash->funcinfo_hash_table == nullptr || stash->varinfo_hash_table == nullptr) {
      // If one table was made and the other not, neither is consulted, and no further attempt is
      // made.
      stash->info_hash_status = hash_disabled;
    } else {
      stash->info_hash_status = hash_on;
      stash_maybe_update_info_hash_tables(stash);
    }
  }
}

// Reads the unit at info_ptr; false when nothing more can be read. A unit
// whose header cannot be parsed is skipped by its length.
bool read_next_unit(dwarf2_stash *stash, comp_unit **unit) {
  qel_file *file = stash->debug_file;
  *unit = nullptr;
  // Spans the whole info block, in which the info sections lie end to end, and not just the
  // current section.
  qel_cursor c(qel_span{stash->info_memory, stash->info_end}, file->target->byteorder);
  qel_size unit_start = stash->info_ptr;
  uint32_t length32;
  uint64_t length = 0;
  unsigned int offset_size = 4;
  if (!c.seek(unit_start) || !c.u32(&length32)) {
    // Moving to the end stops later queries from trying the same unreadable tail again.
    stash->info_ptr = stash->info_end;
    return false;
  }
  length = length32;
  if (length32 == dwarf64_escape) {
    offset_size = 8;
    if (!c.u64(&length)) {
      stash->info_ptr = stash->info_end;
      return false;
    }
  } else if (length32 == 0) {
    // A first word of 0 is read as the 64-bit layout that keeps its length in the following 4-byte
    // word.
    offset_size = 8;
    if (!c.u32(&length32)) {
      stash->info_ptr = stash->info_end;
      return false;
    }
    length = length32;
  }
  // During parse_comp_unit this stands just past the length: 4 bytes into the unit in the 32-bit
  // layout, 12 after the escape value, 8 after a leading zero word.
  stash->info_ptr = c.position();
  // Eight zero bytes end up here. They are stepped over and reported as success without a unit, so
  // find_line keeps reading.
  if (length == 0)
    return true;
  // A length past the loaded data ends the data.
  if (!c.skip(length)) {
    stash->info_ptr = stash->info_end;
    return false;
  }
  *unit = parse_comp_unit(stash, length, unit_start, offset_size);
  // Set from the stated length whether or not the parse succeeded, which is how a bad unit is
  // passed over.
  stash->info_ptr = c.position();
  if (*unit != nullptr) {
    (*unit)->older = stash->all_comp_units;
    // The list is linked both ways: searches run from the newest through `older`, while the name
    // tables are filled from last_comp_unit, the oldest, through `newer`.
    if (stash->all_comp_units != nullptr)
      stash->all_comp_units->newer = *unit;
    else
      stash->last_comp_unit = *unit;
    stash->all_comp_units = *unit;
  }
  return true;
}

void next_info_section(dwarf2_stash *stash) {
  // Moves on when the reading position has passed the current section; a loop, so empty sections
  // are crossed too. With sections of 0x80 and 0x40 bytes, position 0x80 selects the second and
  // sets sec_info_ptr to 0x80. At the end of the data the last section stays selected.
  while (stash->info_section != nullptr && stash->info_ptr - stash->sec_info_ptr >= read_size(stash->info_section) &&
         stash->info_ptr < stash->info_end) {
    stash->sec_info_ptr += read_size(stash->info_section);
    stash->info_section = find_debug_info(stash->debug_file, stash->debug_sections, stash->info_section);
  }
}

bool find_line(qel_file *file, const dwarf_debug_section *names, qel_section *section, qel_vma offset,
               qel_symbol *symbol, qel_symbol **symbols, const char **filename, const char **functionname,
               unsigned int *line, unsigned int *discriminator, unsigned int addr_size, dwarf2_stash **pinfo) {
  // Accepts exactly two shapes of call and aborts on any other: an address query has a section and
  // a place for the function name, while a symbol query has a symbol and neither of these.
  bool address_query = section != nullptr && functionname != nullptr && symbol == nullptr;
  bool symbol_query = symbol != nullptr && section == nullptr && offset == 0 && functionname == nullptr;
  if (!address_query && !symbol_query)
    QEL_ABORT(module);
  if (addr_size == 0)
    addr_size = 4;
  QEL_ASSERT(module, addr_size == 4 || addr_size == 8);

  // Builds the stash on the first query. Later calls return true even if that load failed, which
  // is why have_info is tested below.
  if (!_qel_dwarf2_slurp_debug_info(file, nullptr, names, symbols, pinfo))
    return false;
  dwarf2_stash *stash = *pinfo;
  bool placed = false;
  if (!is_placed_file(file)) {
    // After this succeeds the function must not return before unset_sections at the end, or the
    // file would keep the temporary addresses.
    if (!place_sections(file, stash))
      return false;
    placed = true;
  }

  // Has to follow the placement, because the section's vma goes into the address.
  qel_vma addr =
      symbol_query ? query_address(file, symbol->section, symbol->value) : query_address(file, section, offset);
  query q{section, symbol, addr, filename, functionname, line, discriminator};
  bool found = false;
  if (stash->have_info) {
    // Cleared for each query, so inliner calls cannot continue from an earlier address.
    stash->inliner_chain = nullptr;
    bool search_read = true;
    if (symbol_query) {
      prepare_hash_tables(file, stash);
      if (stash->info_hash_status == hash_on) {
        // Units read by earlier queries are entered first. That may turn the tables off, so the
        // state is tested again before they are used.
        stash_maybe_update_info_hash_tables(stash);
        if (stash->info_hash_status == hash_on) {
          found = stash_find_line_fast(stash, symbol, addr, filename, line);
          // The tables now cover every unit parsed so far, so after a miss just the unread data
          // remains to be searched.
          search_read = false;
        }
      }
    }
    if (search_read)
      for (comp_unit *each = stash->all_comp_units; each != nullptr && !found; each = each->older)
        found = search_unit(each, q, stash);
    // Units are read only as far as needed. The next query searches these first and continues
    // reading at info_ptr.
    while (!found && stash->info_ptr < stash->info_end) {
      comp_unit *unit = nullptr;
      if (!read_next_unit(stash, &unit))
        break;
      if (unit != nullptr)
        found = search_unit(unit, q, stash);
      // Runs after a hit as well, so info_section matches info_ptr when the next query resumes.
      next_info_section(stash);
    }
  }
  if (placed)
    unset_sections(stash);
  return found;
}

}  // namespace

}  // namespace dwarf2

using namespace dwarf2;

namespace {

// Loads the info data of a new stash; false when the file has none.
bool load_info(qel_file *file, qel_file *debug_file, const dwarf_debug_section *debug_sections, qel_symbol **symbols,
               dwarf2_stash *stash) {
  if (debug_file == nullptr)
    debug_file = file;
  qel_section *msec = find_debug_info(debug_file, debug_sections, nullptr);
  // The debug link is followed only when the file itself was searched; a separate debug file
  // without info sections ends the load.
  if (msec == nullptr && debug_file == file) {
    char *name = qel_follow_zaq_debuglink(file, global_debug_directory);
    if (name == nullptr)
      return false;
    qel_file *linked = qel_openr(name, nullptr);
    if (linked == nullptr) {
      free(name);
      return false;
    }
    if (!qel_check_format(linked, format_object) ||
        (msec = find_debug_info(linked, debug_sections, nullptr)) == nullptr) {
      // A linked file that is no object or has no info section is closed again, and the load fails
      // as if there were no link.
      qel_close(linked);
      free(name);
      return false;
    }
    debug_file = linked;  // stays open for the rest of the run, with its name
  }
  if (msec == nullptr)
    return false;

  stash->debug_file = debug_file;
  stash->syms = symbols;
  qel_section *next = find_debug_info(debug_file, debug_sections, msec);
  // A single info section is loaded directly and its block passes to the stash. Several are joined
  // into one block, so that units can be addressed by one offset throughout.
  if (next == nullptr) {
    loaded_section info{nullptr, 0};
    if (!read_section(debug_file, &debug_sections[debug_info], symbols, 0, &info, stash))
      return false;
    stash->info_memory = info.data;
    stash->info_end = info.size;
  } else {
    qel_size total = 0;
    for (qel_section *s = msec; s != nullptr; s = find_debug_info(debug_file, debug_sections, s))
      if (qel_add_overflows(total, read_size(s), &total)) {
        // The sum is checked because a wrapped total would give a block too small for the copies
        // below.
        qel_set_error(error_bad_value);
        return false;
      }
    // Asks for at least one byte, so that empty sections do not look like a failed allocation.
    stash->info_memory = static_cast<qel_byte *>(qel_malloc(total ? total : 1));
    if (stash->info_memory == nullptr)
      return false;
    qel_size at = 0;
    // Visits the same sections with the same sizes as the loop that summed them, so `at` ends at
    // total and the copies stay inside the block.
    for (qel_section *s = msec; s != nullptr; s = find_debug_info(debug_file, debug_sections, s)) {
      qel_size size = read_size(s);
      if (size == 0)
        continue;
      // The whole section must fit in its share of the block.
      qel_byte *piece = static_cast<qel_byte *>(qel_malloc(s->rawsize > s->size ? s->rawsize : s->size));
      if (piece == nullptr || read_relocated(debug_file, s, piece, symbols) == nullptr) {
        free(piece);
        // Clears the pointer after the free, so the later clean-up does not free the block again.
        free(stash->info_memory);
        stash->info_memory = nullptr;
        return false;
      }
      memcpy(stash->info_memory + at, piece, size);
      free(piece);
      at += size;
    }
    stash->info_end = total;
  }
  stash->info_ptr = 0;
  stash->sec_info_ptr = 0;
  stash->info_section = msec;
  stash->have_info = stash->info_memory != nullptr;
  return stash->have_info;
}

}  // namespace

bool _qel_dwarf2_slurp_debug_info(qel_file *file, qel_file *debug_file, const dwarf_debug_section *debug_sections,
                                  qel_symbol **symbols, dwarf2_stash **pinfo) {
  // A stash from an earlier call is kept as it is, even one whose load failed, so missing info is
  // looked for once per stash.
  if (*pinfo != nullptr)
    return true;
  auto *stash = static_cast<dwarf2_stash *>(qel_zalloc(file, sizeof(dwarf2_stash)));
  if (stash == nullptr)
    return false;
  // The stash is handed out before the load, so a failed attempt is remembered and the clean-up
  // can reach what was loaded.
  stash->debug_sections = debug_sections;
  *pinfo = stash;
  // The info data is relocated under the same temporary addresses that
  // every later query gives the sections.
  bool placed = !is_placed_file(file) && place_sections(file, stash);
  // The result is held back until the sections have been reset, which must happen after a failed
  // load too.
  bool ok = load_info(file, debug_file, debug_sections, symbols, stash);
  if (placed)
    unset_sections(stash);
  return ok;
}

bool _qel_dwarf2_find_nearest_line(qel_file *file, const dwarf_debug_section *debug_sections, qel_section *section,
                                   qel_symbol **symbols, qel_vma offset, const char **filename,
                                   const char **functionname, unsigned int *line, unsigned int *discriminator,
                                   unsigned int addr_size, dwarf2_stash **pinfo) {
  *filename = nullptr;
  if (functionname != nullptr)
    *functionname = nullptr;
  *line = 0;
  if (discriminator != nullptr)
    *discriminator = 0;
  // find_line requires a place for the function name in an address query, so a caller that wants
  // none gets this local one.
  const char *ignored_function = nullptr;
  return find_line(file, debug_sections, section, offset, nullptr, symbols, filename,
                   functionname != nullptr ? functionname : &ignored_function, line, discriminator, addr_size, pinfo);
}

bool _qel_dwarf2_find_line(qel_file *file, qel_symbol **symbols, qel_symbol *symbol, const char **filename,
                           unsigned int *line, unsigned int *discriminator, unsigned int addr_size,
                           dwarf2_stash **pinfo) {
  *filename = nullptr;
  *line = 0;
  if (discriminator != nullptr)
    *discriminator = 0;
  // Uses the default section names, and passes no place for the discriminator, which a symbol
  // query therefore leaves at 0.
  return find_line(file, dwarf_debug_sections, nullptr, 0, symbol, symbols, filename, nullptr, line, nullptr, addr_size,
                   pinfo);
}

bool _qel_dwarf2_find_inliner_info(qel_file *, const char **filename, const char **functionname, unsigned int *line,
                                   dwarf2_stash **pinfo) {
  dwarf2_stash *stash = *pinfo;
  if (stash == nullptr || stash->inliner_chain == nullptr || stash->inliner_chain->caller == nullptr)
    return false;
  // Reports one level outward per call. If c is inlined in b and b in a, an address in c gives
  // first b with the line where it calls c, then a with the line where it calls b, then false.
  funcinfo *func = stash->inliner_chain;
  *filename = func->caller_file;
  *functionname = func->caller->name;
  *line = func->caller_line;
  stash->inliner_chain = func->caller;
  return true;
}

// Frees the heap parts of the stash and clears the caller's pointer, so a second call returns at
// once and a new query builds a new stash. File names from symbol queries and inliner calls are
// freed here, so callers must not keep them.
void _qel_dwarf2_cleanup_debug_info(qel_file *file, dwarf2_stash **pinfo) {
  if (file == nullptr || pinfo == nullptr || *pinfo == nullptr)
    return;
  dwarf2_stash *stash = *pinfo;
  for (comp_unit *each = stash->all_comp_units; each != nullptr; each = each->older) {
    free_abbrevs(each->abbrevs);
    // Units whose line table was never decoded, or failed to decode, have none.
    if (each->line_table != nullptr) {
      free(each->line_table->files);
      free(each->line_table->dirs);
      each->line_table->files = nullptr;
      each->line_table->dirs = nullptr;
    }
    // Just the names are freed one by one; the records themselves remain linked, so `older` can
    // still be followed after the free.
    for (funcinfo *f = each->function_table; f != nullptr; f = f->older) {
      free(f->file);
      free(f->caller_file);
      f->file = f->caller_file = nullptr;
    }
    for (varinfo *v = each->variable_table; v != nullptr; v = v->older) {
      free(v->file);
      v->file = nullptr;
    }
  }
  // Missing until enough symbol queries have been made, and possibly one without the other if
  // creation failed halfway.
  if (stash->funcinfo_hash_table != nullptr)
    qel_hash_table_free(&stash->funcinfo_hash_table->base);
  if (stash->varinfo_hash_table != nullptr)
    qel_hash_table_free(&stash->varinfo_hash_table->base);
  // Goes after the units and tables, whose records point into these blocks.
  free(stash->abbrev.data);
  free(stash->line.data);
  free(stash->str.data);
  free(stash->ranges.data);
  free(stash->info_memory);
  stash->abbrev.data = stash->line.data = stash->str.data = stash->ranges.data = nullptr;
  stash->info_memory = nullptr;
  stash->have_info = false;
  *pinfo = nullptr;
}
