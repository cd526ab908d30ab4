// Stabs merging for the ELF (and later the COFF) linker.
#include "qel/elflink/stabs.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "qel/elflink/elflink.h"
#include "support/safe-ctype.h"

namespace {

// Edits the ".stab" sections of a link in passes that share one stab_info and keep a
// stab_section_info for an input section. _qel_link_section_stabs comes first: it enters strings
// into the shared table and leaves in stridxs either an entry's new string index or stab_deleted.
// _qel_discard_section_stabs may then mark more entries, and _qel_write_section_stabs applies the
// marks to the contents. _qel_write_stab_strings comes last, because it frees the table whose size
// the section writer reads. _qel_stab_section_offset maps input offsets through the same marks.
const char module[] = "qel/stabs";

// The string index of an entry left out of the output.
constexpr uint64_t stab_deleted = ~uint64_t{0};

qel_stringtab *strings_of(stab_info *sinfo) {
  return static_cast<qel_stringtab *>(sinfo->strings);
}

// The whole contents of a section in a heap buffer with one zero byte after
// them, so that every string read from it stops at the section's end.
qel_byte *read_terminated(qel_file *abfd, qel_section *sec) {
  // The extra byte holds the terminator and also keeps the request above zero for an empty
  // section. The caller owns the buffer and frees it.
  auto *buf = static_cast<qel_byte *>(qel_malloc(sec->size + 1));
  if (buf == nullptr)
    return nullptr;
  if (sec->size != 0 && !qel_get_section_contents(abfd, sec, buf, 0, sec->size)) {
    free(buf);
    return nullptr;
  }
  buf[sec->size] = 0;
  return buf;
}

// Names the entry by its byte offset in the input section and sets the error; the caller still has
// to free its buffers and fail.
bool invalid_string_index(qel_file *abfd, qel_section *stabsec, uint64_t entry_offset) {
  _qel_error_handler("%B(%A+0x%lx): Stabs entry has invalid string index.", abfd, stabsec, (unsigned long)entry_offset);
  qel_set_error(error_bad_value);
  return false;
}

// Turns the marks in stridxs into a running sum: a slot holds the bytes removed before its entry.
// With entries 1 and 2 of four deleted, the slots are 0, 0, STABSIZE and 2 * STABSIZE. The array
// is made once and refilled when the discard pass marks more, so count must be that of the
// unedited section in both calls.
bool fill_cumulative_skips(qel_file *abfd, stab_section_info *secinfo, uint64_t count) {
  if (secinfo->cumulative_skips == nullptr) {
    secinfo->cumulative_skips = static_cast<uint64_t *>(qel_alloc(abfd, count * sizeof(uint64_t)));
    if (secinfo->cumulative_skips == nullptr)
      return false;
  }
  uint64_t offset = 0;
  for (uint64_t i = 0; i < count; i++) {
    secinfo->cumulative_skips[i] = offset;
    if (secinfo->stridxs[i] == stab_deleted)
      offset += STABSIZE;
  }
  // Callers get here only after marking an entry. A section that loses nothing keeps a null
  // cumulative_skips, which the offset translation takes as "unchanged".
  QEL_ASSERT(module, offset != 0);
  return true;
}

}  // namespace

// Follows the hash table's constructor protocol: a null entry asks for storage of the full derived
// size, then the generic part is set up, then the list of variants starts empty.
qel_hash_entry *stab_link_includes_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *string) {
  if (entry == nullptr)
    entry = static_cast<qel_hash_entry *>(qel_hash_allocate(table, sizeof(stab_link_includes_entry)));
  if (entry == nullptr)
    return nullptr;
  entry = qel_hash_newfunc(entry, table, string);
  if (entry != nullptr)
    reinterpret_cast<stab_link_includes_entry *>(entry)->totals = nullptr;
  return entry;
}

