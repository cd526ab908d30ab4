// Copying an ELF file's private data into another: the processor flags,
// the gp value and the object attributes travel; symbols defined in the
// header-only tables get the markers the symbol writer maps back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "qel/elf/elf-write.h"

namespace {

int assertions = 0;
void count_assertion(const char *, const char *, const char *, int) {
  assertions++;
}

std::string temp_dir() {
  static std::string dir;
  if (dir.empty()) {
    char templ[] = "/tmp/elf-copy-test-XXXXXX";
    dir = mkdtemp(templ);
  }
  return dir;
}

struct copy_fixture : ::testing::Test {
  qel_file *in = nullptr;
  qel_file *out = nullptr;
  qel_assert_handler_type saved = nullptr;

  qel_file *make(const char *name, const qel_target *target) {
    std::string path = temp_dir() + "/" + name;
    qel_file *file = qel_openw(path.c_str(), target->name);
    EXPECT_NE(file, nullptr);
    EXPECT_TRUE(qel_set_format(file, format_object));
    return file;
  }
  void SetUp() override {
    qel_init();
    in = make("in", &qel_elf64_x86_64_vec);
    out = make("out", &qel_elf64_x86_64_vec);
    assertions = 0;
    saved = qel_set_assert_handler(count_assertion);
  }
  void TearDown() override {
    qel_set_assert_handler(saved);
    // Neither file is to be written: their contents were never set.
    for (qel_file *f : {in, out})
      if (f != nullptr) {
        f->direction = direction_read;
        qel_close(f);
      }
  }
  elf_symbol *absolute_symbol(qel_file *file, uint32_t shndx) {
    auto *sym = reinterpret_cast<elf_symbol *>(qel_make_empty_symbol(file));
    EXPECT_NE(sym, nullptr);
    sym->symbol.section = qel_abs_section_ptr;
    sym->internal_sym.st_shndx = shndx;
    return sym;
  }
};

// Fault caught: the file flags, gp value or attributes of the input lost in
// the copy, or the copy not marked as having its flags.
TEST_F(copy_fixture, FlagsGpAndAttributesTravel) {
  elf_tdata(in)->header.e_flags = 0x1234;
  elf_tdata(in)->gp_value = 0x8000;
  qel_elf_add_obj_attr_int(in, OBJ_ATTR_ZAQ, 4, 7);
  qel_elf_add_obj_attr_string(in, OBJ_ATTR_PROC, 5, "cpu");
  qel_elf_add_obj_attr_int(in, OBJ_ATTR_ZAQ, 200, 9);  // beyond the known tags

  ASSERT_TRUE(in->target->copy_private_qel_data(in, out));
  EXPECT_EQ(elf_tdata(out)->header.e_flags, 0x1234u);
  EXPECT_EQ(elf_tdata(out)->gp_value, 0x8000u);
  EXPECT_TRUE(elf_tdata(out)->flags_init);
  EXPECT_EQ(qel_elf_get_obj_attr_int(out, OBJ_ATTR_ZAQ, 4), 7u);
  EXPECT_STREQ(elf_tdata(out)->known_attributes[OBJ_ATTR_PROC][5].s, "cpu");
  EXPECT_EQ(qel_elf_get_obj_attr_int(out, OBJ_ATTR_ZAQ, 200), 9u);
  EXPECT_EQ(assertions, 0);

  // A second copy with the same flags is quiet; with other flags the
  // consistency check speaks, and the input's flags still win.
  ASSERT_TRUE(in->target->copy_private_qel_data(in, out));
  EXPECT_EQ(assertions, 0);
  elf_tdata(in)->header.e_flags = 0x99;
  ASSERT_TRUE(in->target->copy_private_qel_data(in, out));
  EXPECT_EQ(assertions, 1);
  EXPECT_EQ(elf_tdata(out)->header.e_flags, 0x99u);
}

// Fault caught: a copy between an ELF file and a file of another format
// failing, or writing ELF data into the other file.
TEST_F(copy_fixture, NonElfPartnerIsLeftAlone) {
  std::string path = temp_dir() + "/raw";
  qel_file *raw = qel_openw(path.c_str(), "binary");
  ASSERT_NE(raw, nullptr);
  ASSERT_TRUE(qel_set_format(raw, format_object));
  elf_tdata(in)->header.e_flags = 5;
  EXPECT_TRUE(_qel_elf_copy_private_qel_data(in, raw));
  EXPECT_TRUE(_qel_elf_copy_private_qel_data(raw, out));
  EXPECT_FALSE(elf_tdata(out)->flags_init);
  EXPECT_TRUE(_qel_elf_copy_private_symbol_data(raw, nullptr, out, nullptr));
  raw->direction = direction_read;
  qel_close(raw);
}

// Fault caught: a symbol defined in a header-only table keeping the input's
// section number (which names another section in the copy), or a marker
// given to a symbol of an ordinary section.
TEST_F(copy_fixture, SymbolsOfHeaderOnlyTablesGetMarkers) {
  elf_obj_data *t = elf_tdata(in);
  t->symtab_section = 3;
  t->strtab_section = 4;
  t->shstrtab_section = 5;
  t->dynsymtab_section = 6;
  t->symtab_shndx_section = 7;
  struct row {
    uint32_t in_shndx;
    uint32_t out_shndx;
  } rows[] = {
      {3, SHN_MARK_SYMTAB},   {6, SHN_MARK_DYNSYM}, {4, SHN_MARK_STRTAB},
      {5, SHN_MARK_SHSTRTAB}, {7, SHN_MARK_SHNDX},  {9, 9},
      {SHN_IABS, SHN_IABS},
  };
  for (const row &r : rows) {
    elf_symbol *isym = absolute_symbol(in, r.in_shndx);
    elf_symbol *osym = absolute_symbol(out, r.in_shndx);
    ASSERT_TRUE(in->target->copy_private_symbol_data(in, &isym->symbol, out, &osym->symbol));
    EXPECT_EQ(osym->internal_sym.st_shndx, r.out_shndx) << "input index " << r.in_shndx;
  }

  // Only absolute symbols are marked: one of a real section keeps its index.
  qel_section *text = qel_make_section_anyway_with_flags(in, ".text", sec_alloc);
  ASSERT_NE(text, nullptr);
  elf_symbol *isym = absolute_symbol(in, 3);
  isym->symbol.section = text;
  elf_symbol *osym = absolute_symbol(out, 3);
  ASSERT_TRUE(in->target->copy_private_symbol_data(in, &isym->symbol, out, &osym->symbol));
  EXPECT_EQ(osym->internal_sym.st_shndx, 3u);

  // An index of 0 says nothing, even where a file has no symbol table
  // (its table index is then 0 too).
  t->dynsymtab_section = 0;
  isym = absolute_symbol(in, 0);
  osym = absolute_symbol(out, 0);
  ASSERT_TRUE(in->target->copy_private_symbol_data(in, &isym->symbol, out, &osym->symbol));
  EXPECT_EQ(osym->internal_sym.st_shndx, 0u);
}

}  // namespace
