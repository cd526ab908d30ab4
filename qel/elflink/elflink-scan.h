// Per-input scans run ahead of a sequential pass. A scan reads one input
// (its map, section records and headers, none of which the pass changes for
// an input it has not reached) and writes only its own result; the pass
// takes the inputs in its order and, before it uses what was found for an
// input, waits for that input's scan. A scan never prints, never sets the
// library error code and never allocates from a file's pool: where it finds
// anything unusual it leaves no result, and the pass does the work itself
// as it always has. On a machine of one thread, or for inputs too small to
// be worth the workers, nothing is scanned.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "qel/qel.h"

class work_group;

class input_scans {
public:
  // Runs scan(i) on the pool for every input i of `inputs` (ELF files), in
  // runs of inputs given in order.
  input_scans(const std::vector<qel_file *> &inputs, std::function<void(size_t)> scan);
  ~input_scans();
  input_scans(const input_scans &) = delete;
  input_scans &operator=(const input_scans &) = delete;

  // Whether anything is scanned.
  bool active() const { return !runs.empty(); }
  // Returns once scan(i) has run.
  void reach(size_t i);
  // Returns once every scan has run.
  void wait_all();

private:
  std::function<void(size_t)> scan;
  size_t count = 0;
  size_t run_size = 1;
  std::vector<std::unique_ptr<work_group>> runs;
};
