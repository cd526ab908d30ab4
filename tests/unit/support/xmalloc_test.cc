// Allocation, exit hooks and string routines: the out-of-memory stop with
// its message and hooks, hook order, concatenation and printing into new
// strings. A fault here loses the clean-up at exit or overruns a buffer.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/xmalloc.h"

#if defined(VY_SANITIZE)
// The allocators must see the null result of a failed allocation, as they
// do without the sanitizer, instead of a sanitizer report.
extern "C" const char *__asan_default_options() {
  return "allocator_may_return_null=1";
}
#endif

namespace {

// Runs body in a child process; gives its exit status and what it wrote to
// standard error.
struct child_result {
  int status;
  std::string stderr_text;
};

template <typename F> child_result run_child(F body) {
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 2);
    close(pipe_fds[0]);
    body();
    _exit(99);  // body must end the process itself
  }
  close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, size_t(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

#if !defined(VY_SANITIZE)
void hook_first() {
  fputs("first ", stderr);
}
void hook_second() {
  fputs("second ", stderr);
}

// The sanitizers reserve far more address space than a small limit allows.
TEST(Xmalloc, OutOfMemoryUnderSmallAddressLimitStopsWithMessageAndHooks) {
  child_result r = run_child([] {
    xmalloc_set_program_name("vy");
    xatexit(hook_first);
    xatexit(hook_second);
    struct rlimit limit = {size_t(256) << 20, size_t(256) << 20};
    setrlimit(RLIMIT_AS, &limit);
    void *volatile block = xmalloc(size_t(1) << 30);
    (void)block;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.stderr_text, "\nvy: out of memory allocating 1073741824 bytes\nsecond first ");

  r = run_child([] {
    struct rlimit limit = {size_t(256) << 20, size_t(256) << 20};
    setrlimit(RLIMIT_AS, &limit);
    void *volatile block = xrealloc(nullptr, size_t(1) << 30);
    (void)block;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.stderr_text, "\nout of memory allocating 1073741824 bytes\n");
}
#endif

// A request no allocator can meet fails on every build.
TEST(Xmalloc, ImpossibleRequestStopsBeforeProgramNameIsSet) {
  child_result r = run_child([] {
    void *volatile block = xcalloc(size_t(1) << 62, 8);
    (void)block;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.stderr_text.substr(0, 27), "\nout of memory allocating 1");
}

int order_index;
int order[40];
// clang-format off
#define HOOK(n) void hook_##n() { order[n] = ++order_index; }
HOOK(0) HOOK(1) HOOK(2) HOOK(3) HOOK(4) HOOK(5) HOOK(6) HOOK(7) HOOK(8) HOOK(9) HOOK(10)
HOOK(11) HOOK(12) HOOK(13) HOOK(14) HOOK(15) HOOK(16) HOOK(17) HOOK(18) HOOK(19) HOOK(20)
HOOK(21) HOOK(22) HOOK(23) HOOK(24) HOOK(25) HOOK(26) HOOK(27) HOOK(28) HOOK(29) HOOK(30)
HOOK(31) HOOK(32)
#undef HOOK
void (*const hooks[33])() = {
    hook_0,  hook_1,  hook_2,  hook_3,  hook_4,  hook_5,  hook_6,  hook_7,  hook_8,  hook_9,  hook_10,
    hook_11, hook_12, hook_13, hook_14, hook_15, hook_16, hook_17, hook_18, hook_19, hook_20, hook_21,
    hook_22, hook_23, hook_24, hook_25, hook_26, hook_27, hook_28, hook_29, hook_30, hook_31, hook_32};
// clang-format on
void report_order() {
  // Registered first, so it runs last of all.
  std::string text;
  for (int i = 0; i < 33; i++)
    text += std::to_string(order[i]) + " ";
  fputs(text.c_str(), stderr);
}

TEST(Xmalloc, ThirtyThreeHooksRunNewestFirst) {
  child_result r = run_child([] {
    xatexit(report_order);
    for (auto hook : hooks)
      EXPECT_EQ(xatexit(hook), 0);
    xexit(3);
  });
  EXPECT_EQ(r.status, 3);
  std::string expected;
  for (int i = 0; i < 33; i++)
    expected += std::to_string(33 - i) + " ";
  EXPECT_EQ(r.stderr_text, expected);
}

TEST(Xmalloc, ExitWithoutHooks) {
  child_result r = run_child([] { xexit(7); });
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.stderr_text, "");
}

TEST(Xmalloc, ZeroSizesGiveDistinctBlocks) {
  void *a = xmalloc(0), *b = xmalloc(0), *c = xcalloc(0, 5), *d = xrealloc(nullptr, 10);
  EXPECT_NE(a, b);
  EXPECT_NE(c, nullptr);
  memset(d, 0, 10);
  d = xrealloc(d, 0);
  EXPECT_NE(d, nullptr);
  free(a), free(b), free(c), free(d);
  char *s = xstrdup("text");
  EXPECT_STREQ(s, "text");
  free(s);
  s = xstrndup("abcdef", 3);
  EXPECT_STREQ(s, "abc");
  free(s);
  char *m = static_cast<char *>(xmemdup("ab", 2, 4));
  EXPECT_EQ(std::string(m, 4), std::string("ab\0\0", 4));
  free(m);
}

TEST(Xmalloc, Concatenation) {
  char *s = concat("a", "bc", "", "def", nullptr);
  EXPECT_STREQ(s, "abcdef");
  EXPECT_EQ(concat_length("a", "bc", nullptr), 3u);
  EXPECT_EQ(concat_length(nullptr, nullptr), 0u);
  char *empty = concat(nullptr, nullptr);  // the first piece is already the end
  EXPECT_STREQ(empty, "");
  free(empty);
  // The old string may be one of the pieces.
  s = reconcat(s, s, "/", s, nullptr);
  EXPECT_STREQ(s, "abcdef/abcdef");
  free(s);
  char buffer[16];
  EXPECT_EQ(concat_copy(buffer, "x", "yz", nullptr), buffer);
  EXPECT_STREQ(buffer, "xyz");
  vantra_concat_ptr = buffer;
  EXPECT_EQ(concat_copy2("1", "23", nullptr), buffer);
  EXPECT_STREQ(buffer, "123");
  char *end = stpcpy(buffer, "hey");
  EXPECT_EQ(end, buffer + 3);
}

// The result is sized by measuring, so long conversions never overrun: a
// length estimate of the format would be too small for these.
TEST(Xmalloc, AsprintfSizesExactly) {
  char *s = nullptr;
  EXPECT_EQ(asprintf(&s, "%5.2f", 3.14159), 5);
  EXPECT_STREQ(s, " 3.14");
  free(s);
  std::string long_text(1000, 'x');
  EXPECT_EQ(asprintf(&s, "%s", long_text.c_str()), 1000);
  EXPECT_EQ(std::string(s), long_text);
  free(s);
  // Beyond any per-conversion estimate: %f of a huge value, a wide field.
  EXPECT_EQ(asprintf(&s, "%f|%500d|%lld", 1e308, 7, LLONG_MIN), int(309 + 7 + 1 + 500 + 1 + 20));
  EXPECT_EQ(strlen(s), size_t(309 + 7 + 1 + 500 + 1 + 20));
  free(s);
  EXPECT_EQ(asprintf(&s, "%ls", L"\xffffffff"), -1);  // an unprintable wide character
  EXPECT_EQ(s, nullptr);
}

TEST(Xmalloc, ErrorTexts) {
  EXPECT_STREQ(xstrerror(ENOENT), strerror(ENOENT));
  EXPECT_STREQ(xstrerror(1234567), "undocumented error #1234567");
  EXPECT_STREQ(xstrerror(-2147483647 - 1), "undocumented error #-2147483648");
}

TEST(Xmalloc, UnlinkOnlyOrdinaryFiles) {
  char dir[] = "/tmp/vy-unlink-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string file = std::string(dir) + "/f";
  std::ofstream(file) << "x";
  EXPECT_EQ(unlink_if_ordinary(dir), 1);
  EXPECT_EQ(unlink_if_ordinary((file + "-missing").c_str()), 1);
  EXPECT_EQ(unlink_if_ordinary(file.c_str()), 0);
  EXPECT_NE(access(file.c_str(), F_OK), 0);
  EXPECT_EQ(unlink_if_ordinary("/dev/null"), 1);
  EXPECT_EQ(rmdir(dir), 0);
}

TEST(Xmalloc, WorkingDirectoryAndRunTime) {
  char buffer[PATH_MAX];
  ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
  char *pwd = getpwd();
  EXPECT_STREQ(pwd, buffer);
  EXPECT_EQ(getpwd(), pwd);  // cached
  long start = get_run_time();
  volatile double x = 0;
  for (int i = 0; i < 20000000; i++)
    x = x + i;
  long used = get_run_time() - start;
  EXPECT_GT(used, 0);
  EXPECT_LT(used, 60L * 1000000);  // microseconds, not ticks of anything larger
}

}  // namespace
