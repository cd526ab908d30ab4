// Internals of ELF writing: the string table builder's tail sharing and
// reference counts, the section sort of the segment map, default section
// types, relocation info words, and a link's layout (relro segment,
// __ehdr_start).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "qel/elf/elf-write.h"

namespace {

// ---- String table builder ----

struct strtab_fixture : ::testing::Test {
  elf_strtab *tab = nullptr;
  void SetUp() override {
    qel_init();
    tab = _qel_elf_strtab_init();
    ASSERT_NE(tab, nullptr);
  }
  void TearDown() override { _qel_elf_strtab_free(tab); }
};

// Fault caught: a name that is the tail of another stored twice, or shared
// at the wrong offset.
TEST_F(strtab_fixture, TailOfALongerNameSharesItsBytes) {
  uint64_t text = _qel_elf_strtab_add(tab, ".text", false);
  uint64_t rela = _qel_elf_strtab_add(tab, ".rela.text", false);
  EXPECT_EQ(_qel_elf_strtab_add(tab, ".text", false), text);
  EXPECT_NE(text, rela);
  EXPECT_EQ(_qel_elf_strtab_size(tab), 3u);  // entries, before finishing
  _qel_elf_strtab_finalize(tab);
  EXPECT_EQ(_qel_elf_strtab_size(tab), 12u);  // NUL ".rela.text" NUL
  EXPECT_EQ(_qel_elf_strtab_offset(tab, rela), 1u);
  EXPECT_EQ(_qel_elf_strtab_offset(tab, text), 6u);
}

// Fault caught: tails pointing at other tails instead of the keeper.
TEST_F(strtab_fixture, NestedTailsAllPointIntoTheLongestString) {
  uint64_t d = _qel_elf_strtab_add(tab, "d", false);
  uint64_t bcd = _qel_elf_strtab_add(tab, "bcd", false);
  uint64_t abcd = _qel_elf_strtab_add(tab, "abcd", false);
  _qel_elf_strtab_finalize(tab);
  EXPECT_EQ(_qel_elf_strtab_size(tab), 6u);
  EXPECT_EQ(_qel_elf_strtab_offset(tab, abcd), 1u);
  EXPECT_EQ(_qel_elf_strtab_offset(tab, bcd), 2u);
  EXPECT_EQ(_qel_elf_strtab_offset(tab, d), 4u);
}

// Fault caught: dropped strings still taking bytes.
TEST_F(strtab_fixture, UnreferencedStringsAreNotWritten) {
  uint64_t gone = _qel_elf_strtab_add(tab, "gone", false);
  uint64_t kept = _qel_elf_strtab_add(tab, "kept", false);
  _qel_elf_strtab_delref(tab, gone);
  _qel_elf_strtab_finalize(tab);
  EXPECT_EQ(_qel_elf_strtab_size(tab), 6u);
  EXPECT_EQ(_qel_elf_strtab_offset(tab, kept), 1u);
}

TEST_F(strtab_fixture, EmptyStringIsIndexZeroAndTableIsOneNul) {
  EXPECT_EQ(_qel_elf_strtab_add(tab, "", false), 0u);
  EXPECT_EQ(_qel_elf_strtab_size(tab), 1u);
  uint64_t a = _qel_elf_strtab_add(tab, "a", false);
  _qel_elf_strtab_clear_all_refs(tab);
  _qel_elf_strtab_finalize(tab);
  EXPECT_EQ(_qel_elf_strtab_size(tab), 1u);
  (void)a;
}

// Fault caught: a growing entry array losing entries (more than 64).
TEST_F(strtab_fixture, ManyStringsKeepTheirIndices) {
  std::vector<std::string> names;
  std::vector<uint64_t> idx;
  for (int i = 0; i < 500; i++)
    names.push_back("name" + std::to_string(i));
  for (auto &n : names)
    idx.push_back(_qel_elf_strtab_add(tab, n.c_str(), true));
  for (int i = 0; i < 500; i++)
    EXPECT_EQ(_qel_elf_strtab_add(tab, names[i].c_str(), true), idx[i]);
  _qel_elf_strtab_finalize(tab);
  uint64_t previous = 0;
  for (int i = 0; i < 500; i++) {
    uint64_t off = _qel_elf_strtab_offset(tab, idx[i]);
    EXPECT_GT(off, previous);
    previous = off;
  }
}

// ---- Section types, sort order, info words ----

TEST(elf_write, DefaultSectionTypeFollowsLoadAndContents) {
  EXPECT_EQ(qel_elf_get_default_section_type(sec_alloc), SHT_NOBITS);
  EXPECT_EQ(qel_elf_get_default_section_type(sec_alloc | sec_load), SHT_PROGBITS);
  EXPECT_EQ(qel_elf_get_default_section_type(sec_has_contents), SHT_PROGBITS);
  EXPECT_EQ(qel_elf_get_default_section_type(sec_alloc | sec_thread_local), SHT_NOBITS);
}

TEST(elf_write, RelocationInfoWordsOfBothClasses) {
  EXPECT_EQ(elf32_r_info(5, 2), 0x502u);
  EXPECT_EQ(elf64_r_info(5, 2), 0x500000002ull);
  EXPECT_EQ(elf32_r_info(1, 0x1ff), 0x1ffu);  // the type keeps its low 8 bits
  EXPECT_EQ(elf32_r_sym(0x502), 5u);
  EXPECT_EQ(elf64_r_sym(0x500000002ull), 5u);
}

TEST(elf_write, PageBiasMakesOffsetCongruent) {
  EXPECT_EQ(page_bias(0x401000, 0x158, 0x1000), 0xea8u);
  EXPECT_EQ((0x158 + page_bias(0x600300, 0x158, 0x200000)) % 0x200000, 0x300u);
  EXPECT_EQ(page_bias(0x1234, 0x34, 0), 0u);
}

qel_section make_section(qel_vma lma, qel_vma vma, qel_size size, flagword flags, int target_index = 0) {
  qel_section s{};
  s.lma = lma;
  s.vma = vma;
  s.size = size;
  s.flags = flags;
  s.target_index = target_index;
  return s;
}

// Fault caught: zero-sized sections after others at one address, or a
// .bss before the loaded section it shares an address with.
TEST(elf_write, SortPutsLoadedAndEmptySectionsFirst) {
  qel_section data = make_section(0x1000, 0x1000, 8, sec_alloc | sec_load);
  qel_section empty = make_section(0x1000, 0x1000, 0, sec_alloc | sec_load);
  qel_section bss = make_section(0x1000, 0x1000, 8, sec_alloc);
  qel_section tbss = make_section(0x1000, 0x1000, 8, sec_alloc | sec_thread_local);
  qel_section lower_lma = make_section(0x800, 0x2000, 8, sec_alloc | sec_load);
  std::vector<qel_section *> v = {&bss, &data, &tbss, &empty, &lower_lma};
  qsort(v.data(), v.size(), sizeof(qel_section *), elf_sort_sections);
  EXPECT_EQ(v[0], &lower_lma);
  // The .tbss counts as size 0 (it has no load flag), like the empty one.
  EXPECT_TRUE((v[1] == &empty && v[2] == &tbss) || (v[1] == &tbss && v[2] == &empty));
  EXPECT_EQ(v[3], &data);
  EXPECT_EQ(v[4], &bss);
}

// ---- Files ----

std::string temp_path(const char *name) {
  static std::string dir;
  if (dir.empty()) {
    char templ[] = "/tmp/elf-write-test-XXXXXX";
    dir = mkdtemp(templ);
  }
  return dir + "/" + name;
}

struct output_fixture : ::testing::Test {
  qel_file *file = nullptr;
  std::string path;
  void open(const qel_target *target, flagword flags) {
    qel_init();
    path = temp_path("out");
    file = qel_openw(path.c_str(), target->name);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(qel_set_format(file, format_object));
    ASSERT_TRUE(qel_set_arch_mach(file, get_elf_backend_data(file)->arch, 0));
    ASSERT_TRUE(qel_set_file_flags(file, flags));
  }
  qel_section *section(const char *name, flagword flags, qel_vma vma, qel_size size) {
    qel_section *s = qel_make_section_anyway_with_flags(file, name, flags);
    EXPECT_NE(s, nullptr);
    qel_set_section_size(file, s, size);
    s->vma = s->lma = vma;
    s->user_set_vma = 1;
    return s;
  }
  void TearDown() override {
    if (file != nullptr)
      qel_close(file);
  }
};

// Fault caught: a section of another file without ELF data numbered as if
// it were an output section.
TEST_F(output_fixture, ForeignSectionHasNoElfIndex) {
  open(&qel_elf32_i386_vec, 0);
  qel_section foreign{};
  foreign.name = "foreign";
  qel_set_error(error_none);
  EXPECT_EQ(_qel_elf_section_from_qel_section(file, &foreign), SHN_BAD);
  EXPECT_EQ(qel_get_error(), error_nonrepresentable_section);
  EXPECT_EQ(_qel_elf_section_from_qel_section(file, qel_abs_section_ptr), SHN_IABS);
  EXPECT_EQ(_qel_elf_section_from_qel_section(file, qel_com_section_ptr), SHN_ICOMMON);
  EXPECT_EQ(_qel_elf_section_from_qel_section(file, qel_und_section_ptr), 0u);
}

// Fault caught: a .bss given contents by a script keeping NOBITS.
TEST_F(output_fixture, NobitsWithContentsBecomesProgbits) {
  open(&qel_elf64_x86_64_vec, 0);
  qel_section *bss = section(".bss", sec_alloc | sec_load | sec_has_contents, 0, 4);
  elf_section_data_of(bss)->own_shdr.sh_type = SHT_NOBITS;  // as copied from an input .bss
  fake_section_args args{false, nullptr};
  testing::internal::CaptureStderr();
  elf_tdata(file)->shstrtab_builder = _qel_elf_strtab_init();
  elf_fake_sections(file, bss, &args);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(args.failed);
  EXPECT_EQ(elf_section_data_of(bss)->own_shdr.sh_type, SHT_PROGBITS);
  EXPECT_NE(err.find("warning: section `.bss' type changed to PROGBITS"), std::string::npos) << err;
}

// A link's layout: the relro segment is completed from the PT_LOAD that
// holds the relro region, and __ehdr_start is defined at the file header.
TEST_F(output_fixture, LinkLayoutCompletesRelroAndDefinesEhdrStart) {
  open(&qel_elf64_x86_64_vec, exec_p | d_paged);
  qel_section *text =
      section(".text", sec_alloc | sec_load | sec_readonly | sec_code | sec_has_contents, 0x400200, 0x10);
  qel_section *relro = section(".data.rel.ro", sec_alloc | sec_load | sec_has_contents, 0x600300, 0x20);
  qel_section *data = section(".data", sec_alloc | sec_load | sec_has_contents, 0x601000, 0x8);
  (void)text;
  (void)data;

  qel_link_info info{};
  info.relro = 1;
  info.relro_start = 0x600300;
  info.relro_end = 0x600320;
  info.hash = _qel_generic_link_hash_table_create(file);
  ASSERT_NE(info.hash, nullptr);
  link_hash_entry *h = qel_link_hash_lookup(info.hash, "__ehdr_start", true, false, false);
  ASSERT_NE(h, nullptr);
  h->type = link_hash_undefined;

  ASSERT_TRUE(_qel_elf_map_sections_to_segments(file, &info));
  ASSERT_TRUE(_qel_elf_compute_section_file_positions(file, &info));

  elf_obj_data *tdata = elf_tdata(file);
  ASSERT_EQ(tdata->header.e_phnum, 3u);  // two PT_LOAD and PT_ZAQ_RELRO
  const elf_internal_phdr *p = tdata->phdrs;
  EXPECT_EQ(p[0].p_type, PT_LOAD);
  EXPECT_EQ(p[0].p_vaddr, 0x400000u);
  EXPECT_EQ(p[1].p_type, PT_LOAD);
  EXPECT_EQ(p[1].p_vaddr, 0x600300u);
  EXPECT_EQ(p[2].p_type, PT_ZAQ_RELRO);
  EXPECT_EQ(p[2].p_vaddr, 0x600300u);
  EXPECT_EQ(p[2].p_offset, p[1].p_offset);
  EXPECT_EQ(p[2].p_filesz, 0x20u);
  EXPECT_EQ(p[2].p_flags, PF_R);
  EXPECT_EQ(p[2].p_align, 1u);
  EXPECT_EQ(relro->filepos % 0x200000, 0x300);
  EXPECT_EQ(_qel_elf_find_segment_containing_section(file, relro), &p[1]);
  EXPECT_EQ(_qel_elf_find_segment_containing_section(file, text), &p[0]);

  EXPECT_EQ(h->type, link_hash_defined);
  EXPECT_EQ(h->u.def.section, text);
  EXPECT_EQ(h->u.def.value + text->vma, 0x400000u);

  _qel_generic_link_hash_table_free(info.hash);
  // Nothing was written through a link: drop the file without its close.
  file->direction = direction_read;
}

// Without a PT_LOAD that reaches the relro end no relro segment is made.
TEST_F(output_fixture, RelroBeyondLoadedContentsGivesNoSegment) {
  open(&qel_elf64_x86_64_vec, exec_p | d_paged);
  section(".text", sec_alloc | sec_load | sec_readonly | sec_code | sec_has_contents, 0x400200, 0x10);
  section(".data.rel.ro", sec_alloc | sec_load | sec_has_contents, 0x600300, 0x20);
  qel_link_info info{};
  info.relro = 1;
  info.relro_start = 0x600300;
  info.relro_end = 0x600400;
  ASSERT_TRUE(_qel_elf_map_sections_to_segments(file, &info));
  int n = 0;
  for (elf_segment_map *m = elf_tdata(file)->segment_map; m != nullptr; m = m->next) {
    EXPECT_NE(m->p_type, PT_ZAQ_RELRO);
    n++;
  }
  EXPECT_EQ(n, 2);
  file->direction = direction_read;
}

// Fault caught: a writable section on the page where read-only text ends
// split into a PT_LOAD of its own, or one past a skipped page kept with it.
TEST_F(output_fixture, WritableDataSharesTheLastTextPageOnly) {
  open(&qel_elf32_i386_vec, exec_p | d_paged);
  section(".text", sec_alloc | sec_load | sec_readonly | sec_code | sec_has_contents, 0x8048100, 0x100);
  section(".data", sec_alloc | sec_load | sec_has_contents, 0x8048200, 0x10);
  // A whole page skipped starts a new PT_LOAD.
  section(".data2", sec_alloc | sec_load | sec_has_contents, 0x804b300, 0x10);
  ASSERT_TRUE(_qel_elf_map_sections_to_segments(file, nullptr));
  elf_segment_map *m = elf_tdata(file)->segment_map;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->count, 2u);
  EXPECT_TRUE(m->includes_filehdr);
  ASSERT_NE(m->next, nullptr);
  EXPECT_EQ(m->next->count, 1u);
  EXPECT_EQ(m->next->next, nullptr);
  file->direction = direction_read;
}

