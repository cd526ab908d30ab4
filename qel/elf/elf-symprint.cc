// Synthetic "@plt" symbols of ELF executables and shared objects, and the
// two printers of object dumps: one symbol with its ELF extras, and a
// file's program headers, dynamic section and version records.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qel/core/cursor.h"
#include "qel/elf/elf-lines.h"
#include "qel/elf/elf-qel.h"
#include "qel/elf/elf-write.h"

namespace {

// Makes symbols for PLT entries from the PLT relocations and prints ELF details of symbols and
// files as text. The synthetic symbols copy the dynamic symbols that the relocations refer to, and
// share one allocation with their names. The symbol printer looks version names up in the version
// tables already held in the file's ELF data. The file printer writes program headers, then the
// dynamic section, and reads the version tables itself if they are absent before printing them.
constexpr unsigned int version_index_mask = 0x7fff;
// Top bit of a 16-bit version number: 0x8002 means index 2, hidden.
constexpr unsigned int version_hidden = 0x8000;
// Width to which a hidden version name is padded after its closing parenthesis.
constexpr unsigned int version_column = 10;
constexpr const char *plt_suffix = "@plt";

enum : unsigned int { STV_INTERNAL_ = 1, STV_HIDDEN_ = 2, STV_PROTECTED_ = 3 };

// The PLT relocation section of a dynamic file that names its PLT
// entries, or null.
qel_section *plt_relocations(qel_file *file) {
  const elf_backend_data *bed = get_elf_backend_data(file);
  // A backend may name the section itself; otherwise the name follows from whether its PLT
  // relocations carry addends.
  const char *name = bed->relplt_name;
  if (name == nullptr)
    name = (bed->flags & elf_backend_rela_plts_and_copies) != 0 ? ".rela.plt" : ".rel.plt";
  qel_section *relplt = qel_get_section_by_name(file, name);
  if (relplt == nullptr || relplt->format_data == nullptr)
    return nullptr;
  // The relocations must refer to the dynamic symbol table, because they are resolved against the
  // caller's dynsyms. A zero entry size is refused here since the caller divides by it.
  const elf_internal_shdr &hdr = elf_section_data_of(relplt)->own_shdr;
  if ((hdr.sh_type != SHT_RELA && hdr.sh_type != SHT_REL) || hdr.sh_link != elf_tdata(file)->dynsymtab_section ||
      hdr.sh_entsize == 0)
    return nullptr;
  return relplt;
}

}  // namespace

