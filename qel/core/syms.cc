// Canonical symbols: generic operations, class letters, listings, the
// minisymbol readers and the stab type names.
#include "qel/core/libqel.h"
#include "qel/core/stab.h"

#include "support/filenames.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

// Passes symbol requests on to the file's target vector, works out the class letter and address
// that a symbol listing shows, and maps addresses to source lines through stabs. The class is
// settled by special sections and symbol flags first, then by the section's name, then by its
// flags. For line lookup, the first call copies and relocates the stabs, sorts an index by address
// and leaves it behind the caller's cache pointer. Later calls search that index and walk the
// stabs from the entry found, or resume at the last line hit.
qel_symbol *_qel_generic_make_empty_symbol(qel_file *file) {
  auto *symbol = static_cast<qel_symbol *>(qel_zalloc(file, sizeof(qel_symbol)));
  if (symbol)
    symbol->owner = file;
  return symbol;
}

qel_symbol *qel_make_empty_symbol(qel_file *file) {
  return file->target->make_empty_symbol(file);
}

// The bound is a size in bytes, not a number of symbols: the minisymbol reader below hands the
// same target call's result straight to malloc. A negative bound means failure.
long qel_get_symtab_upper_bound(qel_file *file) {
  return file->target->get_symtab_upper_bound(file);
}

long qel_canonicalize_symtab(qel_file *file, qel_symbol **symbols) {
  return file->target->canonicalize_symtab(file, symbols);
}

// Global, weak, file and section symbols are ruled out by their flags before the name is looked
// at, so the target's naming rule decides only for the remaining symbols that have a name.
bool qel_is_local_label(qel_file *file, const qel_symbol *symbol) {
  if ((symbol->flags & (sym_global | sym_weak | sym_file | sym_section)) != 0)
    return false;
  if (symbol->name == nullptr)
    return false;
  return file->target->is_local_label_name(file, symbol->name);
}

bool qel_set_symtab(qel_file *file, qel_symbol **symbols, unsigned int count) {
  if (file->format != format_object || file->direction == direction_read) {
    qel_set_error(error_invalid_operation);
    return false;
  }
  // Only the pointer is kept, so the caller's array must outlive the file's use of it.
  file->outsymbols = symbols;
  file->symcount = count;
  return true;
}

// Prints the address and then seven one-character columns after a space; a column whose flag is
// unset prints a blank to keep listings aligned. A plain global function gives "g", five blanks
// and "F".
void qel_print_symbol_vandf(qel_file *file, FILE *stream, const qel_symbol *symbol) {
  flagword type = symbol->flags;
  qel_vma value = symbol->value;
  if (symbol->section)
    value += symbol->section->vma;
  qel_fprintf_vma(file, stream, value);
  // Both local and global at once is contradictory and shows as '!'. That test must come first, or
  // such a symbol would pass for a plain local one.
  char scope = ' ';
  if ((type & sym_local) && (type & sym_global))
    scope = '!';
  else if (type & sym_local)
    scope = 'l';
  else if (type & sym_global)
    scope = 'g';
  else if (type & sym_unique)
    scope = 'u';
  fprintf(stream, " %c%c%c%c%c%c%c", scope, (type & sym_weak) ? 'w' : ' ', (type & sym_constructor) ? 'C' : ' ',
          (type & sym_warning) ? 'W' : ' ',
          (type & sym_indirect)            ? 'I'
          : (type & sym_indirect_function) ? 'i'
                                           : ' ',
          (type & sym_debugging) ? 'd'
          : (type & sym_dynamic) ? 'D'
                                 : ' ',
          (type & sym_function) ? 'F'
          : (type & sym_file)   ? 'f'
          : (type & sym_object) ? 'O'
                                : ' ');
}

