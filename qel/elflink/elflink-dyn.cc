// The linker-made sections of a dynamic link: created in the table's
// dynamic object on first need, with the linkage symbols defined on them
// and the entries appended to .dynamic.
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "qel/elflink/elflink-dyn.h"

namespace {

// Builds the sections a dynamic link needs and answers the questions back ends ask while sizing
// them. The main entry creates the common sections in one dynamic object, then calls the back
// end's hook for the PLT and GOT; the hash table's created flag makes a repeated call harmless.
// The hash table also carries the section pointers, the dynamic string table and the list of
// exported local symbols between calls. Later routines append .dynamic entries, reserve space for
// copied data, decide whether a symbol binds locally, choose the sections that stand for section
// symbols, and find or make relocation sections for inputs.
constexpr const char *module = "qel/elflink-dyn";

// The alignment is given as a power of two: 3 means 8 bytes.
qel_section *make_section(qel_file *file, const char *name, flagword flags, unsigned int align_log2) {
  qel_section *s = qel_make_section_anyway_with_flags(file, name, flags | sec_linker_created);
  if (s == nullptr)
    return nullptr;
  s->alignment_power = align_log2;
  return s;
}

}  // namespace

// Defines name at offset 0 of sec as a hidden object symbol owned by the link, and returns its
// entry or null.
elf_link_hash_entry *_qel_elf_define_linkage_sym(qel_file *file, qel_link_info *info, qel_section *sec,
                                                 const char *name) {
  link_hash_entry *found = qel_link_hash_lookup(info->hash, name, false, false, false);
  // An entry left by an earlier reference or definition is reset to new, so that the definition
  // added below does not clash with it.
  if (found != nullptr)
    found->type = link_hash_new;
  const elf_backend_data *bed = get_elf_backend_data(file);
  link_hash_entry *bh = found;
  if (!_qel_generic_link_add_one_symbol(info, file, name, sym_global, sec, 0, nullptr, false,
                                        bed->has(elf_backend_collect_ctors), &bh))
    return nullptr;
  elf_link_hash_entry *h = elf_entry(bh);
  h->def_regular = 1;
  h->non_elf = 0;
  // Only the visibility bits are replaced; the other bits of sym_other are kept.
  h->sym_other = (uint8_t)((h->sym_other & ~STV_MASK) | STV_HIDDEN);
  h->sym_type = STT_OBJECT;
  elf_bed_hide_symbol(bed)(info, h, true);
  return h;
}

bool _qel_elf_link_create_dynamic_sections(qel_file *file, qel_link_info *info) {
  if (!is_elf_hash_table(info->hash))
    return false;
  elf_link_hash_table *htab = elf_hash_table(info);
  if (htab->dynamic_sections_created)
    return true;
  // The first file to need dynamic sections becomes their owner; from here on dynobj is used,
  // whichever file was passed in.
  if (htab->dynobj == nullptr)
    htab->dynobj = file;
  qel_file *dynobj = htab->dynobj;
  if (htab->dynstr == nullptr) {
    htab->dynstr = _qel_elf_strtab_init();
    if (htab->dynstr == nullptr)
      return false;
  }
  const elf_backend_data *bed = get_elf_backend_data(dynobj);
  const elf_size_info *size = bed->size_info;
  flagword flags = bed->dynamic_section_flags;
  flagword ro = flags | sec_readonly;
  unsigned int align = size->file_align_log2;

  // Only executables name a program interpreter.
  if (info->executable && make_section(dynobj, ".interp", ro, 0) == nullptr)
    return false;
  if (make_section(dynobj, ".zaq.version_d", ro, align) == nullptr ||
      make_section(dynobj, ".zaq.version", ro, 1) == nullptr ||
      make_section(dynobj, ".zaq.version_r", ro, align) == nullptr ||
      make_section(dynobj, ".dynsym", ro, align) == nullptr || make_section(dynobj, ".dynstr", ro, 0) == nullptr)
    return false;
  // Made without the read-only flag, unlike the tables around it, so the section stays writable if
  // the back end's flags allow it.
  qel_section *sdyn = make_section(dynobj, ".dynamic", flags, align);
  if (sdyn == nullptr || _qel_elf_define_linkage_sym(dynobj, info, sdyn, "_DYNAMIC") == nullptr)
    return false;
  if (info->emit_hash) {
    qel_section *s = make_section(dynobj, ".hash", ro, align);
    if (s == nullptr)
      return false;
    elf_section_data_of(s)->own_shdr.sh_entsize = size->hash_entry_size;
  }
  if (info->emit_zaq_hash) {
    qel_section *s = make_section(dynobj, ".zaq.hash", ro, align);
    if (s == nullptr)
      return false;
    // An entry size of 0 is the ELF way to say that a section has no entries of one fixed size.
    elf_section_data_of(s)->own_shdr.sh_entsize = size->elf_class == ELFCLASS32 ? 4 : 0;
  }
  if (bed->create_dynamic_sections == nullptr) {
    // A back end that makes no PLT and GOT cannot link dynamically.
    _qel_report_unsupported(dynobj, "creating the back end's dynamic sections");
    qel_set_error(error_invalid_operation);
    return false;
  }
  if (!bed->create_dynamic_sections(dynobj, info))
    return false;
  // Set last, so that the early return above is taken only after every section was made.
  htab->dynamic_sections_created = true;
  return true;
}

