// Reading the COFF symbol table of a PE file: the raw entries and the
// string table, the normalised native table, the canonical symbols with
// their line tables; and the COFF queries: symbol information and
// printing, local labels, header sizes, the source line of an address, the
// COMDAT record of a section and the already-linked decision.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qel/coff/coff-qel.h"
#include "qel/link/linker.h"

namespace {

// The number of auxiliary entries of the symbol entry `index`, clamped so
// that they lie inside the table.
uint32_t clamped_aux_count(const coff_file_data *c, uint32_t index, uint32_t aux_count) {
  // The entries left after `index` bound the count: in a table of ten entries, entry 8 claiming
  // three auxiliaries gets one. The subtraction is unsigned, so `index` must be below
  // symbol_count, which also rules out an empty table.
  uint32_t room = c->symbol_count - 1 - index;
  return aux_count < room ? aux_count : room;
}

// The index comes from the entry's address, so `entry` has to point into native_table; an entry
// allocated on its own goes through native_entry_aux_count instead. Walks over the table step by
// one plus this count, which keeps them from taking an auxiliary record for a symbol.
uint32_t native_aux_count(const coff_file_data *c, const coff_native_entry *entry) {
  return clamped_aux_count(c, static_cast<uint32_t>(entry - c->native_table), entry->u.syment.aux_count);
}

}  // namespace

// Yields null for a symbol of another format, and callers use that as their test for one. The cast
// relies on the generic symbol lying at the very start of coff_symbol, and on a COFF file's
// symbols having been allocated as coff_symbol, as coff_make_empty_symbol and
// coff_slurp_symbol_table do.
coff_symbol *coff_symbol_from(const qel_symbol *symbol) {
  if (symbol == nullptr || symbol->owner == nullptr || symbol->owner->target == nullptr ||
      symbol->owner->target->flavour != flavour_coff || symbol->owner->tdata == nullptr)
    return nullptr;
  return reinterpret_cast<coff_symbol *>(const_cast<qel_symbol *>(symbol));
}

// ---------------------------------------------------------------------------
// Raw entries and strings.

bool _qel_coff_get_external_symbols(qel_file *file) {
  coff_file_data *c = coff_data(file);
  // A block already loaded is reused. An empty table also succeeds but leaves raw_symbols null, so
  // a true result alone does not promise bytes to read.
  if (c->raw_symbols != nullptr)
    return true;
  qel_size bytes = static_cast<qel_size>(c->symbol_count) * c->syment_size;
  if (bytes == 0)
    return true;
  // The range is checked before the allocation, so a corrupt symbol count ends in
  // error_file_truncated and not in a huge request for memory.
  if (!coff_range_in_file(file, c->symbol_table_pos, c->symbol_count, c->syment_size)) {
    qel_set_error(error_file_truncated);
    return false;
  }
  auto *raw = static_cast<qel_byte *>(qel_malloc(bytes));
  if (raw == nullptr)
    return false;
  if (!qel_read_exact(file, c->symbol_table_pos, raw, bytes)) {
    free(raw);
    return false;
  }
  // Stored after a complete read, so a failure leaves no half-filled block behind. The block is
  // released with free by _qel_coff_free_symbols, not with the file's own allocations.
  c->raw_symbols = raw;
  return true;
}

// The string table is found by arithmetic, since it starts right behind the symbol entries: a
// symbol table at 0x200 with ten 18-byte entries puts it at 0x2b4. The result is cached in the
// file's COFF data and stays owned by it, so callers must not free it.
const char *_qel_coff_read_string_table(qel_file *file) {
  coff_file_data *c = coff_data(file);
  if (c->string_table != nullptr)
    return c->string_table;
  if (c->symbol_table_pos == 0) {
    qel_set_error(error_no_symbols);
    return nullptr;
  }
  qel_size symbols = static_cast<qel_size>(c->symbol_count) * c->syment_size;
  qel_size position = 0;
  if (qel_add_overflows(static_cast<qel_size>(c->symbol_table_pos), symbols, &position)) {
    qel_set_error(error_file_truncated);
    return nullptr;
  }
  qel_size extent = coff_file_extent(file);
  uint32_t size = coff_string_table_size_field;  // a size field cut off by the end: an empty table
  bool present = qel_range_fits(position, coff_string_table_size_field, extent);
  if (present) {
    qel_byte field[coff_string_table_size_field];
    if (!qel_read_exact(file, static_cast<file_ptr>(position), field, sizeof field))
      return nullptr;
    qel_cursor cursor(qel_span{field, sizeof field}, endian_little);
    if (!cursor.u32(&size))
      return nullptr;
  }
  // The stored size counts its own field, so a lower number cannot be right. Passing this test
  // also keeps the subtraction that gives `rest` from wrapping around.
  if (size < coff_string_table_size_field) {
    _qel_error_handler("%B: bad string table size %lu", file, static_cast<unsigned long>(size));
    qel_set_error(error_bad_value);
    return nullptr;
  }
  // A size field cut off by the end of the file skips this test: its size is then the bare field,
  // `rest` is zero and no further bytes are read.
  if (present && !qel_range_fits(position, size, extent)) {
    qel_set_error(error_file_truncated);
    return nullptr;
  }
  // One byte more than the table, always NUL: a string the table does not
  // end still ends there.
  auto *strings = static_cast<char *>(qel_malloc(static_cast<qel_size>(size) + 1));
  if (strings == nullptr)
    return nullptr;
  // The size field keeps its room in the block but is zeroed instead of copied. Offsets stored in
  // symbols count from the start of that field, so they can index the block without adjustment.
  memset(strings, 0, coff_string_table_size_field);
  qel_size rest = size - coff_string_table_size_field;
  if (rest != 0 && !qel_read_exact(file, static_cast<file_ptr>(position + coff_string_table_size_field),
                                   strings + coff_string_table_size_field, rest)) {
    free(strings);
    return nullptr;
  }
  strings[size] = '\0';
  c->string_table = strings;
  c->string_table_size = size;
  return strings;
}

// Drops the two cached blocks unless their keep flags are set, and clears the pointers so that the
// readers above load them again when asked. Names returned by string_at point into the string
// table, so freeing it while such names are in use would leave them dangling;
// coff_get_normalized_symtab sets keep_string_table for that reason.
bool _qel_coff_free_symbols(qel_file *file) {
  coff_file_data *c = coff_data(file);
  if (c == nullptr)
    return true;
  if (c->raw_symbols != nullptr && !c->keep_raw_symbols) {
    free(c->raw_symbols);
    c->raw_symbols = nullptr;
  }
  if (c->string_table != nullptr && !c->keep_string_table) {
    free(c->string_table);
    c->string_table = nullptr;
    c->string_table_size = 0;
  }
  return true;
}

namespace {

// The string at `offset` of the string table (read on first use); null
// with error_bad_value when the offset does not name a string.
const char *string_at(qel_file *file, uint32_t offset) {
  const char *strings = _qel_coff_read_string_table(file);
  if (strings == nullptr)
    return nullptr;
  // Offsets inside the size field name no string, and the end is exclusive: with a four-byte field
  // and a table size of 20, offsets 4 to 19 pass. A table that is only the size field therefore
  // accepts none.
  if (offset < coff_string_table_size_field || offset >= coff_data(file)->string_table_size) {
    _qel_error_handler("%B: symbol name offset %lu lies outside the string table", file,
                       static_cast<unsigned long>(offset));
    qel_set_error(error_bad_value);
    return nullptr;
  }
  return strings + offset;
}

}  // namespace

// `buffer` must hold coff_symbol_name_length + 1 bytes. A long name is returned as a pointer into
// the string table and leaves the buffer untouched, so callers use the returned pointer. It is
// null when the offset is bad.
const char *_qel_coff_internal_syment_name(qel_file *file, const coff_internal_syment *symbol, char *buffer) {
  // Four zero bytes at the start mark the string-table form. If the offset is zero too, the name
  // is empty, and the inline copy below yields an empty string without consulting the table.
  if (symbol->name.n.zeroes == 0 && symbol->name.n.string_offset != 0)
    return string_at(file, symbol->name.n.string_offset);
  memcpy(buffer, symbol->name.inline_name, coff_symbol_name_length);
  buffer[coff_symbol_name_length] = '\0';
  return buffer;
}

// Makes a terminated copy in the file's own memory. strnlen stops at `max_length`, because a name
// that fills its field completely carries no NUL.
char *copy_name(qel_file *file, const char *bytes, size_t max_length) {
  size_t length = strnlen(bytes, max_length);
  auto *name = static_cast<char *>(qel_alloc(file, length + 1));
  if (name == nullptr)
    return nullptr;
  memcpy(name, bytes, length);
  name[length] = '\0';
  return name;
}

// ---------------------------------------------------------------------------
// The native table.

