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

// The saved entries of one fixed run of buckets, each one's address, then
// its bytes (a warning entry is followed by its target). The buffer grows
// and is kept, uncleared, for the next snapshot.
struct elf_as_needed_slice {
  unsigned char *data = nullptr;
  size_t used = 0;
  size_t capacity = 0;
  bool failed = false;  // the buffer could not grow
};

// The buffers of a snapshot: the link's table keeps them between snapshots
// (`as_needed_spare`), since every snapshot copies about the whole table.
struct elf_as_needed_store {
  std::vector<qel_hash_entry *> bucket_copy;
  std::vector<elf_as_needed_slice> slices;
  elf_as_needed_store() = default;
  elf_as_needed_store(const elf_as_needed_store &) = delete;
  elf_as_needed_store &operator=(const elf_as_needed_store &) = delete;
  ~elf_as_needed_store();
};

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
  std::vector<link_hash_entry *> hashes_copy;
  elf_as_needed_store *store = nullptr;  // the saved buckets and entries
  elf_as_needed_store **home = nullptr;  // where the store goes back to
  elf_as_needed_snapshot() = default;
  elf_as_needed_snapshot(const elf_as_needed_snapshot &) = delete;
  elf_as_needed_snapshot &operator=(const elf_as_needed_snapshot &) = delete;
  ~elf_as_needed_snapshot();
};

// Takes the snapshot; `hashes`/`count` is the input's symbol-entry array.
bool elf_as_needed_save(qel_link_info *info, link_hash_entry **hashes, size_t count, elf_as_needed_snapshot *snap);
// Puts the table back as it was: entries, buckets, undefined list, counts;
// the .dynstr references of symbols made dynamic since are dropped, common
// symbols keep their larger size and alignment, and every allocation of the
// table's memory made since the snapshot is freed.
void elf_as_needed_restore(qel_link_info *info, link_hash_entry **hashes, size_t count, elf_as_needed_snapshot *snap);
// Drops a snapshot that is not needed any more (the library stays); its
// buffers go back to the table for the next one.
void elf_as_needed_release(elf_as_needed_snapshot *snap);

// Gives each weak data definition of a shared object the strong definition
// at the same place (the largest one) as its `weakdef`, and makes the pair
// dynamic together.
bool elf_link_pair_weak_definitions(qel_link_info *info, const elf_backend_data *bed,
                                    const std::vector<elf_link_hash_entry *> &weaks, elf_link_hash_entry **hashes,
                                    size_t count);
