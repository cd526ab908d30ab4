// Version needs built from symbols that Debian's libc.so.6 defines, read
// back through the record reader: one record per library, one auxiliary
// per version, each hash the ELF hash of its name (a wrong hash makes the
// loader refuse the program).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "../elf-link/elf-link-test.h"
#include "qel/elflink-dyn.h"

namespace {

using elflinktest::elf_link_fixture;

struct version_fixture : elf_link_fixture {
  qel_file *libc = nullptr;
  qel_file *dynobj = nullptr;

  void start() {
    open_output("elf64-x86-64", "out");
    dynobj = open_input(compile("dyn.c", "int x;\n"), "elf64-x86-64");
    ASSERT_NE(dynobj, nullptr);
    htab()->dynobj = dynobj;
    htab()->dynamic_sections_created = true;
    htab()->dynstr = _qel_elf_strtab_init();
    ASSERT_NE(qel_make_section_anyway_with_flags(dynobj, ".dynamic", sec_alloc | sec_linker_created), nullptr);
    ASSERT_NE(qel_make_section_anyway_with_flags(dynobj, ".zaq.version_r", sec_alloc | sec_linker_created),
              nullptr);
  }
  elf_internal_verdef *version(qel_file *lib, const char *name) {
    elf_obj_data *t = elf_tdata(lib);
    for (unsigned i = 0; i < t->verdef_count; i++)
      if (t->verdefs[i].vd_nodename != nullptr && strcmp(t->verdefs[i].vd_nodename, name) == 0)
        return &t->verdefs[i];
    return nullptr;
  }
  elf_link_hash_entry *imported(const char *name, qel_file *lib, elf_internal_verdef *def) {
    link_hash_entry *h = qel_link_hash_lookup(info.hash, name, true, false, false);
    h->type = link_hash_defined;
    h->u.def.section = lib->sections;
    h->u.def.value = 0;
    elf_link_hash_entry *eh = elf_entry(h);
    eh->non_elf = 0;
    eh->def_dynamic = 1;
    eh->verinfo = def;
    EXPECT_TRUE(qel_elf_link_record_dynamic_symbol(&info, eh));
    return eh;
  }
};

TEST_F(version_fixture, needs_of_libc_symbols_read_back_with_right_hashes) {
  const char *path = "/lib/x86_64-linux-gnu/libc.so.6";
  if (access(path, R_OK) != 0) GTEST_SKIP() << "no " << path;
  start();
  libc = open_input(path, "elf64-x86-64");
  ASSERT_NE(libc, nullptr);
  ASSERT_TRUE(_qel_elf_slurp_version_tables(libc, false)) << qel_errmsg(qel_get_error());
  elf_tdata(libc)->dt_name = "libc.so.6";
  elf_internal_verdef *v225 = version(libc, "GLIBC_2.2.5");
  elf_internal_verdef *v234 = version(libc, "GLIBC_2.34");
  ASSERT_NE(v225, nullptr);
  ASSERT_NE(v234, nullptr);
  ASSERT_NE(libc->sections, nullptr);
  imported("puts", libc, v225);
  imported("printf", libc, v225);
  imported("__libc_start_main", libc, v234);
  elf_link_hash_entry *mine = imported("local_one", libc, v225);
  mine->def_regular = 1;  // defined in the output: needs nothing

  unsigned int count = 0;
  ASSERT_TRUE(elf_build_version_needs(out, &info, 1, &count));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(elf_tdata(out)->verref_count, 1u);

  qel_section *s = qel_get_linker_section(dynobj, ".zaq.version_r");
  ASSERT_EQ(s->size, 16u + 2 * 16u);
  elf_internal_verneed need;
  _qel_elf_swap_verneed_in(out, reinterpret_cast<Elf_External_Verneed *>(s->contents), &need);
  EXPECT_EQ(need.vn_version, 1u);
  EXPECT_EQ(need.vn_cnt, 2u);
  EXPECT_EQ(need.vn_aux, 16u);
  EXPECT_EQ(need.vn_next, 0u);
  std::map<unsigned, unsigned> others;  // hash -> other
  unsigned char *p = s->contents + need.vn_aux;
  for (unsigned i = 0; i < need.vn_cnt; i++) {
    elf_internal_vernaux aux;
    _qel_elf_swap_vernaux_in(out, reinterpret_cast<Elf_External_Vernaux *>(p), &aux);
    others[aux.vna_hash] = aux.vna_other;
    EXPECT_EQ(aux.vna_next, i + 1 == need.vn_cnt ? 0u : 16u);
    p += aux.vna_next;
  }
  ASSERT_EQ(others.count((unsigned)qel_elf_hash("GLIBC_2.2.5")), 1u);
  ASSERT_EQ(others.count((unsigned)qel_elf_hash("GLIBC_2.34")), 1u);
  // Version indices 2 and 3 follow the base; each definition records the
  // number that .zaq.version entries refer to (index minus one).
  EXPECT_EQ(v225->vd_exp_refno + 1, others[(unsigned)qel_elf_hash("GLIBC_2.2.5")]);
  EXPECT_EQ(v234->vd_exp_refno + 1, others[(unsigned)qel_elf_hash("GLIBC_2.34")]);
  std::set<unsigned> idx;
  for (auto &[h, o] : others) idx.insert(o);
  EXPECT_EQ(idx, (std::set<unsigned>{2, 3}));
}

TEST_F(version_fixture, no_imported_version_excludes_the_section) {
  start();
  unsigned int count = 7;
  ASSERT_TRUE(elf_build_version_needs(out, &info, 1, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_NE(qel_get_linker_section(dynobj, ".zaq.version_r")->flags & sec_exclude, 0u);
}

}  // namespace