// A first section at a page-aligned address leaves the headers out.
TEST_F(output_fixture, PageAlignedFirstSectionKeepsHeadersOut) {
  open(&qel_elf32_i386_vec, exec_p | d_paged);
  section(".text", sec_alloc | sec_load | sec_readonly | sec_code | sec_has_contents, 0x8048000, 0x100);
  ASSERT_TRUE(_qel_elf_map_sections_to_segments(file, nullptr));
  elf_segment_map *m = elf_tdata(file)->segment_map;
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->includes_filehdr);
  EXPECT_FALSE(m->includes_phdrs);
  file->direction = direction_read;
}

}  // namespace

namespace {

// Fault caught: the OS ABI byte left 0 for output with indirect functions.
TEST_F(output_fixture, ZaqSymbolsAskForOsAbi3) {
  open(&qel_elf64_x86_64_vec, 0);
  _qel_elf_set_osabi(file, nullptr);
  EXPECT_EQ(elf_elfheader(file)->e_ident[EI_OSABI], 0);
  elf_tdata(file)->has_zaq_symbols = true;
  _qel_elf_set_osabi(file, nullptr);
  EXPECT_EQ(elf_elfheader(file)->e_ident[EI_OSABI], 3);
  file->direction = direction_read;
}

// Fault caught: reversed contents mapped without the address size.
TEST_F(output_fixture, ReverseCopiedSectionMapsOffsetsFromTheEnd) {
  open(&qel_elf32_i386_vec, 0);
  qel_section *s = section(".init_array", sec_alloc | sec_load | sec_has_contents | 0x4000000, 0, 8);
  EXPECT_EQ(_qel_elf_section_offset(file, nullptr, s, 0), 4u);
  EXPECT_EQ(_qel_elf_section_offset(file, nullptr, s, 4), 0u);
  qel_section *plain = section(".data", sec_alloc | sec_load | sec_has_contents, 0, 8);
  EXPECT_EQ(_qel_elf_section_offset(file, nullptr, plain, 4), 4u);
  file->direction = direction_read;
}

// In a final link an output section takes the input's ELF type when their
// flags differ only in link-once and relocation bits; in a relocatable
// link they must be equal.
TEST_F(output_fixture, OutputSectionInheritsTypeOfItsFirstInput) {
  open(&qel_elf64_x86_64_vec, exec_p);
  qel_section *in = section("in", sec_alloc | sec_load | sec_has_contents | sec_reloc, 0, 8);
  elf_section_data_of(in)->own_shdr.sh_type = SHT_INIT_ARRAY;
  elf_section_data_of(in)->own_shdr.sh_flags = SHF_ALLOC | SHF_WRITE | 0x00100000;  // an OS bit
  in->use_rela_p = 1;
  qel_section *out = section("out", sec_alloc | sec_load | sec_has_contents, 0, 8);
  qel_section *out2 = section("out2", sec_alloc | sec_load | sec_has_contents, 0, 8);

  qel_link_info final_link{};
  EXPECT_TRUE(_qel_elf_init_private_section_data(file, in, file, out, &final_link));
  EXPECT_EQ(elf_section_data_of(out)->own_shdr.sh_type, SHT_INIT_ARRAY);
  EXPECT_EQ(elf_section_data_of(out)->own_shdr.sh_flags & 0x00100000, 0x00100000u);
  EXPECT_EQ(out->use_rela_p, 1u);

  qel_link_info relocatable{};
  relocatable.relocatable = 1;
  EXPECT_TRUE(_qel_elf_init_private_section_data(file, in, file, out2, &relocatable));
  EXPECT_EQ(elf_section_data_of(out2)->own_shdr.sh_type, SHT_NULL);
  file->direction = direction_read;
}

struct checksum_result {
  size_t bytes = 0;
  bool hook_ran = false;
  bool ok = false;
  qel_section *lost = nullptr;  // a section whose contents go missing
};

void count_bytes(const void *, size_t n, void *arg) {
  static_cast<checksum_result *>(arg)->bytes += n;
}

bool checksum_after_write(qel_file *file, void *arg) {
  auto *r = static_cast<checksum_result *>(arg);
  r->hook_ran = true;
  if (r->lost != nullptr)
    r->lost->filepos = (file_ptr)1 << 40;  // past the end of the file
  r->ok = elf_size_of(file)->checksum_contents(file, count_bytes, arg);
  return r->ok;
}

// The build-ID feed covers headers and contents; contents that cannot be
// read fail it instead of being skipped, so no build ID is computed over
// part of the file.
TEST_F(output_fixture, ChecksumFailsWhenContentsCannotBeRead) {
  open(&qel_elf32_i386_vec, 0);
  qel_section *kept = section(".kept", sec_has_contents, 0, 4);
  static qel_byte four[4] = {1, 2, 3, 4};
  kept->contents = four;
  qel_section *unread = section(".unread", sec_has_contents, 0, 4);
  ASSERT_TRUE(qel_set_section_contents(file, unread, four, 0, 4));
  checksum_result r;
  r.lost = unread;
  elf_tdata(file)->after_write_hook = checksum_after_write;
  elf_tdata(file)->after_write_hook_data = &r;
  EXPECT_FALSE(qel_close(file));
  file = nullptr;
  EXPECT_TRUE(r.hook_ran);
  EXPECT_FALSE(r.ok);
}

TEST_F(output_fixture, ChecksumCoversHeadersAndContentsInMemory) {
  open(&qel_elf32_i386_vec, 0);
  qel_section *kept = section(".kept", sec_has_contents, 0, 4);
  static qel_byte four[4] = {1, 2, 3, 4};
  kept->contents = four;
  ASSERT_TRUE(qel_set_section_contents(file, kept, four, 0, 4));
  checksum_result r;
  elf_tdata(file)->after_write_hook = checksum_after_write;
  elf_tdata(file)->after_write_hook_data = &r;
  EXPECT_TRUE(qel_close(file));
  file = nullptr;
  EXPECT_TRUE(r.ok);
  // File header, three section headers (null, .kept, .shstrtab) and the
  // four bytes of .kept; the name table has no section of its own to read.
  EXPECT_EQ(r.bytes, 52u + 3 * 40 + 4);
}

}  // namespace

