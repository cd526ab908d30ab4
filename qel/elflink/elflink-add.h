// The shared-object side of adding an ELF file's symbols: what a shared
// object's ".dynamic" section says about it, the trial of an as-needed
// library with its undo, and the pairing of weak definitions with their
// strong aliases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qel/elflink/elflink.h"

// What a shared object's ".dynamic" section names besides its DT_NEEDED
// entries and run paths (which go to the table's lists).
struct elf_dynamic_names {
  const char *soname = nullptr;
  const char *audit = nullptr;
};

// Reads the ".dynamic" section of a shared object: DT_NEEDED entries are
// appended to the table's `needed` list, the DT_RUNPATH strings (else the
// DT_RPATH ones) to its `runpath` list. A file without ".dynamic": true with
// nothing found.
bool elf_link_read_dynamic_names(qel_file *file, qel_link_info *info, elf_dynamic_names *names);

// The link hash table as it stood before an as-needed library was tried.
struct elf_as_needed_snapshot {
  bool taken = false;
  qel_hash_entry **buckets = nullptr;
  uint32_t size = 0;
  uint32_t count = 0;
  link_hash_entry *undefs = nullptr;
  link_hash_entry *undefs_tail = nullptr;
  uint64_t dynsymcount = 0;
  void *mark = nullptr;  // first allocation of the table's memory made after the snapshot
  std::vector<qel_hash_entry *> bucket_copy;
  std::vector<link_hash_entry *> hashes_copy;
  // Every entry in bucket order, a warning entry followed by its target:
  // each one's address, then its bytes.
  std::vector<unsigned char> entries;
};

// Takes the snapshot; `hashes`/`count` is the input's symbol-entry array.
bool elf_as_needed_save(qel_link_info *info, link_hash_entry **hashes, size_t count, elf_as_needed_snapshot *snap);
// Puts the table back as it was: entries, buckets, undefined list, counts;
// the .dynstr references of symbols made dynamic since are dropped, common
// symbols keep their larger size and alignment, and every allocation of the
// table's memory made since the snapshot is freed.
void elf_as_needed_restore(qel_link_info *info, link_hash_entry **hashes, size_t count, elf_as_needed_snapshot *snap);

// Gives each weak data definition of a shared object the strong definition
// at the same place (the largest one) as its `weakdef`, and makes the pair
// dynamic together.
bool elf_link_pair_weak_definitions(qel_link_info *info, const elf_backend_data *bed,
                                    const std::vector<elf_link_hash_entry *> &weaks, elf_link_hash_entry **hashes,
                                    size_t count);
