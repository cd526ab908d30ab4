// Intel HEX: the scan's sections and start address, its messages for bad
// input, and the writer's base, start and data records (the 64 KB cut).
#include "raw-test.h"

using namespace rawtest;

namespace {

// One input and what reading it must give. Each section is written as name, address and size in
// hexadecimal. The message is a part of the expected text, and an empty one demands that nothing
// is printed; the error code counts only for refused files.
struct scan_case {
  const char *name;
  std::string text;
  bool recognised;
  std::vector<std::string> sections;
  qel_vma start;
  const char *message;
  qel_error_code error;
};

const std::vector<unsigned> sixteen = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const std::string end_record = ":00000001FF\r\n";

// Bases add up: segment 0x1000 times 16 plus offset 0x20 gives 0x10020. A later linear base 0x1234
// with the segment set back to 0 gives 0x12340000 + 0x5678 = 0x12345678. A segmented start works
// the same way: 0x1000 times 16 plus 0x2345 is 0x12345.
std::vector<scan_case> scan_cases() {
  // The expected checksum makes the sum of all record bytes 0 modulo 256: 1 + 0 + 2 + 0 + 3 is 6,
  // so 250 is due where the file has 255. A short record is a bad value if a line end interrupts
  // it, but a truncated file if the file itself ends there.
  return {
      {"OnlyAnEndRecord", end_record, true, {}, 0, "", error_none},
      {"ContiguousRecordsMakeOneSection",
       ihex(0, 0, sixteen) + ihex(0, 0x10, sixteen) + end_record,
       true,
       {".sec1 0 20"},
       0,
       "",
       error_none},
      {"ABaseRecordBetweenMakesTwo",
       ihex(0, 0, sixteen) + ihex(4, 0, {0, 0}) + ihex(0, 0x10, sixteen) + end_record,
       true,
       {".sec1 0 10", ".sec2 10 10"},
       0,
       "",
       error_none},
      {"SegmentAndLinearBases",
       ihex(2, 0, {0x10, 0}) + ihex(0, 0x20, {1}) + ihex(4, 0, {0x12, 0x34}) + ihex(2, 0, {0, 0}) +
           ihex(0, 0x5678, {2}) + end_record,
       true,
       {".sec1 10020 1", ".sec2 12345678 1"},
       0,
       "",
       error_none},
      {"StartRecords", ihex(3, 0, {0x10, 0x00, 0x23, 0x45}) + end_record, true, {}, 0x12345, "", error_none},
      {"LinearStart", ihex(5, 0, {0x00, 0x12, 0x34, 0x56}) + end_record, true, {}, 0x123456, "", error_none},
      {"TheEndRecordGivesAStartOfZero", ":00123401B9\r\n", true, {}, 0x1234, "", error_none},
      {"AnEmptyDataRecordMakesNoSection", ihex(0, 0x40, {}) + end_record, true, {}, 0, "", error_none},
      {"NothingAfterTheEndIsRead", end_record + "garbage", true, {}, 0, "", error_none},
      {"BadChecksumOnTheThirdLine",
       ihex(0, 0, {1}) + ihex(0, 1, {2}) + ":0100020003FF\r\n",
       false,
       {},
       0,
       ":3: bad checksum in Intel Hex file (expected 250, found 255)",
       error_bad_value},
      {"UnexpectedCharacter",
       end_record.substr(0, 0) + ihex(0, 0, {1}) + "x",
       false,
       {},
       0,
       ":2: unexpected character `x' in Intel Hex file",
       error_bad_value},
      {"NonHexDigit", ihex(0, 0, {1}) + ":01000000G1FE\r\n", false, {}, 0, "unexpected character `G'", error_bad_value},
      {"BadSegmentLength",
       ihex(2, 0, {1}) + end_record,
       false,
       {},
       0,
       ":1: bad extended address record length in Intel Hex file",
       error_bad_value},
      {"BadStartLength",
       ihex(3, 0, {1}) + end_record,
       false,
       {},
       0,
       ":1: bad extended start address length in Intel Hex file",
       error_bad_value},
      {"BadLinearLength",
       ihex(4, 0, {1}) + end_record,
       false,
       {},
       0,
       ":1: bad extended linear address record length in Intel Hex file",
       error_bad_value},
      {"BadLinearStartLength",
       ihex(5, 0, {1, 2, 3}) + end_record,
       false,
       {},
       0,
       ":1: bad extended linear start address length in Intel Hex file",
       error_bad_value},
      {"UnknownType",
       ihex(0, 0, {1}) + ihex(6, 0, {}) + end_record,
       false,
       {},
       0,
       ":2: unrecognized ihex type 6 in Intel Hex file",
       error_bad_value},
      {"ARecordShorterThanItsLength",
       ":10000000AABB\r\n" + end_record,
       false,
       {},
       0,
       ":1: Intel Hex record shorter than its length",
       error_bad_value},
      {"ARecordCutByTheEnd",
       ":10000000AABB",
       false,
       {},
       0,
       ":1: Intel Hex record shorter than its length",
       error_file_truncated},
  };
}

// GoogleTest finds this function by the argument's type and uses it to print a case, which
// otherwise would appear as a dump of raw bytes.
void PrintTo(const scan_case &c, std::ostream *os) {
  *os << c.name;
}

class ihex_scan : public ::testing::TestWithParam<scan_case> {};

TEST_P(ihex_scan, GivesItsSectionsOrItsMessage) {
  const scan_case &c = GetParam();
  temp_dir dir;
  // No format is named, so the file has to be identified by its contents.
  read_result r = read_as(dir.file("in.hex", c.text), nullptr);
  EXPECT_EQ(r.recognised, c.recognised) << r.messages;
  EXPECT_EQ(r.sections, c.sections);
  EXPECT_EQ(r.start, c.start);
  if (!c.recognised)
    EXPECT_EQ(r.error, c.error) << qel_errmsg(r.error);
  // A search for a part of the text is enough here, because the message is preceded by the path of
  // the temporary file.
  if (*c.message != '\0')
    EXPECT_NE(r.messages.find(c.message), std::string::npos) << r.messages;
  else
    EXPECT_EQ(r.messages, "");
}

// The case names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(cases, ihex_scan, ::testing::ValuesIn(scan_cases()),
                         [](const ::testing::TestParamInfo<scan_case> &i) { return i.param.name; });

