// A small pool of worker threads for work whose results are placed by the
// data, never by timing: every task writes only what belongs to it, and the
// caller reads the results after waiting, in its own order. The pool has
// at most one thread fewer than the machine has (the caller is the last
// one, and helps while it waits), and starts them only as tasks come;
// VY_THREADS in the environment limits the total, and VY_THREADS=1 runs
// every task at once in the caller.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <mutex>

// The threads a parallel step may use, the caller's included (at least 1).
unsigned workers_available();

// Whether a step that reads about `bytes` bytes ahead of a sequential pass
// is worth the workers: there are some, and there is enough to read that
// starting them costs the pass less than the reading saves (hello, a
// static hello, sqlite with lua: up to 3 MiB; the large link: 120 to 190 MiB).
bool workers_worth_reading(uint64_t bytes);

// Tasks given to the pool together; wait() returns when all of them have
// run. A group must be waited for before what its tasks use goes away (the
// destructor waits too).
class work_group {
public:
  work_group() = default;
  work_group(const work_group &) = delete;
  work_group &operator=(const work_group &) = delete;
  ~work_group() { wait(); }

  // Runs the task on a worker, or at once when there are none.
  void run(std::function<void()> task);
  void wait();

  // For the pool: a task of the group has run.
  void finished();

private:
  size_t pending = 0;  // tasks given and not yet run, under `lock`
  std::mutex lock;
  std::condition_variable done;
};

// Runs body(i) for every i below count, spread over the pool, and returns
// when all have run.
void workers_for_each(size_t count, const std::function<void(size_t)> &body);

// Ends the workers (each finishes the task it runs; tasks not yet started
// are dropped): the exit path calls it before it closes the files that
// tasks may read.
void workers_stop();
