// Carrying an ELF file's private data into a copy: the file's processor
// flags and object attributes, the marker indices of symbols defined in
// sections that exist only as ELF headers, and the program headers of a
// copied executable (kept as they were when the copy lays its sections out
// as the input did, rebuilt from the sections' addresses otherwise).
#include "qel/elf/elf-write.h"

#include <algorithm>
#include <cstring>
#include <vector>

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

// ---------------------------------------------------------------------------
// Program headers of a copied executable.

namespace {

const elf_internal_shdr *own_header(const qel_section *sec) {
  return &elf_section_data_of(sec)->own_shdr;
}

bool lies_in_segment(const qel_section *isec, const elf_internal_phdr *p) {
  return elf_section_data_of(isec) != nullptr && elf_section_in_segment(own_header(isec), p, true, false);
}

bool some_paddr_set(const elf_internal_phdr *phdrs, unsigned int count) {
  for (unsigned int i = 0; i < count; i++)
    if (phdrs[i].p_paddr != 0)
      return true;
  return false;
}

// Whether an input section sits elsewhere in the copy than in the input.
bool section_moved(const qel_section *isec, const qel_section *osec) {
  return osec->flags != isec->flags || osec->lma != isec->lma || osec->vma != isec->vma || osec->size != isec->size ||
         osec->rawsize != isec->rawsize || osec->alignment_power != isec->alignment_power;
}

// The copy path keeps the input's program headers when every section of
// the copy comes from the input and lies where it lay there.
bool headers_must_be_rewritten(qel_file *ibfd, qel_file *obfd) {
  if (ibfd->target != obfd->target || get_elf_backend_data(ibfd)->has(elf_backend_want_p_paddr_set_to_zero))
    return true;
  for (qel_section *s = obfd->sections; s != nullptr; s = s->next)
    s->segment_mark = 0;
  const elf_internal_phdr *phdrs = elf_tdata(ibfd)->phdrs;
  bool rewrite = false;
  for (unsigned int i = 0; i < elf_elfheader(ibfd)->e_phnum && !rewrite; i++) {
    const elf_internal_phdr *p = &phdrs[i];
    if ((p->p_type == PT_INTERP || p->p_type == PT_DYNAMIC) && p->p_paddr == 0 && p->p_memsz == 0)
      rewrite = true;
    for (qel_section *isec = ibfd->sections; isec != nullptr && !rewrite; isec = isec->next) {
      qel_section *osec = isec->output_section;
      if (osec != nullptr)
        osec->segment_mark = 1;
      if (lies_in_segment(isec, p) && (osec == nullptr || section_moved(isec, osec)))
        rewrite = true;
    }
  }
  for (qel_section *s = obfd->sections; s != nullptr; s = s->next) {
    if (!s->segment_mark)
      rewrite = true;
    s->segment_mark = 0;
  }
  return rewrite;
}

elf_segment_map *new_map_entry(qel_file *obfd, unsigned int room) {
  return static_cast<elf_segment_map *>(qel_zalloc(obfd, elf_segment_map_size(room)));
}

// Header flags of an entry made from an input header. The program header
// table counts once: the first PT_LOAD that covers it takes it, later
// PT_LOAD entries none (other types still may).
struct header_inclusion {
  const elf_internal_ehdr *ehdr;
  bool phdrs_taken = false;

