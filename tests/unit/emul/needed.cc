// The walkers of the needed-library search over real input files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "qel/qel.h"
#include "qel/elflink/elflink-size.h"
#include "vy/emul/eelf.h"
#include "vy/vy.h"
#include "vy/vyfile.h"
#include "vy/script/vylang.h"

#if defined(VY_SANITIZE)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

std::string scratch_dir() {
  static std::string dir;
  if (dir.empty()) {
    char templ[] = "/tmp/vy-emul-needed-XXXXXX";
    dir = mkdtemp(templ);
  }
  return dir;
}

// Builds a small shared object of the given file name and opens it.
qel_file *shared_object(const std::string &name) {
  std::string dir = scratch_dir();
  std::string src = dir + "/lib.c";
  FILE *f = fopen(src.c_str(), "w");
  fputs("int f(void) { return 1; }\n", f);
  fclose(f);
  static std::deque<std::string> names;
  names.push_back(dir + "/" + name);
  std::string cmd = "clang -shared -fPIC -fuse-ld=lld -o " + names.back() + " " + src;
  if (system(cmd.c_str()) != 0)
    return nullptr;
  qel_init();
  qel_file *file = qel_openr(names.back().c_str(), nullptr);
  if (file == nullptr || !qel_check_format(file, format_object))
    return nullptr;
  return file;
}

const elf_emulation_constants test_constants = {
    "elf_x86_64", "elf64-x86-64", "i386:x86-64", arch_i386, "eelf_x86_64", true, &elf_x86_64_script_constants,
};

class NeededWalkers : public ::testing::Test {
protected:
  void SetUp() override {
#if defined(VY_SANITIZE)
    __lsan_disable();  // open files live until exit, as in a link
#endif
    e_ = {&test_constants, &state_, nullptr, nullptr, nullptr, nullptr};
  }
  void TearDown() override {
#if defined(VY_SANITIZE)
    __lsan_enable();
#endif
  }
  input_statement input(const char *filename, qel_file *file) {
    input_statement s{};
    s.filename = filename;
    s.the_qel = file;
    return s;
  }
  elf_emulation_state state_{};
  elf_emulation e_{};
};

}  // namespace

// A candidate that needs libfoo.so.2 does not fit a link that already has
// libfoo.so.1; an unversioned or differently named library is no conflict.
TEST_F(NeededWalkers, VercheckRefusesAnotherVersionOfAnInput) {
  qel_file *foo1 = shared_object("libfoo.so.1");
  ASSERT_NE(nullptr, foo1);
  ASSERT_NE(0u, foo1->flags & dynamic);
  input_statement in = input("libfoo.so.1", foo1);

  struct row {
    const char *needed;
    bool fails;
  } rows[] = {
      {"libfoo.so.2", true},  {"libfoo.so.1", false},     {"libfoo.so", false},
      {"libbar.so.1", false}, {"sub/libfoo.so.2", false},
  };
  for (const row &r : rows) {
    link_needed_list needed{nullptr, nullptr, r.needed};
    state_.global_vercheck_needed = &needed;
    state_.global_vercheck_failed = false;
    elf_vercheck(e_, &in);
    EXPECT_EQ(r.fails, state_.global_vercheck_failed) << r.needed;
  }
}

TEST_F(NeededWalkers, VercheckIgnoresInputsThatAreNotShared) {
  qel_file *foo1 = shared_object("libfoo.so.1");
  ASSERT_NE(nullptr, foo1);
  input_statement unopened = input("libfoo.so.1", nullptr);
  link_needed_list needed{nullptr, nullptr, "libfoo.so.2"};
  state_.global_vercheck_needed = &needed;
  elf_vercheck(e_, &unopened);
  EXPECT_FALSE(state_.global_vercheck_failed);
}

// An input is the needed library when its name is the needed name, or when
// it was found by a directory search under that base name.
TEST_F(NeededWalkers, CheckNeededFindsInputsByName) {
  qel_file *lib = shared_object("libbaz.so");
  ASSERT_NE(nullptr, lib);
  link_needed_list needed{nullptr, nullptr, "libbaz.so"};
  state_.global_needed = &needed;

  input_statement by_name = input("libbaz.so", lib);
  state_.global_found = nullptr;
  elf_check_needed(e_, &by_name);
  EXPECT_EQ(&by_name, state_.global_found);

  input_statement searched = input("/some/dir/libbaz.so", lib);
  searched.flags.search_dirs = 1;
  state_.global_found = nullptr;
  elf_check_needed(e_, &searched);
  EXPECT_EQ(&searched, state_.global_found);

  // Named with a directory on the command line: not the same name.
  input_statement named = input("/some/dir/libbaz.so", lib);
  state_.global_found = nullptr;
  elf_check_needed(e_, &named);
  EXPECT_EQ(nullptr, state_.global_found);

  input_statement no_file = input("libbaz.so", nullptr);
  elf_check_needed(e_, &no_file);
  EXPECT_EQ(nullptr, state_.global_found);
}