TEST(ihex_read, ContentsStopAtTheSectionAndNeverPassIt) {
  temp_dir dir;
  // The second record starts at 0x110, exactly where the sixteen bytes at 0x100 end, so both form
  // one section of 17 bytes and the read has to cross from one record into the next.
  std::string path = dir.file("in.hex", ihex(0, 0x100, sixteen) + ihex(0, 0x110, {0xaa}) + end_record);
  bool ok;
  std::vector<unsigned char> bytes = contents_of(path, "ihex", ".sec1", &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(bytes.size(), 17u);
  EXPECT_EQ(bytes[15], 15);
  EXPECT_EQ(bytes[16], 0xaa);
}

TEST(ihex_read, AShortFileIsNotIntelHex) {
  temp_dir dir;
  // Five characters are fewer than the nine that a colon, length, address and type take up. Even
  // with the format named, this counts as not recognised rather than as a bad value.
  read_result r = read_as(dir.file("short.hex", ":0000"), "ihex");
  EXPECT_FALSE(r.recognised);
  EXPECT_EQ(r.error, error_file_not_recognized);
}

struct write_case {
  const char *name;
  qel_vma address;
  size_t size;
  // With 0 no start record is written, as the rows without one show.
  qel_vma start;
  std::vector<std::string> records;  // each record without its data and checksum: ":LLAAAATT"
};

TEST(ihex_write, BaseStartAndDataRecords) {
  // Data records hold up to 16 bytes and never cross a 64 KB limit: from 0xfff8 only 8 bytes fit,
  // then a new base is written and 16 + 16 follow. A start up to 20 bits long uses type 3, a
  // longer one type 5, both after the data. In the last row the second segment record clears the
  // old base before the linear one, because a reader adds the two.
  const write_case cases[] = {
      {"FortyBytesAt0xfff8", 0xfff8, 40, 0, {":08FFF800", ":02000002", ":10000000", ":10001000", ":00000001"}},
      {"At0x12345678", 0x12345678, 4, 0, {":02000004", ":04567800", ":00000001"}},
      {"SegmentStart", 0x100, 1, 0x12345, {":01010000", ":04000003", ":00000001"}},
      {"LinearStart", 0x100, 1, 0x123456, {":01010000", ":04000005", ":00000001"}},
      {"SegmentThenLinear",
       0xffff0,
       32,
       0,
       {":02000002", ":10FFF000", ":02000002", ":02000004", ":10000000", ":00000001"}},
  };
  temp_dir dir;
  for (const write_case &c : cases) {
    std::string text = write_as(dir.path + "/out.hex", "ihex", {{".data", c.address, counting(c.size)}}, c.start);
    std::vector<std::string> records;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find("\r\n", at);
      // Nine characters cover the colon, length, address and type; data and checksum are left to
      // the next test.
      records.push_back(text.substr(at, 9));
      at = end + 2;
    }
    EXPECT_EQ(records, c.records) << c.name << "\n" << text;
  }
}

