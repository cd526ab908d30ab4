// The file layout of ELF output: file positions of every section header
// and program header. A relocatable object packs its sections after the
// file header; an executable, shared object or core file is laid out by its
// segment map so that file offset and address agree modulo the page size.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qel/elf/elf-write.h"
#include "qel/elflink/elflink.h"

namespace {

// A file position moved on by a size read from an input: a corrupt size
// (up to 2^64) stops at the largest position instead of overflowing; the
// write or read at such a position then fails with its own message.
file_ptr advance_file_position(file_ptr off, uint64_t size) {
  file_ptr r;
  // The size is compared before the cast: 2^63 would turn negative as a file_ptr, and the addition
  // would then move the position backwards without overflowing.
  if (size > (uint64_t)INT64_MAX || __builtin_add_overflow(off, (file_ptr)size, &r))
    return INT64_MAX;
  return r;
}

}  // namespace

namespace {

constexpr const char *module = "qel/elf";

elf_internal_shdr *own_header(qel_section *sec) {
  return &elf_section_data_of(sec)->own_shdr;
}

uint64_t align_of_power(unsigned int power) {
  // A shift by 64 or more is undefined for a 64-bit value, so such powers give 0. Power 12 gives
  // 4096.
  return power < 64 ? uint64_t{1} << power : 0;
}

bool is_reloc_type(uint32_t type) {
  return type == SHT_REL || type == SHT_RELA;
}

// Headers placed after the section header table: relocation sections that
// are not sections of their own, and the symbol and string tables. Their
// offset is offset_placed_later until they are placed.
constexpr uint64_t offset_placed_later = ~uint64_t{0};

// A relocation header with a section of its own is laid out in turn like other sections; only one
// without is put off. Callers start at index 1, so a table index that is 0 matches nothing.
bool placed_later(const elf_obj_data *tdata, unsigned int i, const elf_internal_shdr *hdr) {
  return (is_reloc_type(hdr->sh_type) && hdr->section == nullptr) || i == tdata->symtab_section ||
         i == tdata->symtab_shndx_section || i == tdata->strtab_section;
}

void print_segment_map(const elf_segment_map *m) {
  // Flushing stdout first, and stderr at the end, keeps this text in order with other output when
  // both go to the same place.
  fflush(stdout);
  const char *pt = get_segment_type(m->p_type);
  char buf[32];
  if (pt == nullptr) {
    // Unnamed types are shown relative to their range: 0x70000003 prints as "LOPROC+0000003".
    // Types outside both ranges print as plain hex. `buf` is declared outside this block because
    // `pt` still points into it below.
    if (m->p_type >= PT_LOPROC && m->p_type <= PT_HIPROC)
      snprintf(buf, sizeof buf, "LOPROC+%7.7x", m->p_type - PT_LOPROC);
    else if (m->p_type >= PT_LOOS && m->p_type <= PT_HIOS)
      snprintf(buf, sizeof buf, "LOOS+%7.7x", m->p_type - PT_LOOS);
    else
      snprintf(buf, sizeof buf, "%8.8x", m->p_type);
    pt = buf;
  }
  fprintf(stderr, "%s:", pt);
  for (unsigned int j = 0; j < m->count; j++)
    fprintf(stderr, " %s", m->sections[j]->name);
  putc('\n', stderr);
  fflush(stderr);
}

// A zero length succeeds without a seek or an allocation. Otherwise the whole gap is allocated at
// once, and the buffer is freed whether or not the write worked.
bool write_zeros(qel_file *abfd, file_ptr pos, qel_size len) {
  if (len == 0)
    return true;
  void *buf = qel_zmalloc(len);
  if (buf == nullptr)
    return false;
  bool ok = qel_seek(abfd, pos, SEEK_SET) == 0 && qel_bwrite(buf, len, abfd) == len;
  free(buf);
  return ok;
}

// Such a section has a size but takes no room in a PT_LOAD; only PT_TLS counts it. The size rules
// below depend on this test.
bool is_tbss_header(const elf_internal_shdr *h) {
  return h->sh_type == SHT_NOBITS && (h->sh_flags & SHF_TLS) != 0;
}

// Size of a section in a segment: a .tbss takes none outside PT_TLS.
qel_vma size_in_segment(qel_section *sec, const elf_internal_phdr *p) {
  const elf_internal_shdr *h = own_header(sec);
  return (is_tbss_header(h) && p->p_type != PT_TLS) ? 0 : h->sh_size;
}

}  // namespace