// Creates the GOT and its relocation section once; it can be reached both from the back end's hook
// and from a direct call, and an existing .got ends it early.
bool _qel_elf_create_got_section(qel_file *file, qel_link_info *info) {
  if (qel_get_linker_section(file, ".got") != nullptr)
    return true;
  const elf_backend_data *bed = get_elf_backend_data(file);
  elf_link_hash_table *htab = elf_hash_table(info);
  flagword flags = bed->dynamic_section_flags;
  unsigned int align = bed->size_info->file_align_log2;
  bool rela = bed->has(elf_backend_rela_plts_and_copies);
  htab->srelgot = make_section(file, rela ? ".rela.got" : ".rel.got", flags | sec_readonly, align);
  if (htab->srelgot == nullptr)
    return false;
  htab->sgot = make_section(file, ".got", flags, align);
  if (htab->sgot == nullptr)
    return false;
  // The reserved header and the GOT symbol go to the same section: .got.plt when the back end
  // wants one, else .got. With a 24-byte header and a separate .got.plt, that section starts at
  // size 24 and .got at 0.
  qel_section *last = htab->sgot;
  if (bed->has(elf_backend_want_got_plt)) {
    htab->sgotplt = make_section(file, ".got.plt", flags, align);
    if (htab->sgotplt == nullptr)
      return false;
    last = htab->sgotplt;
  }
  last->size += bed->got_header_size;
  if (bed->has(elf_backend_want_got_sym)) {
    elf_link_hash_entry *h = _qel_elf_define_linkage_sym(file, info, last, "_GLOBAL_OFFSET_TABLE_");
    htab->got_symbol = h;
    if (h == nullptr)
      return false;
  }
  return true;
}

// Makes the PLT, its relocations, the GOT and the space for copied data, with flags, names and
// alignment taken from the back end's description.
bool _qel_elf_create_dynamic_sections(qel_file *file, qel_link_info *info) {
  const elf_backend_data *bed = get_elf_backend_data(file);
  elf_link_hash_table *htab = elf_hash_table(info);
  flagword flags = bed->dynamic_section_flags;
  unsigned int align = bed->size_info->file_align_log2;
  bool rela = bed->has(elf_backend_rela_plts_and_copies);

  flagword pltflags = flags;
  if (bed->has(elf_backend_plt_not_loaded))
    pltflags &= ~(sec_code | sec_load | sec_has_contents);
  else
    pltflags |= sec_alloc | sec_code | sec_load;
  if (bed->has(elf_backend_plt_readonly))
    pltflags |= sec_readonly;
  unsigned int plt_align = bed->plt_alignment_log2();
  htab->splt = make_section(file, ".plt", pltflags, plt_align);
  if (htab->splt == nullptr)
    return false;
  if (bed->has(elf_backend_want_plt_sym)) {
    htab->plt_symbol = _qel_elf_define_linkage_sym(file, info, htab->splt, "_PROCEDURE_LINKAGE_TABLE_");
    if (htab->plt_symbol == nullptr)
      return false;
  }
  htab->srelplt = make_section(file, rela ? ".rela.plt" : ".rel.plt", flags | sec_readonly, align);
  if (htab->srelplt == nullptr)
    return false;
  if (!_qel_elf_create_got_section(file, info))
    return false;
  if (bed->has(elf_backend_want_dynbss)) {
    // Has no contents flag, so it takes memory but no file space. Its alignment is not set here;
    // _qel_elf_adjust_dynamic_copy raises it as data are added.
    if (qel_make_section_anyway_with_flags(file, ".dynbss", sec_alloc | sec_linker_created) == nullptr)
      return false;
    // Copy relocations fill .dynbss at startup, and a shared library does not use them.
    if (!info->shared && make_section(file, rela ? ".rela.bss" : ".rel.bss", flags | sec_readonly, align) == nullptr)
      return false;
  }
  return true;
}

