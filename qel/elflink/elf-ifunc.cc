// Indirect functions: their linker-made sections and their PLT, GOT and
// relocation space. A reference to an indirect function defined in a
// regular object always goes through a PLT entry whose GOT word an
// IRELATIVE relocation fills at run time; a static link keeps those in
// sections of their own (".iplt", ".igot.plt", ".rel[a].iplt").
#include "qel/elflink/elf-ifunc.h"

#include <cstring>

#include "qel/elflink/elflink-dyn.h"
#include "qel/core/libqel.h"

namespace {

constexpr const char *module = "qel/elf-ifunc";

// A new linker-made section; null when one of the name exists already or
// memory runs out.
qel_section *make_ifunc_section(qel_file *file, const char *name, flagword flags, unsigned int align_log2) {
  qel_section *s = qel_make_section_with_flags(file, name, flags | sec_linker_created);
  if (s == nullptr)
    return nullptr;
  s->alignment_power = align_log2;
  return s;
}

// The size of one relocation record of the output's PLT relocations.
qel_size output_reloc_size(const qel_link_info *info) {
  const elf_backend_data *bed = get_elf_backend_data(info->output_file);
  return bed->has(elf_backend_rela_plts_and_copies) ? bed->size_info->rela_size : bed->size_info->rel_size;
}

uint64_t sum_counts(const dyn_reloc_count *p) {
  uint64_t n = 0;
  for (; p != nullptr; p = p->next)
    n += p->count;
  return n;
}

bool has_nonzero_count(const dyn_reloc_count *p) {
  for (; p != nullptr; p = p->next)
    if (p->count != 0)
      return true;
  return false;
}

}  // namespace

bool _qel_elf_create_ifunc_sections(qel_file *dynobj, qel_link_info *info) {
  if (!is_elf_hash_table(info->hash))
    return false;
  elf_link_hash_table *htab = elf_hash_table(info);
  if (htab->irelifunc != nullptr || htab->iplt != nullptr)
    return true;
  const elf_backend_data *bed = get_elf_backend_data(dynobj);
  flagword flags = bed->dynamic_section_flags;
  unsigned int align = bed->size_info->file_align_log2;
  bool rela = bed->has(elf_backend_rela_plts_and_copies);

  if (info->shared) {
    htab->irelifunc = make_ifunc_section(dynobj, rela ? ".rela.ifunc" : ".rel.ifunc", flags | sec_readonly, align);
    return htab->irelifunc != nullptr;
  }

  flagword pltflags = flags;
  if (bed->has(elf_backend_plt_not_loaded))
    pltflags &= ~(sec_code | sec_load | sec_has_contents);
  else
    pltflags |= sec_alloc | sec_code | sec_load;
  if (bed->has(elf_backend_plt_readonly))
    pltflags |= sec_readonly;
  unsigned int plt_align = bed->plt_alignment_log2();
  htab->iplt = make_ifunc_section(dynobj, ".iplt", pltflags, plt_align);
  if (htab->iplt == nullptr)
    return false;
  htab->irelplt = make_ifunc_section(dynobj, rela ? ".rela.iplt" : ".rel.iplt", flags | sec_readonly, align);
  if (htab->irelplt == nullptr)
    return false;
  const char *got_name = bed->has(elf_backend_want_got_plt) ? ".igot.plt" : ".igot";
  htab->igotplt = make_ifunc_section(dynobj, got_name, flags, align);
  return htab->igotplt != nullptr;
}

qel_section *_qel_elf_create_ifunc_dyn_reloc(qel_file *input, qel_link_info *info, qel_section *section,
                                             qel_section *sreloc, dyn_reloc_count **head) {
  if (!is_elf_hash_table(info->hash))
    return nullptr;
  elf_link_hash_table *htab = elf_hash_table(info);
  if (sreloc == nullptr) {
    if (htab->dynobj == nullptr)
      htab->dynobj = input;
    const elf_backend_data *bed = get_elf_backend_data(input);
    sreloc = _qel_elf_make_dynamic_reloc_section(section, htab->dynobj, bed->size_info->file_align_log2, input,
                                                 bed->has(elf_backend_rela_plts_and_copies));
    if (sreloc == nullptr)
      return nullptr;
  }
  dyn_reloc_count *p = *head;
  if (p == nullptr || p->section != section) {
    p = static_cast<dyn_reloc_count *>(qel_zalloc(htab->dynobj, sizeof(dyn_reloc_count)));
    if (p == nullptr)
      return nullptr;
    p->next = *head;
    p->section = section;
    *head = p;
  }
  p->count += 1;
  return sreloc;
}

