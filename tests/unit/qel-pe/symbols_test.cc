// The symbol table: flags and values by storage class, the names of file
// symbols, auxiliary indices as pointers, the sections that storage class
// 104 names, and line tables, sorted by function.
#include "pe-test.h"

using namespace petest;

namespace {

// The expected form of one symbol after reading. Sections are compared by name, which also covers
// the special ones "*UND*", "*COM*" and "*ABS*" that have no header in the image.
struct class_case {
  const char *name;
  flagword flags;
  const char *section;  // name of the symbol's section
  qel_vma value;
};

}  // namespace

TEST(Symbols, FlagsAndValuesByStorageClass) {
  test_image image;
  image.sections = {{".text", 0x60000020, bytes(0x40, 0x90)}, {".data", 0xC0000040, bytes(8)}};
  // The fields are name, value, section number, type and storage class. Type 0x20 marks a
  // function; section 0 is undefined, -1 absolute and -2 debugging. An external symbol in section
  // 0 is undefined when its value is 0 and common when it is not, the value then being its size,
  // as with the 16 of "_common".
  image.symbols = {
      {"_fn", 0x10, 1, 0x20, c_ext},  {"_var", 4, 2, 0, c_ext},
      {"_undef", 0, 0, 0, c_ext},     {"_common", 16, 0, 0, c_ext},
      {"_static", 8, 1, 0, c_stat},   {"_sfn", 0x20, 1, 0x20, c_stat},
      {"_dbg", 0, -2, 0, c_stat},     {"_label", 0x30, 1, 0, c_label},
      {"_last", 3, -1, 0, c_lastent}, {".bf", 0x10, 1, 0, c_fcn},
      {".ef", 0x20, 1, 0, c_fcn},     {".bb", 0x10, 1, 0, c_block},
      {"_end", 0x20, 1, 0, c_efcn},   {"_auto", 4, 0, 0, c_auto},
      {"_weak", 0, 0, 0, c_nt_weak},  {"_weakdef", 4, 1, 0, c_weakext},
      {".data", 0, 2, 0, c_section},  {"_odd", 7, 1, 0, 50},
      {"", 0, 0, 0, c_null},
  };
  pe_file f(image.build());
  ASSERT_TRUE(f.recognised());
  std::vector<qel_symbol *> syms;
  // Storage class 50 is reported only when the symbols are converted, not when the file is
  // recognised, so the capture surrounds this call.
  std::string text = messages([&] { syms = f.symbols(); });
  EXPECT_NE(text.find("FILE: Unrecognized storage class 50 for .text symbol `_odd'"), std::string::npos) << text;
  // Some neighbouring rows differ on purpose. Type 0x20 adds the function flags to the external
  // "_fn" but not to the static "_sfn". "_auto" has section 0 and the value 4 yet is not common,
  // because its class is not external. A weak symbol is global as well only when it is defined. Of
  // the block and function markers, only ".bf" also has the debugging_reloc flag.
  const class_case cases[] = {
      {"_fn", sym_global | sym_function | sym_not_at_end, ".text", 0x10},
      {"_var", sym_global, ".data", 4},
      {"_undef", 0, "*UND*", 0},
      {"_common", 0, "*COM*", 16},
      {"_static", sym_local, ".text", 8},
      {"_sfn", sym_local, ".text", 0x20},
      {"_dbg", sym_debugging, "*ABS*", 0},
      {"_label", sym_local, ".text", 0x30},
      {"_last", sym_global, "*ABS*", 3},
      {".bf", sym_debugging | sym_debugging_reloc, ".text", 0x10},
      {".ef", sym_debugging, ".text", 0x20},
      {".bb", sym_debugging, ".text", 0x10},
      {"_end", sym_debugging, ".text", 0x20},
      {"_auto", sym_debugging, "*UND*", 4},
      {"_weak", sym_weak, "*UND*", 0},
      {"_weakdef", sym_global | sym_weak, ".text", 4},
      {".data", sym_local, ".data", 0},
      {"_odd", sym_debugging, ".text", 7},
      {"", 0, "*UND*", 0},
  };
  // Stops before the loop if the counts differ, since the loop pairs symbols and rows by position.
  ASSERT_EQ(syms.size(), std::size(cases));
  for (size_t i = 0; i < syms.size(); i++) {
    EXPECT_STREQ(syms[i]->name, cases[i].name);
    EXPECT_EQ(syms[i]->flags, cases[i].flags) << cases[i].name;
    EXPECT_STREQ(syms[i]->section->name, cases[i].section) << cases[i].name;
    EXPECT_EQ(syms[i]->value, cases[i].value) << cases[i].name;
  }
}