  void apply(const elf_internal_phdr *p, elf_segment_map *m) {
    m->includes_filehdr = p->p_offset == 0 && p->p_filesz >= ehdr->e_ehsize;
    if (phdrs_taken && p->p_type == PT_LOAD)
      return;
    qel_vma table_end = ehdr->e_phoff + (qel_vma)ehdr->e_phnum * ehdr->e_phentsize;
    m->includes_phdrs = p->p_offset <= ehdr->e_phoff && p->p_offset + p->p_filesz >= table_end;
    if (m->includes_phdrs && p->p_type == PT_LOAD)
      phdrs_taken = true;
  }
  qel_vma space(const elf_segment_map *m) const {
    return (m->includes_filehdr ? ehdr->e_ehsize : 0) +
           (m->includes_phdrs ? (qel_vma)ehdr->e_phnum * ehdr->e_phentsize : 0);
  }
};

void fill_from_input_header(elf_segment_map *m, const elf_internal_phdr *p, bool paddr_valid) {
  m->p_type = p->p_type;
  m->p_flags = p->p_flags;
  m->p_flags_valid = 1;
  m->p_paddr = p->p_paddr;
  m->p_paddr_valid = paddr_valid;
}

bool copy_program_header_map(qel_file *ibfd, qel_file *obfd) {
  const elf_internal_ehdr *iehdr = elf_elfheader(ibfd);
  const elf_internal_phdr *phdrs = elf_tdata(ibfd)->phdrs;
  bool paddr_valid = some_paddr_set(phdrs, iehdr->e_phnum);
  header_inclusion headers{iehdr};
  elf_segment_map *map = nullptr, **tail = &map;
  for (unsigned int i = 0; i < iehdr->e_phnum; i++) {
    const elf_internal_phdr *p = &phdrs[i];
    unsigned int count = 0;
    for (qel_section *isec = ibfd->sections; isec != nullptr; isec = isec->next)
      if (isec->output_section != nullptr && lies_in_segment(isec, p))
        count++;
    elf_segment_map *m = new_map_entry(obfd, count);
    if (m == nullptr)
      return false;
    fill_from_input_header(m, p, paddr_valid);
    m->p_align = p->p_align;
    m->p_align_valid = 1;
    m->p_vaddr_offset = 0;
    if (p->p_type == PT_ZAQ_RELRO) {
      m->p_size = p->p_memsz;
      m->p_size_valid = 1;
    }
    headers.apply(p, m);

    const qel_section *lowest = nullptr;
    for (qel_section *isec = ibfd->sections; isec != nullptr; isec = isec->next) {
      if (isec->output_section == nullptr || !lies_in_segment(isec, p))
        continue;
      m->sections[m->count++] = isec->output_section;
      if ((isec->flags & sec_alloc) == 0)
        continue;
      qel_vma offset_in_segment =
          (isec->flags & sec_load) != 0 ? (qel_vma)isec->filepos - p->p_offset : isec->vma - p->p_vaddr;
      if (isec->lma - p->p_paddr != offset_in_segment)
        m->p_paddr_valid = 0;
      if (lowest == nullptr || isec->lma < lowest->lma)
        lowest = isec;
    }
    if (m->includes_filehdr) {
      if (lowest != nullptr)
        m->header_size = lowest->vma - p->p_vaddr;
    } else if (!m->includes_phdrs && m->p_paddr_valid) {
      m->p_vaddr_offset = (lowest != nullptr ? lowest->lma : 0) - p->p_paddr;
    }
    *tail = m;
    tail = &m->next;
  }
  elf_tdata(obfd)->segment_map = map;
  return true;
}

// ---- The rewrite ----

// `value` rounded up to a power of two (wrapping as the addresses do).
qel_vma page_round_up(qel_vma value, qel_vma page) {
  return (value + page - 1) & ~(page - 1);
}

qel_vma segment_end(qel_vma start, const elf_internal_phdr &p) {
  return start + std::max(p.p_memsz, p.p_filesz);
}

bool starts_inside(qel_vma a, qel_vma b_start, qel_vma b_end) {
  return a >= b_start && a < b_end;
}

// Both the virtual and the physical ranges intersect.
bool loads_overlap(const elf_internal_phdr &a, const elf_internal_phdr &b) {
  qel_vma av = segment_end(a.p_vaddr, a), bv = segment_end(b.p_vaddr, b);
  qel_vma ap = segment_end(a.p_paddr, a), bp = segment_end(b.p_paddr, b);
  bool virtual_overlap = starts_inside(a.p_vaddr, b.p_vaddr, bv) || starts_inside(b.p_vaddr, a.p_vaddr, av);
  bool physical_overlap = starts_inside(a.p_paddr, b.p_paddr, bp) || starts_inside(b.p_paddr, a.p_paddr, ap);
  return virtual_overlap && physical_overlap;
}

// `into` grows to reach the end of `from`.
void grow_to_cover(elf_internal_phdr *into, const elf_internal_phdr &from) {
  qel_vma into_end = segment_end(into->p_vaddr, *into), from_end = segment_end(from.p_vaddr, from);
  if (from_end > into_end) {
    into->p_memsz += from_end - into_end;
    into->p_filesz += from_end - into_end;
  }
}

// Overlapping PT_LOAD headers become one: the one starting lower grows
// over the other, which is dropped. When an earlier header grew, the scan
// goes back to it: the headers before it are unchanged and still do not
// overlap one another, so starting again from the first would find the
// same.
void merge_overlapping_loads(elf_internal_phdr *phdrs, unsigned int count) {
  unsigned int i = 0;
  while (i < count) {
    elf_internal_phdr *current = &phdrs[i];
    unsigned int restart = count;
    if (current->p_type == PT_LOAD) {
      for (unsigned int j = 0; j < i; j++) {
        elf_internal_phdr *earlier = &phdrs[j];
        if (earlier->p_type != PT_LOAD || !loads_overlap(*current, *earlier))
          continue;
        if (earlier->p_vaddr < current->p_vaddr) {
          grow_to_cover(earlier, *current);
          current->p_type = PT_NULL;
          restart = j;
          break;
        }
        grow_to_cover(current, *earlier);
        earlier->p_type = PT_NULL;
      }
    }
    i = restart < count ? restart : i + 1;
  }
}

// The first scan: edits made to the input's program headers in memory.
void prepare_input_headers(qel_file *ibfd) {
  elf_internal_phdr *phdrs = elf_tdata(ibfd)->phdrs;
  unsigned int count = elf_elfheader(ibfd)->e_phnum;
  for (unsigned int i = 0; i < count; i++) {
    elf_internal_phdr *p = &phdrs[i];
    if (p->p_type == PT_INTERP && p->p_vaddr == 0 && p->p_paddr == 0 && p->p_memsz == 0 && p->p_filesz != 0) {
      for (qel_section *s = ibfd->sections; s != nullptr; s = s->next)
        if ((s->flags & sec_has_contents) != 0 && s->size != 0 && (qel_vma)s->filepos >= p->p_offset &&
            (qel_vma)s->filepos + s->size <= p->p_offset + p->p_filesz) {
          p->p_vaddr = s->vma;
          break;
        }
    }
    if (p->p_type == PT_ZAQ_RELRO)
      p->p_type = PT_NULL;
  }
  merge_overlapping_loads(phdrs, count);
}

bool contained(qel_vma start, qel_size size, qel_vma segment_start, const elf_internal_phdr &p) {
  return start >= segment_start && start - segment_start <= p.p_memsz && size <= p.p_memsz - (start - segment_start);
}

bool is_tls(const qel_section *s) {
  return (own_header(s)->sh_flags & SHF_TLS) != 0;
}

// Whether an input section belongs to the rebuilt entry of an input header.
bool is_candidate(const qel_section *isec, const elf_internal_phdr &p) {
  if (isec->segment_mark || elf_section_data_of(isec) == nullptr || p.p_type == PT_ZAQ_STACK)
    return false;
  bool tls = is_tls(isec);
  if ((p.p_type == PT_TLS && !tls) || (tls && p.p_type != PT_LOAD && p.p_type != PT_TLS))
    return false;
  if (p.p_type == PT_DYNAMIC && !((isec->size != 0 && isec->vma != p.p_vaddr) || strcmp(isec->name, ".dynamic") == 0))
    return false;
  if ((isec->flags & sec_alloc) != 0) {
    qel_size size = (tls && (isec->flags & sec_load) == 0 && p.p_type != PT_TLS) ? 0 : isec->size;
    if (p.p_paddr != 0 ? contained(isec->lma, size, p.p_paddr, p) : contained(isec->vma, size, p.p_vaddr, p))
      return true;
  }
  return own_header(isec)->sh_type == SHT_NOTE && p.p_type == PT_NOTE && (qel_vma)isec->filepos >= p.p_offset &&
         (qel_vma)isec->filepos - p.p_offset <= p.p_filesz &&
         isec->size <= p.p_filesz - ((qel_vma)isec->filepos - p.p_offset);
}

struct section_pair {
  qel_section *input;
  qel_section *output;
};

// What the rewrite keeps across the input's headers.
struct rewrite_state {
  qel_file *ibfd;
  qel_file *obfd;
  qel_vma maxpagesize;
  bool paddr_valid;
  bool zero_paddr;  // the output's back end wants physical addresses of 0
  header_inclusion headers;
  elf_segment_map *map = nullptr;
  elf_segment_map **tail = &map;
  unsigned int entries = 0;
  elf_segment_map *phdr_entry = nullptr;  // the entry that holds the program headers
  unsigned int phdr_estimate = 0;

