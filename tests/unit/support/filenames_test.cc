// File names on this host: byte comparison, '/' only, canonical paths and
// relocated prefixes. A fault here finds the wrong script directory or
// treats two different inputs as one.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/filenames.h"
#include "support/host.h"

namespace {

// Takes ownership of an allocated string and frees it after copying. Null becomes the text
// "<null>", so tests compare "no result" in the same way as a path and a failure prints readably.
std::string take(char *s) {
  std::string r = s ? s : "<null>";
  free(s);
  return r;
}

TEST(Filenames, CompareIsByteComparison) {
  EXPECT_EQ(filename_cmp("dir/file.o", "dir/file.o"), 0);
  EXPECT_NE(filename_cmp("Dir/File.O", "dir/file.o"), 0);
  // A backslash is an ordinary byte here, not another spelling of the separator.
  EXPECT_NE(filename_cmp("a/b", "a\\b"), 0);
  EXPECT_LT(filename_cmp("a", "b"), 0);
  EXPECT_GT(filename_cmp("ab", "a"), 0);
  EXPECT_GT(filename_cmp("\xe9", "a"), 0);  // bytes compare unsigned
  EXPECT_EQ(filename_ncmp("abcX", "abcY", 3), 0);
  EXPECT_NE(filename_ncmp("abcX", "ABCY", 3), 0);
  EXPECT_EQ(filename_ncmp("x", "y", 0), 0);
  // The comparison stops at the end of the strings, although the limit of 10 lies beyond it.
  EXPECT_EQ(filename_ncmp("ab", "ab", 10), 0);
  EXPECT_TRUE(filename_eq("a/b", "a/b"));
  EXPECT_FALSE(filename_eq("a/b", "A/b"));
  // Names that compare equal must hash equally; as the comparison is by bytes, the plain string
  // hash serves.
  EXPECT_EQ(filename_hash("a/b"), htab_hash_string("a/b"));
  EXPECT_NE(filename_hash("A/B"), filename_hash("a/b"));
}

TEST(Filenames, BaseNames) {
  struct {
    // The two expected results differ where a drive letter or a backslash occurs: "c:foo" stays
    // whole by the first rule and becomes "foo" by the second.
    const char *name, *posix, *dos;
  } cases[] = {
      {"a/b/c.o", "c.o", "c.o"},
      {"dir/", "", ""},
      {"plain", "plain", "plain"},
      {"c:foo", "c:foo", "foo"},
      {"c:\\x\\y/z.o", "z.o", "z.o"},
      {"x\\y", "x\\y", "y"},
      {"1:x", "1:x", "1:x"},  // a digit is no drive letter
      {"", "", ""},
  };
  for (auto &c : cases) {
    EXPECT_STREQ(lbasename(c.name), c.posix) << c.name;
    EXPECT_STREQ(unix_lbasename(c.name), c.posix) << c.name;
    EXPECT_STREQ(dos_lbasename(c.name), c.dos) << c.name;
    // Always a pointer into the name itself.
    const char *b = dos_lbasename(c.name);
    // The upper bound includes the terminator, which is where the result for "dir/" points.
    EXPECT_TRUE(b >= c.name && b <= c.name + strlen(c.name));
  }
}

// Builds a temporary tree with the program in kit/bin and in opt/sdk/bin, plus a link at the top
// that leads to the first. PATH and the tree are put back or removed after each test.
class Prefix : public testing::Test {
protected:
  std::string top;  // canonical
  std::string saved_path;
  void SetUp() override {
    char name[] = "/tmp/vy-prefix-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    // The temporary directory may itself be reached through a link. The tests compare with
    // resolved paths, so the top must be resolved too.
    char *real = realpath(name, nullptr);
    top = real;
    free(real);
    ASSERT_EQ(system(("mkdir -p " + top + "/kit/bin " + top + "/opt/sdk/bin").c_str()), 0);
    std::ofstream(top + "/kit/bin/prog") << "x";
    std::ofstream(top + "/opt/sdk/bin/prog") << "x";
    ASSERT_EQ(symlink((top + "/kit/bin/prog").c_str(), (top + "/link").c_str()), 0);
    // Copied into a string, as a later setenv may invalidate the pointer that getenv returned.
    if (const char *p = getenv("PATH"))
      saved_path = p;
  }
  void TearDown() override {
    setenv("PATH", saved_path.c_str(), 1);
    ASSERT_EQ(system(("rm -rf " + top).c_str()), 0);
  }
};

TEST_F(Prefix, CanonicalPaths) {
  EXPECT_EQ(take(lrealpath((top + "/kit/./bin/../bin//prog").c_str())), top + "/kit/bin/prog");
  EXPECT_EQ(take(lrealpath((top + "/link").c_str())), top + "/kit/bin/prog");
  // A path that cannot be resolved comes back as it was given, not as null.
  EXPECT_EQ(take(lrealpath("no/such/file")), "no/such/file");
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir((top + "/kit").c_str()), 0);
  EXPECT_EQ(take(lrealpath("bin/prog")), top + "/kit/bin/prog");
  // The working directory belongs to the whole process, so it is restored for the tests that
  // follow.
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(Prefix, RelocatesPrefixBesideProgram) {
  // These two share /opt/sdk/. What is left of bin is one directory, which gives one "..", and
  // then lib/scripts follows. The result is that path appended to the program's own directory.
  const char *bin = "/opt/sdk/bin", *scripts = "/opt/sdk/lib/scripts";
  std::string prog = top + "/kit/bin/prog";
  EXPECT_EQ(take(make_relative_prefix(prog.c_str(), bin, scripts)), top + "/kit/bin/../lib/scripts");
  // Through a link: the resolving form follows it, the other does not.
  std::string link = top + "/link";
  EXPECT_EQ(take(make_relative_prefix(link.c_str(), bin, scripts)), top + "/kit/bin/../lib/scripts");
  // Without following the link, the program's directory is the top itself, so the ".." is appended
  // there.
  EXPECT_EQ(take(make_relative_prefix_ignore_links(link.c_str(), bin, scripts)), top + "/../lib/scripts");
  // Entries keep their separators: "bin" and "bin/" differ.
  EXPECT_EQ(take(make_relative_prefix(prog.c_str(), bin, "/opt/sdk/bin/x")), top + "/kit/bin/../bin/x");
}

TEST_F(Prefix, NothingToRelocate) {
  std::string bin = top + "/opt/sdk/bin";
  std::string prog = bin + "/prog";
  std::string lib = top + "/opt/sdk/lib";
  // The program already lies in the given bin directory, so there is no move to account for and
  // the result is null.
  EXPECT_EQ(take(make_relative_prefix(prog.c_str(), bin.c_str(), lib.c_str())), "<null>");
  std::string kit = top + "/kit/bin/prog";
  // A relative target has no leading directory in common with the absolute bin path, so no way
  // from one to the other exists.
  EXPECT_EQ(take(make_relative_prefix(kit.c_str(), "/opt/sdk/bin", "relative/lib")), "<null>");
  EXPECT_EQ(take(make_relative_prefix(nullptr, "/a/bin", "/a/lib")), "<null>");
  EXPECT_EQ(take(make_relative_prefix(kit.c_str(), nullptr, "/a/lib")), "<null>");
  EXPECT_EQ(take(make_relative_prefix(kit.c_str(), "/a/bin", nullptr)), "<null>");
}

TEST_F(Prefix, BareNameSearchesPath) {
  // Colon-separated, with empty and missing elements and a directory named
  // like the program, which is skipped.
  ASSERT_EQ(mkdir((top + "/decoy").c_str(), 0755), 0);
  // Mode 0755 gives the directory execute permission, so a search that tested just that permission
  // would stop here.
  ASSERT_EQ(mkdir((top + "/decoy/prog").c_str(), 0755), 0);
  // The leading colon makes an empty element. The last element ends in '/', and the expected
  // results show that no second one is added.
  std::string path = ":" + top + "/missing:" + top + "/decoy:" + top + "/kit/bin/";
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(take(make_relative_prefix("prog", "/opt/sdk/bin", "/opt/sdk/lib/scripts")),
            top + "/kit/bin/../lib/scripts");
  EXPECT_EQ(take(make_relative_prefix_ignore_links("prog", "/opt/sdk/bin", "/opt/sdk/lib/scripts")),
            top + "/kit/bin/../lib/scripts");
}

TEST_F(Prefix, BareNameNotOnPath) {
  setenv("PATH", (top + "/missing").c_str(), 1);
  // Without resolving, the directory part has no entries.
  EXPECT_EQ(take(make_relative_prefix_ignore_links("nowhere-xyz", "/opt/sdk/bin", "/opt/sdk/lib")), "../lib");
  // Resolving takes the running program's own file.
  char *self = host_program_path();
  ASSERT_NE(self, nullptr);
  // One past the last '/' keeps that separator in dir, so "../lib" can be appended directly.
  std::string dir(self, strrchr(self, '/') + 1);
  free(self);
  EXPECT_EQ(take(make_relative_prefix("nowhere-xyz", "/opt/sdk/bin", "/opt/sdk/lib")), dir + "../lib");
}

TEST(Host, CallsMapToPosix) {
  // A null buffer asks for an allocated one, which the test frees below.
  char *cwd = _getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  char small[2];
  // Two bytes have room for "/" and its terminator, so any longer directory name must be refused.
  EXPECT_EQ(_getcwd(small, sizeof small), nullptr);
  free(cwd);
  EXPECT_EQ(_stricmp("ABC", "abc"), 0);
  // Ignoring case, 'c' comes before 'D'. By plain bytes 'a' is greater than 'A', and the sign
  // would be the opposite.
  EXPECT_LT(_stricmp("abc", "ABD"), 0);
  EXPECT_EQ(_strnicmp("abcX", "ABCY", 3), 0);
  char buffer[PATH_MAX];
  char *file = nullptr;
  EXPECT_GT(GetFullPathNameA("/usr/../usr/bin", sizeof buffer, buffer, &file), 0u);
  EXPECT_STREQ(buffer, "/usr/bin");
  EXPECT_STREQ(file, "bin");
  // The buffer is too small, so the call returns the size it needs: 8 characters and the
  // terminator.
  EXPECT_EQ(GetFullPathNameA("/usr/bin", 4, buffer, nullptr), 9u);
  EXPECT_EQ(LoadLibraryA("/no/such/library.so"), nullptr);
  EXPECT_NE(host_dlerror(), nullptr);
  // A bare name is a file of the current directory, never found on the
  // loader's paths.
  EXPECT_EQ(LoadLibraryA("libm.so.6"), nullptr);
  // A null name gives a handle for the running program, through which symbols of its loaded
  // libraries, such as malloc, are found.
  host_module self = LoadLibraryA(nullptr);
  ASSERT_NE(self, nullptr);
  EXPECT_NE(GetProcAddress(self, "malloc"), nullptr);
  EXPECT_TRUE(FreeLibrary(self));
  host_stat st;
  FILE *temp = tmpfile();
  // The duplicate outlives the stream, so the descriptor is the test's own and _close can be
  // checked on it.
  int fd = dup(fileno(temp));
  fclose(temp);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(_fstati64(fd, &st), 0);
  // 8 GiB does not fit in 32 bits, so a shortened offset would show. Seeking past the end writes
  // nothing.
  EXPECT_EQ(_lseeki64(fd, int64_t(1) << 33, SEEK_SET), int64_t(1) << 33);
  EXPECT_EQ(_close(fd), 0);
  EXPECT_EQ(_access("/", 0), 0);
}

}  // namespace
