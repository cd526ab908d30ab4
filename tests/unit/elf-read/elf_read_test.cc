// Internals of ELF reading: special section names, hashes, object
// attributes, notes, group contents, the local symbol cache and version
// tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "qel/core/reloc.h"
#include "qel/elf/elf-qel.h"

namespace {

// A file with ELF format data and no contents, for the routines that work
// on format data alone.
struct elf_file_fixture : ::testing::Test {
  qel_file *file = nullptr;
  void SetUp() override {
    qel_init();
    file = _qel_new_qel();
    file->filename = "t.o";
    file->target = &qel_elf64_x86_64_vec;
    file->format = format_object;
    file->direction = direction_write;
    ASSERT_TRUE(qel_elf_make_object(file));
  }
  void TearDown() override { _qel_delete_qel(file); }
};

std::string temp_dir() {
  static std::string dir;
  if (dir.empty()) {
    char templ[] = "/tmp/elf-read-test-XXXXXX";
    dir = mkdtemp(templ);
  }
  return dir;
}

// Assembles (or compiles) `source` with a command and opens the result as
// an ELF object.
qel_file *build_and_open(const std::string &name, const std::string &source, const std::string &command) {
  std::string dir = temp_dir();
  std::string src = dir + "/" + name;
  FILE *f = fopen(src.c_str(), "w");
  fputs(source.c_str(), f);
  fclose(f);
  std::string cmd = command + " " + src + " -o " + src + ".out";
  if (system(cmd.c_str()) != 0)
    return nullptr;
  qel_init();
  // The library keeps the caller's name: keep it alive for the run.
  static std::deque<std::string> names;
  names.push_back(src + ".out");
  qel_file *file = qel_openr(names.back().c_str(), nullptr);
  if (file == nullptr || !qel_check_format(file, format_object))
    return nullptr;
  return file;
}

}  // namespace

// A wrong row for any of these names would give output sections the wrong
// type or flags.
TEST(SpecialSections, RowsByNameAndRelocationStyle) {
  struct row {
    const char *name;
    bool rela;
    uint32_t type;  // 0: no row
    uint64_t attr;
  } rows[] = {
      {".rela.text", true, SHT_RELA, 0},
      {".rel.text", false, SHT_REL, 0},
      {".relx", false, SHT_REL, 0},
      {".relx", true, 0, 0},
      {".data.rel.ro", false, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE},
      {".datax", false, 0, 0},
      {".data1", false, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE},
      {".stabstr", false, SHT_STRTAB, 0},
      {".stab.indexstr", false, SHT_STRTAB, 0},
      {".note.ZAQ-stack", false, SHT_PROGBITS, 0},
      {".note.anything", false, SHT_NOTE, 0},
      {".init_array", false, SHT_INIT_ARRAY, SHF_ALLOC | SHF_WRITE},
      {".tbss.x", false, SHT_NOBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS},
      {".zaq.version_d", false, SHT_ZAQ_verdef, 0},
      {"text", false, 0, 0},
      {".lbss", false, SHT_NOBITS, SHF_ALLOC | SHF_WRITE | SHF_X86_64_LARGE},
      {".lrodata.x", false, SHT_PROGBITS, SHF_ALLOC | SHF_X86_64_LARGE},
  };
  qel_init();
  qel_file *file = _qel_new_qel();
  file->target = &qel_elf64_x86_64_vec;
  for (const row &r : rows) {
    qel_section sec{};
    sec.name = r.name;
    sec.use_rela_p = r.rela;
    const elf_special_section *s = _qel_elf_get_sec_type_attr(file, &sec);
    if (r.type == 0) {
      EXPECT_EQ(s, nullptr) << r.name;
      continue;
    }
    ASSERT_NE(s, nullptr) << r.name;
    EXPECT_EQ(s->type, r.type) << r.name;
    EXPECT_EQ(s->attr, r.attr) << r.name;
  }
  // The generic vector has no large sections.
  file->target = &qel_elf64_little_generic_vec;
  qel_section lbss{};
  lbss.name = ".lbss";
  EXPECT_EQ(_qel_elf_get_sec_type_attr(file, &lbss), nullptr);
  _qel_delete_qel(file);
}

