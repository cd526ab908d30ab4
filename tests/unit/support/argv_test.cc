// Argument vectors and response files: quoting, backslashes, nesting and
// the limit on @-files. A fault here changes the command line the linker
// sees.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/argv.h"

namespace {

// Copies the strings, so the caller may free v right after the call. A null vector and a vector
// with no entries both give an empty list; a test that must tell them apart checks the pointer
// itself.
std::vector<std::string> to_vector(char **v) {
  std::vector<std::string> out;
  for (; v && *v; v++)
    out.push_back(*v);
  return out;
}

using strings = std::vector<std::string>;

// Quotes inside a word join it instead of ending it: ab"cd"ef is the one argument abcdef. Empty or
// blank text still gives one empty argument, unlike a blank response file, which gives none.
TEST(Buildargv, QuotesAndBackslashes) {
  struct {
    const char *text;
    strings expected;
  } cases[] = {
      {"a \"b c\" 'd e' f\\ g", {"a", "b c", "d e", "f g"}},
      {"  lead\ttab\nnew  ", {"lead", "tab", "new"}},
      {"'it\"s' \"it's\"", {"it\"s", "it's"}},
      {"\"back\\\"slash\" 'x\\'y'", {"back\"slash", "x'y"}},
      {"a\\\\b", {"a\\b"}},
      {"ab\"cd\"ef", {"abcdef"}},
      {"\"open quote", {"open quote"}},
      {"", {""}},
      {"   ", {""}},
      {"\"\"", {""}},
      {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16", "17"}},
  };
  for (auto &c : cases) {
    char **v = buildargv(c.text);
    EXPECT_EQ(to_vector(v), c.expected) << c.text;
    freeargv(v);
  }
  EXPECT_EQ(buildargv(nullptr), nullptr);
}

TEST(Argv, CountDupWrite) {
  EXPECT_EQ(countargv(nullptr), 0);
  EXPECT_EQ(dupargv(nullptr), nullptr);
  char *empty[] = {nullptr};
  // A vector with no entries is copied to a real allocation that holds just the closing null, so
  // it differs from the null result above and has to be freed.
  char **copy = dupargv(empty);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(countargv(copy), 0);
  freeargv(copy);
  freeargv(nullptr);

  // writeargv output reads back as the same vector, also with every
  // special character and an empty argument.
  std::string a = "a b", b = "q\"u'o\\te\ttab", c = "";
  // The vector borrows the strings' own writable storage, so it is not passed to freeargv.
  char *v[] = {a.data(), b.data(), c.data(), nullptr};
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  EXPECT_EQ(writeargv(v, stream), 0);
  // The text and size of a memory stream are valid after a flush or close, so the close has to
  // come before buildargv reads the text.
  fclose(stream);
  char **back = buildargv(text);
  EXPECT_EQ(to_vector(back), (strings{"a b", "q\"u'o\\te\ttab", ""}));
  freeargv(back);
  // The stream allocated the text with malloc and leaves it to the caller, so it is released apart
  // from the vector.
  free(text);
  EXPECT_EQ(writeargv(v, nullptr), 1);
}

class Expandargv : public testing::Test {
protected:
  std::string dir;
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a literal.
    char name[] = "/tmp/vy-argv-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0); }
  std::string file(const std::string &name, const std::string &contents) {
    std::string path = dir + "/" + name;
    // The unnamed stream is destroyed at the end of this statement, which writes the contents out
    // and closes the file before the path is returned.
    std::ofstream(path) << contents;
    return path;
  }
  // Expands args; checks that the caller's own array is left as it was.
  strings expand(strings args) {
    // These pointers refer to the strings in args, which is taken by value and lives until expand
    // returns.
    std::vector<char *> argv;
    for (auto &s : args)
      argv.push_back(s.data());
    argv.push_back(nullptr);
    // Comparing this copy later checks the pointers, not the text, so a replaced or moved entry
    // shows even if its text is equal.
    std::vector<char *> before = argv;
    int argc = int(args.size());
    char **v = argv.data();
    expandargv(&argc, &v);
    EXPECT_EQ(argv, before);
    EXPECT_EQ(v[argc], nullptr);
    strings out = to_vector(v);
    EXPECT_EQ(int(out.size()), argc);
    // A changed v is a new allocation and is freed here. An unchanged v is the local array, whose
    // strings belong to args. The result was copied out before, so freeing is harmless to it.
    if (v != argv.data())
      freeargv(v);
    return out;
  }
};

TEST_F(Expandargv, QuotesBackslashesAndOrder) {
  std::string rsp = file("a.rsp", "a \"b c\"\n'd e' f\\ g\n");
  EXPECT_EQ(expand({"prog", "-x", "@" + rsp, "-y"}), (strings{"prog", "-x", "a", "b c", "d e", "f g", "-y"}));
}

TEST_F(Expandargv, NestedResponseFiles) {
  std::string inner = file("inner.rsp", "i1 'i 2'");
  std::string outer = file("outer.rsp", "o1 @" + inner + " o2");
  // The inner file is named twice, once from within the outer one and once directly. Both places
  // get its arguments, so a repeated file is not taken for a recursion.
  EXPECT_EQ(expand({"prog", "@" + outer, "@" + inner}), (strings{"prog", "o1", "i1", "i 2", "o2", "i1", "i 2"}));
}

TEST_F(Expandargv, EmptyFileRemovesArgument) {
  std::string empty = file("empty.rsp", "");
  std::string blank = file("blank.rsp", "  \n\t\n ");
  // Both "@" arguments vanish, so the count falls from 4 to 2 and "x" moves up.
  EXPECT_EQ(expand({"prog", "@" + empty, "x", "@" + blank}), (strings{"prog", "x"}));
}

TEST_F(Expandargv, UnreadableFilesStay) {
  // A missing file, a directory, an "@" without a name and an "@" inside a word each stay as they
  // are.
  strings args = {"prog", "@" + dir + "/missing", "@" + dir, "@", "a@b"};
  EXPECT_EQ(expand(args), args);
}

TEST_F(Expandargv, ProgramNameIsNeverExpanded) {
  std::string rsp = file("p.rsp", "x");
  EXPECT_EQ(expand({"@" + rsp}), (strings{"@" + rsp}));
}

TEST_F(Expandargv, SelfInclusionStopsWithMessage) {
  std::string self = dir + "/self.rsp";
  // Each expansion yields the same "@" argument again, so nothing but the limit can end it.
  file("self.rsp", "@" + self);
  std::string arg = "@" + self, name = "prog";
  char *argv[] = {name.data(), arg.data(), nullptr};
  int argc = 2;
  char **v = argv;
  // The call ends the process, so the macro runs it in a child and checks the exit code and stderr
  // there. The message starts with the text of argv[0].
  EXPECT_EXIT(expandargv(&argc, &v), testing::ExitedWithCode(1), "^prog: error: too many @-files encountered\n$");
}

#if !defined(VY_SANITIZE)
// When the arguments of a readable response file cannot be allocated, the
// "@" argument stays, as for a file that cannot be read; nothing is lost
// and nothing crashes. The address-space limit leaves room for the file's
// text but not for the splitter's copy of it.
TEST_F(Expandargv, ArgumentsThatCannotBeAllocatedLeaveArgumentInPlace) {
  const size_t size = size_t(64) << 20;
  std::string big = dir + "/big.rsp";
  {
    std::ofstream out(big);
    // One letter repeated, without a space, makes the whole 64 MiB file a single argument.
    std::string chunk(1 << 20, 'a');
    for (size_t i = 0; i < size; i += chunk.size())
      out << chunk;
  }
  std::string arg = "@" + big;
  // Empties the stdio buffers first, so that the child does not inherit a copy of pending output.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    long pages = 0;
    // The first number in statm is the total size of the process's address space, in pages.
    FILE *statm = fopen("/proc/self/statm", "r");
    if (!statm || fscanf(statm, "%ld", &pages) != 1)
      _exit(90);
    fclose(statm);
    // Present size plus 96 MiB: the 64 MiB text fits, and the 32 MiB left cannot hold a second
    // copy of it.
    size_t limit = size_t(pages) * size_t(sysconf(_SC_PAGESIZE)) + size + size / 2;
    struct rlimit rl = {limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0)
      _exit(91);
    std::string name = "prog";
    char *argv[] = {name.data(), arg.data(), nullptr};
    int argc = 2;
    char **v = argv;
    expandargv(&argc, &v);
    // _exit leaves without running the test program's exit handlers in the child. Codes 90 and 91
    // mean that the set-up failed, 1 that the argument was changed.
    _exit(argc == 2 && strcmp(v[1], arg.c_str()) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A crash ends the child by a signal, which fails here before the exit code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
