// Stabs merging: one string table for every ".stab" section of the link,
// unit headers after the first dropped, repeated header-file runs replaced
// by N_EXCL entries, and the entries of discarded code removed.
#pragma once

#include <cstdint>

#include "qel/core/stab.h"
#include "qel/qel.h"
#include "qel/qellink.h"

struct stab_info;

// One variant of a header file's entries.
struct stab_link_includes_totals {
  stab_link_includes_totals *next;
  uint64_t sum_chars;
  uint64_t num_chars;
  const char *symb;
};

struct stab_link_includes_entry {
  qel_hash_entry root;
  stab_link_includes_totals *totals;
};

// One N_BINCL entry of a section.
struct stab_exclusion {
  stab_exclusion *next;
  uint64_t offset;
  uint64_t val;
  unsigned char type;
};

// The edits of one input ".stab" section (its sec_info).
struct stab_section_info {
  stab_exclusion *excls;
  uint64_t *cumulative_skips;
  uint64_t *stridxs;
};

bool _qel_link_section_stabs(qel_file *abfd, stab_info *sinfo, qel_section *stabsec, qel_section *stabstrsec,
                             void **psecinfo, qel_size *pstring_offset);
bool _qel_discard_section_stabs(qel_file *abfd, qel_section *stabsec, void *psecinfo,
                                bool (*reloc_symbol_deleted_p)(qel_vma, void *), void *cookie);
bool _qel_write_section_stabs(qel_file *output, stab_info *sinfo, qel_section *stabsec, void **psecinfo,
                              qel_byte *contents);
bool _qel_write_stab_strings(qel_file *output, stab_info *sinfo);
qel_vma _qel_stab_section_offset(qel_section *stabsec, void *psecinfo, qel_vma offset);
qel_hash_entry *stab_link_includes_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *string);