// Fault caught: a generic vector's lookup by relocation code failing as
// "not yet supported" instead of giving the library's default answers
// (the constructor word of a 32-bit file, nothing for another code).
TEST(GenericVectors, RelocationCodesTakeTheDefaultLookup) {
  qel_init();
  for (const qel_target *t : {&qel_elf32_little_generic_vec, &qel_elf32_big_generic_vec, &qel_elf64_little_generic_vec,
                              &qel_elf64_big_generic_vec})
    EXPECT_EQ(t->reloc_type_lookup, qel_default_reloc_type_lookup) << t->name;
  qel_file *file = _qel_new_qel();
  file->filename = "t.o";
  file->target = &qel_elf32_little_generic_vec;
  file->format = format_object;
  file->direction = direction_write;
  ASSERT_TRUE(qel_elf_make_object(file));
  ASSERT_TRUE(qel_set_arch_mach(file, arch_i386, 0));
  EXPECT_EQ(file->target->reloc_type_lookup(file, QEL_RELOC_CTOR), &qel_howto_32);
  _qel_delete_qel(file);
}

TEST(Hashes, SystemVAndZaq) {
  EXPECT_EQ(qel_elf_hash("printf"), 0x077905a6u);
  EXPECT_EQ(qel_elf_zaq_hash("printf"), 0x156b2bb8u);
  EXPECT_EQ(qel_elf_hash(""), 0u);
  EXPECT_EQ(qel_elf_zaq_hash(""), 5381u);
}

TEST_F(elf_file_fixture, AttributeSectionImage) {
  qel_elf_add_obj_attr_int(file, OBJ_ATTR_ZAQ, 4, 1);
  ASSERT_EQ(qel_elf_obj_attr_size(file), 16u);
  unsigned char buf[16];
  qel_elf_set_obj_attr_contents(file, buf, sizeof buf);
  const unsigned char want[16] = {'A', 15, 0, 0, 0, 'z', 'a', 'q', 0, 1, 7, 0, 0, 0, 0x04, 0x01};
  EXPECT_EQ(memcmp(buf, want, sizeof buf), 0);
}

TEST_F(elf_file_fixture, AttributeIntegersAreLeb128AndDefaultsAreLeftOut) {
  EXPECT_EQ(qel_elf_obj_attr_size(file), 0u);
  qel_elf_add_obj_attr_int(file, OBJ_ATTR_ZAQ, 6, 0);
  EXPECT_EQ(qel_elf_obj_attr_size(file), 0u);
  elf_tdata(file)->known_attributes[OBJ_ATTR_ZAQ][6].type |= ATTR_TYPE_FLAG_NO_DEFAULT;
  EXPECT_EQ(qel_elf_obj_attr_size(file), 16u);
  qel_elf_add_obj_attr_int(file, OBJ_ATTR_ZAQ, 6, 200);
  elf_tdata(file)->known_attributes[OBJ_ATTR_ZAQ][6].type |= ATTR_TYPE_FLAG_NO_DEFAULT;
  ASSERT_EQ(qel_elf_obj_attr_size(file), 17u);
  unsigned char buf[17];
  qel_elf_set_obj_attr_contents(file, buf, sizeof buf);
  EXPECT_EQ(buf[14], 6);
  EXPECT_EQ(buf[15], 0xc8);
  EXPECT_EQ(buf[16], 0x01);
}

TEST_F(elf_file_fixture, HighTagsStayInAscendingOrder) {
  qel_elf_add_obj_attr_int(file, OBJ_ATTR_ZAQ, 80, 1);
  qel_elf_add_obj_attr_int(file, OBJ_ATTR_ZAQ, 76, 2);
  qel_elf_add_obj_attr_int(file, OBJ_ATTR_ZAQ, 76, 3);
  std::vector<int> tags;
  std::vector<unsigned> values;
  for (elf_obj_attribute_list *l = elf_tdata(file)->other_attributes[OBJ_ATTR_ZAQ]; l; l = l->next) {
    tags.push_back(l->tag);
    values.push_back(l->attr.i);
  }
  EXPECT_EQ(tags, (std::vector<int>{76, 76, 80}));
  EXPECT_EQ(values, (std::vector<unsigned>{2, 3, 1}));
  EXPECT_EQ(qel_elf_get_obj_attr_int(file, OBJ_ATTR_ZAQ, 80), 1u);
}