TEST(Symbols, SectionSymbolsOfClass104FindOrMakeTheirSection) {
  test_image image;
  image.sections = {{".text", 0x60000020, bytes(4)}};
  // Both symbols have section number 0, so only their names can tell the section. ".text" exists
  // and is used; ".extra" has to be created. The values 5 and 9 are there to show that they are
  // dropped: the first one reads back as 0.
  image.symbols = {{".text", 5, 0, 0, c_section}, {".extra", 9, 0, 0, c_section}};
  pe_file f(image.build());
  ASSERT_TRUE(f.recognised());
  std::vector<qel_symbol *> syms = f.symbols();
  ASSERT_EQ(syms.size(), 2u);
  EXPECT_STREQ(syms[0]->section->name, ".text");
  EXPECT_EQ(syms[0]->value, 0u);
  EXPECT_EQ(syms[0]->flags, sym_local);
  qel_section *extra = qel_get_section_by_name(f.file, ".extra");
  ASSERT_NE(extra, nullptr);
  // The image has one header, so the created section gets the next free number, 2.
  EXPECT_EQ(extra->target_index, 2);
  EXPECT_EQ(extra->flags, sec_alloc | sec_load | sec_data | sec_has_contents);
  EXPECT_EQ(extra->size, 0u);
  EXPECT_EQ(syms[1]->section, extra);
  coff_internal_syment native;
  // The native entry is rewritten along with the symbol: it now has the static class and the
  // number of the created section in place of class 104 and section 0.
  ASSERT_TRUE(qel_coff_get_syment(f.file, syms[1], &native));
  EXPECT_EQ(native.storage_class, c_stat);
  EXPECT_EQ(native.section_number, 2);
}

// The COMDAT search reads symbols while the section headers are still being turned into sections.
// If it created ".extra" at that point, the new section would take number 2, which belongs to the
// ".data" header still to come.
TEST(Symbols, Class104SymbolsInAComdatFileTakeNoIndexOfALaterHeader) {
  test_image image;
  image.sections = {{".text", 0x60001020, bytes(4)}, {".data", 0xC0000040, bytes(4)}};
  // The COMDAT section symbol itself of class 104, named by its name.
  image.symbols = {{".extra", 0, 0, 0, c_section},
                   {".text", 0, 0, 0, c_section, {section_aux(4, 2)}},
                   {"_f", 0, 1, 0x20, c_ext},
                   {"_d", 0, 2, 0, c_ext}};
  pe_file f(image.build());
  ASSERT_TRUE(f.recognised());
  qel_section *text = qel_get_section_by_name(f.file, ".text");
  ASSERT_NE(qel_coff_get_comdat_section(f.file, text), nullptr);
  EXPECT_STREQ(qel_coff_get_comdat_section(f.file, text)->name, "_f");
  EXPECT_EQ(qel_get_section_by_name(f.file, ".data")->target_index, 2);
  // Recognition alone must not create the section; that is left to the symbol reading in the next
  // step, when every header has its number and 3 is the next one free.
  EXPECT_EQ(qel_get_section_by_name(f.file, ".extra"), nullptr);
  f.symbols();
  qel_section *extra = qel_get_section_by_name(f.file, ".extra");
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->target_index, 3);
  // "_d" refers to section 2 by number, so it would end up in the wrong section if ".extra" had
  // taken that number.
  EXPECT_STREQ(f.symbol("_d")->section->name, ".data");
}

TEST(Symbols, FileNamesFromTheirAuxiliaryEntries) {
  const std::string long_name = "a/rather/long/directory/name/of/the/source/file.c";  // 49 bytes
  test_image image;
  image.sections = {{".text", 0x60000020, bytes(4)}};
  // An auxiliary entry is 18 bytes long, so the 49 bytes of the name need three: two hold 36,
  // three hold 54. The reader has to join them, as the name runs on from one entry into the next.
  image.symbols = {{".file", 0, -2, 0, c_file, {name_aux(long_name, 3)}},
                   {".file", 0, -2, 0, c_file, {name_aux("short.c")}}};
  // A name in the string table: four zero bytes and the offset.
  bytes by_offset(18);
  // Offsets into the string table count its 4-byte size field, so the first string lies at offset
  // 4. The zero bytes in front of the offset come from the vector's initial fill.
  put(by_offset, 4, 4, 4);
  image.symbols.push_back({".file", 0, -2, 0, c_file, {by_offset}});
  // The terminator is added by hand because a std::string built from a literal does not include
  // it.
  image.strings = std::string("from-the-table.c") + '\0';
  pe_file f(image.build());
  ASSERT_TRUE(f.recognised());
  std::vector<qel_symbol *> syms = f.symbols();
  // The eight entries of the table make three symbols; auxiliary entries are not symbols of their
  // own.
  ASSERT_EQ(syms.size(), 3u);
  EXPECT_EQ(syms[0]->name, long_name);
  EXPECT_STREQ(syms[1]->name, "short.c");
  EXPECT_STREQ(syms[2]->name, "from-the-table.c");
  EXPECT_EQ(syms[0]->flags, sym_debugging);
}