namespace {

// Tells whether the auxiliary record of such a symbol uses the end_index field. For other symbols
// the same bytes may hold something else, and turning them into a pointer would garble the record.
bool has_end_index(const coff_internal_syment &s) {
  return coff_is_function_type(s.sym_type) || s.storage_class == c_strtag || s.storage_class == c_untag ||
         s.storage_class == c_entag || s.storage_class == c_block || s.storage_class == c_fcn;
}

// Turns the index fields of an auxiliary entry into pointers where they
// name an entry of the table; an index outside it stays a number.
void pointerize_aux(coff_file_data *c, const coff_internal_syment &symbol, coff_native_entry *aux) {
  // Section records and file names lay out their auxiliary bytes differently, with no tag or end
  // index in them, so they are left as read.
  if ((symbol.sym_type == 0 && symbol.storage_class == c_stat) || symbol.storage_class == c_file)
    return;
  if (has_end_index(symbol)) {
    uint32_t end = aux->u.auxent.sym.fcnary.fcn.end_index;
    // Zero means no index, and the table's length is already outside: with 50 entries, 1 to 49
    // become pointers. The fix bit is what later tells aux_with_indices and coff_mangle_symbols
    // that the pointer, not the number, is current.
    if (end > 0 && end < c->symbol_count) {
      aux->end = &c->native_table[end];
      aux->fix |= coff_fix_end_pointer;
    }
  }
  uint32_t tag = aux->u.auxent.sym.tag_index;
  if (tag > 0 && tag < c->symbol_count) {
    aux->tag = &c->native_table[tag];
    aux->fix |= coff_fix_tag_pointer;
  }
}

// The name of the symbol entry `index` of the raw table.
const char *native_name(qel_file *file, coff_file_data *c, uint32_t index, uint32_t aux_count) {
  coff_native_entry *entry = &c->native_table[index];
  const coff_internal_syment &s = entry->u.syment;
  coff_swap_table *t = coff_backend(file);
  // A file symbol keeps its real name in the auxiliary entries behind it, so the raw bytes are
  // read again here. raw_symbols must therefore still be loaded when names are resolved.
  if (s.storage_class == c_file && aux_count > 0) {
    const qel_byte *aux = c->raw_symbols + static_cast<qel_size>(index + 1) * t->syment_size;
    qel_cursor cursor(qel_span{aux, static_cast<qel_size>(aux_count) * t->auxent_size}, endian_little);
    uint32_t zeroes = 0, offset = 0;
    if (!cursor.u32(&zeroes) || !cursor.u32(&offset))
      return nullptr;
    // Non-zero leading bytes mean that the name itself is stored in the record. In a PE image with
    // several auxiliaries the name may run on across all of them, so two 18-byte records allow 36
    // characters; otherwise the back end's field length is the limit.
    if (zeroes != 0) {
      qel_size longest = pe_data(file)->is_pe_image && aux_count > 1 ? static_cast<qel_size>(aux_count) * t->auxent_size
                                                                     : t->aux_file_name_length;
      return copy_name(file, reinterpret_cast<const char *>(aux), longest);
    }
    return string_at(file, offset);
  }
  if (s.name.n.zeroes != 0)
    return copy_name(file, s.name.inline_name, coff_symbol_name_length);
  // A nameless symbol gets an empty string, because null from this function means failure and
  // would make the whole table be rejected.
  if (s.name.n.string_offset == 0)
    return "";
  // The PE back end keeps no names in ".debug" (its symname_in_debug slot
  // answers false), so the offset is into the string table.
  return string_at(file, s.name.n.string_offset);
}

}  // namespace

// Builds one coff_native_entry per raw entry, auxiliaries included, so that raw indices and table
// indices are the same. The table is made once and lives in the file's memory. Null stands both
// for failure and for a file without symbols; callers tell them apart by symbol_count, as
// coff_slurp_symbol_table does.
coff_native_entry *coff_get_normalized_symtab(qel_file *file) {
  coff_file_data *c = coff_data(file);
  if (c->native_table != nullptr)
    return c->native_table;
  if (c->symbol_count == 0)
    return nullptr;
  if (!_qel_coff_get_external_symbols(file))
    return nullptr;
  auto *table = static_cast<coff_native_entry *>(qel_zalloc2(file, c->symbol_count, sizeof(coff_native_entry)));
  if (table == nullptr)
    return nullptr;
  // Published before it is filled, because pointerize_aux takes its addresses from
  // c->native_table. They may point forward to entries not yet converted, which works since the
  // array never moves.
  c->native_table = table;
  coff_swap_table *t = coff_backend(file);

  for (uint32_t i = 0; i < c->symbol_count; i++) {
    coff_native_entry *entry = &table[i];
    const qel_byte *raw = c->raw_symbols + static_cast<qel_size>(i) * t->syment_size;
    t->swap_sym_in(file, raw, &entry->u.syment);
    entry->is_symbol = true;
    const coff_internal_syment symbol = entry->u.syment;
    uint32_t aux_count = clamped_aux_count(c, i, symbol.aux_count);
    if (aux_count != symbol.aux_count)
      _qel_error_handler("%B: warning: symbol %lu claims %u auxiliary entries past the end of the symbol table", file,
                         static_cast<unsigned long>(i), static_cast<unsigned int>(symbol.aux_count));
    for (uint32_t k = 1; k <= aux_count; k++) {
      coff_native_entry *aux = &table[i + k];
      t->swap_aux_in(file, raw + static_cast<qel_size>(k) * t->syment_size, symbol.sym_type, symbol.storage_class,
                     static_cast<int>(k - 1), symbol.aux_count, &aux->u.auxent);
      // A back end can claim an auxiliary entry for itself by returning true; the general
      // conversion is then skipped so that the entry is not converted twice.
      if (t->aux_pointerize_hook != nullptr && t->aux_pointerize_hook(file, table, entry, k - 1, aux))
        continue;
      pointerize_aux(c, symbol, aux);
    }
    // Steps over the auxiliaries just converted: a symbol at 4 with two of them leaves `i` at 6,
    // and the loop goes on at 7.
    i += aux_count;
  }

  for (uint32_t i = 0; i < c->symbol_count; i++) {
    uint32_t aux_count = clamped_aux_count(c, i, table[i].u.syment.aux_count);
    const char *name = native_name(file, c, i, aux_count);
    if (name == nullptr) {
      // The table is withdrawn when a name cannot be read, so that a later call does not mistake
      // one with missing names for a finished result.
      c->native_table = nullptr;
      return nullptr;
    }
    table[i].name = name;
    i += aux_count;
  }

  // Names may now point into the string table, so it has to outlive this call. The flag is set
  // first, which leaves the raw entries as all that the next call can release.
  c->keep_string_table = true;
  _qel_coff_free_symbols(file);
  return table;
}

// ---------------------------------------------------------------------------
// Canonical symbols.

qel_section *coff_section_from_qel_index(qel_file *file, int index) {
  // Absolute and debugging symbols share the absolute section here. The difference survives in the
  // native section number, which set_value_and_flags uses to mark static symbols and labels as
  // debugging.
  if (index == coff_section_absolute || index == coff_section_debug)
    return qel_abs_section_ptr;
  if (index <= 0)
    return qel_und_section_ptr;
  // Searches by target_index, not by list position. A number that matches no section falls through
  // to the undefined section, so the result is not null for a corrupt index.
  for (qel_section *s = file->sections; s != nullptr; s = s->next)
    if (s->target_index == index)
      return s;
  return qel_und_section_ptr;
}

// Sorts a symbol by storage class and section number. It can change its argument: the value of a
// c_section symbol is set to zero. It can also issue a warning, which is why fix_storage_class
// silences the error handler around its call.
coff_symbol_classification coff_classify_symbol(qel_file *file, coff_internal_syment *symbol) {
  switch (symbol->storage_class) {
  case c_ext:
  case c_hidden:
  case c_nt_weak:
  case c_weakext:
    if (symbol->section_number != coff_section_undefined)
      return coff_symbol_global;
    // An external symbol without a section is common when its value is non-zero, the value then
    // being its size: value 16 asks for 16 bytes, value 0 is a plain undefined reference.
    return symbol->value != 0 ? coff_symbol_common : coff_symbol_undefined;
  case c_section:
    symbol->value = 0;
    return symbol->section_number != coff_section_undefined ? coff_symbol_pe_section : coff_symbol_undefined;
  case c_stat: return coff_symbol_local;
  default:
    if (symbol->section_number == coff_section_undefined) {
      char buffer[coff_symbol_name_length + 1];
      const char *name = _qel_coff_internal_syment_name(file, symbol, buffer);
      _qel_error_handler("warning: %B: local symbol `%s' has no section", file, name ? name : "");
    }
    return coff_symbol_local;
  }
}