namespace {

struct header_fixture : output_fixture {
  fake_section_args args{false, nullptr};
  void open_with_builder(const qel_target *target, flagword flags) {
    open(target, flags);
    elf_tdata(file)->shstrtab_builder = _qel_elf_strtab_init();
  }
  elf_internal_shdr *fake(qel_section *s) {
    elf_fake_sections(file, s, &args);
    EXPECT_FALSE(args.failed);
    return &elf_section_data_of(s)->own_shdr;
  }
  void TearDown() override {
    if (file != nullptr)
      file->direction = direction_read;  // headers only, nothing to write
    output_fixture::TearDown();
  }
};

// Fault caught: an empty .tbss whose size is known only from its link
// orders written with size 0 or as PROGBITS.
TEST_F(header_fixture, TbssSizedByItsLastLinkOrder) {
  open_with_builder(&qel_elf64_x86_64_vec, exec_p);
  qel_section *tbss = section(".tbss", sec_alloc | sec_thread_local, 0x1000, 0);
  link_order *first = qel_new_link_order(file, tbss);
  first->offset = 0;
  first->size = 0x10;
  link_order *last = qel_new_link_order(file, tbss);
  last->offset = 0x18;
  last->size = 8;
  elf_internal_shdr *h = fake(tbss);
  EXPECT_EQ(h->sh_size, 0x20u);
  EXPECT_EQ(h->sh_type, SHT_NOBITS);
  EXPECT_EQ(h->sh_flags, SHF_ALLOC | SHF_WRITE | SHF_TLS);
}

// Fault caught: a relocatable link dropping one of the two relocation
// forms of a section whose inputs carry both.
TEST_F(header_fixture, RelocatableLinkKeepsBothRelocationForms) {
  open_with_builder(&qel_elf32_i386_vec, 0);
  qel_section *text = section(".text", sec_alloc | sec_load | sec_code | sec_reloc | sec_has_contents, 0, 4);
  elf_section_data_of(text)->rel_info.count = 1;
  elf_section_data_of(text)->rela_info.count = 2;
  qel_link_info info{};
  info.relocatable = 1;
  args.link_info = &info;
  fake(text);
  elf_section_data *d = elf_section_data_of(text);
  ASSERT_NE(d->rel_info.hdr, nullptr);
  ASSERT_NE(d->rela_info.hdr, nullptr);
  EXPECT_EQ(d->rel_info.hdr->sh_type, SHT_REL);
  EXPECT_EQ(d->rel_info.hdr->sh_entsize, 8u);
  EXPECT_EQ(d->rela_info.hdr->sh_type, SHT_RELA);
  EXPECT_EQ(d->rela_info.hdr->sh_entsize, 12u);
  EXPECT_EQ(d->rela_info.hdr->sh_addralign, 4u);
  // Without a link a section gets the one form it uses.
  qel_section *data = section(".data", sec_alloc | sec_load | sec_reloc | sec_has_contents, 0, 4);
  args.link_info = nullptr;
  fake(data);
  EXPECT_NE(elf_section_data_of(data)->rel_info.hdr, nullptr);
  EXPECT_EQ(elf_section_data_of(data)->rela_info.hdr, nullptr);
  EXPECT_EQ(_qel_elf_single_rel_hdr(data), elf_section_data_of(data)->rel_info.hdr);
}

// Fault caught: a group section marked as a member of a group or excluded.
TEST_F(header_fixture, GroupSectionIsNeitherMemberNorExcluded) {
  open_with_builder(&qel_elf64_x86_64_vec, 0);
  qel_section *g = section(".group", sec_group | sec_exclude | sec_readonly | sec_has_contents, 0, 8);
  elf_section_data_of(g)->group_name.name = "sig";
  elf_internal_shdr *h = fake(g);
  EXPECT_EQ(h->sh_type, SHT_GROUP);
  EXPECT_EQ(h->sh_entsize, 4u);
  EXPECT_EQ(h->sh_flags & (SHF_GROUP | SHF_EXCLUDE), 0u);
  qel_section *member = section(".text.f", sec_alloc | sec_load | sec_code | sec_exclude | sec_has_contents, 0, 1);
  elf_section_data_of(member)->group_name.name = "sig";
  EXPECT_EQ(fake(member)->sh_flags & (SHF_GROUP | SHF_EXCLUDE), SHF_GROUP | SHF_EXCLUDE);
}

TEST_F(header_fixture, ZaqHashEntrySizeByClass) {
  for (const qel_target *t : {&qel_elf32_i386_vec, &qel_elf64_x86_64_vec}) {
    open_with_builder(t, 0);
    qel_section *s = section(".zaq.hash", sec_alloc | sec_load | sec_readonly | sec_has_contents, 0, 4);
    elf_section_data_of(s)->own_shdr.sh_type = SHT_ZAQ_HASH;
    EXPECT_EQ(fake(s)->sh_entsize, t == &qel_elf32_i386_vec ? 4u : 0u);
    file->direction = direction_read;
    qel_close(file);
    file = nullptr;
  }
}

// Fault caught: a relocation against a symbol that is not in the written
// table given index 0 silently.
TEST_F(output_fixture, RelocationAgainstMissingSymbolIsReported) {
  open(&qel_elf32_i386_vec, 0);
  qel_symbol *sym = qel_make_empty_symbol(file);
  sym->name = "stripped";
  sym->section = qel_und_section_ptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(_qel_elf_symbol_from_qel_symbol(file, &sym), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(qel_get_error(), error_no_symbols);
  EXPECT_NE(err.find("symbol `stripped' required but not present"), std::string::npos) << err;
  file->direction = direction_read;
}

// Segment map cases of files that are not demand paged, a skipped page
// between read-only sections, a lone .tbss and an empty PHDRS entry.
TEST_F(output_fixture, NotDemandPagedKeepsAdjacentSectionsTogether) {
  open(&qel_elf32_i386_vec, exec_p);
  section(".text", sec_alloc | sec_load | sec_readonly | sec_code | sec_has_contents, 0x1000, 0x100);
  section(".data", sec_alloc | sec_load | sec_has_contents, 0x1100, 0x10);
  ASSERT_TRUE(_qel_elf_map_sections_to_segments(file, nullptr));
  elf_segment_map *m = elf_tdata(file)->segment_map;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->count, 2u);
  EXPECT_FALSE(m->includes_filehdr);
  EXPECT_EQ(m->next, nullptr);
  file->direction = direction_read;
}

TEST_F(output_fixture, SkippedPageSplitsReadOnlySections) {
  open(&qel_elf32_i386_vec, exec_p | d_paged);
  section(".text", sec_alloc | sec_load | sec_readonly | sec_code | sec_has_contents, 0x8048100, 0x100);
  section(".rodata", sec_alloc | sec_load | sec_readonly | sec_has_contents, 0x804a000, 0x10);
  ASSERT_TRUE(_qel_elf_map_sections_to_segments(file, nullptr));
  elf_segment_map *m = elf_tdata(file)->segment_map;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->count, 1u);
  ASSERT_NE(m->next, nullptr);
  EXPECT_EQ(m->next->count, 1u);
  file->direction = direction_read;
}