TEST(Symbols, AuxiliaryIndicesBecomePointersInsideTheTable) {
  // The table has five entries: "_f" 0, its auxiliary entry 1, "_t" 2, "_g" 3 and its auxiliary
  // entry 4. The indices 99 and 100 used for "_g" therefore point past its end.
  bytes fn(18);
  put(fn, 0, 2, 4);   // tag index: the entry of _t
  put(fn, 12, 3, 4);  // end index: the entry after _t
  bytes outside(18);
  put(outside, 0, 99, 4);
  put(outside, 12, 100, 4);
  test_image image;
  image.sections = {{".text", 0x60000020, bytes(4)}};
  image.symbols = {{"_f", 0, 1, 0x20, c_ext, {fn}}, {"_t", 0, 1, 0, c_ext}, {"_g", 0, 1, 0x20, c_ext, {outside}}};
  pe_file f(image.build());
  ASSERT_TRUE(f.recognised());
  std::vector<qel_symbol *> syms = f.symbols();
  ASSERT_EQ(syms.size(), 3u);
  coff_native_entry *table = coff_data(f.file)->native_table;
  coff_native_entry &aux = table[1];
  // The fix bits record which fields now hold a pointer instead of an index. Code that reads the
  // tag or the end has to check them first.
  EXPECT_EQ(aux.fix, coff_fix_tag_pointer | coff_fix_end_pointer);
  EXPECT_EQ(aux.tag, &table[2]);
  EXPECT_EQ(aux.end, &table[3]);
  EXPECT_EQ(table[4].fix, 0u);  // indices past the table stay numbers
  coff_internal_auxent out;
  // The copy handed out has its pointers turned back into indices, 2 and 3 as in the file, while
  // the table itself keeps the pointers.
  ASSERT_TRUE(qel_coff_get_auxent(f.file, syms[0], 0, &out));
  EXPECT_EQ(out.sym.tag_index, 2u);
  EXPECT_EQ(out.sym.fcnary.fcn.end_index, 3u);
  // "_f" has a single auxiliary entry, number 0, so asking for number 1 fails.
  EXPECT_FALSE(qel_coff_get_auxent(f.file, syms[0], 1, &out));
  EXPECT_EQ(qel_get_error(), error_invalid_operation);
}

TEST(Symbols, AFileWithoutSymbolsHasNone) {
  pe_file f(test_image({{".text"}}).build());
  ASSERT_TRUE(f.recognised());
  // The slot starts out non-null, so the null found afterwards proves that the terminator was
  // written even though there are no symbols.
  std::vector<qel_symbol *> out(1, reinterpret_cast<qel_symbol *>(1));
  EXPECT_EQ(qel_canonicalize_symtab(f.file, out.data()), 0);
  EXPECT_EQ(out[0], nullptr);
}

TEST(Symbols, AStringTableCutOffByTheEndOfTheFileIsEmpty) {
  // "_f" fits into the 8-byte name field of its entry, so the symbol can be read without any
  // string table.
  test_image image({{".text"}}, {{"_f", 0, 1, 0x20, c_ext}});
  bytes b = image.build();
  b.resize(b.size() - 4);  // no size field: the file ends with the symbols
  pe_file f(b);
  ASSERT_TRUE(f.recognised());
  std::vector<qel_symbol *> syms = f.symbols();
  ASSERT_EQ(syms.size(), 1u);
  EXPECT_STREQ(syms[0]->name, "_f");
  EXPECT_NE(_qel_coff_read_string_table(f.file), nullptr);
  // The size counts the size field itself, so an empty table has size 4, not 0.
  EXPECT_EQ(coff_data(f.file)->string_table_size, 4u);
}

