// Needed libraries: the DT_NEEDED lists of Debian's C and maths libraries,
// a .dynamic cut inside an entry (read only to its last whole entry, never
// past it), and DT_NEEDED entries recorded once per name.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../elf-link/elf-link-test.h"
#include "qel/elflink/elflink-dyn.h"

namespace {

using elflinktest::elf_link_fixture;

// Keeps the list's order, so comparing the result also checks the order of the entries.
std::vector<std::string> names_of(link_needed_list *l) {
  std::vector<std::string> v;
  for (; l != nullptr; l = l->next)
    v.push_back(l->name);
  return v;
}

// Returns "" if the section cannot be read, is absent or has no DT_SONAME. The contents belong to
// the caller and are freed here, after the name has been copied into a std::string. d_val is an
// offset into the string section whose index is link.
std::string soname_of(qel_file *f) {
  unsigned char *contents;
  size_t count;
  unsigned int link;
  if (!elf_read_dynamic_section(f, &contents, &count, &link) || contents == nullptr)
    return "";
  std::string name;
  const elf_size_info *size = elf_size_of(f);
  for (size_t i = 0; i < count; i++) {
    elf_internal_dyn d;
    size->swap_dyn_in(f, contents + i * size->dyn_size, &d);
    if (d.d_tag == elfdyn::DT_SONAME)
      name = qel_elf_string_from_elf_section(f, link, (unsigned)d.d_val);
  }
  free(contents);
  return name;
}

struct needed_fixture : elf_link_fixture {
  // A null file is passed on for the caller's ASSERT_NE, as a function returning a value cannot
  // use a fatal assertion.
  qel_file *shared(const std::string &path) {
    qel_file *f = open_input(path, "elf64-x86-64");
    if (f != nullptr)
      EXPECT_NE(f->flags & dynamic, 0u) << path;
    return f;
  }
};

TEST_F(needed_fixture, debian_libm_needs_libc_and_names_itself) {
  const char *libm = "/lib/x86_64-linux-gnu/libm.so.6";
  if (access(libm, R_OK) != 0)
    GTEST_SKIP() << "no " << libm;
  qel_file *f = shared(libm);
  ASSERT_NE(f, nullptr);
  link_needed_list *list = nullptr;
  ASSERT_TRUE(qel_elf_get_qel_needed_list(f, &list));
  std::vector<std::string> n = names_of(list);
  // Looks for one name instead of comparing the whole list, so other needed libraries do not
  // matter.
  EXPECT_NE(std::find(n.begin(), n.end(), "libc.so.6"), n.end());
  for (link_needed_list *l = list; l != nullptr; l = l->next)
    EXPECT_EQ(l->by, f);
  EXPECT_EQ(soname_of(f), "libm.so.6");
}

TEST_F(needed_fixture, debian_libc_needs_the_dynamic_loader) {
  const char *libc = "/lib/x86_64-linux-gnu/libc.so.6";
  if (access(libc, R_OK) != 0)
    GTEST_SKIP() << "no " << libc;
  qel_file *f = shared(libc);
  ASSERT_NE(f, nullptr);
  link_needed_list *list = nullptr;
  ASSERT_TRUE(qel_elf_get_qel_needed_list(f, &list));
  EXPECT_EQ(names_of(list), std::vector<std::string>{"ld-linux-x86-64.so.2"});
  EXPECT_EQ(soname_of(f), "libc.so.6");
}

TEST_F(needed_fixture, object_without_dynamic_section_has_no_needs) {
  qel_file *f = open_input(compile("plain.c", "int v;\n"), "elf64-x86-64");
  ASSERT_NE(f, nullptr);
  // Starts from a non-null value that is no real list, so the check passes only if the call itself
  // stores null.
  link_needed_list *list = reinterpret_cast<link_needed_list *>(1);
  ASSERT_TRUE(qel_elf_get_qel_needed_list(f, &list));
  EXPECT_EQ(list, nullptr);
}

// Builds libt.so needing liba.so and libb.so (in that order) with lld.
std::string build_library(linktest::temp_dir &dir) {
  dir.file("a.c", "int a;\n");
  dir.file("t.c", "int t;\n");
  // --no-as-needed keeps both DT_NEEDED entries although t.c uses nothing from either library. The
  // entries carry the sonames given here, not the paths on the command line.
  std::string lld = "clang -fuse-ld=lld -shared -nostdlib ";
  EXPECT_TRUE(dir.run(lld + "a.c -Wl,-soname,liba.so -o liba.so && " + lld + "a.c -Wl,-soname,libb.so -o libb.so && " +
                      lld + "t.c -Wl,--no-as-needed ./liba.so ./libb.so -o libt.so"));
  return dir.path + "/libt.so";
}

// Rewrites the size of the .dynamic section header, or the tag of one of
// its entries, in an ELF64 little-endian file.
void patch_dynamic(const std::string &path, long new_size, int null_entry) {
  // Edits the file in place; a negative new_size or null_entry leaves that part alone. Only the
  // header's size field changes, so the file keeps its length and the bytes after the cut are
  // still there to be misread.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), {});
  auto u64 = [&](size_t o) {
    uint64_t v;
    memcpy(&v, &b[o], 8);
    return v;
  };
  // In an ELF64 header the section table's offset is at 0x28, its entry size at 0x3a and its count
  // at 0x3c. In a section header the type is at 4, the file offset at 0x18 and the size at 0x20. A
  // dynamic entry is 16 bytes with the tag in the first 8, so zeroing those makes it DT_NULL.
  uint64_t shoff = u64(0x28);
  uint16_t shentsize, shnum;
  memcpy(&shentsize, &b[0x3a], 2);
  memcpy(&shnum, &b[0x3c], 2);
  for (unsigned i = 0; i < shnum; i++) {
    size_t h = shoff + i * shentsize;
    uint32_t type;
    memcpy(&type, &b[h + 4], 4);
    if (type != SHT_DYNAMIC)
      continue;
    if (new_size >= 0) {
      uint64_t s = (uint64_t)new_size;
      memcpy(&b[h + 0x20], &s, 8);
    }
    if (null_entry >= 0)
      memset(&b[u64(h + 0x18) + 16 * null_entry], 0, 8);
  }
  f.seekp(0);
  f.write(b.data(), (std::streamsize)b.size());
}

struct cut_case {
  const char *what;
  long size;
  int null_entry;
  std::vector<std::string> expect;
};

TEST_F(needed_fixture, dynamic_cut_inside_an_entry_reads_whole_entries_only) {
  std::string lib = build_library(dir);
  // The needed list comes back last entry first, so the whole file gives libb.so before liba.so. A
  // size of 16 + 8 covers only entry 0, liba.so; 32 + 5 covers both; 7 covers none. Turning entry
  // 1 into DT_NULL again leaves liba.so alone.
  std::vector<cut_case> cases = {
      {"whole", -1, -1, {"libb.so", "liba.so"}},
      {"cut after one and a half entries", 16 + 8, -1, {"liba.so"}},
      {"cut after two and a half entries", 32 + 5, -1, {"libb.so", "liba.so"}},
      {"cut inside the first entry", 7, -1, {}},
      {"entries after a DT_NULL are not read", -1, 1, {"liba.so"}},
  };
  int n = 0;
  for (const cut_case &c : cases) {
    std::string copy = dir.path + "/cut" + std::to_string(n++) + ".so";
    // Each case patches its own copy, since the patch would otherwise carry over into the next.
    ASSERT_TRUE(dir.run("cp libt.so " + copy));
    patch_dynamic(copy, c.size, c.null_entry);
    qel_file *f = shared(copy);
    ASSERT_NE(f, nullptr) << c.what;
    link_needed_list *list = nullptr;
    ASSERT_TRUE(qel_elf_get_qel_needed_list(f, &list)) << c.what << ": " << qel_errmsg(qel_get_error());
    EXPECT_EQ(names_of(list), c.expect) << c.what;
  }
}

// A DT_NEEDED name already in .dynstr as a symbol name is still recorded;
// the same name twice is recorded once; an unwanted one drops its string.
TEST_F(needed_fixture, needed_tags_are_recorded_once_per_name) {
  open_output("elf64-x86-64", "out");
  qel_file *dynobj = open_input(compile("dyn.c", "int x;\n"), "elf64-x86-64");
  ASSERT_NE(dynobj, nullptr);
  htab()->dynobj = dynobj;
  htab()->dynamic_sections_created = true;
  htab()->dynstr = _qel_elf_strtab_init();
  ASSERT_NE(qel_make_section_anyway_with_flags(dynobj, ".dynamic", sec_alloc | sec_linker_created), nullptr);
  // Stands for a symbol of that name, so finding the string in the table cannot by itself mean
  // that a DT_NEEDED entry exists.
  ASSERT_NE(_qel_elf_strtab_add(htab()->dynstr, "libsym.so", true), elf_strtab_failure);

  // The result is 0 when no entry for the name existed and 1 when one did. The last argument says
  // whether to add a missing entry: with false, "libunused.so" gives 0 and adds nothing, and
  // "libc.so.6" gives 1 because it was added just before.
  EXPECT_EQ(elf_add_dt_needed_tag(dynobj, &info, "libsym.so", true), 0);
  EXPECT_EQ(elf_add_dt_needed_tag(dynobj, &info, "libsym.so", true), 1);
  EXPECT_EQ(elf_add_dt_needed_tag(dynobj, &info, "libc.so.6", true), 0);
  uint64_t entries_before = _qel_elf_strtab_size(htab()->dynstr);
  EXPECT_EQ(elf_add_dt_needed_tag(dynobj, &info, "libunused.so", false), 0);
  EXPECT_EQ(elf_add_dt_needed_tag(dynobj, &info, "libc.so.6", false), 1);

  qel_section *sdyn = qel_get_linker_section(dynobj, ".dynamic");
  const elf_size_info *size = elf_size_of(dynobj);
  // Five calls leave two entries, one each for "libsym.so" and "libc.so.6".
  ASSERT_EQ(sdyn->size, 2u * size->dyn_size);
  // Must come before the size check below, which counts the bytes of the finished table: a leading
  // null and two names of 9 characters with their terminators, 21 in all.
  _qel_elf_strtab_finalize(htab()->dynstr);
  (void)entries_before;
  // Only referenced strings stay: "libsym.so" (symbol and needed), and
  // "libc.so.6"; "libunused.so" was dropped.
  EXPECT_EQ(_qel_elf_strtab_size(htab()->dynstr), 1u + 10u + 10u);
}

}  // namespace
