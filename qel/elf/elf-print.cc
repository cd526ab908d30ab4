// Printing of ELF reading results for the development tools.
#include "qel/elf/elf-print.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qel/elf/elf-qel.h"

// Writes what the ELF reader holds for a file to a stdio stream as text, plus the raw bytes of one
// section. Sections and groups come from the file's section list, while symbols and relocations
// are fetched through the target's calls into arrays sized from an upper bound. The helpers that
// take a prefix serve both the standalone printers and qel_elf_describe. That function makes this
// check itself; the other printers use the ELF data directly, so their callers need to check
// first.
bool qel_elf_print_applies(qel_file *file) {
  return file->target != nullptr && file->target->flavour == flavour_elf && file->format == format_object &&
         file->tdata != nullptr;
}

// Known types return a literal and leave the buffer alone. Others are formatted into it, as in
// "0x12345", so the result may live no longer than the buffer.
const char *qel_elf_section_type_name(unsigned int machine, unsigned int type, char *buffer, size_t size) {
  switch (type) {
  case SHT_NULL: return "NULL";
  case SHT_PROGBITS: return "PROGBITS";
  case SHT_SYMTAB: return "SYMTAB";
  case SHT_STRTAB: return "STRTAB";
  case SHT_RELA: return "RELA";
  case SHT_HASH: return "HASH";
  case SHT_DYNAMIC: return "DYNAMIC";
  case SHT_NOTE: return "NOTE";
  case SHT_NOBITS: return "NOBITS";
  case SHT_REL: return "REL";
  case SHT_SHLIB: return "SHLIB";
  case SHT_DYNSYM: return "DYNSYM";
  case SHT_INIT_ARRAY: return "INIT_ARRAY";
  case SHT_FINI_ARRAY: return "FINI_ARRAY";
  case SHT_PREINIT_ARRAY: return "PREINIT_ARRAY";
  case SHT_GROUP: return "GROUP";
  case SHT_SYMTAB_SHNDX: return "SYMTAB SECTION INDICES";
  case SHT_RELR: return "RELR";
  case SHT_ZAQ_ATTRIBUTES: return "ATTRIBUTES";
  case SHT_ZAQ_HASH: return "GNU_HASH";
  case SHT_ZAQ_verdef: return "VERDEF";
  case SHT_ZAQ_verneed: return "VERNEED";
  case SHT_ZAQ_versym: return "VERSYM";
  case 0x6fff4c00: return "LLVM_LINKER_OPTIONS";
  case 0x6fff4c02: return "LLVM_CALL_GRAPH_PROFILE";
  case SHT_LLVM_ADDRSIG: return "LLVM_ADDRSIG";
  case SHT_LLVM_DEPENDENT_LIBRARIES: return "LLVM_DEPENDENT_LIBRARIES";
  case SHT_LLVM_SYMPART: return "LLVM_SYMPART";
  case SHT_LLVM_PART_EHDR: return "LLVM_PART_EHDR";
  case SHT_LLVM_PART_PHDR: return "LLVM_PART_PHDR";
  case SHT_LLVM_BB_ADDR_MAP: return "LLVM_BB_ADDR_MAP";
  default: break;
  }
  // Kept out of the switch because processor-specific type numbers are reused by other machines
  // with other meanings.
  if (type == SHT_X86_64_UNWIND && machine == EM_X86_64)
    return "X86_64_UNWIND";
  snprintf(buffer, size, "0x%x", type);
  return buffer;
}

// Letters follow the table's order, so alloc plus execute gives "AX", and bits without an entry
// are dropped. The size must be at least 1, since the terminator is always written; letters that
// don't fit are left out.
void qel_elf_section_flag_letters(unsigned int machine, unsigned long long flags, char *buffer, size_t size) {
  static const struct {
    unsigned long long bit;
    char letter;
  } letters[] = {
      {SHF_WRITE, 'W'},      {SHF_ALLOC, 'A'},      {SHF_EXECINSTR, 'X'},        {SHF_MERGE, 'M'}, {SHF_STRINGS, 'S'},
      {SHF_INFO_LINK, 'I'},  {SHF_LINK_ORDER, 'L'}, {SHF_OS_NONCONFORMING, 'O'}, {SHF_GROUP, 'G'}, {SHF_TLS, 'T'},
      {SHF_COMPRESSED, 'C'}, {SHF_ZAQ_RETAIN, 'R'}, {SHF_EXCLUDE, 'E'},
  };
  size_t n = 0;
  for (const auto &l : letters)
    if ((flags & l.bit) != 0 && n + 1 < size)
      buffer[n++] = l.letter;
  if (machine == EM_X86_64 && (flags & SHF_X86_64_LARGE) && n + 1 < size)
    buffer[n++] = 'l';
  buffer[n] = 0;
}

