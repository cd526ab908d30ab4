// Tektronix hex: the reader's sections, symbols and sparse contents, what
// it refuses, and the writer's records (value and name forms, 32-byte data
// blocks, chunk order, kind digits).
#include "raw-test.h"

using namespace rawtest;

namespace {

// Checks the Tektronix hex reader and writer, and the Verilog writer, against exact text. Expected
// records are built by tek(), which adds the length and a checksum summed from the per-character
// values given here, so they do not rely on the library's own arithmetic. Reading goes through
// read_as, contents_of or direct calls. Writing sets up sections and symbols first and then closes
// the file, and the close is where the refusal and write-error tests expect the failure.
int sum_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  // Values run on without gaps: digits 0 to 9, capitals 10 to 35, the four signs 36 to 39, small
  // letters 40 to 65. Case therefore changes the checksum.
  if (c >= 'A' && c <= 'Z')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 40;
  switch (c) {
  case '$': return 36;
  case '%': return 37;
  case '.': return 38;
  case '_': return 39;
  default: return 0;
  }
}

// A record with its length and checksum.
std::string tek(char type, const std::string &body) {
  static const char digits[] = "0123456789ABCDEF";
  // The length counts its own two digits, the type and the two checksum digits, but not "%" or the
  // newline. Two hex digits hold at most 255, so a body can have at most 250 characters.
  unsigned length = static_cast<unsigned>(body.size()) + 5;
  std::string head = {digits[length >> 4], digits[length & 0xf], type};
  // The checksum digits themselves are not summed, and only the low eight bits are kept.
  int sum = 0;
  for (char c : head + body)
    sum += sum_value(c);
  return "%" + head + digits[(sum >> 4) & 0xf] + digits[sum & 0xf] + body + "\n";
}

// Body "10" is a value of one digit, 0. The length is 2 + 5 = 07, and 0+7+8+1+0 = 16 gives the
// checksum 10.
const std::string end_line = "%0781010\n";

struct reject_case {
  const char *name;
  std::string text;
};

// Each text must be turned down silently with error_file_not_recognized, unlike a bad S-record,
// which names its line. A value starts with a digit counting the hex digits after it: "810"
// promises eight and has two, and "410000A0" leaves three data digits after the address 1000.
TEST(tekhex_read, InvalidRecordsAreNotTekhex) {
  const reject_case cases[] = {
      {"AnItemOfFive", tek('3', "5.text5foo41000")},
      {"AnEndBelowTheStart", tek('3', "5.text1420004100")},
      {"AnOddDigitCount", tek('6', "410000A0")},
      {"ANonHexPair", tek('6', "41000ZZ")},
      {"ABadCountDigit", tek('6', "G1000AA")},
      {"AValueCutShort", tek('3', "5.text1810")},
      {"ALengthBelowFive", "%0360000\n"},
      {"ABodyCutByTheEnd", "%4A6C14200"},
  };
  temp_dir dir;
  for (const reject_case &c : cases) {
    read_result r = read_as(dir.file("in.tek", c.text), nullptr);
    EXPECT_FALSE(r.recognised) << c.name;
    EXPECT_EQ(r.error, error_file_not_recognized) << c.name << ": " << qel_errmsg(r.error);
    EXPECT_EQ(r.messages, "") << c.name;
  }
}

TEST(tekhex_read, SectionsSymbolsAndSparseContents) {
  temp_dir dir;
  std::string bad_checksum = tek('6', "42008FF");
  // Index 4 is the first checksum digit, after "%", two length digits and the type. The record's
  // FF is still expected at offset 8 below, so a wrong checksum does not reject the file.
  bad_checksum[4] = bad_checksum[4] == '0' ? '1' : '0';
  // Data comes before the record that defines .text, so the reader cannot count on knowing the
  // section first. Item 1 gives the range 2000 to 2010 with the end excluded, which makes 0x10
  // bytes; items 3 and 7 are a global and a local symbol.
  std::string text = tek('6', "4200001020304") + bad_checksum + tek('3', "5.text14200042010") +
                     tek('3', "5.text35start4200075local42004") + end_line;
  std::string path = dir.file("in.tek", text);
  read_result r = read_as(path, nullptr);
  ASSERT_TRUE(r.recognised) << r.messages;
  EXPECT_EQ(r.sections, (std::vector<std::string>{".text 2000 10"}));
  EXPECT_EQ(r.symcount, 2u);
  bool ok;
  std::vector<unsigned char> bytes = contents_of(path, "tekhex", ".text", &ok);
  ASSERT_TRUE(ok);
  // Bytes that no data record covers read as zero.
  EXPECT_EQ(bytes, (std::vector<unsigned char>{1, 2, 3, 4, 0, 0, 0, 0, 0xff, 0, 0, 0, 0, 0, 0, 0}));

  qel_file *file = qel_openr(path.c_str(), "tekhex");
  ASSERT_TRUE(qel_check_format(file, format_object));
  qel_symbol *table[3];
  ASSERT_EQ(qel_canonicalize_symtab(file, table), 2);
  EXPECT_STREQ(table[0]->name, "start");
  // Values are relative to the section: the file's 2000 and 2004 become 0 and 4.
  EXPECT_EQ(table[0]->value, 0u);
  EXPECT_EQ(table[0]->flags, sym_global);
  EXPECT_STREQ(table[1]->name, "local");
  EXPECT_EQ(table[1]->value, 4u);
  EXPECT_EQ(table[1]->flags, sym_local);
  EXPECT_EQ(table[2], nullptr);
  qel_section *s = qel_get_section_by_name(file, ".text");
  unsigned char two[2];
  ASSERT_TRUE(qel_get_section_contents(file, s, two, 2, 2));
  EXPECT_EQ(two[0], 3);
  EXPECT_EQ(two[1], 4);
  qel_close(file);
}

