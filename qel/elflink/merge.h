// Merging of mergeable sections: equal strings and constants of like input
// sections are kept once, a string that is the tail of a longer one shares
// its bytes, and offsets into the sections are translated to the merged
// contents.
#pragma once

#include <cstdint>
#include <vector>

#include "qel/qel.h"
#include "qel/qellink.h"

struct sec_merge_sec_info;

// One distinct string or constant of a group. The key of the generic entry
// points at the entry's bytes in the contents copy of the section where it
// first occurred.
struct sec_merge_hash_entry {
  qel_hash_entry root;
  uint32_t len;        // bytes including the terminator; 0: replaced
  uint32_t alignment;  // bytes the start needs; 0 after merging: a tail
  union {
    uint64_t merged_offset;
    sec_merge_hash_entry *suffix_of;
    sec_merge_hash_entry *replaced_by;  // a replaced entry: the one that took its place
  } u;
  sec_merge_sec_info *secinfo;
  sec_merge_hash_entry *next;
};

struct sec_merge_hash {
  qel_hash_table table;
  uint64_t entry_count;
  sec_merge_hash_entry *first;
  sec_merge_hash_entry *last;
  uint32_t entsize;
  bool strings;
};

// Where one entry of a section begins, and the entry recorded for it (a
// replaced entry leads to the one that took its place).
struct sec_merge_start {
  uint64_t offset;
  sec_merge_hash_entry *entry;
};

// One entry of a mergeable section as a scan ahead of the merging pass
// found it: where it starts, the bytes it takes (with its terminator), the
// hash of its bytes and the alignment asked of it.
struct sec_merge_piece {
  uint64_t offset;
  uint32_t len;
  uint32_t hash;
  uint32_t alignment;
};

// One input section taking part (the section data's sec_info).
struct sec_merge_sec_info {
  sec_merge_sec_info *next;
  qel_section *section;
  void **psecinfo;
  sec_merge_hash *htab;
  sec_merge_hash_entry *first_str;
  // In the input's map, or as read plus one zero entry for strings.
  const unsigned char *contents;
  // The entries as recorded, by increasing offset, so that translating an
  // offset needs no hash of the bytes there.
  sec_merge_start *starts;
  uint64_t start_count;
  // While the section's entries are added: what a scan found for them, in
  // the order they are added (empty without one).
  const sec_merge_piece *scanned;
  const sec_merge_piece *scanned_end;
};

// One group of sections that merge together.
struct sec_merge_info {
  sec_merge_info *next;
  sec_merge_sec_info *chain;
  sec_merge_hash *htab;
};

// The bucket count a group's table starts with; it grows with its entries.
// A content has at most one live entry (a replaced one has length 0 and
// matches nothing), so what a lookup finds does not depend on the size, and
// a small start spares the many small groups clearing a large array.
inline constexpr unsigned int sec_merge_hash_buckets = 251;

bool _qel_elf_merge_sections(qel_file *output, qel_link_info *info);
bool _qel_add_merge_section(qel_file *file, void **psinfo, qel_section *sec, void **psecinfo);
bool _qel_merge_sections(qel_file *file, qel_link_info *info, void *xsinfo,
                         void (*remove_hook)(qel_file *, qel_section *));
qel_vma _qel_merged_section_offset(qel_file *output, qel_section **psec, void *psecinfo, qel_vma offset);
bool _qel_write_merged_section(qel_file *output, qel_section *sec, void *psecinfo);
// The merged contents of one section (its merged size), as the writer
// writes them.
bool _qel_merged_section_contents(qel_section *sec, void *psecinfo, std::vector<qel_byte> *out);
bool _qel_elf_link_sec_merge_syms(link_hash_entry *h, void *output);
void merge_sections_remove_hook(qel_file *file, qel_section *sec);
