// The segment map: the program headers of an executable or shared object,
// each with the output sections it covers, built from the allocated
// sections when the script gives no PHDRS command.
#include <cstdlib>
#include <cstring>

#include "qel/elf/elf-write.h"

namespace {

// Turns the allocated output sections, sorted by address, into a linked list of segment entries,
// PT_LOADs first cut where needs_new_segment or a linker callback says so, then the
// special-purpose entries. _qel_elf_map_sections_to_segments drives this: it builds the list only
// if tdata->segment_map is still null, prunes it, lets the backend change it and then fixes
// program_header_size. Entries recorded through _qel_elf_record_phdr must therefore be in place
// before that call. The lookup of a section's segment walks the same list in step with the phdrs
// array, so the two must keep the same order.
constexpr const char *module = "qel/elf";

bool has_prefix(const char *name, const char *prefix) {
  return strncmp(name, prefix, strlen(prefix)) == 0;
}

// The entry comes zeroed, and callers rely on that: next is null, so an appended entry ends the
// list, and flags or valid bits they don't set read as 0.
elf_segment_map *new_entry(qel_file *abfd, unsigned int count) {
  return static_cast<elf_segment_map *>(qel_zalloc(abfd, elf_segment_map_size(count)));
}

// A .tbss: thread-local storage without file contents.
bool is_tbss(const qel_section *s) {
  return (s->flags & (sec_thread_local | sec_load)) == sec_thread_local;
}

uint64_t address_mask(qel_file *abfd) {
  unsigned int bits = qel_arch_bits_per_address(abfd);
  if (bits == 0)
    bits = elf_size_of(abfd)->address_bits;
  // A shift by 64 would be undefined, so full-width addresses take the all-ones branch; 32 bits
  // give 0xffffffff.
  return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
}

// `*pm` is the address of the list's last link, so appending needs no walk and the order of calls
// becomes the order of the program headers.
void append(elf_segment_map ***pm, elf_segment_map *m) {
  **pm = m;
  *pm = &m->next;
}

// Decides whether `hdr` must start a new PT_LOAD after `last`.
bool needs_new_segment(qel_file *abfd, const qel_section *last, qel_vma last_size, const qel_section *hdr,
                       qel_vma maxpagesize, bool writable, uint64_t addr_mask) {
  if (last == nullptr)
    return false;
  // A segment has a single load address and a single virtual address, so all its sections must
  // share the same distance between the two.
  if (last->lma - last->vma != hdr->lma - hdr->vma)
    return true;
  qel_vma last_end = last->lma + last_size;
  // Sections arrive sorted by lma, so a start below last_end is an overlap. The second test
  // catches a wrap: with 32-bit addresses, 0xfffff000 plus 0x2000 masks to 0x1000, below the
  // start.
  if (hdr->lma < last_end || (last_end & addr_mask) < last->lma)
    return true;
  // Rounding up with a mask needs a power of two as maxpagesize. Both sums saturate at the highest
  // address, since a wrapped value would make a gap appear where there is none.
  qel_vma rounded;
  if (__builtin_add_overflow(last_end, maxpagesize - 1, &rounded))
    rounded = ~qel_vma{0};
  else
    rounded &= ~(maxpagesize - 1);
  qel_vma end;
  if (__builtin_add_overflow(rounded, maxpagesize, &end))
    end = ~qel_vma{0};
  // Splits when at least one whole page lies unused between the sections. With 0x1000 pages and
  // last_end 0x1234, rounded is 0x2000 and end 0x3000: a section at 0x3000 starts a new segment,
  // one at 0x2800 does not.
  if (end > last->lma && end <= hdr->lma)
    return true;
  // Within a segment the zero-filled part can only follow the file contents, so loaded data after
  // an unloaded section needs a segment of its own.
  if ((last->flags & (sec_load | sec_thread_local)) == 0 && (hdr->flags & (sec_load | sec_thread_local)) != 0)
    return true;
  if ((abfd->flags & d_paged) == 0)
    return false;
  // The first writable section leaves a read-only segment unless it shares a page with the last
  // byte before it. With 0x1000 pages and last_end 0x1800, a section at 0x1900 stays and one at
  // 0x2000 splits.
  if (!writable && (hdr->flags & sec_readonly) == 0 &&
      ((last_end - 1) & ~(maxpagesize - 1)) != (hdr->lma & ~(maxpagesize - 1)))
    return true;
  return false;
}

}  // namespace