TEST_F(output_fixture, LoneTbssAtTheEndIsOnlyInTls) {
  open(&qel_elf64_x86_64_vec, exec_p | d_paged);
  section(".text", sec_alloc | sec_load | sec_readonly | sec_code | sec_has_contents, 0x400200, 0x10);
  section(".tbss", sec_alloc | sec_thread_local, 0x600000, 0x10);
  ASSERT_TRUE(_qel_elf_map_sections_to_segments(file, nullptr));
  std::vector<uint32_t> types;
  for (elf_segment_map *m = elf_tdata(file)->segment_map; m != nullptr; m = m->next)
    types.push_back(m->p_type);
  EXPECT_EQ(types, (std::vector<uint32_t>{PT_LOAD, PT_TLS}));
  file->direction = direction_read;
}

TEST_F(output_fixture, EmptyPhdrsLoadEntryStays) {
  open(&qel_elf64_x86_64_vec, exec_p | d_paged);
  section(".text", sec_alloc | sec_load | sec_readonly | sec_code | sec_has_contents, 0x400200, 0x10);
  ASSERT_TRUE(qel_record_phdr(file, PT_LOAD, false, 0, false, 0, false, false, 0, nullptr));
  ASSERT_TRUE(_qel_elf_map_sections_to_segments(file, nullptr));
  elf_segment_map *m = elf_tdata(file)->segment_map;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->p_type, PT_LOAD);
  EXPECT_EQ(m->count, 0u);
  EXPECT_EQ(m->next, nullptr);
  EXPECT_EQ(elf_tdata(file)->program_header_size, 56u);
  file->direction = direction_read;
}

}  // namespace

namespace {

// Fault caught: a SHF_LINK_ORDER section without its linked section
// failing the output (it only warns) or getting a stray sh_link.
TEST_F(output_fixture, LinkOrderWithoutLinkedSectionOnlyWarns) {
  open(&qel_elf64_x86_64_vec, 0);
  qel_section *s = section(".ordered", sec_alloc | sec_load | sec_readonly | sec_has_contents, 0, 4);
  elf_section_data_of(s)->own_shdr.sh_flags = SHF_LINK_ORDER;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(_qel_elf_compute_section_file_positions(file, nullptr));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("warning: sh_link not set for section `.ordered'"), std::string::npos) << err;
  EXPECT_EQ(elf_section_data_of(s)->own_shdr.sh_link, 0u);
  EXPECT_EQ(elf_section_data_of(s)->elf_index, 1);
  file->direction = direction_read;
}

}  // namespace