namespace {

struct section_to_type {
  const char *section;
  char type;
};

// Letters of section names, matched as prefixes in this order.
const section_to_type stt[] = {
    {".bss", 'b'},     {"code", 't'},   {".data", 'd'},   {"*DEBUG*", 'N'},  {".debug", 'N'},
    {".drectve", 'i'}, {".edata", 'e'}, {".fini", 't'},   {".idata", 'i'},   {".init", 't'},
    {".pdata", 'p'},   {".rdata", 'r'}, {".rodata", 'r'}, {".sbss", 's'},    {".scommon", 'c'},
    {".sdata", 'g'},   {".text", 't'},  {"vars", 'd'},    {"zerovars", 'b'},
};

// A prefix match also covers suffixed sections: ".text.startup" gives 't' and ".debug_info" gives
// 'N'. '?' tells qel_decode_symclass to fall back on the section's flags.
char coff_section_type(const char *name) {
  for (const section_to_type &row : stt)
    if (strncmp(name, row.section, strlen(row.section)) == 0)
      return row.type;
  return '?';
}

// The tests run from specific to general: code wins even when the section is also read-only, and
// within data the read-only test precedes the small-data one. A section without contents is 's' or
// 'b', so the debugging test is reached only by sections that have contents.
char decode_section_type(const qel_section *section) {
  flagword flags = section->flags;
  if (flags & sec_code)
    return 't';
  if (flags & sec_data) {
    if (flags & sec_readonly)
      return 'r';
    if (flags & sec_small_data)
      return 'g';
    return 'd';
  }
  if ((flags & sec_has_contents) == 0) {
    if (flags & sec_small_data)
      return 's';
    return 'b';
  }
  if (flags & sec_debugging)
    return 'N';
  if ((flags & sec_has_contents) && (flags & sec_readonly))
    return 'n';
  return '?';
}

}  // namespace

// The first rule that fits wins. Common, undefined and indirect sections come before the flags
// because their letters don't depend on where the symbol is placed; a weak undefined symbol is
// thus 'w' or 'v', while a weak defined one is 'W' or 'V'.
int qel_decode_symclass(const qel_symbol *symbol) {
  const qel_section *section = symbol->section;
  if (section && qel_is_com_section(section))
    return 'C';
  if (section && qel_is_und_section(section)) {
    if (symbol->flags & sym_weak)
      return (symbol->flags & sym_object) ? 'v' : 'w';
    return 'U';
  }
  if (section && qel_is_ind_section(section))
    return 'I';
  if (symbol->flags & sym_indirect_function)
    return 'i';
  if (symbol->flags & sym_weak)
    return (symbol->flags & sym_object) ? 'V' : 'W';
  if (symbol->flags & sym_unique)
    return 'u';
  // Past this point case carries the scope, so a symbol marked neither global nor local has no
  // letter to give.
  if ((symbol->flags & (sym_global | sym_local)) == 0)
    return '?';

  char c;
  if (section == nullptr) {
    c = '?';
  } else if (qel_is_abs_section(section)) {
    c = 'a';
  } else {
    // The name outranks the flags: a section called ".data.x" is 'd' even if it is flagged
    // read-only, which decode_section_type would have called 'r'.
    c = coff_section_type(section->name);
    if (c == '?')
      c = decode_section_type(section);
  }
  // A global symbol in ".text" turns from 't' into 'T'; '?' has no upper case and stays as it is.
  if (symbol->flags & sym_global)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return c;
}

bool qel_is_undefined_symclass(int letter) {
  return letter == 'U' || letter == 'w' || letter == 'v';
}

void qel_symbol_info(const qel_symbol *symbol, symbol_info *info) {
  info->type = static_cast<char>(qel_decode_symclass(symbol));
  // An undefined symbol has no address yet, so its value is reported as 0 rather than as whatever
  // the field holds.
  if (qel_is_undefined_symclass(info->type))
    info->value = 0;
  else
    info->value = symbol->value + (symbol->section ? symbol->section->vma : 0);
  info->name = symbol->name;
}

