// The worker pool: std::threads, started as tasks come, over one queue of tasks.
#include "support/workers.h"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// More threads than this buy nothing for a link and cost their start-up.
constexpr unsigned most_threads = 64;

unsigned threads_wanted() {
  unsigned n = std::thread::hardware_concurrency();
  if (n == 0)
    n = 1;
  if (const char *limit = getenv("VY_THREADS")) {
    char *end = nullptr;
    unsigned long v = strtoul(limit, &end, 10);
    if (end != limit && *end == '\0' && v >= 1 && v < n)
      n = static_cast<unsigned>(v);
  }
  return n < most_threads ? n : most_threads;
}

struct queued_task {
  std::function<void()> task;
  work_group *group;
};

// Workers start as tasks come, one whenever a task finds no worker waiting
// for it, up to the most the pool may have: a link that gives the pool
// little or no work pays for few threads or none.
class pool {
public:
  explicit pool(unsigned workers) : most(workers) {}
  pool(const pool &) = delete;
  pool &operator=(const pool &) = delete;
  ~pool() { stop(); }

  // False on a machine of one thread and once the pool is stopped: tasks
  // then run at once in the caller.
  bool takes_tasks() const { return most > 0 && !stopping.load(std::memory_order_acquire); }

  void push(std::function<void()> task, work_group *group) {
    {
      std::lock_guard<std::mutex> hold(lock);
      queue.push_back({std::move(task), group});
      if (queue.size() > waiting && threads.size() < most && !stopping.load(std::memory_order_relaxed))
        start_worker();
    }
    ready.notify_one();
  }

  // Takes one waiting task and runs it in the calling thread.
  bool help() {
    queued_task t;
    {
      std::lock_guard<std::mutex> hold(lock);
      if (queue.empty())
        return false;
      t = std::move(queue.front());
      queue.pop_front();
    }
    t.task();
    t.group->finished();
    return true;
  }

  // The workers finish the task they run and end; tasks not yet started
  // are dropped (only the exit path stops the pool). No worker starts
  // after this.
  void stop() {
    {
      std::lock_guard<std::mutex> hold(lock);
      stopping.store(true, std::memory_order_release);
      queue.clear();
    }
    ready.notify_all();
    for (std::thread &t : threads)
      if (t.joinable())
        t.join();
    threads.clear();
  }

private:
  // Under `lock`. A thread that cannot be had leaves the task queued: the
  // group's waiter runs it.
  void start_worker() {
    try {
      threads.emplace_back([this] { serve(); });
    } catch (const std::system_error &) {
    }
  }

  void serve() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      waiting++;
      ready.wait(hold, [this] { return stopping.load(std::memory_order_relaxed) || !queue.empty(); });
      waiting--;
      if (stopping.load(std::memory_order_relaxed))
        return;
      queued_task t = std::move(queue.front());
      queue.pop_front();
      hold.unlock();
      t.task();
      t.group->finished();
      hold.lock();
    }
  }

  const unsigned most;  // workers the pool may start
  std::mutex lock;
  std::condition_variable ready;
  std::deque<queued_task> queue;
  std::vector<std::thread> threads;  // grows under `lock`
  size_t waiting = 0;                // workers waiting for a task, under `lock`
  std::atomic<bool> stopping{false};
};

pool &the_pool() {
  static pool p(workers_available() - 1);
  return p;
}

}  // namespace

unsigned workers_available() {
  static const unsigned n = threads_wanted();
  return n;
}

bool workers_worth_reading(uint64_t bytes) {
  constexpr uint64_t least_worth_reading = uint64_t{4} << 20;
  return workers_available() >= 2 && bytes >= least_worth_reading;
}

void work_group::run(std::function<void()> task) {
  pool &p = the_pool();
  if (!p.takes_tasks()) {
    task();
    return;
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    pending++;
  }
  p.push(std::move(task), this);
}

// The count falls under the group's lock, and wait() reads it under the same
// lock, so a waiter that sees it reach zero knows the last task is done with
// the group too.
void work_group::finished() {
  std::lock_guard<std::mutex> hold(lock);
  if (--pending == 0)
    done.notify_all();
}

void work_group::wait() {
  pool &p = the_pool();
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (pending == 0)
        return;
    }
    if (!p.help())
      break;
  }
  std::unique_lock<std::mutex> hold(lock);
  done.wait(hold, [this] { return pending == 0; });
}

void workers_for_each(size_t count, const std::function<void(size_t)> &body) {
  if (count == 0)
    return;
  unsigned threads = workers_available();
  if (threads == 1 || count == 1) {
    for (size_t i = 0; i < count; i++)
      body(i);
    return;
  }
  // Each task takes the next index until none is left, so uneven items
  // spread by themselves; which thread runs an item changes nothing.
  std::atomic<size_t> next{0};
  auto take = [&] {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
      body(i);
  };
  work_group group;
  size_t tasks = count < threads ? count : threads;
  for (size_t t = 1; t < tasks; t++)
    group.run(take);
  take();
  group.wait();
}

void workers_stop() {
  if (workers_available() > 1)
    the_pool().stop();
}