// Takes one input section into the merge in a single walk over its entries. Sections that do not
// qualify return true with *psecinfo untouched, and the writer copies a section with a null record
// as it stands. False means an allocation failed, contents could not be read or a string index was
// bad.
bool _qel_link_section_stabs(qel_file *abfd, stab_info *sinfo, qel_section *stabsec, qel_section *stabstrsec,
                             void **psecinfo, qel_size *pstring_offset) {
  if (stabsec->size == 0 || stabstrsec->size == 0 || stabsec->size % STABSIZE != 0 ||
      (stabstrsec->flags & sec_reloc) != 0)
    return true;
  if ((stabsec->output_section != nullptr && qel_is_abs_section(stabsec->output_section)) ||
      (stabstrsec->output_section != nullptr && qel_is_abs_section(stabstrsec->output_section)))
    return true;

  bool first = false;
  // The first section that qualifies sets up what the whole link shares; its first unit header is
  // also the only one kept.
  if (sinfo->stabstr == nullptr) {
    first = true;
    sinfo->strings = _qel_stringtab_init();
    if (sinfo->strings == nullptr)
      return false;
    if (_qel_stringtab_add(strings_of(sinfo), "", true, true) == qel_stringtab_failed)
      return false;
    if (!qel_hash_table_init(&sinfo->includes, stab_link_includes_newfunc, sizeof(stab_link_includes_entry)))
      return false;
    sinfo->stabstr = qel_make_section_anyway_with_flags(
        abfd, ".stabstr", sec_has_contents | sec_readonly | sec_debugging | sec_linker_created);
    if (sinfo->stabstr == nullptr)
      return false;
  }

  uint64_t count = stabsec->size / STABSIZE;
  auto *secinfo = static_cast<stab_section_info *>(qel_alloc(abfd, sizeof(stab_section_info)));
  if (secinfo == nullptr)
    return false;
  secinfo->excls = nullptr;
  secinfo->cumulative_skips = nullptr;
  // Zero means "not decided yet". The loop below relies on it to tell fresh entries from those an
  // earlier N_BINCL has already marked.
  secinfo->stridxs = static_cast<uint64_t *>(qel_zalloc(abfd, count * sizeof(uint64_t)));
  if (secinfo->stridxs == nullptr)
    return false;
  *psecinfo = secinfo;
  // The size shrinks further down, while the later passes still need the entry count and offsets
  // of the input layout.
  stabsec->rawsize = stabsec->size;

  qel_byte *stabbuf = read_terminated(abfd, stabsec);
  qel_byte *stabstrbuf = stabbuf == nullptr ? nullptr : read_terminated(abfd, stabstrsec);
  // One test covers both reads: when the first fails the second is not tried, and freeing a null
  // stabbuf does nothing.
  if (stabstrbuf == nullptr) {
    free(stabbuf);
    return false;
  }
  const qel_size strsize = stabstrsec->size;
  const qel_target *t = abfd->target;
  // A string of the section, or null when its index lies outside it.
  auto string_at = [&](uint64_t stroff, const qel_byte *sym) -> const char * {
    // Indexes count from the start of the unit's own strings. The sum is made in 64 bits, so a
    // large 32-bit index cannot wrap back into range.
    uint64_t at = stroff + t->get_32(sym + STRDXOFF);
    return at < strsize ? reinterpret_cast<const char *>(stabstrbuf + at) : nullptr;
  };

  uint64_t stroff = 0;
  // With pstring_offset the position carries over from one call to the next, for several stab
  // sections that draw on one string section.
  uint64_t next_stroff = pstring_offset != nullptr ? *pstring_offset : 0;
  uint64_t skip = 0;
  bool keep_header = first;
  const qel_byte *symend = stabbuf + stabsec->size;
  for (uint64_t i = 0; i < count; i++) {
    const qel_byte *sym = stabbuf + i * STABSIZE;
    if (secinfo->stridxs[i] != 0)
      continue;  // deleted as part of a repeated include run
    unsigned char type = sym[TYPEOFF];
    if (type == N_UNDF) {
      // A unit header: the value is the size of the unit's strings.
      stroff = next_stroff;
      // Advanced even when the header is dropped, since the unit's entries still need its base. If
      // the first header's value is 0x40, the first unit reads from 0 and the second from 0x40.
      next_stroff += t->get_32(sym + VALOFF);
      if (pstring_offset != nullptr)
        *pstring_offset = next_stroff;
      if (!keep_header) {
        secinfo->stridxs[i] = stab_deleted;
        ++skip;
        continue;
      }
      keep_header = false;
    }

    const char *string = string_at(stroff, sym);
    if (string == nullptr) {
      invalid_string_index(abfd, stabsec, i * STABSIZE);
      goto error_return;
    }
    {
      // Equal strings from different units get the same index, which is stored here and put into
      // the entry only when the section is written.
      qel_size idx = _qel_stringtab_add(strings_of(sinfo), string, true, true);
      if (idx == qel_stringtab_failed)
        goto error_return;
      secinfo->stridxs[i] = idx;
    }

    if (type == N_BINCL) {
      // Sum the characters of the run's strings at its own level, leaving
      // out the type numbers after '(' that differ between units.
      std::string chars;
      uint64_t sum_chars = 0;
      int nest = 0;
      // The run ends at its own N_EINCL, at the next unit header or at the section's end. Nested
      // runs are passed over, because each is compared by itself when the outer loop reaches its
      // N_BINCL.
      for (const qel_byte *incl = sym + STABSIZE; incl < symend; incl += STABSIZE) {
        unsigned char incl_type = incl[TYPEOFF];
        if (incl_type == N_UNDF)
          break;
        if (incl_type == N_EXCL)
          continue;
        if (incl_type == N_EINCL) {
          if (nest == 0)
            break;
          --nest;
          continue;
        }
        if (incl_type == N_BINCL) {
          ++nest;
          continue;
        }
        if (nest != 0)
          continue;
        const char *str = string_at(stroff, incl);
        if (str == nullptr) {
          invalid_string_index(abfd, stabsec, (uint64_t)(incl - stabbuf));
          goto error_return;
        }
        for (; *str != '\0'; str++) {
          chars.push_back(*str);
          // The characters are summed as signed values whatever the host's char is, so the value
          // written to the output does not vary by host. "(12,3)" is reduced to "(,3)" and adds 40
          // + 44 + 51 + 41 = 176.
          sum_chars += (uint64_t)(int64_t)(signed char)*str;
          if (*str == '(') {
            while (ISDIGIT((unsigned char)str[1]))
              ++str;
          }
        }
      }

      auto *incl_entry =
          reinterpret_cast<stab_link_includes_entry *>(qel_hash_lookup(&sinfo->includes, string, true, true));
      if (incl_entry == nullptr)
        goto error_return;
      stab_link_includes_totals *tot;
      // The sum and length are quick filters; the bytes decide, so two different runs with the
      // same sum are not taken for one.
      for (tot = incl_entry->totals; tot != nullptr; tot = tot->next)
        if (tot->sum_chars == sum_chars && tot->num_chars == chars.size() &&
            memcmp(tot->symb, chars.data(), chars.size()) == 0)
          break;

      auto *ne = static_cast<stab_exclusion *>(qel_alloc(abfd, sizeof(stab_exclusion)));
      if (ne == nullptr)
        goto error_return;
      // Recorded for a first occurrence as well as a repeat: both carry the sum as their value in
      // the output, which is what ties an N_EXCL to its N_BINCL. The offset is in the input
      // layout.
      ne->offset = i * STABSIZE;
      ne->val = sum_chars;
      ne->type = N_BINCL;
      ne->next = secinfo->excls;
      secinfo->excls = ne;

      if (tot == nullptr) {
        tot = static_cast<stab_link_includes_totals *>(
            qel_hash_allocate(&sinfo->includes, sizeof(stab_link_includes_totals)));
        // Allocated from the include table because later sections compare against this copy, long
        // after chars is gone.
        char *symb = static_cast<char *>(qel_hash_allocate(&sinfo->includes, (unsigned)chars.size() + 1));
        if (tot == nullptr || symb == nullptr)
          goto error_return;
        memcpy(symb, chars.data(), chars.size());
        tot->sum_chars = sum_chars;
        tot->num_chars = chars.size();
        tot->symb = symb;
        tot->next = incl_entry->totals;
        incl_entry->totals = tot;
      } else {
        // A repeat: the run goes, an N_EXCL entry stands for it.
        ne->type = N_EXCL;
        // Deletes the entries at the run's own level together with the closing N_EINCL. Nested
        // runs and N_EXCL entries stay; the N_BINCL at i stays too and is turned into the N_EXCL
        // by the writer.
        nest = 0;
        for (uint64_t j = i + 1; j < count; j++) {
          unsigned char incl_type = stabbuf[j * STABSIZE + TYPEOFF];
          if (incl_type == N_EINCL) {
            if (nest == 0) {
              secinfo->stridxs[j] = stab_deleted;
              ++skip;
              break;
            }
            --nest;
          } else if (incl_type == N_BINCL) {
            ++nest;
          } else if (incl_type == N_EXCL) {
            continue;
          } else if (nest == 0) {
            secinfo->stridxs[j] = stab_deleted;
            ++skip;
          }
        }
      }
    }
  }

  free(stabbuf);
  free(stabstrbuf);
  // Ten entries with three skipped leave 7 * STABSIZE bytes. A section left empty is excluded from
  // the output.
  stabsec->size = (count - skip) * STABSIZE;
  if (stabsec->size == 0)
    stabsec->flags |= sec_exclude | sec_keep;
  // The input's own strings are no longer needed, as the kept ones now live in the shared table,
  // whose section size is brought up to date after each input.
  stabstrsec->flags |= sec_exclude | sec_keep;
  sinfo->stabstr->size = _qel_stringtab_size(strings_of(sinfo));
  if (skip != 0 && !fill_cumulative_skips(abfd, secinfo, count))
    return false;
  return true;

error_return:
  free(stabbuf);
  free(stabstrbuf);
  return false;
}

