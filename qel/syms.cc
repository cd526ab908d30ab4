// Canonical symbols: generic operations, class letters, listings, the
// minisymbol readers and the stab type names.
#include "qel/libqel.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

qel_symbol *_qel_generic_make_empty_symbol(qel_file *file) {
  auto *symbol = static_cast<qel_symbol *>(qel_zalloc(file, sizeof(qel_symbol)));
  if (symbol) symbol->owner = file;
  return symbol;
}

qel_symbol *qel_make_empty_symbol(qel_file *file) { return file->target->make_empty_symbol(file); }

long qel_get_symtab_upper_bound(qel_file *file) {
  return file->target->get_symtab_upper_bound(file);
}

long qel_canonicalize_symtab(qel_file *file, qel_symbol **symbols) {
  return file->target->canonicalize_symtab(file, symbols);
}

bool qel_is_local_label(qel_file *file, const qel_symbol *symbol) {
  if ((symbol->flags & (sym_global | sym_weak | sym_file | sym_section)) != 0) return false;
  if (symbol->name == nullptr) return false;
  return file->target->is_local_label_name(file, symbol->name);
}

bool qel_set_symtab(qel_file *file, qel_symbol **symbols, unsigned int count) {
  if (file->format != format_object || file->direction == direction_read) {
    qel_set_error(error_invalid_operation);
    return false;
  }
  file->outsymbols = symbols;
  file->symcount = count;
  return true;
}

void qel_print_symbol_vandf(qel_file *file, FILE *stream, const qel_symbol *symbol) {
  flagword type = symbol->flags;
  qel_vma value = symbol->value;
  if (symbol->section) value += symbol->section->vma;
  qel_fprintf_vma(file, stream, value);
  char scope = ' ';
  if ((type & sym_local) && (type & sym_global))
    scope = '!';
  else if (type & sym_local)
    scope = 'l';
  else if (type & sym_global)
    scope = 'g';
  else if (type & sym_unique)
    scope = 'u';
  fprintf(stream, " %c%c%c%c%c%c%c", scope, (type & sym_weak) ? 'w' : ' ',
          (type & sym_constructor) ? 'C' : ' ', (type & sym_warning) ? 'W' : ' ',
          (type & sym_indirect) ? 'I' : (type & sym_indirect_function) ? 'i' : ' ',
          (type & sym_debugging) ? 'd' : (type & sym_dynamic) ? 'D' : ' ',
          (type & sym_function) ? 'F' : (type & sym_file) ? 'f' : (type & sym_object) ? 'O' : ' ');
}

namespace {

struct section_to_type {
  const char *section;
  char type;
};

// Letters of section names, matched as prefixes in this order.
const section_to_type stt[] = {
    {".bss", 'b'},    {"code", 't'},      {".data", 'd'},   {"*DEBUG*", 'N'}, {".debug", 'N'},
    {".drectve", 'i'}, {".edata", 'e'},   {".fini", 't'},   {".idata", 'i'},  {".init", 't'},
    {".pdata", 'p'},  {".rdata", 'r'},    {".rodata", 'r'}, {".sbss", 's'},   {".scommon", 'c'},
    {".sdata", 'g'},  {".text", 't'},     {"vars", 'd'},    {"zerovars", 'b'},
};

char coff_section_type(const char *name) {
  for (const section_to_type &row : stt)
    if (strncmp(name, row.section, strlen(row.section)) == 0) return row.type;
  return '?';
}

char decode_section_type(const qel_section *section) {
  flagword flags = section->flags;
  if (flags & sec_code) return 't';
  if (flags & sec_data) {
    if (flags & sec_readonly) return 'r';
    if (flags & sec_small_data) return 'g';
    return 'd';
  }
  if ((flags & sec_has_contents) == 0) {
    if (flags & sec_small_data) return 's';
    return 'b';
  }
  if (flags & sec_debugging) return 'N';
  if ((flags & sec_has_contents) && (flags & sec_readonly)) return 'n';
  return '?';
}

}  // namespace

int qel_decode_symclass(const qel_symbol *symbol) {
  const qel_section *section = symbol->section;
  if (section && qel_is_com_section(section)) return 'C';
  if (section && qel_is_und_section(section)) {
    if (symbol->flags & sym_weak) return (symbol->flags & sym_object) ? 'v' : 'w';
    return 'U';
  }
  if (section && qel_is_ind_section(section)) return 'I';
  if (symbol->flags & sym_indirect_function) return 'i';
  if (symbol->flags & sym_weak) return (symbol->flags & sym_object) ? 'V' : 'W';
  if (symbol->flags & sym_unique) return 'u';
  if ((symbol->flags & (sym_global | sym_local)) == 0) return '?';

  char c;
  if (section == nullptr) {
    c = '?';
  } else if (qel_is_abs_section(section)) {
    c = 'a';
  } else {
    c = coff_section_type(section->name);
    if (c == '?') c = decode_section_type(section);
  }
  if (symbol->flags & sym_global) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return c;
}

