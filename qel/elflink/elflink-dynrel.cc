// After every input is relocated: the dynamic relocations are sorted so that
// relative ones come first (the loader applies those in one quick loop) and
// each symbol's relocations lie together, and the entries of .dynamic whose
// values are known only after layout are filled in.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "qel/elflink/elflink-dyn.h"

namespace {

constexpr const char *module = "qel/elflink-dynrel";

int class_rank(elf_reloc_type_class c) {
  switch (c) {
  case reloc_class_plt: return 1;
  case reloc_class_copy: return 2;
  default: return 0;
  }
}

template <typename T> int compare(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// The REL or RELA choice of a pair of non-empty .rel.dyn and .rela.dyn:
// each input votes by which entry size its size is a multiple of.
enum class vote_result { rel, rela, unknown_size, mixed };

vote_result vote_on_sizes(qel_section *rela, qel_section *rel, unsigned int rel_size, unsigned int rela_size) {
  enum size_vote { no_vote, rela_vote, rel_vote };
  size_vote decided = no_vote;
  for (qel_section *o : {rela, rel}) {
    for (link_order *lo = o->link_order_head.link_order; lo != nullptr; lo = lo->next) {
      if (lo->type != link_order_indirect)
        continue;
      qel_size size = lo->u.indirect.section->size;
      bool by_rela = size % rela_size == 0, by_rel = size % rel_size == 0;
      size_vote vote;
      if (by_rela && !by_rel)
        vote = rela_vote;
      else if (by_rel && !by_rela)
        vote = rel_vote;
      else if (by_rel && by_rela)
        continue;
      else
        return vote_result::unknown_size;
      if (decided != no_vote && decided != vote)
        return vote_result::mixed;
      decided = vote;
    }
  }
  return decided == rel_vote ? vote_result::rel : vote_result::rela;
}

// The value of DT_INIT or DT_FINI: only a defined function gives one.
bool init_fini_value(qel_link_info *info, const char *name, uint64_t *value) {
  if (name == nullptr)
    return false;
  link_hash_entry *h = qel_link_hash_lookup(info->hash, name, false, false, true);
  if (h == nullptr || (h->type != link_hash_defined && h->type != link_hash_defweak))
    return false;
  qel_section *sec = h->u.def.section;
  qel_section *o = sec->output_section;
  *value = o != nullptr ? h->u.def.value + o->vma + sec->output_offset : 0;
  return true;
}

// Swaps a symbol into its slot of .dynsym; a slot beyond what sizing gave
// the section is refused rather than written past its end.
bool put_dynsym(qel_file *output, qel_section *dynsym, uint64_t index, const elf_internal_sym *sym) {
  const elf_size_info *size = elf_size_of(output);
  if (dynsym->contents == nullptr || index >= dynsym->size / size->sym_size) {
    _qel_error_handler("%B: dynamic symbol index %lu is outside .dynsym", output, (unsigned long)index);
    qel_set_error(error_bad_value);
    return false;
  }
  size->swap_symbol_out(output, sym, dynsym->contents + index * size->sym_size, nullptr);
  return true;
}

qel_section *output_named(qel_file *output, const char *name) {
  qel_section *o = qel_get_section_by_name(output, name);
  if (o == nullptr)
    _qel_error_handler("%B: could not find output section %s", output, name);
  return o;
}

}  // namespace

int elf_link_sort_cmp1(const void *a, const void *b) {
  auto *x = static_cast<const dynamic_reloc_sort_entry *>(a);
  auto *y = static_cast<const dynamic_reloc_sort_entry *>(b);
  bool relx = x->type_class == reloc_class_relative, rely = y->type_class == reloc_class_relative;
  if (relx != rely)
    return relx ? -1 : 1;
  int c = compare(x->rela[0].r_info & x->sort_value, y->rela[0].r_info & y->sort_value);
  if (c != 0)
    return c;
  return compare(x->rela[0].r_offset, y->rela[0].r_offset);
}

int elf_link_sort_cmp2(const void *a, const void *b) {
  auto *x = static_cast<const dynamic_reloc_sort_entry *>(a);
  auto *y = static_cast<const dynamic_reloc_sort_entry *>(b);
  int c = compare(x->sort_value, y->sort_value);
  if (c != 0)
    return c;
  c = compare(class_rank(x->type_class), class_rank(y->type_class));
  if (c != 0)
    return c;
  return compare(x->rela[0].r_offset, y->rela[0].r_offset);
}

namespace {

// The sort key of one dynamic relocation; `index` is its slot before the
// sort. Sorting these small records stably gives the order the
// comparators above give the full entries (their sort is stable too), with
// far less memory moved.
struct reloc_sort_key {
  uint64_t group;   // the symbol bits of r_info, then the group's lowest offset
  uint64_t offset;  // r_offset
  uint32_t index;
  uint8_t relative;
  uint8_t rank;
};

reloc_sort_key sort_key_of(const elf_internal_rela *rela, elf_reloc_type_class c, uint64_t mask, size_t index) {
  reloc_sort_key k;
  k.group = rela[0].r_info & mask;
  k.offset = rela[0].r_offset;
  k.index = (uint32_t)index;
  k.relative = c == reloc_class_relative;
  k.rank = (uint8_t)class_rank(c);
  return k;
}

// A stable sort of keys[0, count) by one 64-bit field, a byte at a time
// from the lowest; bytes that are equal in every key take no pass. `tmp`
// has room for `count` keys.
template <typename Field> void radix_sort_by(reloc_sort_key *keys, reloc_sort_key *tmp, size_t count, Field field) {
  size_t histogram[8][256] = {};
  for (size_t i = 0; i < count; i++) {
    uint64_t v = field(keys[i]);
    for (unsigned int d = 0; d < 8; d++)
      histogram[d][(v >> (8 * d)) & 0xff]++;
  }
  reloc_sort_key *from = keys, *to = tmp;
  for (unsigned int d = 0; d < 8; d++) {
    size_t *h = histogram[d];
    uint64_t first_digit = (field(keys[0]) >> (8 * d)) & 0xff;
    if (h[first_digit] == count)
      continue;
    size_t at = 0;
    for (unsigned int b = 0; b < 256; b++) {
      size_t n = h[b];
      h[b] = at;
      at += n;
    }
    for (size_t i = 0; i < count; i++)
      to[h[(field(from[i]) >> (8 * d)) & 0xff]++] = from[i];
    std::swap(from, to);
  }
  if (from != keys)
    memcpy(keys, from, count * sizeof *keys);
}

// Moves the relative keys before the others, each part in its order;
// gives the number of relative ones.
size_t partition_relative(reloc_sort_key *keys, reloc_sort_key *tmp, size_t count) {
  size_t relative = 0, other = 0;
  for (size_t i = 0; i < count; i++) {
    if (keys[i].relative)
      keys[relative++] = keys[i];
    else
      tmp[other++] = keys[i];
  }
  memcpy(keys + relative, tmp, other * sizeof *keys);
  return relative;
}

void sort_by_symbol_and_offset(reloc_sort_key *keys, reloc_sort_key *tmp, size_t count) {
  if (count == 0)
    return;
  radix_sort_by(keys, tmp, count, [](const reloc_sort_key &k) { return k.offset; });
  radix_sort_by(keys, tmp, count, [](const reloc_sort_key &k) { return k.group; });
}

// Orders the keys: relative relocations first by offset, then each symbol's
// relocations together, the symbols in the order of their lowest offset.
// Gives the number of relative relocations. The sorts are stable: keys
// equal in every field keep their order.
size_t order_sort_keys(reloc_sort_key *keys, reloc_sort_key *tmp, size_t count) {
  if (count == 0)
    return 0;
  // Relative first, then by symbol, then by offset: each part sorted on its
  // own, so the many relative keys (whose symbol bits are mostly all zero)
  // take no pass for the symbols of the others.
  size_t relative = partition_relative(keys, tmp, count);
  sort_by_symbol_and_offset(keys, tmp, relative);
  sort_by_symbol_and_offset(keys + relative, tmp, count - relative);
  if (relative == count)
    return relative;
  uint64_t symbol = keys[relative].group, first_offset = keys[relative].offset;
  for (size_t i = relative; i < count; i++) {
    if (keys[i].group != symbol) {
      symbol = keys[i].group;
      first_offset = keys[i].offset;
    }
    keys[i].group = first_offset;
  }
  // Then by the symbol's first offset, the class's rank and the offset.
  reloc_sort_key *rest = keys + relative;
  size_t n = count - relative;
  radix_sort_by(rest, tmp, n, [](const reloc_sort_key &k) { return k.offset; });
  radix_sort_by(rest, tmp, n, [](const reloc_sort_key &k) { return (uint64_t)k.rank; });
  radix_sort_by(rest, tmp, n, [](const reloc_sort_key &k) { return k.group; });
  return relative;
}

}  // namespace

size_t elf_sort_reloc_entries(dynamic_reloc_sort_entry *entries, size_t count) {
  if (count == 0)
    return 0;
  uint64_t mask = entries[0].sort_value;
  std::vector<reloc_sort_key> keys(count), tmp(count);
  for (size_t i = 0; i < count; i++)
    keys[i] = sort_key_of(entries[i].rela, entries[i].type_class, mask, i);
  size_t relative = order_sort_keys(keys.data(), tmp.data(), count);
  std::vector<dynamic_reloc_sort_entry> before(entries, entries + count);
  for (size_t i = 0; i < count; i++) {
    entries[i] = before[keys[i].index];
    entries[i].sort_value = i < relative ? mask : keys[i].group;
  }
  return relative;
}

size_t sort_dynamic_relocs(qel_file *output, qel_link_info *info, qel_section **sorted) {
  *sorted = nullptr;
  const elf_backend_data *bed = get_elf_backend_data(output);
  const elf_size_info *size = bed->size_info;
  qel_section *rela_dyn = qel_get_section_by_name(output, ".rela.dyn");
  qel_section *rel_dyn = qel_get_section_by_name(output, ".rel.dyn");
  bool have_rela = rela_dyn != nullptr && rela_dyn->size != 0;
  bool have_rel = rel_dyn != nullptr && rel_dyn->size != 0;
  qel_section *dynamic_relocs;
  bool use_rela;
  if (have_rela && have_rel) {
    switch (vote_on_sizes(rela_dyn, rel_dyn, size->rel_size, size->rela_size)) {
    case vote_result::unknown_size:
      _qel_error_handler("%B: Unable to sort relocs - they are of an unknown size", output);
      qel_set_error(error_invalid_operation);
      return 0;
    case vote_result::mixed:
      _qel_error_handler("%B: Unable to sort relocs - they are in more than one size", output);
      qel_set_error(error_invalid_operation);
      return 0;
    case vote_result::rel: use_rela = false; break;
    default: use_rela = true; break;
    }
    dynamic_relocs = use_rela ? rela_dyn : rel_dyn;
  } else if (have_rela) {
    dynamic_relocs = rela_dyn;
    use_rela = true;
  } else if (have_rel) {
    dynamic_relocs = rel_dyn;
    use_rela = false;
  } else {
    return 0;
  }

  unsigned int ext_size = use_rela ? size->rela_size : size->rel_size;
  auto swap_in = use_rela ? size->swap_reloca_in : size->swap_reloc_in;
  auto swap_out = use_rela ? size->swap_reloca_out : size->swap_reloc_out;
  qel_size total = 0;
  for (link_order *lo = dynamic_relocs->link_order_head.link_order; lo != nullptr; lo = lo->next)
    if (lo->type == link_order_indirect)
      total += lo->u.indirect.section->size;
  if (total != dynamic_relocs->size)
    return 0;
  size_t count = dynamic_relocs->size / ext_size;
  if (count == 0)
    return 0;
  unsigned int per = size->relocs_per_external;
  if (per == 0 || per > 3)
    return 0;

  // The relocations as they lie (zeros where no input section puts any),
  // and the sort key of each; the sorted order is then copied back.
  if (count > UINT32_MAX) {
    info->callbacks->warning(info, "Not enough memory to sort relocations", nullptr, output, nullptr, 0);
    return 0;
  }
  auto *raw = static_cast<unsigned char *>(calloc(count, ext_size));
  auto *keys = static_cast<reloc_sort_key *>(malloc(2 * count * sizeof(reloc_sort_key)));
  if (raw == nullptr || keys == nullptr) {
    free(raw);
    free(keys);
    info->callbacks->warning(info, "Not enough memory to sort relocations", nullptr, output, nullptr, 0);
    return 0;
  }
  uint64_t mask = size->elf_class == ELFCLASS32 ? ~uint64_t{0xff} : ~uint64_t{0xffffffff};
  for (link_order *lo = dynamic_relocs->link_order_head.link_order; lo != nullptr; lo = lo->next) {
    if (lo->type != link_order_indirect)
      continue;
    qel_section *o = lo->u.indirect.section;
    size_t first = o->output_offset / ext_size;
    size_t n = o->size / ext_size;
    if ((o->contents == nullptr && o->size != 0) || first > count || n > count - first) {
      free(raw);
      free(keys);
      return 0;
    }
    if (n != 0)
      memcpy(raw + first * ext_size, o->contents, n * ext_size);
  }
  for (size_t i = 0; i < count; i++) {
    elf_internal_rela rela[3] = {};
    swap_in(output, raw + i * ext_size, rela);
    elf_reloc_type_class c = bed->reloc_type_class != nullptr ? bed->reloc_type_class(rela) : reloc_class_normal;
    keys[i] = sort_key_of(rela, c, mask, i);
  }
  size_t relative = order_sort_keys(keys, keys + count, count);
  for (link_order *lo = dynamic_relocs->link_order_head.link_order; lo != nullptr; lo = lo->next) {
    if (lo->type != link_order_indirect)
      continue;
    qel_section *o = lo->u.indirect.section;
    size_t first = o->output_offset / ext_size;
    size_t n = o->size / ext_size;
    for (size_t i = 0; i < n; i++) {
      elf_internal_rela rela[3] = {};
      swap_in(output, raw + (size_t)keys[first + i].index * ext_size, rela);
      swap_out(output, rela, o->contents + i * ext_size);
    }
  }
  free(raw);
  free(keys);
  *sorted = dynamic_relocs;
  return relative;
}

bool elf_fix_dynamic_entries(qel_file *output, qel_link_info *info, size_t relative_count, qel_section *sorted) {
  elf_link_hash_table *htab = elf_hash_table(info);
  qel_file *dynobj = htab->dynobj;
  qel_section *sdyn = dynobj != nullptr ? qel_get_linker_section(dynobj, ".dynamic") : nullptr;
  QEL_ASSERT(module, sdyn != nullptr);
  if (sdyn == nullptr || sdyn->contents == nullptr)
    return true;
  const elf_size_info *size = elf_size_of(output);
  size_t count = sdyn->size / size->dyn_size;
  for (size_t i = 0; i < count; i++) {
    unsigned char *where = sdyn->contents + i * size->dyn_size;
    elf_internal_dyn dyn;
    size->swap_dyn_in(dynobj, where, &dyn);
    const char *name = nullptr;
    switch (dyn.d_tag) {
    case elfdyn::DT_NULL:
      if (relative_count == 0 || i + 1 == count || sorted == nullptr)
        continue;
      if (elf_section_type(sorted) == SHT_REL)
        dyn.d_tag = elfdyn::DT_RELCOUNT;
      else if (elf_section_type(sorted) == SHT_RELA)
        dyn.d_tag = elfdyn::DT_RELACOUNT;
      else
        continue;
      dyn.d_val = relative_count;
      relative_count = 0;
      break;
    case elfdyn::DT_INIT:
    case elfdyn::DT_FINI:
      if (!init_fini_value(info, dyn.d_tag == elfdyn::DT_INIT ? info->init_function : info->fini_function, &dyn.d_val))
        continue;
      break;
    case elfdyn::DT_PREINIT_ARRAYSZ:
    case elfdyn::DT_INIT_ARRAYSZ:
    case elfdyn::DT_FINI_ARRAYSZ: {
      name = dyn.d_tag == elfdyn::DT_PREINIT_ARRAYSZ ? ".preinit_array"
             : dyn.d_tag == elfdyn::DT_INIT_ARRAYSZ  ? ".init_array"
                                                     : ".fini_array";
      qel_section *o = output_named(output, name);
      if (o == nullptr) {
        qel_set_error(error_bad_value);
        return false;
      }
      if (o->size == 0)
        _qel_error_handler("warning: %s section has zero size", name);
      dyn.d_val = o->size;
      break;
    }
    case elfdyn::DT_PREINIT_ARRAY: name = ".preinit_array"; goto get_vma;
    case elfdyn::DT_INIT_ARRAY: name = ".init_array"; goto get_vma;
    case elfdyn::DT_FINI_ARRAY: name = ".fini_array"; goto get_vma;
    case elfdyn::DT_HASH: name = ".hash"; goto get_vma;
    case elfdyn::DT_ZAQ_HASH: name = ".zaq.hash"; goto get_vma;
    case elfdyn::DT_STRTAB: name = ".dynstr"; goto get_vma;
    case elfdyn::DT_SYMTAB: name = ".dynsym"; goto get_vma;
    case elfdyn::DT_VERDEF: name = ".zaq.version_d"; goto get_vma;
    case elfdyn::DT_VERNEED: name = ".zaq.version_r"; goto get_vma;
    case elfdyn::DT_VERSYM:
      name = ".zaq.version";
    get_vma : {
      qel_section *o = output_named(output, name);
      if (o == nullptr) {
        qel_set_error(error_bad_value);
        return false;
      }
      if (elf_section_data_of(o) != nullptr && elf_section_type(o) == SHT_NOTE) {
        _qel_error_handler("warning: section '%s' is being made into a note", name);
        qel_set_error(error_nonrepresentable_section);
        return false;
      }
      dyn.d_val = o->vma;
      break;
    }
    case elfdyn::DT_REL:
    case elfdyn::DT_RELA:
    case elfdyn::DT_RELSZ:
    case elfdyn::DT_RELASZ: {
      unsigned int type = dyn.d_tag == elfdyn::DT_REL || dyn.d_tag == elfdyn::DT_RELSZ ? SHT_REL : SHT_RELA;
      bool want_size = dyn.d_tag == elfdyn::DT_RELSZ || dyn.d_tag == elfdyn::DT_RELASZ;
      dyn.d_val = 0;
      bool seen = false;
      for (qel_section *o = output->sections; o != nullptr; o = o->next) {
        elf_section_data *esd = elf_section_data_of(o);
        if (esd == nullptr || esd->elf_index < 1 || (o->flags & sec_alloc) == 0 || esd->own_shdr.sh_type != type)
          continue;
        if (want_size)
          dyn.d_val += o->size;
        else if (!seen || esd->own_shdr.sh_addr < dyn.d_val)
          dyn.d_val = esd->own_shdr.sh_addr;
        seen = true;
      }
      break;
    }
    default: continue;
    }
    size->swap_dyn_out(dynobj, &dyn, where);
  }
  return true;
}

bool elf_link_output_dynsym(qel_file *output, qel_link_info *info, elf_link_hash_entry *h, elf_internal_sym *sym,
                            qel_section *dynsym, qel_section *hash, qel_section *versym) {
  elf_link_hash_table *htab = elf_hash_table(info);
  const elf_size_info *size = elf_size_of(output);
  const char *name = h->root.root.string;
  const char *at = strrchr(name, '@');
  if (h->verinfo == nullptr && at != nullptr && at[1] != '\0') {
    _qel_error_handler("%B: No symbol version section for versioned symbol `%s'", output, name);
    return false;
  }
  uint64_t index = (uint64_t)(uint32_t)h->dynindx;
  sym->st_name = h->dynstr_index;
  if (!check_dynsym(output, sym) || !put_dynsym(output, dynsym, index, sym))
    return false;

  if (hash != nullptr && hash->contents != nullptr && htab->bucketcount != 0) {
    unsigned int entsize = (unsigned int)elf_section_data_of(hash)->own_shdr.sh_entsize;
    if (entsize == 0)
      entsize = size->hash_entry_size;
    if ((htab->bucketcount + 3 + index) * entsize <= hash->size)
      elf_hash_section_insert(output, hash->contents, entsize, htab->bucketcount, h->u.elf_hash_value, index);
  }

  if (versym != nullptr && versym->contents != nullptr && (index + 1) * 2 <= versym->size) {
    unsigned int version;
    if (h->def_regular) {
      auto *node = static_cast<version_tree *>(h->verinfo);
      version = node != nullptr ? node->vernum + 1 : VER_NDX_GLOBAL;
      if (info->default_symver)
        version++;
    } else {
      auto *def = static_cast<elf_internal_verdef *>(h->verinfo);
      version = def != nullptr ? def->vd_exp_refno + 1 : VER_NDX_LOCAL;
    }
    if (h->hidden)
      version |= VERSYM_HIDDEN;
    _qel_elf_swap_versym_out(output, (unsigned short)version,
                             reinterpret_cast<Elf_External_Versym *>(versym->contents + index * 2));
  }
  return true;
}

bool check_dynsym(qel_file *output, const elf_internal_sym *sym) {
  if (sym->st_shndx >= (SHN_LORESERVE & 0xffff) && sym->st_shndx < SHN_ILORESERVE) {
    _qel_error_handler("%B: Too many sections: %d (>= %d)", output, (int)elf_tdata(output)->num_sections,
                       (int)(SHN_LORESERVE & 0xffff));
    qel_set_error(error_nonrepresentable_section);
    return false;
  }
  return true;
}

bool elf_link_output_dynamic_locals(qel_file *output, qel_link_info *info, qel_section *dynsym) {
  elf_link_hash_table *htab = elf_hash_table(info);
  uint64_t last = 0;
  auto put = [&](uint64_t index, const elf_internal_sym &sym) {
    if (!check_dynsym(output, &sym) || !put_dynsym(output, dynsym, index, &sym))
      return false;
    if (index > last)
      last = index;
    return true;
  };
  // Section symbols, for dynamic relocations against sections.
  if (info->shared || htab->relocatable_executable) {
    for (qel_section *o = output->sections; o != nullptr; o = o->next) {
      elf_section_data *esd = elf_section_data_of(o);
      if (esd == nullptr || esd->dynindx <= 0)
        continue;
      QEL_ASSERT(module, esd->elf_index > 0);
      elf_internal_sym sym{};
      sym.st_info = (unsigned char)ELF_ST_INFO(STB_LOCAL, STT_SECTION);
      sym.st_shndx = (uint32_t)esd->elf_index;
      sym.st_value = o->vma;
      if (!put((uint64_t)esd->dynindx, sym))
        return false;
    }
  }
  // Local symbols of inputs that dynamic relocations name.
  for (elf_local_dynamic_entry *p = htab->local_dynamic_list; p != nullptr; p = p->next) {
    elf_internal_sym sym = p->isym;
    sym.st_other &= ~STV_MASK;
    qel_section *s = qel_section_from_elf_index(p->input_file, p->isym.st_shndx);
    if (s != nullptr && s->output_section != nullptr) {
      qel_section *o = s->output_section;
      sym.st_shndx = _qel_elf_section_from_qel_section(output, o);
      if (sym.st_shndx == SHN_BAD) {
        _qel_error_handler("%B: could not find output section %A for input section %A", output, o, s);
        qel_set_error(error_nonrepresentable_section);
        return false;
      }
      sym.st_value = o->vma + s->output_offset + p->isym.st_value;
    }
    if (p->dynindx < 0 || !put((uint64_t)p->dynindx, sym))
      return false;
  }
  // The first global symbol follows the last local one.
  if (dynsym->output_section != nullptr)
    elf_section_data_of(dynsym->output_section)->own_shdr.sh_info = (uint32_t)(last + 1);
  return true;
}

void elf_check_dynamic_textrel(qel_file *, qel_link_info *info) {
  if (!((info->warn_shared_textrel && info->shared) || info->error_textrel))
    return;
  qel_file *dynobj = elf_hash_table(info)->dynobj;
  qel_section *sdyn = dynobj != nullptr ? qel_get_linker_section(dynobj, ".dynamic") : nullptr;
  if (sdyn == nullptr || sdyn->contents == nullptr)
    return;
  const elf_size_info *size = elf_size_of(dynobj);
  for (qel_size off = 0; off + size->dyn_size <= sdyn->size; off += size->dyn_size) {
    elf_internal_dyn dyn;
    size->swap_dyn_in(dynobj, sdyn->contents + off, &dyn);
    if (dyn.d_tag != elfdyn::DT_TEXTREL)
      continue;
    if (info->error_textrel)
      info->callbacks->einfo("%P%X: read-only segment has dynamic relocations.\n");
    else
      info->callbacks->einfo("%P: warning: creating a DT_TEXTREL in a shared object.\n");
    return;
  }
}

bool elf_write_dynobj_sections(qel_file *output, qel_link_info *info) {
  elf_link_hash_table *htab = elf_hash_table(info);
  qel_file *dynobj = htab->dynobj;
  if (dynobj == nullptr)
    return true;
  for (qel_section *o = dynobj->sections; o != nullptr; o = o->next) {
    if ((o->flags & sec_has_contents) == 0 || o->size == 0 || o->output_section == nullptr ||
        qel_is_abs_section(o->output_section) || (o->flags & sec_linker_created) == 0)
      continue;
    if (o == htab->stab_info.stabstr || o == htab->eh_info.hdr_section)
      continue;
    if (strcmp(o->name, ".dynstr") == 0) {
      if (htab->dynstr == nullptr)
        continue;
      // .dynstr goes at its own place within its output section.
      elf_section_data *esd = elf_section_data_of(o->output_section);
      file_ptr where = (file_ptr)(esd->own_shdr.sh_offset + o->output_offset);
      if (qel_seek(output, where, SEEK_SET) != 0 || !_qel_elf_strtab_emit(output, htab->dynstr))
        return false;
      continue;
    }
    if (o->contents == nullptr)
      continue;
    if (!qel_set_section_contents(output, o->output_section, o->contents, (file_ptr)o->output_offset, o->size))
      return false;
  }
  return true;
}