// Returns null for a type without a name, so the caller must format the number itself.
const char *get_segment_type(uint32_t p_type) {
  switch (p_type) {
  case PT_NULL: return "NULL";
  case PT_LOAD: return "LOAD";
  case PT_DYNAMIC: return "DYNAMIC";
  case PT_INTERP: return "INTERP";
  case PT_NOTE: return "NOTE";
  case PT_SHLIB: return "SHLIB";
  case PT_PHDR: return "PHDR";
  case PT_TLS: return "TLS";
  case PT_ZAQ_EH_FRAME: return "EH_FRAME";
  case PT_ZAQ_STACK: return "STACK";
  case PT_ZAQ_RELRO: return "RELRO";
  default: return nullptr;
  }
}

// Tests kind, then file range, then addresses, then a special case for PT_DYNAMIC. With `strict`
// the section must start before the segment's end. For a segment at offset 0x1000 with p_filesz
// 0x200, an empty section at 0x1200 has rel 0x200: it passes normally but fails strictly, as 0x200
// > 0x1ff.
bool elf_section_in_segment(const elf_internal_shdr *h, const elf_internal_phdr *p, bool check_vma, bool strict) {
  qel_vma size = (is_tbss_header(h) && p->p_type != PT_TLS) ? 0 : h->sh_size;
  bool tls = (h->sh_flags & SHF_TLS) != 0;
  // Kind.
  if (tls) {
    if (p->p_type != PT_TLS && p->p_type != PT_ZAQ_RELRO && p->p_type != PT_LOAD)
      return false;
  } else if (p->p_type == PT_TLS || p->p_type == PT_PHDR) {
    return false;
  }
  // File range.
  if (h->sh_type != SHT_NOBITS) {
    // The start is compared before subtracting, since the values are unsigned and `rel` would wrap
    // to a huge number.
    if (h->sh_offset < p->p_offset)
      return false;
    qel_vma rel = h->sh_offset - p->p_offset;
    // The zero test must come first, as p_filesz - 1 would wrap for an empty segment and let every
    // offset through.
    if (strict && (p->p_filesz == 0 || rel > p->p_filesz - 1))
      return false;
    // Written as a comparison with the room left, not as rel + size, so that a huge section size
    // cannot overflow the sum and appear to fit.
    if (rel > p->p_filesz || size > p->p_filesz - rel)
      return false;
  }
  // Address range.
  if (check_vma && (h->sh_flags & SHF_ALLOC) != 0) {
    // Sections without SHF_ALLOC have no meaningful address and are judged by file range alone.
    // Callers clear `check_vma` when overlays share addresses.
    if (h->sh_addr < p->p_vaddr)
      return false;
    qel_vma rel = h->sh_addr - p->p_vaddr;
    if (strict && (p->p_memsz == 0 || rel > p->p_memsz - 1))
      return false;
    if (rel > p->p_memsz || size > p->p_memsz - rel)
      return false;
  }
  // An empty section never matches at the start or end of a nonempty
  // PT_DYNAMIC.
  if (p->p_type == PT_DYNAMIC && h->sh_size == 0 && p->p_memsz != 0) {
    // Both positions must lie strictly inside. A NOBITS section is excused from the file half, and
    // one without SHF_ALLOC from the address half.
    bool in_file = h->sh_type == SHT_NOBITS || (h->sh_offset > p->p_offset && h->sh_offset - p->p_offset < p->p_filesz);
    bool in_mem = (h->sh_flags & SHF_ALLOC) == 0 || (h->sh_addr > p->p_vaddr && h->sh_addr - p->p_vaddr < p->p_memsz);
    if (!(in_file && in_mem))
      return false;
  }
  return true;
}

// Returns the next free position. A NOBITS section is given an offset but uses no file space, so
// the next section may get the same one.
file_ptr _qel_elf_assign_file_position_for_section(elf_internal_shdr *hdr, file_ptr offset, bool align) {
  if (align && hdr->sh_addralign > 1) {
    uint64_t a = hdr->sh_addralign;
    uint64_t o = (uint64_t)offset;
    // Rounds up with a remainder, which also works for an alignment that is not a power of two.
    // Offset 0x1235 with alignment 16 becomes 0x1244, less the remainder 4, giving 0x1240.
    uint64_t r;
    if (__builtin_add_overflow(o, a - 1, &r))
      r = ~uint64_t{0};
    else
      r -= r % a;
    offset = (file_ptr)r;
  }
  hdr->sh_offset = (uint64_t)offset;
  // The section's filepos and the header's sh_offset are kept equal; the pass over non-load
  // sections asserts this.
  if (hdr->section != nullptr)
    hdr->section->filepos = offset;
  if (hdr->sh_type != SHT_NOBITS)
    offset = advance_file_position(offset, hdr->sh_size);
  return offset;
}