// Marks the entries of functions and static variables whose code or data was dropped. True means
// the section shrank; false covers both "nothing to remove" and failure. The callback gets the
// input offset of an entry's value field, where the relocation against the symbol sits.
bool _qel_discard_section_stabs(qel_file *abfd, qel_section *stabsec, void *psecinfo,
                                bool (*reloc_symbol_deleted_p)(qel_vma, void *), void *cookie) {
  auto *secinfo = static_cast<stab_section_info *>(psecinfo);
  if (stabsec->size == 0 || stabsec->size % STABSIZE != 0 || secinfo == nullptr ||
      (stabsec->output_section != nullptr && qel_is_abs_section(stabsec->output_section)))
    return false;
  // The bytes read are the unedited ones, so that index i means the same entry here as in stridxs.
  qel_size raw = stabsec->rawsize != 0 ? stabsec->rawsize : stabsec->size;
  uint64_t count = raw / STABSIZE;
  auto *stabbuf = static_cast<qel_byte *>(qel_malloc(raw));
  if (stabbuf == nullptr)
    return false;
  if (!qel_get_section_contents(abfd, stabsec, stabbuf, 0, raw)) {
    free(stabbuf);
    return false;
  }
  const qel_target *t = abfd->target;
  // An N_FUN with a string opens a function and one without closes it. In between, the state
  // decides for each entry: a dead function takes all its entries along, a live one keeps them
  // without asking again.
  enum { outside, live, dead } state = outside;
  uint64_t skip = 0;
  for (uint64_t i = 0; i < count; i++) {
    const qel_byte *sym = stabbuf + i * STABSIZE;
    // Already taken off the section's size by the linking pass; counting it again would shrink the
    // section twice.
    if (secinfo->stridxs[i] == stab_deleted)
      continue;
    unsigned char type = sym[TYPEOFF];
    bool deleted = false;
    // Tested on the input's string index, not on stridxs, which refers to the shared table. The
    // end marker goes unless a live function precedes it.
    if (type == N_FUN && t->get_32(sym + STRDXOFF) == 0) {
      // The end of a function.
      deleted = state != live;
      state = outside;
    } else {
      if (type == N_FUN)
        state = reloc_symbol_deleted_p(i * STABSIZE + VALOFF, cookie) ? dead : live;
      if (state == dead)
        deleted = true;
      else if (state == outside && (type == N_STSYM || type == N_LCSYM) &&
               reloc_symbol_deleted_p(i * STABSIZE + VALOFF, cookie))
        deleted = true;
    }
    if (deleted) {
      secinfo->stridxs[i] = stab_deleted;
      ++skip;
    }
  }
  free(stabbuf);
  stabsec->size -= skip * STABSIZE;
  if (stabsec->size == 0)
    stabsec->flags |= sec_exclude | sec_keep;
  if (skip != 0 && !fill_cumulative_skips(abfd, secinfo, count))
    return false;
  return skip > 0;
}

