// S-records: the scan's sections, symbols and start address, its messages
// for bad input (with the line of the record), and the writer's record
// types, record lengths and "$$" block.
#include "raw-test.h"

#include "qel/raw/srec.h"

using namespace rawtest;

namespace {

// Checks the S-record reader and writer by comparing text with sections, symbols, bytes and
// messages. Read cases go from a table through temp_dir::file and read_as, which opens the file
// and runs the format check; the write cases go through write_as, which closes the image before
// returning its text. Expected records mostly come from srec(), so counts and checksums are
// computed apart from the library, while broken records are spelled out by hand. The tests share
// no files, since each makes its own temporary directory, but they do share the library's global
// Chunk, which sets how many data bytes a record carries.
struct scan_case {
  const char *name;
  std::string text;
  bool recognised;
  // Strings in the form read_as prints, so ".sec1 100 12" is 0x12 (18) bytes at 0x100.
  std::vector<std::string> sections;
  const char *message;  // part of what the library says, or ""
  // Compared only for a refused file; accepted cases carry error_none just to fill the field.
  qel_error_code error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// scan_case. Without it a failing case would be printed as raw bytes.
void PrintTo(const scan_case &c, std::ostream *os) {
  *os << c.name;
}

// One full record's worth of data: placed at 0x100 it ends just before 0x110, so a record at 0x110
// touches it.
const std::vector<unsigned> sixteen = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Malformed records are literals because srec() always produces a correct count and checksum. In
// S1040000FF00 the bytes 04+00+00+FF sum to 0x103, whose low byte complements to FC, so the final
// 00 is wrong. The count covers address, data and checksum: an S1 needs at least 3 and an S7 at
// least 5, which is why 02 and 03 are too small. A count of 13 promises 19 bytes; running into a
// line end gives error_bad_value, running into the end of the file gives error_file_truncated.
std::vector<scan_case> scan_cases() {
  std::string header = srec(0, 2, 0, {'h', 'd', 'r'});
  return {
      {"HeaderOnly", header, true, {}, "", error_none},
      {"TouchingRecordsMakeOneSection",
       header + srec(1, 2, 0x100, sixteen) + srec(1, 2, 0x110, {1, 2}),
       true,
       {".sec1 100 12"},
       "",
       error_none},
      {"AGapStartsASecondSection",
       srec(1, 2, 0x100, {1}) + srec(1, 2, 0x200, {2}),
       true,
       {".sec1 100 1", ".sec2 200 1"},
       "",
       error_none},
      {"ASymbolLineStartsASecondSection",
       srec(1, 2, 0x100, {1}) + " sym $101\r\n" + srec(1, 2, 0x101, {2}),
       true,
       {".sec1 100 1", ".sec2 101 1"},
       "",
       error_none},
      {"AnS0RecordStartsASecondSection",
       srec(1, 2, 0x100, {1}) + header + srec(1, 2, 0x101, {2}),
       true,
       {".sec1 100 1", ".sec2 101 1"},
       "",
       error_none},
      {"ThreeAndFourByteAddresses",
       srec(2, 3, 0x123456, {1}) + srec(3, 4, 0x12345678, {2}),
       true,
       {".sec1 123456 1", ".sec2 12345678 1"},
       "",
       error_none},
      {"RecordsAfterS9AreNotRead",
       srec(1, 2, 0x10, {1}) + srec(9, 2, 0x10, {}) + "garbage",
       true,
       {".sec1 10 1"},
       "",
       error_none},
      {"AnEmptyDataRecordMakesAnEmptySection", srec(1, 2, 0x40, {}), true, {".sec1 40 0"}, "", error_none},
      {"LowerCaseDigits", "S1050010abcd72\r\n", true, {".sec1 10 2"}, "", error_none},
      {"BadChecksumNamesItsLine",
       header + srec(1, 2, 0, {1}) + "S1040000FF00\r\n",
       false,
       {},
       ":3: Bad checksum in S-record file",
       error_bad_value},
      {"UnexpectedCharacter",
       header + "x\r\n",
       false,
       {},
       ":2: Unexpected character `x' in S-record file",
       error_bad_value},
      {"UnprintableCharacterInOctal", header + "\001", false, {}, "Unexpected character `\\001'", error_bad_value},
      {"NonHexCount", header + "S1G0\r\n", false, {}, "Unexpected character `G'", error_bad_value},
      {"NonHexData", "S1050010ABZD72\r\n", false, {}, "Unexpected character `Z'", error_bad_value},
      {"ARecordShorterThanItsCount",
       header + "S1130000AABB\r\n",
       false,
       {},
       ":2: S-record shorter than its count",
       error_bad_value},
      {"ARecordCutByTheEndOfTheFile",
       "S1130000AABB",
       false,
       {},
       ":1: S-record shorter than its count",
       error_file_truncated},
      {"ACountTooSmallForTheAddress", "S1020000FD\r\n", false, {}, ":1: S-record count too small", error_bad_value},
      {"ATerminationCountTooSmall", "S70300FCAA\r\n", false, {}, ":1: S-record count too small", error_bad_value},
      {"ADollarLineWithoutItsEnd", "S0030000FC\r\n$$ x", false, {}, "", error_file_truncated},
      {"ASymbolLineWithoutItsEnd", "S0030000FC\r\n sym $10", false, {}, "", error_file_truncated},
      {"ASymbolLineWithAStrayCharacter",
       "S0030000FC\r\n sym $10;\r\n",
       false,
       {},
       "Unexpected character `;'",
       error_bad_value},
  };
}

// Empty on purpose: it only ties the suite to its parameter type, and each case builds its own
// state in the test body.
class srec_scan : public ::testing::TestWithParam<scan_case> {};

// Runs once per table entry. Sections are compared for refused files too, where read_as leaves the
// list empty.
TEST_P(srec_scan, GivesItsSectionsOrItsMessage) {
  const scan_case &c = GetParam();
  temp_dir dir;
  // Recognition by search: the probe's own error ends it.
  read_result r = read_as(dir.file("in.srec", c.text), nullptr);
  EXPECT_EQ(r.recognised, c.recognised) << r.messages;
  EXPECT_EQ(r.sections, c.sections);
  // read_as stores the library's error code after a success as well, where it says nothing about
  // this file, so it is compared only after a refusal.
  if (!c.recognised)
    EXPECT_EQ(r.error, c.error) << qel_errmsg(r.error);
  // An empty expectation means complete silence, not "don't care": the cut-off "$$" and symbol
  // lines must fail without any message.
  if (*c.message != '\0')
    EXPECT_NE(r.messages.find(c.message), std::string::npos) << r.messages;
  else
    EXPECT_EQ(r.messages, "");
}

// The lambda turns the name field into the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(cases, srec_scan, ::testing::ValuesIn(scan_cases()),
                         [](const ::testing::TestParamInfo<scan_case> &i) { return i.param.name; });

TEST(srec_read, StartAddressSymbolsAndContents) {
  temp_dir dir;
  // Symbol values are hexadecimal with or without "$", so "beta 20" is 0x20, and a tab can
  // separate two symbols on one line. The S8 record supplies the start address 0x1004.
  std::string text = "$$ prog\r\n  alpha $1000\r\n  beta 20\tgamma $ff\r\n$$ \r\n" + srec(0, 2, 0, {}) +
                     srec(1, 2, 0x1000, sixteen) + srec(1, 2, 0x1010, {0xaa, 0xbb}) + srec(8, 3, 0x1004, {});
  std::string path = dir.file("in.srec", text);
  // Both vectors must accept the "$$" block and count the same three symbols.
  for (const char *target : {"srec", "symbolsrec"}) {
    read_result r = read_as(path, target);
    ASSERT_TRUE(r.recognised) << target << r.messages;
    EXPECT_EQ(r.start, 0x1004u);
    EXPECT_EQ(r.symcount, 3u);
  }
  qel_file *file = qel_openr(path.c_str(), "symbolsrec");
  ASSERT_TRUE(qel_check_format(file, format_object));
  EXPECT_NE(file->flags & has_syms, 0u);
  // The upper bound is in bytes, hence the division. It has to include the closing null pointer,
  // which is read below as table[3].
  std::vector<qel_symbol *> table(static_cast<size_t>(qel_get_symtab_upper_bound(file)) / sizeof(qel_symbol *));
  ASSERT_EQ(qel_canonicalize_symtab(file, table.data()), 3);
  EXPECT_STREQ(table[0]->name, "alpha");
  EXPECT_EQ(table[0]->value, 0x1000u);
  EXPECT_STREQ(table[1]->name, "beta");
  EXPECT_EQ(table[1]->value, 0x20u);
  EXPECT_STREQ(table[2]->name, "gamma");
  EXPECT_EQ(table[2]->value, 0xffu);
  EXPECT_EQ(table[3], nullptr);
  EXPECT_TRUE(qel_is_abs_section(table[0]->section));

  qel_section *s = qel_get_section_by_name(file, ".sec1");
  ASSERT_NE(s, nullptr);
  // The 16 bytes at 0x1000 and the 2 at 0x1010 touch, so they form a single section of 18 bytes.
  unsigned char bytes[18];
  ASSERT_TRUE(qel_get_section_contents(file, s, bytes, 0, sizeof bytes));
  EXPECT_EQ(bytes[15], 15);
  EXPECT_EQ(bytes[16], 0xaa);
  EXPECT_EQ(bytes[17], 0xbb);
  // Offset 1 plus 18 bytes ends at 19, one past the section.
  EXPECT_FALSE(qel_get_section_contents(file, s, bytes, 1, sizeof bytes));
  // Calls the vector's own function directly, so its range check is exercised without the general
  // entry point in front of it.
  EXPECT_FALSE(s->owner->target->get_section_contents(file, s, bytes, 1, sizeof bytes));
  EXPECT_EQ(qel_get_error(), error_invalid_operation);
  qel_close(file);
}

// The first record is good and the second has a bad checksum, so the scan fails after it has
// already met data for a section. The failed check must leave no section, count or private data
// behind.
TEST(srec_read, ARefusedFileIsLeftAsItWas) {
  temp_dir dir;
  std::string path = dir.file("bad.srec", srec(1, 2, 0, {1}) + "S1040000FF00\r\n");
  qel_file *file = qel_openr(path.c_str(), "srec");
  // The message is expected here, so it is captured and dropped to keep it out of the test output.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(qel_check_format(file, format_object));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(file->sections, nullptr);
  EXPECT_EQ(file->section_count, 0u);
  EXPECT_EQ(file->tdata, nullptr);
  qel_close(file);
}

// The record types of each line of an S-record file, in order.
std::vector<std::string> record_types(const std::string &text) {
  std::vector<std::string> types;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos)
      break;
    // Lines of a "$$" block do not begin with S and are passed over.
    if (text[at] == 'S')
      types.push_back(text.substr(at, 2));
    at = end + 2;
  }
  return types;
}