namespace {

void print_sections_with(qel_file *file, FILE *stream, const char *prefix) {
  unsigned int machine = elf_elfheader(file)->e_machine;
  for (qel_section *s = file->sections; s != nullptr; s = s->next) {
    elf_section_data *d = elf_section_data_of(s);
    // Large enough for both texts: at most 14 letters, or "0x" with 8 digits, plus the terminator.
    char tbuf[32], fbuf[32];
    qel_elf_section_flag_letters(machine, d->own_shdr.sh_flags, fbuf, sizeof fbuf);
    // The "-" for empty flags keeps the number of columns the same on each line. The size is
    // hexadecimal without "0x".
    fprintf(stream, "%s[%2d] %s %s %s %" PRIx64 "\n", prefix, d->elf_index, s->name,
            qel_elf_section_type_name(machine, d->own_shdr.sh_type, tbuf, sizeof tbuf), fbuf[0] ? fbuf : "-",
            d->own_shdr.sh_size);
  }
}

}  // namespace

void qel_elf_print_sections(qel_file *file, FILE *stream) {
  print_sections_with(file, stream, "");
}

namespace {

void print_groups_with(qel_file *file, FILE *stream, const char *indent) {
  for (qel_section *s = file->sections; s != nullptr; s = s->next) {
    if ((s->flags & sec_group) == 0)
      continue;
    // The signature is read from the first member rather than from the group section. A group
    // without members prints "[]:" and nothing after it.
    qel_section *first = elf_next_in_group(s);
    fprintf(stream, "%sgroup %s%s [%s]:", indent, s->name, (s->flags & sec_link_once) ? " COMDAT" : "",
            first != nullptr && elf_group_name(first) != nullptr ? elf_group_name(first) : "");
    // The group's link names the last member; members are stored in the
    // reverse of ring order, so the reversed walk gives the file's order.
    std::vector<qel_section *> members;
    // Ends at a null link or on returning to the first member. The count limit stops a ring that
    // never leads back to its start.
    for (qel_section *m = first; m != nullptr;) {
      members.push_back(m);
      m = elf_next_in_group(m);
      if (m == first || members.size() > file->section_count)
        break;
    }
    for (auto it = members.rbegin(); it != members.rend(); ++it)
      fprintf(stream, " %s", (*it)->name);
    fputc('\n', stream);
  }
}

}  // namespace

void qel_elf_print_groups(qel_file *file, FILE *stream) {
  print_groups_with(file, stream, "");
}

// Writes is_default only once the version tables are known to exist, so callers should preset it.
const char *qel_elf_symbol_version_name(qel_file *file, const qel_symbol *symbol, bool *is_default) {
  if ((symbol->flags & sym_dynamic) == 0)
    return nullptr;
  const elf_obj_data *tdata = elf_tdata(file);
  if (tdata->dynversym_section == 0 || (tdata->dynverdef_section == 0 && tdata->dynverref_section == 0))
    return nullptr;
  // The cast relies on the symbol being the leading part of an elf_symbol, as those made by the
  // ELF reader are.
  unsigned int version = reinterpret_cast<const elf_symbol *>(symbol)->version;
  // Drops the hidden bit: 0x8003 is index 3, hidden, and so not the default version.
  unsigned int index = version & VERSYM_VERSION;
  *is_default = false;
  // Indexes 0 and 1 mean local and global and carry no version name.
  if (index <= VER_NDX_GLOBAL)
    return nullptr;
  // Definitions are stored from index 1, so index 2 is verdefs[1]. An undefined symbol takes its
  // version from another object and goes on to the needed versions.
  if (index <= tdata->verdef_count && tdata->verdefs[index - 1].vd_nodename != nullptr &&
      symbol->section != qel_und_section_ptr) {
    *is_default = (version & VERSYM_HIDDEN) == 0;
    return tdata->verdefs[index - 1].vd_nodename;
  }
  const char *name = nullptr;
  // Needed versions are matched by vna_other, not by position. is_default stays false for them,
  // which gives a single "@".
  for (const elf_internal_verneed *t = tdata->verrefs; t != nullptr; t = t->vn_nextref)
    for (const elf_internal_vernaux *a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr)
      if (a->vna_other == index)
        name = a->vna_nodename;
  return name;
}

