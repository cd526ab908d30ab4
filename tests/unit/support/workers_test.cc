// The worker pool starts its threads only as tasks come: a link that gives
// it no work (most small links) must not pay for starting and stopping a
// thread per core. Results stay placed by the data.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "support/workers.h"

namespace {

// The threads of this process.
size_t threads_now() {
  size_t n = 0;
  if (DIR *dir = opendir("/proc/self/task")) {
    while (dirent *entry = readdir(dir))
      if (entry->d_name[0] != '.')
        n++;
    closedir(dir);
  }
  return n;
}

TEST(workers, StartOnlyAsTasksComeAndStopLeavesNone) {
  // A runtime may start a helper thread along with the first thread made
  // (ThreadSanitizer does): one made and joined first leaves only the
  // pool's threads to count.
  std::thread([] {}).join();
  size_t before = threads_now();
  ASSERT_GT(before, 0u);

  // Nothing given: no thread.
  workers_for_each(0, [](size_t) { FAIL(); });
  EXPECT_EQ(threads_now(), before);

  // One task starts one worker at most.
  {
    std::atomic<int> ran{0};
    work_group group;
    group.run([&ran] { ran++; });
    group.wait();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_LE(threads_now(), before + 1);
  }

  // Many items: each done once, whatever thread takes it.
  std::vector<int> seen(1000, 0);
  workers_for_each(seen.size(), [&seen](size_t i) { seen[i] += static_cast<int>(i % 7) + 1; });
  for (size_t i = 0; i < seen.size(); i++)
    ASSERT_EQ(seen[i], static_cast<int>(i % 7) + 1) << i;
  EXPECT_LE(threads_now(), before + (workers_available() - 1));

  // Stopped: the workers are gone, and a task runs at once in the caller.
  workers_stop();
  EXPECT_EQ(threads_now(), before);
  std::thread::id where;
  {
    work_group group;
    group.run([&where] { where = std::this_thread::get_id(); });
  }
  EXPECT_EQ(where, std::this_thread::get_id());
}

}  // namespace
