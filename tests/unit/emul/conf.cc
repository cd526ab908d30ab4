// vy.so.conf reading, system-root prefixing and build-ID styles.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "vy/emul/eelf.h"

namespace {

// A scratch directory for conf files, removed with its files.
class ConfFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so dir_ is copied only after it succeeds.
    char templ[] = "/tmp/vy-emul-conf-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    dir_ = templ;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(0, system(cmd.c_str()));
  }
  // Returns the full path, for use in an include line or in read(). One missing parent level is
  // created, enough for "conf.d/x.conf"; for a plain name the parent is dir_ itself and the
  // failing mkdir does no harm.
  std::string write(const std::string &name, const std::string &text) {
    std::string path = dir_ + "/" + name;
    size_t slash = path.rfind('/');
    mkdir(path.substr(0, slash).c_str(), 0755);
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return path;
  }
  // Joins the parsed directories with ':'. The two marker strings keep a file that could not be
  // opened apart from one that opened but named no directory, which leaves path null. The caller
  // owns path and frees it.
  std::string read(const std::string &path) {
    so_conf_list info{};
    if (!elf_parse_vy_so_conf(&info, path.c_str(), ':'))
      return "<unopened>";
    std::string result = info.path ? info.path : "<none>";
    free(info.path);
    return result;
  }
  std::string dir_;
};

}  // namespace

TEST_F(ConfFiles, DirectoriesCommentsAndBlankLines) {
  std::string conf = write("vy.so.conf", "# a comment\n"
                                         "/usr/lib/   # trailing comment\n"
                                         "\t \f\v\r\n"
                                         "  /opt/lib//\n"
                                         "/lib=libc5\n"
                                         "/no/newline");
  // Trailing slashes go, '=' ends a directory ("/lib=libc5" gives "/lib"), and the last line
  // counts even without a newline.
  EXPECT_EQ("/usr/lib:/opt/lib:/lib:/no/newline", read(conf));
}

TEST_F(ConfFiles, EmptyDirectoryIsAnEmptyElement) {
  std::string conf = write("vy.so.conf", "/a\n=b\n/c\n");
  EXPECT_EQ("/a::/c", read(conf));
}

TEST_F(ConfFiles, IncludesRelativeToTheIncludingFile) {
  write("conf.d/x.conf", "/from/x\n");
  std::string absolute = write("abs.conf", "/from/abs\n");
  // A space, a tab and a double space separate three names on one include line. The absent one is
  // skipped without failing the parse, and included directories land where the include stands.
  std::string conf = write("vy.so.conf", "/first\ninclude conf.d/x.conf\t" + absolute + "  missing.conf\n/last\n");
  EXPECT_EQ("/first:/from/x:/from/abs:/last", read(conf));
}

// A file that includes itself must not recurse without end.
TEST_F(ConfFiles, IncludeLoopEnds) {
  std::string conf = write("loop.conf", "/dir\ninclude loop.conf\n");
  testing::internal::CaptureStderr();
  std::string result = read(conf);
  std::string err = testing::internal::GetCapturedStderr();
  // Only the start is compared, so the test does not depend on the depth limit.
  EXPECT_EQ(0u, result.find("/dir:/dir"));
  EXPECT_NE(std::string::npos, err.find("loop.conf: vy.so.conf files included too deeply")) << err;
}

TEST_F(ConfFiles, LongLinesAndManyDirectories) {
  std::string text, expected;
  // The result grows past 60,000 characters, so both line and path storage must expand.
  for (int i = 0; i < 200; i++) {
    std::string d = "/" + std::string(300, 'a' + i % 26) + std::to_string(i);
    text += d + "\n";
    expected += (i ? ":" : "") + d;
  }
  EXPECT_EQ(expected, read(write("vy.so.conf", text)));
}

TEST_F(ConfFiles, MissingFileIsNotOpened) {
  EXPECT_EQ("<unopened>", read(dir_ + "/absent.conf"));
  EXPECT_EQ("<none>", read(write("empty.conf", "# nothing\n")));
}

// An empty element becomes the root alone, so "/a::/c" under "/r" gives "/r:" in the middle.
TEST(AddSysroot, PrefixesEveryElement) {
  struct row {
    const char *list, *root, *expected;
  } rows[] = {
      {"/a:/b", "/root", "/root/a:/root/b"},
      {"/a", "", "/a"},
      {"", "/r", "/r"},
      {"/a::/c", "/r", "/r/a:/r:/r/c"},
  };
  for (const row &r : rows) {
    char *s = elf_add_sysroot(r.list, r.root, ':');
    EXPECT_STREQ(r.expected, s) << r.list;
    free(s);
  }
}

TEST(BuildIdStyle, NoteSizes) {
  struct row {
    const char *style;
    // 16 bytes of header and owner plus the padded ID: five hex bytes round up to 8, giving 24.
    // Zero means the style is refused.
    size_t size;
  } rows[] = {
      // Hex IDs are padded to whole words, as notes are.
      {"md5", 32},          {"uuid", 32},       {"sha1", 36}, {"0x0102", 20}, {"0x01:02-03", 20}, {"0xAbCd", 20},
      {"0x0102030405", 24}, {"0x01020304", 20}, {"0x1", 0},   {"0xZZ", 0},    {"0x", 0},          {"0x:", 0},
      {"0x01:2", 0},        {"SHA1", 0},        {"md5x", 0},  {"", 0},
  };
  for (const row &r : rows)
    EXPECT_EQ(r.size, elf_build_id_note_size(r.style)) << r.style;
}

TEST(BuildIdStyle, HexBytes) {
  // Sized exactly for the three pairs; separators take no space in the output.
  unsigned char id[3] = {};
  elf_build_id_hex_bytes("0x01:a2-Ff", id, 3);
  EXPECT_EQ(0x01, id[0]);
  EXPECT_EQ(0xa2, id[1]);
  EXPECT_EQ(0xff, id[2]);
}