namespace {

struct symbol_table {
  std::vector<qel_symbol *> syms;
  // Stays -1 until a table is read, which qel_elf_print_relocs uses to tell "no symbols" from an
  // empty table.
  long count = -1;
};

bool read_symbols(qel_file *file, bool dynamic, symbol_table *table) {
  long bound =
      dynamic ? file->target->get_dynamic_symtab_upper_bound(file) : file->target->get_symtab_upper_bound(file);
  if (bound < 0)
    return false;
  // The bound is in bytes. The extra slot keeps the array non-empty even for a bound of 0; with
  // 8-byte pointers, 24 bytes gives 4 slots.
  table->syms.assign((size_t)bound / sizeof(qel_symbol *) + 1, nullptr);
  table->count = dynamic ? file->target->canonicalize_dynamic_symtab(file, table->syms.data())
                         : file->target->canonicalize_symtab(file, table->syms.data());
  return table->count >= 0;
}

int address_digits(qel_file *file) {
  return get_elf_backend_data(file)->size_info->address_bits == 64 ? 16 : 8;
}

}  // namespace

namespace {

bool print_symbols_with(qel_file *file, FILE *stream, bool dynamic, const char *prefix) {
  symbol_table table;
  if (!read_symbols(file, dynamic, &table))
    return false;
  int digits = address_digits(file);
  for (long i = 0; i < table.count; i++) {
    qel_symbol *sym = table.syms[(size_t)i];
    if (sym->flags & (sym_section | sym_file))
      continue;
    symbol_info info;
    qel_symbol_info(sym, &info);
    fputs(prefix, stream);
    // Undefined symbols get blanks as wide as an address, so the class letters stay aligned.
    if (qel_is_undefined_symclass(info.type))
      fprintf(stream, "%*s %c %s", digits, "", info.type, sym->name);
    else
      fprintf(stream, "%0*" PRIx64 " %c %s", digits, info.value, info.type, sym->name);
    bool is_default = false;
    // Symbols without the dynamic flag return null here, so the ordinary table prints no versions.
    const char *version = qel_elf_symbol_version_name(file, sym, &is_default);
    if (version != nullptr)
      fprintf(stream, "%s%s", is_default ? "@@" : "@", version);
    fputc('\n', stream);
  }
  return true;
}

}  // namespace

bool qel_elf_print_symbols(qel_file *file, FILE *stream, bool dynamic) {
  return print_symbols_with(file, stream, dynamic, "");
}

void qel_elf_describe(qel_file *file, FILE *stream, const char *indent) {
  if (!qel_elf_print_applies(file))
    return;
  std::string prefix = std::string(indent) + "elfsection ";
  print_sections_with(file, stream, prefix.c_str());
  // Passes the bare indent because the group printer writes the word "group" itself.
  print_groups_with(file, stream, indent);
  // This is a section header index, and 0 means the file has no dynamic symbol table.
  if (elf_tdata(file)->dynsymtab_section != 0) {
    prefix = std::string(indent) + "dynsymbol ";
    // There is no return value to carry a failure, so it becomes a line of the output.
    if (!print_symbols_with(file, stream, true, prefix.c_str()))
      fprintf(stream, "%sdynsymbol error %s\n", indent, qel_errmsg(qel_get_error()));
  }
}

