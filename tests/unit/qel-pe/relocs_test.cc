// The i386 COFF relocations: the description table, the lookups by code
// and by name, the addends of relocations read for the generic engine, the
// special function's adjustment and the linker's addends.
#include "pe-test.h"

using namespace petest;

TEST(Howto, TheTwentyOneRows) {
  struct row {
    unsigned int type;
    const char *name;
    int size;
    unsigned int bits;
    bool pcrel;
    complain_overflow complain;
    qel_vma mask;
    bool pcrel_offset;
  } rows[] = {
      {6, "dir32", reloc_field_4, 32, false, complain_bitfield, 0xffffffff, true},
      {7, "rva32", reloc_field_4, 32, false, complain_bitfield, 0xffffffff, false},
      {11, "secrel32", reloc_field_4, 32, false, complain_bitfield, 0xffffffff, true},
      {15, "8", reloc_field_1, 8, false, complain_bitfield, 0xff, true},
      {16, "16", reloc_field_2, 16, false, complain_bitfield, 0xffff, true},
      {17, "32", reloc_field_4, 32, false, complain_bitfield, 0xffffffff, true},
      {18, "DISP8", reloc_field_1, 8, true, complain_signed, 0xff, true},
      {19, "DISP16", reloc_field_2, 16, true, complain_signed, 0xffff, true},
      {20, "DISP32", reloc_field_4, 32, true, complain_signed, 0xffffffff, true},
  };
  EXPECT_EQ(std::size(coff_i386_howto_table), 21u);
  for (unsigned int type = 0; type <= 20; type++) {
    const reloc_howto &h = coff_i386_howto_table[type];
    EXPECT_EQ(h.type, type);
    const row *r = nullptr;
    for (const row &candidate : rows)
      if (candidate.type == type)
        r = &candidate;
    if (r == nullptr) {
      EXPECT_EQ(h.name, nullptr) << type;
      EXPECT_EQ(h.special_function, nullptr) << type;
      EXPECT_FALSE(h.partial_inplace) << type;
      EXPECT_EQ(h.dst_mask, 0u) << type;
      continue;
    }
    EXPECT_STREQ(h.name, r->name);
    EXPECT_EQ(h.size, r->size) << r->name;
    EXPECT_EQ(h.bitsize, r->bits) << r->name;
    EXPECT_EQ(h.pc_relative, r->pcrel) << r->name;
    EXPECT_EQ(h.complain_on_overflow, r->complain) << r->name;
    EXPECT_EQ(h.src_mask, r->mask) << r->name;
    EXPECT_EQ(h.dst_mask, r->mask) << r->name;
    EXPECT_EQ(h.pcrel_offset, r->pcrel_offset) << r->name;
    EXPECT_TRUE(h.partial_inplace);
    EXPECT_EQ(h.special_function, coff_i386_reloc);
  }
}

TEST(Howto, LookupsByCodeAndByNameIgnoringCase) {
  struct code_row {
    qel_reloc_code_real code;
    unsigned int type;
  } codes[] = {{QEL_RELOC_32, 6},        {QEL_RELOC_16, 16},      {QEL_RELOC_8, 15},         {QEL_RELOC_32_PCREL, 20},
               {QEL_RELOC_16_PCREL, 19}, {QEL_RELOC_8_PCREL, 18}, {QEL_RELOC_32_SECREL, 11}, {QEL_RELOC_RVA, 7}};
  for (const code_row &c : codes)
    EXPECT_EQ(coff_i386_reloc_type_lookup(nullptr, c.code), &coff_i386_howto_table[c.type]) << c.type;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(coff_i386_reloc_type_lookup(nullptr, QEL_RELOC_64), nullptr);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(coff_i386_reloc_name_lookup(nullptr, "disp32"), &coff_i386_howto_table[20]);
  EXPECT_EQ(coff_i386_reloc_name_lookup(nullptr, "Dir32"), &coff_i386_howto_table[6]);
  EXPECT_EQ(coff_i386_reloc_name_lookup(nullptr, "32"), &coff_i386_howto_table[17]);
  EXPECT_EQ(coff_i386_reloc_name_lookup(nullptr, "RVA32"), &coff_i386_howto_table[7]);
  EXPECT_EQ(coff_i386_reloc_name_lookup(nullptr, "dir"), nullptr);
  EXPECT_EQ(coff_i386_reloc_name_lookup(nullptr, ""), nullptr);
}