TEST(ihex_write, RecordBytes) {
  temp_dir dir;
  std::string text = write_as(dir.path + "/a.hex", "ihex", {{".data", 0xfff8, counting(40)}}, 0x12345);
  // The address 0x10000 needs segment 0x1000. The bytes 02, 02 and 10 add up to 0x14, and 0x100
  // minus 0x14 is the checksum EC.
  EXPECT_NE(text.find(":020000021000EC\r\n"), std::string::npos) << text;
  // The segment takes only the top four of the 20 address bits, so 0x12345 is split into 0x1000
  // and 0x2345.
  EXPECT_NE(text.find(ihex(3, 0, {0x10, 0x00, 0x23, 0x45})), std::string::npos) << text;
  text = write_as(dir.path + "/b.hex", "ihex", {{".data", 0x12345678, counting(1)}}, 0x123456);
  EXPECT_NE(text.find(":020000041234B4\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(ihex(5, 0, {0x00, 0x12, 0x34, 0x56})), std::string::npos) << text;
  // The end record has 13 characters including its line end and must be the last thing in the
  // file.
  EXPECT_EQ(text.substr(text.size() - 13), end_record);
}

TEST(ihex_write, AnAddressBeyondThirtyTwoBitsIsRefused) {
  temp_dir dir;
  std::string messages;
  qel_error_code error;
  // This is the first address that a 16-bit linear base and a 16-bit offset cannot express. The
  // write fails and the helper returns an empty text.
  EXPECT_EQ(write_as(dir.path + "/out.hex", "ihex", {{".data", 0x100000000ull, {1}}}, 0, &messages, &error), "");
  EXPECT_EQ(error, error_bad_value);
  EXPECT_NE(messages.find("out.hex: address 0x0000000100000000 out of range for Intel Hex file"), std::string::npos)
      << messages;
}

TEST(ihex_write, WrittenFilesReadBack) {
  temp_dir dir;
  std::string path = dir.path + "/round.hex";
  // 300 bytes make 18 full records and one of 12, so the comparison also covers a shorter last
  // record.
  std::vector<unsigned char> data = counting(300, 3);
  ASSERT_NE(write_as(path, "ihex", {{".data", 0x1000, data}}, 0), "");
  bool ok;
  // The format stores no section names, so ".data" comes back as ".sec1".
  EXPECT_EQ(contents_of(path, "ihex", ".sec1", &ok), data);
  EXPECT_TRUE(ok);
}

}  // namespace