// Edits contents in place and writes the result. The buffer must hold the section in its input
// layout, rawsize bytes, although only size bytes are written.
bool _qel_write_section_stabs(qel_file *output, stab_info *sinfo, qel_section *stabsec, void **psecinfo,
                              qel_byte *contents) {
  auto *secinfo = static_cast<stab_section_info *>(*psecinfo);
  if (secinfo == nullptr)
    return qel_set_section_contents(output, stabsec->output_section, contents, (file_ptr)stabsec->output_offset,
                                    stabsec->size);
  const qel_target *t = output->target;
  qel_size raw = stabsec->rawsize;
  // Done before the entries are moved, because the recorded offsets refer to the input layout.
  for (stab_exclusion *e = secinfo->excls; e != nullptr; e = e->next) {
    if (e->offset >= raw || raw - e->offset < STABSIZE) {
      QEL_ASSERT(module, false);
      continue;
    }
    t->put_32(e->val, contents + e->offset + VALOFF);
    contents[e->offset + TYPEOFF] = e->type;
  }
  qel_byte *tosym = contents;
  uint64_t count = raw / STABSIZE;
  for (uint64_t i = 0; i < count; i++) {
    qel_byte *sym = contents + i * STABSIZE;
    if (secinfo->stridxs[i] == stab_deleted)
      continue;
    // tosym never runs ahead of sym, so an entry is moved down only over places already handled.
    if (tosym != sym)
      memmove(tosym, sym, STABSIZE);
    t->put_32(secinfo->stridxs[i], tosym + STRDXOFF);
    if (sym[TYPEOFF] == N_UNDF) {
      // The one unit header of the output describes the whole section.
      QEL_ASSERT(module, tosym == contents);
      t->put_32(_qel_stringtab_size(strings_of(sinfo)), tosym + VALOFF);
      // The header's count leaves out the header itself: 100 entries in the output section give
      // 99.
      qel_size osize = stabsec->output_section->size / STABSIZE;
      t->put_16(osize != 0 ? osize - 1 : 0, tosym + DESCOFF);
    }
    tosym += STABSIZE;
  }
  // The entries kept here must add up to the size the earlier passes computed, on which the output
  // layout was based.
  QEL_ASSERT(module, (qel_size)(tosym - contents) == stabsec->size);
  return qel_set_section_contents(output, stabsec->output_section, contents, (file_ptr)stabsec->output_offset,
                                  stabsec->size);
}