// Returns the number of symbols made, 0 if the file offers none, or -1 on failure. `*ret` is null
// on failure, but a result of 0 can still come with a block, when every entry was skipped. The
// caller owns that block, and one free releases symbols and names together, so no name may outlive
// it.
long _qel_elf_get_synthetic_symtab(qel_file *file, long, qel_symbol **, long dynsymcount, qel_symbol **dynsyms,
                                   qel_symbol **ret) {
  *ret = nullptr;
  const elf_backend_data *bed = get_elf_backend_data(file);
  if ((file->flags & (dynamic | exec_p)) == 0 || dynsymcount <= 0 || bed->plt_sym_val == nullptr)
    return 0;
  qel_section *relplt = plt_relocations(file);
  qel_section *plt = qel_get_section_by_name(file, ".plt");
  if (relplt == nullptr || plt == nullptr)
    return 0;
  // Fills relplt->relocation, which both loops below read.
  if (!bed->size_info->slurp_reloc_table(file, relplt, dynsyms, true))
    return -1;

  const elf_internal_shdr &hdr = elf_section_data_of(relplt)->own_shdr;
  uint64_t count = hdr.sh_size / hdr.sh_entsize;
  unsigned int step = bed->size_info->relocs_per_external ? bed->size_info->relocs_per_external : 1;
  // Room for the addend text: in a 64-bit file "+0x" and 16 hex digits make 19 characters.
  size_t addend_room = bed->size_info->elf_class == ELFCLASS64 ? 19 : 11;
  // The first pass adds up one symbol and one name per entry, so that a single allocation can hold
  // everything.
  qel_size size = 0;
  for (uint64_t i = 0; i < count; i += step) {
    const qel_reloc &r = relplt->relocation[i];
    qel_size need = strlen((*r.sym_ptr_ptr)->name) + strlen(plt_suffix) + 1 + (r.addend != 0 ? addend_room : 0);
    if (qel_add_overflows(size, need + sizeof(qel_symbol), &size)) {
      qel_set_error(error_no_memory);
      return -1;
    }
  }
  auto *symbols = static_cast<qel_symbol *>(qel_malloc(size ? size : 1));
  if (symbols == nullptr)
    return -1;
  // The names start behind one symbol slot for each entry counted in the first pass. Entries
  // skipped below leave unused slots, and the names do not move.
  char *names = reinterpret_cast<char *>(symbols + (count + step - 1) / step);
  char *names_end = reinterpret_cast<char *>(symbols) + size;
  long made = 0;
  for (uint64_t i = 0; i < count; i += step) {
    const qel_reloc &r = relplt->relocation[i];
    qel_vma address = bed->plt_sym_val(i, plt, &r);
    // All ones is the backend's answer for a relocation without a PLT entry of its own.
    if (address == ~qel_vma{0})
      continue;
    qel_symbol *s = &symbols[made++];
    *s = **r.sym_ptr_ptr;
    // The copied dynamic symbol may be undefined and carry neither binding flag; the new one is
    // defined in the PLT and must be local or global.
    if ((s->flags & sym_local) == 0)
      s->flags |= sym_global;
    s->flags |= sym_synthetic;
    s->section = plt;
    // Symbol values are relative to their section: address 0x1040 in a .plt at 0x1020 gives 0x20.
    s->value = address - plt->vma;
    // The copy would otherwise carry over user data that belongs to the dynamic symbol.
    s->udata.p = nullptr;
    int n;
    if (r.addend != 0)
      n = snprintf(names, static_cast<size_t>(names_end - names), "%s+0x%" PRIx64 "%s", (*r.sym_ptr_ptr)->name,
                   static_cast<uint64_t>(r.addend), plt_suffix);
    else
      n = snprintf(names, static_cast<size_t>(names_end - names), "%s%s", (*r.sym_ptr_ptr)->name, plt_suffix);
    s->name = names;
    names += n + 1;
  }
  *ret = symbols;
  return made;
}

namespace {

// The version name of index `index` (without the hidden bit), or "".
const char *version_name(qel_file *file, unsigned int index) {
  elf_obj_data *t = elf_tdata(file);
  if (index == 0)
    return "";
  if (index == 1)
    return "Base";
  // Low indexes belong to the file's own definitions, stored from index 1 up. With three
  // definitions, index 2 reads verdefs[1] and index 4 is looked up among the references.
  if (index <= t->verdef_count) {
    if (t->verdefs == nullptr)
      return "";
    const char *name = t->verdefs[index - 1].vd_nodename;
    return name != nullptr ? name : "";
  }
  const char *found = "";
  // The search runs to the end, so if several records carry the same index, the last one gives the
  // name.
  for (elf_internal_verneed *n = t->verrefs; n != nullptr; n = n->vn_nextref)
    for (elf_internal_vernaux *a = n->vn_auxptr; a != nullptr; a = a->vna_nextptr)
      if (a->vna_other == index)
        found = a->vna_nodename != nullptr ? a->vna_nodename : "";
  return found;
}

}  // namespace

