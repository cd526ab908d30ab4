// Carrying an ELF file's private data into a copy: the file's processor
// flags and object attributes, the marker indices of symbols defined in
// sections that exist only as ELF headers, and the program headers of a
// copied executable (kept as they were when the copy lays its sections out
// as the input did, rebuilt from the sections' addresses otherwise).
#include "qel/elf/elf-write.h"

namespace {

constexpr const char *module = "qel/elf";

bool both_elf(const qel_file *in, const qel_file *out) {
  return in->target->flavour == flavour_elf && out->target->flavour == flavour_elf;
}

// A symbol made by an ELF file with ELF data is an elf_symbol.
bool is_elf_symbol(const qel_symbol *symbol) {
  return symbol != nullptr && symbol->owner != nullptr && is_elf_file(symbol->owner);
}

}  // namespace

bool _qel_elf_copy_private_qel_data(qel_file *ibfd, qel_file *obfd) {
  if (!both_elf(ibfd, obfd) || elf_tdata(ibfd) == nullptr || elf_tdata(obfd) == nullptr)
    return true;
  elf_obj_data *in = elf_tdata(ibfd);
  elf_obj_data *out = elf_tdata(obfd);
  QEL_ASSERT(module, !out->flags_init || out->header.e_flags == in->header.e_flags);
  out->gp_value = in->gp_value;
  out->header.e_flags = in->header.e_flags;
  out->flags_init = true;
  _qel_elf_copy_obj_attributes(ibfd, obfd);
  return true;
}

// A symbol of the input defined in one of the sections that have no
// qel_section (symbol, string, section-name and extended-index tables)
// reads as absolute with that section's number; the copy gets the marker
// that the symbol table writer turns into the same table's number in the
// output.
bool _qel_elf_copy_private_symbol_data(qel_file *ibfd, qel_symbol *isymarg, qel_file *obfd, qel_symbol *osymarg) {
  if (!both_elf(ibfd, obfd) || elf_tdata(ibfd) == nullptr || elf_tdata(obfd) == nullptr)
    return true;
  if (!is_elf_symbol(isymarg) || !is_elf_symbol(osymarg))
    return true;
  elf_symbol *isym = reinterpret_cast<elf_symbol *>(isymarg);
  elf_symbol *osym = reinterpret_cast<elf_symbol *>(osymarg);
  uint32_t shndx = isym->internal_sym.st_shndx;
  if (shndx == 0 || !qel_is_abs_section(isym->symbol.section))
    return true;
  const elf_obj_data *in = elf_tdata(ibfd);
  if (shndx == in->symtab_section)
    shndx = SHN_MARK_SYMTAB;
  else if (shndx == in->dynsymtab_section)
    shndx = SHN_MARK_DYNSYM;
  else if (shndx == in->strtab_section)
    shndx = SHN_MARK_STRTAB;
  else if (shndx == in->shstrtab_section)
    shndx = SHN_MARK_SHSTRTAB;
  else if (shndx == in->symtab_shndx_section)
    shndx = SHN_MARK_SHNDX;
  osym->internal_sym.st_shndx = shndx;
  return true;
}
