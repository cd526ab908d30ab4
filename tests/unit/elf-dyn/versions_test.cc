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
#include "qel/elflink/elflink-dyn.h"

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
    ASSERT_NE(qel_make_section_anyway_with_flags(dynobj, ".zaq.version_r", sec_alloc | sec_linker_created), nullptr);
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
  if (access(path, R_OK) != 0)
    GTEST_SKIP() << "no " << path;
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
  for (auto &[h, o] : others)
    idx.insert(o);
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

namespace {

// Rewrites sh_size of the first section of `type` in an ELF64 file.
void patch_section_size(const std::string &path, uint32_t type, uint64_t size) {
  FILE *f = fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  unsigned char eh[64];
  ASSERT_EQ(fread(eh, 1, 64, f), 64u);
  uint64_t shoff;
  uint16_t shentsize, shnum;
  memcpy(&shoff, eh + 0x28, 8);
  memcpy(&shentsize, eh + 0x3a, 2);
  memcpy(&shnum, eh + 0x3c, 2);
  for (unsigned i = 0; i < shnum; i++) {
    unsigned char sh[64];
    fseek(f, (long)(shoff + i * shentsize), SEEK_SET);
    ASSERT_EQ(fread(sh, 1, 64, f), 64u);
    uint32_t t;
    memcpy(&t, sh + 4, 4);
    if (t != type)
      continue;
    fseek(f, (long)(shoff + i * shentsize + 0x20), SEEK_SET);
    fwrite(&size, 8, 1, f);
    break;
  }
  fclose(f);
}

struct check_case {
  const char *what;
  const char *symbol;
  bool short_versym;
  bool expect;
  const char *message;
};

// The final link's check of undefined references: a hidden old version in a loaded
// library satisfies a reference of another library; a default version does
// not (and no longer stops the link); a version section with fewer entries
// than symbols fails the input instead of being read past its end.
TEST_F(version_fixture, hidden_versioned_definition_check) {
  dir.file("v.c", "int cur(void) { return 1; }\n"
                  "int old_impl(void) { return 2; }\n"
                  "__asm__(\".symver old_impl, old@V1\");\n");
  dir.file("v.map", "V1 { global: cur; old; }; V2 { global: cur; } V1;\n");
  dir.file("u.c", "int u;\n");
  ASSERT_TRUE(dir.run("clang -fPIC -fuse-ld=lld -shared -nostdlib -Wl,--version-script=v.map v.c -o libv.so && "
                      "clang -fuse-ld=lld -shared -nostdlib u.c -o libu.so"));
  std::vector<check_case> cases = {
      {"hidden old version", "old", false, true, nullptr},
      {"default version", "cur", false, false, nullptr},
      {"absent", "nothing", false, false, nullptr},
      {"short version section", "old", true, false, "not enough version information"},
  };
  int n = 0;
  for (const check_case &c : cases) {
    SetUp();
    start();
    std::string lib = dir.path + "/libv" + std::to_string(n++) + ".so";
    ASSERT_TRUE(dir.run("cp libv.so " + lib));
    if (c.short_versym)
      patch_section_size(lib, SHT_ZAQ_versym, 2);
    qel_file *libv = open_input(lib, "elf64-x86-64");
    qel_file *libu = open_input(dir.path + "/libu.so", "elf64-x86-64");
    ASSERT_NE(libv, nullptr);
    ASSERT_NE(libu, nullptr);
    elf_tdata(libu)->dyn_lib_class = DYN_DT_NEEDED;
    auto *node = static_cast<elf_loaded_list *>(qel_alloc(out, sizeof(elf_loaded_list)));
    node->file = libv;
    node->next = nullptr;
    htab()->loaded = node;
    link_hash_entry *h = qel_link_hash_lookup(info.hash, c.symbol, true, false, false);
    h->type = link_hash_undefined;
    h->u.undef.owner_file = libu;
    EXPECT_EQ(elf_link_check_versioned_symbol(&info, get_elf_backend_data(out), elf_entry(h)), c.expect) << c.what;
    if (c.message != nullptr)
      EXPECT_TRUE(elflinktest::any_message_contains(c.message)) << c.what;
    TearDown();
    info = qel_link_info{};
    out = nullptr;
    inputs.clear();
    input_tail = &info.input_files;
  }
  SetUp();
}

}  // namespace
