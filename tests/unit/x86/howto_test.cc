// The x86 relocation descriptions: each type's row (name, width, pc-relative,
// overflow check) on both machines, the ELF class choosing the form of
// R_X86_64_32, the GOT load forms of today's assemblers described like the
// plain GOT loads, invalid types, the generic codes and the names, the
// dynamic classes, and the rows applied to buffers (value, overflow,
// pc-relative).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qel/elf/elf-qel.h"
#include "qel/x86/elfxx-x86.h"
#include "qel/core/reloc.h"

namespace {

struct x86_file : ::testing::Test {
  qel_file *file_for(const qel_target *target, qel_architecture arch, unsigned long mach) {
    qel_init();
    qel_file *f = _qel_new_qel();
    f->filename = "t.o";
    f->target = target;
    f->format = format_object;
    f->direction = direction_write;
    EXPECT_TRUE(qel_elf_make_object(f));
    EXPECT_TRUE(qel_default_set_arch_mach(f, arch, mach));
    files.push_back(f);
    return f;
  }
  qel_file *i386() { return file_for(&qel_elf32_i386_vec, arch_i386, qel_mach_i386_i386); }
  qel_file *x86_64() { return file_for(&qel_elf64_x86_64_vec, arch_i386, qel_mach_x86_64); }
  qel_file *x32() { return file_for(&qel_elf32_x86_64_vec, arch_i386, qel_mach_x64_32); }
  void TearDown() override {
    for (qel_file *f : files)
      _qel_delete_qel(f);
  }
  std::vector<qel_file *> files;
};

struct row_case {
  bool x86_64;
  unsigned int type;
  const char *name;  // null for an empty row
  unsigned int bytes;
  bool pcrel;
  complain_overflow complain;
};

const row_case row_cases[] = {
    {false, R_386_NONE, "R_386_NONE", 1, false, complain_bitfield},
    {false, R_386_32, "R_386_32", 4, false, complain_bitfield},
    {false, R_386_PC32, "R_386_PC32", 4, true, complain_bitfield},
    {false, R_386_GOT32, "R_386_GOT32", 4, false, complain_bitfield},
    {false, R_386_GOTPC, "R_386_GOTPC", 4, true, complain_bitfield},
    {false, R_386_TLS_TPOFF, "R_386_TLS_TPOFF", 4, false, complain_bitfield},
    {false, R_386_16, "R_386_16", 2, false, complain_bitfield},
    {false, R_386_PC8, "R_386_PC8", 1, true, complain_signed},
    {false, R_386_TLS_LDO_32, "R_386_TLS_LDO_32", 4, false, complain_bitfield},
    {false, 38, nullptr, 1, false, complain_dont},
    {false, R_386_IRELATIVE, "R_386_IRELATIVE", 4, false, complain_bitfield},
    {false, R_386_GOT32X, "R_386_GOT32X", 4, false, complain_bitfield},
    {false, R_386_ZAQ_VTINHERIT, "R_386_ZAQ_VTINHERIT", 4, false, complain_dont},
    {false, R_386_ZAQ_VTENTRY, "R_386_ZAQ_VTENTRY", 4, false, complain_dont},
    {true, R_X86_64_NONE, "R_X86_64_NONE", 1, false, complain_dont},
    {true, R_X86_64_64, "R_X86_64_64", 8, false, complain_bitfield},
    {true, R_X86_64_PC32, "R_X86_64_PC32", 4, true, complain_signed},
    {true, R_X86_64_GOTPCREL, "R_X86_64_GOTPCREL", 4, true, complain_signed},
    {true, R_X86_64_32, "R_X86_64_32", 4, false, complain_unsigned},
    {true, R_X86_64_32S, "R_X86_64_32S", 4, false, complain_signed},
    {true, R_X86_64_PC64, "R_X86_64_PC64", 8, true, complain_bitfield},
    {true, 32, nullptr, 1, false, complain_dont},
    {true, 33, nullptr, 1, false, complain_dont},
    {true, R_X86_64_RELATIVE64, "R_X86_64_RELATIVE64", 8, false, complain_bitfield},
    {true, R_X86_64_GOTPCRELX, "R_X86_64_GOTPCRELX", 4, true, complain_signed},
    {true, R_X86_64_REX_GOTPCRELX, "R_X86_64_REX_GOTPCRELX", 4, true, complain_signed},
    {true, R_X86_64_ZAQ_VTINHERIT, "R_X86_64_ZAQ_VTINHERIT", 8, false, complain_dont},
    {true, R_X86_64_ZAQ_VTENTRY, "R_X86_64_ZAQ_VTENTRY", 8, false, complain_dont},
};

TEST_F(x86_file, EveryTypeHasItsOwnRowNotAShiftedNeighbour) {
  qel_file *f32 = i386(), *f64 = x86_64();
  for (const row_case &c : row_cases) {
    SCOPED_TRACE(std::to_string(c.type));
    const reloc_howto *h = c.x86_64 ? elf_x86_64_rtype_to_howto(f64, c.type) : elf_i386_rtype_to_howto(f32, c.type);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->type, c.type);
    if (c.name == nullptr)
      EXPECT_EQ(h->name, nullptr);
    else
      EXPECT_STREQ(h->name, c.name);
    EXPECT_EQ(qel_get_reloc_size(h), c.bytes);
    EXPECT_EQ(h->pc_relative, c.pcrel);
    EXPECT_EQ(h->complain_on_overflow, c.complain);
    // i386 is REL: rows that change contents keep the addend in place.
    if (c.x86_64)
      EXPECT_FALSE(h->partial_inplace);
    else if (h->dst_mask != 0)
      EXPECT_TRUE(h->partial_inplace);
    EXPECT_EQ(h->src_mask, h->dst_mask);
  }
}