// A qsort comparator over pointers to sections: load address, then virtual address, then unloaded
// sections last, then size, then target_index.
int elf_sort_sections(const void *arg1, const void *arg2) {
  const qel_section *sec1 = *static_cast<const qel_section *const *>(arg1);
  const qel_section *sec2 = *static_cast<const qel_section *const *>(arg2);

  if (sec1->lma < sec2->lma)
    return -1;
  if (sec1->lma > sec2->lma)
    return 1;
  if (sec1->vma < sec2->vma)
    return -1;
  if (sec1->vma > sec2->vma)
    return 1;

  // A .tbss has the thread-local flag and so counts as loaded here, which keeps it ahead of
  // ordinary unloaded sections at the same address.
  bool unloaded1 = (sec1->flags & (sec_load | sec_thread_local)) == 0;
  bool unloaded2 = (sec2->flags & (sec_load | sec_thread_local)) == 0;
  if (unloaded1) {
    if (!unloaded2)
      return 1;
    if (sec1->target_index != sec2->target_index)
      return sec1->target_index - sec2->target_index;
  } else if (unloaded2) {
    return -1;
  }

  // Empty sections go first at a shared address. Were one of size 0x10 at 0x2000 placed before an
  // empty one at 0x2000, its end 0x2010 would look like an overlap. A .tbss counts as empty too.
  qel_size size1 = (sec1->flags & sec_load) ? sec1->size : 0;
  qel_size size2 = (sec2->flags & sec_load) ? sec2->size : 0;
  if (size1 < size2)
    return -1;
  if (size1 > size2)
    return 1;
  // qsort is not stable, so the section index settles the remaining ties and keeps the output
  // reproducible.
  return sec1->target_index - sec2->target_index;
}

// Estimates the size of the program headers before a map exists, by counting the entries that the
// sections and link options call for.
qel_size get_program_header_size(qel_file *abfd, qel_link_info *info) {
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  size_t segs = 2;

  qel_section *s = qel_get_section_by_name(abfd, ".interp");
  // A loaded .interp brings two entries, PT_PHDR and PT_INTERP.
  if (s != nullptr && (s->flags & sec_load))
    segs += 2;
  if (qel_get_section_by_name(abfd, ".dynamic") != nullptr)
    ++segs;
  if (info != nullptr && info->relro)
    ++segs;
  if (elf_tdata(abfd)->eh_frame_hdr_section != nullptr)
    ++segs;
  if (elf_tdata(abfd)->stack_flags != 0)
    ++segs;

  for (s = abfd->sections; s != nullptr; s = s->next) {
    if ((s->flags & sec_load) != 0 && has_prefix(s->name, ".note")) {
      ++segs;
      // A run of neighbouring 4-aligned notes shares one PT_NOTE, so alignment powers 2, 2, 3
      // count as two entries.
      if (s->alignment_power == 2)
        while (s->next != nullptr && s->next->alignment_power == 2 && (s->next->flags & sec_load) != 0 &&
               has_prefix(s->next->name, ".note"))
          s = s->next;
    }
  }
  for (s = abfd->sections; s != nullptr; s = s->next) {
    if (s->flags & sec_thread_local) {
      ++segs;
      // One PT_TLS covers all thread-local sections, so the first one found settles the count.
      break;
    }
  }

  if (bed->additional_program_headers != nullptr) {
    int a = bed->additional_program_headers(abfd, info);
    if (a == -1)
      _qel_abort(module, __LINE__, "get_program_header_size");
    segs += (size_t)a;
  }
  return segs * bed->size_info->phdr_size;
}

// Covers the half-open range [from, to) of the sorted array: from 2 and to 5 give three sections
// in slots 0 to 2. The headers can only go into the mapping that starts at section 0.
elf_segment_map *make_mapping(qel_file *abfd, qel_section **sections, unsigned int from, unsigned int to, bool phdr) {
  elf_segment_map *m = new_entry(abfd, to - from);
  if (m == nullptr)
    return nullptr;
  m->p_type = PT_LOAD;
  for (unsigned int i = from; i < to; i++)
    m->sections[i - from] = sections[i];
  m->count = to - from;
  if (from == 0 && phdr) {
    m->includes_filehdr = 1;
    m->includes_phdrs = 1;
  }
  return m;
}

elf_segment_map *_qel_elf_make_dynamic_segment(qel_file *abfd, qel_section *dynsec) {
  elf_segment_map *m = new_entry(abfd, 1);
  if (m == nullptr)
    return nullptr;
  m->p_type = PT_DYNAMIC;
  m->count = 1;
  m->sections[0] = dynsec;
  return m;
}

