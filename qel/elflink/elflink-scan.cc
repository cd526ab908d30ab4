// Per-input scans run ahead of a sequential pass (see elflink-scan.h).
#include "qel/elflink/elflink-scan.h"

#include "qel/elf/elf-qel.h"
#include "support/workers.h"

namespace {

// Runs per thread: enough to even out inputs of different sizes, few
// enough that a run is worth a task of its own.
constexpr size_t runs_per_thread = 8;

// The bytes of the inputs, about: an object's section headers come last.
uint64_t input_bytes(const std::vector<qel_file *> &inputs) {
  uint64_t bytes = 0;
  for (qel_file *file : inputs)
    if (file->tdata != nullptr)
      bytes += elf_elfheader(file)->e_shoff;
  return bytes;
}

}  // namespace

input_scans::input_scans(const std::vector<qel_file *> &inputs, std::function<void(size_t)> body)
    : scan(std::move(body)), count(inputs.size()) {
  if (count == 0 || !workers_worth_reading(input_bytes(inputs)))
    return;
  size_t wanted = (size_t)workers_available() * runs_per_thread;
  run_size = (count + wanted - 1) / wanted;
  size_t nruns = (count + run_size - 1) / run_size;
  runs.reserve(nruns);
  // Every run is queued at once, in input order: the workers take them in
  // that order, and the pass, while it waits for one, runs later ones.
  for (size_t r = 0; r < nruns; r++) {
    runs.push_back(std::make_unique<work_group>());
    size_t first = r * run_size;
    size_t last = first + run_size < count ? first + run_size : count;
    runs.back()->run([this, first, last] {
      for (size_t i = first; i < last; i++)
        scan(i);
    });
  }
}

input_scans::~input_scans() {
  wait_all();
}

void input_scans::reach(size_t i) {
  if (i < count && !runs.empty())
    runs[i / run_size]->wait();
}

void input_scans::wait_all() {
  for (auto &r : runs)
    r->wait();
}