TEST(Symbols, AStringTableOfSize3IsRefused) {
  // The name has 18 characters, too many for the 8-byte field, so it goes to the string table,
  // where it takes 19 bytes with its terminator.
  test_image image({{".text"}}, {{"a-long-symbol-name", 0, 1, 0, c_ext}});
  bytes b = image.build();
  put(b, b.size() - 19 - 4, 3, 4);  // the size field, before the one string
  pe_file f(b);
  ASSERT_TRUE(f.recognised());
  // Recognition does not look at the table's size; the error appears on the first request for the
  // symbols. A size of 3 cannot be right, as the size field alone takes 4 bytes.
  std::string text = messages([&] { EXPECT_EQ(qel_get_symtab_upper_bound(f.file), -1); });
  EXPECT_NE(text.find("FILE: bad string table size 3"), std::string::npos) << text;
  EXPECT_EQ(qel_get_error(), error_bad_value);
}

// ---------------------------------------------------------------------------
// Line tables.

namespace {

// Two functions written out of address order: _g at 0x40 (first line 10;
// lines at 0x44 and 0x48), _f at 0x10 (first line 20; lines at 0x14 and
// 0x18); each followed by its ".bf" with the first line in its auxiliary
// entry.
test_image lines_image() {
  test_image image;
  test_section text(".text", 0x60000020, bytes(0x100, 0x90));
  // Symbol indices: .file 0-1, .text 2-3, _g 4-5, .bf 6-7, _f 8-9, .bf 10-11.
  text.lines = {{4, 0}, {0x44, 2}, {0x48, 3}, {8, 0}, {0x14, 2}, {0x18, 3}};
  image.sections = {text};
  image.symbols = {{".file", 0, -2, 0, c_file, {name_aux("lines.c")}}, {".text", 0, 1, 0, c_stat, {section_aux(0x100)}},
                   {"_g", 0x40, 1, 0x20, c_ext, {bytes(18)}},          {".bf", 0x40, 1, 0, c_fcn, {line_aux(10)}},
                   {"_f", 0x10, 1, 0x20, c_ext, {bytes(18)}},          {".bf", 0x10, 1, 0, c_fcn, {line_aux(20)}}};
  return image;
}

}  // namespace

TEST(Lines, TablesAreSortedByFunction) {
  pe_file f(lines_image().build());
  ASSERT_TRUE(f.recognised());
  // Looking up a symbol reads the symbol table, and the line table is built along with it, so this
  // has to come before the section's line table is examined.
  qel_symbol *fsym = f.symbol("_f");
  qel_symbol *gsym = f.symbol("_g");
  ASSERT_NE(fsym, nullptr);
  qel_section *text = qel_get_section_by_name(f.file, ".text");
  line_entry *table = coff_section_data_of(text)->line_table;
  ASSERT_NE(table, nullptr);
  // Line number 0 marks the start of a function, and the union then holds its symbol; in other
  // entries it holds an offset. "_f" at 0x10 comes first although the file lists "_g" first, and
  // each function's lines move with it.
  EXPECT_EQ(table[0].line_number, 0u);
  EXPECT_EQ(table[0].u.sym, fsym);
  EXPECT_EQ(table[1].line_number, 2u);
  EXPECT_EQ(table[1].u.offset, 0x14u);
  EXPECT_EQ(table[2].line_number, 3u);
  EXPECT_EQ(table[3].u.sym, gsym);
  EXPECT_EQ(table[4].u.offset, 0x44u);
  EXPECT_EQ(table[5].u.offset, 0x48u);
  EXPECT_EQ(table[6].line_number, 0u);
  EXPECT_EQ(table[6].u.sym, nullptr);
  // Each symbol has to point to its own group in the sorted table, so "_g" starts at entry 3 even
  // though its group came first in the file.
  EXPECT_EQ(f.file->target->get_lineno(f.file, fsym), &table[0]);
  EXPECT_EQ(f.file->target->get_lineno(f.file, gsym), &table[3]);
}

TEST(Lines, BadIndicesWarnAndDuplicatesAreReported) {
  test_image image = lines_image();
  // Index 5 is the auxiliary entry of "_g" and not a symbol, 999 lies past the table's twelve
  // entries, and 4 names "_g" twice. All three only warn, and the file stays readable.
  image.sections[0].lines = {{5, 0}, {0x44, 2}, {4, 0}, {4, 0}, {999, 0}};
  pe_file f(image.build());
  ASSERT_TRUE(f.recognised());
  std::string text = messages([&] { f.symbols(); });
  EXPECT_NE(text.find("FILE: warning: illegal symbol index 5 in line numbers"), std::string::npos) << text;
  EXPECT_NE(text.find("FILE: warning: illegal symbol index 999 in line numbers"), std::string::npos) << text;
  EXPECT_NE(text.find("FILE: warning: duplicate line number information for `_g'"), std::string::npos) << text;
}
