// The linker-made sections of a dynamic link: created in the table's
// dynamic object on first need, with the linkage symbols defined on them
// and the entries appended to .dynamic.
#include <cstdlib>
#include <cstring>

#include "qel/elflink-dyn.h"

namespace {

constexpr const char *module = "qel/elflink-dyn";

// Sets sec_linker_created on top of the caller's flags. align_log2 is an exponent, not a byte
// count: 0 gives byte alignment, 1 gives 2 bytes and 3 gives 8.
qel_section *make_section(qel_file *file, const char *name, flagword flags, unsigned int align_log2) {
  qel_section *s = qel_make_section_anyway_with_flags(file, name, flags | sec_linker_created);
  if (s == nullptr)
    return nullptr;
  s->alignment_power = align_log2;
  return s;
}

}  // namespace

// Puts the symbol at offset 0 of `sec`, as a hidden object defined by a regular file. The GOT, PLT
// and .dynamic symbols are all made this way, so a caller must pass the section whose start the
// symbol should name. Null means the symbol could not be added.
elf_link_hash_entry *_qel_elf_define_linkage_sym(qel_file *file, qel_link_info *info, qel_section *sec,
                                                 const char *name) {
  link_hash_entry *found = qel_link_hash_lookup(info->hash, name, false, false, false);
  // An entry may exist already because some input mentioned the name. Turning it back to
  // link_hash_new makes the add below treat the symbol as fresh instead of weighing the linker's
  // definition against the earlier state.
  if (found != nullptr)
    found->type = link_hash_new;
  const elf_backend_data *bed = get_elf_backend_data(file);
  // Passing the existing entry in makes the add reuse it, so pointers held elsewhere stay good.
  // With no earlier entry `bh` starts null and the add has to fill it in, since it is read right
  // after.
  link_hash_entry *bh = found;
  if (!_qel_generic_link_add_one_symbol(info, file, name, sym_global, sec, 0, nullptr, false,
                                        bed->has(elf_backend_collect_ctors), &bh))
    return nullptr;
  elf_link_hash_entry *h = elf_entry(bh);
  h->def_regular = 1;
  h->non_elf = 0;
  // Replaces just the two visibility bits and keeps the rest: 0x60 becomes 0x62, as STV_HIDDEN is
  // 2.
  h->sym_other = (uint8_t)((h->sym_other & ~3u) | STV_HIDDEN);
  h->sym_type = STT_OBJECT;
  elf_bed_hide_symbol(bed)(info, h, true);
  return h;
}

// May be called repeatedly: once dynamic_sections_created is set, later calls return at once. The
// flag is set last, so a failure on the way leaves it false and the caller sees the error.
bool _qel_elf_link_create_dynamic_sections(qel_file *file, qel_link_info *info) {
  if (!is_elf_hash_table(info->hash))
    return false;
  elf_link_hash_table *htab = elf_hash_table(info);
  if (htab->dynamic_sections_created)
    return true;
  // The first file that needs dynamic sections becomes their owner. From here on the code uses
  // `dynobj`, not `file`, because a later caller may pass a different file.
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

  // A shared library gets no .interp. The section holds a path string, so byte alignment is
  // enough.
  if (info->executable && make_section(dynobj, ".interp", ro, 0) == nullptr)
    return false;
  // Exponent 1 aligns .zaq.version to 2 bytes, the size of one version entry. .dynstr is a string
  // table and needs no alignment.
  if (make_section(dynobj, ".zaq.version_d", ro, align) == nullptr ||
      make_section(dynobj, ".zaq.version", ro, 1) == nullptr ||
      make_section(dynobj, ".zaq.version_r", ro, align) == nullptr ||
      make_section(dynobj, ".dynsym", ro, align) == nullptr || make_section(dynobj, ".dynstr", ro, 0) == nullptr)
    return false;
  // .dynamic takes `flags` where its neighbours take `ro`, so sec_readonly is not added to it.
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
    // In ELF an entry size of 0 says that the section is not a table of equal-sized entries. Just
    // the 32-bit class gets a uniform size of 4.
    elf_section_data_of(s)->own_shdr.sh_entsize = size->elf_class == ELFCLASS32 ? 4 : 0;
  }
  // The hook is mandatory: a backend without one makes dynamic linking fail here rather than
  // continue without its own sections.
  if (bed->create_dynamic_sections == nullptr || !bed->create_dynamic_sections(dynobj, info))
    return false;
  htab->dynamic_sections_created = true;
  return true;
}