bool _qel_elf_allocate_ifunc_dyn_relocs(qel_link_info *info, elf_link_hash_entry *h, dyn_reloc_count **head,
                                        unsigned int plt_entry_size, unsigned int got_entry_size) {
  if (!is_elf_hash_table(info->hash))
    return false;
  elf_link_hash_table *htab = elf_hash_table(info);

  // An executable cannot give an exported indirect function one address:
  // its PLT entry is the address inside, the resolver's result outside.
  if (!info->shared && (h->dynindx != -1 || info->export_dynamic) && h->pointer_equality_needed) {
    qel_file *owner = elf_defined(h) && h->root.u.def.section != nullptr ? h->root.u.def.section->owner : nullptr;
    info->callbacks->einfo("%F%P: dynamic STT_ZAQ_IFUNC symbol `%s' with pointer equality in `%B' can not be used "
                           "when making an executable; recompile with -fPIE and relink with -pie\n",
                           h->root.root.string, owner);
    qel_set_error(error_bad_value);
    return false;
  }

  if (h->plt.refcount <= 0 && h->got.refcount <= 0) {
    if (info->shared && h->ref_regular && !h->non_got_ref && has_nonzero_count(*head)) {
      h->non_got_ref = 1;
    } else {
      h->got.offset = htab->init_got_offset;
      h->plt.offset = htab->init_plt_offset;
      *head = nullptr;
      return true;
    }
  }

  if (!h->ref_regular)
    QEL_ABORT(module);

  qel_size reloc_size = output_reloc_size(info);
  qel_section *plt, *gotplt, *relplt;
  if (htab->splt != nullptr) {
    plt = htab->splt;
    gotplt = htab->sgotplt;
    relplt = htab->srelplt;
    if (plt->size == 0)
      plt->size += plt_entry_size;
  } else {
    plt = htab->iplt;
    gotplt = htab->igotplt;
    relplt = htab->irelplt;
  }
  // The callers make these sections while scanning the references; a
  // symbol that reaches sizing without them is a fault of the scan.
  QEL_ASSERT(module, plt != nullptr && gotplt != nullptr && relplt != nullptr);
  if (plt == nullptr || gotplt == nullptr || relplt == nullptr) {
    qel_set_error(error_invalid_operation);
    return false;
  }

  // The symbol's value stays the resolver's: the IRELATIVE relocation
  // needs it.
  h->plt.offset = plt->size;
  plt->size += plt_entry_size;
  gotplt->size += got_entry_size;
  relplt->size += reloc_size;
  relplt->reloc_count += 1;

  if (info->shared && h->non_got_ref) {
    qel_section *irelifunc = htab->irelifunc;
    QEL_ASSERT(module, irelifunc != nullptr);
    if (irelifunc == nullptr) {
      qel_set_error(error_invalid_operation);
      return false;
    }
    irelifunc->size += sum_counts(*head) * reloc_size;
  } else {
    *head = nullptr;
  }

  // In a position-independent executable, references other than through
  // the GOT take the PLT entry as the function's address; a GOT entry then
  // holds that address too (under a relative record), so that every way of
  // taking the address agrees.
  bool pie_canonical_plt = info->pie && h->non_got_ref;
  bool wants_got =
      h->got.refcount > 0 && htab->sgot != nullptr &&
      (pie_canonical_plt ||
       ((info->shared ? h->dynindx != -1 && !h->forced_local : h->pointer_equality_needed != 0) && !info->pie));
  if (wants_got) {
    h->got.offset = htab->sgot->size;
    htab->sgot->size += got_entry_size;
    if (info->shared) {
      QEL_ASSERT(module, htab->srelgot != nullptr);
      if (htab->srelgot == nullptr) {
        qel_set_error(error_invalid_operation);
        return false;
      }
      htab->srelgot->size += reloc_size;
    }
  } else {
    // No GOT entry: the symbol's value is read from its PLT's GOT word.
    h->got.offset = elf_no_slot_offset;
  }
  return true;
}