  void append(elf_segment_map *m) {
    *tail = m;
    tail = &m->next;
    entries++;
  }
};

bool first_member_misplaced(rewrite_state &st, const elf_segment_map *m, const qel_section *osec) {
  if (osec->lma == m->p_paddr + st.headers.space(m))
    return false;
  _qel_error_handler("%B: cannot rebuild the program headers: section `%s' does not start at its segment's load "
                     "address",
                     st.ibfd, osec->name);
  qel_set_error(error_bad_value);
  return true;
}

// Fills entries from `m` on with the sections not yet taken: each takes
// the sections that lie within the input segment's size from its load
// address without a page gap or an overlap; a new entry of the same kind
// starts at the first that did not fit.
bool distribute_sections(rewrite_state &st, const elf_internal_phdr &p, elf_segment_map *m,
                         std::vector<section_pair> &pairs) {
  size_t left = pairs.size();
  for (;;) {
    bool suggested = false;
    qel_vma suggested_lma = 0;
    const qel_section *prev = nullptr;
    for (section_pair &pair : pairs) {
      if (pair.input->segment_mark)
        continue;
      qel_section *o = pair.output;
      bool fits = contained(o->lma, o->size, m->p_paddr, p);
      if (fits && prev != nullptr) {
        qel_vma prev_end = prev->lma + prev->size;
        if (page_round_up(o->lma, st.maxpagesize) > page_round_up(prev_end, st.maxpagesize) || o->lma < prev_end)
          fits = false;
      }
      if (fits && prev == nullptr && first_member_misplaced(st, m, o))
        return false;
      if (!fits) {
        if (!suggested) {
          suggested = true;
          suggested_lma = o->lma;
        }
        continue;
      }
      m->sections[m->count++] = o;
      pair.input->segment_mark = 1;
      prev = o;
      left--;
    }
    QEL_ASSERT(module, m->count > 0);
    if (m->count == 0) {
      qel_set_error(error_bad_value);
      return false;
    }
    st.append(m);
    if (left == 0)
      return true;
    elf_segment_map *next = new_map_entry(st.obfd, (unsigned int)pairs.size());
    if (next == nullptr)
      return false;
    next->p_type = m->p_type;
    next->p_flags = m->p_flags;
    next->p_flags_valid = 1;
    next->p_paddr = suggested_lma;
    next->p_paddr_valid = m->p_paddr_valid;
    m = next;
  }
}

bool rewrite_one_header(rewrite_state &st, const elf_internal_phdr &p) {
  std::vector<section_pair> pairs;
  bool first_has_output = true, first = true;
  for (qel_section *isec = st.ibfd->sections; isec != nullptr; isec = isec->next) {
    if (!is_candidate(isec, p))
      continue;
    if (first)
      first_has_output = isec->output_section != nullptr;
    first = false;
    if (isec->output_section != nullptr)
      pairs.push_back({isec, isec->output_section});
  }
  elf_segment_map *m = new_map_entry(st.obfd, (unsigned int)pairs.size());
  if (m == nullptr)
    return false;
  m->p_type = p.p_type;
  m->p_flags = p.p_flags;
  m->p_flags_valid = 1;
  if (first_has_output) {
    m->p_paddr = p.p_paddr;
    m->p_paddr_valid = st.paddr_valid;
  }
  st.headers.apply(&p, m);
  if (pairs.empty()) {
    if (p.p_type == PT_LOAD)
      _qel_error_handler("%B: warning: Empty loadable segment detected, is this intentional ?\n", st.ibfd);
    st.append(m);
    return true;
  }

  qel_vma paddr = m->p_paddr;
  if (!m->p_paddr_valid && !st.zero_paddr && p.p_vaddr != 0 && pairs[0].output->lma != 0 &&
      pairs[0].output->lma == p.p_vaddr + st.headers.space(m))
    paddr = m->p_paddr = p.p_vaddr;

  bool matched = false, suggested = false;
  qel_vma matching_lma = 0, suggested_lma = 0;
  bool core_notes = st.ibfd->format == format_core && p.p_type == PT_NOTE;
  for (const section_pair &pair : pairs) {
    qel_section *o = pair.output;
    bool taken = contained(o->lma, o->size, paddr, p) || (core_notes && own_header(o)->sh_type == SHT_NOTE) ||
                 (st.zero_paddr && contained(o->vma, o->size, p.p_vaddr, p));
    if (taken) {
      if (!matched || o->lma < matching_lma)
        matching_lma = o->lma;
      matched = true;
    } else if (!suggested) {
      suggested_lma = o->lma;
      suggested = true;
    }
  }

  if (!suggested) {
    // Every section fits where it is.
    for (const section_pair &pair : pairs)
      m->sections[m->count++] = pair.output;
    if (m->p_paddr_valid && !st.zero_paddr && matching_lma != m->p_paddr && !m->includes_filehdr && !m->includes_phdrs)
      m->p_vaddr_offset = matching_lma - m->p_paddr;
    st.append(m);
    return true;
  }

  m->p_paddr = matched ? matching_lma : suggested_lma;
  const elf_internal_ehdr *iehdr = elf_elfheader(st.ibfd);
  if (m->includes_filehdr) {
    if (m->p_paddr < iehdr->e_ehsize)
      m->includes_filehdr = m->includes_phdrs = 0;
    else
      m->p_paddr -= iehdr->e_ehsize;
  }
  if (m->includes_phdrs) {
    qel_vma table = (qel_vma)iehdr->e_phnum * iehdr->e_phentsize;
    if (m->p_paddr < table) {
      m->includes_filehdr = m->includes_phdrs = 0;
    } else {
      m->p_paddr -= table;
      st.phdr_entry = m;
      st.phdr_estimate = iehdr->e_phnum;
    }
  }
  return distribute_sections(st, p, m, pairs);
}

bool rewrite_elf_program_header(qel_file *ibfd, qel_file *obfd) {
  const elf_internal_ehdr *iehdr = elf_elfheader(ibfd);
  elf_internal_phdr *phdrs = elf_tdata(ibfd)->phdrs;
  const elf_backend_data *obed = get_elf_backend_data(obfd);
  rewrite_state st{ibfd,
                   obfd,
                   obed->max_page_size != 0 ? obed->max_page_size : 1,
                   some_paddr_set(phdrs, iehdr->e_phnum),
                   obed->has(elf_backend_want_p_paddr_set_to_zero),
                   header_inclusion{iehdr}};
  for (qel_section *s = ibfd->sections; s != nullptr; s = s->next)
    s->segment_mark = 0;
  prepare_input_headers(ibfd);
  for (unsigned int i = 0; i < iehdr->e_phnum; i++)
    if (phdrs[i].p_type != PT_NULL && !rewrite_one_header(st, phdrs[i]))
      return false;
  elf_tdata(obfd)->segment_map = st.map;
  if (st.phdr_entry != nullptr && st.entries > st.phdr_estimate)
    st.phdr_entry->p_paddr -= (qel_vma)(st.entries - st.phdr_estimate) * iehdr->e_phentsize;
  return true;
}

}  // namespace

bool _qel_elf_copy_private_header_data(qel_file *ibfd, qel_file *obfd) {
  if (!both_elf(ibfd, obfd) || elf_tdata(ibfd) == nullptr || elf_tdata(obfd) == nullptr)
    return true;
  if (elf_tdata(obfd)->segment_map == nullptr && elf_tdata(ibfd)->phdrs != nullptr &&
      elf_elfheader(ibfd)->e_phnum != 0) {
    bool ok = headers_must_be_rewritten(ibfd, obfd) ? rewrite_elf_program_header(ibfd, obfd)
                                                    : copy_program_header_map(ibfd, obfd);
    if (!ok)
      return false;
  }
  return _qel_elf_fixup_group_sections(ibfd, nullptr);
}