// The records of a written file, one per line.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    // The newline is dropped, so comparisons with tek() have to add it back.
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Forty zero bytes leave only the section's range, 0x1000 to 0x1028, and the end record; reading
// must then supply the zeros.
TEST(tekhex_write, ZeroSectionsHaveNoDataRecordAndReadBackAsZeros) {
  temp_dir dir;
  std::string path = dir.path + "/zero.tek";
  std::string text = write_as(path, "tekhex", {{".text", 0x1000, std::vector<unsigned char>(40, 0)}}, 0);
  EXPECT_EQ(text, tek('3', "5.text14100041028") + end_line);
  bool ok;
  EXPECT_EQ(contents_of(path, "tekhex", ".text", &ok), std::vector<unsigned char>(40, 0));
  EXPECT_TRUE(ok);
}

TEST(tekhex_write, OneBlockForALastNonZeroByte) {
  temp_dir dir;
  std::vector<unsigned char> data(40, 0);
  data[39] = 0x5a;
  std::string text = write_as(dir.path + "/last.tek", "tekhex", {{".text", 0x1000, data}}, 0);
  // Data goes out in 32-byte blocks and the all-zero first one is skipped. Byte 39 is the eighth
  // of the block at 0x1020: 7 zero bytes, 5A, then 24 more zeros, even though the section ends at
  // 0x1028.
  std::string block = "41020" + std::string(14, '0') + "5A" + std::string(48, '0');
  EXPECT_EQ(lines_of(text)[0] + "\n", tek('6', block));
  EXPECT_EQ(lines_of(text)[1] + "\n", tek('3', "5.text14100041028"));
}

// A name or value has one leading digit for its length, and 0 there stands for sixteen. The
// 20-letter section name is therefore cut to 16 letters, and 0x123456789 is written as 0 followed
// by sixteen digits.
TEST(tekhex_write, ValueAndNameForms) {
  temp_dir dir;
  std::string path = dir.path + "/forms.tek";
  std::string name20 = "abcdefghijklmnopqrst";
  qel_file *file = qel_openw(path.c_str(), "tekhex");
  ASSERT_TRUE(qel_set_format(file, format_object));
  qel_section *s =
      qel_make_section_with_flags(file, name20.c_str(), sec_alloc | sec_load | sec_has_contents | sec_code);
  ASSERT_TRUE(qel_set_section_size(file, s, 8));
  s->vma = s->lma = 0x1000;
  qel_symbol *sym = qel_make_empty_symbol(file);
  sym->name = "f";
  sym->section = s;
  sym->value = 5;
  sym->flags = sym_global;
  qel_symbol *big = qel_make_empty_symbol(file);
  big->name = "far";
  big->section = qel_abs_section_ptr;
  big->value = 0x123456789ull;
  big->flags = sym_global;
  qel_symbol *table[] = {sym, big, nullptr};
  ASSERT_TRUE(qel_set_symtab(file, table, 2));
  // The non-zero first byte makes sure a data record is written, which puts the section record at
  // lines[1].
  unsigned char bytes[8] = {1};
  ASSERT_TRUE(qel_set_section_contents(file, s, bytes, 0, 8));
  ASSERT_TRUE(qel_close(file));
  std::vector<std::string> lines = lines_of(slurp(path));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1] + "\n", tek('3', "0abcdefghijklmnop14100041008"));
  // The symbol is written with its absolute address, 0x1000 + 5, and the kind digit 3; the
  // absolute symbol below gets 2.
  EXPECT_EQ(lines[2] + "\n", tek('3', "0abcdefghijklmnop31f41005"));
  EXPECT_EQ(lines[3] + "\n", tek('3', "5*ABS*23far00000000123456789"));

  read_result r = read_as(path, "tekhex");
  ASSERT_TRUE(r.recognised);
  EXPECT_EQ(r.sections[0], "abcdefghijklmnop 1000 8");
  qel_file *back = qel_openr(path.c_str(), "tekhex");
  ASSERT_TRUE(qel_check_format(back, format_object));
  qel_symbol *read[4];
  ASSERT_EQ(qel_canonicalize_symtab(back, read), 2);
  EXPECT_EQ(read[0]->value, 5u);
  // Adding the section's address makes the check independent of the section the reader files the
  // symbol under.
  EXPECT_EQ(read[1]->value + read[1]->section->vma, 0x123456789ull);
  qel_close(back);
}

