// Relocated contents of a real input section: the data of a clang -m32
// object (REL relocations whose addends live in the contents) read through
// the generic reader, with the symbol's and the section's output addresses
// applied, an undefined reference reported, and a field against a
// discarded section cleared.
#include <deque>

#include "link-test.h"

using namespace linktest;

namespace {

struct relocated_fixture : link_fixture {
  temp_dir dir;
  std::deque<std::string> names;
  qel_file *obj = nullptr;
  std::vector<qel_symbol *> symbols;

  void TearDown() override {
    if (obj)
      qel_close(obj);
    link_fixture::TearDown();
  }
  void open_object(const char *source) {
    dir.file("r.c", source);
    ASSERT_TRUE(dir.run("clang -m32 -c r.c -o r.o"));
    names.push_back(dir.path + "/r.o");
    obj = qel_openr(names.back().c_str(), "elf32-i386");
    ASSERT_NE(obj, nullptr);
    ASSERT_TRUE(qel_check_format(obj, format_object));
    long bound = qel_get_symtab_upper_bound(obj);
    ASSERT_GT(bound, 0);
    symbols.resize(static_cast<size_t>(bound) / sizeof(qel_symbol *) + 1);
    ASSERT_GE(qel_canonicalize_symtab(obj, symbols.data()), 0);
  }
};

TEST_F(relocated_fixture, DataFieldsGetTheirOutputAddresses) {
  open_object("int x = 1;\nint *p = &x;\nextern int missing;\nint *q = &missing;\n");
  qel_section *data = qel_get_section_by_name(obj, ".data");
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->size, 12u);
  qel_section *out_data = out->section(".data");
  out_data->vma = 0x5000;
  data->output_section = out_data;
  data->output_offset = 0x10;
  link_order order{};
  order.type = link_order_indirect;
  order.size = data->size;
  order.offset = 0x10;
  order.u.indirect.section = data;
  std::vector<qel_byte> buf(data->size);
  qel_byte *got =
      qel_generic_get_relocated_section_contents(out->file, &info, &order, buf.data(), false, symbols.data());
  ASSERT_EQ(got, buf.data()) << ::testing::PrintToString(events());
  EXPECT_EQ(qel_getl32(got), 1u);
  EXPECT_EQ(qel_getl32(got + 4), 0x5010u);  // &x: its section's output address
  EXPECT_EQ(events(), std::vector<std::string>{"undefined_symbol missing 8"});
}

TEST_F(relocated_fixture, AFieldAgainstADiscardedSectionIsCleared) {
  open_object("static int y = 7;\nint *p = &y;\n");
  qel_section *data = qel_get_section_by_name(obj, ".data");
  ASSERT_NE(data, nullptr);
  // p refers to y through the section symbol of .data; .data itself is
  // discarded (its output section is the absolute section).
  link_order order{};
  order.type = link_order_indirect;
  order.size = data->size;
  order.u.indirect.section = data;
  data->output_section = qel_abs_section_ptr;
  std::vector<qel_byte> buf(data->size, 0xee);
  qel_byte *got =
      qel_generic_get_relocated_section_contents(out->file, &info, &order, buf.data(), false, symbols.data());
  ASSERT_EQ(got, buf.data());
  EXPECT_EQ(qel_getl32(got), 7u);
  EXPECT_EQ(qel_getl32(got + 4), 0u);  // cleared, not relocated
  EXPECT_TRUE(events().empty()) << ::testing::PrintToString(events());
}

}  // namespace
