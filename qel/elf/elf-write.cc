// Writing ELF files, the parts shared by both classes: the section header
// of each output section and of its relocation sections, the one-time
// preparation of an output (file header, numbering, symbol table, layout),
// the write step run at close, and small operations of the vectors.
#include "qel/elf/elf-write.h"
#include "qel/elflink/elf-eh-frame.h"
#include "qel/elflink/elflink.h"
#include "qel/elflink/merge.h"
#include "qel/elflink/stabs.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *module = "qel/elf";

// Turns a stored power into the byte alignment ELF headers hold, so 3 gives 8. Shifting a 64-bit
// value by 64 or more is undefined, hence such powers give 0, which ELF reads as no alignment
// constraint.
uint64_t align_of_power(unsigned int power) {
  return power < 64 ? uint64_t{1} << power : 0;
}

// Gives the header embedded in the section's ELF data. number_sections puts this same address in
// the header table, so a change made through it shows up in the table too.
elf_internal_shdr *own_header(qel_section *sec) {
  return &elf_section_data_of(sec)->own_shdr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Output section headers.

uint32_t qel_elf_get_default_section_type(flagword flags) {
  // Allocated space with neither load nor contents flags takes no room in the file, as with .bss.
  // Adding either flag, or dropping sec_alloc, gives SHT_PROGBITS.
  if ((flags & (sec_alloc | sec_load | sec_has_contents)) == sec_alloc)
    return SHT_NOBITS;
  return SHT_PROGBITS;
}

// Creates the header for the relocations of one section and hangs it on reldata, whose hdr must
// still be null. The memory belongs to abfd. Size and offset start at zero because the relocations
// have not been counted or placed yet, and number_sections later fills in the links.
bool _qel_elf_init_reloc_shdr(qel_file *abfd, elf_reloc_data *reldata, qel_section *asect, bool use_rela) {
  const elf_size_info *size = elf_size_of(abfd);
  QEL_ASSERT(module, reldata->hdr == nullptr);
  auto *hdr = static_cast<elf_internal_shdr *>(qel_zalloc(abfd, sizeof(elf_internal_shdr)));
  if (hdr == nullptr)
    return false;
  reldata->hdr = hdr;

  // Six covers the longer prefix \".rela\" and the terminating null: \".text\" needs 5 + 6 = 11
  // bytes for \".rela.text\".
  size_t len = strlen(asect->name) + 6;
  auto *name = static_cast<char *>(qel_alloc(abfd, len));
  if (name == nullptr)
    return false;
  snprintf(name, len, "%s%s", use_rela ? ".rela" : ".rel", asect->name);
  uint64_t idx = _qel_elf_strtab_add(elf_tdata(abfd)->shstrtab_builder, name, false);
  if (idx == elf_strtab_failure)
    return false;
  // For now sh_name holds the string's index in the table builder, not a file offset.
  // number_sections converts it once the table is final.
  hdr->sh_name = (uint32_t)idx;
  hdr->sh_type = use_rela ? SHT_RELA : SHT_REL;
  hdr->sh_entsize = use_rela ? size->rela_size : size->rel_size;
  hdr->sh_addralign = align_of_power(size->file_align_log2);
  hdr->sh_flags = 0;
  hdr->sh_addr = 0;
  hdr->sh_size = 0;
  hdr->sh_offset = 0;
  return true;
}

// For callers that expect a section to have one kind of relocation. It gives the REL header if
// there is one, otherwise the RELA header, which may be null; having both trips the assertion.
elf_internal_shdr *_qel_elf_single_rel_hdr(qel_section *sec) {
  elf_section_data *d = elf_section_data_of(sec);
  if (d->rel_info.hdr != nullptr) {
    QEL_ASSERT(module, d->rela_info.hdr == nullptr);
    return d->rel_info.hdr;
  }
  return d->rela_info.hdr;
}

// Called through qel_map_over_sections, which passes the shared state as fsarg. It translates the
// flags, size and address of one section into its ELF header and adds relocation headers where
// needed. Types and flags that were set earlier, for example by
// _qel_elf_init_private_section_data, are kept as a starting point.
void elf_fake_sections(qel_file *abfd, qel_section *asect, void *fsarg) {
  auto *arg = static_cast<fake_section_args *>(fsarg);
  // The callback returns nothing, so an earlier failure is remembered in the shared arguments and
  // the remaining sections fall through here.
  if (arg->failed)
    return;
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  const elf_size_info *size = bed->size_info;
  elf_section_data *esd = elf_section_data_of(asect);
  elf_internal_shdr *this_hdr = &esd->own_shdr;

  uint64_t idx = _qel_elf_strtab_add(elf_tdata(abfd)->shstrtab_builder, asect->name, false);
  if (idx == elf_strtab_failure) {
    arg->failed = true;
    return;
  }
  this_hdr->sh_name = (uint32_t)idx;

  // An unallocated section gets address 0 unless the user set one explicitly, since it has no
  // place in memory.
  this_hdr->sh_addr = ((asect->flags & sec_alloc) || asect->user_set_vma) ? asect->vma : 0;
  this_hdr->sh_offset = 0;
  this_hdr->sh_size = asect->size;
  this_hdr->sh_link = 0;
  this_hdr->sh_addralign = align_of_power(asect->alignment_power);
  this_hdr->section = asect;
  this_hdr->contents = nullptr;

  uint32_t sh_type = (asect->flags & sec_group) ? SHT_GROUP : qel_elf_get_default_section_type(asect->flags);
  // A type already present wins over the one derived from flags. The exception is an allocated
  // NOBITS section that has since gained contents: left as NOBITS, its bytes would have no room in
  // the file.
  if (this_hdr->sh_type == SHT_NULL) {
    this_hdr->sh_type = sh_type;
  } else if (this_hdr->sh_type == SHT_NOBITS && sh_type == SHT_PROGBITS && (asect->flags & sec_alloc)) {
    _qel_error_handler("warning: section `%A' type changed to PROGBITS", asect);
    this_hdr->sh_type = sh_type;
  }

  // Sets the entry size that goes with the type. Where the entries vary in length, as in the
  // version definition and requirement tables, it is 0.
  switch (this_hdr->sh_type) {
  case SHT_HASH: this_hdr->sh_entsize = size->hash_entry_size; break;
  case SHT_DYNSYM: this_hdr->sh_entsize = size->sym_size; break;
  case SHT_DYNAMIC: this_hdr->sh_entsize = size->dyn_size; break;
  case SHT_RELA:
    if (bed->has(elf_backend_may_use_rela))
      this_hdr->sh_entsize = size->rela_size;
    break;
  case SHT_REL:
    if (bed->has(elf_backend_may_use_rel))
      this_hdr->sh_entsize = size->rel_size;
    break;
  case SHT_ZAQ_versym: this_hdr->sh_entsize = 2; break;
  case SHT_ZAQ_verdef:
    this_hdr->sh_entsize = 0;
    // For the version tables sh_info is the number of records. A count copied from an input is
    // kept, and must agree with the one in the file data unless that is zero.
    if (this_hdr->sh_info == 0)
      this_hdr->sh_info = elf_tdata(abfd)->verdef_count;
    else
      QEL_ASSERT(module, elf_tdata(abfd)->verdef_count == 0 || elf_tdata(abfd)->verdef_count == this_hdr->sh_info);
    break;
  case SHT_ZAQ_verneed:
    this_hdr->sh_entsize = 0;
    if (this_hdr->sh_info == 0)
      this_hdr->sh_info = elf_tdata(abfd)->verref_count;
    else
      QEL_ASSERT(module, elf_tdata(abfd)->verref_count == 0 || elf_tdata(abfd)->verref_count == this_hdr->sh_info);
    break;
  case SHT_GROUP: this_hdr->sh_entsize = 4; break;
  // This hash table mixes 64-bit and 32-bit words in the 64-bit class, so no single entry size
  // fits it and 0 is used; in the 32-bit class the words are all 4 bytes.
  case SHT_ZAQ_HASH: this_hdr->sh_entsize = size->address_bits == 64 ? 0 : 4; break;
  default: break;
  }

  // Flags are added with OR, so operating system and processor bits placed earlier survive. Write
  // permission is the inverse of sec_readonly.
  if (asect->flags & sec_alloc)
    this_hdr->sh_flags |= SHF_ALLOC;
  if ((asect->flags & sec_readonly) == 0)
    this_hdr->sh_flags |= SHF_WRITE;
  if (asect->flags & sec_code)
    this_hdr->sh_flags |= SHF_EXECINSTR;
  if (asect->flags & sec_merge) {
    this_hdr->sh_flags |= SHF_MERGE;
    // Merging works on units of this size, so it replaces the entry size chosen by type above.
    this_hdr->sh_entsize = asect->entsize;
    if (asect->flags & sec_strings)
      this_hdr->sh_flags |= SHF_STRINGS;
  }
  // Marks members of a group. The group section itself carries sec_group and must not be flagged
  // as its own member.
  if ((asect->flags & sec_group) == 0 && esd->group_name.name != nullptr)
    this_hdr->sh_flags |= SHF_GROUP;
  if (asect->flags & sec_thread_local) {
    this_hdr->sh_flags |= SHF_TLS;
    // A thread-local section without contents may still show size 0 here while its link orders
    // already reserve space. The end of the last order gives the real extent: offset 8 and size 4
    // make 12. A non-zero result is NOBITS, as there are no bytes to store.
    if (asect->size == 0 && (asect->flags & sec_has_contents) == 0) {
      link_order *o = asect->link_order_tail.link_order;
      this_hdr->sh_size = 0;
      if (o != nullptr) {
        this_hdr->sh_size = o->offset + o->size;
        if (this_hdr->sh_size != 0)
          this_hdr->sh_type = SHT_NOBITS;
      }
    }
  }
  // A group section is left without the exclude flag even when sec_exclude is set on it.
  if ((asect->flags & (sec_group | sec_exclude)) == sec_exclude)
    this_hdr->sh_flags |= SHF_EXCLUDE;

  if (asect->flags & sec_reloc) {
    qel_link_info *info = arg->link_info;
    // When a link keeps relocations and has counted them, REL and RELA are handled separately, so
    // one output section can receive a header of each kind. Otherwise use_rela_p picks a single
    // kind.
    if (info != nullptr && esd->rel_info.count + esd->rela_info.count > 0 && (info->relocatable || info->emit_relocs)) {
      if (esd->rel_info.count != 0 && esd->rel_info.hdr == nullptr &&
          !_qel_elf_init_reloc_shdr(abfd, &esd->rel_info, asect, false)) {
        arg->failed = true;
        return;
      }
      if (esd->rela_info.count != 0 && esd->rela_info.hdr == nullptr &&
          !_qel_elf_init_reloc_shdr(abfd, &esd->rela_info, asect, true)) {
        arg->failed = true;
        return;
      }
    } else {
      bool use_rela = asect->use_rela_p != 0;
      elf_reloc_data *which = use_rela ? &esd->rela_info : &esd->rel_info;
      if (which->hdr == nullptr && !_qel_elf_init_reloc_shdr(abfd, which, asect, use_rela))
        arg->failed = true;
    }
  }

  // The back end may adjust the header, type included. If the section was NOBITS before the call
  // and has a size, that type is put back, or the layout could reserve file space for bytes that
  // do not exist.
  uint32_t remembered = this_hdr->sh_type;
  if (bed->fake_sections != nullptr && !bed->fake_sections(abfd, this_hdr, asect))
    arg->failed = true;
  if (remembered == SHT_NOBITS && asect->size != 0)
    this_hdr->sh_type = SHT_NOBITS;
}

// Finds the ELF section index that stands for asect. A numbered ELF section answers with its own
// index; the absolute, common and undefined sections map to reserved indices; the back end may
// override that second group. SHN_BAD with an error set means that nothing matched.
unsigned int _qel_elf_section_from_qel_section(qel_file *abfd, qel_section *asect) {
  // The constant sections have no ELF data of their own and must be ruled out before
  // elf_section_data_of is used. An index of 0 means the section has not been numbered, so the
  // search goes on.
  if (asect->format_data != nullptr && !qel_is_const_section(asect) && asect->owner != nullptr &&
      asect->owner->target->flavour == flavour_elf && elf_section_data_of(asect)->elf_index != 0)
    return (unsigned int)elf_section_data_of(asect)->elf_index;

  unsigned int index;
  if (qel_is_abs_section(asect))
    index = SHN_IABS;
  else if (qel_is_com_section(asect))
    index = SHN_ICOMMON;
  else if (qel_is_und_section(asect))
    index = SHN_UNDEF;
  else
    index = SHN_BAD;

  const elf_backend_data *bed = get_elf_backend_data(abfd);
  // The hook is asked even when a standard index was found, so a back end can give, say, a special
  // common section its own index.
  if (bed->section_from_qel_section != nullptr) {
    int retval = (int)index;
    if (bed->section_from_qel_section(abfd, asect, &retval)) {
      unsigned int r = (unsigned int)retval;
      // A hook may answer with the reserved index as a file holds it.
      if (r >= SHN_LORESERVE && r <= SHN_HIRESERVE)
        r = ELF_SHN_INTERNAL(r);
      return r;
    }
  }
  if (index == SHN_BAD)
    qel_set_error(error_nonrepresentable_section);
  return index;
}

// ---------------------------------------------------------------------------
// Symbols.

qel_stringtab *_qel_elf_stringtab_init() {
  // Adds the empty string first so that it lands at offset 0. ELF reads a name offset of 0 as no
  // name, and build_symbol_table relies on this for unnamed section symbols.
  qel_stringtab *ret = _qel_stringtab_init();
  if (ret == nullptr)
    return nullptr;
  qel_size loc = _qel_stringtab_add(ret, "", true, false);
  QEL_ASSERT(module, loc == 0 || loc == qel_stringtab_failed);
  if (loc == qel_stringtab_failed) {
    _qel_stringtab_free(ret);
    return nullptr;
  }
  return ret;
}

// Decides on which side of the local/global split a symbol goes. Undefined and common symbols
// count as global even without a binding flag, since they have to be resolved across files. A
// back-end hook replaces the test entirely.
bool sym_is_global(qel_file *abfd, qel_symbol *sym) {
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  if (bed->sym_is_global != nullptr)
    return bed->sym_is_global(abfd, sym);
  return (sym->flags & (sym_global | sym_weak | sym_unique)) != 0 || qel_is_und_section(sym->section) ||
         qel_is_com_section(sym->section);
}

// True for a section symbol that cannot stand for a section of abfd. A symbol from an input
// section is kept if that section begins its output section in abfd; at output offset 0x40, say,
// it would no longer name the start and is dropped. Symbols of the absolute section are kept.
bool ignore_section_sym(qel_file *abfd, qel_symbol *sym) {
  if ((sym->flags & sym_section) == 0)
    return false;
  qel_section *sec = sym->section;
  if (qel_is_abs_section(sec) || sec->owner == abfd)
    return false;
  qel_section *out = sec->output_section;
  bool kept = out != nullptr && out->owner == abfd && sec->output_offset == 0;
  return !kept;
}

// Returns the symbol table index that order_output_symbols left in udata.i, so that must have run
// first. Index 0 belongs to the null symbol and therefore means not numbered; it ends in an error
// and -1.
int _qel_elf_symbol_from_qel_symbol(qel_file *abfd, qel_symbol **asym_ptr_ptr) {
  qel_symbol *asym_ptr = *asym_ptr_ptr;
  elf_obj_data *tdata = elf_tdata(abfd);
  // A section symbol that was dropped or comes from an input file has no number of its own. It
  // borrows the number of the symbol chosen for its output section, and stores it so the next
  // lookup is direct.
  if (asym_ptr->udata.i == 0 && (asym_ptr->flags & sym_section) && asym_ptr->section != nullptr) {
    qel_section *sec = asym_ptr->section;
    if (sec->owner != abfd && sec->output_section != nullptr)
      sec = sec->output_section;
    if (sec->owner == abfd && sec->index >= 0 && sec->index < tdata->num_section_syms &&
        tdata->section_symbols != nullptr && tdata->section_symbols[sec->index] != nullptr)
      asym_ptr->udata.i = tdata->section_symbols[sec->index]->udata.i;
  }
  if (asym_ptr->udata.i == 0) {
    _qel_error_handler("%B: symbol `%s' required but not present", abfd,
                       asym_ptr->name != nullptr ? asym_ptr->name : "");
    qel_set_error(error_no_symbols);
    return -1;
  }
  return (int)asym_ptr->udata.i;
}

namespace {

// Replaces the output symbols with a new array: locals first, then globals, as ELF demands, with a
// symbol added for each section that lacks one. It counts first and places second, and both passes
// must apply the same tests or the two halves would overlap or leave gaps.
bool order_output_symbols(qel_file *abfd) {
  elf_obj_data *tdata = elf_tdata(abfd);
  unsigned int symcount = abfd->symcount;
  qel_symbol **syms = abfd->outsymbols;

  // The array is indexed by section index, so its length comes from the highest index, not from
  // the section count. Sections may have been unlinked by remove_section, which does not renumber
  // the others.
  int max_index = 0;
  for (qel_section *s = abfd->sections; s != nullptr; s = s->next)
    if (s->index > max_index)
      max_index = s->index;
  max_index++;

  auto **sect_syms = static_cast<qel_symbol **>(qel_zalloc2(abfd, (qel_size)max_index, sizeof(qel_symbol *)));
  if (sect_syms == nullptr)
    return false;
  tdata->section_symbols = sect_syms;
  tdata->num_section_syms = max_index;

  // Records which symbol represents each section, following input sections to their output
  // section. If several qualify for one section, the last is recorded, though each still gets a
  // place in the table.
  for (unsigned int idx = 0; idx < symcount; idx++) {
    qel_symbol *sym = syms[idx];
    if ((sym->flags & sym_section) && sym->value == 0 && !ignore_section_sym(abfd, sym) &&
        !qel_is_abs_section(sym->section)) {
      qel_section *sec = sym->section;
      if (sec->owner != abfd && sec->output_section != nullptr)
        sec = sec->output_section;
      if (sec->index >= 0 && sec->index < max_index)
        sect_syms[sec->index] = syms[idx];
    }
  }

  unsigned int num_locals = 0, num_globals = 0;
  for (unsigned int idx = 0; idx < symcount; idx++) {
    if (sym_is_global(abfd, syms[idx]))
      num_globals++;
    else if (!ignore_section_sym(abfd, syms[idx]))
      num_locals++;
  }
  for (qel_section *asect = abfd->sections; asect != nullptr; asect = asect->next) {
    // No symbol given by the caller represents this section, so the section's own symbol will be
    // used and must be counted.
    if (asect->index >= 0 && asect->index < max_index && sect_syms[asect->index] == nullptr) {
      if (sym_is_global(abfd, asect->symbol))
        num_globals++;
      else
        num_locals++;
    }
  }

  // The extra slot holds the null that ends the array. Widening the first operand keeps the sum
  // from wrapping in 32 bits.
  auto **new_syms =
      static_cast<qel_symbol **>(qel_alloc2(abfd, (qel_size)num_locals + num_globals + 1, sizeof(qel_symbol *)));
  if (new_syms == nullptr)
    return false;

  unsigned int num_locals2 = 0, num_globals2 = 0;
  // Locals fill from 0 and globals from num_locals, each in its incoming order. The stored number
  // is one higher because entry 0 of the ELF table is the null symbol: with 3 locals, the first
  // global sits at position 3 and gets number 4.
  auto place = [&](qel_symbol *sym) {
    unsigned int i;
    if (sym_is_global(abfd, sym))
      i = num_locals + num_globals2++;
    else
      i = num_locals2++;
    new_syms[i] = sym;
    sym->udata.i = i + 1;
  };
  for (unsigned int idx = 0; idx < symcount; idx++) {
    qel_symbol *sym = syms[idx];
    // Must mirror the counting pass: a global symbol is placed even if the section test would drop
    // it.
    if (!sym_is_global(abfd, sym) && ignore_section_sym(abfd, sym))
      continue;
    place(sym);
  }
  for (qel_section *asect = abfd->sections; asect != nullptr; asect = asect->next) {
    if (asect->index >= 0 && asect->index < max_index && sect_syms[asect->index] == nullptr) {
      sect_syms[asect->index] = asect->symbol;
      place(asect->symbol);
    }
  }
  new_syms[num_locals + num_globals] = nullptr;

  abfd->outsymbols = new_syms;
  abfd->symcount = num_locals + num_globals;
  tdata->num_locals = (int)num_locals;
  tdata->num_globals = (int)num_globals;
  return true;
}

// The marker indices of sections that exist only as ELF headers.
unsigned int map_marker_index(const elf_obj_data *tdata, unsigned int shndx) {
  // Marker values stand for tables that have a header but no qel_section. Their positions in the
  // new file come from number_sections; an ordinary index passes through unchanged.
  switch (shndx) {
  case SHN_MARK_SYMTAB: return tdata->symtab_section;
  case SHN_MARK_DYNSYM: return tdata->dynsymtab_section;
  case SHN_MARK_STRTAB: return tdata->strtab_section;
  case SHN_MARK_SHSTRTAB: return tdata->shstrtab_section;
  case SHN_MARK_SHNDX: return tdata->symtab_shndx_section;
  default: return shndx;
  }
}

// Derives the ELF type from symbol flags, the first match winning. A symbol in a thread-local
// section becomes STT_TLS whatever its flags say, and a back-end hook has the last word when the
// symbol carries ELF data.
unsigned int symbol_type_of(qel_symbol *syms, const elf_symbol *type_ptr, const elf_backend_data *bed) {
  flagword flags = syms->flags;
  unsigned int type;
  if (flags & sym_thread_local)
    type = STT_TLS;
  else if (flags & sym_indirect_function)
    type = STT_ZAQ_IFUNC;
  else if (flags & sym_function)
    type = STT_FUNC;
  else if (flags & sym_object)
    type = STT_OBJECT;
  else if (flags & sym_relc)
    type = STT_RELC;
  else if (flags & sym_srelc)
    type = STT_SRELC;
  else
    type = STT_NOTYPE;
  if (syms->section != nullptr && (syms->section->flags & sec_thread_local))
    type = STT_TLS;
  if (type_ptr != nullptr && bed->get_symbol_type != nullptr)
    type = (unsigned int)bed->get_symbol_type(const_cast<elf_internal_sym *>(&type_ptr->internal_sym), (int)type);
  return type;
}

// Converts the ordered symbols to file form in memory and collects their names. On success the
// caller owns the string table and must free it; on failure it is freed here. The symbol bytes
// belong to abfd and are written later through the header's contents pointer.
bool build_symbol_table(qel_file *abfd, bool relocatable, qel_stringtab **strtab_out) {
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  const elf_size_info *size = bed->size_info;
  elf_obj_data *tdata = elf_tdata(abfd);

  if (!order_output_symbols(abfd))
    return false;
  qel_stringtab *stt = _qel_elf_stringtab_init();
  if (stt == nullptr)
    return false;

  unsigned int symcount = abfd->symcount;
  elf_internal_shdr *symtab_hdr = &tdata->symtab_hdr;
  symtab_hdr->sh_type = SHT_SYMTAB;
  symtab_hdr->sh_entsize = size->sym_size;
  // One more than the symbol count, for the null entry. With 3 locals and 2 globals there are 6
  // entries and sh_info is 4, the index of the first global.
  symtab_hdr->sh_size = (uint64_t)size->sym_size * (symcount + 1);
  symtab_hdr->sh_info = (uint32_t)tdata->num_locals + 1;
  symtab_hdr->sh_addralign = align_of_power(size->file_align_log2);
  tdata->strtab_hdr.sh_type = SHT_STRTAB;

  auto *outbound_syms = static_cast<unsigned char *>(qel_alloc2(abfd, (qel_size)symcount + 1, size->sym_size));
  if (outbound_syms == nullptr) {
    _qel_stringtab_free(stt);
    return false;
  }
  symtab_hdr->contents = outbound_syms;

  unsigned char *outbound_shndx = nullptr;
  elf_internal_shdr *shndx_hdr = &tdata->symtab_shndx_hdr;
  // number_sections gives this header a name just when the section count calls for extended
  // indices, so the name serves as the test here. The table then has one 4-byte word for each
  // symbol, including the null one.
  if (shndx_hdr->sh_name != 0) {
    outbound_shndx = static_cast<unsigned char *>(qel_zalloc2(abfd, (qel_size)symcount + 1, 4));
    if (outbound_shndx == nullptr) {
      _qel_stringtab_free(stt);
      return false;
    }
    shndx_hdr->contents = outbound_shndx;
    shndx_hdr->sh_type = SHT_SYMTAB_SHNDX;
    shndx_hdr->sh_size = 4 * ((uint64_t)symcount + 1);
    shndx_hdr->sh_addralign = 4;
    shndx_hdr->sh_entsize = 4;
  }

  {
    // Entry 0 has to be the all-zero undefined symbol. Both output pointers then move together,
    // here and at the end of the loop below, so the extended index table stays in step with the
    // symbols.
    elf_internal_sym sym{};
    sym.st_shndx = SHN_UNDEF;
    size->swap_symbol_out(abfd, &sym, outbound_syms, outbound_shndx);
    outbound_syms += size->sym_size;
    if (outbound_shndx != nullptr)
      outbound_shndx += 4;
  }

  // Called with a null symbol, the hook answers for the whole file whether local section symbols
  // get names.
  bool name_local_sections = bed->local_section_symbol_hook != nullptr && bed->local_section_symbol_hook(abfd, nullptr);

  qel_symbol **syms = abfd->outsymbols;
  for (unsigned int idx = 0; idx < symcount; idx++) {
    qel_symbol *s = syms[idx];
    elf_internal_sym sym{};
    flagword flags = s->flags;

    // Local section symbols normally stay unnamed, as readers can take the name from the section.
    // A global one needs its name for linking.
    if ((flags & sym_section) && (flags & sym_global) == 0 && !name_local_sections) {
      sym.st_name = 0;
    } else {
      qel_size off = _qel_stringtab_add(stt, s->name != nullptr ? s->name : "", true, false);
      if (off == qel_stringtab_failed) {
        _qel_stringtab_free(stt);
        return false;
      }
      sym.st_name = (uint32_t)off;
    }

    const elf_symbol *type_ptr = nullptr;
    // The cast to the larger elf_symbol is valid for symbols that an ELF file created. Others are
    // plain qel_symbol objects, and reading ELF fields from them would run past the object.
    if (s->owner != nullptr && s->owner->target->flavour == flavour_elf && s->owner->tdata != nullptr)
      type_ptr = reinterpret_cast<const elf_symbol *>(s);

    qel_section *sec = s->section;
    if ((flags & sym_section) == 0 && qel_is_com_section(sec)) {
      // An ELF common symbol holds its size in st_size and its alignment in st_value, while the
      // generic symbol holds the size in value.
      sym.st_size = s->value;
      if (type_ptr != nullptr && type_ptr->internal_sym.st_value != 0) {
        sym.st_value = type_ptr->internal_sym.st_value;
      } else {
        // Without a recorded alignment, the size is rounded up to a power of two and capped at 16:
        // size 5 gives 8, size 40 gives 16, and size 0 gives 1.
        qel_vma v = s->value;
        if (v >= 16)
          sym.st_value = 16;
        else {
          qel_vma a = 1;
          while (a < v)
            a <<= 1;
          sym.st_value = a;
        }
      }
      sym.st_shndx = _qel_elf_section_from_qel_section(abfd, sec);
    } else {
      qel_vma value = s->value;
      // The offset has to be added before sec is replaced, as it belongs to the input section.
      // With value 0x10, offset 0x200 and an output address of 0x401000, the result is 0x210 in a
      // relocatable file and 0x401210 otherwise.
      if (sec->output_section != nullptr) {
        value += sec->output_offset;
        sec = sec->output_section;
      }
      if (!relocatable)
        value += sec->vma;
      sym.st_value = value;
      sym.st_size = type_ptr != nullptr ? type_ptr->internal_sym.st_size : 0;

      // An absolute symbol that kept a non-zero ELF index came from a section without a
      // qel_section, such as a symbol table. Its marker is turned into that table's index in this
      // file.
      if (qel_is_abs_section(sec) && type_ptr != nullptr && type_ptr->internal_sym.st_shndx != 0) {
        sym.st_shndx = map_marker_index(tdata, type_ptr->internal_sym.st_shndx);
      } else {
        unsigned int shndx = _qel_elf_section_from_qel_section(abfd, sec);
        // The symbol's section does not belong to this output, so a section of the same name in
        // abfd is tried before giving up.
        if (shndx == SHN_BAD) {
          qel_section *sec2 = qel_get_section_by_name(abfd, sec->name);
          if (sec2 == nullptr) {
            _qel_error_handler("Unable to find equivalent output section for symbol '%s' from section '%s'",
                               s->name != nullptr ? s->name : "<Local sym>", sec->name);
            qel_set_error(error_invalid_operation);
            _qel_stringtab_free(stt);
            return false;
          }
          shndx = _qel_elf_section_from_qel_section(abfd, sec2);
          QEL_ASSERT(module, shndx != SHN_BAD);
        }
        sym.st_shndx = shndx;
      }
    }

    unsigned int type = symbol_type_of(s, type_ptr, bed);
    // The order of these tests matters. Section and common symbols are settled by what they are,
    // an undefined symbol is weak or global but not local, and the flags decide the binding for
    // what remains.
    if (flags & sym_section)
      sym.st_info = (unsigned char)ELF_ST_INFO((flags & sym_global) ? STB_GLOBAL : STB_LOCAL, STT_SECTION);
    else if (qel_is_com_section(s->section))
      sym.st_info = (unsigned char)ELF_ST_INFO(STB_GLOBAL, type);
    else if (qel_is_und_section(s->section))
      sym.st_info = (unsigned char)ELF_ST_INFO((flags & sym_weak) ? STB_WEAK : STB_GLOBAL, type);
    else if (flags & sym_file)
      sym.st_info = (unsigned char)ELF_ST_INFO(STB_LOCAL, STT_FILE);
    else {
      unsigned int bind;
      // With conflicting flags the first match wins, so a symbol marked both weak and global is
      // written as weak. No flag at all means local.
      if (flags & sym_local)
        bind = STB_LOCAL;
      else if (flags & sym_unique)
        bind = STB_ZAQ_UNIQUE;
      else if (flags & sym_weak)
        bind = STB_WEAK;
      else if (flags & sym_global)
        bind = STB_GLOBAL;
      else
        bind = STB_LOCAL;
      sym.st_info = (unsigned char)ELF_ST_INFO(bind, type);
    }

    // Visibility and target-specific bits have no generic flags, so they carry over from the ELF
    // input symbol alone; others keep zero.
    if (type_ptr != nullptr) {
      sym.st_other = type_ptr->internal_sym.st_other;
      sym.st_target_internal = type_ptr->internal_sym.st_target_internal;
    }

    size->swap_symbol_out(abfd, &sym, outbound_syms, outbound_shndx);
    outbound_syms += size->sym_size;
    if (outbound_shndx != nullptr)
      outbound_shndx += 4;
  }

  elf_internal_shdr *strtab_hdr = &tdata->strtab_hdr;
  // The size is final here because the loop has added the last name. The caller needs it to place
  // the table in the file.
  strtab_hdr->sh_size = _qel_stringtab_size(stt);
  strtab_hdr->sh_type = SHT_STRTAB;
  strtab_hdr->sh_flags = 0;
  strtab_hdr->sh_addr = 0;
  strtab_hdr->sh_entsize = 0;
  strtab_hdr->sh_link = 0;
  strtab_hdr->sh_info = 0;
  strtab_hdr->sh_addralign = 1;
  *strtab_out = stt;
  return true;
}

// ---------------------------------------------------------------------------
// The file header and the numbering of sections.

bool init_file_header(qel_file *abfd) {
  // Starts a fresh section name table and fills the parts of the file header that do not depend on
  // layout. It has to run before elf_fake_sections, which adds section names to that table.
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  const elf_size_info *size = bed->size_info;
  elf_obj_data *tdata = elf_tdata(abfd);
  elf_internal_ehdr *i_ehdrp = &tdata->header;

  elf_strtab *shstrtab = _qel_elf_strtab_init();
  if (shstrtab == nullptr)
    return false;
  tdata->shstrtab_builder = shstrtab;

  i_ehdrp->e_ident[EI_MAG0] = ELFMAG0;
  i_ehdrp->e_ident[EI_MAG1] = ELFMAG1;
  i_ehdrp->e_ident[EI_MAG2] = ELFMAG2;
  i_ehdrp->e_ident[EI_MAG3] = ELFMAG3;
  i_ehdrp->e_ident[EI_CLASS] = size->elf_class;
  i_ehdrp->e_ident[EI_DATA] = abfd->target->byteorder == endian_big ? ELFDATA2MSB : ELFDATA2LSB;
  i_ehdrp->e_ident[EI_VERSION] = size->elf_version;

  // The dynamic flag is tested first, so a position-independent executable that has both flags
  // becomes ET_DYN rather than ET_EXEC.
  if (abfd->flags & dynamic)
    i_ehdrp->e_type = ET_DYN;
  else if (abfd->flags & exec_p)
    i_ehdrp->e_type = ET_EXEC;
  else if (abfd->format == format_core)
    i_ehdrp->e_type = ET_CORE;
  else
    i_ehdrp->e_type = ET_REL;

  i_ehdrp->e_machine = qel_get_arch(abfd) == arch_unknown ? EM_NONE : (uint16_t)bed->machine_code;
  i_ehdrp->e_version = size->elf_version;
  i_ehdrp->e_ehsize = size->ehdr_size;
  // No program headers have been laid out at this point, so their fields start at zero.
  i_ehdrp->e_phoff = 0;
  i_ehdrp->e_phentsize = 0;
  i_ehdrp->e_phnum = 0;
  i_ehdrp->e_entry = abfd->start_address;
  i_ehdrp->e_shentsize = size->shdr_size;

  // These three tables have no qel_section, so elf_fake_sections would not add their names. The
  // stored values are builder indices until number_sections turns them into offsets.
  uint64_t a = _qel_elf_strtab_add(shstrtab, ".symtab", false);
  uint64_t b = _qel_elf_strtab_add(shstrtab, ".strtab", false);
  uint64_t c = _qel_elf_strtab_add(shstrtab, ".shstrtab", false);
  if (a == elf_strtab_failure || b == elf_strtab_failure || c == elf_strtab_failure)
    return false;
  tdata->symtab_hdr.sh_name = (uint32_t)a;
  tdata->strtab_hdr.sh_name = (uint32_t)b;
  tdata->shstrtab_hdr.sh_name = (uint32_t)c;
  return true;
}

// Unlinks s from the doubly linked section list and updates the head or tail when s is at an end.
// The links inside s stay as they were, and the section is not freed.
void remove_section(qel_file *abfd, qel_section *s) {
  if (s->prev != nullptr)
    s->prev->next = s->next;
  else
    abfd->sections = s->next;
  if (s->next != nullptr)
    s->next->prev = s->prev;
  else
    abfd->section_last = s->prev;
  abfd->section_count--;
}

// Gives 0, the undefined index, when the name is missing or the section has not been numbered.
// Callers use 0 to mean that there is nothing to link to.
unsigned int index_of_named(qel_file *abfd, const char *name) {
  qel_section *s = qel_get_section_by_name(abfd, name);
  return s != nullptr ? (unsigned int)elf_section_data_of(s)->elf_index : 0;
}

// Fills sh_link of a SHF_LINK_ORDER section; false on a fatal fault.
bool link_order_link(qel_file *abfd, qel_section *sec, elf_internal_shdr *d, qel_link_info *link_info) {
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  qel_section *s = elf_section_data_of(sec)->link_section;
  // A missing link is a matter for the back end's warning, not a failure, so sh_link simply stays
  // as it is.
  if (s == nullptr) {
    if (bed->link_order_error_handler != nullptr)
      bed->link_order_error_handler("%B: warning: sh_link not set for section `%A'", abfd, sec);
    return true;
  }
  if (link_info != nullptr) {
    if (!qel_is_abs_section(s) && s->output_section != nullptr && qel_is_abs_section(s->output_section) &&
        s->sec_info_kind != sec_info_merge && s->sec_info_kind != sec_info_just_syms) {
      // The linked-to section is a discarded duplicate (metadata kept
      // outside its group): the copy that was kept stands for it.
      _qel_error_handler("%B: sh_link of section `%A' points to discarded section `%A' of `%B'", abfd, sec, s,
                         s->owner);
      qel_section *kept = _qel_elf_check_kept_section(s, link_info);
      if (kept == nullptr) {
        qel_set_error(error_bad_value);
        return false;
      }
      s = kept;
    }
    if (s->output_section == nullptr) {
      QEL_ASSERT(module, false);
      return true;
    }
    s = s->output_section;
  } else {
    if (s->output_section == nullptr) {
      _qel_error_handler("%B: sh_link of section `%A' points to removed section `%A' of `%B'", abfd, sec, s, s->owner);
      qel_set_error(error_bad_value);
      return false;
    }
    // The link was recorded against an input section, while sh_link needs the index of the section
    // it ended up in.
    s = s->output_section;
  }
  d->sh_link = (uint32_t)elf_section_data_of(s)->elf_index;
  return true;
}

// Assigns header indices, builds the table of header pointers and fills in the links between
// headers. Indices must all be settled before links are written, since a section may refer to a
// later one; hence the separate loops. Index 0 is the null header, so counting starts at 1.
bool number_sections(qel_file *abfd, qel_link_info *link_info) {
  elf_obj_data *tdata = elf_tdata(abfd);
  elf_strtab *shstrtab = tdata->shstrtab_builder;
  unsigned int section_number = 1;

  // Names are counted again from zero, so that those whose sections were dropped take no room in
  // the final table.
  _qel_elf_strtab_clear_all_refs(shstrtab);

  // Groups are numbered ahead of the other sections because ELF wants a group's header before
  // those of its members. In a final link they get no number here, and the next loop passes over
  // them.
  if (link_info == nullptr || link_info->relocatable) {
    for (qel_section *sec = abfd->sections; sec != nullptr;) {
      // Saved before the section may be unlinked below.
      qel_section *next = sec->next;
      elf_section_data *d = elf_section_data_of(sec);
      if (d->own_shdr.sh_type == SHT_GROUP) {
        if (sec->flags & sec_linker_created) {
          remove_section(abfd, sec);
        } else {
          d->elf_index = (int)section_number++;
          _qel_elf_strtab_addref(shstrtab, d->own_shdr.sh_name);
        }
      }
      sec = next;
    }
  }

  for (qel_section *sec = abfd->sections; sec != nullptr; sec = sec->next) {
    elf_section_data *d = elf_section_data_of(sec);
    if (d->own_shdr.sh_type != SHT_GROUP) {
      d->elf_index = (int)section_number++;
      _qel_elf_strtab_addref(shstrtab, d->own_shdr.sh_name);
    }
    // Relocation headers follow directly after their section. An index of 0 records that there is
    // none, which the linking loop tests.
    if (d->rel_info.hdr != nullptr) {
      d->rel_info.idx = (int)section_number++;
      _qel_elf_strtab_addref(shstrtab, d->rel_info.hdr->sh_name);
    } else {
      d->rel_info.idx = 0;
    }
    if (d->rela_info.hdr != nullptr) {
      d->rela_info.idx = (int)section_number++;
      _qel_elf_strtab_addref(shstrtab, d->rela_info.hdr->sh_name);
    } else {
      d->rela_info.idx = 0;
    }
  }

  tdata->shstrtab_section = section_number++;
  _qel_elf_strtab_addref(shstrtab, tdata->shstrtab_hdr.sh_name);
  tdata->header.e_shstrndx = tdata->shstrtab_section;

  // When copying, a relocatable file with relocations gets a symbol table even if it has no
  // symbols, because relocation headers must link to one.
  bool need_symtab =
      abfd->symcount > 0 || (link_info == nullptr && (abfd->flags & (exec_p | dynamic | has_relocs)) == has_relocs);
  if (need_symtab) {
    tdata->symtab_section = section_number++;
    _qel_elf_strtab_addref(shstrtab, tdata->symtab_hdr.sh_name);
    // Section indices from 0xff00 up are reserved in the 16-bit symbol field, so large files need
    // a table of wide indices. If the next number is 0xfeff, that table takes 0xfeff, the string
    // table takes 0xff00, and the total becomes 0xff01. At 0xfefe the table is left out and the
    // total is 0xfeff.
    if (section_number > ((SHN_LORESERVE - 2) & 0xffff)) {
      tdata->symtab_shndx_section = section_number++;
      uint64_t idx = _qel_elf_strtab_add(shstrtab, ".symtab_shndx", false);
      if (idx == elf_strtab_failure)
        return false;
      tdata->symtab_shndx_hdr.sh_name = (uint32_t)idx;
    }
    tdata->strtab_section = section_number++;
    _qel_elf_strtab_addref(shstrtab, tdata->strtab_hdr.sh_name);
  }

  if (section_number >= SHN_ILORESERVE) {
    _qel_error_handler("%B: too many sections: %u", abfd, section_number);
    return false;
  }

  // No names may be added after this point, and sizes and offsets of strings are known from here
  // on.
  _qel_elf_strtab_finalize(shstrtab);
  tdata->shstrtab_hdr.sh_size = _qel_elf_strtab_size(shstrtab);
  tdata->num_sections = section_number;
  tdata->header.e_shnum = section_number;

  auto **i_shdrp = static_cast<elf_internal_shdr **>(qel_zalloc2(abfd, section_number, sizeof(elf_internal_shdr *)));
  if (i_shdrp == nullptr)
    return false;
  // The null header is zero-filled, as ELF requires for entry 0, and also fills slots that end up
  // without a header.
  i_shdrp[0] = static_cast<elf_internal_shdr *>(qel_zalloc(abfd, sizeof(elf_internal_shdr)));
  if (i_shdrp[0] == nullptr) {
    qel_release(abfd, i_shdrp);
    return false;
  }
  tdata->section_headers = i_shdrp;

  i_shdrp[tdata->shstrtab_section] = &tdata->shstrtab_hdr;
  if (need_symtab) {
    i_shdrp[tdata->symtab_section] = &tdata->symtab_hdr;
    // Agrees with the earlier decision to create the table: the total is at least 0xff01 with it
    // and at most 0xfeff without it.
    if (tdata->num_sections > (SHN_LORESERVE & 0xffff)) {
      i_shdrp[tdata->symtab_shndx_section] = &tdata->symtab_shndx_hdr;
      tdata->symtab_shndx_hdr.sh_link = tdata->symtab_section;
    }
    i_shdrp[tdata->strtab_section] = &tdata->strtab_hdr;
    tdata->symtab_hdr.sh_link = tdata->strtab_section;
  }

  for (qel_section *sec = abfd->sections; sec != nullptr; sec = sec->next) {
    elf_section_data *d = elf_section_data_of(sec);
    // A group that got no number still has index 0 and must not overwrite the null header.
    if (d->elf_index > 0 && (unsigned int)d->elf_index < section_number)
      i_shdrp[d->elf_index] = &d->own_shdr;
    if (d->rel_info.idx != 0) {
      i_shdrp[d->rel_info.idx] = d->rel_info.hdr;
      // ELF gives a relocation header two links: sh_link names the symbol table and sh_info the
      // section to be patched.
      d->rel_info.hdr->sh_link = tdata->symtab_section;
      d->rel_info.hdr->sh_info = (uint32_t)d->elf_index;
    }
    if (d->rela_info.idx != 0) {
      i_shdrp[d->rela_info.idx] = d->rela_info.hdr;
      d->rela_info.hdr->sh_link = tdata->symtab_section;
      d->rela_info.hdr->sh_info = (uint32_t)d->elf_index;
    }

    elf_internal_shdr *h = &d->own_shdr;
    if (h->sh_flags & SHF_LINK_ORDER) {
      if (!link_order_link(abfd, sec, h, link_info))
        return false;
    }

    switch (h->sh_type) {
    case SHT_REL:
    case SHT_RELA: {
      // This case is for relocation sections held as ordinary sections, such as dynamic ones, so
      // they refer to the dynamic symbols; without .dynsym the link is 0.
      h->sh_link = index_of_named(abfd, ".dynsym");
      size_t skip = h->sh_type == SHT_REL ? 4 : 5;
      if (strlen(sec->name) >= skip) {
        // Dropping the prefix gives the name of the patched section: \".rela.plt\" minus 5
        // characters is \".plt\". If there is no such section, sh_info is left alone.
        unsigned int target = index_of_named(abfd, sec->name + skip);
        if (target != 0)
          h->sh_info = target;
      }
      break;
    }
    case SHT_STRTAB: {
      size_t len = strlen(sec->name);
      // Pairs a stab string section with its stabs: \".stabstr\" loses \"str\" and leads to
      // \".stab\", whose sh_link is then set to this section.
      if (strncmp(sec->name, ".stab", 5) == 0 && len >= 3 && strcmp(sec->name + len - 3, "str") == 0) {
        char *alc = static_cast<char *>(qel_malloc(len - 2));
        if (alc == nullptr)
          return false;
        memcpy(alc, sec->name, len - 3);
        alc[len - 3] = '\0';
        qel_section *s = qel_get_section_by_name(abfd, alc);
        free(alc);
        if (s != nullptr) {
          elf_internal_shdr *sh = &elf_section_data_of(s)->own_shdr;
          sh->sh_link = (uint32_t)d->elf_index;
          // A stab entry has 4 bytes of fixed fields plus two address-sized parts by this formula:
          // 12 bytes with 32-bit addresses and 20 with 64-bit ones.
          if (sh->sh_entsize == 0)
            sh->sh_entsize = 4 + 2 * (qel_arch_bits_per_address(abfd) / 8);
        }
      }
      break;
    }
    case SHT_DYNAMIC:
    case SHT_DYNSYM:
    case SHT_ZAQ_verneed:
    case SHT_ZAQ_verdef: {
      unsigned int i = index_of_named(abfd, ".dynstr");
      if (i != 0)
        h->sh_link = i;
      break;
    }
    case SHT_ZAQ_LIBLIST: {
      // An allocated library list is read at run time and uses the dynamic strings; an unallocated
      // one has its own string section.
      unsigned int i = index_of_named(abfd, (sec->flags & sec_alloc) ? ".dynstr" : ".zaq.libstr");
      if (i != 0)
        h->sh_link = i;
      break;
    }
    case SHT_HASH:
    case SHT_ZAQ_HASH:
    case SHT_ZAQ_versym: {
      unsigned int i = index_of_named(abfd, ".dynsym");
      if (i != 0)
        h->sh_link = i;
      break;
    }
    case SHT_GROUP: h->sh_link = tdata->symtab_section; break;
    default: break;
    }
  }

  // Turns builder indices into real name offsets, which exist only after the table was finalised.
  // This must happen once per header, as a second pass would treat an offset as an index.
  for (unsigned int i = 1; i < section_number; i++) {
    if (i_shdrp[i] == nullptr)
      i_shdrp[i] = i_shdrp[0];
    else
      i_shdrp[i]->sh_name = (uint32_t)_qel_elf_strtab_offset(shstrtab, i_shdrp[i]->sh_name);
  }
  return true;
}

}  // namespace

// Prepares the output in a fixed order: file header, section headers, numbering, symbols, group
// contents, layout. Each step uses results of those before it. Sections, contents and symbols
// should be settled by the time it runs, because sizes and positions are fixed here.
bool _qel_elf_compute_section_file_positions(qel_file *abfd, qel_link_info *link_info) {
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  elf_obj_data *tdata = elf_tdata(abfd);

  // Several entry points call this on demand. Once it has succeeded, later calls do nothing, which
  // also protects the name offsets from being converted twice.
  if (abfd->output_has_begun)
    return true;
  if (bed->begin_write_processing != nullptr)
    bed->begin_write_processing(abfd, link_info);
  if (!init_file_header(abfd))
    return false;
  if (bed->post_process_headers != nullptr)
    bed->post_process_headers(abfd, link_info);

  fake_section_args fsargs{false, link_info};
  qel_map_over_sections(abfd, elf_fake_sections, &fsargs);
  if (fsargs.failed)
    return false;

  if (!number_sections(abfd, link_info))
    return false;

  qel_stringtab *strtab = nullptr;
  // During a link the symbol table is not built here, even though number_sections may already have
  // reserved its headers.
  bool need_symtab =
      link_info == nullptr && (abfd->symcount > 0 || (abfd->flags & (exec_p | dynamic | has_relocs)) == has_relocs);
  if (need_symtab) {
    // Decides whether symbol values stay relative to their section or include its address; an
    // executable or shared object needs the latter.
    bool relocatable = (abfd->flags & (exec_p | dynamic)) == 0;
    if (!build_symbol_table(abfd, relocatable, &strtab))
      return false;
  }

  // Runs after the symbols have been numbered and is left out during a link. Failure must free the
  // string table, which this function owns by now.
  if (link_info == nullptr) {
    bool failed = false;
    qel_map_over_sections(abfd, qel_elf_set_group_contents, &failed);
    if (failed) {
      if (strtab != nullptr)
        _qel_stringtab_free(strtab);
      return false;
    }
  }

  elf_internal_shdr *shstrtab_hdr = &tdata->shstrtab_hdr;
  shstrtab_hdr->sh_type = SHT_STRTAB;
  shstrtab_hdr->sh_flags = 0;
  shstrtab_hdr->sh_addr = 0;
  shstrtab_hdr->sh_size = _qel_elf_strtab_size(tdata->shstrtab_builder);
  shstrtab_hdr->sh_entsize = 0;
  shstrtab_hdr->sh_link = 0;
  shstrtab_hdr->sh_info = 0;
  shstrtab_hdr->sh_addralign = 1;

  if (!layout_file(abfd, link_info)) {
    if (strtab != nullptr)
      _qel_stringtab_free(strtab);
    return false;
  }

  if (need_symtab) {
    // The symbol tables go after everything that layout_file has placed. Each call returns the
    // next free position, which is saved for whatever is placed later.
    file_ptr off = tdata->next_file_pos;
    off = _qel_elf_assign_file_position_for_section(&tdata->symtab_hdr, off, true);
    if (tdata->symtab_shndx_hdr.sh_size != 0)
      off = _qel_elf_assign_file_position_for_section(&tdata->symtab_shndx_hdr, off, true);
    off = _qel_elf_assign_file_position_for_section(&tdata->strtab_hdr, off, true);
    tdata->next_file_pos = off;
    // The names go to the file at once, because their builder is freed right after. The symbols
    // themselves wait in memory until _qel_elf_write_object_contents.
    bool ok = qel_seek(abfd, (file_ptr)tdata->strtab_hdr.sh_offset, SEEK_SET) == 0 && _qel_stringtab_emit(abfd, strtab);
    _qel_stringtab_free(strtab);
    if (!ok)
      return false;
  }

  abfd->output_has_begun = 1;
  return true;
}

// ---------------------------------------------------------------------------
// Writing.

bool _qel_elf_set_section_contents(qel_file *abfd, qel_section *section, const void *location, file_ptr offset,
                                   qel_size count) {
  // The first write fixes the layout of the whole file, even if count is 0. Section sizes must
  // therefore be set before any contents are written.
  if (!abfd->output_has_begun && !_qel_elf_compute_section_file_positions(abfd, nullptr))
    return false;
  if (count == 0)
    return true;
  elf_internal_shdr *hdr = own_header(section);
  // offset counts from the start of the section, and nothing here checks it or count against the
  // section's size.
  file_ptr pos = (file_ptr)hdr->sh_offset + offset;
  if (qel_seek(abfd, pos, SEEK_SET) != 0)
    return false;
  return qel_bwrite(location, count, abfd) == count;
}

// Makes a relocation taken from another target usable in abfd by finding an equivalent howto. It
// goes by size and by whether the relocation is pc-relative, and it may change both addend and
// howto in place.
bool _qel_elf_validate_reloc(qel_file *abfd, qel_reloc *areloc) {
  qel_symbol *sym = *areloc->sym_ptr_ptr;
  // A symbol without an owner, or one from the same target, is taken to have a howto that already
  // fits.
  if (sym->owner == nullptr || sym->owner->target == abfd->target)
    return true;

  const reloc_howto *howto = areloc->howto;
  // Serves as the mark for no match: a width not listed below leaves it in place, the lookup is
  // skipped and the relocation is refused.
  qel_reloc_code_real code = _dummy_first_qel_reloc_code_real;
  if (howto->pc_relative) {
    switch (howto->bitsize) {
    case 8: code = QEL_RELOC_8_PCREL; break;
    case 12: code = QEL_RELOC_12_PCREL; break;
    case 16: code = QEL_RELOC_16_PCREL; break;
    case 24: code = QEL_RELOC_24_PCREL; break;
    case 32: code = QEL_RELOC_32_PCREL; break;
    case 64: code = QEL_RELOC_64_PCREL; break;
    default: break;
    }
  } else {
    switch (howto->bitsize) {
    case 8: code = QEL_RELOC_8; break;
    case 14: code = QEL_RELOC_14; break;
    case 16: code = QEL_RELOC_16; break;
    case 26: code = QEL_RELOC_26; break;
    case 32: code = QEL_RELOC_32; break;
    case 64: code = QEL_RELOC_64; break;
    default: break;
    }
  }
  const reloc_howto *new_howto = nullptr;
  if (code != _dummy_first_qel_reloc_code_real)
    new_howto = qel_reloc_type_lookup(abfd, code);
  if (new_howto == nullptr) {
    _qel_error_handler("%B: unsupported relocation type %s", abfd, howto->name != nullptr ? howto->name : "");
    qel_set_error(error_bad_value);
    return false;
  }
  // Formats differ on whether the relocation's own address is already part of the addend. For
  // address 0x10, moving to a howto with pcrel_offset set adds 0x10, and the opposite move
  // subtracts it, so the resolved value stays the same.
  if (howto->pc_relative && howto->pcrel_offset != new_howto->pcrel_offset) {
    if (new_howto->pcrel_offset)
      areloc->addend += areloc->address;
    else
      areloc->addend -= areloc->address;
  }
  areloc->howto = new_howto;
  return true;
}

// Completes the file at close. If no contents were ever written, the layout is computed now.
// Relocations are converted first and placed second, then header contents, section names and
// finally the headers go out.
bool _qel_elf_write_object_contents(qel_file *abfd) {
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  elf_obj_data *tdata = elf_tdata(abfd);

  if (!abfd->output_has_begun && !_qel_elf_compute_section_file_positions(abfd, nullptr))
    return false;

  bool failed = false;
  qel_map_over_sections(abfd, bed->size_info->write_relocs, &failed);
  if (failed)
    return false;
  // Relocation sections get positions here, after their conversion, so they follow what the layout
  // placed earlier.
  _qel_elf_assign_file_positions_for_relocs(abfd);

  elf_internal_shdr **i_shdrp = tdata->section_headers;
  // Starts past the null header. Sections written through _qel_elf_set_section_contents need no
  // contents pointer; this loop writes tables kept in memory, such as the symbols.
  for (unsigned int count = 1; count < tdata->num_sections; count++) {
    elf_internal_shdr *h = i_shdrp[count];
    // The hook runs before the header's contents are written, so changes it makes to them reach
    // the file.
    if (bed->section_processing != nullptr)
      bed->section_processing(abfd, h);
    if (h->contents != nullptr) {
      if (qel_seek(abfd, (file_ptr)h->sh_offset, SEEK_SET) != 0 ||
          qel_bwrite(h->contents, h->sh_size, abfd) != h->sh_size)
        return false;
    }
  }

  // Section names live in the builder and not in a contents buffer, so they need a write of their
  // own.
  if (tdata->shstrtab_builder != nullptr) {
    if (qel_seek(abfd, (file_ptr)tdata->shstrtab_hdr.sh_offset, SEEK_SET) != 0 ||
        !_qel_elf_strtab_emit(abfd, tdata->shstrtab_builder))
      return false;
  }

  // Has to come before the headers are written, so that last changes to them still count.
  if (bed->final_write_processing != nullptr)
    bed->final_write_processing(abfd, tdata->written_by_linker);

  if (!bed->size_info->write_shdrs_and_ehdr(abfd))
    return false;

  if (tdata->after_write_hook != nullptr)
    return tdata->after_write_hook(abfd, tdata->after_write_hook_data);
  return true;
}

bool _qel_elf_write_corefile_contents(qel_file *abfd) {
  // A core file takes the same path; its type was settled in init_file_header.
  return _qel_elf_write_object_contents(abfd);
}

// ---------------------------------------------------------------------------
// Small operations of the vectors and back ends.

void _qel_elf_set_osabi(qel_file *abfd, qel_link_info *) {
  elf_internal_ehdr *i_ehdrp = elf_elfheader(abfd);
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  // The back end's value is the default. The check below raises it to ELFOSABI_ZAQ only if the
  // back end named no ABI of its own.
  i_ehdrp->e_ident[EI_OSABI] = (unsigned char)bed->osabi;
  // Indirect functions and unique symbols need the ZAQ ABI.
  if (bed->osabi == ELFOSABI_NONE && elf_tdata(abfd)->has_zaq_symbols)
    i_ehdrp->e_ident[EI_OSABI] = ELFOSABI_ZAQ;
}

// Maps an offset in an input section to where that data lies after the section was edited or
// reversed. Sections of other kinds return the offset unchanged.
qel_vma _qel_elf_section_offset(qel_file *abfd, qel_link_info *info, qel_section *sec, qel_vma offset) {
  switch (sec->sec_info_kind) {
  case sec_info_stabs: return _qel_stab_section_offset(sec, elf_section_data_of(sec)->sec_info, offset);
  case sec_info_eh_frame: return _qel_elf_eh_frame_section_offset(abfd, info, sec, offset);
  default:
    if ((sec->flags & sec_elf_reverse_copy) != 0 && sec->owner != nullptr &&
        sec->owner->target->flavour == flavour_elf) {
      // Sections copied in reverse order (.ctors into .init_array).
      const elf_backend_data *bed = get_elf_backend_data(abfd);
      qel_size address_size = bed->size_info->address_bits / 8;
      qel_size sz = sec->rawsize != 0 ? sec->rawsize : sec->size;
      // Entries are address-sized and appear in opposite order, so the first becomes the last: in
      // 24 bytes of 8-byte entries, offset 0 maps to 16 and 16 to 0. The size before editing is
      // used when one was recorded.
      return sz - offset - address_size;
    }
    return offset;
  }
}

// Returns the address of a local symbol and, for a section symbol in merged data, rewrites the
// addend so that address plus addend hits the merged copy. As the addend changes in place, a
// second call for the same relocation would map it twice.
qel_vma _qel_elf_rela_local_sym(qel_file *abfd, elf_internal_sym *sym, qel_section **psec, elf_internal_rela *rel) {
  qel_section *sec = *psec;
  qel_vma relocation = sec->output_section->vma + sec->output_offset + sym->st_value;
  if ((sec->flags & sec_merge) && ELF_ST_TYPE(sym->st_info) == STT_SECTION && sec->sec_info_kind == sec_info_merge) {
    // The addend addresses the merged data, which may lie in another
    // section of the group.
    qel_section *msec = sec;
    rel->r_addend =
        _qel_merged_section_offset(abfd, &msec, elf_section_data_of(sec)->sec_info, sym->st_value + rel->r_addend);
    // Cancels the address that the caller will add back. With relocation 0x1000, merged offset 8
    // and merged data at 0x1040, the addend becomes 0x48 and the sum is 0x1048.
    rel->r_addend -= relocation;
    rel->r_addend += msec->output_section->vma + msec->output_offset;
  }
  return relocation;
}

// The counterpart for relocations whose addend lies in the section data. It returns an offset, not
// an address, and hands psec on to the merge code, so callers should read *psec again afterwards
// before adding a section address.
qel_vma _qel_elf_rel_local_sym(qel_file *abfd, elf_internal_sym *sym, qel_section **psec, qel_vma addend) {
  qel_section *sec = *psec;
  if (sec->sec_info_kind != sec_info_merge)
    return sym->st_value + addend;
  return _qel_merged_section_offset(abfd, psec, elf_section_data_of(sec)->sec_info, sym->st_value + addend);
}

// ---------------------------------------------------------------------------
// Copying private data: the part a link needs.

namespace {

// The ELF data of an input section and of the output section it is copied
// to; null when either file is not ELF (nothing to copy) or a section lacks
// its ELF data.
bool elf_private_section_pair(qel_file *ibfd, qel_section *isec, qel_file *obfd, qel_section *osec,
                              elf_section_data **id, elf_section_data **od) {
  // Callers treat false as nothing to do and report success, so copying between ELF and another
  // format does not fail here.
  if (ibfd->target->flavour != flavour_elf || obfd->target->flavour != flavour_elf)
    return false;
  *od = elf_section_data_of(osec);
  *id = elf_section_data_of(isec);
  if (*od == nullptr || *id == nullptr) {
    QEL_ASSERT(module, false);
    return false;
  }
  return true;
}

}  // namespace

// Carries ELF details that generic section flags cannot express from an input section to its
// output section, before elf_fake_sections builds the header. A null link_info means a plain copy.
bool _qel_elf_init_private_section_data(qel_file *ibfd, qel_section *isec, qel_file *obfd, qel_section *osec,
                                        qel_link_info *link_info) {
  elf_section_data *id, *od;
  if (!elf_private_section_pair(ibfd, isec, obfd, osec, &id, &od))
    return true;
  elf_internal_shdr *ihdr = &id->own_shdr;
  elf_internal_shdr *ohdr = &od->own_shdr;
  bool final_link = link_info != nullptr && !link_info->relocatable;

  // The linker may clear these flags on the output, so a final link ignores them when comparing.
  // If sec_reloc alone differs, a final link still copies the type, while a plain copy or
  // relocatable link leaves it to be derived from the flags.
  const flagword tolerated = sec_link_once | sec_link_duplicates | sec_reloc;
  if (ohdr->sh_type == SHT_NULL &&
      (osec->flags == isec->flags || (final_link && ((osec->flags ^ isec->flags) & ~tolerated) == 0)))
    ohdr->sh_type = ihdr->sh_type;

  // Just the operating system and processor bits are copied; the common ones, such as write and
  // execute, are worked out again from the section flags.
  ohdr->sh_flags |= ihdr->sh_flags & (SHF_MASKOS | SHF_MASKPROC);

  // A final link does not carry groups over. Otherwise membership is kept, except when the group
  // section was created by the linker.
  if (!final_link) {
    if (elf_section_data_of(isec)->group_section == nullptr ||
        (elf_section_data_of(isec)->group_section->flags & sec_linker_created) == 0) {
      if (ihdr->sh_flags & SHF_GROUP)
        ohdr->sh_flags |= SHF_GROUP;
      od->group_next = id->group_next;
      od->group_name = id->group_name;
    }
  }

  if (ihdr->sh_flags & SHF_LINK_ORDER) {
    ohdr->sh_flags |= SHF_LINK_ORDER;
    // This still points to the input-side section. link_order_link follows it to the output
    // section once indices are known.
    od->link_section = id->link_section;
  }
  // elf_fake_sections reads this to choose between a .rel and a .rela header.
  osec->use_rela_p = isec->use_rela_p;
  return true;
}

// The copying variant: it adds the entry size, and for symbol and version tables the count in
// sh_info, then shares the rest with the function above. elf_fake_sections may later replace the
// entry size for types whose size it knows.
bool _qel_elf_copy_private_section_data(qel_file *ibfd, qel_section *isec, qel_file *obfd, qel_section *osec) {
  elf_section_data *id, *od;
  if (!elf_private_section_pair(ibfd, isec, obfd, osec, &id, &od))
    return true;
  elf_internal_shdr *ihdr = &id->own_shdr;
  elf_internal_shdr *ohdr = &od->own_shdr;
  ohdr->sh_entsize = ihdr->sh_entsize;
  if (ihdr->sh_type == SHT_SYMTAB || ihdr->sh_type == SHT_DYNSYM || ihdr->sh_type == SHT_ZAQ_verneed ||
      ihdr->sh_type == SHT_ZAQ_verdef)
    ohdr->sh_info = ihdr->sh_info;
  // The null link information makes this count as a non-final operation, so flags must match
  // exactly for the type to be copied and group membership is kept.
  return _qel_elf_init_private_section_data(ibfd, isec, obfd, osec, nullptr);
}
