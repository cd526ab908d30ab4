// Reading ahead for the ELF final link: while the sequential pass relocates
// one batch of inputs, workers copy the contents of the next batch's
// sections out of the files' maps (taking the page faults and the copy off
// the sequential pass) and convert their relocations where the link did
// not keep them. Where the output is written through a map and a section's
// relocated bytes go out as they are, a worker copies them straight to
// their place in the output, and the sequential pass relocates them there
// and writes nothing more; otherwise it copies them into a buffer of its
// own. The sequential pass takes what was made and reads a section itself
// where nothing was, so what it sees, and every message about a bad file,
// is the same with any number of threads.
#pragma once

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

#include "qel/elf/elf-qel.h"

class work_group;

// The contents of an input section in its file's map, as the generic
// reader would give them, or null where they would come from elsewhere (or
// are not all mapped), and for sections another editor has taken. Reads
// nothing but the records: a worker may call it.
const qel_byte *elf_mapped_section_contents(qel_file *file, const qel_section *section);

// What the workers read of one input, in section order.
struct elf_input_ahead {
  struct section_ahead {
    qel_section *section;
    std::unique_ptr<qel_byte[]> contents;   // null: not read ahead
    qel_byte *placed = nullptr;             // non-null: read ahead into the output
    std::vector<elf_internal_rela> relocs;  // empty: not read ahead
  };
  qel_file *file = nullptr;
  std::vector<section_ahead> sections;
  size_t next = 0;

  // What was read ahead of the section, or null.
  section_ahead *find(const qel_section *section);
};

// Where the output takes sections' bytes straight from the workers: the
// file positions of its sections that write their input sections' bytes
// as they are (taken before the workers start), and the stretch of the
// output's map they go to.
struct elf_output_places {
  struct place {
    file_ptr filepos;
    qel_size size;
  };
  std::unordered_map<const qel_section *, place> sections;
  qel_output_stretch stretch;
};

// Whether the relocated bytes of an input section placed in the output
// still go out as they are when the sequential pass is done with it (then
// they count as written); false when they must be written as usual.
bool elf_keep_placed(qel_file *output, const qel_section *o);

// The inputs of a final link in the order the sequential pass takes them,
// read ahead a batch at a time.
class elf_read_ahead {
public:
  // An empty list, a machine of one thread, or inputs too small to be worth
  // the workers read nothing ahead.
  elf_read_ahead(qel_file *output, std::vector<qel_file *> order);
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
  void place_in_output();
  void let_go_placed(const elf_input_ahead *ahead);

  qel_file *output = nullptr;
  elf_output_places places;
  // The output's bytes the sequential pass is done with since their pages
  // were last let go, and their extent in each output section (by index;
  // none where `to` is 0).
  struct done_extent {
    file_ptr from, to;
  };
  std::vector<done_extent> done;
  qel_size done_bytes = 0;

  std::vector<qel_file *> files;
  std::unordered_map<const qel_file *, size_t> index;
  std::vector<elf_input_ahead> slots;
  std::vector<std::unique_ptr<work_group>> batches;
  size_t batch_size = 0;
};
