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