TEST_F(x86_file, GotLoadFormsAreDescribedLikeThePlainGotLoads) {
  qel_file *f32 = i386(), *f64 = x86_64();
  const reloc_howto *got32 = elf_i386_rtype_to_howto(f32, R_386_GOT32);
  const reloc_howto *got32x = elf_i386_rtype_to_howto(f32, R_386_GOT32X);
  const reloc_howto *pcrel = elf_x86_64_rtype_to_howto(f64, R_X86_64_GOTPCREL);
  for (unsigned int t : {R_X86_64_GOTPCRELX, R_X86_64_REX_GOTPCRELX}) {
    const reloc_howto *x = elf_x86_64_rtype_to_howto(f64, t);
    EXPECT_EQ(x->size, pcrel->size);
    EXPECT_EQ(x->pc_relative, pcrel->pc_relative);
    EXPECT_EQ(x->pcrel_offset, pcrel->pcrel_offset);
    EXPECT_EQ(x->complain_on_overflow, pcrel->complain_on_overflow);
    EXPECT_EQ(elf_x86_64_plain_type(t), (unsigned)R_X86_64_GOTPCREL);
  }
  EXPECT_EQ(got32x->size, got32->size);
  EXPECT_EQ(got32x->partial_inplace, got32->partial_inplace);
  EXPECT_EQ(elf_i386_plain_type(R_386_GOT32X), (unsigned)R_386_GOT32);
  EXPECT_EQ(elf_i386_plain_type(R_386_PC32), (unsigned)R_386_PC32);
}

TEST_F(x86_file, InvalidTypesFallBackToNoneRow) {
  qel_file *f32 = i386(), *f64 = x86_64();
  for (unsigned int t : {11u, 12u, 13u, 24u, 31u, 44u, 249u, 252u})
    EXPECT_EQ(elf_i386_rtype_to_howto(f32, t)->type, 0u) << t;
  for (unsigned int t : {39u, 40u, 43u, 249u, 252u})
    EXPECT_EQ(elf_x86_64_rtype_to_howto(f64, t)->type, 0u) << t;
}

