// A link ended by a signal takes its incomplete output with it and dies of
// the same signal; a fault inside a mapped input that shrank under the link
// is reported as a truncated file (status 1, output removed). A failure here
// leaves partial outputs in place of good ones, or a crash with status 135.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qel/qel.h"
#include "vy/vysignal.h"

namespace {

class SignalRemoval : public ::testing::Test {
protected:
  void SetUp() override {
    char name[] = "/tmp/vy-signal-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "partial", 7), 7);
    close(fd);
    path = name;
  }
  void TearDown() override {
    vy_output_complete();
    unlink(path.c_str());
  }
  bool exists() const {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  std::string path;
};

struct signal_case {
  int sig;
  const char *name;
};

constexpr signal_case removal_cases[] = {
    {SIGINT, "SIGINT"},
    {SIGTERM, "SIGTERM"},
    {SIGHUP, "SIGHUP"},
    {SIGPIPE, "SIGPIPE"},
};

TEST_F(SignalRemoval, EachSignalRemovesTheIncompleteOutputAndReraises) {
  for (const signal_case &c : removal_cases) {
    SetUp();
    EXPECT_EXIT(
        {
          vy_install_signal_handlers();
          vy_output_incomplete(path.c_str());
          raise(c.sig);
          _exit(0);
        },
        ::testing::KilledBySignal(c.sig), "")
        << c.name;
    EXPECT_FALSE(exists()) << c.name;
  }
}

TEST_F(SignalRemoval, ACompletedOutputStays) {
  EXPECT_EXIT(
      {
        vy_install_signal_handlers();
        vy_output_incomplete(path.c_str());
        vy_output_complete();
        raise(SIGTERM);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(exists());
}

TEST_F(SignalRemoval, NeverRemovesWhatIsNoOrdinaryFile) {
  std::string dir = path + ".d";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  EXPECT_EXIT(
      {
        vy_install_signal_handlers();
        vy_output_incomplete(dir.c_str());
        raise(SIGHUP);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGHUP), "");
  struct stat st;
  EXPECT_EQ(stat(dir.c_str(), &st), 0);
  rmdir(dir.c_str());
}

// A plug-in's own crash handler calls the removal and dies of its signal.
TEST_F(SignalRemoval, ACrashHandlerCanDieThroughTheRemoval) {
  EXPECT_EXIT(
      {
        vy_output_incomplete(path.c_str());
        vy_die_of_signal(SIGABRT);
      },
      ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_FALSE(exists());
}

// An input mapped for reading is cut short by another process; touching the
// vanished pages faults, which is reported against the input's name.
TEST_F(SignalRemoval, AnInputThatShrinksIsReportedTruncated) {
  char name[] = "/tmp/vy-shrink-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  std::string bytes(3 * 65536, 'x');
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  qel_init();
  qel_file *input = qel_openr(strdup(name), "binary");
  ASSERT_NE(input, nullptr);
  char first;
  ASSERT_EQ(qel_bread(&first, 1, input), 1u);  // the file is open and mapped now
  const qel_byte *mapped = qel_mapped_contents(input, 0, bytes.size());
  ASSERT_NE(mapped, nullptr);
  EXPECT_STREQ(qel_mapped_input_name(mapped + 100), name);
  EXPECT_EQ(qel_mapped_input_name(&first), nullptr);
  ASSERT_EQ(truncate(name, 0), 0);
  EXPECT_EXIT(
      {
        vy_install_signal_handlers();
        vy_output_incomplete(path.c_str());
        volatile qel_byte sink = mapped[bytes.size() - 1];
        (void)sink;
        _exit(0);
      },
      ::testing::ExitedWithCode(1), std::string(name) + ": File truncated");
  EXPECT_FALSE(exists());
  qel_close_all_done(input);
  EXPECT_EQ(qel_mapped_input_name(mapped + 100), nullptr);
  unlink(name);
}

// The records that name the maps are reused once a file is closed: every
// input open at a time, and only those, is named, through rounds of opening
// and closing. (The files are large enough to be mapped, not read in.)
TEST(MappedInputNames, EveryOpenInputIsNamedAndClosedOnesAreNot) {
  qel_init();
  std::vector<std::string> names;
  for (int i = 0; i < 3; i++) {
    char name[] = "/tmp/vy-names-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    std::string bytes(65536, (char)('a' + i));
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    names.push_back(name);
  }
  struct open_input {
    qel_file *file;
    const qel_byte *mapped;
  };
  auto open = [](const std::string &name) {
    qel_file *file = qel_openr(strdup(name.c_str()), "binary");
    char first;
    EXPECT_EQ(qel_bread(&first, 1, file), 1u);
    return open_input{file, qel_mapped_contents(file, 0, 65536)};
  };
  for (int round = 0; round < 3; round++) {
    open_input a = open(names[0]), b = open(names[1]);
    ASSERT_NE(a.mapped, nullptr);
    ASSERT_NE(b.mapped, nullptr);
    EXPECT_STREQ(qel_mapped_input_name(a.mapped + 10), names[0].c_str());
    qel_close_all_done(a.file);
    open_input c = open(names[2]);  // takes the record a gave back
    ASSERT_NE(c.mapped, nullptr);
    EXPECT_STREQ(qel_mapped_input_name(b.mapped + 10), names[1].c_str());
    EXPECT_STREQ(qel_mapped_input_name(c.mapped + 10), names[2].c_str());
    qel_close_all_done(b.file);
    qel_close_all_done(c.file);
    EXPECT_EQ(qel_mapped_input_name(b.mapped + 10), nullptr);
    EXPECT_EQ(qel_mapped_input_name(c.mapped + 10), nullptr);
  }
  for (const std::string &name : names)
    unlink(name.c_str());
}

}  // namespace