namespace {

// Steps of the map built from the sections alone.
bool build_map(qel_file *abfd, qel_link_info *info) {
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  elf_obj_data *tdata = elf_tdata(abfd);
  elf_segment_map *mfirst = nullptr;
  elf_segment_map **pm = &mfirst;
  elf_segment_map *m;

  auto **sections = static_cast<qel_section **>(
      qel_malloc2(abfd->section_count > 0 ? abfd->section_count : 1, sizeof(qel_section *)));
  if (sections == nullptr)
    return false;

  uint64_t addr_mask = address_mask(abfd);
  // End of a section that runs past the top of the address space, after masking: at 0xfffff000
  // with size 0x3000 and 32-bit addresses it is 0x2000. Addresses below it are taken by that
  // section.
  qel_vma wrap_to = 0;
  unsigned int count = 0;
  for (qel_section *s = abfd->sections; s != nullptr; s = s->next) {
    if ((s->flags & sec_alloc) == 0)
      continue;
    if (count >= abfd->section_count) {
      QEL_ASSERT(module, false);
      break;
    }
    sections[count++] = s;
    if (((s->lma + s->size) & addr_mask) < (s->lma & addr_mask))
      wrap_to = (s->lma + s->size) & addr_mask;
  }
  // needs_new_segment compares direct neighbours only, so the array must be in address order
  // first.
  qsort(sections, count, sizeof(qel_section *), elf_sort_sections);

  // Releases just the temporary array. tdata->segment_map is written at the very end, so a failure
  // leaves it null.
  auto fail = [&]() {
    free(sections);
    return false;
  };

  qel_section *interp = qel_get_section_by_name(abfd, ".interp");
  // ELF wants PT_PHDR and PT_INTERP ahead of any PT_LOAD, so they are appended before the loop
  // over the sections.
  if (interp != nullptr && (interp->flags & sec_load)) {
    m = new_entry(abfd, 0);
    if (m == nullptr)
      return fail();
    m->p_type = PT_PHDR;
    m->p_flags = PF_R | PF_X;
    m->p_flags_valid = 1;
    m->includes_phdrs = 1;
    append(&pm, m);

    m = new_entry(abfd, 1);
    if (m == nullptr)
      return fail();
    m->p_type = PT_INTERP;
    m->count = 1;
    m->sections[0] = interp;
    append(&pm, m);
  }

  qel_vma maxpagesize = bed->max_page_size;
  // The value serves as a divisor and in page masks; 1 keeps both defined and makes every address
  // a page start.
  if (maxpagesize == 0)
    maxpagesize = 1;
  qel_section *dynsec = qel_get_section_by_name(abfd, ".dynamic");
  if (dynsec != nullptr && (dynsec->flags & sec_load) == 0)
    dynsec = nullptr;

  if (count > 0) {
    qel_size phdr_size = tdata->program_header_size;
    if (phdr_size == elf_program_header_size_unset)
      phdr_size = get_program_header_size(abfd, info);
    qel_vma first = sections[0]->lma & addr_mask;
    bool phdr_in_segment = (abfd->flags & d_paged) != 0 && first >= phdr_size &&
                           first % maxpagesize >= phdr_size % maxpagesize && (first & ~(maxpagesize - 1)) >= wrap_to;

    qel_section *last = nullptr;
    qel_vma last_size = 0;
    unsigned int phdr_index = 0;
    bool writable = false;
    for (unsigned int i = 0; i < count; i++) {
      qel_section *hdr = sections[i];
      bool new_segment = needs_new_segment(abfd, last, last_size, hdr, maxpagesize, writable, addr_mask);
      // The callback gets the computed decision and has the last word. It is not asked about the
      // first section, which has no predecessor.
      if (last != nullptr && info != nullptr && info->callbacks != nullptr &&
          info->callbacks->override_segment_assignment != nullptr)
        new_segment = info->callbacks->override_segment_assignment(info, abfd, hdr, last, new_segment);

      if (!new_segment) {
        if ((hdr->flags & sec_readonly) == 0)
          writable = true;
      } else {
        // Closes the segment that ends before section i. With five sections and a break at 2, this
        // makes [0, 2) and the call after the loop makes [2, 5).
        m = make_mapping(abfd, sections, phdr_index, i, phdr_in_segment);
        if (m == nullptr)
          return fail();
        append(&pm, m);
        writable = (hdr->flags & sec_readonly) == 0;
        phdr_index = i;
        // The headers can sit in the first PT_LOAD only.
        phdr_in_segment = false;
      }
      last = hdr;
      // A .tbss counts as empty here because the section after it may start at the same address,
      // which would otherwise look like an overlap.
      last_size = is_tbss(hdr) ? 0 : hdr->size;
    }

    // A lone .tbss at the end occupies no address space of its own.
    if (!(phdr_index == count - 1 && is_tbss(sections[phdr_index]))) {
      m = make_mapping(abfd, sections, phdr_index, count, phdr_in_segment);
      if (m == nullptr)
        return fail();
      append(&pm, m);
    }
  }

  if (dynsec != nullptr) {
    m = _qel_elf_make_dynamic_segment(abfd, dynsec);
    if (m == nullptr)
      return fail();
    append(&pm, m);
  }

  // One PT_NOTE per run of adjacent 4-aligned note sections.
  for (qel_section *s = abfd->sections; s != nullptr; s = s->next) {
    if ((s->flags & sec_load) == 0 || !has_prefix(s->name, ".note"))
      continue;
    unsigned int n = 1;
    qel_section *s2 = s;
    if (s->alignment_power == 2) {
      // A note joins the run only if it starts exactly at the previous end rounded up to 4: after
      // 0x200 with size 0x22 it must start at 0x224.
      while (s2->next != nullptr && s2->next->alignment_power == 2 && (s2->next->flags & sec_load) != 0 &&
             has_prefix(s2->next->name, ".note") && s2->next->lma == ((s2->lma + s2->size + 3) & ~(qel_vma)3)) {
        s2 = s2->next;
        n++;
      }
    }
    m = new_entry(abfd, n);
    if (m == nullptr)
      return fail();
    m->p_type = PT_NOTE;
    m->count = n;
    for (unsigned int j = 0; j < n; j++, s = s->next) {
      m->sections[j] = s;
      QEL_ASSERT(module, (s->flags & sec_thread_local) == 0);
    }
    // Returns to the last section of the run, so the loop's own step moves to the first one after
    // it.
    s = s2;
    append(&pm, m);
  }

  {
    unsigned int tls_count = 0;
    qel_section *first_tls = nullptr;
    for (qel_section *s = abfd->sections; s != nullptr; s = s->next)
      if (s->flags & sec_thread_local) {
        if (first_tls == nullptr)
          first_tls = s;
        tls_count++;
      }
    if (tls_count > 0) {
      m = new_entry(abfd, tls_count);
      if (m == nullptr)
        return fail();
      m->p_type = PT_TLS;
      m->count = tls_count;
      qel_section *s = first_tls;
      // Takes tls_count sections in a row from the first, which relies on the thread-local
      // sections being adjacent in the section list.
      for (unsigned int j = 0; j < tls_count && s != nullptr; j++, s = s->next) {
        QEL_ASSERT(module, (s->flags & sec_thread_local) != 0);
        m->sections[j] = s;
      }
      m->p_flags = PF_R;
      m->p_flags_valid = 1;
      append(&pm, m);
    }
  }

  qel_section *eh_frame_hdr = tdata->eh_frame_hdr_section;
  if (eh_frame_hdr != nullptr) {
    // The recorded section may be a linker input; the segment must name the output section that
    // holds it.
    qel_section *out = eh_frame_hdr->output_section != nullptr ? eh_frame_hdr->output_section : eh_frame_hdr;
    if (out->flags & sec_load) {
      m = new_entry(abfd, 1);
      if (m == nullptr)
        return fail();
      m->p_type = PT_ZAQ_EH_FRAME;
      m->count = 1;
      m->sections[0] = out;
      append(&pm, m);
    }
  }

  if (tdata->stack_flags != 0) {
    m = new_entry(abfd, 0);
    if (m == nullptr)
      return fail();
    m->p_type = PT_ZAQ_STACK;
    m->p_flags = (uint32_t)tdata->stack_flags;
    m->p_flags_valid = 1;
    append(&pm, m);
  }

  if (info != nullptr && info->relro) {
    for (elf_segment_map *lm = mfirst; lm != nullptr; lm = lm->next) {
      if (lm->p_type != PT_LOAD || lm->count == 0 || lm->sections[0]->vma < info->relro_start ||
          lm->sections[0]->vma >= info->relro_end)
        continue;
      int i = (int)lm->count - 1;
      // Skips trailing sections without file contents, such as .bss, to find the last one that has
      // them.
      while (i >= 0 && (lm->sections[i]->flags & (sec_load | sec_has_contents)) != (sec_load | sec_has_contents))
        i--;
      if (i < 0)
        continue;
      // The entry is made only if those contents reach relro_end. For a range of 0x3000 to 0x4000,
      // a last section ending at 0x4000 qualifies and one ending at 0x3f00 does not.
      if (lm->sections[i]->vma + lm->sections[i]->size >= info->relro_end) {
        m = new_entry(abfd, 0);
        if (m == nullptr)
          return fail();
        m->p_type = PT_ZAQ_RELRO;
        m->p_flags = PF_R;
        m->p_flags_valid = 1;
        append(&pm, m);
        break;
      }
    }
  }

  free(sections);
  tdata->segment_map = mfirst;
  return true;
}

}  // namespace