struct type_case {
  qel_vma address;
  size_t size;
  qel_vma start;
  std::vector<std::string> types;
};

// The last byte's address decides, not the first: 4 bytes at 0xfffc end at 0xffff and fit S1,
// while at 0xfffd they end at 0x10000 and need S2. A start address alone can also force the wider
// type, as 0x12345 does for data at 0x100. The end record follows the data type: S1 with S9, S2
// with S8, S3 with S7.
TEST(srec_write, TheRecordTypeHoldsEveryAddressAndTheStart) {
  const type_case cases[] = {
      {0x100, 4, 0x100, {"S0", "S1", "S9"}},     {0xfffc, 4, 0, {"S0", "S1", "S9"}},
      {0xfffd, 4, 0, {"S0", "S2", "S8"}},        {0x10000, 1, 0, {"S0", "S2", "S8"}},
      {0x1000000, 1, 0, {"S0", "S3", "S7"}},     {0x100, 1, 0x12345, {"S0", "S2", "S8"}},
      {0x100, 1, 0x1234567, {"S0", "S3", "S7"}},
  };
  temp_dir dir;
  for (const type_case &c : cases) {
    std::string text = write_as(dir.path + "/out.srec", "srec", {{".data", c.address, counting(c.size)}}, c.start);
    EXPECT_EQ(record_types(text), c.types) << std::hex << c.address << " " << c.start;
  }
}