bool qel_is_undefined_symclass(int letter) { return letter == 'U' || letter == 'w' || letter == 'v'; }

void qel_symbol_info(const qel_symbol *symbol, symbol_info *info) {
  info->type = static_cast<char>(qel_decode_symclass(symbol));
  if (qel_is_undefined_symclass(info->type))
    info->value = 0;
  else
    info->value = symbol->value + (symbol->section ? symbol->section->vma : 0);
  info->name = symbol->name;
}

long _qel_generic_read_minisymbols(qel_file *file, bool dynamic, void **minisymbols,
                                   unsigned int *size) {
  long bound = dynamic ? file->target->get_dynamic_symtab_upper_bound(file)
                       : file->target->get_symtab_upper_bound(file);
  if (bound < 0) goto error_return;
  if (bound == 0) return 0;
  {
    auto **syms = static_cast<qel_symbol **>(qel_malloc(static_cast<qel_size>(bound)));
    if (syms == nullptr) goto error_return;
    long count = dynamic ? file->target->canonicalize_dynamic_symtab(file, syms)
                         : file->target->canonicalize_symtab(file, syms);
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
  qel_set_error(error_no_symbols);
  return -1;
}

qel_symbol *_qel_generic_minisymbol_to_symbol(qel_file *, bool, const void *minisymbol,
                                              qel_symbol *) {
  return *static_cast<qel_symbol *const *>(minisymbol);
}

namespace {

struct stab_name {
  int type;
  const char *name;
};

// The stab types by code (codes from 0x0a to 0xfe; the others have none).
const stab_name stab_names[] = {
      {0x0a, "INDR"},
      {0x14, "SETA"},
      {0x16, "SETT"},
      {0x18, "SETD"},
      {0x1a, "SETB"},
      {0x1c, "SETV"},
      {0x1e, "WARNING"},
      {0x20, "GSYM"},
      {0x22, "FNAME"},
      {0x24, "FUN"},
      {0x26, "STSYM"},
      {0x28, "LCSYM"},
      {0x2a, "MAIN"},
      {0x2c, "ROSYM"},
      {0x2e, "BNSYM"},
      {0x30, "PC"},
      {0x32, "NSYMS"},
      {0x34, "NOMAP"},
      {0x38, "OBJ"},
      {0x3c, "OPT"},
      {0x40, "RSYM"},
      {0x42, "M2C"},
      {0x44, "SLINE"},
      {0x46, "DSLINE"},
      {0x48, "BSLINE"},
      {0x4a, "DEFD"},
      {0x4c, "FLINE"},
      {0x4e, "ENSYM"},
      {0x50, "EHDECL"},
      {0x54, "CATCH"},
      {0x60, "SSYM"},
      {0x62, "ENDM"},
      {0x64, "SO"},
      {0x66, "OSO"},
      {0x6c, "ALIAS"},
      {0x80, "LSYM"},
      {0x82, "BINCL"},
      {0x84, "SOL"},
      {0xa0, "PSYM"},
      {0xa2, "EINCL"},
      {0xa4, "ENTRY"},
      {0xc0, "LBRAC"},
      {0xc2, "EXCL"},
      {0xc4, "SCOPE"},
      {0xd0, "PATCH"},
      {0xe0, "RBRAC"},
      {0xe2, "BCOMM"},
      {0xe4, "ECOMM"},
      {0xe8, "ECOML"},
      {0xea, "WITH"},
      {0xf0, "NBTEXT"},
      {0xf2, "NBDATA"},
      {0xf4, "NBBSS"},
      {0xf6, "NBSTS"},
      {0xf8, "NBLCS"},
      {0xfe, "LENG"},
};

}  // namespace

const char *qel_get_stab_name(int type) {
  if (type < 0x0a || type > 0xfe) return nullptr;
  for (const stab_name &row : stab_names)
    if (row.type == type) return row.name;
  return nullptr;
}

bool _qel_stab_section_find_nearest_line(qel_file *file, qel_symbol **, qel_section *, qel_vma,
                                         bool *found, const char **filename,
                                         const char **functionname, unsigned int *line,
                                         void **) {
  *found = false;
  *filename = file->filename;
  *functionname = nullptr;
  *line = 0;
  _qel_report_unsupported(file, "stabs line lookup");
  qel_set_error(error_invalid_operation);
  return false;
}