// Returns true without writing when no section was merged or the string section has no place in
// the output.
bool _qel_write_stab_strings(qel_file *output, stab_info *sinfo) {
  if (sinfo->stabstr == nullptr || strings_of(sinfo) == nullptr)
    return true;
  if (sinfo->stabstr->output_section == nullptr || qel_is_abs_section(sinfo->stabstr->output_section))
    return true;
  QEL_ASSERT(module, sinfo->stabstr->output_offset + _qel_stringtab_size(strings_of(sinfo)) <=
                         sinfo->stabstr->output_section->size);
  if (qel_seek(output, sinfo->stabstr->output_section->filepos + (file_ptr)sinfo->stabstr->output_offset, SEEK_SET) !=
      0)
    return false;
  if (!_qel_stringtab_emit(output, strings_of(sinfo)))
    return false;
  // Clearing the pointer makes a second call return early instead of using the freed table.
  _qel_stringtab_free(strings_of(sinfo));
  sinfo->strings = nullptr;
  qel_hash_table_free(&sinfo->includes);
  return true;
}

// Translates an input offset to the edited section. With 12-byte entries, offset 40 lies in entry
// 3; if two earlier entries were removed it becomes 40 - 24 = 16.
qel_vma _qel_stab_section_offset(qel_section *stabsec, void *psecinfo, qel_vma offset) {
  auto *secinfo = static_cast<stab_section_info *>(psecinfo);
  if (secinfo == nullptr)
    return offset;
  // Offsets at or past the end keep their distance from it: with rawsize 120 and size 84, offset
  // 125 becomes 89. This also keeps the index below within stridxs.
  if (offset >= stabsec->rawsize)
    return offset - stabsec->rawsize + stabsec->size;
  if (secinfo->cumulative_skips == nullptr)
    return offset;
  uint64_t i = offset / STABSIZE;
  if (secinfo->stridxs[i] == stab_deleted)
    return qel_offset_removed;
  return offset - secinfo->cumulative_skips[i];
}