// Second step for the relocation headers that layout_file marked offset_placed_later. It has to
// run after layout_file, whose next_file_pos lies past the section header table. Symbol and string
// tables keep their mark here, as only relocation types are picked.
file_ptr _qel_elf_assign_file_positions_for_relocs(qel_file *abfd) {
  elf_obj_data *tdata = elf_tdata(abfd);
  file_ptr off = tdata->next_file_pos;
  for (unsigned int i = 1; i < tdata->num_sections; i++) {
    elf_internal_shdr *h = tdata->section_headers[i];
    if (is_reloc_type(h->sh_type) && h->sh_offset == offset_placed_later)
      off = _qel_elf_assign_file_position_for_section(h, off, true);
  }
  tdata->next_file_pos = off;
  return off;
}

namespace {

// Walks the segment map and the program header array in step, entry j belonging to the j-th map.
// `off` is the running file position. PT_LOAD sections get their final offsets here, while most
// other segments only gather sizes and flags, and assign_file_positions_for_non_load_sections sets
// their offsets later.
bool layout_load_segments(qel_file *abfd, qel_link_info *link_info) {
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  const elf_size_info *size = bed->size_info;
  elf_obj_data *tdata = elf_tdata(abfd);
  elf_internal_ehdr *ehdr = &tdata->header;

  // Without link information the map is built here; in a link it is taken as it stands.
  if (link_info == nullptr && !_qel_elf_map_sections_to_segments(abfd, link_info))
    return false;

  unsigned int alloc = 0;
  qel_vma header_pad = 0;
  for (elf_segment_map *m = tdata->segment_map; m != nullptr; m = m->next) {
    alloc++;
    if (m->header_size != 0)
      header_pad = m->header_size;
  }

  if (alloc != 0) {
    ehdr->e_phoff = size->ehdr_size;
    ehdr->e_phentsize = size->phdr_size;
  } else {
    ehdr->e_phoff = 0;
    ehdr->e_phentsize = 0;
  }
  ehdr->e_phnum = alloc;

  // _qel_elf_sizeof_headers may have fixed this size earlier, when addresses were chosen. It must
  // then be kept, so the map may need less room than was reserved but not more.
  if (tdata->program_header_size == elf_program_header_size_unset)
    tdata->program_header_size = (uint64_t)alloc * size->phdr_size;
  else
    QEL_ASSERT(module, tdata->program_header_size >= (uint64_t)alloc * size->phdr_size);

  if (alloc == 0) {
    tdata->next_file_pos = size->ehdr_size;
    return true;
  }

  QEL_ASSERT(module, tdata->program_header_size % size->phdr_size == 0);
  // There may be more slots than segments. The spare ones stay zeroed, which reads as PT_NULL, and
  // layout_file writes them out with the rest.
  uint64_t slots = tdata->program_header_size / size->phdr_size;
  auto *phdrs = static_cast<elf_internal_phdr *>(qel_zalloc2(abfd, slots, sizeof(elf_internal_phdr)));
  if (phdrs == nullptr)
    return false;
  tdata->phdrs = phdrs;

  const bool paged = (abfd->flags & d_paged) != 0;
  // Without paging the modulus is 1, so only section alignment constrains the offsets of loadable
  // segments.
  qel_vma maxpagesize = paged ? bed->max_page_size : 1;
  if (maxpagesize == 0)
    maxpagesize = 1;
  file_ptr off = (file_ptr)size->ehdr_size + (file_ptr)alloc * size->phdr_size;
  // Turns the requested header size into the padding after the headers. With a 64-byte file header
  // and two 56-byte entries, `off` is 176; a header_size of 512 leaves 336 of padding and moves
  // `off` to 512. A request smaller than 176 is dropped.
  if (header_pad < (qel_vma)off)
    header_pad = 0;
  else
    header_pad -= (qel_vma)off;
  off += (file_ptr)header_pad;

  const bool core = ehdr->e_type == ET_CORE;
  unsigned int j = 0;
  for (elf_segment_map *m = tdata->segment_map; m != nullptr; m = m->next, j++) {
    elf_internal_phdr *p = phdrs + j;
    bool no_contents = false;
    file_ptr off_adjust = 0;

    // Sorting comes before any use of sections[0], which gives the segment its start address.
    // Notes of a core file keep their order because the first section there stands for all of
    // them.
    if (m->count > 1 && !(core && m->p_type == PT_NOTE))
      qsort(m->sections, m->count, sizeof(qel_section *), elf_sort_sections);

    p->p_type = m->p_type;
    p->p_flags = m->p_flags;
    p->p_vaddr = m->count == 0 ? 0 : m->sections[0]->vma - m->p_vaddr_offset;
    if (m->p_paddr_valid)
      p->p_paddr = m->p_paddr;
    else if (m->count == 0)
      p->p_paddr = 0;
    else
      p->p_paddr = m->sections[0]->lma - m->p_vaddr_offset;

    if (p->p_type == PT_LOAD && paged) {
      // The explicit alignment replaces maxpagesize itself, so it also applies to later PT_LOAD
      // segments that bring none of their own.
      if (m->p_align_valid)
        maxpagesize = m->p_align;
      p->p_align = maxpagesize;
    } else if (m->p_align_valid) {
      p->p_align = m->p_align;
    } else if (m->count == 0) {
      p->p_align = align_of_power(size->file_align_log2);
    } else {
      p->p_align = 0;
    }

    if (p->p_type == PT_LOAD && m->count > 0) {
      qel_vma align;
      if (m->p_align_valid) {
        align = m->p_align;
      } else {
        unsigned int align_power = 0;
        for (unsigned int i = 0; i < m->count; i++)
          if (m->sections[i]->alignment_power > align_power)
            align_power = m->sections[i]->alignment_power;
        align = align_of_power(align_power);
        if (align < maxpagesize)
          align = maxpagesize;
      }
      // Stays true only if all sections are NOBITS. A section with neither load nor contents flags
      // is made NOBITS first, so that it takes no file space.
      no_contents = true;
      for (unsigned int i = 0; i < m->count; i++) {
        qel_section *s = m->sections[i];
        if ((s->flags & (sec_load | sec_has_contents)) == 0)
          own_header(s)->sh_type = SHT_NOBITS;
        if (own_header(s)->sh_type != SHT_NOBITS)
          no_contents = false;
      }
      // Moves `off` until it agrees with the address modulo `align`: for p_vaddr 0x401234, off
      // 0x1000 and align 0x1000 the step is 0x234, giving 0x1234.
      qel_vma adjust = page_bias(p->p_vaddr, (qel_vma)off, align);
      off = advance_file_position(off, adjust);
      // A segment with nothing in the file takes the congruent offset for
      // itself only; the next segment starts where the file really ends.
      if (no_contents)
        off_adjust = (file_ptr)adjust;
    }

    if (p->p_type == PT_DYNAMIC && m->count > 1 && strcmp(m->sections[0]->name, ".dynamic") != 0) {
      _qel_error_handler("%B: The first section in the PT_DYNAMIC segment is not the .dynamic section", abfd);
      qel_set_error(error_bad_value);
      return false;
    }
    if (p->p_type == PT_NOTE)
      for (unsigned int i = 0; i < m->count; i++)
        own_header(m->sections[i])->sh_type = SHT_NOTE;

    p->p_offset = 0;
    p->p_filesz = 0;
    p->p_memsz = 0;

    if (m->includes_filehdr) {
      if (!m->p_flags_valid)
        p->p_flags |= PF_R;
      p->p_filesz = size->ehdr_size;
      p->p_memsz = size->ehdr_size;
      if (m->count > 0) {
        // The segment starts at file offset 0, so its address moves back by `off` to leave room
        // for the headers. With the first section at 0x4000b0 and off 0xb0, p_vaddr becomes
        // 0x400000. An address below `off` would wrap under zero, hence the error.
        if (p->p_vaddr < (qel_vma)off) {
          _qel_error_handler("%B: Not enough room for program headers, try linking with -N", abfd);
          qel_set_error(error_bad_value);
          return false;
        }
        p->p_vaddr -= (qel_vma)off;
        if (!m->p_paddr_valid)
          p->p_paddr -= (qel_vma)off;
      }
    }

    if (m->includes_phdrs) {
      if (!m->p_flags_valid)
        p->p_flags |= PF_R;
      // Without the file header the segment begins just after it, so the address moves back by
      // `off` less that header's size.
      if (!m->includes_filehdr) {
        p->p_offset = size->ehdr_size;
        if (m->count > 0) {
          p->p_vaddr -= (qel_vma)off - p->p_offset;
          if (!m->p_paddr_valid)
            p->p_paddr -= (qel_vma)off - p->p_offset;
        }
      }
      p->p_filesz += (qel_vma)alloc * size->phdr_size;
      p->p_memsz += (qel_vma)alloc * size->phdr_size;
      if (m->count > 0) {
        p->p_filesz += header_pad;
        p->p_memsz += header_pad;
      }
    }

    if (p->p_type == PT_LOAD || (core && p->p_type == PT_NOTE)) {
      if (!m->includes_filehdr && !m->includes_phdrs) {
        p->p_offset = (qel_vma)off;
      } else {
        // The gap between the headers and the first section belongs to the segment. If no section
        // has contents, only the memory size grows, as nothing in the file backs the gap.
        qel_vma adjust = (qel_vma)off - (p->p_offset + p->p_filesz);
        if (!no_contents)
          p->p_filesz += adjust;
        p->p_memsz += adjust;
      }
    }

    for (unsigned int i = 0; i < m->count; i++) {
      qel_section *sec = m->sections[i];
      elf_internal_shdr *h = own_header(sec);
      qel_vma salign = align_of_power(sec->alignment_power);

      // Picks the sections that take address room in this segment. A .tbss qualifies in PT_TLS
      // only, so in a PT_LOAD it does not push later sections up.
      if ((p->p_type == PT_LOAD || p->p_type == PT_TLS) &&
          (h->sh_type != SHT_NOBITS ||
           ((h->sh_flags & SHF_ALLOC) != 0 && ((h->sh_flags & SHF_TLS) == 0 || p->p_type == PT_TLS)))) {
        qel_vma p_end = p->p_paddr + p->p_memsz;
        qel_vma adjust = sec->lma - p_end;
        // Load addresses must not run backwards. With p_paddr 0x1000 and p_memsz 0x300, an lma of
        // 0x1200 is raised to 0x1300 with a message and layout goes on; an lma of 0x1340 instead
        // adds 0x40 of padding. The second test catches an end address that wrapped.
        if (adjust != 0 && (sec->lma < p_end || p_end < p->p_paddr)) {
          _qel_error_handler("%B: section %A lma %#lx adjusted to %#lx", abfd, sec, (unsigned long)sec->lma,
                             (unsigned long)p_end);
          sec->lma = p_end;
          adjust = 0;
        }
        p->p_memsz += adjust;
        if (h->sh_type != SHT_NOBITS) {
          // For example, p_filesz 0x100 and p_memsz 0x180 with no further gap: 0x80 zero bytes are
          // written at `off` and both sizes become 0x180. This keeps file offset and address in
          // step for the contents that follow.
          if (p->p_filesz + adjust < p->p_memsz) {
            // Contents follow NOBITS space inside the segment: that space
            // takes file room and is filled with zeros.
            adjust = p->p_memsz - p->p_filesz;
            if (!write_zeros(abfd, off, adjust))
              return false;
          }
          off = advance_file_position(off, adjust);
          p->p_filesz += adjust;
        }
      }

      if (core && p->p_type == PT_NOTE) {
        // The first section carries the bytes of all the notes and sets the segment's size; the
        // others are emptied below and skip the flag handling.
        if (i == 0) {
          h->sh_offset = (qel_vma)off;
          sec->filepos = off;
          off = advance_file_position(off, h->sh_size);
          p->p_filesz = h->sh_size;
          p->p_memsz = 0;
          p->p_align = 1;
        } else {
          // The pseudo-sections of a core file's notes.
          sec->filepos = 0;
          sec->size = 0;
          sec->flags = 0;
          continue;
        }
      } else {
        if (p->p_type == PT_LOAD) {
          // A NOBITS section also records the current position, but `off` stays, so a section
          // after it starts at the same offset.
          h->sh_offset = (qel_vma)off;
          sec->filepos = off;
          if (h->sh_type != SHT_NOBITS)
            off = advance_file_position(off, h->sh_size);
        } else if (is_tbss_header(h) && h->sh_offset == 0) {
          // Where a .tbss outside any PT_LOAD would have been.
          h->sh_offset = (qel_vma)off + page_bias(h->sh_addr, (qel_vma)off, salign);
          sec->filepos = (file_ptr)h->sh_offset;
        }

        if (h->sh_type != SHT_NOBITS) {
          p->p_filesz += h->sh_size;
          if (h->sh_flags & SHF_ALLOC)
            p->p_memsz += h->sh_size;
        } else if (h->sh_flags & SHF_ALLOC) {
          if (p->p_type == PT_TLS || (h->sh_flags & SHF_TLS) == 0)
            p->p_memsz += h->sh_size;
        }

        // The alignment grows to the strictest section, unless the map fixes it or this is a paged
        // PT_LOAD, which already has the page size.
        if (salign > p->p_align && !m->p_align_valid && !(p->p_type == PT_LOAD && paged))
          p->p_align = salign;
      }

      // Permissions are the union over the sections: one writable section makes the whole segment
      // writable.
      if (!m->p_flags_valid) {
        p->p_flags |= PF_R;
        if (h->sh_flags & SHF_EXECINSTR)
          p->p_flags |= PF_X;
        if (h->sh_flags & SHF_WRITE)
          p->p_flags |= PF_W;
      }
    }
    off -= off_adjust;

    if (p->p_type == PT_LOAD && !core) {
      bool check_vma = true;
      for (unsigned int i = 1; i < m->count; i++)
        if (m->sections[i]->vma == m->sections[i - 1]->vma && size_in_segment(m->sections[i], p) != 0 &&
            size_in_segment(m->sections[i - 1], p) != 0)
          check_vma = false;  // overlays packed into one segment
      for (unsigned int i = 0; i < m->count; i++) {
        elf_internal_shdr *h = own_header(m->sections[i]);
        // A section that does not fit is reported together with the segment's map, but does not
        // make the layout fail.
        if (!elf_section_in_segment(h, p, check_vma, false) && !is_tbss_header(h)) {
          _qel_error_handler("%B: section `%A' can't be allocated in segment %d", abfd, m->sections[i], (int)j);
          print_segment_map(m);
        }
      }
    }
  }

  tdata->next_file_pos = off;
  return true;
}

// Whether sizing defined `h` as __ehdr_start ahead of layout.
bool provided_by_sizing(qel_link_info *link_info, link_hash_entry *h) {
  return is_elf_hash_table(link_info->hash) && elf_hash_table(link_info)->ehdr_start != nullptr &&
         &elf_hash_table(link_info)->ehdr_start->root == h;
}

void define_ehdr_start(qel_file *abfd, qel_link_info *link_info, const elf_segment_map *headers,
                       qel_vma filehdr_vaddr) {
  if (link_info->hash == nullptr)
    return;
  link_hash_entry *h = qel_link_hash_lookup(link_info->hash, "__ehdr_start", false, false, true);
  if (h == nullptr)
    return;
  // A definition that came from elsewhere is left alone. One made ahead by sizing is replaced, now
  // that the real address is known.
  if (h->type != link_hash_new && h->type != link_hash_undefined && h->type != link_hash_undefweak &&
      h->type != link_hash_common && !provided_by_sizing(link_info, h))
    return;
  qel_section *s = nullptr;
  if (headers->count > 0) {
    s = headers->sections[0];
  } else {
    for (elf_segment_map *m = elf_tdata(abfd)->segment_map; m != nullptr && s == nullptr; m = m->next)
      if (m->count > 0)
        s = m->sections[0];
  }
  h->type = link_hash_defined;
  if (s != nullptr) {
    h->u.def.section = s;
    // The value is relative to the section and may wrap: a header at 0x400000 and a section at
    // 0x4000b0 give minus 0xb0, and adding the section address yields 0x400000 again.
    h->u.def.value = filehdr_vaddr - s->vma;
  } else {
    h->u.def.section = qel_abs_section_ptr;
    h->u.def.value = filehdr_vaddr;
  }
  if (is_elf_hash_table(link_info->hash)) {
    elf_link_hash_entry *eh = elf_entry(h);
    eh->def_regular = 1;
    eh->non_elf = 0;
  }
}

// Without a segment that holds the headers, a __ehdr_start that sizing
// defined ahead is what it was before: references to it stay unresolved.
void withdraw_ehdr_start(qel_link_info *link_info) {
  if (link_info->hash == nullptr || !is_elf_hash_table(link_info->hash))
    return;
  elf_link_hash_table *htab = elf_hash_table(link_info);
  if (htab->ehdr_start == nullptr)
    return;
  link_hash_entry *h = &htab->ehdr_start->root;
  // Type and owner go back together, because the owner shares a union with the definition being
  // dropped. Clearing ehdr_start afterwards makes provided_by_sizing false from here on.
  h->type = htab->ehdr_start_type;
  h->u.undef.owner_file = htab->ehdr_start_owner;
  htab->ehdr_start->def_regular = 0;
  htab->ehdr_start = nullptr;
}

// Places the sections that no PT_LOAD holds, then completes the program headers that depend on
// final positions. It relies on layout_load_segments for next_file_pos, the phdrs array and the
// offsets already given out.
bool assign_file_positions_for_non_load_sections(qel_file *abfd, qel_link_info *link_info) {
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  const elf_size_info *size = bed->size_info;
  elf_obj_data *tdata = elf_tdata(abfd);
  elf_internal_shdr **i_shdrpp = tdata->section_headers;
  file_ptr off = tdata->next_file_pos;

  for (unsigned int i = 1; i < tdata->num_sections; i++) {
    elf_internal_shdr *hdr = i_shdrpp[i];
    if (hdr == i_shdrpp[0])
      continue;
    // A nonzero filepos marks a section as placed, which works because offset 0 belongs to the
    // file header.
    if (hdr->section != nullptr &&
        (hdr->section->filepos != 0 || (hdr->sh_type == SHT_NOBITS && hdr->contents == nullptr))) {
      QEL_ASSERT(module, hdr->sh_offset == (uint64_t)hdr->section->filepos);
    } else if (hdr->sh_flags & SHF_ALLOC) {
      if (hdr->sh_size != 0)
        _qel_error_handler("%B: warning: allocated section `%s' not in segment", abfd,
                           hdr->section != nullptr ? hdr->section->name : "*unknown*");
      // An allocated section outside the segments still gets an offset that agrees with its
      // address. The bias has done the aligning, so the call below passes false.
      if ((abfd->flags & d_paged) != 0 && hdr->sh_size != 0)
        off += (file_ptr)page_bias(hdr->sh_addr, (qel_vma)off, bed->max_page_size);
      else
        off += (file_ptr)page_bias(hdr->sh_addr, (qel_vma)off, hdr->sh_addralign);
      off = _qel_elf_assign_file_position_for_section(hdr, off, false);
    } else if (placed_later(tdata, i, hdr)) {
      hdr->sh_offset = offset_placed_later;
    } else {
      off = _qel_elf_assign_file_position_for_section(hdr, off, true);
    }
  }

  // Addresses of the file header and of the program header table.
  qel_vma filehdr_vaddr = 0, filehdr_paddr = 0;
  // This default for the program headers' address stands only if no PT_LOAD includes them.
  qel_vma phdrs_vaddr = bed->max_page_size + size->ehdr_size, phdrs_paddr = 0;
  const elf_segment_map *headers = nullptr;
  elf_internal_phdr *phdrs = tdata->phdrs;
  {
    unsigned int j = 0;
    for (elf_segment_map *m = tdata->segment_map; m != nullptr; m = m->next, j++) {
      elf_internal_phdr *p = phdrs + j;
      if (p->p_type != PT_LOAD)
        continue;
      if (m->includes_filehdr) {
        filehdr_vaddr = p->p_vaddr;
        filehdr_paddr = p->p_paddr;
      }
      if (m->includes_phdrs) {
        phdrs_vaddr = p->p_vaddr;
        phdrs_paddr = p->p_paddr;
        // `headers` is set only when one segment holds both header kinds; __ehdr_start is defined
        // in that case and withdrawn otherwise. The table follows the file header directly, hence
        // the added size.
        if (m->includes_filehdr) {
          headers = m;
          phdrs_vaddr += size->ehdr_size;
          phdrs_paddr += size->ehdr_size;
        }
      }
    }
  }

  if (link_info != nullptr && headers != nullptr)
    define_ehdr_start(abfd, link_info, headers, filehdr_vaddr);
  else if (link_info != nullptr)
    withdraw_ehdr_start(link_info);

  unsigned int j = 0;
  for (elf_segment_map *m = tdata->segment_map; m != nullptr; m = m->next, j++) {
    elf_internal_phdr *p = phdrs + j;
    if (p->p_type == PT_ZAQ_RELRO) {
      const elf_internal_phdr *lp = nullptr;
      if (link_info != nullptr) {
        unsigned int k = 0;
        for (elf_segment_map *lm = tdata->segment_map; lm != nullptr; lm = lm->next, k++) {
          const elf_internal_phdr *q = phdrs + k;
          // Looks for the loadable segment whose file part reaches the end of the relro range.
          // With relro 0x3e00 to 0x4000, a segment at 0x3e00 with p_filesz 0x300 matches, and the
          // relro entry gets size 0x200.
          if (q->p_type == PT_LOAD && q->p_vaddr < link_info->relro_end &&
              q->p_vaddr + q->p_filesz >= link_info->relro_end && lm->count > 0 &&
              lm->sections[0]->vma >= link_info->relro_start) {
            lp = q;
            break;
          }
        }
        QEL_ASSERT(module, lp != nullptr);
      } else {
        // When there is no link to give the range, the segment is matched by physical address and
        // the size comes from the map.
        for (unsigned int k = 0; k < tdata->header.e_phnum; k++)
          if (phdrs[k].p_type == PT_LOAD && phdrs[k].p_paddr == p->p_paddr) {
            lp = phdrs + k;
            break;
          }
      }
      if (lp != nullptr) {
        p->p_vaddr = lp->p_vaddr;
        p->p_paddr = lp->p_paddr;
        p->p_offset = lp->p_offset;
        if (link_info != nullptr)
          p->p_filesz = link_info->relro_end - lp->p_vaddr;
        else if (m->p_size_valid)
          p->p_filesz = m->p_size;
        else
          _qel_abort(module, __LINE__, "assign_file_positions_for_non_load_sections");
        p->p_memsz = p->p_filesz;
        if (!m->p_align_valid)
          p->p_align = 1;
        // The relro entry describes the region after it has been made read-only, so the write flag
        // is dropped.
        if (!m->p_flags_valid)
          p->p_flags = lp->p_flags & ~PF_W;
      } else {
        // With no matching segment the entry is blanked, not removed, so that the entries after it
        // keep their indexes.
        memset(p, 0, sizeof *p);
        p->p_type = PT_NULL;
      }
    } else if (m->count != 0) {
      if (p->p_type != PT_LOAD && !(p->p_type == PT_NOTE && tdata->header.e_type == ET_CORE)) {
        QEL_ASSERT(module, !m->includes_filehdr && !m->includes_phdrs);
        p->p_offset = (qel_vma)m->sections[0]->filepos;
        p->p_filesz = 0;
        // Goes backwards to the last section with contents; trailing NOBITS sections add nothing
        // to the file size, and if all are NOBITS it stays 0.
        for (unsigned int i = m->count; i-- > 0;) {
          elf_internal_shdr *h = own_header(m->sections[i]);
          if (h->sh_type != SHT_NOBITS) {
            p->p_filesz = h->sh_offset + h->sh_size - p->p_offset;
            break;
          }
        }
      }
    } else if (m->includes_filehdr) {
      // Segments without sections, such as one for the program headers alone, take their address
      // from the PT_LOAD scan above, which therefore has to come first.
      p->p_vaddr = filehdr_vaddr;
      if (!m->p_paddr_valid)
        p->p_paddr = filehdr_paddr;
    } else if (m->includes_phdrs) {
      p->p_vaddr = phdrs_vaddr;
      if (!m->p_paddr_valid)
        p->p_paddr = phdrs_paddr;
    }
  }

  tdata->next_file_pos = off;
  return true;
}

}  // namespace

