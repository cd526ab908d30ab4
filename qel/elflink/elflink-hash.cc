// Final numbering of the dynamic symbols and the tables the dynamic loader
// looks them up in: the System V ".hash" and the bloom-filtered
// ".zaq.hash". The string offsets of .dynstr are settled here as well.
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "qel/elflink/elflink-dyn.h"

namespace {

constexpr const char *module = "qel/elflink-hash";

// Every name is hashed without its version.
std::string_view unversioned(const char *name) {
  // The version starts at the first '@', so "foo@V1" and "foo@@V1" both give "foo". A name without
  // '@' comes back whole. The view points into the caller's string and is valid no longer than
  // that string.
  const char *at = strchr(name, '@');
  return at != nullptr ? std::string_view(name, (size_t)(at - name)) : std::string_view(name);
}

// Both hash functions take a NUL-terminated string, so a name that carries a version has to be
// copied up to its '@' first. Equal lengths mean no '@' was found, and the name is then hashed in
// place without an allocation.
unsigned long hash_of(const char *name, bool zaq) {
  std::string_view base = unversioned(name);
  if (base.size() == strlen(name))
    return zaq ? qel_elf_zaq_hash(name) : qel_elf_hash(name);
  std::string cut(base);
  return zaq ? qel_elf_zaq_hash(cut.c_str()) : qel_elf_hash(cut.c_str());
}

// Whether a section gets no dynamic symbol: the back end's own test replaces the generic one when
// it has one; the two are not combined.
bool omit_section(qel_file *output, qel_link_info *info, qel_section *sec) {
  const elf_backend_data *bed = get_elf_backend_data(output);
  if (bed->omit_section_dynsym != nullptr)
    return bed->omit_section_dynsym(output, info, sec);
  return _qel_elf_link_omit_section_dynsym(output, info, sec);
}

// Whether a symbol belongs in .zaq.hash. Symbols refused here keep their place in .dynsym but are
// numbered below the hashed ones, where the table does not reach.
bool hash_symbol(const elf_backend_data *bed, elf_link_hash_entry *h) {
  return bed->hash_symbol != nullptr ? bed->hash_symbol(h) : _qel_elf_hash_symbol(h);
}

// ---- Numbering ----

struct renumber_state {
  uint64_t *count;
  bool forced_local;
  // When given, receives every visited entry with a dynamic index.
  std::vector<elf_link_hash_entry *> *listed;
};

// Run twice over the entries, first with forced_local true and then false, so forced-local symbols
// get lower indexes than the others. An index of -1 means the symbol is not dynamic and must stay
// so. The listing happens before the forced_local test, so the first pass records the entries of
// both kinds.
bool renumber_one(link_hash_entry *bh, void *data) {
  auto *st = static_cast<renumber_state *>(data);
  elf_link_hash_entry *h = elf_entry(bh);
  if (h->dynindx == -1)
    return true;
  if (st->listed != nullptr)
    st->listed->push_back(h);
  // The counter is raised before it is stored, so the first index handed out is 1 and index 0
  // stays free for the null symbol.
  if ((h->forced_local != 0) == st->forced_local)
    h->dynindx = (int32_t)++ * st->count;
  return true;
}

// Tells whether the recorded list still matches the hash table. An insertion changes the count and
// a resize changes the bucket array or its size, and either sends the walk back to the full table.
bool same_shape(const qel_hash_table *ht, const elf_dynamic_entries *dynamic) {
  return ht->buckets == dynamic->buckets && ht->size == dynamic->size && ht->count == dynamic->count;
}

// ---- .hash ----

struct collect_state {
  // One hash per symbol collected, in walk order. The bucket sizing needs the values alone, not
  // which symbol each came from.
  std::vector<unsigned long> hashcodes;
  const elf_backend_data *bed = nullptr;
  bool zaq = false;
  // .zaq.hash: hash by dynamic index and the smallest hashed index.
  std::vector<unsigned long> *by_index = nullptr;
  // Needed beside by_index because 0 is a possible hash value and so cannot stand for "not
  // hashed".
  std::vector<bool> *hashed = nullptr;
  // Stays -1 when no symbol is accepted for the table.
  int64_t min_dynindx = -1;
};

// For .hash every dynamic symbol counts, and its hash is kept in the entry for later use. For
// .zaq.hash the symbol must first pass hash_symbol, and its hash is filed under its present index,
// since zaq_renumber_one decides from that index alone.
bool collect_one(link_hash_entry *bh, void *data) {
  auto *st = static_cast<collect_state *>(data);
  elf_link_hash_entry *h = elf_entry(bh);
  if (h->dynindx == -1)
    return true;
  if (!st->zaq) {
    unsigned long hash = hash_of(h->root.root.string, false);
    st->hashcodes.push_back(hash);
    // The field is a union: after this store it no longer holds the link it had before, so code
    // that follows that link must have run by now.
    h->u.elf_hash_value = hash;
    return true;
  }
  if (!hash_symbol(st->bed, h))
    return true;
  unsigned long hash = hash_of(h->root.root.string, true);
  st->hashcodes.push_back(hash);
  if ((size_t)h->dynindx < st->by_index->size()) {
    (*st->by_index)[(size_t)h->dynindx] = hash;
    (*st->hashed)[(size_t)h->dynindx] = true;
  }
  if (st->min_dynindx == -1 || h->dynindx < st->min_dynindx)
    st->min_dynindx = h->dynindx;
  return true;
}

// The width of a .hash word depends on the target, so reads and writes go through this pair in the
// output's byte order. A width other than 1, 2, 4 or 8 aborts the link.
void put_word(qel_file *output, unsigned int size, uint64_t value, unsigned char *where) {
  switch (size) {
  case 1: *where = (unsigned char)value; break;
  case 2: output->target->put_16(value, where); break;
  case 4: output->target->put_32(value, where); break;
  case 8: output->target->put_64(value, where); break;
  default: _qel_abort(module, __LINE__, "put_word");
  }
}

uint64_t get_word(qel_file *output, unsigned int size, const unsigned char *where) {
  switch (size) {
  case 1: return *where;
  case 2: return output->target->get_16(where);
  case 4: return output->target->get_32(where);
  case 8: return output->target->get_64(where);
  default: _qel_abort(module, __LINE__, "get_word");
  }
}

// ---- .zaq.hash ----

struct zaq_state {
  qel_file *output;
  const elf_backend_data *bed;
  uint64_t nbuckets;
  // First dynamic index covered by the table; the hashed symbols fill the range from here to
  // dynsymcount - 1.
  uint64_t symindx;
  // Next index for a symbol left out of the table, starting at min_dynindx.
  uint64_t local_indx;
  int64_t min_dynindx;
  unsigned int shift1, shift2;
  // mask selects a bit inside one filter word; maskbits is the size of the whole filter in bits.
  uint64_t mask, maskbits;
  std::vector<uint64_t> bitmask;
  // Symbols still to be placed in each bucket; reaching 0 identifies the last one of its chain.
  std::vector<uint64_t> counts;
  // Next dynamic index to give out in each bucket, so that symbols of one bucket get consecutive
  // indexes.
  std::vector<uint64_t> indx;
  const std::vector<unsigned long> *by_index;
  const std::vector<bool> *hashed;
  unsigned char *contents;
  unsigned char *chains;
  bool failed;
};

// Gives a symbol its final index and writes its chain word. Unhashed symbols at or above
// min_dynindx close up from there, and hashed ones move to the end, grouped by bucket. With
// dynsymcount 8, hashed indexes 5 and 7 and unhashed 6, symindx is 6: the unhashed symbol moves to
// 5 and the other two take 6 and 7. Indexes below min_dynindx stay as they are.
bool zaq_renumber_one(link_hash_entry *bh, void *data) {
  auto *st = static_cast<zaq_state *>(data);
  elf_link_hash_entry *h = elf_entry(bh);
  if (h->dynindx == -1)
    return true;
  // by_index and hashed are keyed by the index from before this walk, so it must be read before
  // dynindx is overwritten, and an entry must be visited once.
  size_t old = (size_t)h->dynindx;
  if (old >= st->hashed->size() || !(*st->hashed)[old]) {
    if (h->dynindx >= st->min_dynindx)
      h->dynindx = (int32_t)st->local_indx++;
    return true;
  }
  unsigned long hash = (*st->by_index)[old];
  uint64_t bucket = hash % st->nbuckets;
  // A symbol sets up to two bits in one filter word. With 1024 filter bits in 64-bit words, shift1
  // is 6 and shift2 is 10: hash 0x12345 picks word 13, then bits 5 and 8 of it.
  uint64_t word = (hash >> st->shift1) & ((st->maskbits >> st->shift1) - 1);
  st->bitmask[word] |= (uint64_t)1 << (hash & st->mask);
  st->bitmask[word] |= (uint64_t)1 << ((hash >> st->shift2) & st->mask);
  // Bit 0 of a chain word marks the end of the bucket's chain, so the hash gives up its lowest
  // bit: 0x1234 is stored as 0x1234, or as 0x1235 when it is the last of its bucket.
  uint32_t value = (uint32_t)hash & ~1u;
  if (--st->counts[bucket] == 0)
    value |= 1;
  uint64_t slot = st->indx[bucket] - st->symindx;
  st->output->target->put_32(value, st->chains + 4 * slot);
  h->dynindx = (int32_t)st->indx[bucket]++;
  return true;
}

// ---- Final string offsets ----

struct dynstr_state {
  elf_strtab *dynstr;
};

// Until the string table is finalized dynstr_index is an entry number of that table; this turns it
// into a byte offset. Running it twice on an entry would take an offset for an entry number.
bool final_dynstr_one(link_hash_entry *bh, void *data) {
  auto *st = static_cast<dynstr_state *>(data);
  elf_link_hash_entry *h = elf_entry(bh);
  if (h->dynindx != -1)
    h->dynstr_index = (uint32_t)_qel_elf_strtab_offset(st->dynstr, h->dynstr_index);
  return true;
}

// Tags whose value names a string in .dynstr and so must be translated. Other tags hold addresses,
// sizes or flags that a translation would corrupt.
bool is_string_tag(int64_t tag) {
  switch (tag) {
  case elfdyn::DT_NEEDED:
  case elfdyn::DT_SONAME:
  case elfdyn::DT_RPATH:
  case elfdyn::DT_RUNPATH:
  case elfdyn::DT_FILTER:
  case elfdyn::DT_AUXILIARY:
  case elfdyn::DT_AUDIT:
  case elfdyn::DT_DEPAUDIT: return true;
  default: return false;
  }
}

// Translates the entries in place, reading and rewriting the raw section contents. The table must
// already be finalized, as DT_STRSZ takes its final size here.
void finalize_dynamic_entries(qel_file *dynobj, elf_strtab *dynstr) {
  qel_section *sdyn = qel_get_linker_section(dynobj, ".dynamic");
  if (sdyn == nullptr || sdyn->contents == nullptr)
    return;
  const elf_size_info *size = elf_size_of(dynobj);
  for (qel_size off = 0; off + size->dyn_size <= sdyn->size; off += size->dyn_size) {
    elf_internal_dyn dyn;
    size->swap_dyn_in(dynobj, sdyn->contents + off, &dyn);
    if (is_string_tag(dyn.d_tag))
      dyn.d_val = _qel_elf_strtab_offset(dynstr, dyn.d_val);
    else if (dyn.d_tag == elfdyn::DT_STRSZ)
      dyn.d_val = _qel_elf_strtab_size(dynstr);
    else
      continue;
    size->swap_dyn_out(dynobj, &dyn, sdyn->contents + off);
  }
}

// Names of the version definitions: each definition's auxiliaries follow it
// (aux offset 20), and a zero next ends the chain.
void finalize_verdefs(qel_file *output, qel_file *dynobj, elf_strtab *dynstr) {
  qel_section *s = qel_get_linker_section(dynobj, ".zaq.version_d");
  if (s == nullptr || s->size == 0 || s->contents == nullptr || (s->flags & sec_exclude) != 0)
    return;
  unsigned char *p = s->contents, *end = s->contents + s->size;
  // Both loops check that a whole record fits before reading it, and a next offset that points
  // beyond the section ends the walk like a zero one.
  while (p + sizeof(Elf_External_Verdef) <= end) {
    elf_internal_verdef def;
    _qel_elf_swap_verdef_in(output, reinterpret_cast<Elf_External_Verdef *>(p), &def);
    if (def.vd_aux == sizeof(Elf_External_Verdef)) {
      unsigned char *a = p + def.vd_aux;
      for (unsigned int i = 0; i < def.vd_cnt && a + sizeof(Elf_External_Verdaux) <= end; i++) {
        elf_internal_verdaux aux;
        _qel_elf_swap_verdaux_in(output, reinterpret_cast<Elf_External_Verdaux *>(a), &aux);
        aux.vda_name = (uint32_t)_qel_elf_strtab_offset(dynstr, aux.vda_name);
        _qel_elf_swap_verdaux_out(output, &aux, reinterpret_cast<Elf_External_Verdaux *>(a));
        a += sizeof(Elf_External_Verdaux);
      }
    }
    if (def.vd_next == 0 || def.vd_next > (size_t)(end - p))
      break;
    p += def.vd_next;
  }
}

// Changes the in-memory records, not the section. write_verneeds copies them out afterwards; in
// the opposite order the section would receive the entry numbers instead of offsets.
void finalize_verneeds(qel_file *output, elf_strtab *dynstr) {
  for (elf_internal_verneed *t = elf_tdata(output)->verrefs; t != nullptr; t = t->vn_nextref) {
    t->vn_file = (uint32_t)_qel_elf_strtab_offset(dynstr, t->vn_file);
    for (elf_internal_vernaux *a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr)
      a->vna_name = (uint32_t)_qel_elf_strtab_offset(dynstr, a->vna_name);
  }
}

// Rewrites .zaq.version_r from its records once their names are final.
void write_verneeds(qel_file *output, qel_file *dynobj) {
  qel_section *s = qel_get_linker_section(dynobj, ".zaq.version_r");
  if (s == nullptr || s->contents == nullptr || (s->flags & sec_exclude) != 0)
    return;
  // Records are laid down back to back, a need followed directly by its auxiliaries, in the order
  // of the lists. Writing stops at the first record that does not fit in the size the section
  // already has.
  unsigned char *p = s->contents, *end = s->contents + s->size;
  for (elf_internal_verneed *t = elf_tdata(output)->verrefs; t != nullptr; t = t->vn_nextref) {
    if (p + sizeof(Elf_External_Verneed) > end)
      return;
    _qel_elf_swap_verneed_out(output, t, reinterpret_cast<Elf_External_Verneed *>(p));
    p += sizeof(Elf_External_Verneed);
    for (elf_internal_vernaux *a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr) {
      if (p + sizeof(Elf_External_Vernaux) > end)
        return;
      _qel_elf_swap_vernaux_out(output, a, reinterpret_cast<Elf_External_Vernaux *>(p));
      p += sizeof(Elf_External_Vernaux);
    }
  }
}

// Chooses the bucket count, allocates .hash and writes its two leading words. The buckets and
// chains stay zero, because elf_build_zaq_hash may still change the dynamic indexes they would
// hold.
bool size_sysv_hash(qel_file *output, qel_link_info *info, qel_file *dynobj, uint64_t dynsymcount,
                    const elf_dynamic_entries *dynamic) {
  elf_link_hash_table *htab = elf_hash_table(info);
  collect_state st;
  st.bed = get_elf_backend_data(output);
  elf_walk_dynamic_entries(&htab->root, dynamic, collect_one, &st);
  const elf_size_info *size = elf_size_of(output);
  size_t buckets = elf_compute_bucket_count(st.hashcodes.data(), st.hashcodes.size(), dynsymcount,
                                            size->hash_entry_size, info->optimize, false);
  if (buckets == 0)
    return false;
  htab->bucketcount = buckets;
  qel_section *s = qel_get_linker_section(dynobj, ".hash");
  QEL_ASSERT(module, s != nullptr);
  if (s == nullptr)
    return true;
  unsigned int entsize = (unsigned int)elf_section_data_of(s)->own_shdr.sh_entsize;
  if (entsize == 0)
    entsize = size->hash_entry_size;
  // Two leading words, one head per bucket and one chain word per dynamic index, the null symbol
  // included. With 3 buckets, 10 symbols and 4-byte words that is 15 words, or 60 bytes.
  s->size = (2 + buckets + dynsymcount) * entsize;
  s->contents = static_cast<unsigned char *>(qel_zalloc(output, s->size));
  if (s->contents == nullptr)
    return false;
  put_word(output, entsize, buckets, s->contents);
  put_word(output, entsize, dynsymcount, s->contents + entsize);
  return true;
}

}  // namespace