// Appends one entry to .dynamic in the output's byte layout. The section must exist already.
bool _qel_elf_add_dynamic_entry(qel_link_info *info, uint64_t tag, uint64_t value) {
  if (!is_elf_hash_table(info->hash))
    return false;
  elf_link_hash_table *htab = elf_hash_table(info);
  qel_file *dynobj = htab->dynobj;
  qel_section *s = dynobj != nullptr ? qel_get_linker_section(dynobj, ".dynamic") : nullptr;
  QEL_ASSERT(module, s != nullptr);
  if (s == nullptr)
    return false;
  const elf_size_info *size = elf_size_of(dynobj);
  qel_size newsize = s->size + size->dyn_size;
  // The contents grow by one entry at a time, so pointers into them do not survive this call. With
  // 16-byte entries and a size of 48, the new entry is written at offset 48 and the size becomes
  // 64.
  auto *grown = static_cast<unsigned char *>(qel_realloc(s->contents, newsize));
  if (grown == nullptr)
    return false;
  elf_internal_dyn dyn{(int64_t)tag, value};
  size->swap_dyn_out(dynobj, &dyn, grown + s->size);
  s->contents = grown;
  s->size = newsize;
  return true;
}

// True means that the output section p gets no section symbol in the dynamic symbol table.
bool _qel_elf_link_omit_section_dynsym(qel_file *, qel_link_info *info, qel_section *p) {
  unsigned int type = elf_section_data_of(p) != nullptr ? elf_section_type(p) : SHT_PROGBITS;
  // Sections that hold symbols, strings, relocations and the like are not the target of dynamic
  // relocations against a section symbol.
  if (type != SHT_NULL && type != SHT_PROGBITS && type != SHT_NOBITS)
    return true;
  elf_link_hash_table *htab = elf_hash_table(info);
  if (htab->tls_section == p)
    return false;
  // Once index sections are chosen, they alone keep their symbols, and relocations against other
  // sections are expressed relative to them. The TLS section was let through before this test.
  if (htab->text_index_section != nullptr)
    return p != htab->text_index_section && p != htab->data_index_section;
  if (strcmp(p->name, ".got") == 0 || strcmp(p->name, ".got.plt") == 0 || strcmp(p->name, ".plt") == 0) {
    qel_file *dynobj = htab->dynobj;
    if (dynobj == nullptr)
      return false;
    qel_section *ip = qel_get_linker_section(dynobj, p->name);
    // Omits an output section only if the linker's own section of that name went into it; an input
    // section that merely bears the name is not enough.
    return ip != nullptr && ip->output_section == p;
  }
  return false;
}

// ---- Walking the link hash table ----

void elf_link_hash_walk(link_hash_table *table, bool (*func)(link_hash_entry *, void *), void *data, bool names) {
  qel_link_hash_walk(table, func, data, names);
}

// ---- Small routines of sizing that the back ends call ----

namespace {

// A definition made by the link for a common symbol.
bool common_made_definition(const elf_link_hash_entry *h) {
  // Neither a regular nor a dynamic object is recorded as defining the symbol, yet it is defined:
  // the link allocated it.
  return !h->def_regular && !h->def_dynamic && h->root.type == link_hash_defined;
}

// References bind inside the output under a symbolic link, or when a dynamic list is used and does
// not name the symbol. Unique global symbols are exempt, since they must resolve to one definition
// in the whole process.
bool binds_symbolically(const elf_link_hash_entry *h, const qel_link_info *info) {
  return !h->unique_global && (info->symbolic || (info->dynamic_list_used && !h->dynamic));
}

bool omit_from_dynsym(qel_file *output, qel_link_info *info, qel_section *s) {
  const elf_backend_data *bed = get_elf_backend_data(output);
  return bed->omit_section_dynsym != nullptr ? bed->omit_section_dynsym(output, info, s)
                                             : _qel_elf_link_omit_section_dynsym(output, info, s);
}

bool index_candidate(qel_file *output, qel_link_info *info, qel_section *s) {
  // Masking both flags and comparing with sec_alloc demands an allocated section that is not
  // excluded.
  return (s->flags & (sec_alloc | sec_exclude)) == sec_alloc && !omit_from_dynsym(output, info, s);
}

}  // namespace