namespace {

bool storage_class_is_debugging(unsigned int storage_class) {
  switch (storage_class) {
  case c_auto:
  case c_reg:
  case c_mos:
  case c_arg:
  case c_strtag:
  case c_mou:
  case c_untag:
  case c_tpdef:
  case c_entag:
  case c_moe:
  case c_regparm:
  case c_field:
  case c_autoarg:
  case c_eos:
  case c_file: return true;
  default: return false;
  }
}

// The value and flags of a canonical symbol, by the storage class of its
// native entry.
void set_value_and_flags(qel_file *file, coff_symbol *cs, coff_internal_syment *s) {
  // The caller has already set the symbol's name and section, which are read below for ".bf" and
  // for the error text. The section is replaced here for common and undefined symbols alone.
  qel_symbol &sym = cs->symbol;
  sym.value = s->value;
  unsigned int storage_class = s->storage_class;
  // An entirely zero entry is accepted quietly and keeps zero flags; without this case it would
  // reach the default branch and be reported as an unrecognized storage class.
  if (storage_class == c_null && s->sym_type == 0 && s->value == 0 && s->section_number == 0) {
    sym.value = 0;
    return;
  }
  if (storage_class_is_debugging(storage_class)) {
    sym.flags = sym_debugging;
    return;
  }
  switch (storage_class) {
  case c_ext:
  case c_hidden:
  case c_section:
  case c_nt_weak:
  case c_weakext: {
    // The function bit comes from the symbol type. sym_not_at_end goes with it so that
    // first_pass_symbol puts functions into the first group when the symbols are written.
    bool function = coff_is_function_type(s->sym_type);
    // The back end's own classification is called, not coff_classify_symbol directly, so a target
    // can decide differently. For a common symbol the value set above is left alone, since it is
    // the size.
    switch (coff_backend(file)->classify_symbol(file, s)) {
    case coff_symbol_global: sym.flags = sym_global | (function ? sym_function | sym_not_at_end : 0); break;
    case coff_symbol_common:
      sym.section = qel_com_section_ptr;
      sym.flags = 0;
      break;
    case coff_symbol_undefined:
      sym.section = qel_und_section_ptr;
      sym.value = 0;
      sym.flags = 0;
      break;
    case coff_symbol_local: sym.flags = sym_local | (function ? sym_function | sym_not_at_end : 0); break;
    case coff_symbol_pe_section:
      sym.flags |= sym_global | sym_section;
      sym.value = 0;
      break;
    }
    // Added after the switch because the undefined and common cases reset the flags, and an
    // unresolved weak symbol has to stay weak.
    if (storage_class == c_nt_weak || storage_class == c_weakext)
      sym.flags |= sym_weak;
    // Overrides what the switch has set: a c_section symbol with a real section number ends up as
    // sym_local alone, with the value zero.
    if (storage_class == c_section && s->section_number > 0)
      sym.flags = sym_local;
    return;
  }
  case c_stat:
  case c_label: sym.flags = s->section_number == coff_section_debug ? sym_debugging : sym_local; return;
  case c_lastent: sym.flags = sym_global; return;
  case c_block:
  case c_fcn:
  case c_efcn:
    sym.flags = sym_debugging;
    // The extra flag marks ".bf" as a debugging symbol whose value is an address.
    // fixup_symbol_value leaves plain debugging symbols alone but relocates those that carry this
    // flag.
    if (strcmp(sym.name, ".bf") == 0)
      sym.flags |= sym_debugging_reloc;
    return;
  default:
    _qel_error_handler("%B: Unrecognized storage class %d for %s symbol `%s'", file, static_cast<int>(storage_class),
                       sym.section ? sym.section->name : "", sym.name);
    sym.flags = sym_debugging;
    return;
  }
}

// Reads the line table of one section; a table that cannot be read is
// dropped with a warning.
void read_line_table(qel_file *file, qel_section *section) {
  coff_file_data *c = coff_data(file);
  coff_section_data *sd = coff_section_data_of(section);
  if (section->lineno_count == 0 || sd == nullptr)
    return;
  coff_swap_table *t = coff_backend(file);
  qel_size count = section->lineno_count;
  qel_byte *raw = nullptr;
  line_entry *table = nullptr;
  // The count comes from the file, so it is checked against the file's extent before memory is
  // requested. The raw copy is temporary; the table belongs to the file and has one extra zeroed
  // entry, which line_entry_is_end recognizes as the end.
  if (coff_range_in_file(file, sd->lineno_pos, count, t->lineno_size)) {
    raw = static_cast<qel_byte *>(qel_malloc(count * t->lineno_size));
    table = static_cast<line_entry *>(qel_zalloc2(file, count + 1, sizeof(line_entry)));
  }
  if (raw == nullptr || table == nullptr || !qel_read_exact(file, sd->lineno_pos, raw, count * t->lineno_size)) {
    _qel_error_handler("%B: warning: line number table read failed", file);
    free(raw);
    return;
  }
  bool sorted = true;
  qel_vma previous = 0;
  bool any_function = false;
  for (qel_size i = 0; i < count; i++) {
    coff_internal_lineno dst;
    t->swap_lineno_in(file, raw + i * t->lineno_size, &dst);
    line_entry &entry = table[i];
    entry.line_number = dst.line;
    // Entries with a line number hold an address, kept relative to the section: address 0x1024 in
    // a section at 0x1000 becomes 0x24. Entries with line zero start a function and hold a symbol
    // index instead.
    if (dst.line != 0) {
      entry.u.offset = dst.address_or_symbol - section->vma;
      continue;
    }
    qel_vma index = dst.address_or_symbol;
    // Line entries count raw symbol entries, auxiliaries included, so the index goes through
    // conversion_table. An auxiliary entry maps to -1 there and is reported like an index outside
    // the table.
    int32_t canonical = index < c->symbol_count ? c->conversion_table[index] : -1;
    if (canonical < 0) {
      _qel_error_handler("%B: warning: illegal symbol index %ld in line numbers", file, static_cast<long>(index));
      canonical = 0;
    }
    coff_symbol *cs = &c->symbols[canonical];
    if (cs->lineno != nullptr)
      _qel_error_handler("%B: warning: duplicate line number information for `%s'", file,
                         cs->symbol.name ? cs->symbol.name : "");
    // Links both ways: the entry names its function, and the function's symbol points at its own
    // entry, with its lines following until the next zero line number. If two entries name one
    // symbol, the later one wins.
    entry.u.sym = &cs->symbol;
    cs->lineno = &entry;
    // Notices any function whose value is lower than the one before it. The line lookup scans
    // forward and stops at the first function beyond the address, so it needs ascending order.
    if (any_function && cs->symbol.value < previous)
      sorted = false;
    previous = cs->symbol.value;
    any_function = true;
  }
  free(raw);
  sd->line_table = table;
  if (sorted)
    return;

  // Order the functions by their values, each with its lines after it.
  std::vector<line_entry *> starts;
  for (qel_size i = 0; i < count; i++)
    if (table[i].line_number == 0)
      starts.push_back(&table[i]);
  qsort(starts.data(), starts.size(), sizeof(line_entry *), coff_sort_func_alent);
  std::vector<line_entry> ordered;
  ordered.reserve(count + 1);
  // Moves each function together with its lines. A table of f at 0x40 with two lines, then g at
  // 0x10 with one, becomes g, its line, f, its two lines and the terminator.
  for (line_entry *start : starts) {
    ordered.push_back(*start);
    for (line_entry *l = start + 1; l < table + count && l->line_number != 0; l++)
      ordered.push_back(*l);
  }
  // Lines before the first function start keep their place at the end.
  for (qel_size i = 0; i < count && table[i].line_number != 0; i++)
    ordered.push_back(table[i]);
  ordered.push_back(line_entry{});
  memcpy(table, ordered.data(), (count + 1) * sizeof(line_entry));
  // The entries have moved within the table, so the pointers set in the first loop now lead to the
  // wrong places and are set again from the new positions.
  for (qel_size i = 0; i < count; i++)
    if (table[i].line_number == 0 && table[i].u.sym != nullptr)
      reinterpret_cast<coff_symbol *>(table[i].u.sym)->lineno = &table[i];
}

}  // namespace

// Comparison for qsort over an array of pointers to entries, hence the double indirection. Both
// entries must be function starts, as `u.sym` is followed. It compares instead of subtracting,
// since the difference of two unsigned addresses need not fit an int.
int coff_sort_func_alent(const void *a, const void *b) {
  const line_entry *la = *static_cast<line_entry *const *>(a);
  const line_entry *lb = *static_cast<line_entry *const *>(b);
  qel_vma va = la->u.sym->value;
  qel_vma vb = lb->u.sym->value;
  return va < vb ? -1 : va > vb ? 1 : 0;
}

// Turns the native table into the canonical symbols, one for each symbol entry and none for
// auxiliaries, and then attaches the line tables. Repeated calls return at once when the symbols
// exist. The results are stored after both allocations and the conversion have succeeded, so a
// failed call can be made again.
bool coff_slurp_symbol_table(qel_file *file) {
  coff_file_data *c = coff_data(file);
  if (c->symbols != nullptr || (c->symbol_count == 0 && c->native_table == nullptr && file->symcount == 0))
    return true;
  coff_native_entry *table = coff_get_normalized_symtab(file);
  if (table == nullptr && c->symbol_count != 0)
    return false;
  auto *symbols = static_cast<coff_symbol *>(qel_zalloc2(file, c->symbol_count + 1, sizeof(coff_symbol)));
  auto *conversion = static_cast<int32_t *>(qel_alloc2(file, c->symbol_count + 1, sizeof(int32_t)));
  if (symbols == nullptr || conversion == nullptr)
    return false;
  // Minus one is the mark of entries without a canonical symbol. For a file symbol with one
  // auxiliary followed by two plain symbols the map becomes 0, -1, 1, 2.
  for (uint32_t i = 0; i <= c->symbol_count; i++)
    conversion[i] = -1;

  unsigned int n = 0;
  for (uint32_t i = 0; i < c->symbol_count; i++) {
    coff_native_entry *entry = &table[i];
    uint32_t aux_count = native_aux_count(c, entry);
    coff_symbol *cs = &symbols[n];
    conversion[i] = static_cast<int32_t>(n);
    cs->symbol.owner = file;
    cs->symbol.name = entry->name;
    // Set before set_value_and_flags runs, because that function may replace the section with the
    // common or undefined one.
    cs->symbol.section = coff_section_from_qel_index(file, entry->u.syment.section_number);
    cs->symbol.flags = 0;
    cs->symbol.udata.p = nullptr;
    cs->native = entry;
    cs->lineno = nullptr;
    cs->done_lineno = false;
    // Together with cs->native this links native entry and canonical symbol in both directions.
    entry->symbol = cs;
    set_value_and_flags(file, cs, &entry->u.syment);
    n++;
    i += aux_count;
  }
  // Stored before the line tables are read: read_line_table looks up symbols through both arrays
  // in the file's data.
  c->symbols = symbols;
  c->conversion_table = conversion;
  c->canonical_count = n;
  file->symcount = n;

  for (qel_section *s = file->sections; s != nullptr; s = s->next)
    read_line_table(file, s);
  return true;
}