// The generic test: a symbol defined in this output can be looked up, while forced-local and
// undefined ones cannot. A definition whose section has no output section was dropped from the
// link and is refused too. The type is tested first because u.def is meaningful just for defined
// symbols.
bool _qel_elf_hash_symbol(elf_link_hash_entry *h) {
  if (h->forced_local)
    return false;
  if (h->root.type == link_hash_undefined || h->root.type == link_hash_undefweak)
    return false;
  if (elf_defined(h) && h->root.u.def.section->output_section == nullptr)
    return false;
  return true;
}

// Visits the listed entries while the table keeps its recorded shape, else the entire table.
// Callbacks must therefore cope with entries whose dynindx is -1. A callback that returns false
// ends the walk.
void elf_walk_dynamic_entries(link_hash_table *table, const elf_dynamic_entries *dynamic,
                              bool (*func)(link_hash_entry *, void *), void *data) {
  if (dynamic == nullptr || !same_shape(&table->table, dynamic)) {
    qel_link_hash_traverse(table, func, data);
    return;
  }
  for (elf_link_hash_entry *h : dynamic->entries)
    if (!func(&h->root, data))
      return;
}

// Indexes are given in the order section symbols, forced-local globals, local dynamic symbols,
// other globals, which keeps the local symbols ahead of the global ones. With 2, 1, 1 and 3 of
// them the indexes are 1-2, 3, 4 and 5-7, and the result is 8, as the null symbol is counted too.
uint64_t _qel_elf_link_renumber_dynsyms(qel_file *output, qel_link_info *info, uint64_t *section_sym_count,
                                        elf_dynamic_entries *dynamic) {
  elf_link_hash_table *htab = elf_hash_table(info);
  uint64_t count = 0;
  if (info->shared || htab->relocatable_executable) {
    for (qel_section *p = output->sections; p != nullptr; p = p->next) {
      elf_section_data *esd = elf_section_data_of(p);
      if (esd == nullptr)
        continue;
      // An excluded, unallocated or omitted section gets index 0, which also clears a number left
      // by an earlier call.
      if ((p->flags & sec_exclude) == 0 && (p->flags & sec_alloc) != 0 && !omit_section(output, info, p))
        esd->dynindx = (int)++count;
      else
        esd->dynindx = 0;
    }
  }
  if (section_sym_count != nullptr)
    *section_sym_count = count;

  // The first walk lists the entries with a dynamic index (numbering never
  // takes one away, nor gives one): the second pass visits only those.
  elf_dynamic_entries own;
  if (dynamic == nullptr)
    dynamic = &own;
  const qel_hash_table *ht = &htab->root.table;
  dynamic->entries.clear();
  renumber_state st{&count, true, &dynamic->entries};
  qel_link_hash_traverse(&htab->root, renumber_one, &st);
  // The shape is taken together with the list, so that elf_walk_dynamic_entries can tell later
  // whether the list still holds.
  dynamic->buckets = ht->buckets;
  dynamic->size = ht->size;
  dynamic->count = ht->count;
  for (elf_local_dynamic_entry *p = htab->local_dynamic_list; p != nullptr; p = p->next)
    p->dynindx = (int32_t)++count;
  st.forced_local = false;
  // The next walk iterates over this very list; appending to it meanwhile would invalidate the
  // iteration.
  st.listed = nullptr;
  elf_walk_dynamic_entries(&htab->root, dynamic, renumber_one, &st);

  // Adds the null symbol. With no dynamic symbols the count stays 0, and the callers then allocate
  // no .dynsym contents.
  if (count != 0)
    ++count;
  htab->dynsymcount = count;
  return count;
}