// Puts one local symbol of an input into the dynamic symbol table. The result tells apart
// recorded, which includes a repeated request, discarded, when its section left the output, and
// failed.
int qel_elf_link_record_local_dynamic_symbol(qel_link_info *info, qel_file *input, long input_indx) {
  if (!is_elf_hash_table(info->hash))
    return local_dynamic_failed;
  elf_link_hash_table *htab = elf_hash_table(info);
  for (elf_local_dynamic_entry *p = htab->local_dynamic_list; p != nullptr; p = p->next)
    if (p->input_file == input && p->input_index == input_indx)
      return local_dynamic_recorded;

  auto *entry = static_cast<elf_local_dynamic_entry *>(qel_zalloc(input, sizeof(elf_local_dynamic_entry)));
  if (entry == nullptr)
    return local_dynamic_failed;
  elf_internal_shdr *symtab_hdr = &elf_tdata(input)->symtab_hdr;
  unsigned char esym[sizeof(Elf64_External_Sym)];
  Elf_External_Sym_Shndx eshndx;
  // The symbol is decoded straight into the entry, with buffers on the stack for its external
  // form, so the read needs no allocation to release.
  if (input_indx < 0 ||
      qel_elf_get_elf_syms(input, symtab_hdr, 1, (size_t)input_indx, &entry->isym, esym, &eshndx) == nullptr) {
    qel_release(input, entry);
    return local_dynamic_failed;
  }
  // A symbol of a section that left the output is not exported.
  unsigned int shndx = entry->isym.st_shndx;
  // Reserved indices such as SHN_ABS name no input section and skip the test.
  if (shndx != SHN_UNDEF && shndx < SHN_ILORESERVE) {
    qel_section *s = qel_section_from_elf_index(input, shndx);
    if (s == nullptr || (s->output_section != nullptr && qel_is_abs_section(s->output_section))) {
      qel_release(input, entry);
      return local_dynamic_discarded;
    }
  }
  const char *name = qel_elf_string_from_elf_section(input, symtab_hdr->sh_link, entry->isym.st_name);
  if (name == nullptr) {
    qel_release(input, entry);
    return local_dynamic_failed;
  }
  if (htab->dynstr == nullptr) {
    htab->dynstr = _qel_elf_strtab_init();
    if (htab->dynstr == nullptr)
      return local_dynamic_failed;
  }
  uint64_t offset = _qel_elf_strtab_add(htab->dynstr, name, false);
  if (offset == elf_strtab_failure)
    return local_dynamic_failed;
  // st_name changes its meaning here, from an offset in the input's string table to what
  // _qel_elf_strtab_add returned for the dynamic one.
  entry->isym.st_name = (uint32_t)offset;
  entry->input_file = input;
  entry->input_index = (int32_t)input_indx;
  // No index is known yet; -1 stands until the dynamic symbols are numbered.
  entry->dynindx = -1;
  // The binding becomes local whatever it was, while the type is kept: an st_info of 0x12, a
  // global function, becomes 0x02.
  entry->isym.st_info = (unsigned char)ELF_ST_INFO(STB_LOCAL, ELF_ST_TYPE(entry->isym.st_info));
  entry->next = htab->local_dynamic_list;
  htab->local_dynamic_list = entry;
  htab->dynsymcount++;
  return local_dynamic_recorded;
}

// A result of -1 means either that the symbol was not recorded or that it has no number yet.
long _qel_elf_link_lookup_local_dynindx(qel_link_info *info, qel_file *input, long input_indx) {
  if (!is_elf_hash_table(info->hash))
    return -1;
  for (elf_local_dynamic_entry *p = elf_hash_table(info)->local_dynamic_list; p != nullptr; p = p->next)
    if (p->input_file == input && p->input_index == input_indx)
      return p->dynindx;
  return -1;
}

