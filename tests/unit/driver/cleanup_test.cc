// The clean-up hook removes an incomplete output file on every exit path but
// the library's internal abort, and never a file it did not open or an
// output that was completed.  A failure here leaves broken outputs behind
// (or deletes a user's file).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qel/qellink.h"
#include "support/xmalloc.h"
#include "vy/vy.h"
#include "vy/vymisc.h"

namespace {

class Cleanup : public ::testing::Test {
protected:
  void SetUp() override {
    vy_set_default_settings();
    program_name = "vy";
    char name[] = "/tmp/vy-cleanup-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    write(fd, "partial", 7);
    close(fd);
    path = name;
    output_filename = path.c_str();
    delete_output_file_on_failure = false;
  }
  void TearDown() override { unlink(path.c_str()); }
  bool exists() const {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  std::string path;
};

TEST_F(Cleanup, RemovesAnOpenedIncompleteOutput) {
  delete_output_file_on_failure = true;
  vy_register_cleanup();
  vy_cleanup();
  EXPECT_FALSE(exists());
}

TEST_F(Cleanup, KeepsAFileThatWasNeverOpenedAsOutput) {
  vy_register_cleanup();
  vy_cleanup();
  EXPECT_TRUE(exists());
}

TEST_F(Cleanup, KeepsACompletedOutput) {
  delete_output_file_on_failure = true;
  output_filename = nullptr;  // cleared after a successful close
  vy_register_cleanup();
  vy_cleanup();
  EXPECT_TRUE(exists());
}

TEST_F(Cleanup, NeverRemovesADirectory) {
  std::string dir = path + ".d";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  output_filename = dir.c_str();
  delete_output_file_on_failure = true;
  vy_register_cleanup();
  vy_cleanup();
  struct stat st;
  EXPECT_EQ(stat(dir.c_str(), &st), 0);
  rmdir(dir.c_str());
}

TEST_F(Cleanup, FatalMessageRemovesTheOutput) {
  delete_output_file_on_failure = true;
  EXPECT_EXIT(
      {
        vy_register_cleanup();
        einfo("%P%F: stop\n");
      },
      ::testing::ExitedWithCode(1), "vy: stop");
  EXPECT_FALSE(exists());
}

TEST_F(Cleanup, FailedLinkExitRemovesTheOutput) {
  delete_output_file_on_failure = true;
  EXPECT_EXIT(
      {
        vy_register_cleanup();
        xexit(1);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_FALSE(exists());
}

// The scanner's buffer failures end the program with a plain exit(2).
TEST_F(Cleanup, PlainExitRemovesTheOutput) {
  delete_output_file_on_failure = true;
  EXPECT_EXIT(
      {
        vy_register_cleanup();
        exit(2);
      },
      ::testing::ExitedWithCode(2), "");
  EXPECT_FALSE(exists());
}

// The library's internal abort ends the process at once.
TEST_F(Cleanup, InternalAbortLeavesTheOutput) {
  delete_output_file_on_failure = true;
  EXPECT_EXIT(
      {
        vy_register_cleanup();
        _qel_abort("qel/test", 1, "f");
      },
      ::testing::ExitedWithCode(1), "internal error");
  EXPECT_TRUE(exists());
}

}  // namespace

namespace {

// --force-exe-suffix copies an output whose name does not already end in
// ".exe" or ".dll" (in any case) to that name with ".exe" appended.
TEST(ExeSuffix, WhichNamesNeedACopy) {
  struct Row {
    const char *name;
    bool copy;
  };
  const Row rows[] = {
      {"a", true},        {"abc", true},   {"prog", true},    {"prog.exe", false}, {"PROG.EXE", false},
      {"lib.Dll", false}, {".exe", false}, {"prog.ex", true}, {"exe", true},       {"prog.exe.o", true},
  };
  for (const Row &row : rows)
    EXPECT_EQ(vy_needs_exe_copy(row.name), row.copy) << row.name;
}

TEST(ExeSuffix, CopyHoldsTheWholeOutput) {
  vy_set_default_settings();
  program_name = "vy";
  char name[] = "/tmp/vy-exe-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  std::string contents;
  for (int i = 0; i < 10000; i++)
    contents += char('a' + i % 26);
  ASSERT_EQ(write(fd, contents.data(), contents.size()), ssize_t(contents.size()));
  close(fd);

  vy_copy_to_exe_name(name);
  std::string copy_name = std::string(name) + ".exe";
  FILE *copy = fopen(copy_name.c_str(), "rb");
  ASSERT_NE(copy, nullptr);
  std::string copied(20000, '\0');
  copied.resize(fread(copied.data(), 1, copied.size(), copy));
  fclose(copy);
  EXPECT_EQ(copied, contents);
  EXPECT_TRUE(config.make_executable);
  unlink(copy_name.c_str());
  unlink(name);

  // A source that cannot be opened marks the link failed.
  testing::internal::CaptureStderr();
  vy_copy_to_exe_name("/nonexistent/vy-output");
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("vy: unable to open for source of copy "
                         "`/nonexistent/vy-output'"),
            std::string::npos)
      << printed;
  EXPECT_FALSE(config.make_executable);
}

}  // namespace