// Without optimize, the largest listed size not above nsyms is taken: 100 symbols get 97 buckets,
// and anything from 32771 up gets 32771. With optimize, sizes from a quarter of nsyms to just
// below twice nsyms are tried and the cheapest wins. A failed allocation sets the error and
// returns 0.
size_t elf_compute_bucket_count(const unsigned long *hashcodes, size_t nsyms, uint64_t dynsymcount,
                                unsigned int hash_entry_size, bool optimize, bool zaq_hash) {
  static const size_t elf_buckets[] = {1,   3,    17,   37,   67,   97,    131,   197, 263,
                                       521, 1031, 2053, 4099, 8209, 16411, 32771, 0};
  if (!optimize) {
    size_t best = 1;
    for (size_t i = 0; elf_buckets[i] != 0; i++) {
      if (elf_buckets[i] > nsyms)
        break;
      best = elf_buckets[i];
    }
    if (zaq_hash && best < 2)
      best = 2;
    return best;
  }

  // Trial sizes: the cost of the table's words and of the chain walks, with
  // a penalty for tables larger than a page.
  std::vector<uint64_t> counts;
  try {
    counts.assign(nsyms * 2 + 1, 0);
  } catch (...) {
    qel_set_error(error_no_memory);
    return 0;
  }
  size_t minsize = nsyms / 4;
  if (minsize == 0)
    minsize = 1;
  size_t best_size = nsyms * 2;
  if (zaq_hash) {
    // For .zaq.hash multiples of 32 are avoided: with such a count the bucket number already fixes
    // the low five bits of the hash, which also choose the filter bit, so the two tests would
    // overlap.
    if (minsize < 2)
      minsize = 2;
    if ((best_size & 31) == 0)
      ++best_size;
  }
  uint64_t best_chlen = ~uint64_t{0};
  unsigned int no_improvement_count = 0;
  for (size_t i = minsize; i < nsyms * 2; i++) {
    if (zaq_hash && (i & 31) == 0)
      continue;
    std::fill(counts.begin(), counts.begin() + (long)i, 0);
    for (size_t j = 0; j < nsyms; j++)
      ++counts[hashcodes[j] % i];
    uint64_t max = (2 + dynsymcount) * hash_entry_size;
    // A sum of squares favours even spreading: four symbols in one bucket cost 16, while one in
    // each of four buckets costs 4.
    for (size_t j = 0; j < i; j++)
      max += counts[j] * counts[j];
    // With 4-byte words a page holds 1024 of them, so the factor is 1 below 1024 buckets and 2
    // from 1024 to 2047, which multiplies the cost by 4.
    uint64_t fact = i / (4096 / hash_entry_size) + 1;
    max *= fact * fact;
    if (max < best_chlen) {
      best_chlen = max;
      best_size = i;
      // The search gives up after 100 trials in a row without a better size, which bounds the time
      // for large symbol counts.
      no_improvement_count = 0;
    } else if (++no_improvement_count == 100) {
      break;
    }
  }
  return best_size;
}