// Moves the definition of h to fresh space at the end of dynbss, where a copy of the data will
// live.
bool _qel_elf_adjust_dynamic_copy(elf_link_hash_entry *h, qel_section *dynbss) {
  unsigned int power = h->root.u.def.section->alignment_power;
  // The alignment the datum needs is not recorded, so it is derived from its address: start with
  // the section's alignment and lower it until the value is a multiple. In a section aligned to
  // 16, a value of 0x1008 gives power 3, or 8 bytes.
  while (power > 0 && (h->root.u.def.value & (((qel_vma)1 << power) - 1)) != 0)
    power--;
  if (power > dynbss->alignment_power)
    dynbss->alignment_power = power;
  qel_vma mask = ((qel_vma)1 << power) - 1;
  // Rounds the size up to the alignment: size 0x0d with mask 7 becomes 0x10. If the addition wraps
  // round, the size is set to the largest value instead of a small one.
  dynbss->size = dynbss->size + mask < dynbss->size ? ~qel_vma{0} : (dynbss->size + mask) & ~mask;
  // The old section and value were needed for the alignment above, so they are overwritten only
  // now.
  h->root.u.def.section = dynbss;
  h->root.u.def.value = dynbss->size;
  // A datum of unknown size (0) still needs an address of its own: with no
  // space reserved, .dynbss would be dropped as empty and the symbol left in
  // a section that is not in the output.
  dynbss->size += h->size != 0 ? h->size : 1;
  return true;
}

// Tells whether references to h must be left to the dynamic linker. With ignore_protected, a
// protected function is not held to be local on account of its visibility.
bool _qel_elf_dynamic_symbol_p(elf_link_hash_entry *h, qel_link_info *info, bool ignore_protected) {
  if (h == nullptr)
    return false;
  h = elf_follow_link(h);
  // A symbol outside the dynamic symbol table cannot be looked up at run time.
  if (h->dynindx == -1 || h->forced_local)
    return false;
  bool stays_local = info->executable || binds_symbolically(h, info);
  switch (ELF_ST_VISIBILITY(h->sym_other)) {
  case STV_INTERNAL:
  case STV_HIDDEN: return false;
  case STV_PROTECTED:
    if (!ignore_protected || !elf_bed_is_function_type(get_elf_backend_data(info->output_file), h->sym_type))
      stays_local = true;
    break;
  default: break;
  }
  // Without a definition in this output the symbol must come from elsewhere, whatever the binding
  // rules say.
  if (!h->def_regular && !common_made_definition(h))
    return true;
  return !stays_local;
}

// Tells whether a reference to h is certain to reach the definition in this output. It does not
// follow indirect entries, as _qel_elf_dynamic_symbol_p does. local_protected is the answer for
// protected functions.
bool _qel_elf_symbol_refs_local_p(const elf_link_hash_entry *h, const qel_link_info *info, bool local_protected) {
  if (h == nullptr)
    return true;
  unsigned int vis = ELF_ST_VISIBILITY(h->sym_other);
  if (vis == STV_INTERNAL || vis == STV_HIDDEN)
    return true;
  // Tested before the dynamic index, so that an undefined symbol without an index is not reported
  // as local.
  if (!common_made_definition(h) && !h->def_regular)
    return false;
  if (h->forced_local || h->dynindx == -1)
    return true;
  if (info->executable || binds_symbolically(h, info))
    return true;
  // Hidden and internal symbols have left already, so past this line only protected ones remain.
  if (vis == STV_DEFAULT)
    return false;
  if (!is_elf_hash_table(info->hash))
    return true;
  if (!elf_bed_is_function_type(get_elf_backend_data(info->output_file), h->sym_type))
    return true;
  // The address of a protected function may have to equal the one an executable sees through its
  // PLT, so the caller decides.
  return local_protected;
}

// Finds the first thread-local output section and records it as the start of the TLS segment; null
// is recorded when there is none.
qel_section *_qel_elf_tls_setup(qel_file *output, qel_link_info *info) {
  qel_section *sec = output->sections;
  while (sec != nullptr && (sec->flags & sec_thread_local) == 0)
    sec = sec->next;
  if (sec != nullptr) {
    unsigned int align = 0;
    // The thread-local sections are taken as one unbroken run, and the first gets the strictest
    // alignment of them: powers 3, 5 and 2 give it 5, so the whole block can be placed by its
    // start.
    for (qel_section *s = sec; s != nullptr && (s->flags & sec_thread_local) != 0; s = s->next)
      if (s->alignment_power > align)
        align = s->alignment_power;
    sec->alignment_power = align;
  }
  if (is_elf_hash_table(info->hash))
    elf_hash_table(info)->tls_section = sec;
  return sec;
}