// Relocatable objects are packed in one pass; other output goes through the load pass and then the
// non-load pass. Either way the section header table comes after the sections placed here, and
// next_file_pos ends up behind it for the headers that were put off.
bool layout_file(qel_file *abfd, qel_link_info *link_info) {
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  const elf_size_info *size = bed->size_info;
  elf_obj_data *tdata = elf_tdata(abfd);
  elf_internal_ehdr *ehdr = &tdata->header;
  elf_internal_shdr **i_shdrpp = tdata->section_headers;
  file_ptr off;

  if ((abfd->flags & (exec_p | dynamic)) == 0 && abfd->format != format_core) {
    off = ehdr->e_ehsize;
    for (unsigned int i = 1; i < tdata->num_sections; i++) {
      elf_internal_shdr *hdr = i_shdrpp[i];
      // Empty slots share the null header, which keeps offset 0.
      if (hdr == i_shdrpp[0])
        continue;
      if (placed_later(tdata, i, hdr))
        hdr->sh_offset = offset_placed_later;
      else
        off = _qel_elf_assign_file_position_for_section(hdr, off, true);
    }
  } else {
    if (!layout_load_segments(abfd, link_info) || !assign_file_positions_for_non_load_sections(abfd, link_info))
      return false;
    // The backend's hook runs before the table is written, so its changes reach the file.
    if (bed->modify_program_headers != nullptr && !bed->modify_program_headers(abfd, link_info))
      return false;
    // Counts the reserved slots, not just the segments in use, so the spare entries are written
    // too.
    unsigned int count = (unsigned int)(tdata->program_header_size / size->phdr_size);
    if (count > 0) {
      if (qel_seek(abfd, (file_ptr)size->ehdr_size, SEEK_SET) != 0 ||
          size->write_out_phdrs(abfd, tdata->phdrs, count) != 0)
        return false;
    }
    off = tdata->next_file_pos;
  }

  uint64_t a = align_of_power(size->file_align_log2);
  // Rounds up to the file alignment, which must be a power of two for the mask to work: 0x1235
  // with alignment 8 becomes 0x1238.
  off = (file_ptr)(((uint64_t)off + a - 1) & ~(a - 1));
  ehdr->e_shoff = (uint64_t)off;
  tdata->next_file_pos = off + (file_ptr)ehdr->e_shnum * (file_ptr)ehdr->e_shentsize;
  return true;
}

// Besides returning the size, this stores the program header part in the file's data, and
// layout_load_segments later asserts that the segments fit in it. The map should therefore not
// outgrow the size given here. Three segments with 56-byte entries and a 64-byte file header give
// 232.
int _qel_elf_sizeof_headers(qel_file *abfd, qel_link_info *info) {
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  elf_obj_data *tdata = elf_tdata(abfd);
  int ret = bed->size_info->ehdr_size;
  if (info == nullptr || !info->relocatable) {
    qel_size phdr_size = tdata->program_header_size;
    if (phdr_size == elf_program_header_size_unset) {
      unsigned int n = 0;
      for (elf_segment_map *m = tdata->segment_map; m != nullptr; m = m->next)
        n++;
      // An existing map is counted exactly; without one, get_program_header_size supplies the
      // figure.
      if (n != 0)
        phdr_size = (qel_size)n * bed->size_info->phdr_size;
      else
        phdr_size = get_program_header_size(abfd, info);
    }
    tdata->program_header_size = phdr_size;
    ret += (int)phdr_size;
  }
  return ret;
}