// Sizes and fills .zaq.hash and at the same time gives the dynamic symbols their final order,
// since the table requires the symbols of a bucket to be adjacent. It relies on htab->dynsymcount
// from the numbering; the number of symbols does not change, just their indexes.
bool elf_build_zaq_hash(qel_file *output, qel_link_info *info, unsigned char **contents, qel_size *psize,
                        const elf_dynamic_entries *dynamic) {
  elf_link_hash_table *htab = elf_hash_table(info);
  const elf_backend_data *bed = get_elf_backend_data(output);
  const elf_size_info *size = bed->size_info;
  uint64_t dynsymcount = htab->dynsymcount;
  std::vector<unsigned long> by_index(dynsymcount, 0);
  std::vector<bool> hashed(dynsymcount, false);
  collect_state cs;
  cs.bed = bed;
  cs.zaq = true;
  cs.by_index = &by_index;
  cs.hashed = &hashed;
  elf_walk_dynamic_entries(&htab->root, dynamic, collect_one, &cs);
  size_t nsyms = cs.hashcodes.size();
  size_t nbuckets = elf_compute_bucket_count(cs.hashcodes.data(), nsyms, dynsymcount, 4, info->optimize, true);
  if (nbuckets == 0)
    return false;
  unsigned int word_bytes = size->address_bits / 8;
  if (word_bytes != 4 && word_bytes != 8)
    _qel_abort(module, __LINE__, "elf_build_zaq_hash");

  // An empty table still has one bucket and one filter word. Both stay zero, so the filter rejects
  // each name that is looked up.
  if (nsyms == 0) {
    QEL_ASSERT(module, cs.min_dynindx == -1);
    *psize = 5 * 4 + word_bytes;
    *contents = static_cast<unsigned char *>(qel_zalloc(output, *psize));
    if (*contents == nullptr)
      return false;
    output->target->put_32(1, *contents);      // nbuckets
    output->target->put_32(1, *contents + 4);  // symindx
    output->target->put_32(1, *contents + 8);  // maskwords
    return true;
  }

  zaq_state st{};
  st.output = output;
  st.bed = bed;
  st.nbuckets = nbuckets;
  unsigned int maskbitslog2 = 0;
  for (size_t n = nsyms; n != 0; n >>= 1)
    maskbitslog2++;
  // maskbitslog2 is the bit length of nsyms here, and the step sizes the filter to several bits
  // per symbol. For 100 symbols the length is 7 and the second highest bit is set, giving 10: 1024
  // bits, or 16 words of 64 bits. For 5 symbols the length is 3 and that bit is clear, giving 5.
  if (maskbitslog2 < 3)
    maskbitslog2 = 5;
  else if (((size_t)1 << (maskbitslog2 - 2)) & nsyms)
    maskbitslog2 += 3;
  else
    maskbitslog2 += 2;
  // The filter needs at least one full word, so 32 bits are raised to 64 on a 64-bit target;
  // otherwise the shift that computes maskwords would be negative.
  if (size->address_bits == 64) {
    if (maskbitslog2 == 5)
      maskbitslog2 = 6;
    st.shift1 = 6;
  } else {
    st.shift1 = 5;
  }
  st.mask = ((uint64_t)1 << st.shift1) - 1;
  st.shift2 = maskbitslog2;
  st.maskbits = (uint64_t)1 << maskbitslog2;
  uint64_t maskwords = (uint64_t)1 << (maskbitslog2 - st.shift1);
  st.symindx = dynsymcount - nsyms;
  st.min_dynindx = cs.min_dynindx;
  st.local_indx = (uint64_t)cs.min_dynindx;
  st.bitmask.assign(maskwords, 0);
  st.counts.assign(nbuckets, 0);
  st.indx.assign(nbuckets, 0);
  for (unsigned long hash : cs.hashcodes)
    ++st.counts[hash % nbuckets];
  // Hands each bucket a run of indexes as long as its symbol count. With symindx 6 and counts 2, 0
  // and 3, the runs start at 6 and 8 and cnt ends at 11; the empty bucket keeps 0.
  uint64_t cnt = st.symindx;
  for (size_t i = 0; i < nbuckets; i++) {
    if (st.counts[i] != 0) {
      st.indx[i] = cnt;
      cnt += st.counts[i];
    }
  }
  QEL_ASSERT(module, cnt == dynsymcount);

  *psize = (4 + nbuckets + nsyms) * 4 + st.maskbits / 8;
  *contents = static_cast<unsigned char *>(qel_zalloc(output, *psize));
  if (*contents == nullptr)
    return false;
  unsigned char *p = *contents;
  output->target->put_32(nbuckets, p);
  output->target->put_32(st.symindx, p + 4);
  output->target->put_32(maskwords, p + 8);
  output->target->put_32(st.shift2, p + 12);
  // The layout is four header words, the filter, the buckets, then one chain word per hashed
  // symbol.
  unsigned char *buckets = p + 16 + st.maskbits / 8;
  // Must come before the renumbering walk, which advances indx and counts down counts; afterwards
  // neither would give the start of a bucket.
  for (size_t i = 0; i < nbuckets; i++)
    output->target->put_32(st.counts[i] != 0 ? st.indx[i] : 0, buckets + 4 * i);
  st.chains = buckets + 4 * nbuckets;
  st.contents = p;
  st.by_index = &by_index;
  st.hashed = &hashed;
  elf_walk_dynamic_entries(&htab->root, dynamic, zaq_renumber_one, &st);

  // The filter is written last because its bits are gathered during the walk above.
  unsigned char *bloom = p + 16;
  for (uint64_t i = 0; i < maskwords; i++) {
    if (word_bytes == 8)
      output->target->put_64(st.bitmask[i], bloom + 8 * i);
    else
      output->target->put_32(st.bitmask[i], bloom + 4 * i);
  }
  return true;
}