// Uses one section as the base for all section-relative dynamic relocations: the first allocated
// one that the back end does not omit. The pointer stays as it was if no section qualifies.
void _qel_elf_init_1_index_section(qel_file *output, qel_link_info *info) {
  for (qel_section *s = output->sections; s != nullptr; s = s->next)
    if (index_candidate(output, info, s)) {
      elf_hash_table(info)->text_index_section = s;
      return;
    }
}

// Chooses the first writable and the first read-only candidate as the two bases.
void _qel_elf_init_2_index_sections(qel_file *output, qel_link_info *info) {
  elf_link_hash_table *htab = elf_hash_table(info);
  qel_section *data = nullptr, *text = nullptr;
  for (qel_section *s = output->sections; s != nullptr && data == nullptr; s = s->next)
    if (index_candidate(output, info, s) && (s->flags & sec_readonly) == 0)
      data = s;
  for (qel_section *s = output->sections; s != nullptr && text == nullptr; s = s->next)
    if (index_candidate(output, info, s) && (s->flags & sec_readonly) != 0)
      text = s;
  // Stored only after both searches: the default omission test reads text_index_section and, once
  // it is set, would reject the other sections. With no read-only candidate the data section
  // serves for both.
  htab->data_index_section = data;
  htab->text_index_section = text != nullptr ? text : data;
}

// ---- Dynamic relocation sections of input sections ----

namespace {

// Joins the prefix and the section name, as in ".rela" and ".text" for ".rela.text", which takes
// 11 bytes with the terminator. The string is allocated on file and lives as long as that file's
// memory.
const char *dynamic_reloc_section_name(qel_file *file, const qel_section *sec, bool rela) {
  const char *prefix = rela ? ".rela" : ".rel";
  size_t len = strlen(prefix) + strlen(sec->name) + 1;
  auto *name = static_cast<char *>(qel_alloc(file, len));
  if (name == nullptr)
    return nullptr;
  snprintf(name, len, "%s%s", prefix, sec->name);
  return name;
}

}  // namespace

// Only looks up the relocation section and may return null. A section once found is remembered in
// the input section's data; a null result is looked up afresh next time.
qel_section *_qel_elf_get_dynamic_reloc_section(qel_file *dynobj, qel_section *sec, bool rela) {
  elf_section_data *esd = elf_section_data_of(sec);
  if (esd == nullptr) {
    qel_set_error(error_invalid_operation);
    return nullptr;
  }
  if (esd->dyn_reloc_section != nullptr)
    return esd->dyn_reloc_section;
  const char *name = dynamic_reloc_section_name(sec->owner, sec, rela);
  if (name == nullptr)
    return nullptr;
  esd->dyn_reloc_section = qel_get_linker_section(dynobj, name);
  return esd->dyn_reloc_section;
}

// Like the lookup above, but creates the section when dynobj has none of that name.
qel_section *_qel_elf_make_dynamic_reloc_section(qel_section *sec, qel_file *dynobj, unsigned int alignment,
                                                 qel_file *file, bool rela) {
  elf_section_data *esd = elf_section_data_of(sec);
  if (esd == nullptr) {
    qel_set_error(error_invalid_operation);
    return nullptr;
  }
  if (esd->dyn_reloc_section != nullptr)
    return esd->dyn_reloc_section;
  const char *name = dynamic_reloc_section_name(file, sec, rela);
  if (name == nullptr)
    return nullptr;
  // Input sections of the same name from different files share one relocation section, because the
  // search goes by name in dynobj. The alignment of an existing one is not changed.
  qel_section *reloc = qel_get_linker_section(dynobj, name);
  if (reloc == nullptr) {
    flagword flags = sec_has_contents | sec_readonly | sec_in_memory | sec_linker_created;
    // Relocations for a section that is not in memory at run time are not loaded either.
    if ((sec->flags & sec_alloc) != 0)
      flags |= sec_alloc | sec_load;
    reloc = qel_make_section_anyway_with_flags(dynobj, name, flags);
    if (reloc == nullptr)
      return nullptr;
    reloc->alignment_power = alignment;
  }
  esd->dyn_reloc_section = reloc;
  return reloc;
}
