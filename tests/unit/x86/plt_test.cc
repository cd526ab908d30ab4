// PLT and GOT contents against the machines' layouts: the first entries in
// both forms (absolute, position-independent; i386 padding), later entries
// (slot operand, push operand, jump back), the reserved .got.plt words, the
// PLT unwind entry located at .plt itself, and the sizes that the records
// give.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qel/elf/elf-qel.h"
#include "qel/x86/elfxx-x86.h"

namespace {

struct plt : ::testing::Test {
  qel_file *file = nullptr;
  void SetUp() override {
    qel_init();
    file = _qel_new_qel();
    file->filename = "out";
    file->target = &qel_elf32_i386_vec;
    file->format = format_object;
    file->direction = direction_write;
  }
  void TearDown() override { _qel_delete_qel(file); }
};

std::vector<unsigned char> bytes(std::initializer_list<int> b) {
  return {b.begin(), b.end()};
}
std::vector<unsigned char> at(const unsigned char *p, size_t n) {
  return {p, p + n};
}

TEST_F(plt, i386_absolute_first_entry_addresses_got_plt_words_and_ends_in_padding) {
  unsigned char buf[16];
  memset(buf, 0xcc, sizeof buf);
  elf_i386_fill_plt0(file, buf, 0x804a000, false);
  EXPECT_EQ(at(buf, 16), bytes({0xff, 0x35, 0x04, 0xa0, 0x04, 0x08, 0xff, 0x25, 0x08, 0xa0, 0x04, 0x08, 0, 0, 0, 0}));
}

TEST_F(plt, i386_pic_first_entry_goes_through_ebx) {
  unsigned char buf[16];
  memset(buf, 0xcc, sizeof buf);
  elf_i386_fill_plt0(file, buf, 0x2000, true);
  EXPECT_EQ(at(buf, 16), bytes({0xff, 0xb3, 4, 0, 0, 0, 0xff, 0xa3, 8, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(plt, i386_later_entries_patch_slot_push_offset_and_jump_back) {
  unsigned char buf[64] = {};
  // Entry at .plt offset 32 (k = 1), slot (k + 3) * 4 = 16, relocation 3.
  elf_i386_fill_plt_entry(file, buf, 32, 0x804a000, 16, 3, false);
  EXPECT_EQ(at(buf + 32, 16),
            bytes({0xff, 0x25, 0x10, 0xa0, 0x04, 0x08, 0x68, 24, 0, 0, 0, 0xe9, 0xd0, 0xff, 0xff, 0xff}));  // -48
  // Position-independent: the first symbol's slot is 12 from .got.plt.
  elf_i386_fill_plt_entry(file, buf, 16, 0x804a000, 12, 0, true);
  EXPECT_EQ(at(buf + 16, 16), bytes({0xff, 0xa3, 12, 0, 0, 0, 0x68, 0, 0, 0, 0, 0xe9, 0xe0, 0xff, 0xff, 0xff}));
}

TEST_F(plt, x86_64_first_entry_is_rip_relative_to_got_plt) {
  unsigned char buf[16];
  elf_x86_64_fill_plt0(file, buf, 0x401020, 0x404000);
  // push: 0x404008 - 0x401026 = 0x2fe2; jmp: 0x404010 - 0x40102c = 0x2fe4.
  EXPECT_EQ(at(buf, 16), bytes({0xff, 0x35, 0xe2, 0x2f, 0, 0, 0xff, 0x25, 0xe4, 0x2f, 0, 0, 0x0f, 0x1f, 0x40, 0}));
}

TEST_F(plt, x86_64_later_entry_pushes_the_index_and_jumps_back) {
  unsigned char buf[64] = {};
  // Entry at offset 32 of .plt at 0x401020; its slot (k + 3) * 8 = 32.
  elf_x86_64_fill_plt_entry(file, buf, 0x401020, 32, 0x404000 + 32, 3);
  // slot - (entry + 6) = 0x404020 - 0x401046 = 0x2fda.
  EXPECT_EQ(at(buf + 32, 16), bytes({0xff, 0x25, 0xda, 0x2f, 0, 0, 0x68, 3, 0, 0, 0, 0xe9, 0xd0, 0xff, 0xff, 0xff}));
}

TEST_F(plt, got_plt_reserved_words_hold_dynamic_then_two_zero_words) {
  unsigned char b4[12], b8[24];
  memset(b4, 0xcc, sizeof b4);
  memset(b8, 0xcc, sizeof b8);
  elf_x86_fill_got_plt_header(file, b4, 4, 0x8049f00);
  elf_x86_fill_got_plt_header(file, b8, 8, 0x403e00);
  EXPECT_EQ(at(b4, 12), bytes({0x00, 0x9f, 0x04, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(at(b8, 24), bytes({0x00, 0x3e, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(plt, unwind_entry_starts_at_plt_itself_not_its_output_section) {
  const elf_i386_plt_layout *l = elf_i386_arch_bed.plt_layout;
  unsigned char eh[64];
  // .plt at 0x1030 inside an output section that starts at 0x1000.
  elf_x86_fill_eh_frame_plt(file, eh, l->eh_frame_plt_template, 0x2000, 0x1030, 0x40);
  int32_t initial = (int32_t)(eh[32] | eh[33] << 8 | eh[34] << 16 | (uint32_t)eh[35] << 24);
  EXPECT_EQ(0x2000 + 32 + (int64_t)initial, 0x1030);
  EXPECT_EQ(eh[36], 0x40);
  EXPECT_EQ(at(eh, 24),
            bytes({0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0x7a, 0x52, 0, 1, 0x7c, 8, 1, 0x1b, 0x0c, 4, 4, 0x88, 1, 0, 0}));
  EXPECT_EQ(at(elf_x86_64_arch_bed.eh_frame_plt_template + 41, 23),
            bytes({0x0e, 0x10, 0x46, 0x0e, 0x18, 0x4a, 0x0f, 0x0b, 0x77, 8, 0x80, 0,
                   0x3f, 0x1a, 0x3b, 0x2a, 0x33, 0x24, 0x22, 0,    0,    0, 0}));
}

TEST_F(plt, every_x86_vector_reaches_its_machines_plt_record) {
  auto bed = [](const qel_target &t) { return static_cast<const elf_backend_data *>(t.backend_data); };
  EXPECT_EQ(bed(qel_elf32_i386_vec)->arch_data, &elf_i386_arch_bed);
  EXPECT_EQ(bed(qel_elf32_i386_vec)->got_header_size, 12u);
  for (const qel_target *t : {&qel_elf64_x86_64_vec, &qel_elf32_x86_64_vec, &qel_elf64_l1om_vec, &qel_elf64_k1om_vec}) {
    EXPECT_EQ(bed(*t)->arch_data, &elf_x86_64_arch_bed) << t->name;
    EXPECT_EQ(bed(*t)->got_header_size, 24u) << t->name;
  }
}

}  // namespace