// On a result above zero, `*minisymbols` is a malloc'd array of symbol pointers that the caller
// must free, and `*size` is the step from one element to the next. A bound of 0 returns early and
// leaves both outputs untouched.
long _qel_generic_read_minisymbols(qel_file *file, bool dynamic, void **minisymbols, unsigned int *size) {
  long bound =
      dynamic ? file->target->get_dynamic_symtab_upper_bound(file) : file->target->get_symtab_upper_bound(file);
  if (bound < 0)
    goto error_return;
  if (bound == 0)
    return 0;
  {
    // The enclosing block keeps `syms` and `count` out of scope at the label, since C++ forbids a
    // goto that jumps past an initialisation into its scope.
    auto **syms = static_cast<qel_symbol **>(qel_malloc(static_cast<qel_size>(bound)));
    if (syms == nullptr)
      goto error_return;
    long count =
        dynamic ? file->target->canonicalize_dynamic_symtab(file, syms) : file->target->canonicalize_symtab(file, syms);
    if (count < 0) {
      free(syms);
      goto error_return;
    }
    // The symbol pointers and their null end must fit in what the bound asked for.
    if (static_cast<unsigned long>(count) >= static_cast<unsigned long>(bound) / sizeof(qel_symbol *) + 1) {
      free(syms);
      goto error_return;
    }
    *minisymbols = syms;
    *size = sizeof(qel_symbol *);
    return count;
  }
error_return:
  // Each failure ends with this error, which replaces one set by the target or by the allocation.
  qel_set_error(error_no_symbols);
  return -1;
}

// A generic minisymbol is an element of the array built above, that is, a pointer to a symbol, so
// one dereference suffices and the caller's spare symbol goes unused.
qel_symbol *_qel_generic_minisymbol_to_symbol(qel_file *, bool, const void *minisymbol, qel_symbol *) {
  return *static_cast<qel_symbol *const *>(minisymbol);
}

namespace {

struct stab_name {
  int type;
  const char *name;
};

// The stab types by code (codes from 0x0a to 0xfe; the others have none).
const stab_name stab_names[] = {
    {0x0a, "INDR"},    {0x14, "SETA"},  {0x16, "SETT"},   {0x18, "SETD"},   {0x1a, "SETB"},   {0x1c, "SETV"},
    {0x1e, "WARNING"}, {0x20, "GSYM"},  {0x22, "FNAME"},  {0x24, "FUN"},    {0x26, "STSYM"},  {0x28, "LCSYM"},
    {0x2a, "MAIN"},    {0x2c, "ROSYM"}, {0x2e, "BNSYM"},  {0x30, "PC"},     {0x32, "NSYMS"},  {0x34, "NOMAP"},
    {0x38, "OBJ"},     {0x3c, "OPT"},   {0x40, "RSYM"},   {0x42, "M2C"},    {0x44, "SLINE"},  {0x46, "DSLINE"},
    {0x48, "BSLINE"},  {0x4a, "DEFD"},  {0x4c, "FLINE"},  {0x4e, "ENSYM"},  {0x50, "EHDECL"}, {0x54, "CATCH"},
    {0x60, "SSYM"},    {0x62, "ENDM"},  {0x64, "SO"},     {0x66, "OSO"},    {0x6c, "ALIAS"},  {0x80, "LSYM"},
    {0x82, "BINCL"},   {0x84, "SOL"},   {0xa0, "PSYM"},   {0xa2, "EINCL"},  {0xa4, "ENTRY"},  {0xc0, "LBRAC"},
    {0xc2, "EXCL"},    {0xc4, "SCOPE"}, {0xd0, "PATCH"},  {0xe0, "RBRAC"},  {0xe2, "BCOMM"},  {0xe4, "ECOMM"},
    {0xe8, "ECOML"},   {0xea, "WITH"},  {0xf0, "NBTEXT"}, {0xf2, "NBDATA"}, {0xf4, "NBBSS"},  {0xf6, "NBSTS"},
    {0xf8, "NBLCS"},   {0xfe, "LENG"},
};

}  // namespace