// An existing .got ends the call with success, so it can be reached from several places without
// making the sections twice. The relocation section comes first, then .got, then .got.plt if the
// backend wants it.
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
  // `last` is the section that carries the reserved GOT header: .got.plt when there is one,
  // otherwise .got. The GOT symbol is defined at the start of that same section, so it points at
  // the header.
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

bool _qel_elf_create_dynamic_sections(qel_file *file, qel_link_info *info) {
  const elf_backend_data *bed = get_elf_backend_data(file);
  elf_link_hash_table *htab = elf_hash_table(info);
  flagword flags = bed->dynamic_section_flags;
  unsigned int align = bed->size_info->file_align_log2;
  bool rela = bed->has(elf_backend_rela_plts_and_copies);

  // A PLT that is not loaded loses its code, load and contents bits even if the backend's flags
  // had them. In the other case they are added, whatever those flags say.
  flagword pltflags = flags;
  if (bed->has(elf_backend_plt_not_loaded))
    pltflags &= ~(sec_code | sec_load | sec_has_contents);
  else
    pltflags |= sec_alloc | sec_code | sec_load;
  if (bed->has(elf_backend_plt_readonly))
    pltflags |= sec_readonly;
  // The backend packs the PLT alignment exponent into four bits of its flags word: a field value
  // of 4 means 16-byte alignment, and 15 is the largest that fits.
  unsigned int plt_align = (bed->flags >> elf_backend_plt_alignment_shift) & 15;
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
    // The flags are spelled out instead of taken from the backend: the section takes memory but
    // has neither sec_load nor sec_has_contents, so it is zero-filled space.
    if (qel_make_section_anyway_with_flags(file, ".dynbss", sec_alloc | sec_linker_created) == nullptr)
      return false;
    // The matching relocation section is for copy relocations, which belong to executables, so a
    // shared link does without it.
    if (!info->shared &&
        make_section(file, rela ? ".rela.bss" : ".rel.bss", flags | sec_readonly, align) == nullptr)
      return false;
  }
  return true;
}

// Appends one tag and value at the end of .dynamic. Contents grow by one entry per call, so
// entries appear in call order: with 16-byte entries and a size of 32, the new one is written at
// offset 32 and the size becomes 48.
bool _qel_elf_add_dynamic_entry(qel_link_info *info, uint64_t tag, uint64_t value) {
  if (!is_elf_hash_table(info->hash))
    return false;
  elf_link_hash_table *htab = elf_hash_table(info);
  qel_file *dynobj = htab->dynobj;
  qel_section *s = dynobj != nullptr ? qel_get_linker_section(dynobj, ".dynamic") : nullptr;
  // The null test after the assertion matters when the assertion reports and returns: the caller
  // then gets a failure instead of a null access.
  QEL_ASSERT(module, s != nullptr);
  if (s == nullptr)
    return false;
  const elf_size_info *size = elf_size_of(dynobj);
  qel_size newsize = s->size + size->dyn_size;
  auto *grown = static_cast<unsigned char *>(qel_realloc(s->contents, newsize));
  if (grown == nullptr)
    return false;
  elf_internal_dyn dyn{(int64_t)tag, value};
  size->swap_dyn_out(dynobj, &dyn, grown + s->size);
  // Contents and size change together, after the entry has been written, so a failed growth leaves
  // the size describing what was there before.
  s->contents = grown;
  s->size = newsize;
  return true;
}

// Returns true when the output section `p` should have no section symbol in .dynsym. Types other
// than null, progbits and nobits are left out at once.
bool _qel_elf_link_omit_section_dynsym(qel_file *, qel_link_info *info, qel_section *p) {
  unsigned int type = elf_section_data_of(p) != nullptr ? elf_section_type(p) : SHT_PROGBITS;
  if (type != SHT_NULL && type != SHT_PROGBITS && type != SHT_NOBITS)
    return true;
  elf_link_hash_table *htab = elf_hash_table(info);
  if (htab->tls_section == p)
    return false;
  // Once index sections have been chosen, they are the sole ones to keep a symbol, apart from the
  // TLS section handled above.
  if (htab->text_index_section != nullptr)
    return p != htab->text_index_section && p != htab->data_index_section;
  if (strcmp(p->name, ".got") == 0 || strcmp(p->name, ".got.plt") == 0 || strcmp(p->name, ".plt") == 0) {
    qel_file *dynobj = htab->dynobj;
    if (dynobj == nullptr)
      return false;
    qel_section *ip = qel_get_linker_section(dynobj, p->name);
    // A section with one of these names is left out when the linker's own section of that name was
    // placed in it. If it came from elsewhere it keeps its symbol.
    return ip != nullptr && ip->output_section == p;
  }
  return false;
}