bool _qel_elf_map_sections_to_segments(qel_file *abfd, qel_link_info *info) {
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  elf_obj_data *tdata = elf_tdata(abfd);
  bool no_user_phdrs = tdata->segment_map == nullptr;
  // The link information has no record of whether the script gave PHDRS;
  // the driver knows it from its own statements.

  if (no_user_phdrs && abfd->section_count != 0) {
    if (!build_map(abfd, info))
      return false;
  }

  for (elf_segment_map **m = &tdata->segment_map; *m != nullptr;) {
    elf_segment_map *e = *m;
    unsigned int kept = 0;
    for (unsigned int i = 0; i < e->count; i++) {
      qel_section *s = e->sections[i];
      if ((s->flags & sec_exclude) != 0 || (e->p_type == PT_LOAD && (s->flags & sec_alloc) == 0))
        continue;
      // Compacts the array in place; kept never exceeds i, so no unread slot is overwritten.
      e->sections[kept++] = s;
    }
    e->count = kept;
    // Emptied PT_LOADs are unlinked from a map built here, while those recorded beforehand stay
    // even without sections.
    if (no_user_phdrs && e->p_type == PT_LOAD && e->count == 0)
      *m = e->next;
    else
      m = &e->next;
  }

  if (bed->modify_segment_map != nullptr && !bed->modify_segment_map(abfd, info))
    return false;

  unsigned int n = 0;
  for (elf_segment_map *e = tdata->segment_map; e != nullptr; e = e->next)
    n++;
  // Counted after the backend hook, which may add or remove entries; the result replaces any
  // earlier estimate.
  tdata->program_header_size = (qel_size)n * bed->size_info->phdr_size;
  return true;
}