TEST_F(x86_file, X32FilesCheckR_X86_64_32AsBitField) {
  qel_file *f64 = x86_64(), *f32 = x32();
  EXPECT_EQ(elf_x86_64_rtype_to_howto(f64, R_X86_64_32)->complain_on_overflow, complain_unsigned);
  EXPECT_EQ(elf_x86_64_rtype_to_howto(f32, R_X86_64_32)->complain_on_overflow, complain_bitfield);
  EXPECT_EQ(elf_x86_64_reloc_name_lookup(f32, "r_x86_64_32")->complain_on_overflow, complain_bitfield);
  EXPECT_EQ(elf_x86_64_reloc_name_lookup(f64, "r_x86_64_32")->complain_on_overflow, complain_unsigned);
  EXPECT_EQ(elf_x86_64_reloc_type_lookup(f32, QEL_RELOC_32)->complain_on_overflow, complain_bitfield);
}

TEST_F(x86_file, GenericCodesAndNames) {
  qel_file *f32 = i386(), *f64 = x86_64();
  EXPECT_EQ(elf_i386_reloc_type_lookup(f32, QEL_RELOC_CTOR)->type, (unsigned)R_386_32);
  EXPECT_EQ(elf_x86_64_reloc_type_lookup(f64, QEL_RELOC_CTOR), nullptr);
  EXPECT_EQ(elf_i386_reloc_type_lookup(f32, QEL_RELOC_NONE)->type, (unsigned)R_386_NONE);
  EXPECT_EQ(elf_x86_64_reloc_type_lookup(f64, QEL_RELOC_NONE)->type, (unsigned)R_X86_64_NONE);
  EXPECT_EQ(elf_i386_reloc_type_lookup(f32, QEL_RELOC_386_GOTPC)->type, (unsigned)R_386_GOTPC);
  EXPECT_EQ(elf_i386_reloc_type_lookup(f32, QEL_RELOC_386_IRELATIVE)->type, (unsigned)R_386_IRELATIVE);
  EXPECT_EQ(elf_i386_reloc_type_lookup(f32, QEL_RELOC_VTABLE_ENTRY)->type, (unsigned)R_386_ZAQ_VTENTRY);
  EXPECT_EQ(elf_x86_64_reloc_type_lookup(f64, QEL_RELOC_64_PCREL)->type, (unsigned)R_X86_64_PC64);
  EXPECT_EQ(elf_x86_64_reloc_type_lookup(f64, QEL_RELOC_X86_64_IRELATIVE)->type, (unsigned)R_X86_64_IRELATIVE);
  EXPECT_EQ(elf_x86_64_reloc_type_lookup(f64, QEL_RELOC_X86_64_32S)->type, (unsigned)R_X86_64_32S);
  EXPECT_EQ(elf_i386_reloc_name_lookup(f32, "r_386_got32x")->type, (unsigned)R_386_GOT32X);
  EXPECT_EQ(elf_x86_64_reloc_name_lookup(f64, "R_X86_64_REX_GOTPCRELX")->type, (unsigned)R_X86_64_REX_GOTPCRELX);
  EXPECT_EQ(elf_i386_reloc_name_lookup(f32, "R_386_SIZE32"), nullptr);
}

TEST_F(x86_file, DynamicClassesTakeTheLowEightBits) {
  struct {
    bool x86_64;
    uint64_t info;
    elf_reloc_type_class expected;
  } cases[] = {
      {false, R_386_RELATIVE, reloc_class_relative},  {false, R_386_JUMP_SLOT, reloc_class_plt},
      {false, R_386_COPY, reloc_class_copy},          {false, (5u << 8) | R_386_32, reloc_class_normal},
      {true, 0x100 + 8, reloc_class_relative},        {true, R_X86_64_RELATIVE64, reloc_class_relative},
      {true, R_X86_64_IRELATIVE, reloc_class_normal}, {true, ((uint64_t)3 << 32) | R_X86_64_COPY, reloc_class_copy},
  };
  for (const auto &c : cases) {
    elf_internal_rela r{};
    r.r_info = c.info;
    EXPECT_EQ(c.x86_64 ? elf_x86_64_reloc_type_class(&r) : elf_i386_reloc_type_class(&r), c.expected) << c.info;
  }
}