void qel_elf_print_symbol(qel_file *file, void *filep, qel_symbol *symbol, qel_print_symbol_type how) {
  auto *stream = static_cast<FILE *>(filep);
  switch (how) {
  case print_symbol_name: fprintf(stream, "%s", symbol->name); break;
  case print_symbol_more:
    fprintf(stream, "elf ");
    qel_fprintf_vma(file, stream, symbol->value);
    fprintf(stream, " %lx", static_cast<unsigned long>(symbol->flags));
    break;
  case print_symbol_all: {
    const char *section_name = symbol->section != nullptr ? symbol->section->name : "(*none*)";
    const elf_backend_data *bed = get_elf_backend_data(file);
    // Null from the backend means it printed nothing; the generic value and flags follow then. A
    // backend that returns a name has to print those columns itself.
    const char *name = bed->print_symbol_all != nullptr ? bed->print_symbol_all(file, filep, symbol) : nullptr;
    if (name == nullptr) {
      name = symbol->name;
      qel_print_symbol_vandf(file, stream, symbol);
    }
    fprintf(stream, " %s\t", section_name);
    // The cast needs a symbol that is part of an elf_symbol. The synthetic symbols made above are
    // bare qel_symbols and have no ELF fields behind them.
    const elf_internal_sym &isym = reinterpret_cast<const elf_symbol *>(symbol)->internal_sym;
    bool common = symbol->section != nullptr && qel_is_com_section(symbol->section);
    // For a common symbol st_value holds the alignment, so that is shown in place of the size.
    qel_fprintf_vma(file, stream, common ? isym.st_value : isym.st_size);
    elf_obj_data *t = elf_tdata(file);
    // Versions are printed only if the file has a version symbol table and also definitions or
    // references to take names from.
    if (t->dynversym_section != 0 && (t->dynverdef_section != 0 || t->dynverref_section != 0)) {
      unsigned int version = reinterpret_cast<const elf_symbol *>(symbol)->version;
      const char *text = version_name(file, version & version_index_mask);
      if ((version & version_hidden) != 0) {
        fprintf(stream, " (%s)", text);
        // Both forms fill 13 columns for names of up to 10 characters: two before the text, the
        // padded text and the parenthesis here, two spaces and an 11-wide field below.
        for (size_t i = strlen(text); i < version_column; i++)
          fputc(' ', stream);
      } else {
        fprintf(stream, "  %-11s", text);
      }
    }
    // The whole byte is compared, not just its visibility bits: 2 prints .hidden, while 0x82 falls
    // to the default and prints as hex.
    switch (isym.st_other) {
    case 0: break;
    case STV_INTERNAL_: fprintf(stream, " .internal"); break;
    case STV_HIDDEN_: fprintf(stream, " .hidden"); break;
    case STV_PROTECTED_: fprintf(stream, " .protected"); break;
    default: fprintf(stream, " 0x%02x", static_cast<unsigned int>(isym.st_other)); break;
    }
    fprintf(stream, " %s", name);
    break;
  }
  }
}