bool qel_elf_print_relocs(qel_file *file, FILE *stream) {
  symbol_table table;
  // A file without symbols skips the read and leaves the count at -1, so null is passed as the
  // symbol array below. The table must outlive the relocations, whose sym_ptr_ptr may point into
  // it.
  if ((file->flags & has_syms) && !read_symbols(file, false, &table))
    return false;
  int digits = address_digits(file);
  for (qel_section *s = file->sections; s != nullptr; s = s->next) {
    if ((s->flags & sec_reloc) == 0 || s->reloc_count == 0)
      continue;
    long bound = file->target->get_reloc_upper_bound(file, s);
    if (bound < 0)
      return false;
    std::vector<qel_reloc *> relocs((size_t)bound / sizeof(qel_reloc *) + 1, nullptr);
    long n = file->target->canonicalize_reloc(file, s, relocs.data(), table.count >= 0 ? table.syms.data() : nullptr);
    if (n < 0)
      return false;
    // Printed after the relocations were fetched, so a failing section leaves no heading, though
    // earlier sections are already in the output.
    fprintf(stream, "RELOCATION RECORDS FOR [%s]:\n", s->name);
    for (long i = 0; i < n; i++) {
      const qel_reloc *r = relocs[(size_t)i];
      const qel_symbol *sym = r->sym_ptr_ptr != nullptr ? *r->sym_ptr_ptr : nullptr;
      const char *name = sym != nullptr ? sym->name : "*ABS*";
      // Just the absolute section's own symbol is renamed; other section symbols keep their names
      // here.
      if (sym != nullptr && sym->section == qel_abs_section_ptr && (sym->flags & sym_section))
        name = "*ABS*";
      fprintf(stream, "%0*" PRIx64 " %s %s", digits, r->address, r->howto != nullptr ? r->howto->name : "?", name);
      // Read as signed so that 0xfffffffffffffffc prints as "-0x4". Zero prints nothing.
      int64_t addend = (int64_t)r->addend;
      if (addend > 0)
        fprintf(stream, "+0x%" PRIx64, (uint64_t)addend);
      else if (addend < 0)
        fprintf(stream, "-0x%" PRIx64, (uint64_t)-addend);
      fputc('\n', stream);
    }
  }
  return true;
}

bool qel_elf_print_dynamic_relocs(qel_file *file, FILE *stream) {
  symbol_table table;
  // Unlike the section relocations, these are not printed at all when the symbols can't be read.
  if (!read_symbols(file, true, &table))
    return false;
  long bound = file->target->get_dynamic_reloc_upper_bound(file);
  if (bound < 0)
    return false;
  std::vector<qel_reloc *> relocs((size_t)bound / sizeof(qel_reloc *) + 1, nullptr);
  long n = file->target->canonicalize_dynamic_reloc(file, relocs.data(), table.syms.data());
  if (n < 0)
    return false;
  int digits = address_digits(file);
  // Printed once, even when there are no entries.
  fprintf(stream, "DYNAMIC RELOCATION RECORDS\n");
  for (long i = 0; i < n; i++) {
    const qel_reloc *r = relocs[(size_t)i];
    const qel_symbol *sym = r->sym_ptr_ptr != nullptr ? *r->sym_ptr_ptr : nullptr;
    // Here every section symbol becomes "*ABS*", not just that of the absolute section.
    const char *name = sym == nullptr || (sym->flags & sym_section) ? "*ABS*" : sym->name;
    fprintf(stream, "%0*" PRIx64 " %s %s", digits, r->address, r->howto != nullptr ? r->howto->name : "?", name);
    int64_t addend = (int64_t)r->addend;
    if (addend > 0)
      fprintf(stream, "+0x%" PRIx64, (uint64_t)addend);
    else if (addend < 0)
      fprintf(stream, "-0x%" PRIx64, (uint64_t)-addend);
    fputc('\n', stream);
  }
  return true;
}

bool qel_elf_write_section_contents(qel_file *file, const char *name, FILE *stream) {
  qel_section *s = qel_get_section_by_name(file, name);
  if (s == nullptr) {
    qel_set_error(error_no_contents);
    return false;
  }
  // Starts as null so that the free on the failure path is valid even if nothing was allocated.
  qel_byte *buf = nullptr;
  if (!qel_get_full_section_contents(file, s, &buf)) {
    free(buf);
    return false;
  }
  size_t n = s->size;
  // An empty section succeeds without a write; otherwise a short write makes the result false. The
  // buffer is freed either way.
  bool ok = n == 0 || fwrite(buf, 1, n, stream) == n;
  free(buf);
  return ok;
}
