// Start-up choices made before the options are read: the system root and
// the emulation.  A fault here links against the wrong sysroot or target.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qel/qellink.h"
#include "vy/vyheaders.h"
#include "vy/vy.h"
#include "vy/vymisc.h"

namespace {

struct Args {
  explicit Args(std::initializer_list<const char *> list) {
    storage.push_back("vy");
    for (const char *a : list)
      storage.push_back(a);
    for (std::string &s : storage)
      argv.push_back(s.data());
    argv.push_back(nullptr);
  }
  int argc() const { return int(argv.size()) - 1; }
  std::vector<std::string> storage;
  std::vector<char *> argv;
};

TEST(Startup, SysrootFromTheFirstSysrootArgument) {
  Args none({"a.o"});
  vy_choose_sysroot(none.argc(), none.argv.data());
  EXPECT_STREQ(vy_sysroot, VY_DEFAULT_SYSROOT);
  ASSERT_NE(vy_canon_sysroot, nullptr);
  EXPECT_EQ(vy_canon_sysroot_len, int(strlen(vy_canon_sysroot)));

  free(vy_canon_sysroot);  // a real run chooses once
  Args twice({"--sysroot=/tmp", "a.o", "--sysroot=/usr"});
  vy_choose_sysroot(twice.argc(), twice.argv.data());
  EXPECT_STREQ(vy_sysroot, "/tmp");
  EXPECT_STREQ(vy_canon_sysroot, "/tmp");
  EXPECT_EQ(vy_canon_sysroot_len, 4);

  free(vy_canon_sysroot);
  Args empty({"--sysroot=", "--sysroot=/usr"});
  vy_choose_sysroot(empty.argc(), empty.argv.data());
  EXPECT_STREQ(vy_sysroot, "");
  EXPECT_EQ(vy_canon_sysroot, nullptr);
  EXPECT_EQ(vy_canon_sysroot_len, -1);

  // The first argument is the program, never an option.
  Args program({});
  program.storage[0] = "--sysroot=/bin";
  program.argv[0] = program.storage[0].data();
  vy_choose_sysroot(program.argc(), program.argv.data());
  EXPECT_STREQ(vy_sysroot, VY_DEFAULT_SYSROOT);
  free(vy_canon_sysroot);
  vy_canon_sysroot = nullptr;
}

TEST(Startup, EmulationFromTheLastM) {
  struct Row {
    std::initializer_list<const char *> args;
    const char *environment;
    const char *want;
  };
  const Row rows[] = {
      {{"a.o"}, nullptr, "elf_i386"},
      {{"a.o"}, "elf_k1om", "elf_k1om"},
      {{"-m", "elf_x86_64", "-m", "elf_i386"}, nullptr, "elf_i386"},
      {{"-melf_x86_64"}, "elf_k1om", "elf_x86_64"},
      {{"-m", "elf_x86_64", "-m486", "-mips2", "-mips64r2"}, nullptr, "elf_x86_64"},
      // Only the exact forms name no emulation.
      {{"-mips6"}, nullptr, "ips6"},
      // The name after a separate -m is not scanned again.
      {{"-m", "-melf_l1om"}, nullptr, "-melf_l1om"},
  };
  for (const Row &row : rows) {
    if (row.environment != nullptr)
      setenv("VYEMULATION", row.environment, 1);
    else
      unsetenv("VYEMULATION");
    Args args(row.args);
    EXPECT_STREQ(vy_get_emulation(args.argc(), args.argv.data()), row.want);
  }
  unsetenv("VYEMULATION");
}

TEST(Startup, TrailingMIsFatal) {
  program_name = "vy";
  Args args({"a.o", "-m"});
  EXPECT_EXIT(vy_get_emulation(args.argc(), args.argv.data()), ::testing::ExitedWithCode(1),
              "vy: missing argument to -m\n");
}

// A failed consistency check of the library lets the link go on but fails
// it.
TEST(Startup, LibraryAssertionFailsTheLink) {
  vy_set_default_settings();
  default_qel_assert_handler = qel_set_assert_handler(vy_qel_assert_handler);
  testing::internal::CaptureStderr();
  qel_assert("qel/test", 7);
  std::string printed = testing::internal::GetCapturedStderr();
  qel_set_assert_handler(default_qel_assert_handler);
  EXPECT_NE(printed.find("assertion fail qel/test:7"), std::string::npos) << printed;
  EXPECT_FALSE(config.make_executable);
}

}  // namespace