namespace {

// Parses `bytes` as the file's attributes section.
void parse_attribute_bytes(qel_file *file, const std::vector<unsigned char> &bytes) {
  qel_section *sec = qel_make_section_anyway(file, ".zaq.attributes");
  ASSERT_NE(sec, nullptr);
  auto *copy = static_cast<unsigned char *>(qel_alloc(file, bytes.size() + 1));
  memcpy(copy, bytes.data(), bytes.size());
  sec->contents = copy;
  sec->size = bytes.size();
  sec->flags = sec_has_contents | sec_in_memory;
  elf_internal_shdr hdr{};
  hdr.sh_type = SHT_ZAQ_ATTRIBUTES;
  hdr.sh_size = bytes.size();
  hdr.section = sec;
  _qel_elf_parse_attributes(file, &hdr);
}

}  // namespace

TEST_F(elf_file_fixture, AttributesReadBackAndOtherVendorsAreSkipped) {
  parse_attribute_bytes(
      file, {'A', 11, 0, 0, 0, 'o', 't', 'h', 0, 1, 7, 'A', 15, 0, 0, 0, 'z', 'a', 'q', 0, 1, 7, 0, 0, 0, 0x04, 0x05});
  EXPECT_EQ(qel_elf_get_obj_attr_int(file, OBJ_ATTR_ZAQ, 4), 5u);
}