namespace {

struct reloc_fixture {
  qel_file *file;
  qel_symbol symbol{};
  reloc_fixture() {
    file = _qel_new_qel();
    file->target = &i386pei_vec;
    file->filename = "t.o";
    EXPECT_TRUE(pe_mkobject(file));
    symbol.section = qel_abs_section_ptr;
  }
  ~reloc_fixture() { _qel_delete_qel(file); }
  // The field after the special function of `type` ran on 0x10 at 0.
  uint32_t applied(unsigned int type, qel_vma addend, qel_file *output = nullptr) {
    qel_byte data[4];
    qel_putl32(0x10, data);
    qel_reloc r{};
    r.howto = &coff_i386_howto_table[type];
    r.addend = addend;
    EXPECT_EQ(coff_i386_reloc(file, &r, &symbol, data, nullptr, output, nullptr), reloc_status_continue);
    switch (r.howto->size) {
    case reloc_field_1: return data[0] | (qel_getl32(data) & 0xffffff00);
    default: return static_cast<uint32_t>(qel_getl32(data));
    }
  }
};

}  // namespace

TEST(SpecialFunction, FinalRelocationsTakeOffTheFieldsSize) {
  reloc_fixture t;
  EXPECT_EQ(t.applied(20, 0x100), 0x0Cu);  // DISP32: -4
  EXPECT_EQ(t.applied(19, 0x100), 0x0Eu);  // DISP16: -2
  EXPECT_EQ(t.applied(18, 0x100), 0x0Fu);  // DISP8: -1
  EXPECT_EQ(t.applied(6, 8), 0x08u);       // dir32: minus the addend
  t.symbol.flags = sym_weak;
  t.symbol.value = 3;
  EXPECT_EQ(t.applied(6, 8), 0x15u);  // weak: addend - value
  t.symbol.flags = 0;
  // A relocatable link adds the addend; an image-relative field also loses
  // the output's image base.
  qel_file *output = _qel_new_qel();
  output->target = &i386pei_vec;
  ASSERT_TRUE(pe_mkobject(output));
  pe_data(output)->pe_opthdr.ImageBase = 0x400000;
  EXPECT_EQ(t.applied(6, 8, output), 0x18u);
  EXPECT_EQ(t.applied(7, 0x400020, output), 0x30u);
  t.symbol.section = qel_com_section_ptr;
  EXPECT_EQ(t.applied(6, 4), 0x14u);  // a common symbol: the addend
  _qel_delete_qel(output);
}

TEST(LinkerAddend, PcRelativeImageRelativeAndSectionRelative) {
  reloc_fixture t;
  qel_file *output = _qel_new_qel();
  output->target = &i386pei_vec;
  ASSERT_TRUE(pe_mkobject(output));
  pe_data(output)->pe_opthdr.ImageBase = 0x400000;
  output->direction = direction_write;
  qel_section *out_text = qel_make_section(output, ".text");
  out_text->vma = 0x401000;
  qel_section *in = qel_make_section(t.file, ".text");
  in->vma = 0x20;
  in->output_section = out_text;
  coff_internal_syment sym{};
  sym.section_number = 1;
  sym.value = 0x8;
  coff_internal_reloc r{};
  qel_vma addend = 0;
  r.reloc_type = 20;
  EXPECT_EQ(coff_i386_rtype_to_howto(t.file, in, &r, nullptr, &sym, &addend), &coff_i386_howto_table[20]);
  EXPECT_EQ(addend, 0x20u - 4 - 8);
  r.reloc_type = 7;
  coff_i386_rtype_to_howto(t.file, in, &r, nullptr, &sym, &addend);
  EXPECT_EQ(addend, 0 - qel_vma{0x400000});
  r.reloc_type = 11;
  coff_i386_rtype_to_howto(t.file, in, &r, nullptr, &sym, &addend);
  EXPECT_EQ(addend, 0 - qel_vma{0x401000});
  // A section number naming no section leaves the addend alone.
  sym.section_number = 9;
  coff_i386_rtype_to_howto(t.file, in, &r, nullptr, &sym, &addend);
  EXPECT_EQ(addend, 0u);
  r.reloc_type = 21;
  EXPECT_EQ(coff_i386_rtype_to_howto(t.file, in, &r, nullptr, &sym, &addend), nullptr);
  EXPECT_EQ(qel_get_error(), error_bad_value);
  _qel_delete_qel(output);
}