// Puts the symbol at the head of its bucket's chain and links the former head behind it. With 3
// buckets, hash 7 and index 5, the bucket is 1: word 3 receives 5 and word 10 receives the old
// head. An old head of 0 ends the chain. The index must be final and bucketcount nonzero.
void elf_hash_section_insert(qel_file *output, unsigned char *contents, unsigned int entsize, uint64_t bucketcount,
                             unsigned long hash, uint64_t dynindx) {
  uint64_t bucket = hash % bucketcount;
  unsigned char *head = contents + (bucket + 2) * entsize;
  uint64_t chain = get_word(output, entsize, head);
  put_word(output, entsize, dynindx, head);
  put_word(output, entsize, chain, contents + (bucketcount + 2 + dynindx) * entsize);
}

bool qel_elf_size_dynsym_hash_dynstr(qel_file *output, qel_link_info *info) {
  if (!is_elf_hash_table(info->hash))
    return true;
  const elf_backend_data *bed = get_elf_backend_data(output);
  // Runs before the test for dynamic sections, so the hook is called in links without them as
  // well.
  if (bed->init_index_section != nullptr)
    bed->init_index_section(output, info);
  elf_link_hash_table *htab = elf_hash_table(info);
  if (!htab->dynamic_sections_created)
    return true;
  qel_file *dynobj = htab->dynobj;
  const elf_size_info *size = bed->size_info;

  // From the numbering on, nothing gives an entry a dynamic index or adds
  // one to the table: the later steps visit the entries numbering listed.
  uint64_t section_sym_count = 0;
  elf_dynamic_entries dynamic;
  // Must precede the sizing below, which multiplies dynsymcount by the record sizes. The .zaq.hash
  // step may reorder the symbols later but leaves these sizes right.
  uint64_t dynsymcount = _qel_elf_link_renumber_dynsyms(output, info, &section_sym_count, &dynamic);

  qel_section *s = qel_get_linker_section(dynobj, ".zaq.version");
  QEL_ASSERT(module, s != nullptr);
  if (s != nullptr && dynsymcount != 0 && (s->flags & sec_exclude) == 0) {
    s->size = dynsymcount * 2;
    s->contents = static_cast<unsigned char *>(qel_zalloc(output, s->size));
    if (s->contents == nullptr)
      return false;
    if (!_qel_elf_add_dynamic_entry(info, elfdyn::DT_VERSYM, 0))
      return false;
  }

  s = qel_get_linker_section(dynobj, ".dynsym");
  QEL_ASSERT(module, s != nullptr);
  if (s != nullptr) {
    s->size = dynsymcount * size->sym_size;
    if (dynsymcount != 0) {
      // Zeroed whole: the null symbol and the section symbols' slots
      // among them.
      s->contents = static_cast<unsigned char *>(qel_zalloc(output, s->size));
      if (s->contents == nullptr)
        return false;
    }
  }

  htab->bucketcount = 0;
  if (info->emit_hash && !size_sysv_hash(output, info, dynobj, dynsymcount, &dynamic))
    return false;

  if (info->emit_zaq_hash) {
    s = qel_get_linker_section(dynobj, ".zaq.hash");
    QEL_ASSERT(module, s != nullptr);
    unsigned char *contents = nullptr;
    qel_size zsize = 0;
    if (!elf_build_zaq_hash(output, info, &contents, &zsize, &dynamic))
      return false;
    if (s != nullptr) {
      s->contents = contents;
      s->size = zsize;
    }
  }

  s = qel_get_linker_section(dynobj, ".dynstr");
  QEL_ASSERT(module, s != nullptr);
  if (s != nullptr && htab->dynstr != nullptr) {
    elf_strtab *dynstr = htab->dynstr;
    // From here on string references must be offsets. The steps below translate each place that
    // holds an entry number: .dynamic, the local symbols, the global ones, and the version
    // definitions and needs.
    _qel_elf_strtab_finalize(dynstr);
    finalize_dynamic_entries(dynobj, dynstr);
    for (elf_local_dynamic_entry *p = htab->local_dynamic_list; p != nullptr; p = p->next)
      p->isym.st_name = (uint32_t)_qel_elf_strtab_offset(dynstr, p->isym.st_name);
    dynstr_state ds{dynstr};
    elf_walk_dynamic_entries(&htab->root, &dynamic, final_dynstr_one, &ds);
    finalize_verdefs(output, dynobj, dynstr);
    finalize_verneeds(output, dynstr);
    write_verneeds(output, dynobj);
    s->size = _qel_elf_strtab_size(dynstr);
  }

  // Added after the string fixes, which is harmless as DT_NULL names no string. The inclusive
  // bound gives one terminator more than the spare count: 5 spare tags make 6 null entries.
  for (unsigned int i = 0; i <= info->spare_dynamic_tags; i++)
    if (!_qel_elf_add_dynamic_entry(info, elfdyn::DT_NULL, 0))
      return false;
  return true;
}