// A zero length at any level, or a name without NUL, must end the parse
// (an endless loop or a read past the section otherwise).
TEST_F(elf_file_fixture, CorruptAttributeLengthsEndTheParse) {
  const std::vector<std::vector<unsigned char>> cases = {
      {'A', 0, 0, 0, 0, 'z', 'a', 'q', 0},
      {'A', 14, 0, 0, 0, 'z', 'a', 'q', 0, 1, 0, 0, 0, 0, 4},
      {'A', 7, 0, 0, 0, 'z', 'a', 'q'},
      {'A', 5, 0},
      {'A', 13, 0, 0, 0, 'z', 'a', 'q', 0, 1, 9, 0, 0, 0},
      {'A', 0xff, 0xff, 0xff, 0x7f, 'z', 'a', 'q', 0, 1, 0xff, 0xff, 0xff, 0x7f, 0x05},
  };
  for (const auto &c : cases) {
    ::testing::internal::CaptureStderr();
    parse_attribute_bytes(file, c);
    ::testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(qel_elf_get_obj_attr_int(file, OBJ_ATTR_ZAQ, 4), 0u);
}

namespace {

std::vector<char> note(uint32_t namesz, uint32_t descsz, uint32_t type, const char *name, size_t desc_bytes) {
  std::vector<char> n(12);
  memcpy(n.data(), &namesz, 4);
  memcpy(n.data() + 4, &descsz, 4);
  memcpy(n.data() + 8, &type, 4);
  // The name takes namesz bytes, NUL-padded when namesz is longer.
  for (uint32_t i = 0; i < namesz && namesz < 64; i++)
    n.push_back(i < strlen(name) ? name[i] : 0);
  while (n.size() % 4)
    n.push_back(0);
  for (size_t i = 0; i < desc_bytes; i++)
    n.push_back((char)i);
  while (n.size() % 4)
    n.push_back(0);
  return n;
}

}  // namespace

TEST_F(elf_file_fixture, BuildIdNotesNeedTheExactOwner) {
  auto n = note(4, 20, 3, "Zaq", 20);
  EXPECT_TRUE(elf_parse_notes(file, n.data(), n.size(), -1));
  EXPECT_EQ(elf_tdata(file)->build_id_size, 20u);
  ASSERT_NE(elf_tdata(file)->build_id, nullptr);
  EXPECT_EQ(elf_tdata(file)->build_id[19], 19);

  elf_tdata(file)->build_id_size = 0;
  auto longer = note(5, 20, 3, "Zaq", 20);
  EXPECT_TRUE(elf_parse_notes(file, longer.data(), longer.size(), -1));
  EXPECT_EQ(elf_tdata(file)->build_id_size, 0u);
}

TEST_F(elf_file_fixture, NoteSizesAreChecked) {
  char empty[1] = {0};
  EXPECT_TRUE(elf_parse_notes(file, empty, 0, -1));
  auto n = note(4, 20, 3, "Zaq", 20);
  EXPECT_FALSE(elf_parse_notes(file, n.data(), 8, -1));
  auto past = note(4, 40, 3, "Zaq", 20);
  EXPECT_FALSE(elf_parse_notes(file, past.data(), past.size(), -1));
  auto name_past = note(0x7ffffff0, 0, 3, "Zaq", 0);
  EXPECT_FALSE(elf_parse_notes(file, name_past.data(), name_past.size(), -1));
}

TEST_F(elf_file_fixture, StapsdtNotesAreListedNewestFirst) {
  auto a = note(8, 4, 3, "stapsdt", 4);
  auto b = note(8, 8, 3, "stapsdt", 8);
  a.insert(a.end(), b.begin(), b.end());
  EXPECT_TRUE(elf_parse_notes(file, a.data(), a.size(), -1));
  ASSERT_NE(elf_tdata(file)->sdt_notes, nullptr);
  EXPECT_EQ(elf_tdata(file)->sdt_notes->size, 8u);
  ASSERT_NE(elf_tdata(file)->sdt_notes->next, nullptr);
  EXPECT_EQ(elf_tdata(file)->sdt_notes->next->size, 4u);
}

namespace {

// An output group section holding `members` (elf_index 3, 4, ...) in a ring.
qel_section *make_group(qel_file *file, int members, qel_size size) {
  qel_section *group = qel_make_section_anyway(file, ".group");
  group->flags = sec_group | sec_link_once;
  group->size = size;
  elf_section_data_of(group)->own_shdr.sh_info = 1;
  std::vector<qel_section *> m;
  for (int i = 0; i < members; i++) {
    qel_section *s = qel_make_section_anyway(file, ".text.member");
    s->output_section = s;
    elf_section_data_of(s)->elf_index = 3 + i;
    m.push_back(s);
  }
  // The ring as reading builds it: the group links to the last member and
  // the ring runs backwards through the file order.
  for (int i = 0; i < members; i++)
    elf_section_data_of(m[i])->group_next = m[(i + members - 1) % members];
  elf_section_data_of(group)->group_next = m[members - 1];
  return group;
}

}  // namespace

TEST_F(elf_file_fixture, GroupContentsFollowTheFileOrder) {
  qel_section *group = make_group(file, 2, 12);
  bool failed = false;
  qel_elf_set_group_contents(file, group, &failed);
  ASSERT_FALSE(failed);
  uint32_t words[3];
  memcpy(words, group->contents, 12);
  EXPECT_EQ(words[0], GRP_COMDAT);
  EXPECT_EQ(words[1], 3u);
  EXPECT_EQ(words[2], 4u);
}

// A ring with more members than the section has room for must never be
// written in front of the contents.
TEST_F(elf_file_fixture, GroupContentsNeverWriteBeforeTheFlagWord) {
  // Three members in room for one: reported as a bad input, nothing written
  // and the link's failure flag set (it stopped the program before).
  qel_section *group = make_group(file, 3, 8);
  bool failed = false;
  qel_elf_set_group_contents(file, group, &failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(qel_get_error(), error_bad_value);
}

TEST_F(elf_file_fixture, FixupOfDiscardedMembersIsRepeatable) {
  qel_section *group = make_group(file, 3, 16);
  elf_section_data_of(group)->own_shdr.sh_type = SHT_GROUP;
  qel_section *discarded = qel_abs_section_ptr;
  group->output_section = group;
  qel_section *member = elf_next_in_group(group);
  member->output_section = discarded;
  EXPECT_TRUE(_qel_elf_fixup_group_sections(file, discarded));
  EXPECT_EQ(group->size, 12u);
  EXPECT_TRUE(_qel_elf_fixup_group_sections(file, discarded));
  EXPECT_EQ(group->size, 12u);
}

// The 33rd local symbol of one slot evicts the first; another file empties
// the cache.
TEST(SymbolCache, SlotsAndOwners) {
  std::string src;
  for (int i = 0; i < 40; i++)
    src += "local" + std::to_string(i) + ": nop\n";
  qel_file *file = build_and_open("locals.s", src, "llvm-mc -triple=x86_64 -filetype=obj");
  ASSERT_NE(file, nullptr);
  qel_file *other = build_and_open("other.s", "x: nop\ny: nop\n", "llvm-mc -triple=x86_64 -filetype=obj");
  ASSERT_NE(other, nullptr);
  sym_cache cache{};
  elf_internal_sym *s = qel_sym_from_r_symndx(&cache, file, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(cache.indx[1], 1u);
  s = qel_sym_from_r_symndx(&cache, file, 33);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(cache.indx[1], 33u);
  EXPECT_STREQ(qel_elf_sym_name(file, &elf_tdata(file)->symtab_hdr, s, nullptr), "local32");
  // An index past the table is refused, not read.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(qel_sym_from_r_symndx(&cache, file, 1000), nullptr);
  ::testing::internal::GetCapturedStderr();
  ASSERT_NE(qel_sym_from_r_symndx(&cache, other, 2), nullptr);
  EXPECT_EQ(cache.owner, other);
  EXPECT_EQ(cache.indx[1], (unsigned long)-1);
  qel_close(file);
  qel_close(other);
}

// Definitions of indices 1 and 2, needs of the C library's versions, read
// with the default version: one more slot, named after the library.
TEST(Versions, DefaultVersionTakesTheNextFreeIndex) {
  std::string dir = temp_dir();
  FILE *f = fopen((dir + "/v.map").c_str(), "w");
  fputs("VER_1 { global: exported; local: *; };\n", f);
  fclose(f);
  qel_file *file =
      build_and_open("lib.c", "#include <stdio.h>\nint exported(void) { return puts(\"x\"); }\n",
                     "clang -shared -fPIC -fuse-ld=lld -Wl,--version-script=" + dir + "/v.map -Wl,-soname,libt.so");
  ASSERT_NE(file, nullptr);
  elf_obj_data *tdata = elf_tdata(file);
  ASSERT_NE(tdata->dynverdef_section, 0u);
  ASSERT_NE(tdata->dynverref_section, 0u);
  ASSERT_TRUE(_qel_elf_slurp_version_tables(file, false));
  ASSERT_EQ(tdata->verdef_count, 2u);
  EXPECT_STREQ(tdata->verdefs[1].vd_nodename, "VER_1");
  unsigned int highest_need = 0;
  for (elf_internal_verneed *t = tdata->verrefs; t; t = t->vn_nextref)
    for (elf_internal_vernaux *a = t->vn_auxptr; a; a = a->vna_nextptr)
      if (a->vna_other > highest_need)
        highest_need = a->vna_other;
  ASSERT_EQ(highest_need, 3u);

  // Reading again with the default version needs the library's name.
  tdata->verdefs = nullptr;
  tdata->verrefs = nullptr;
  tdata->dt_name = "libt.so";
  ASSERT_TRUE(_qel_elf_slurp_version_tables(file, true));
  ASSERT_EQ(tdata->verdef_count, 4u);
  EXPECT_EQ(tdata->verdefs[3].vd_ndx, 4);
  EXPECT_STREQ(tdata->verdefs[3].vd_nodename, "libt.so");
  qel_close(file);
}

// The layout of a written note: sizes, type, owner with its NUL padded to 4,
// the descriptor padded to 4; and a register note read back as its
// pseudo-section.
TEST_F(elf_file_fixture, WrittenNotesReadBackAsPseudoSections) {
  int size = 0;
  const unsigned char regs[6] = {1, 2, 3, 4, 5, 6};
  char *buf = elfcore_write_register_note(file, nullptr, &size, ".reg-xstate", regs, sizeof regs);
  ASSERT_NE(buf, nullptr);
  ASSERT_EQ(size, 12 + 8 + 8);
  uint32_t head[3];
  memcpy(head, buf, 12);
  EXPECT_EQ(head[0], 6u);
  EXPECT_EQ(head[1], 6u);
  EXPECT_EQ(head[2], 0x202u);
  EXPECT_STREQ(buf + 12, "LINUX");
  EXPECT_EQ(buf[26], 0);
  EXPECT_EQ(elfcore_write_register_note(file, buf, &size, ".reg-unknown", regs, 6), nullptr);

  file->format = format_core;
  elf_tdata(file)->core_lwpid = 42;
  ASSERT_TRUE(elf_parse_notes(file, buf, (size_t)size, 0x100));
  qel_section *per_thread = qel_get_section_by_name(file, ".reg-xstate/42");
  ASSERT_NE(per_thread, nullptr);
  EXPECT_EQ(per_thread->size, 6u);
  EXPECT_EQ(per_thread->filepos, 0x100 + 20);
  EXPECT_NE(qel_get_section_by_name(file, ".reg-xstate"), nullptr);
  free(buf);
}

// "LINUX" without its NUL (namesz 5) is another owner.
TEST_F(elf_file_fixture, LinuxNotesNeedTheExactOwner) {
  file->format = format_core;
  auto n = note(5, 8, 0x202, "LINUX", 8);
  EXPECT_TRUE(elf_parse_notes(file, n.data(), n.size(), 0));
  EXPECT_EQ(qel_get_section_by_name(file, ".reg-xstate"), nullptr);
}
