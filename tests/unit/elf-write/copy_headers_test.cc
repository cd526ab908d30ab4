// The program headers of a copy: kept entry by entry when every section
// lies where it lay in the input (header flags, header space, physical
// addresses, the relro size), rebuilt from the sections when one moved.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qel/elf/elf-write.h"

namespace {

template <typename T> void put(std::vector<unsigned char> &b, size_t at, T value) {
  if (b.size() < at + sizeof value)
    b.resize(at + sizeof value);
  memcpy(b.data() + at, &value, sizeof value);
}

struct phdr {
  uint32_t type, flags;
  uint64_t offset, vaddr, paddr, filesz, memsz, align;
};
struct shdr {
  uint32_t name, type;
  uint64_t flags, addr, offset, size;
};

// A 64-bit executable: the headers, .text (0x400100, in the first PT_LOAD
// with the file and program headers), .data and .bss (0x601000, loaded at
// 0x500000) under the second PT_LOAD and a relro header over .data.
std::vector<unsigned char> executable() {
  const phdr phdrs[] = {
      {PT_LOAD, PF_R | PF_X, 0, 0x400000, 0x400000, 0x200, 0x200, 0x1000},
      {PT_LOAD, PF_R | PF_W, 0x1000, 0x601000, 0x500000, 0x10, 0x20, 0x1000},
      {PT_ZAQ_RELRO, PF_R, 0x1000, 0x601000, 0x500000, 0x10, 0x800, 1},
  };
  const char names[] = "\0.text\0.data\0.bss\0.shstrtab";
  const shdr shdrs[] = {
      {0, 0, 0, 0, 0, 0},
      {1, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x400100, 0x100, 0x20},
      {7, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0x601000, 0x1000, 0x10},
      {13, SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0x601010, 0x1010, 0x10},
      {18, SHT_STRTAB, 0, 0, 0x1010, sizeof names},
  };
  std::vector<unsigned char> b(0x1100 + 5 * 64, 0);
  const unsigned char ident[] = {0x7f, 'E', 'L', 'F', ELFCLASS64, ELFDATA2LSB, EV_CURRENT};
  memcpy(b.data(), ident, sizeof ident);
  put<uint16_t>(b, 16, ET_EXEC);
  put<uint16_t>(b, 18, EM_X86_64);
  put<uint32_t>(b, 20, EV_CURRENT);
  put<uint64_t>(b, 24, 0x400100);
  put<uint64_t>(b, 32, 64);
  put<uint64_t>(b, 40, 0x1100);
  put<uint16_t>(b, 52, 64);
  put<uint16_t>(b, 54, 56);
  put<uint16_t>(b, 56, 3);
  put<uint16_t>(b, 58, 64);
  put<uint16_t>(b, 60, 5);
  put<uint16_t>(b, 62, 4);
  for (size_t i = 0; i < 3; i++) {
    size_t at = 64 + 56 * i;
    const phdr &p = phdrs[i];
    put(b, at, p.type);
    put(b, at + 4, p.flags);
    put(b, at + 8, p.offset);
    put(b, at + 16, p.vaddr);
    put(b, at + 24, p.paddr);
    put(b, at + 32, p.filesz);
    put(b, at + 40, p.memsz);
    put(b, at + 48, p.align);
  }
  memcpy(b.data() + 0x1010, names, sizeof names);
  for (size_t i = 0; i < 5; i++) {
    size_t at = 0x1100 + 64 * i;
    const shdr &s = shdrs[i];
    put(b, at, s.name);
    put(b, at + 4, s.type);
    put(b, at + 8, s.flags);
    put(b, at + 16, s.addr);
    put(b, at + 24, s.offset);
    put(b, at + 32, s.size);
    put<uint64_t>(b, at + 48, 1);
  }
  return b;
}

struct copy_headers_fixture : ::testing::Test {
  std::string dir;
  qel_file *in = nullptr;
  qel_file *out = nullptr;
  void SetUp() override {
    qel_init();
    char templ[] = "/tmp/elf-copy-headers-XXXXXX";
    dir = mkdtemp(templ);
    std::vector<unsigned char> bytes = executable();
    std::string path = dir + "/in";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
    in = qel_openr(path.c_str(), nullptr);
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(qel_check_format(in, format_object));
    out = qel_openw((dir + "/out").c_str(), in->target->name);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(qel_set_format(out, format_object));
    // The copy's sections, as a copying tool makes them.
    for (qel_section *isec = in->sections; isec != nullptr; isec = isec->next) {
      qel_section *osec = qel_make_section_anyway_with_flags(out, isec->name, isec->flags);
      ASSERT_NE(osec, nullptr);
      ASSERT_TRUE(qel_set_section_size(out, osec, isec->size));
      osec->vma = isec->vma;
      osec->lma = isec->lma;
      osec->alignment_power = isec->alignment_power;
      isec->output_section = osec;
      ASSERT_TRUE(in->target->copy_private_section_data(in, isec, out, osec));
    }
  }
  void TearDown() override {
    if (out != nullptr) {
      out->direction = direction_read;  // never written
      qel_close(out);
    }
    if (in != nullptr)
      qel_close(in);
  }
  std::vector<const elf_segment_map *> entries() const {
    std::vector<const elf_segment_map *> all;
    for (const elf_segment_map *m = elf_tdata(out)->segment_map; m != nullptr; m = m->next)
      all.push_back(m);
    return all;
  }
};

// Fault caught: an unchanged copy getting rebuilt headers, the header
// space or the physical addresses of the input lost, the relro size
// dropped, or the program headers counted in two segments.
TEST_F(copy_headers_fixture, UnchangedCopyKeepsEachHeader) {
  ASSERT_TRUE(in->target->copy_private_header_data(in, out));
  std::vector<const elf_segment_map *> m = entries();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0]->p_type, PT_LOAD);
  EXPECT_TRUE(m[0]->includes_filehdr);
  EXPECT_TRUE(m[0]->includes_phdrs);
  EXPECT_EQ(m[0]->header_size, 0x100u);
  EXPECT_TRUE(m[0]->p_paddr_valid);
  EXPECT_TRUE(m[0]->p_align_valid);
  EXPECT_EQ(m[0]->p_align, 0x1000u);
  ASSERT_EQ(m[0]->count, 1u);
  EXPECT_STREQ(m[0]->sections[0]->name, ".text");

  EXPECT_EQ(m[1]->p_type, PT_LOAD);
  EXPECT_FALSE(m[1]->includes_filehdr);
  EXPECT_FALSE(m[1]->includes_phdrs);
  EXPECT_TRUE(m[1]->p_paddr_valid);
  EXPECT_EQ(m[1]->p_paddr, 0x500000u);
  EXPECT_EQ(m[1]->p_vaddr_offset, 0u);
  ASSERT_EQ(m[1]->count, 2u);
  EXPECT_STREQ(m[1]->sections[0]->name, ".data");
  EXPECT_STREQ(m[1]->sections[1]->name, ".bss");

  EXPECT_EQ(m[2]->p_type, PT_ZAQ_RELRO);
  EXPECT_TRUE(m[2]->p_size_valid);
  EXPECT_EQ(m[2]->p_size, 0x800u);
  EXPECT_EQ(m[2]->p_flags, (uint32_t)PF_R);
  EXPECT_TRUE(m[2]->p_flags_valid);
}