// Rows applied to a buffer through the engine, as relocate_section does.
struct apply_case {
  bool x86_64;
  unsigned int type;
  uint64_t stored;  // field contents before (i386: the addend)
  qel_vma value;
  qel_vma addend;
  uint64_t expected;
  qel_reloc_status status;
};

const apply_case apply_cases[] = {
    // i386 REL: the stored addend is kept and added.
    {false, R_386_32, 4, 0x1000, 0, 0x1004, reloc_status_ok},
    // pc-relative from the field at 0x2008 (section at 0x2000, offset 8).
    {false, R_386_PC32, 0xfffffffc, 0x3000, 0, 0x3000 - 4 - 0x2008, reloc_status_ok},
    {false, R_386_GOT32X, 0, 0x24, 0, 0x24, reloc_status_ok},
    {false, R_386_8, 0, 0x1ff, 0, 0xff, reloc_status_overflow},
    {false, R_386_PC8, 0, 0x2008 + 127, 0, 127, reloc_status_ok},
    {false, R_386_PC8, 0, 0x2008 + 128, 0, 0x80, reloc_status_overflow},
    {false, R_386_16, 0, 0xffff, 0, 0xffff, reloc_status_ok},
    // x86-64 RELA: the stored contents play no part.
    {true, R_X86_64_64, 0, 0x123456789a, 8, 0x12345678a2, reloc_status_ok},
    {true, R_X86_64_PC32, 0, 0x3000, (qel_vma)-4, 0x3000 - 4 - 0x2008, reloc_status_ok},
    {true, R_X86_64_REX_GOTPCRELX, 0, 0x2100, (qel_vma)-4, 0x2100 - 4 - 0x2008, reloc_status_ok},
    {true, R_X86_64_32, 0, 0xffffffff, 0, 0xffffffff, reloc_status_ok},
    {true, R_X86_64_32, 0, 0x100000000, 0, 0, reloc_status_overflow},
    {true, R_X86_64_32S, 0, (qel_vma)-0x80000000LL, 0, 0x80000000, reloc_status_ok},
    {true, R_X86_64_32S, 0, 0x80000000, 0, 0x80000000, reloc_status_overflow},
    {true, R_X86_64_PC32, 0, 0x2008 + 0x80000000ull, 0, 0x80000000, reloc_status_overflow},
};

TEST_F(x86_file, RowsAppliedToBuffersGiveValueOverflowAndPcRelative) {
  qel_file *f32 = i386(), *f64 = x86_64();
  for (const apply_case &c : apply_cases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.x86_64 ? " x86-64" : " i386"));
    qel_file *f = c.x86_64 ? f64 : f32;
    qel_section *sec = qel_make_section_anyway(f, ".text");
    ASSERT_NE(sec, nullptr);
    sec->size = 32;
    sec->output_section = sec;
    sec->vma = 0x2000;
    sec->output_offset = 0;
    unsigned char buf[32] = {};
    const reloc_howto *h = c.x86_64 ? elf_x86_64_rtype_to_howto(f, c.type) : elf_i386_rtype_to_howto(f, c.type);
    unsigned int bytes = qel_get_reloc_size(h);
    for (unsigned int i = 0; i < bytes; ++i)
      buf[8 + i] = (unsigned char)(c.stored >> (8 * i));
    EXPECT_EQ(_qel_final_link_relocate(h, f, sec, buf, 8, c.value, c.addend), c.status);
    uint64_t got = 0;
    for (unsigned int i = 0; i < bytes; ++i)
      got |= (uint64_t)buf[8 + i] << (8 * i);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(buf[7], 0);
    EXPECT_EQ(buf[8 + bytes], 0);
  }
}

}  // namespace
