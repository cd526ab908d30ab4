// Inflation of "ZLIB" section bodies: streams laid end to end, and sizes
// that do not match what the streams hold.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "qel/core/compress-zlib.h"

namespace {

// Returns one complete zlib stream, header and checksum included, so appending a second result
// gives two independent streams end to end.
std::vector<unsigned char> deflate_text(const std::string &text) {
  uLongf len = compressBound(text.size());
  std::vector<unsigned char> out(len);
  EXPECT_EQ(compress(out.data(), &len, reinterpret_cast<const Bytef *>(text.data()), text.size()), Z_OK);
  // compress() has replaced the capacity in len with the bytes written; without this cut, the
  // unused tail would follow the stream as garbage.
  out.resize(len);
  return out;
}

}  // namespace

// inflateReset clears the stream totals: a second stream must still land
// after the first one's output.
TEST(Inflate, TwoStreamsGiveTheirConcatenation) {
  std::vector<unsigned char> in = deflate_text("first part, ");
  std::vector<unsigned char> second = deflate_text("second part");
  in.insert(in.end(), second.begin(), second.end());
  std::string want = "first part, second part";
  // 12 + 11 = 23 bytes, so the second stream's output has to begin at offset 12.
  std::vector<unsigned char> out(want.size());
  ASSERT_TRUE(qel_zlib_inflate_streams(in.data(), in.size(), out.data(), out.size()));
  EXPECT_EQ(std::string(out.begin(), out.end()), want);
}

TEST(Inflate, SizeThatDoesNotMatchFails) {
  std::vector<unsigned char> in = deflate_text("twelve bytes");
  // One byte either side of the text's 12: the stream ends with a byte of 13 unfilled, or still
  // has output when 11 are full.
  std::vector<unsigned char> more(13), fewer(11);
  EXPECT_FALSE(qel_zlib_inflate_streams(in.data(), in.size(), more.data(), more.size()));
  EXPECT_FALSE(qel_zlib_inflate_streams(in.data(), in.size(), fewer.data(), fewer.size()));
}

TEST(Inflate, TrailingGarbageFails) {
  std::vector<unsigned char> in = deflate_text("payload");
  in.push_back(0x42);
  // Exactly the length of "payload", so only the extra input byte can cause the failure.
  std::vector<unsigned char> out(7);
  EXPECT_FALSE(qel_zlib_inflate_streams(in.data(), in.size(), out.data(), out.size()));
}

TEST(Deflate, RoundTrip) {
  std::string text(1000, 'q');
  std::vector<unsigned char> buf(qel_zlib_bound(text.size()));
  // Goes in as the buffer's capacity and comes back as the compressed length, which bounds the
  // input inflated below.
  uint64_t len = buf.size();
  ASSERT_TRUE(qel_zlib_compress(buf.data(), &len, reinterpret_cast<const unsigned char *>(text.data()), text.size()));
  std::vector<unsigned char> out(text.size());
  ASSERT_TRUE(qel_zlib_inflate_streams(buf.data(), len, out.data(), out.size()));
  EXPECT_EQ(std::string(out.begin(), out.end()), text);
}