// Answers in bytes, with room for the null pointer that coff_canonicalize_symtab puts at the end:
// three symbols need four pointers. It loads the symbols to count them, so it can fail, and
// returns -1 then.
long coff_get_symtab_upper_bound(qel_file *file) {
  if (!coff_backend(file)->slurp_symbol_table(file))
    return -1;
  return static_cast<long>((coff_data(file)->canonical_count + 1) * sizeof(qel_symbol *));
}

// Hands out pointers into the file's own symbol array, not copies. The caller's array must be at
// least as large as coff_get_symtab_upper_bound says. The returned count leaves out the closing
// null.
long coff_canonicalize_symtab(qel_file *file, qel_symbol **symbols) {
  if (!coff_backend(file)->slurp_symbol_table(file))
    return -1;
  coff_file_data *c = coff_data(file);
  for (unsigned int i = 0; i < c->canonical_count; i++)
    symbols[i] = &c->symbols[i].symbol;
  symbols[c->canonical_count] = nullptr;
  return c->canonical_count;
}

qel_lineno *coff_get_lineno(qel_file *, qel_symbol *symbol) {
  coff_symbol *cs = coff_symbol_from(symbol);
  return cs != nullptr ? cs->lineno : nullptr;
}

// The new symbol has no native entry, so coff_write_symbols would treat it as foreign and build an
// entry from its flags, unless qel_coff_set_symbol_class gives it one first.
qel_symbol *coff_make_empty_symbol(qel_file *file) {
  auto *cs = static_cast<coff_symbol *>(qel_zalloc(file, sizeof(coff_symbol)));
  if (cs == nullptr)
    return nullptr;
  cs->symbol.owner = file;
  return &cs->symbol;
}

qel_symbol *coff_qel_make_debug_symbol(qel_file *file, void *, unsigned long) {
  auto *cs = static_cast<coff_symbol *>(qel_zalloc(file, sizeof(coff_symbol)));
  if (cs == nullptr)
    return nullptr;
  // The native entries are one zeroed block, so there is room for auxiliaries directly behind the
  // first entry, where the code looks for them.
  constexpr unsigned int debug_native_entries = 10;
  cs->native = static_cast<coff_native_entry *>(qel_zalloc2(file, debug_native_entries, sizeof(coff_native_entry)));
  if (cs->native == nullptr)
    return nullptr;
  cs->symbol.owner = file;
  cs->symbol.section = qel_abs_section_ptr;
  cs->symbol.flags = sym_debugging;
  return &cs->symbol;
}

// ---------------------------------------------------------------------------
// Symbol information and printing.

namespace {

// Valid only for entries of this file's native table, because it is a plain pointer difference:
// the entry at native_table + 7 gives 7.
long native_index(const qel_file *file, const coff_native_entry *entry) {
  return static_cast<long>(entry - coff_data(file)->native_table);
}

// A copy of an auxiliary record with its pointer-marked fields as indices.
coff_internal_auxent aux_with_indices(const qel_file *file, const coff_native_entry *aux) {
  // Works on a copy, so printing or querying a record leaves the table's pointers and fix bits in
  // place for a later coff_mangle_symbols.
  coff_internal_auxent out = aux->u.auxent;
  if (aux->fix & coff_fix_tag_pointer)
    out.sym.tag_index = static_cast<uint32_t>(native_index(file, aux->tag));
  if (aux->fix & coff_fix_end_pointer)
    out.sym.fcnary.fcn.end_index = static_cast<uint32_t>(native_index(file, aux->end));
  if (aux->fix & coff_fix_scnlen_pointer)
    out.scn.section_length = static_cast<uint32_t>(native_index(file, aux->value_of));
  return out;
}

// Common entry check of the query functions: both the symbol and the file must be COFF, and the
// symbol needs a native entry. On failure `out` is not written.
bool native_of(qel_file *file, qel_symbol *symbol, coff_symbol **out) {
  coff_symbol *cs = coff_symbol_from(symbol);
  if (cs == nullptr || cs->native == nullptr || file->target->flavour != flavour_coff) {
    qel_set_error(error_invalid_operation);
    return false;
  }
  *out = cs;
  return true;
}

}  // namespace

void coff_get_symbol_info(qel_file *file, qel_symbol *symbol, symbol_info *info) {
  qel_symbol_info(symbol, info);
  coff_symbol *cs = coff_symbol_from(symbol);
  // A value marked as a pointer refers to another native entry, so its index is reported in place
  // of the number that the general code has filled in.
  if (cs != nullptr && cs->native != nullptr && (cs->native->fix & coff_fix_value_pointer))
    info->value = static_cast<qel_vma>(native_index(file, cs->native->value_of));
}

bool qel_coff_get_syment(qel_file *file, qel_symbol *symbol, coff_internal_syment *out) {
  coff_symbol *cs;
  if (!native_of(file, symbol, &cs))
    return false;
  *out = cs->native->u.syment;
  // The caller receives a copy with the reference resolved to an index; the stored entry keeps its
  // pointer form.
  if (cs->native->fix & coff_fix_value_pointer)
    out->value = static_cast<qel_vma>(native_index(file, cs->native->value_of));
  return true;
}

bool qel_coff_get_auxent(qel_file *file, qel_symbol *symbol, int index, coff_internal_auxent *out) {
  coff_symbol *cs;
  if (!native_of(file, symbol, &cs))
    return false;
  if (index < 0 || index >= cs->native->u.syment.aux_count) {
    qel_set_error(error_invalid_operation);
    return false;
  }
  *out = aux_with_indices(file, cs->native + 1 + index);
  return true;
}

bool qel_coff_set_symbol_class(qel_file *file, qel_symbol *symbol, unsigned int storage_class) {
  coff_symbol *cs = coff_symbol_from(symbol);
  if (cs == nullptr) {
    qel_set_error(error_invalid_operation);
    return false;
  }
  // With a native entry present, changing the class is all there is to do; value and section
  // number keep what they had.
  if (cs->native != nullptr) {
    cs->native->u.syment.storage_class = static_cast<uint8_t>(storage_class);
    return true;
  }
  // A symbol without a native entry gets a single zeroed one, so it has no auxiliaries. From then
  // on coff_write_symbols handles it as a native symbol.
  auto *native = static_cast<coff_native_entry *>(qel_zalloc(file, sizeof(coff_native_entry)));
  if (native == nullptr)
    return false;
  native->is_symbol = true;
  native->symbol = cs;
  coff_internal_syment &s = native->u.syment;
  s.storage_class = static_cast<uint8_t>(storage_class);
  qel_section *section = symbol->section;
  // Undefined and common symbols have no place in the output yet, so the value is passed on
  // unchanged; for a common symbol that keeps its size.
  if (section == nullptr || qel_is_und_section(section) || qel_is_com_section(section)) {
    s.section_number = 0;
    s.value = symbol->value;
  } else {
    qel_section *out = section->output_section ? section->output_section : section;
    s.section_number = static_cast<int16_t>(out->target_index);
    // PE images store values relative to the section, other outputs store addresses. Value 0x10 at
    // output offset 0x200 in a section at 0x401000 gives 0x210 in an image and 0x401210 elsewhere.
    s.value = symbol->value + section->output_offset;
    if (!(coff_file_p(file) && pe_data(file)->is_pe_image))
      s.value += out->vma;
  }
  cs->native = native;
  return true;
}

namespace {

void print_aux_line(qel_file *file, FILE *stream, const coff_native_entry *symbol, const coff_native_entry *aux) {
  const coff_internal_syment &s = symbol->u.syment;
  // Indices are printed, so the pointer-marked fields are first turned back into numbers.
  coff_internal_auxent a = aux_with_indices(file, aux);
  if (s.storage_class == c_file) {
    fprintf(stream, "File ");
    return;
  }
  // A static symbol of type zero carries a section record. This test comes before the function
  // test below, which also accepts static symbols, and mirrors the one in pointerize_aux.
  if (s.storage_class == c_stat && s.sym_type == 0) {
    fprintf(stream, "AUX scnlen 0x%lx nreloc %d nlnno %d", static_cast<unsigned long>(a.scn.section_length),
            a.scn.aux_reloc_count, a.scn.aux_lineno_count);
    // The COMDAT fields are shown when at least one is set, which keeps the output short for
    // ordinary sections.
    if (a.scn.checksum != 0 || a.scn.associated != 0 || a.scn.comdat_selection != 0)
      fprintf(stream, " checksum 0x%lx assoc %d comdat %d", static_cast<unsigned long>(a.scn.checksum),
              a.scn.associated, a.scn.comdat_selection);
    return;
  }
  constexpr unsigned int c_hidden_ext_class = 111;
  bool function_aux = s.storage_class == c_ext || s.storage_class == c_hidden_ext_class || s.storage_class == c_stat;
  if (function_aux && coff_is_function_type(s.sym_type)) {
    fprintf(stream, "AUX tagndx %ld ttlsiz 0x%lx lnnos %ld next %ld", static_cast<long>(a.sym.tag_index),
            static_cast<unsigned long>(a.sym.misc.function_size), static_cast<long>(a.sym.fcnary.fcn.aux_lineno_pos),
            static_cast<long>(a.sym.fcnary.fcn.end_index));
    return;
  }
  fprintf(stream, "AUX lnno %d size 0x%x tagndx %ld", a.sym.misc.lnsz.line_number, a.sym.misc.lnsz.aux_size,
          static_cast<long>(a.sym.tag_index));
  if (aux->fix & coff_fix_end_pointer)
    fprintf(stream, " endndx %ld", static_cast<long>(a.sym.fcnary.fcn.end_index));
}

}  // namespace