TEST(tekhex_write, TheChunkOfTheHigherAddressComesFirst) {
  temp_dir dir;
  // The two non-zero bytes lie 0x2000 apart so that they fall into different chunks.
  std::vector<unsigned char> data(0x2001, 0);
  data[0] = 1;
  data[0x2000] = 2;
  std::vector<std::string> lines = lines_of(write_as(dir.path + "/two.tek", "tekhex", {{".text", 0, data}}, 0));
  ASSERT_GE(lines.size(), 2u);
  // The body starts at index 6, so these are the address values: 2000 first, then "10", which is
  // address 0.
  EXPECT_EQ(lines[0].substr(6, 5), "42000");
  EXPECT_EQ(lines[1].substr(6, 2), "10");
}

TEST(tekhex_write, AnUndefinedSymbolIsTheWrongFormat) {
  temp_dir dir;
  std::string path = dir.path + "/undef.tek";
  qel_file *file = qel_openw(path.c_str(), "tekhex");
  ASSERT_TRUE(qel_set_format(file, format_object));
  qel_symbol *sym = qel_make_empty_symbol(file);
  sym->name = "missing";
  sym->section = qel_und_section_ptr;
  qel_symbol *table[] = {sym, nullptr};
  ASSERT_TRUE(qel_set_symtab(file, table, 1));
  // Setting the symbol table succeeds; the undefined symbol is refused only when the close writes
  // it out.
  EXPECT_FALSE(qel_close(file));
  EXPECT_EQ(qel_get_error(), error_wrong_format);
}

TEST(tekhex_write, AFailedWriteIsASystemError) {
  // On Linux this device opens normally but fails each write as if the disk were full, so the
  // error has to surface by the close. No contents are set, and the section and end records are
  // enough to cause it.
  qel_file *file = qel_openw("/dev/full", "tekhex");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(qel_set_format(file, format_object));
  qel_section *s = qel_make_section_with_flags(file, ".text", sec_alloc | sec_load | sec_has_contents);
  ASSERT_TRUE(qel_set_section_size(file, s, 1));
  EXPECT_FALSE(qel_close(file));
  EXPECT_EQ(qel_get_error(), error_system_call);
}

TEST(verilog_write, AddressLinesAndSixteenValuesALine) {
  temp_dir dir;
  std::string text = write_as(dir.path + "/one.v", "verilog", {{".data", 0x8000, counting(20)}}, 0);
  // Each value is followed by a space, the last on a line included, and the address line appears
  // once for the whole run.
  EXPECT_EQ(text, "@00008000\r\n00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \r\n10 11 12 13 \r\n");
  // Sorting uses the full address, so .high comes after .low although its address line shows only
  // the low 32 bits, 00000010.
  out_section high{".high", 0x100000010ull, {0xcc}};
  out_section low{".low", 0x20, {0xaa}};
  out_section unloaded{".bss", 0x10, {0xee}, sec_alloc | sec_has_contents};
  text = write_as(dir.path + "/two.v", "verilog", {high, unloaded, low}, 0);
  EXPECT_EQ(text, "@00000020\r\nAA \r\n@00000010\r\nCC \r\n");
  EXPECT_EQ(write_as(dir.path + "/empty.v", "verilog", {}, 0), "");
}

// The text has the very form the writer produces, yet it is not recognised even with the vector
// named: the format is for output only.
TEST(verilog_read, NoFileIsVerilog) {
  temp_dir dir;
  read_result r = read_as(dir.file("in.v", "@00000000\r\n00 \r\n"), "verilog");
  EXPECT_FALSE(r.recognised);
}

}  // namespace