TEST(srec_write, RecordsOfChunkBytesAndAHeaderOfFortyCharacters) {
  temp_dir dir;
  // Adds 51 to 100 letters, so the path is longer than 40 characters however long the temporary
  // directory's own path is.
  std::string name = dir.path + "/" + std::string(50 - dir.path.size() % 50 + 50, 'n') + ".srec";
  std::string text = write_as(name, "srec", {{".data", 0x200, counting(40)}}, 0x200);
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  // A header, three data records for 40 bytes (16, 16 and 8) and the end record.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], srec(0, 2, 0, std::vector<unsigned>(name.begin(), name.begin() + 40)).substr(0, lines[0].size()));
  // "S0" and the count take 4 characters, the address 4, the forty name bytes 80 and the checksum
  // 2.
  EXPECT_EQ(lines[0].size(), 4u + 4 + 80 + 2);
  std::vector<unsigned char> bytes = counting(40);
  EXPECT_EQ(lines[1] + "\r\n", srec(1, 2, 0x200, std::vector<unsigned>(bytes.begin(), bytes.begin() + 16)));
  // The count 13 is 2 address bytes, 16 data bytes and the checksum; the last record's 0B is 2 + 8
  // + 1.
  EXPECT_EQ(lines[2].substr(0, 8), "S1130210");
  EXPECT_EQ(lines[3].substr(0, 8), "S10B0220");
  EXPECT_EQ(lines[4] + "\r\n", srec(9, 2, 0x200, {}));
}

// Sections are handed over as high, unloaded, low, so neither creation order nor the presence of
// contents may decide the output. The .bss section has contents but lacks sec_load.
TEST(srec_write, RunsComeOutSortedAndUnloadedSectionsAreLeftOut) {
  temp_dir dir;
  out_section high{".high", 0x300, {3}};
  out_section low{".low", 0x100, {1}};
  out_section unloaded{".bss", 0x50, {9}, sec_alloc | sec_has_contents};
  std::string text = write_as(dir.path + "/out.srec", "srec", {high, unloaded, low}, 0);
  size_t first = text.find(srec(1, 2, 0x100, {1}));
  size_t second = text.find(srec(1, 2, 0x300, {3}));
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  // The beginning of the record that the single byte at 0x50 would have produced.
  EXPECT_EQ(text.find("S1040050"), std::string::npos);
}