void coff_print_symbol(qel_file *file, void *out, qel_symbol *symbol, qel_print_symbol_type how) {
  auto *stream = static_cast<FILE *>(out);
  coff_symbol *cs = coff_symbol_from(symbol);
  switch (how) {
  case print_symbol_name: fprintf(stream, "%s", symbol->name); return;
  case print_symbol_more:
    fprintf(stream, "coff %s %s", cs && cs->native ? "n" : "g", cs && cs->lineno ? "l" : " ");
    return;
  case print_symbol_all: break;
  }
  // Without a native entry there are no COFF fields to show, so the general value and flags are
  // printed with the section and name.
  if (cs == nullptr || cs->native == nullptr) {
    qel_print_symbol_vandf(file, stream, symbol);
    fprintf(stream, " %-5s %s %s %s", symbol->section ? symbol->section->name : "", cs && cs->native ? "n" : "g",
            cs && cs->lineno ? "l" : " ", symbol->name);
    return;
  }
  coff_native_entry *native = cs->native;
  const coff_internal_syment &s = native->u.syment;
  long index = coff_data(file)->native_table ? native_index(file, native) : 0;
  fprintf(stream, "[%3ld]", index);
  constexpr unsigned int flag_byte = 0;  // the record keeps no flag byte of its own
  fprintf(stream, "(sec %2d)(fl 0x%02x)(ty %3x)(scl %3d) (nx %d) 0x", s.section_number, flag_byte, s.sym_type,
          s.storage_class, s.aux_count);
  qel_vma value =
      (native->fix & coff_fix_value_pointer) ? static_cast<qel_vma>(native_index(file, native->value_of)) : s.value;
  qel_fprintf_vma(file, stream, value);
  fprintf(stream, " %s", symbol->name);
  coff_native_entry *table = coff_data(file)->native_table;
  for (unsigned int k = 1; k <= s.aux_count; k++) {
    // The count in the entry is the file's own claim and may exceed the table; this stops the loop
    // at the last real entry.
    if (table == nullptr || native + k >= table + coff_data(file)->symbol_count)
      break;
    fprintf(stream, "\n");
    // The back end has the first chance to print the record. False, which is what coff_print_aux
    // returns, leaves it to print_aux_line.
    if (coff_backend(file)->print_aux(file, stream, table, native, native + k, k - 1))
      continue;
    print_aux_line(file, stream, native, native + k);
  }
  if (cs->lineno != nullptr) {
    fprintf(stream, "\n%s :", cs->lineno->u.sym->name);
    // The first entry is the function itself, so printing starts behind it and runs to the next
    // zero line number, which is either the next function or the terminator. The section address
    // is added because the stored offsets are relative to it.
    for (line_entry *l = cs->lineno + 1; l->line_number != 0; l++) {
      fprintf(stream, "\n%4d : ", l->line_number);
      qel_fprintf_vma(file, stream, l->u.offset + (symbol->section ? symbol->section->vma : 0));
    }
  }
}

bool coff_print_aux(qel_file *, FILE *, coff_native_entry *, coff_native_entry *, coff_native_entry *, unsigned int) {
  return false;
}

// The second character is looked at only after the first has matched, so an empty name is handled.
// `name` must not be null.
bool _qel_coff_is_local_label_name(qel_file *, const char *name) {
  return name[0] == '.' && name[1] == 'L';
}

// Accepts any name beginning with "L" besides the ".L" form, so an ordinary symbol such as "Load"
// counts as a local label on this target as well.
bool coff_i386_is_local_label_name(qel_file *file, const char *name) {
  return name[0] == 'L' || _qel_coff_is_local_label_name(file, name);
}

// The optional header is counted unless the link is relocatable; a null `info` counts as a final
// link. With a 20-byte file header, 40-byte section headers and three sections, relocatable output
// needs 140 bytes. The result depends on section_count, so sections added later make it outdated.
int coff_sizeof_headers(qel_file *file, qel_link_info *info) {
  coff_swap_table *t = coff_backend(file);
  unsigned int size = t->filehdr_size;
  if (info == nullptr || !info->relocatable)
    size += t->aouthdr_size;
  return static_cast<int>(size + t->scnhdr_size * file->section_count);
}

// ---------------------------------------------------------------------------
// The source line of an address.

namespace {

// The name of the file whose symbols best cover the address.
const char *nearest_file_name(qel_file *file, qel_section *section, qel_vma offset) {
  coff_file_data *c = coff_data(file);
  coff_native_entry *table = c->native_table;
  coff_native_entry *end = table + c->symbol_count;
  coff_native_entry *p = table;
  // Finds the first file symbol. Stepping over auxiliaries matters because their bytes, read as a
  // symbol, could look like c_file by chance.
  while (p < end && p->u.syment.storage_class != c_file)
    p += 1 + native_aux_count(c, p);
  if (p >= end)
    return nullptr;
  // The first file's name is the fallback when no file symbol in the chain turns out to fit
  // better.
  const char *name = p->name;
  qel_vma pc = section->vma + offset;
  qel_vma best = ~qel_vma{0};
  for (;;) {
    coff_native_entry *q = p + 1 + native_aux_count(c, p);
    // Looks for the file's first symbol in the wanted section. Reaching the next file symbol means
    // this file has none, and setting `q` to `end` records that.
    for (; q < end; q += 1 + native_aux_count(c, q)) {
      if (q->u.syment.storage_class == c_file) {
        q = end;
        break;
      }
      if (q->u.syment.section_number > 0 && coff_section_from_qel_index(file, q->u.syment.section_number) == section)
        break;
    }
    if (q < end) {
      qel_vma address = q->u.syment.value + section->vma;
      if (pc >= address && pc - address <= best) {
        name = p->name;
        best = pc - q->u.syment.value;
      }
    }
    qel_vma next = p->u.syment.value;
    // A file symbol's value is the index of the next file symbol. It has to lead forward and stay
    // inside the table, or a corrupt chain could loop for ever: from entry 12, the values 0, 5 and
    // 12 all end the walk.
    if (next <= static_cast<qel_vma>(p - table) || next >= c->symbol_count)
      break;
    coff_native_entry *n = table + next;
    if (!n->is_symbol || n->u.syment.storage_class != c_file)
      break;
    p = n;
  }
  return name;
}

// The line number of a function's first line: the ".bf" entry after it
// (past one more symbol of section -2) holds it in its auxiliary record.
bool function_line_base(const qel_file *file, const coff_native_entry *function, unsigned int *base) {
  const coff_file_data *c = coff_data(file);
  const coff_native_entry *end = c->native_table + c->symbol_count;
  // A native entry made outside this file's table has no neighbours to examine, so it gives no
  // base line.
  if (function < c->native_table || function >= end)
    return false;
  const coff_native_entry *s = function + 1 + native_aux_count(c, function);
  if (s < end && s->is_symbol && s->u.syment.section_number == coff_section_debug)
    s += 1 + native_aux_count(c, s);
  if (s >= end || !s->is_symbol || native_aux_count(c, s) == 0)
    return false;
  *base = s[1].u.auxent.sym.misc.lnsz.line_number;
  return true;
}

// A function start also has line number zero but names a symbol; the closing entry, zeroed at
// allocation, has neither.
bool line_entry_is_end(const line_entry &l) {
  return l.line_number == 0 && l.u.sym == nullptr;
}

}  // namespace

