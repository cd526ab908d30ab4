// Reading ahead for the ELF final link: while the sequential pass relocates
// one batch of inputs, workers copy the contents of the next batch's
// sections out of the files' maps (taking the page faults and the copy off
// the sequential pass) and convert their relocations where the link did
// not keep them. The sequential pass takes what was made and reads a
// section itself where nothing was, so what it sees, and every message
// about a bad file, is the same with any number of threads.
#pragma once

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

#include "qel/elf/elf-qel.h"

class work_group;

// What the workers read of one input, in section order.
struct elf_input_ahead {
  struct section_ahead {
    qel_section *section;
    std::unique_ptr<qel_byte[]> contents;   // null: not read ahead
    std::vector<elf_internal_rela> relocs;  // empty: not read ahead
  };
  qel_file *file = nullptr;
  std::vector<section_ahead> sections;
  size_t next = 0;

  // What was read ahead of the section, or null.
  section_ahead *find(const qel_section *section);
};

// The inputs of a final link in the order the sequential pass takes them,
// read ahead a batch at a time.
class elf_read_ahead {
public:
  // An empty list, a machine of one thread, or inputs too small to be worth
  // the workers read nothing ahead.
  explicit elf_read_ahead(std::vector<qel_file *> order);
  ~elf_read_ahead();
  elf_read_ahead(const elf_read_ahead &) = delete;
  elf_read_ahead &operator=(const elf_read_ahead &) = delete;

  // What was read ahead of the input (null when nothing was); the batch
  // after the input's is begun.
  elf_input_ahead *begin(qel_file *file);
  // The sequential pass is done with the input: its copies go.
  void end(elf_input_ahead *ahead);

private:
  void start_batch(size_t batch);

  std::vector<qel_file *> files;
  std::unordered_map<const qel_file *, size_t> index;
  std::vector<elf_input_ahead> slots;
  std::vector<std::unique_ptr<work_group>> batches;
  size_t batch_size = 0;
};