elf_internal_phdr *_qel_elf_find_segment_containing_section(qel_file *abfd, qel_section *section) {
  elf_obj_data *tdata = elf_tdata(abfd);
  elf_internal_phdr *p = tdata->phdrs;
  if (p == nullptr)
    return nullptr;
  // The first match in list order wins. In a map built above, .dynamic is thus found in its
  // PT_LOAD before PT_DYNAMIC, but .interp in PT_INTERP.
  for (elf_segment_map *m = tdata->segment_map; m != nullptr; m = m->next, p++)
    for (unsigned int i = m->count; i-- > 0;)
      if (m->sections[i] == section)
        return p;
  return nullptr;
}

// Appends one ready-made entry to the file's map. The section pointers are copied, so the caller
// keeps its `secs` array.
bool _qel_elf_record_phdr(qel_file *abfd, unsigned long type, bool flags_valid, flagword flags, bool at_valid,
                          qel_vma at, bool includes_filehdr, bool includes_phdrs, unsigned int count,
                          qel_section **secs) {
  elf_segment_map *m = new_entry(abfd, count);
  if (m == nullptr)
    return false;
  m->p_type = (uint32_t)type;
  m->p_flags = flags;
  m->p_paddr = at;
  m->p_flags_valid = flags_valid ? 1 : 0;
  m->p_paddr_valid = at_valid ? 1 : 0;
  m->includes_filehdr = includes_filehdr ? 1 : 0;
  m->includes_phdrs = includes_phdrs ? 1 : 0;
  m->count = count;
  if (count > 0)
    memcpy(m->sections, secs, count * sizeof(qel_section *));

  elf_segment_map **pm = &elf_tdata(abfd)->segment_map;
  while (*pm != nullptr)
    pm = &(*pm)->next;
  *pm = m;
  return true;
}

namespace {

// Its constructor sets the hook during static initialisation, so callers reach the recorder
// without naming it.
struct install_record_phdr {
  install_record_phdr() { qel_elf_hooks.record_phdr = _qel_elf_record_phdr; }
} record_phdr_installer;

}  // namespace
