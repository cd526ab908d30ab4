// The PE private-data printer on small hand-made files: characteristic and
// subsystem names, the function-table warning, base-relocation blocks and
// the end of an import descriptor list.
#include <cstdio>

#include "../qel-pe/pe-test.h"

namespace {

using petest::bytes;
using petest::pe_file;
using petest::test_image;
using petest::test_section;

constexpr uint32_t data_flags = 0x40000040;

// The printer's output for `file`.
std::string printed(qel_file *file) {
  // The stream allocates the buffer itself. `text` and `size` are dependable only after a flush or
  // close, so fclose comes before the copy, and the buffer must be freed here.
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  EXPECT_TRUE(file->target->print_private_qel_data(file, out));
  fclose(out);
  std::string result(text, size);
  free(text);
  return result;
}

// Concatenates each value at its width in bytes; widths of 4, 4, 2 and 2 give the 12 bytes that
// the first relocation block declares as its size.
bytes words(std::initializer_list<std::pair<uint64_t, int>> fields) {
  bytes b;
  for (auto [value, width] : fields)
    petest::append(b, value, width);
  return b;
}

TEST(PrivateData, CharacteristicsAndSubsystemNames) {
  struct row {
    int16_t subsystem;
    const char *line;
  };
  // Subsystem 5 has no name, so its expected line runs straight into the next field; a name in
  // parentheses would break the match.
  const row rows[] = {
      {3, "Subsystem\t\t00000003\t(Windows CUI)\n"},
      {5, "Subsystem\t\t00000005\nDllCharacteristics"},
      {14, "Subsystem\t\t0000000e\t(XBOX)\n"},
  };
  for (const row &r : rows) {
    test_image image({test_section(".text", 0x60000020, bytes(4))});
    pe_file f(image.build());
    ASSERT_TRUE(f.recognised());
    // Changed in the parsed header after recognition, so one plain image serves every row and only
    // the printer sees these values.
    pe_data(f.file)->pe_opthdr.Subsystem = r.subsystem;
    pe_data(f.file)->pe_opthdr.Magic = 0x10b;
    std::string text = printed(f.file);
    // 0x102 is 0x100 plus 0x2, hence two names; the blank line behind them rules out a third.
    EXPECT_NE(text.find("\nCharacteristics 0x102\n\texecutable\n\t32 bit words\n\nTime/Date\t\t"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Magic\t\t\t010b\t(PE32)\nMajorLinkerVersion\t0\n"), std::string::npos) << text;
    EXPECT_NE(text.find(r.line), std::string::npos) << text;
  }
}

TEST(PrivateData, BaseRelocationBlocks) {
  struct row {
    bytes contents;
    const char *expected;
  };
  const row rows[] = {
      // A block of 12 bytes: HIGHLOW at 0x10 and the ABSOLUTE padding.
      {words({{0x2000, 4}, {12, 4}, {0x3010, 2}, {0, 2}}),
       "\nVirtual Address: 00002000 Chunk size 12 (0xc) Number of fixups 2\n"
       "\treloc    0 offset   10 [2010] HIGHLOW\n"
       "\treloc    1 offset    0 [2000] ABSOLUTE\n"},
      // HIGHADJ takes the next entry; types from 12 on are unknown.
      {words({{0x1000, 4}, {14, 4}, {0x4004, 2}, {0x1234, 2}, {0xc008, 2}}),
       "\nVirtual Address: 00001000 Chunk size 14 (0xe) Number of fixups 3\n"
       "\treloc    0 offset    4 [1004] HIGHADJ (1234)\n"
       "\treloc    2 offset    8 [1008] UNKNOWN\n"},
      // A block below its own header's size ends the walk, and so does one
      // that the contents cut off; a HIGHADJ at the block's end has no extra.
      {words({{0x1000, 4}, {4, 4}, {0x3010, 2}, {0, 2}}), ""},
      {words({{0x1000, 4}, {0x100, 4}, {0x3010, 2}, {0, 2}}), ""},
      {words({{0x1000, 4}, {10, 4}, {0x4004, 2}, {0x1000, 4}, {0, 4}}),
       "\nVirtual Address: 00001000 Chunk size 10 (0xa) Number of fixups 1\n"
       "\treloc    0 offset    4 [1004] HIGHADJ\n"},
  };
  for (const row &r : rows) {
    test_image image({test_section(".reloc", data_flags, r.contents)});
    pe_file f(image.build());
    ASSERT_TRUE(f.recognised());
    std::string text = printed(f.file);
    const char *heading = "\n\nPE File Base Relocations (interpreted .reloc section contents)\n";
    // Everything after the heading is compared, up to the end of the output, so a stray extra line
    // fails too. An empty expectation means that the heading still appears, with no block under
    // it.
    size_t at = text.find(heading);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.substr(at + strlen(heading)), r.expected);
  }
}

TEST(PrivateData, FunctionTableWarnsOnAPartialRow) {
  bytes rows = words({{0x1000, 4}, {0x1010, 4}, {0x2001, 4}, {0x3000, 4}, {0x1007, 4}});
  // A row is five 4-byte words, 20 bytes. Growing to 30 adds ten zero bytes, half a row, which
  // must give the warning.
  rows.resize(30);
  test_section pdata(".pdata", data_flags, rows);
  pdata.vsize = 30;
  test_image image({pdata});
  pe_file f(image.build());
  ASSERT_TRUE(f.recognised());
  qel_section *s = qel_get_section_by_name(f.file, ".pdata");
  // Both pointers are followed below, so a null has to end the test here.
  ASSERT_NE(s, nullptr);
  ASSERT_NE(coff_section_data_of(s), nullptr);
  ASSERT_NE(coff_section_data_of(s)->pe_extra, nullptr);
  coff_section_data_of(s)->pe_extra->virtual_size = 30;
  std::string text = printed(f.file);
  EXPECT_NE(text.find("Warning, .pdata section size (30) is not a multiple of 20\n"
                      "\nThe Function Table (interpreted .pdata section contents)\n"),
            std::string::npos)
      << text;
  // The third and fifth words, 0x2001 and 0x1007, are printed without their low two bits. The
  // closing 7 fits those bits: 4 for the lowest bit of the third word plus 3 from the fifth.
  EXPECT_NE(text.find("Mask\n 00000000\t00001000 00001010 00002000 00003000 00001004   7\n"), std::string::npos)
      << text;
}

TEST(PrivateData, ImportListEndsAtAnEmptyDescriptor) {
  // Forty zero bytes are room for two 20-byte descriptors, so the list ends because the first is
  // empty and not because the contents run out.
  test_image image({test_section(".idata", data_flags, bytes(40))});
  pe_file f(image.build());
  ASSERT_TRUE(f.recognised());
  std::string text = printed(f.file);
  const char *tail = "\nThere is an import table in .idata at 0x0\n"
                     "\nThe Import Tables (interpreted .idata section contents)\n"
                     " vma:            Hint    Time      Forward  DLL       First\n"
                     "                 Table   Stamp     Chain    Name      Thunk\n"
                     " 00000000\t00000000 00000000 00000000 00000000 00000000\n";
  EXPECT_NE(text.find(tail), std::string::npos) << text;
  // The zero row itself is printed, but nothing may be looked up for it.
  EXPECT_EQ(text.find("DLL Name"), std::string::npos) << text;
}

TEST(PrivateData, DirectoriesOutsideEverySectionAreReported) {
  test_image image({test_section(".rdata", data_flags, bytes(16))});
  pe_file f(image.build());
  ASSERT_TRUE(f.recognised());
  // A reference into the file's own header: the directories assigned through it are what the next
  // call to printed() sees, so one file serves both halves of the test.
  pe_internal_opthdr &h = pe_data(f.file)->pe_opthdr;
  h.DataDirectory[pe_export_table] = {0x9000, 40};
  h.DataDirectory[pe_import_table] = {0x9000, 20};
  std::string text = printed(f.file);
  EXPECT_NE(text.find("\nThere is an import table, but the section containing it could not be found\n"),
            std::string::npos);
  EXPECT_NE(text.find("\nThere is an export table, but the section containing it could not be found\n"),
            std::string::npos);
  // An export directory larger than what is left of its section.
  h.DataDirectory[pe_export_table] = {8, 40};
  h.DataDirectory[pe_import_table] = {};
  text = printed(f.file);
  // 40 bytes cannot fit into a section of 16, wherever they start; the address 8 only has to lead
  // to .rdata.
  EXPECT_NE(text.find("\nThere is an export table in .rdata, but it does not fit into that section\n"),
            std::string::npos)
      << text;
}

// Descriptors, hint tables and names that lead outside the section stop
// their table's output without reading outside the contents.
TEST(PrivateData, ImportAndExportTablesLeadingOutside) {
  // One descriptor: hint table at 0x40, name at 0x30, first thunk at 0x40. The zeros from byte 20
  // up to 0x30 also form the empty descriptor that ends the list.
  bytes idata = words({{0x40, 4}, {0, 4}, {0, 4}, {0x30, 4}, {0x40, 4}});
  idata.resize(0x30);
  for (char c : std::string("x.dll"))
    idata.push_back(static_cast<qel_byte>(c));
  idata.push_back(0);
  idata.resize(0x40);
  petest::append(idata, 0x7ffffff0, 4);  // a name far outside
  test_image image({test_section(".idata", data_flags, idata)});
  pe_file f(image.build());
  ASSERT_TRUE(f.recognised());
  std::string text = printed(f.file);
  // The name at 0x30 is good, so the DLL and the column heading must still appear although the
  // only hint entry leads outside.
  EXPECT_NE(text.find("\tDLL Name: x.dll\n\tvma:  Hint/Ord Member-Name Bound-To\n"), std::string::npos) << text;

  // A 40-byte export directory whose name address, 0x1000, lies past the contents, with a function
  // count of 0xffffffff. The name sits between the version and the ordinal base, and the output
  // has to break off there.
  bytes edata = words(
      {{0, 4}, {0, 4}, {0, 2}, {0, 2}, {0x1000, 4}, {1, 4}, {0xffffffff, 4}, {3, 4}, {0x28, 4}, {0x2c, 4}, {0x30, 4}});
  test_image exports({test_section(".edata", data_flags, edata)});
  pe_file e(exports.build());
  ASSERT_TRUE(e.recognised());
  text = printed(e.file);
  EXPECT_NE(text.find("Major/Minor \t\t\t0/0\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Ordinal Base"), std::string::npos) << text;
}

}  // namespace