// Fault caught: a moved section keeping the input's headers, or the
// rebuilt map keeping the relro header or losing a segment's sections.
TEST_F(copy_headers_fixture, MovedSectionRebuildsWithoutRelro) {
  qel_section *data = qel_get_section_by_name(out, ".data");
  ASSERT_NE(data, nullptr);
  qel_section *bss = qel_get_section_by_name(out, ".bss");
  data->vma += 0x1000;
  bss->vma += 0x1000;
  ASSERT_TRUE(in->target->copy_private_header_data(in, out));
  std::vector<const elf_segment_map *> m = entries();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0]->p_type, PT_LOAD);
  EXPECT_TRUE(m[0]->includes_filehdr);
  EXPECT_TRUE(m[0]->includes_phdrs);
  ASSERT_EQ(m[0]->count, 1u);
  EXPECT_EQ(m[1]->p_type, PT_LOAD);
  EXPECT_EQ(m[1]->p_paddr, 0x500000u);
  ASSERT_EQ(m[1]->count, 2u);
  EXPECT_EQ(m[1]->sections[0], data);
  EXPECT_EQ(m[1]->sections[1], bss);
  for (const elf_segment_map *e : m)
    EXPECT_NE(e->p_type, PT_ZAQ_RELRO);
}

// Fault caught: a copy whose output already has a map losing it.
TEST_F(copy_headers_fixture, ExistingMapIsKept) {
  auto *mine = static_cast<elf_segment_map *>(qel_zalloc(out, elf_segment_map_size(0)));
  ASSERT_NE(mine, nullptr);
  mine->p_type = PT_NOTE;
  elf_tdata(out)->segment_map = mine;
  ASSERT_TRUE(in->target->copy_private_header_data(in, out));
  EXPECT_EQ(elf_tdata(out)->segment_map, mine);
  EXPECT_EQ(mine->next, nullptr);
}

}  // namespace