// Asks three sources in turn: stabs, DWARF, then the COFF line table. The last one needs the
// native table to be loaded already, since this function does not load it. A true result from that
// step does not promise a name or a line: each may still be null or zero. Offsets are relative to
// the section.
bool coff_find_nearest_line_with_names(qel_file *file, const dwarf_debug_section *debug_sections, qel_section *section,
                                       qel_symbol **symbols, qel_vma offset, const char **filename,
                                       const char **functionname, unsigned int *line) {
  if (!coff_file_p(file)) {
    *filename = nullptr;
    *functionname = nullptr;
    *line = 0;
    return false;
  }
  coff_file_data *c = coff_data(file);
  bool found = false;
  if (!_qel_stab_section_find_nearest_line(file, symbols, section, offset, &found, filename, functionname, line,
                                           &c->stab_line_info))
    return false;
  if (found)
    return true;
  if (_qel_dwarf2_find_nearest_line(file, debug_sections, section, symbols, offset, filename, functionname, line,
                                    nullptr, 0, &c->dwarf2_line_info))
    return true;

  *filename = nullptr;
  *functionname = nullptr;
  *line = 0;
  if (c->native_table == nullptr)
    return false;
  *filename = nearest_file_name(file, section, offset);

  coff_section_data *sd = coff_section_data_of(section);
  line_entry *table = sd != nullptr ? sd->line_table : nullptr;
  int32_t i = 0;
  unsigned int line_base = 0;
  qel_vma last_value = 0;
  if (table != nullptr) {
    // A lookup from the cache also knows the function it started in, so
    // that an address past the last function is told the same either way.
    if (sd->line_cache_valid && sd->line_cache_offset <= offset) {
      // The cached index is the last entry already passed. Processing it again sets *line once
      // more, which was cleared above and is not part of the cache.
      i = sd->line_cache_index > 0 ? sd->line_cache_index : 0;
      *functionname = sd->line_cache_function;
      line_base = sd->line_cache_base;
      last_value = sd->line_cache_function_value;
    }
    bool ran_off = true;
    for (; !line_entry_is_end(table[i]); i++) {
      line_entry &l = table[i];
      if (l.line_number == 0) {
        coff_symbol *cs = reinterpret_cast<coff_symbol *>(l.u.sym);
        // Functions are in ascending order, so the first one beyond the offset ends the search
        // with the previous function and line still in the results.
        if (cs->symbol.value > offset) {
          ran_off = false;
          break;
        }
        *functionname = cs->symbol.name;
        last_value = cs->symbol.value;
        if (cs->native != nullptr && function_line_base(file, cs->native, &line_base))
          *line = line_base;
      } else {
        if (l.u.offset > offset) {
          ran_off = false;
          break;
        }
        *line = l.line_number + line_base - 1;
      }
    }
    constexpr qel_vma past_last_function = 0x100;
    // After running off the table nothing bounds the last function, so a distance limit does: if
    // it starts at 0x400, offset 0x500 still belongs to it and 0x501 is reported without function
    // or line.
    if (ran_off && last_value != 0 && offset > last_value + past_last_function) {
      *functionname = nullptr;
      *line = 0;
    }
  }
  // Section data is created for this file's own sections alone. If there is none, the lookup still
  // succeeds and merely leaves nothing in the cache.
  if (sd == nullptr && section->owner == file)
    sd = coff_make_section_data(file, section);
  if (sd != nullptr) {
    sd->line_cache_offset = offset;
    // `i` is the entry that stopped the scan, so the one before it is remembered. It can be -1
    // when the first entry was already too far, and the reader above treats that as zero.
    sd->line_cache_index = i - 1;
    sd->line_cache_function = *functionname;
    sd->line_cache_base = line_base;
    sd->line_cache_function_value = last_value;
    sd->line_cache_valid = true;
  }
  return true;
}

bool coff_find_nearest_line(qel_file *file, qel_section *section, qel_symbol **symbols, qel_vma offset,
                            const char **filename, const char **functionname, unsigned int *line) {
  return coff_find_nearest_line_with_names(file, dwarf_debug_sections, section, symbols, offset, filename, functionname,
                                           line);
}

// Works from the dwarf2_line_info that the DWARF step of coff_find_nearest_line_with_names keeps
// in the file's data, so it belongs after such a lookup on the same file.
bool coff_find_inliner_info(qel_file *file, const char **filename, const char **functionname, unsigned int *line) {
  if (!coff_file_p(file))
    return false;
  return _qel_dwarf2_find_inliner_info(file, filename, functionname, line, &coff_data(file)->dwarf2_line_info);
}

// ---------------------------------------------------------------------------
// COMDAT records and already-linked sections.

coff_comdat_info *qel_coff_get_comdat_section(qel_file *file, qel_section *section) {
  // Null covers several cases alike: not a COFF file, no section, no COFF data, or no COMDAT
  // record. Callers can pass sections of any format.
  if (!coff_file_p(file) || section == nullptr)
    return nullptr;
  coff_section_data *sd = coff_section_data_of(section);
  return sd != nullptr ? sd->comdat : nullptr;
}

namespace {

const char *already_linked_key(qel_section *section, coff_comdat_info *comdat) {
  if (comdat != nullptr)
    return comdat->name;
  constexpr const char linkonce[] = ".zaq.linkonce.";
  constexpr size_t linkonce_length = sizeof linkonce - 1;
  const char *name = section->name;
  if (strncmp(name, linkonce, linkonce_length) == 0) {
    // Skips the kind between the prefix and the next dot, so ".zaq.linkonce.t.foo" gives "foo".
    // Without a further dot, as in ".zaq.linkonce.foo", the whole section name is the key.
    const char *dot = strchr(name + linkonce_length, '.');
    return dot != nullptr ? dot + 1 : name;
  }
  return name;
}

}  // namespace

// Returns true when an earlier section takes this one's place, as decided by
// _qel_handle_already_linked. Sections that are not link-once, and members of groups, are not
// handled here and give false.
bool _qel_coff_section_already_linked(qel_file *file, qel_section *section, qel_link_info *info) {
  if ((section->flags & sec_link_once) == 0 || (section->flags & sec_group) != 0)
    return false;
  coff_comdat_info *comdat = qel_coff_get_comdat_section(file, section);
  already_linked_hash_entry *entry = qel_section_already_linked_table_lookup(already_linked_key(section, comdat));
  if (entry == nullptr) {
    info->callbacks->einfo("%F%P: already_linked_table: %E\n");
    return false;
  }
  for (already_linked_section *l = entry->entry; l != nullptr; l = l->next) {
    coff_comdat_info *other = qel_coff_get_comdat_section(l->sec->owner, l->sec);
    // Different sections can share one key, for instance code and data belonging to the same
    // COMDAT symbol. They count as duplicates only if the section names agree and both or neither
    // have a COMDAT record. A section from a plugin file matches on the key alone.
    bool comparable = (comdat != nullptr) == (other != nullptr) && strcmp(section->name, l->sec->name) == 0;
    if (comparable || (l->sec->owner->flags & plugin) != 0)
      return _qel_handle_already_linked(section, l, info);
  }
  // No earlier section matched, so this one is recorded for later comparisons and kept.
  if (!qel_section_already_linked_table_insert(entry, section))
    info->callbacks->einfo("%F%P: already_linked_table: %E\n");
  return false;
}

bool coff_link_output_has_begun(qel_file *file, coff_final_link_info *) {
  return file->output_has_begun;
}

// ---------------------------------------------------------------------------
// Writing the symbol table: COFF order and numbering, pointer fields turned
// into entry numbers, the 18-byte entries and the string table.

namespace {

constexpr qel_size string_table_size_field = 4;

// The auxiliary entries a native symbol entry carries, bounded by the
// table of the file that owns it.
uint32_t native_entry_aux_count(const qel_symbol *symbol, const coff_native_entry *native) {
  // Entries that lie outside the owner's table, such as the local ones in coff_write_alien_symbol,
  // cannot be clamped by position; their own count is used, and whoever made them must have
  // provided that many records.
  coff_symbol *cs = coff_symbol_from(symbol);
  if (cs == nullptr || symbol->owner == nullptr)
    return native->u.syment.aux_count;
  const coff_file_data *c = coff_data(symbol->owner);
  if (c->native_table == nullptr || native < c->native_table || native >= c->native_table + c->symbol_count)
    return native->u.syment.aux_count;
  return native_aux_count(c, native);
}

coff_native_entry *native_of_symbol(const qel_symbol *symbol) {
  coff_symbol *cs = coff_symbol_from(symbol);
  return cs != nullptr ? cs->native : nullptr;
}

bool is_pe_image_output(const qel_file *file) {
  return coff_file_p(file) && pe_data(file)->is_pe_image;
}

// Whether the symbol's section was discarded (its output section is the
// absolute section) and the link asks such symbols to be left out.
bool drops_discarded(const qel_file *file, const qel_symbol *symbol) {
  // Without link information, as in a plain copy, discarded symbols are dropped too. A symbol that
  // was absolute from the start is not affected, as the test asks for a section that became
  // absolute in the output.
  const qel_link_info *info = coff_data(file)->link_info;
  if (info != nullptr && !info->strip_discarded)
    return false;
  return symbol->section != nullptr && !qel_is_abs_section(symbol->section) &&
         symbol->section->output_section != nullptr && qel_is_abs_section(symbol->section->output_section);
}

int output_target_index(const qel_section *section) {
  return section->output_section != nullptr ? section->output_section->target_index : section->target_index;
}

// Fixes a native symbol's value and section number for its place in the
// output.
void fixup_symbol_value(qel_file *file, qel_symbol *symbol, coff_internal_syment *syment) {
  qel_section *section = symbol->section;
  if (section == nullptr) {
    if (!(symbol->flags & sym_debugging)) {
      QEL_ASSERT("qel/coffgen", false);
      syment->section_number = coff_section_absolute;
    }
    return;
  }
  // The value is left alone because it is the size of the common symbol; the section number alone
  // marks it as having no section.
  if (qel_is_com_section(section)) {
    syment->section_number = coff_section_undefined;
    return;
  }
  // Plain debugging symbols hold values that are not addresses, so they must not be relocated.
  // Those with sym_debugging_reloc, such as ".bf", go on to the code below.
  if ((symbol->flags & (sym_debugging | sym_debugging_reloc)) == sym_debugging)
    return;
  if (qel_is_und_section(section)) {
    syment->section_number = coff_section_undefined;
    syment->value = 0;
    return;
  }
  syment->section_number = static_cast<int16_t>(output_target_index(section));
  syment->value = symbol->value + section->output_offset;
  // PE images keep the value relative to the section. Elsewhere the section address is added, and
  // the c_lastent class takes the load address instead of the virtual one.
  if (!is_pe_image_output(file) && section->output_section != nullptr)
    syment->value += syment->storage_class == c_lastent ? section->output_section->lma : section->output_section->vma;
}

// Picks the symbols that come first in the output: those marked sym_not_at_end, and defined ones
// that are functions or neither global nor weak. Defined global data, commons and undefined
// symbols are left for the later groups.
bool first_pass_symbol(const qel_symbol *s) {
  if (s->flags & sym_not_at_end)
    return true;
  return !qel_is_und_section(s->section) && !qel_is_com_section(s->section) &&
         ((s->flags & sym_function) || !(s->flags & (sym_global | sym_weak)));
}

}  // namespace

