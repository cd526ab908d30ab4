// Archive scanning over an llvm-ar archive of clang objects: exactly the
// members that define a still-undefined symbol are loaded, in the order the
// walk needs them; a member examined too early is examined again once a
// later member needs it; commons and weak references do not pull members.
#include <deque>

#include "link-test.h"
#include "qel/link/archive-scan.h"

using namespace linktest;

namespace {

struct scan_fixture : link_fixture {
  temp_dir dir;
  std::vector<qel_file *> opened;
  std::deque<std::string> names;  // the library keeps the name pointers

  void TearDown() override {
    for (auto it = opened.rbegin(); it != opened.rend(); ++it)
      qel_close(*it);
    link_fixture::TearDown();
  }

  void compile(const std::string &name, const std::string &source, const char *options = "") {
    dir.file(name + ".c", source);
    ASSERT_TRUE(dir.run(std::string("clang -c ") + options + " " + name + ".c -o " + name + ".o"));
  }

  qel_file *open(const std::string &name, qel_format format) {
    names.push_back(dir.path + "/" + name);
    qel_file *f = qel_openr(names.back().c_str(), "elf64-x86-64");
    if (f == nullptr)
      return nullptr;
    opened.push_back(f);
    if (!qel_check_format(f, format))
      return nullptr;
    return f;
  }

  bool add(const std::string &object) {
    qel_file *f = open(object, format_object);
    return f != nullptr && _qel_generic_link_add_symbols(f, &info);
  }

  std::vector<std::string> loaded() {
    std::vector<std::string> members;
    for (const std::string &e : events())
      if (e.rfind("add_archive_element ", 0) == 0)
        members.push_back(e.substr(20));
    return members;
  }
};

TEST_F(scan_fixture, LoadsExactlyTheNeededMembersAndRescansAfterEachLoad) {
  info.output_file = nullptr;
  compile("main1", "extern int g; int use_g(void) { return g; }\n");
  compile("main2", "int afunc(void); extern long cvar[4];\n"
                   "__attribute__((weak)) int weakfn(void);\n"
                   "int main(void) { return afunc() + (int)cvar[0] + (weakfn ? weakfn() : 0); }\n");
  compile("main3", "int x1(void); int x2(void); int m3(void) { return x1() + x2(); }\n");
  // B comes first in the map but is needed only by A.
  compile("B", "int g; int bfunc(void) { return 5; }\n", "-fcommon");
  compile("A", "int bfunc(void); int afunc(void) { return bfunc(); }\n");
  compile("D", "int x1(void) { return 1; } int x2(void) { return 2; }\n");
  compile("C", "long cvar[4];\n", "-fcommon");
  compile("W", "int weakfn(void) { return 3; }\n");
  compile("U", "int unused(void) { return 4; }\n");
  ASSERT_TRUE(dir.run("llvm-ar rcs lib.a B.o A.o D.o C.o W.o U.o"));

  ASSERT_TRUE(add("main1.o"));
  ASSERT_TRUE(add("main2.o"));
  ASSERT_TRUE(add("main3.o"));
  qel_file *lib = open("lib.a", format_archive);
  ASSERT_NE(lib, nullptr);
  ASSERT_TRUE(lib->has_armap);
  ASSERT_TRUE(_qel_generic_link_add_symbols(lib, &info)) << qel_errmsg(qel_get_error());

  std::vector<std::string> members = loaded();
  ASSERT_EQ(members.size(), 3u) << ::testing::PrintToString(events());
  EXPECT_EQ(members[0], "A.o afunc");
  EXPECT_EQ(members[1].substr(0, 5), "D.o x");  // once, for x1 and x2
  EXPECT_EQ(members[2], "B.o bfunc");

  EXPECT_EQ(real("afunc")->type, link_hash_defined);
  EXPECT_EQ(real("bfunc")->type, link_hash_defined);
  EXPECT_EQ(real("x2")->type, link_hash_defined);
  EXPECT_EQ(real("weakfn")->type, link_hash_undefweak);
  EXPECT_EQ(real("unused"), nullptr);

  // The common in C is not loaded: the reference becomes a common of C's
  // size in the referencing file's COMMON section.
  link_hash_entry *cvar = real("cvar");
  ASSERT_EQ(cvar->type, link_hash_common);
  EXPECT_EQ(cvar->u.c.size, 32u);
  EXPECT_EQ(cvar->u.c.common_info->alignment_power, 4u);
  EXPECT_STREQ(cvar->u.c.common_info->section->name, "COMMON");
  EXPECT_STREQ(lbasename(cvar->u.c.common_info->section->owner->filename), "main2.o");

  // A rescan of the same archive loads nothing more and moves the pass on.
  int pass = lib->archive_pass;
  events().clear();
  ASSERT_TRUE(_qel_generic_link_add_symbols(lib, &info));
  EXPECT_TRUE(loaded().empty());
  EXPECT_GT(lib->archive_pass, pass);
}

TEST_F(scan_fixture, AnEmptyArchiveWithoutMapAddsNothing) {
  dir.file("empty.a", "!<arch>\n");
  qel_file *lib = open("empty.a", format_archive);
  ASSERT_NE(lib, nullptr);
  EXPECT_FALSE(lib->has_armap);
  EXPECT_TRUE(_qel_generic_link_add_symbols(lib, &info));
  EXPECT_EQ(qel_openr_next_archived_file(lib, nullptr), nullptr);
  EXPECT_EQ(qel_get_error(), error_no_more_archived_files);
}

TEST_F(scan_fixture, AMemberfulArchiveWithoutMapIsRefused) {
  compile("A", "int afunc(void) { return 1; }\n");
  ASSERT_TRUE(dir.run("llvm-ar rcS nomap.a A.o"));
  qel_file *lib = open("nomap.a", format_archive);
  ASSERT_NE(lib, nullptr);
  EXPECT_FALSE(_qel_generic_link_add_symbols(lib, &info));
  EXPECT_EQ(qel_get_error(), error_no_armap);
}

// The check is called for a member whose map names the symbol only with
// the import prefix.
std::vector<std::string> *checked_members;
bool record_check(qel_file *member, qel_link_info *, bool *needed) {
  checked_members->push_back(member->filename);
  *needed = false;
  return true;
}

TEST_F(scan_fixture, AutoImportFindsTheImportPrefixedName) {
  info.output_file = nullptr;
  info.auto_import = 1;
  compile("main", "int foo(void); int main(void) { return foo(); }\n");
  compile("imp", "int __imp_foo;\n");
  ASSERT_TRUE(dir.run("llvm-ar rcs imp.a imp.o"));
  ASSERT_TRUE(add("main.o"));
  qel_file *lib = open("imp.a", format_archive);
  ASSERT_NE(lib, nullptr);
  std::vector<std::string> members;
  checked_members = &members;
  ASSERT_TRUE(_qel_generic_link_add_archive_symbols(lib, &info, record_check));
  EXPECT_EQ(members, std::vector<std::string>{"imp.o"});
  members.clear();
  info.auto_import = 0;
  ASSERT_TRUE(_qel_generic_link_add_archive_symbols(lib, &info, record_check));
  EXPECT_TRUE(members.empty());
}

}  // namespace