TEST(ReadRelocs, AddendsAndBadTypesAndIndices) {
  test_image image;
  test_section text(".text", 0x60000020, bytes(0x20, 0x90));
  text.vaddr = 0;
  // Symbols: .text 0-1, _f 2, _u 3.
  text.relocs = {{4, 2, 6}, {8, 2, 20}, {12, 3, 20}, {16, 1, 6}, {20, 0xFFFFFFFF, 6}};
  text.overflow_relocs = true;
  image.sections = {text};
  image.symbols = {
      {".text", 0, 1, 0, c_stat, {section_aux(0x20)}}, {"_f", 0x10, 1, 0x20, c_ext}, {"_u", 0, 0, 0, c_ext}};
  pe_file f(image.build());
  ASSERT_TRUE(f.recognised());
  std::vector<qel_symbol *> syms = f.symbols();
  qel_section *s = qel_get_section_by_name(f.file, ".text");
  std::vector<qel_reloc *> relocs(s->reloc_count + 1);
  long count = 0;
  std::string text_out = messages([&] { count = qel_canonicalize_reloc(f.file, s, relocs.data(), syms.data()); });
  ASSERT_EQ(count, 5);
  EXPECT_EQ(*relocs[0]->sym_ptr_ptr, syms[1]);
  EXPECT_EQ(relocs[0]->addend, 0 - qel_vma{0x10});
  EXPECT_EQ(relocs[1]->addend, 0 - qel_vma{0x10});  // PC-relative: + the section's address, 0
  EXPECT_EQ(relocs[2]->addend, 0u);                 // undefined: minus its value, 0
  EXPECT_EQ(*relocs[3]->sym_ptr_ptr, qel_abs_section_ptr->symbol);
  EXPECT_EQ(*relocs[4]->sym_ptr_ptr, qel_abs_section_ptr->symbol);
  EXPECT_NE(text_out.find("FILE: warning: illegal symbol index 1 in relocs"), std::string::npos) << text_out;
  EXPECT_EQ(text_out.find("index -1"), std::string::npos) << text_out;

  std::vector<coff_internal_reloc> internal(5);
  coff_internal_reloc *read = _qel_coff_read_internal_relocs(f.file, s, true, nullptr, false, nullptr);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read[1].reloc_type, 20);
  EXPECT_EQ(_qel_coff_read_internal_relocs(f.file, s, true, nullptr, false, nullptr), read);  // cached
  EXPECT_EQ(_qel_coff_read_internal_relocs(f.file, s, true, nullptr, true, internal.data()), internal.data());
  EXPECT_EQ(internal[4].symbol_index, -1);
}

TEST(ReadRelocs, AConstructorSectionHandsOutItsChain) {
  reloc_fixture t;
  qel_section *s = qel_make_section(t.file, ".ctors");
  s->flags = sec_constructor;
  qel_reloc first{}, second{};
  qel_reloc *chain[] = {&first, &second};
  s->orelocation = chain;
  s->reloc_count = 2;
  s->rel_filepos = -1;  // nothing is read from the file
  qel_reloc *out[3] = {};
  EXPECT_EQ(coff_canonicalize_reloc(t.file, s, out, nullptr), 2);
  EXPECT_EQ(out[0], &first);
  EXPECT_EQ(out[1], &second);
  EXPECT_EQ(out[2], nullptr);
}

TEST(ReadRelocs, ATypePast20MakesTheSectionUnreadable) {
  test_section text(".text", 0x60000020, bytes(8, 0x90));
  text.relocs = {{0, 0, 6}, {4, 0, 21}};
  text.overflow_relocs = true;
  pe_file f(test_image({text}, {{"_f", 0, 1, 0x20, c_ext}}).build());
  ASSERT_TRUE(f.recognised());
  std::vector<qel_symbol *> syms = f.symbols();
  qel_section *s = qel_get_section_by_name(f.file, ".text");
  std::vector<qel_reloc *> relocs(3);
  long count = 0;
  std::string text_out = messages([&] { count = qel_canonicalize_reloc(f.file, s, relocs.data(), syms.data()); });
  EXPECT_EQ(count, -1);
  EXPECT_EQ(qel_get_error(), error_bad_value);
  EXPECT_NE(text_out.find("FILE: illegal relocation type 21 at address 0x4"), std::string::npos) << text_out;
}