namespace {

struct dynamic_tag_name {
  int64_t tag;
  const char *name;
  // True if the value is an offset into the linked string table and is printed as text, false if
  // it is printed as a hex number.
  bool string;
};

// DT_NULL has no row, as print_dynamic stops there. Tags not listed go to the backend and then to
// a plain hex number.
constexpr dynamic_tag_name dynamic_tag_names[] = {
    {1, "NEEDED", true},
    {2, "PLTRELSZ", false},
    {3, "PLTGOT", false},
    {4, "HASH", false},
    {5, "STRTAB", false},
    {6, "SYMTAB", false},
    {7, "RELA", false},
    {8, "RELASZ", false},
    {9, "RELAENT", false},
    {10, "STRSZ", false},
    {11, "SYMENT", false},
    {12, "INIT", false},
    {13, "FINI", false},
    {14, "SONAME", true},
    {15, "RPATH", true},
    {16, "SYMBOLIC", false},
    {17, "REL", false},
    {18, "RELSZ", false},
    {19, "RELENT", false},
    {20, "PLTREL", false},
    {21, "DEBUG", false},
    {22, "TEXTREL", false},
    {23, "JMPREL", false},
    {24, "BIND_NOW", false},
    {25, "INIT_ARRAY", false},
    {26, "FINI_ARRAY", false},
    {27, "INIT_ARRAYSZ", false},
    {28, "FINI_ARRAYSZ", false},
    {29, "RUNPATH", true},
    {30, "FLAGS", false},
    {32, "PREINIT_ARRAY", false},
    {33, "PREINIT_ARRAYSZ", false},
    {0x6ffffdf8, "CHECKSUM", false},
    {0x6ffffdf9, "PLTPADSZ", false},
    {0x6ffffdfa, "MOVEENT", false},
    {0x6ffffdfb, "MOVESZ", false},
    {0x6ffffdfc, "FEATURE", false},
    {0x6ffffdfd, "POSFLAG_1", false},
    {0x6ffffdfe, "SYMINSZ", false},
    {0x6ffffdff, "SYMINENT", false},
    {0x6ffffef5, "ZAQ_HASH", false},
    {0x6ffffefa, "CONFIG", true},
    {0x6ffffefb, "DEPAUDIT", true},
    {0x6ffffefc, "AUDIT", true},
    {0x6ffffefd, "PLTPAD", false},
    {0x6ffffefe, "MOVETAB", false},
    {0x6ffffeff, "SYMINFO", false},
    {0x6ffffff0, "VERSYM", false},
    {0x6ffffff9, "RELACOUNT", false},
    {0x6ffffffa, "RELCOUNT", false},
    {0x6ffffffb, "FLAGS_1", false},
    {0x6ffffffc, "VERDEF", false},
    {0x6ffffffd, "VERDEFNUM", false},
    {0x6ffffffe, "VERNEED", false},
    {0x6fffffff, "VERNEEDNUM", false},
    {0x7ffffffd, "AUXILIARY", true},
    {0x7ffffffe, "USED", false},
    {0x7fffffff, "FILTER", true},
};

const dynamic_tag_name *find_tag(int64_t tag) {
  for (const dynamic_tag_name &t : dynamic_tag_names)
    if (t.tag == tag)
      return &t;
  return nullptr;
}

void print_program_headers(qel_file *file, FILE *f) {
  elf_obj_data *t = elf_tdata(file);
  unsigned int count = t->header.e_phnum;
  // A file without program headers, such as a relocatable object, prints no heading either.
  if (t->phdrs == nullptr || count == 0)
    return;
  fprintf(f, "\nProgram Header:\n");
  for (unsigned int i = 0; i < count; i++) {
    const elf_internal_phdr &p = t->phdrs[i];
    // Must live as long as `type`, which may point into it until the line is printed.
    char other[32];
    const char *type = get_segment_type(p.p_type);
    if (type == nullptr) {
      snprintf(other, sizeof other, "0x%lx", static_cast<unsigned long>(p.p_type));
      type = other;
    }
    fprintf(f, "%8s off    0x", type);
    qel_fprintf_vma(file, f, p.p_offset);
    fprintf(f, " vaddr 0x");
    qel_fprintf_vma(file, f, p.p_vaddr);
    fprintf(f, " paddr 0x");
    qel_fprintf_vma(file, f, p.p_paddr);
    // The alignment appears as a power of two, 0x1000 as 2**12.
    fprintf(f, " align 2**%u\n", qel_log2(p.p_align));
    fprintf(f, "         filesz 0x");
    qel_fprintf_vma(file, f, p.p_filesz);
    fprintf(f, " memsz 0x");
    qel_fprintf_vma(file, f, p.p_memsz);
    fprintf(f, " flags %c%c%c", (p.p_flags & PF_R) ? 'r' : '-', (p.p_flags & PF_W) ? 'w' : '-',
            (p.p_flags & PF_X) ? 'x' : '-');
    // Bits beyond the three permissions follow in hex: flags 0x100005 print as "r-x 100000".
    if ((p.p_flags & ~static_cast<uint32_t>(PF_R | PF_W | PF_X)) != 0)
      fprintf(f, " %lx", static_cast<unsigned long>(p.p_flags & ~static_cast<uint32_t>(PF_R | PF_W | PF_X)));
    fprintf(f, "\n");
  }
}

// A file without .dynamic counts as success. On failure the heading and any entries already
// printed stay in the output.
bool print_dynamic(qel_file *file, FILE *f) {
  qel_section *s = qel_get_section_by_name(file, ".dynamic");
  if (s == nullptr)
    return true;
  fprintf(f, "\nDynamic Section:\n");
  qel_byte *contents = nullptr;
  if (!qel_malloc_and_get_section(file, s, &contents)) {
    free(contents);
    return false;
  }
  unsigned int index = _qel_elf_section_from_qel_section(file, s);
  // The index is checked before it selects a section header, whose sh_link names the string table
  // for the text values.
  if (index == SHN_BAD || index >= elf_tdata(file)->num_sections) {
    free(contents);
    return false;
  }
  unsigned int link = elf_tdata(file)->section_headers[index]->sh_link;
  const elf_size_info *size = elf_size_of(file);
  const elf_backend_data *bed = get_elf_backend_data(file);
  qel_span data{contents, s->size};
  bool ok = true;
  // Stops before a partial last entry: with 16-byte entries and 40 bytes of contents, offsets 0
  // and 16 are read and 32 is not.
  for (qel_size at = 0; ok && data.contains(at, size->dyn_size); at += size->dyn_size) {
    elf_internal_dyn dyn;
    size->swap_dyn_in(file, contents + at, &dyn);
    if (dyn.d_tag == DT_NULL)
      break;
    const dynamic_tag_name *t = find_tag(dyn.d_tag);
    char other[32];
    const char *name = t != nullptr ? t->name : nullptr;
    // Only tags absent from the table reach the backend. Their values always print as hex, since
    // `t` is null for them.
    if (name == nullptr && bed->get_target_dtag != nullptr)
      name = bed->get_target_dtag(static_cast<uint64_t>(dyn.d_tag));
    if (name == nullptr || *name == '\0') {
      snprintf(other, sizeof other, "0x%lx", static_cast<unsigned long>(dyn.d_tag));
      name = other;
    }
    fprintf(f, "  %-20s ", name);
    if (t != nullptr && t->string) {
      const char *text = qel_elf_string_from_elf_section(file, link, static_cast<unsigned int>(dyn.d_val));
      // An offset without a string ends the listing; leaving through `ok` still frees the
      // contents.
      if (text == nullptr) {
        ok = false;
        break;
      }
      fprintf(f, "%s", text);
    } else {
      fprintf(f, "0x");
      qel_fprintf_vma(file, f, dyn.d_val);
    }
    fprintf(f, "\n");
  }
  free(contents);
  return ok;
}

// Expects the version tables to be loaded already; a part whose table is null is left out.
void print_versions(qel_file *file, FILE *f) {
  elf_obj_data *t = elf_tdata(file);
  if (t->dynverdef_section != 0 && t->verdefs != nullptr) {
    fprintf(f, "\nVersion definitions:\n");
    for (unsigned int i = 0; i < t->verdef_count; i++) {
      const elf_internal_verdef &d = t->verdefs[i];
      fprintf(f, "%d 0x%2.2x 0x%8.8lx %s\n", d.vd_ndx, d.vd_flags, static_cast<unsigned long>(d.vd_hash),
              d.vd_nodename != nullptr ? d.vd_nodename : "<corrupt>");
      // The first auxiliary record holds the definition's own name, printed above; the ones after
      // it name its parents and go on a line of their own.
      if (d.vd_auxptr == nullptr || d.vd_auxptr->vda_nextptr == nullptr)
        continue;
      fprintf(f, "\t");
      for (const elf_internal_verdaux *a = d.vd_auxptr->vda_nextptr; a != nullptr; a = a->vda_nextptr)
        fprintf(f, "%s ", a->vda_nodename != nullptr ? a->vda_nodename : "<corrupt>");
      fprintf(f, "\n");
    }
  }
  if (t->dynverref_section != 0 && t->verrefs != nullptr) {
    fprintf(f, "\nVersion References:\n");
    for (const elf_internal_verneed *n = t->verrefs; n != nullptr; n = n->vn_nextref) {
      fprintf(f, "  required from %s:\n", n->vn_filename != nullptr ? n->vn_filename : "<corrupt>");
      for (const elf_internal_vernaux *a = n->vn_auxptr; a != nullptr; a = a->vna_nextptr)
        fprintf(f, "    0x%8.8lx 0x%2.2x %2.2d %s\n", static_cast<unsigned long>(a->vna_hash), a->vna_flags,
                a->vna_other, a->vna_nodename != nullptr ? a->vna_nodename : "<corrupt>");
    }
  }
}

}  // namespace

bool _qel_elf_print_private_qel_data(qel_file *file, void *filep) {
  auto *f = static_cast<FILE *>(filep);
  print_program_headers(file, f);
  if (!print_dynamic(file, f))
    return false;
  elf_obj_data *t = elf_tdata(file);
  // The tables may not have been read yet. They are loaded if a version section exists but its
  // records are null, since print_versions would silently skip them.
  if ((t->dynverdef_section != 0 && t->verdefs == nullptr) || (t->dynverref_section != 0 && t->verrefs == nullptr))
    if (!_qel_elf_slurp_version_tables(file, false))
      return false;
  print_versions(file, f);
  return true;
}
