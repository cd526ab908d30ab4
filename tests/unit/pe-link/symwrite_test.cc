// Writing the COFF symbol table: the order and numbering of the output
// symbols, the first-undefined index, names inline and in the string table,
// the classes of symbols from other formats, symbols of discarded sections
// and the chain of file symbols.
#include <cstdio>

#include "pe-output.h"

namespace {

using petest::bytes;
using petest::u32;

// An output file of the PE vector, its symbol table written at offset 0,
// read back after the file is closed without its headers.
struct output : petest::output_file {
  std::vector<qel_section *> sections;
  qel_section *section(const char *name) {
    qel_section *s = qel_make_section(file, name);
    s->output_section = s;
    s->target_index = static_cast<int>(sections.size()) + 1;
    sections.push_back(s);
    return s;
  }
  qel_symbol *symbol(const char *name, qel_section *section, flagword flags, qel_vma value = 0) {
    return make_symbol(name, section, flags, value);
  }
  bytes written() {
    qel_close_all_done(file);
    file = nullptr;
    return on_disk();
  }
};

std::string entry_name(const bytes &b, size_t entry) {
  const char *p = reinterpret_cast<const char *>(b.data() + entry * coff_syment_size);
  return std::string(p, strnlen(p, coff_symbol_name_length));
}

TEST(SymbolWriting, OrderFirstUndefinedAndNames) {
  output o;
  qel_section *text = o.section(".text");
  qel_section *data = o.section(".data");
  std::vector<qel_symbol *> symbols = {
      o.symbol("undef", qel_und_section_ptr, 0),
      o.symbol("gdata", data, sym_global, 4),
      o.symbol("lfunc", text, sym_local | sym_function, 8),
      o.symbol("ldata", data, sym_local),
      o.symbol("eight_ch", text, sym_global | sym_function),
      o.symbol("nine_char", data, sym_global),
  };
  ASSERT_TRUE(qel_set_symtab(o.file, symbols.data(), static_cast<unsigned int>(symbols.size())));
  int first_undefined = -1;
  ASSERT_TRUE(coff_renumber_symbols(o.file, &first_undefined));
  EXPECT_EQ(first_undefined, 5);
  const char *order[] = {"lfunc", "ldata", "eight_ch", "gdata", "nine_char", "undef"};
  for (size_t i = 0; i < std::size(order); i++) {
    EXPECT_STREQ(o.file->outsymbols[i]->name, order[i]);
    EXPECT_EQ(o.file->outsymbols[i]->udata.i, i);
  }
  EXPECT_EQ(o.file->outsymbols[6], nullptr);
  EXPECT_EQ(coff_data(o.file)->output_symbol_count, 6u);
  coff_data(o.file)->symbol_table_pos = 0;
  coff_mangle_symbols(o.file);
  ASSERT_TRUE(coff_write_symbols(o.file));
  EXPECT_EQ(coff_data(o.file)->symbol_count, 6u);
  bytes b = o.written();
  ASSERT_EQ(b.size(), 6 * coff_syment_size + 4 + strlen("nine_char") + 1);
  EXPECT_EQ(entry_name(b, 0), "lfunc");
  EXPECT_EQ(u32(b, 8), 8u);                         // value
  EXPECT_EQ(b[12], 1);                              // section number
  EXPECT_EQ(b[16], c_stat);                         // class
  EXPECT_EQ(entry_name(b, 2), "eight_ch");          // eight characters stay inline
  EXPECT_EQ(u32(b, 4 * coff_syment_size), 0u);      // nine go to the table
  EXPECT_EQ(u32(b, 4 * coff_syment_size + 4), 4u);  // at offset 4
  EXPECT_EQ(b[4 * coff_syment_size + 16], c_ext);
  EXPECT_EQ(b[5 * coff_syment_size + 12], 0);         // undefined: section 0
  EXPECT_EQ(u32(b, 6 * coff_syment_size), 4u + 10u);  // the table's size field
  EXPECT_STREQ(reinterpret_cast<const char *>(b.data() + 6 * coff_syment_size + 4), "nine_char");
}

TEST(SymbolWriting, EmptyStringTableWeakAliensAndDiscardedSections) {
  output o;
  qel_section *text = o.section(".text");
  qel_section *gone = qel_make_section(o.file, ".gone");
  gone->output_section = qel_abs_section_ptr;
  std::vector<qel_symbol *> symbols = {
      o.symbol("weak", text, sym_weak),
      o.symbol("discarded_long_name", gone, sym_global),
  };
  ASSERT_TRUE(qel_set_symtab(o.file, symbols.data(), 2));
  int first_undefined = -1;
  ASSERT_TRUE(coff_renumber_symbols(o.file, &first_undefined));
  coff_mangle_symbols(o.file);
  ASSERT_TRUE(coff_write_symbols(o.file));
  EXPECT_EQ(coff_data(o.file)->symbol_count, 1u);
  bytes b = o.written();
  ASSERT_EQ(b.size(), coff_syment_size + 4);
  EXPECT_EQ(entry_name(b, 0), "weak");
  EXPECT_EQ(b[16], c_nt_weak);
  EXPECT_EQ(u32(b, coff_syment_size), 4u);
}

// Three file symbols read from an image are chained through their values:
// each names the entry of the next, the last keeps its value.
TEST(SymbolWriting, FileSymbolsAreChained) {
  petest::test_image image(
      {petest::test_section(".text", 0x60000020, bytes(4))},
      {
          petest::test_symbol(".file", 0, coff_section_debug, 0, c_file, {petest::name_aux("a.c")}),
          petest::test_symbol(".file", 0, coff_section_debug, 0, c_file, {petest::name_aux("b.c")}),
          petest::test_symbol("f", 0, 1, 0x20, c_ext),
          petest::test_symbol(".file", 77, coff_section_debug, 0, c_file, {petest::name_aux("c.c")}),
      });
  petest::pe_file in(image.build());
  ASSERT_TRUE(in.recognised());
  std::vector<qel_symbol *> symbols = in.symbols();
  ASSERT_EQ(symbols.size(), 4u);
  output o;
  qel_section *text = qel_get_section_by_name(in.file, ".text");
  text->output_section = o.section(".text");
  ASSERT_TRUE(qel_set_symtab(o.file, symbols.data(), 4));
  int first_undefined = -1;
  ASSERT_TRUE(coff_renumber_symbols(o.file, &first_undefined));
  std::vector<uint64_t> values;
  for (unsigned int i = 0; i < 4; i++) {
    coff_symbol *cs = coff_symbol_from(o.file->outsymbols[i]);
    ASSERT_NE(cs, nullptr);
    if (cs->native->u.syment.storage_class == c_file)
      values.push_back(cs->native->u.syment.value);
  }
  EXPECT_EQ(values, (std::vector<uint64_t>{2, 5, 77}));
  coff_mangle_symbols(o.file);
  coff_data(o.file)->symbol_table_pos = 0;
  ASSERT_TRUE(coff_write_symbols(o.file));
  bytes b = o.written();
  EXPECT_EQ(entry_name(b, 0), ".file");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data() + coff_syment_size)), "a.c");
  EXPECT_EQ(entry_name(b, 5), ".file");
  EXPECT_EQ(u32(b, 5 * coff_syment_size + 8), 77u);
}

}  // namespace