// Puts the symbols into COFF order and gives each native entry its number in the output. It must
// run before coff_mangle_symbols, which replaces pointers by these numbers. The new order is
// stored in file->outsymbols; the old array is not changed.
bool coff_renumber_symbols(qel_file *file, int *first_undefined) {
  unsigned int count = file->symcount;
  auto **order = static_cast<qel_symbol **>(qel_alloc(file, (static_cast<qel_size>(count) + 1) * sizeof(qel_symbol *)));
  if (order == nullptr)
    return false;
  unsigned int n = 0;
  qel_symbol **old = file->outsymbols;
  // Three passes over the same array with conditions that exclude one another, so each symbol
  // lands in exactly one group and keeps its order within it. *first_undefined is a position in
  // this array, not an entry number.
  for (unsigned int i = 0; i < count; i++)
    if (first_pass_symbol(old[i]))
      order[n++] = old[i];
  for (unsigned int i = 0; i < count; i++)
    if (!first_pass_symbol(old[i]) && !qel_is_und_section(old[i]->section))
      order[n++] = old[i];
  *first_undefined = static_cast<int>(n);
  for (unsigned int i = 0; i < count; i++)
    if (!first_pass_symbol(old[i]) && qel_is_und_section(old[i]->section))
      order[n++] = old[i];
  order[n] = nullptr;
  file->outsymbols = order;

  uint32_t entry = 0;
  coff_native_entry *last_file = nullptr;
  for (unsigned int i = 0; i < count; i++) {
    qel_symbol *symbol = order[i];
    symbol->udata.i = i;
    coff_native_entry *native = native_of_symbol(symbol);
    if (native == nullptr) {
      entry++;
      continue;
    }
    if (native->u.syment.storage_class == c_file) {
      // Chains the file symbols: each one's value becomes the entry number of the next, which is
      // the link nearest_file_name follows when reading.
      if (last_file != nullptr)
        last_file->u.syment.value = entry;
      last_file = native;
    } else {
      fixup_symbol_value(file, symbol, &native->u.syment);
    }
    uint32_t aux = native_entry_aux_count(symbol, native);
    // Auxiliaries get numbers as well, since they take up entries: a symbol at 5 with two of them
    // covers 5 to 7, and the next symbol starts at 8.
    for (uint32_t a = 0; a <= aux; a++)
      native[a].offset = entry + a;
    entry += 1 + aux;
  }
  coff_data(file)->output_symbol_count = entry;
  return true;
}

// Replaces the references between native entries by the numbers from coff_renumber_symbols. Each
// fix bit is cleared along with its conversion, so a second call does not convert a value again.
void coff_mangle_symbols(qel_file *file) {
  for (unsigned int i = 0; i < file->symcount; i++) {
    qel_symbol *symbol = file->outsymbols[i];
    coff_native_entry *native = native_of_symbol(symbol);
    if (native == nullptr)
      continue;
    if (native->fix & coff_fix_value_pointer) {
      native->u.syment.value = native->value_of != nullptr ? native->value_of->offset : 0;
      native->fix &= ~coff_fix_value_pointer;
    }
    if (native->fix & coff_fix_line_pointer) {
      qel_section *out = symbol->section != nullptr ? symbol->section->output_section : nullptr;
      coff_section_data *sd = out != nullptr ? coff_section_data_of(out) : nullptr;
      // The value is an index into the section's line entries and becomes a file position: index 3
      // with six-byte entries and a table at 0x400 gives 0x412. The output section is looked up
      // before symbol->section is replaced by the absolute one.
      native->u.syment.value = native->u.syment.value * coff_lineno_size + (sd != nullptr ? sd->lineno_pos : 0);
      symbol->section = qel_abs_section_ptr;
      QEL_ASSERT("qel/coffgen", (symbol->flags & sym_debugging) != 0);
      native->fix &= ~coff_fix_line_pointer;
    }
    uint32_t aux = native_entry_aux_count(symbol, native);
    for (uint32_t a = 1; a <= aux; a++) {
      coff_native_entry *e = &native[a];
      if ((e->fix & coff_fix_tag_pointer) && e->tag != nullptr)
        e->u.auxent.sym.tag_index = e->tag->offset;
      if ((e->fix & coff_fix_end_pointer) && e->end != nullptr)
        e->u.auxent.sym.fcnary.fcn.end_index = e->end->offset;
      if ((e->fix & coff_fix_scnlen_pointer) && e->value_of != nullptr)
        e->u.auxent.scn.section_length = e->value_of->offset;
      e->fix &= ~(coff_fix_tag_pointer | coff_fix_end_pointer | coff_fix_scnlen_pointer);
    }
  }
}

namespace {

// Hands out the string-table offset of `name` and appends it.
uint32_t add_string(coff_symbol_writer *w, const char *name) {
  // Offsets count from the start of the size field, which is not part of `strings`. The first
  // string therefore gets 4, and after a nine-character name with its NUL the next one gets 14.
  uint32_t offset = static_cast<uint32_t>(w->strings.size() + string_table_size_field);
  w->strings.append(name);
  w->strings.push_back('\0');
  return offset;
}

void set_symbol_name(qel_file *file, coff_symbol_writer *w, const char *name, coff_internal_syment *syment) {
  // Clearing the whole field first matters for both forms: a short name is padded with zeros, and
  // a long one leaves the leading four bytes zero, which tells readers to use the offset. Exactly
  // eight characters still fit inline, without a NUL.
  memset(&syment->name, 0, sizeof syment->name);
  size_t length = strlen(name);
  if (length > coff_symbol_name_length || coff_backend(file)->force_symnames_in_strings)
    syment->name.n.string_offset = add_string(w, name);
  else
    memcpy(syment->name.inline_name, name, length);
}

void set_file_name(qel_file *file, coff_symbol_writer *w, const char *name, coff_internal_auxent *aux) {
  memset(&aux->file, 0, sizeof aux->file);
  size_t length = strlen(name);
  size_t room = coff_backend(file)->aux_file_name_length;
  // Without long file name support in the back end, a name that is too long is cut to the field
  // instead of going to the string table.
  if (coff_backend(file)->long_file_names && length > room)
    aux->file.n.string_offset = add_string(w, name);
  else
    memcpy(aux->file.file_name, name, length < room ? length : room);
}

bool write_entry(qel_file *file, const qel_byte *bytes, unsigned int size) {
  return qel_bwrite(bytes, size, file) == size;
}

}  // namespace

// Writes one symbol with its auxiliaries at the current file position. Section number and name are
// filled in before the entry is swapped out, as both are part of it. The auxiliaries follow
// directly, because readers find them by position.
bool coff_write_symbol(qel_file *file, qel_symbol *symbol, coff_native_entry *native, coff_symbol_writer *w) {
  coff_swap_table *t = coff_backend(file);
  coff_internal_syment &syment = native->u.syment;
  // The debugging flag makes an absolute file symbol get the debugging section number just below.
  if (syment.storage_class == c_file)
    symbol->flags |= sym_debugging;
  qel_section *section = symbol->section;
  if (section == nullptr || qel_is_abs_section(section))
    syment.section_number = (symbol->flags & sym_debugging) ? coff_section_debug : coff_section_absolute;
  else if (qel_is_und_section(section))
    syment.section_number = coff_section_undefined;
  else
    syment.section_number = static_cast<int16_t>(output_target_index(section));
  const char *name = symbol->name != nullptr ? symbol->name : "strange";
  uint32_t aux_count = native_entry_aux_count(symbol, native);
  if (syment.storage_class == c_file && aux_count > 0) {
    // The entry itself is named ".file" and the real file name goes into the first auxiliary
    // record, where native_name looks for it. A file symbol without auxiliaries keeps its name in
    // the entry like any other symbol.
    memset(&syment.name, 0, sizeof syment.name);
    memcpy(syment.name.inline_name, ".file", strlen(".file"));
    set_file_name(file, w, name, &native[1].u.auxent);
  } else {
    set_symbol_name(file, w, name, &syment);
  }
  qel_byte buffer[coff_syment_size];
  unsigned int size = t->swap_sym_out(file, &syment, buffer);
  if (!write_entry(file, buffer, size))
    return false;
  for (uint32_t a = 1; a <= aux_count; a++) {
    qel_byte aux[coff_auxent_size];
    unsigned int n = t->swap_aux_out(file, &native[a].u.auxent, syment.sym_type, syment.storage_class,
                                     static_cast<int>(a - 1), static_cast<int>(aux_count), aux);
    if (!write_entry(file, aux, n))
      return false;
  }
  // Records the symbol's final entry number, replacing the array position set by
  // coff_renumber_symbols. coff_write_linenumbers relies on it. The counter advances past the
  // auxiliaries too.
  symbol->udata.i = w->written;
  w->written += 1 + aux_count;
  return true;
}