// 0x100000000 is the first address that four address bytes cannot hold. write_as captures messages
// across both setting the contents and closing, so the test does not depend on which of them
// refuses.
TEST(srec_write, AnAddressBeyondThirtyTwoBitsIsRefused) {
  temp_dir dir;
  std::string messages;
  qel_error_code error;
  std::string text = write_as(dir.path + "/out.srec", "srec", {{".data", 0x100000000ull, {1}}}, 0, &messages, &error);
  EXPECT_EQ(text, "");
  EXPECT_EQ(error, error_bad_value);
  EXPECT_NE(messages.find("out.srec: address 0x0000000100000000 out of range for S-record file"), std::string::npos)
      << messages;
}

TEST(symbolsrec_write, SymbolsComeFirstAndNoBlockWithoutThem) {
  temp_dir dir;
  std::string plain = write_as(dir.path + "/plain.srec", "symbolsrec", {{".data", 0x10, {1}}}, 0);
  EXPECT_EQ(plain.substr(0, 2), "S0");

  std::string path = dir.path + "/syms.srec";
  qel_file *file = qel_openw(path.c_str(), "symbolsrec");
  ASSERT_TRUE(qel_set_format(file, format_object));
  qel_section *s = qel_make_section_with_flags(file, ".data", sec_alloc | sec_load | sec_has_contents);
  ASSERT_TRUE(qel_set_section_size(file, s, 1));
  s->vma = s->lma = 0x2000;
  s->output_section = s;
  qel_symbol *kept = qel_make_empty_symbol(file);
  kept->name = "kept";
  kept->section = s;
  // The block shows an absolute address: 0x10 plus the section's 0x2000 gives $2010.
  kept->value = 0x10;
  kept->flags = sym_global;
  qel_symbol *local = qel_make_empty_symbol(file);
  local->name = ".Llocal";
  local->section = s;
  local->flags = sym_local;
  qel_symbol *debugging = qel_make_empty_symbol(file);
  debugging->name = "debug";
  debugging->section = s;
  debugging->flags = sym_debugging;
  qel_symbol *table[] = {kept, local, debugging, nullptr};
  ASSERT_TRUE(qel_set_symtab(file, table, 3));
  unsigned char byte = 7;
  ASSERT_TRUE(qel_set_section_contents(file, s, &byte, 0, 1));
  ASSERT_TRUE(qel_close(file));
  std::string text = slurp(dir.path + "/syms.srec");
  // The closing "$$ " comes straight after kept, so this prefix also proves that the local and the
  // debugging symbol were left out.
  std::string block = "$$ " + dir.path + "/syms.srec\r\n  kept $2010\r\n$$ \r\n";
  EXPECT_EQ(text.substr(0, block.size()), block);
}

TEST(srec_write, ChunkIsClampedToWhatARecordHolds) {
  temp_dir dir;
  // Chunk is global to the library. The checks below are EXPECTs, which do not leave the test on
  // failure, so the restore at the end is still reached.
  unsigned int saved = Chunk;
  // Zero is raised to one byte a record, so two bytes give two S1 records.
  Chunk = 0;
  std::string one = write_as(dir.path + "/one.srec", "srec", {{".data", 0x10, counting(2)}}, 0);
  EXPECT_EQ(record_types(one), (std::vector<std::string>{"S0", "S1", "S1", "S9"}));
  Chunk = 1000;
  std::string big = write_as(dir.path + "/big.srec", "srec", {{".data", 0x10, counting(300)}}, 0);
  // The writer stores the limited value back in Chunk. 252 data bytes, 2 address bytes and the
  // checksum make 255, the most a two-digit count can hold; 300 bytes then split into 252 and 48.
  EXPECT_EQ(Chunk, 252u);
  EXPECT_EQ(record_types(big), (std::vector<std::string>{"S0", "S1", "S1", "S9"}));
  Chunk = saved;
}

TEST(srec_write, WrittenFilesReadBack) {
  temp_dir dir;
  std::string path = dir.path + "/round.srec";
  std::vector<unsigned char> data = counting(100, 7);
  ASSERT_NE(write_as(path, "srec", {{".data", 0x123456, data}}, 0x123456), "");
  bool ok;
  // S-records carry no section names, so .data comes back as .sec1. The 100 bytes span several
  // touching records and must join into one section.
  EXPECT_EQ(contents_of(path, "srec", ".sec1", &ok), data);
  EXPECT_TRUE(ok);
}

}  // namespace