// Codes in range but absent from the table also give null: 0x24 gives "FUN", 0x25 gives null.
const char *qel_get_stab_name(int type) {
  if (type < 0x0a || type > 0xfe)
    return nullptr;
  for (const stab_name &row : stab_names)
    if (row.type == type)
      return row.name;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Source lines from stabs.

namespace {

// One address range of the index. It runs from `address` up to the address of the next entry, so
// an entry means nothing without its successor; the sentinel supplies one for the last real entry.
struct stab_index_entry {
  qel_vma address;
  qel_byte *stab;       // where the function or file starts
  const char *strings;  // start of its unit's strings
  const char *directory_name;
  const char *file_name;
  char *function_name;  // null for a file without functions
};

}  // namespace

// Lookup state kept between calls for one file. The cached_* fields describe the last line entry
// accepted and belong together: cached_entry is null until there is one. The index points into
// `stabs` and `strings`, so these buffers must live as long as it does.
struct stab_nearest_line_cache {
  qel_section *stab_section;  // null: the file has no stabs
  qel_section *string_section;
  qel_byte *stabs;
  qel_size stabs_size;
  char *strings;  // the string section's contents, NUL-terminated one past its end
  qel_size strings_size;
  stab_index_entry *index;
  long index_size;  // entries, the sentinel included
  stab_index_entry *cached_entry;
  qel_vma cached_address;
  qel_byte *cached_stab;
  const char *cached_file_name;
  char *joined_name;  // the last directory + file name built
};

namespace {

qel_size section_read_size(const qel_section *s) {
  return s->rawsize ? s->rawsize : s->size;
}

// The string at `index` of a unit's strings; an index outside the string
// section gives the empty string.
const char *stab_string(const stab_nearest_line_cache *c, const char *base, qel_vma index) {
  // Comparing against the space left, rather than adding `index` to the offset, avoids a sum that
  // could wrap around.
  qel_size offset = static_cast<qel_size>(base - c->strings);
  if (offset > c->strings_size || index >= c->strings_size - offset)
    return "";
  return base + index;
}

// Applies the stab section's relocations to its copy. Only plain 32-bit
// absolute relocations can occur in stabs.
bool relocate_stabs(qel_file *file, qel_symbol **symbols, stab_nearest_line_cache *c) {
  qel_section *sec = c->stab_section;
  if ((sec->flags & sec_reloc) == 0 || sec->reloc_count == 0)
    return true;
  long bound = qel_get_reloc_upper_bound(file, sec);
  if (bound < 0)
    return false;
  // A zero bound still asks for one byte, so that a null result can only mean that memory ran out.
  auto **relocs = static_cast<qel_reloc **>(qel_malloc(static_cast<qel_size>(bound ? bound : 1)));
  if (relocs == nullptr)
    return false;
  long count = qel_canonicalize_reloc(file, sec, relocs, symbols);
  if (count < 0) {
    free(relocs);
    return false;
  }
  bool ok = true;
  for (long i = 0; i < count; i++) {
    qel_reloc *r = relocs[i];
    const reloc_howto *h = r->howto;
    if (h == nullptr || h->dst_mask == 0)
      continue;
    if (h->rightshift != 0 || h->size != 2 || h->bitsize != 32 || h->pc_relative || h->bitpos != 0 ||
        h->dst_mask != 0xffffffff) {
      _qel_error_handler("Unsupported .stab relocation");
      qel_set_error(error_invalid_operation);
      ok = false;
      break;
    }
    // A relocation outside the section's copy has no field to change.
    if (r->address > c->stabs_size || c->stabs_size - r->address < 4)
      continue;
    qel_byte *field = c->stabs + r->address;
    qel_symbol *sym = r->sym_ptr_ptr ? *r->sym_ptr_ptr : nullptr;
    // The result is the masked field plus the addend plus the symbol's address. With a full mask,
    // a field of 0x10, a zero addend and a symbol at 0x20 in a section at 0x1000 give 0x1030.
    qel_vma value = (file->target->get_32(field) & h->src_mask) + r->addend;
    if (sym)
      value += sym->value + (sym->section ? sym->section->vma : 0);
    file->target->put_32(value, field);
  }
  free(relocs);
  return ok;
}

// Upper bound of the index entries: one per function, one per file
// without functions.
long count_index_entries(qel_file *file, const stab_nearest_line_cache *c) {
  long count = 0;
  // True at the start, so that the first N_SO doesn't count a file before it. Afterwards false
  // means that a file is open and has shown no function yet.
  bool saw_fun = true;
  qel_byte *end = c->stabs + c->stabs_size;
  for (qel_byte *stab = c->stabs; stab + STABSIZE <= end; stab += STABSIZE) {
    if (stab[TYPEOFF] == N_SO) {
      if (file->target->get_32(stab + STRDXOFF) != 0) {
        if (!saw_fun)
          count++;
        saw_fun = false;
        if (stab + 2 * STABSIZE <= end && stab[STABSIZE + TYPEOFF] == N_SO)
          stab += STABSIZE;
      }
    } else if (stab[TYPEOFF] == N_FUN) {
      saw_fun = true;
      count++;
    }
  }
  if (!saw_fun)
    count++;
  return count;
}

// Fills the index in stab order, ends it with the sentinel and sorts it. Each `i < count` test
// keeps the extra slot at the end free for that sentinel.
void build_index(qel_file *file, stab_nearest_line_cache *c, long count) {
  const qel_target *t = file->target;
  qel_byte *end = c->stabs + c->stabs_size;
  const char *str = c->strings;
  qel_vma unit_length = 0;
  const char *file_name = nullptr;
  const char *directory_name = nullptr;
  qel_byte *last_so = nullptr;
  bool saw_fun = true;
  long i = 0;
  auto add_file_entry = [&]() {
    if (i < count && last_so != nullptr)
      c->index[i++] = {t->get_32(last_so + VALOFF), last_so, str, directory_name, file_name, nullptr};
  };
  for (qel_byte *stab = c->stabs; stab + STABSIZE <= end && i < count; stab += STABSIZE) {
    qel_vma strx = t->get_32(stab + STRDXOFF);
    switch (stab[TYPEOFF]) {
    case N_UNDF:
      // A new compilation unit: its strings follow the previous unit's.
      if (unit_length < c->strings_size - static_cast<qel_size>(str - c->strings))
        str += unit_length;
      // The length takes effect only at the next header. With units of 0x40 and 0x30 string bytes,
      // the first header leaves `str` at offset 0, the second moves it to 0x40 and a third to
      // 0x70, as long as that lies inside the section.
      unit_length = t->get_32(stab + VALOFF);
      break;
    case N_SO: {
      if (!saw_fun)
        add_file_entry();
      // Must follow add_file_entry, which still needs the previous file's N_SO for its address.
      last_so = stab;
      const char *name = stab_string(c, str, strx);
      // A nameless N_SO closes the current file. Setting `saw_fun` keeps the next N_SO from adding
      // an entry for a file that is already closed.
      if (strx == 0 || *name == '\0') {
        file_name = nullptr;
        directory_name = nullptr;
        saw_fun = true;
      } else {
        saw_fun = false;
        // Two N_SO in a row are a directory and its file. Both are consumed here, while `last_so`
        // stays on the first of them.
        if (stab + 2 * STABSIZE <= end && stab[STABSIZE + TYPEOFF] == N_SO) {
          directory_name = name;
          stab += STABSIZE;
          file_name = stab_string(c, str, t->get_32(stab + STRDXOFF));
        } else {
          directory_name = nullptr;
          file_name = name;
        }
      }
      break;
    }
    case N_SOL: file_name = stab_string(c, str, strx); break;
    case N_FUN: {
      const char *name = stab_string(c, str, strx);
      // A nameless N_FUN starts no function and gets no entry, although count_index_entries
      // counted it.
      if (*name == '\0')
        break;
      saw_fun = true;
      c->index[i++] = {t->get_32(stab + VALOFF), stab, str, directory_name, file_name, const_cast<char *>(name)};
      break;
    }
    default: break;
    }
  }
  if (!saw_fun)
    add_file_entry();
  // The highest address sorts the sentinel to the end, and its `stab` bounds the walk of the entry
  // before it.
  c->index[i] = {~qel_vma{0}, end, nullptr, nullptr, nullptr, nullptr};
  c->index_size = i + 1;
  qsort(c->index, static_cast<size_t>(c->index_size), sizeof(stab_index_entry), [](const void *a, const void *b) {
    qel_vma x = static_cast<const stab_index_entry *>(a)->address;
    qel_vma y = static_cast<const stab_index_entry *>(b)->address;
    return x < y ? -1 : x > y ? 1 : 0;
  });
}

// Reads the two sections and builds the index; false on a read or
// allocation failure.
bool setup_stabs(qel_file *file, qel_symbol **symbols, stab_nearest_line_cache *c) {
  c->stabs_size = section_read_size(c->stab_section);
  c->strings_size = section_read_size(c->string_section);
  c->stabs = static_cast<qel_byte *>(qel_alloc(file, c->stabs_size + 1));
  c->strings = static_cast<char *>(qel_alloc(file, c->strings_size + 1));
  if (c->stabs == nullptr || c->strings == nullptr)
    return false;
  if (!qel_get_section_contents(file, c->stab_section, c->stabs, 0, c->stabs_size) ||
      !qel_get_section_contents(file, c->string_section, c->strings, 0, c->strings_size))
    return false;
  c->strings[c->strings_size] = '\0';
  // Has to precede the indexing, which copies addresses out of the stab values.
  if (!relocate_stabs(file, symbols, c))
    return false;
  long count = count_index_entries(file, c);
  // With nothing to index, index_size stays 0 from the zeroed allocation and find_index_entry
  // reports no match.
  if (count == 0)
    return true;
  c->index =
      static_cast<stab_index_entry *>(qel_alloc2(file, static_cast<qel_size>(count) + 1, sizeof(stab_index_entry)));
  if (c->index == nullptr)
    return false;
  build_index(file, c, count);
  return true;
}

// Binary search for the entry whose range holds `address`. As `mid` stays below `high`, `mid + 1`
// is always a valid entry and the sentinel is never returned. With starts 0x100 and 0x200, address
// 0x180 finds the first and 0x80 finds none.
stab_index_entry *find_index_entry(stab_nearest_line_cache *c, qel_vma address) {
  if (c->index_size == 0)
    return nullptr;
  long low = 0, high = c->index_size - 1;
  while (low != high) {
    long mid = (low + high) / 2;
    if (c->index[mid].address <= address && address < c->index[mid + 1].address)
      return &c->index[mid];
    if (c->index[mid].address > address)
      high = mid;
    else
      low = mid + 1;
  }
  return nullptr;
}

}  // namespace

bool _qel_stab_section_find_nearest_line(qel_file *file, qel_symbol **symbols, qel_section *section, qel_vma offset,
                                         bool *found, const char **filename, const char **functionname,
                                         unsigned int *line, void **cache) {
  *found = false;
  *filename = file->filename;
  *functionname = nullptr;
  *line = 0;

  auto *c = static_cast<stab_nearest_line_cache *>(*cache);
  if (c == nullptr) {
    c = static_cast<stab_nearest_line_cache *>(qel_zalloc(file, sizeof(stab_nearest_line_cache)));
    if (c == nullptr)
      return false;
    qel_section *stabs = qel_get_section_by_name(file, ".stab");
    qel_section *strs = qel_get_section_by_name(file, ".stabstr");
    if (stabs == nullptr || strs == nullptr) {
      stabs = qel_get_section_by_name(file, "$PYX_SYMBOLS$");
      strs = qel_get_section_by_name(file, "$PYX_STRINGS$");
    }
    if (stabs == nullptr || strs == nullptr) {
      *cache = c;  // later calls answer at once
      return true;
    }
    c->stab_section = stabs;
    c->string_section = strs;
    // The cache pointer is set only after a successful setup, so a failed one is tried again on
    // the next call.
    if (!setup_stabs(file, symbols, c))
      return false;
    *cache = c;
  }
  if (c->stab_section == nullptr)
    return true;

  const qel_target *t = file->target;
  qel_vma address = section->vma + offset;
  stab_index_entry *entry;
  qel_byte *stab;
  const char *file_name;
  // The cached line serves if the address lies at or after it and before the next entry. Reading
  // `cached_entry + 1` is fine because a cached entry is never the sentinel.
  if (c->cached_entry != nullptr && c->cached_address <= address && address < (c->cached_entry + 1)->address) {
    entry = c->cached_entry;
    stab = c->cached_stab;
    file_name = c->cached_file_name;
  } else {
    entry = find_index_entry(c, address);
    if (entry == nullptr)
      return true;
    stab = entry->stab + STABSIZE;
    file_name = entry->file_name;
  }
  const char *directory_name = entry->directory_name;

  bool saw_line = false, saw_func = false;
  qel_byte *stop = (entry + 1)->stab;
  for (; stab + STABSIZE <= stop; stab += STABSIZE) {
    bool done = false;
    switch (stab[TYPEOFF]) {
    case N_SOL:
      // An include switch counts only if it starts at or before the address; a later one must not
      // rename the file for a line already chosen.
      if (t->get_32(stab + VALOFF) <= address) {
        file_name = stab_string(c, entry->strings, t->get_32(stab + STRDXOFF));
        *line = 0;
      }
      break;
    case N_SLINE:
    case N_DSLINE:
    case N_BSLINE: {
      // Line values are offsets from the function's start inside a function entry, but full
      // addresses in a file entry.
      qel_vma value = t->get_32(stab + VALOFF) + (entry->function_name ? entry->address : 0);
      if (!saw_line || value <= address) {
        *line = static_cast<unsigned int>(t->get_16(stab + DESCOFF));
        c->cached_stab = stab;
        c->cached_address = value;
        c->cached_file_name = file_name;
        c->cached_entry = entry;
      }
      if (value > address)
        done = true;
      saw_line = true;
      break;
    }
    case N_FUN:
    case N_SO:
      // The first N_SO or N_FUN is let through if no line came before it: a file entry that starts
      // at a directory's N_SO meets the file's own N_SO next.
      if (saw_func || saw_line)
        done = true;
      saw_func = true;
      break;
    default: break;
    }
    if (done)
      break;
  }

  *found = true;
  if (file_name == nullptr || IS_ABSOLUTE_PATH(file_name) || directory_name == nullptr) {
    *filename = file_name;
  } else {
    size_t dirlen = strlen(directory_name);
    // The last joined name is reused when it consists of exactly this directory and file, which
    // saves an allocation in the file's memory on repeated lookups.
    if (c->joined_name == nullptr || strncmp(c->joined_name, directory_name, dirlen) != 0 ||
        filename_cmp(c->joined_name + dirlen, file_name) != 0) {
      size_t len = dirlen + strlen(file_name) + 1;
      c->joined_name = static_cast<char *>(qel_alloc(file, len));
      if (c->joined_name == nullptr)
        return false;
      snprintf(c->joined_name, len, "%s%s", directory_name, file_name);
    }
    *filename = c->joined_name;
  }
  if (entry->function_name != nullptr) {
    // Stab strings carry type information after the name, as in "main:F1". The cut is made in the
    // cached copy, so later lookups find no colon and return the name as it is.
    char *colon = strchr(entry->function_name, ':');
    if (colon)
      *colon = '\0';
    *functionname = entry->function_name;
  }
  return true;
}