bool coff_write_alien_symbol(qel_file *file, qel_symbol *symbol, coff_internal_syment *out, coff_symbol_writer *w) {
  // Two entries, because a file symbol needs one auxiliary record for its name, directly behind
  // the symbol.
  coff_native_entry native[2] = {};
  native[0].is_symbol = true;
  coff_internal_syment &s = native[0].u.syment;
  qel_section *section = symbol->section;
  bool dropped = drops_discarded(file, symbol);
  if (!dropped) {
    if (section == nullptr || qel_is_und_section(section) || qel_is_com_section(section)) {
      s.section_number = coff_section_undefined;
      s.value = symbol->value;
    } else if (symbol->flags & sym_file) {
      s.section_number = coff_section_debug;
      s.aux_count = 1;
    } else if (symbol->flags & sym_debugging) {
      dropped = true;
    } else {
      s.section_number = static_cast<int16_t>(output_target_index(section));
      s.value = symbol->value + section->output_offset;
      if (!is_pe_image_output(file) && section->output_section != nullptr)
        s.value += section->output_section->vma;
    }
  }
  // A dropped symbol counts as success but writes no entry, so w->written does not advance. Its
  // name is emptied and `out`, if given, is zeroed.
  if (dropped) {
    symbol->name = "";
    if (out != nullptr)
      memset(out, 0, sizeof *out);
    return true;
  }
  // The order decides for symbols with several flags: file comes before local, local before weak,
  // and whatever remains is external. PE images have their own class for weak symbols.
  if (symbol->flags & sym_file)
    s.storage_class = c_file;
  else if (symbol->flags & sym_local)
    s.storage_class = c_stat;
  else if (symbol->flags & sym_weak)
    s.storage_class = is_pe_image_output(file) ? c_nt_weak : c_weakext;
  else
    s.storage_class = c_ext;
  if (!coff_write_symbol(file, symbol, native, w))
    return false;
  if (out != nullptr)
    *out = s;
  return true;
}

namespace {

// Brings a native symbol's storage class in line with its flags.
void fix_storage_class(qel_file *file, qel_symbol *symbol, coff_internal_syment *syment) {
  // The classification may warn about a symbol without a section, which is of no interest here, so
  // messages are suppressed for this one call and the previous handler is put back at once.
  qel_error_handler_type saved = qel_set_error_handler(null_error_handler);
  coff_symbol_classification kind = coff_classify_symbol(file, syment);
  qel_set_error_handler(saved);
  // The flags may have been changed since the entry was read, and they win over the stored class.
  // Classes that already agree are left as they are, so a local label does not turn into c_stat.
  if (symbol->flags & sym_weak)
    syment->storage_class = is_pe_image_output(file) ? c_nt_weak : c_weakext;
  else if ((symbol->flags & sym_local) && kind != coff_symbol_local)
    syment->storage_class = c_stat;
  else if ((symbol->flags & sym_global) && (kind != coff_symbol_global || syment->storage_class == c_weakext))
    syment->storage_class = c_ext;
}

// The running line-number position of an output section, or null for the
// standard sections and sections without COFF data.
file_ptr *moving_lineno_pos(qel_section *section) {
  if (section == nullptr || qel_is_const_section(section))
    return nullptr;
  coff_section_data *sd = coff_section_data_of(section);
  return sd != nullptr ? &sd->moving_lineno_pos : nullptr;
}

// Gives the symbol's line list its output form: the function start names
// the symbol's entry, the other entries become output addresses.
void place_line_numbers(qel_file *file, coff_symbol *cs, coff_native_entry *native, uint32_t aux_count,
                        uint64_t written) {
  qel_section *section = cs->symbol.section;
  // done_lineno guards against a second run, which would add the output address to the same
  // offsets again.
  if (cs->lineno == nullptr || cs->done_lineno || section == nullptr || section->owner == nullptr)
    return;
  qel_section *out = section->output_section != nullptr ? section->output_section : section;
  file_ptr *moving = moving_lineno_pos(out);
  qel_lineno *l = cs->lineno;
  // The start entry now holds the symbol's entry number in place of the symbol pointer. `written`
  // is the number the symbol is about to get, so this has to run before coff_write_symbol advances
  // the counter.
  l->u.offset = written;
  if (aux_count > 0 && moving != nullptr)
    native[1].u.auxent.sym.fcnary.fcn.aux_lineno_pos = *moving;
  qel_size entries = 1;
  // Offsets relative to the input section become output addresses: 0x24 in a section placed at
  // offset 0x100 of an output section at 0x2000 becomes 0x2124.
  for (l++; l->line_number != 0; l++, entries++)
    l->u.offset += out->vma + section->output_offset;
  cs->done_lineno = true;
  // Advances by the function start plus its lines, so the next function's auxiliary record names
  // the position right behind: one start and four lines at six bytes each move it by 30.
  if (moving != nullptr)
    *moving += static_cast<file_ptr>(entries * coff_backend(file)->lineno_size);
}

}  // namespace

void null_error_handler(const char *, ...) {}

// Writes the symbols in outsymbols order and then the string table, which must follow the last
// entry directly because readers compute its position from the symbol count. Entry numbers, line
// positions and string offsets are all settled along the way.
bool coff_write_symbols(qel_file *file) {
  coff_swap_table *t = coff_backend(file);
  coff_symbol_writer w;
  // Long section names go in before any symbol name, so their offsets depend only on the sections
  // and their order, the first one being 4.
  if (t->long_section_names)
    for (qel_section *s = file->sections; s != nullptr; s = s->next)
      if (strlen(s->name) > coff_section_name_length)
        add_string(&w, s->name);
  if (qel_seek(file, coff_data(file)->symbol_table_pos, SEEK_SET) != 0)
    return false;
  for (unsigned int i = 0; i < file->symcount; i++) {
    qel_symbol *symbol = file->outsymbols[i];
    coff_native_entry *native = native_of_symbol(symbol);
    if (native == nullptr) {
      if (!coff_write_alien_symbol(file, symbol, nullptr, &w))
        return false;
      continue;
    }
    fix_storage_class(file, symbol, &native->u.syment);
    // A discarded symbol is skipped before its line numbers are placed, so they do not move the
    // running position.
    if (drops_discarded(file, symbol)) {
      symbol->name = "";
      continue;
    }
    place_line_numbers(file, coff_symbol_from(symbol), native, native_entry_aux_count(symbol, native), w.written);
    if (!coff_write_symbol(file, symbol, native, &w))
      return false;
  }
  // The count is what was really written, auxiliaries included and dropped symbols left out, and
  // may differ from the number of symbols.
  coff_data(file)->symbol_count = static_cast<uint32_t>(w.written);
  qel_byte size[string_table_size_field];
  // The size includes its own field, so an empty string table is still written, as the number 4.
  // The bytes go out lowest first: 0x1234 becomes 34 12 00 00.
  uint32_t total = static_cast<uint32_t>(w.strings.size() + string_table_size_field);
  for (unsigned int i = 0; i < string_table_size_field; i++)
    size[i] = static_cast<qel_byte>(total >> (8 * i));
  return qel_bwrite(size, sizeof size, file) == sizeof size &&
         qel_bwrite(w.strings.data(), w.strings.size(), file) == w.strings.size();
}

// Without output symbols the sections' own counts are summed. Otherwise the counts are built up
// from the symbols' line lists and added to the output sections, so they must be zero on entry; a
// second call would count everything twice.
unsigned int coff_count_linenumbers(qel_file *file) {
  unsigned int total = 0;
  if (file->outsymbols == nullptr || file->symcount == 0) {
    for (qel_section *s = file->sections; s != nullptr; s = s->next)
      total += s->lineno_count;
    return total;
  }
  for (qel_section *s = file->sections; s != nullptr; s = s->next)
    QEL_ASSERT("qel/coffgen", s->lineno_count == 0);
  for (unsigned int i = 0; i < file->symcount; i++) {
    coff_symbol *cs = coff_symbol_from(file->outsymbols[i]);
    if (cs == nullptr || cs->lineno == nullptr || cs->symbol.section == nullptr || cs->symbol.section->owner == nullptr)
      continue;
    qel_section *out = cs->symbol.section->output_section;
    // Starts at one for the function's own entry; the lines behind it run to the next zero line
    // number.
    unsigned int entries = 1;
    for (qel_lineno *l = cs->lineno + 1; l->line_number != 0; l++)
      entries++;
    if (out != nullptr && !qel_is_const_section(out))
      out->lineno_count += entries;
    total += entries;
  }
  return total;
}

// Runs after coff_write_symbols, which provides the symbols' entry numbers and turns the line
// offsets into output addresses. Symbols are visited in the same outsymbols order as there, so the
// entries land at the positions that place_line_numbers stored in the auxiliary records.
bool coff_write_linenumbers(qel_file *file) {
  coff_swap_table *t = coff_backend(file);
  for (qel_section *s = file->sections; s != nullptr; s = s->next) {
    coff_section_data *sd = coff_section_data_of(s);
    if (s->lineno_count == 0 || sd == nullptr)
      continue;
    if (qel_seek(file, sd->lineno_pos, SEEK_SET) != 0)
      return false;
    for (unsigned int i = 0; i < file->symcount; i++) {
      qel_symbol *symbol = file->outsymbols[i];
      if (symbol->section == nullptr || symbol->section->output_section != s || symbol->owner == nullptr)
        continue;
      // The line list is asked for through the symbol's owner, since input files may use a
      // different back end from the output.
      qel_lineno *l = symbol->owner->target->get_lineno(symbol->owner, symbol);
      if (l == nullptr)
        continue;
      // A function starts with its symbol's entry number and line zero, the form in which
      // read_line_table recognizes it; the address entries follow.
      coff_internal_lineno out{symbol->udata.i, 0};
      qel_byte buffer[coff_lineno_size];
      unsigned int n = t->swap_lineno_out(file, &out, buffer);
      if (qel_bwrite(buffer, n, file) != n)
        return false;
      for (l++; l->line_number != 0; l++) {
        out = {l->u.offset, l->line_number};
        n = t->swap_lineno_out(file, &out, buffer);
        if (qel_bwrite(buffer, n, file) != n)
          return false;
      }
    }
  }
  return true;
}
