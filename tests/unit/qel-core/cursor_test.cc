// The bounded cursor at the end of its span: every read that exactly fits
// succeeds, every read one byte short fails without moving and without
// changing its out value, and nothing reads outside the span (each span is
// a heap block of exactly its size, so the sanitizer build sees a byte read
// past it). Also the overflow-checked size arithmetic at the limits of
// uint64_t.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "qel/core/cursor.h"

namespace {

using bytes = std::vector<qel_byte>;
constexpr uint64_t max64 = std::numeric_limits<uint64_t>::max();

// A heap copy of `b` of exactly its size (at least one byte is allocated so
// that even an empty span has a real address; the size stays 0).
struct exact_bytes {
  std::unique_ptr<qel_byte[]> block;
  qel_size size;
  explicit exact_bytes(const bytes &b) : block(new qel_byte[b.empty() ? 1 : b.size()]), size(b.size()) {
    std::copy(b.begin(), b.end(), block.get());
  }
  qel_span span() const { return {block.get(), size}; }
};

// ---- Fixed-width numbers ----

// Reads through one of the cursor's readers, widened to 64 bits.
using fixed_reader = bool (*)(qel_cursor &c, uint64_t *value);

template <typename T, bool (qel_cursor::*read)(T *)> bool via(qel_cursor &c, uint64_t *value) {
  T v{};
  if (!(c.*read)(&v))
    return false;
  *value = static_cast<uint64_t>(static_cast<std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>(v));
  return true;
}
template <typename T, bool (qel_cursor::*read)(T *, qel_endian), qel_endian order>
bool via_order(qel_cursor &c, uint64_t *value) {
  T v{};
  if (!(c.*read)(&v, order))
    return false;
  *value = v;
  return true;
}
template <unsigned int width> bool via_uint(qel_cursor &c, uint64_t *value) {
  return c.uint(width, value);
}
template <unsigned int width> bool via_sint(qel_cursor &c, uint64_t *value) {
  int64_t v = 0;
  if (!c.sint(width, &v))
    return false;
  *value = static_cast<uint64_t>(v);
  return true;
}

struct fixed_case {
  const char *name;
  qel_size width;
  fixed_reader read;
  qel_endian order;  // of the cursor
  uint64_t value;    // of the bytes 0x81 0x82 ... from the position
};

const fixed_case fixed_cases[] = {
    {"u8", 1, via<uint8_t, &qel_cursor::u8>, endian_little, 0x81},
    {"u16_little", 2, via<uint16_t, &qel_cursor::u16>, endian_little, 0x8281},
    {"u16_big", 2, via<uint16_t, &qel_cursor::u16>, endian_big, 0x8182},
    {"u16_unknown_order_reads_big", 2, via<uint16_t, &qel_cursor::u16>, endian_unknown, 0x8182},
    {"u16_big_read_of_little_cursor", 2, via_order<uint16_t, &qel_cursor::u16, endian_big>, endian_little, 0x8182},
    {"u16_little_read_of_big_cursor", 2, via_order<uint16_t, &qel_cursor::u16, endian_little>, endian_big, 0x8281},
    {"u32_little", 4, via<uint32_t, &qel_cursor::u32>, endian_little, 0x84838281},
    {"u32_big", 4, via<uint32_t, &qel_cursor::u32>, endian_big, 0x81828384},
    {"u32_big_read_of_little_cursor", 4, via_order<uint32_t, &qel_cursor::u32, endian_big>, endian_little, 0x81828384},
    {"u32_little_read_of_big_cursor", 4, via_order<uint32_t, &qel_cursor::u32, endian_little>, endian_big, 0x84838281},
    {"u64_little", 8, via<uint64_t, &qel_cursor::u64>, endian_little, 0x8887868584838281},
    {"u64_big", 8, via<uint64_t, &qel_cursor::u64>, endian_big, 0x8182838485868788},
    {"u64_big_read_of_little_cursor", 8, via_order<uint64_t, &qel_cursor::u64, endian_big>, endian_little,
     0x8182838485868788},
    {"u64_little_read_of_big_cursor", 8, via_order<uint64_t, &qel_cursor::u64, endian_little>, endian_big,
     0x8887868584838281},
    {"s8", 1, via<int8_t, &qel_cursor::s8>, endian_little, 0xffffffffffffff81},
    {"s16_little", 2, via<int16_t, &qel_cursor::s16>, endian_little, 0xffffffffffff8281},
    {"s16_big", 2, via<int16_t, &qel_cursor::s16>, endian_big, 0xffffffffffff8182},
    {"s32_little", 4, via<int32_t, &qel_cursor::s32>, endian_little, 0xffffffff84838281},
    {"s32_big", 4, via<int32_t, &qel_cursor::s32>, endian_big, 0xffffffff81828384},
    {"s64_little", 8, via<int64_t, &qel_cursor::s64>, endian_little, 0x8887868584838281},
    {"s64_big", 8, via<int64_t, &qel_cursor::s64>, endian_big, 0x8182838485868788},
    {"uint_1", 1, via_uint<1>, endian_big, 0x81},
    {"uint_2", 2, via_uint<2>, endian_big, 0x8182},
    {"uint_4", 4, via_uint<4>, endian_little, 0x84838281},
    {"uint_8", 8, via_uint<8>, endian_big, 0x8182838485868788},
    {"sint_1", 1, via_sint<1>, endian_little, 0xffffffffffffff81},
    {"sint_2", 2, via_sint<2>, endian_big, 0xffffffffffff8182},
    {"sint_4", 4, via_sint<4>, endian_little, 0xffffffff84838281},
    {"sint_8", 8, via_sint<8>, endian_big, 0x8182838485868788},
};

// The bytes 0x81 0x82 ... of `width` bytes after a prefix of `prefix` bytes.
bytes numbered(qel_size prefix, qel_size width) {
  bytes b(prefix, 0x55);
  for (qel_size i = 0; i < width; i++)
    b.push_back(static_cast<qel_byte>(0x81 + i));
  return b;
}

}  // namespace

// Fault caught: a read that passes the end of its span by one byte, one
// that refuses a read ending exactly at the end, a failed read that moves
// or writes its out value, or a byte order taken from the wrong place.
TEST(Cursor, FixedWidthReadsAtTheEndOfTheSpan) {
  for (const fixed_case &c : fixed_cases) {
    SCOPED_TRACE(c.name);
    for (qel_size prefix : {qel_size{0}, qel_size{3}}) {
      exact_bytes fits(numbered(prefix, c.width));
      qel_cursor exact(fits.span(), c.order);
      ASSERT_TRUE(exact.skip(prefix));
      uint64_t value = 0;
      EXPECT_TRUE(c.read(exact, &value));
      EXPECT_EQ(value, c.value);
      EXPECT_TRUE(exact.at_end());
      EXPECT_EQ(exact.remaining(), 0u);

      // At the end nothing more is read, and the value is left alone.
      value = 7;
      EXPECT_FALSE(c.read(exact, &value));
      EXPECT_EQ(value, 7u);
      EXPECT_EQ(exact.position(), prefix + c.width);

      exact_bytes short_of(numbered(prefix, c.width - 1));
      qel_cursor cut(short_of.span(), c.order);
      ASSERT_TRUE(cut.skip(prefix));
      EXPECT_FALSE(c.read(cut, &value));
      EXPECT_EQ(value, 7u);
      EXPECT_EQ(cut.position(), prefix);
    }
  }
}

TEST(Cursor, WidthsOtherThanOneTwoFourAndEightAreRefused) {
  exact_bytes b(numbered(0, 8));
  qel_cursor c(b.span(), endian_little);
  uint64_t u = 9;
  int64_t s = 9;
  for (unsigned int width : {0u, 3u, 5u, 6u, 7u, 16u}) {
    EXPECT_FALSE(c.uint(width, &u)) << width;
    EXPECT_FALSE(c.sint(width, &s)) << width;
  }
  EXPECT_EQ(u, 9u);
  EXPECT_EQ(s, 9);
  EXPECT_EQ(c.position(), 0u);
}

// ---- LEB128 ----

namespace {

struct leb128_case {
  const char *name;
  bytes data;
  bool complete;    // uleb128, sleb128 and skip_leb128 succeed
  qel_size length;  // bytes taken by the readers that succeed
  uint64_t unsigned_value;
  int64_t signed_value;
};

const leb128_case leb128_cases[] = {
    {"one_byte", {0x02}, true, 1, 2, 2},
    {"three_bytes", {0xe5, 0x8e, 0x26}, true, 3, 624485, 624485},
    {"minus_one", {0x7f}, true, 1, 0x7f, -1},
    {"minus_128", {0x80, 0x7f}, true, 2, 0x3f80, -128},
    {"bits_past_64_dropped", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, true, 11, max64, -1},
    {"ten_bytes_of_zero_groups", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, true, 10, 0, 0},
    // The end of the span cuts these off: only the readers "to the end"
    // take them, as far as they go.
    {"cut_after_one_byte", {0x80}, false, 1, 0, 0},
    {"cut_with_sign_bit", {0xc0}, false, 1, 0x40, -64},
    {"cut_after_three_bytes", {0xe5, 0x8e, 0xe6}, false, 3, 0x198765, -0x6789b},
    {"cut_after_eleven_bytes",
     {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
     false,
     11,
     max64,
     -1},
    {"empty", {}, false, 0, 0, 0},
};

}  // namespace

// Fault caught: a LEB128 number read past the end of its span, a number
// cut off by the end taken as whole, a failed read that moves, or the
// readers "to the end" refusing a cut number they have always accepted.
TEST(Cursor, Leb128ReadsRunningIntoTheEnd) {
  for (const leb128_case &c : leb128_cases) {
    SCOPED_TRACE(c.name);
    exact_bytes b(c.data);
    const qel_cursor start(b.span(), endian_big);

    qel_cursor u = start, s = start, k = start;
    uint64_t uv = 99;
    int64_t sv = 99;
    EXPECT_EQ(u.uleb128(&uv), c.complete);
    EXPECT_EQ(s.sleb128(&sv), c.complete);
    EXPECT_EQ(k.skip_leb128(), c.complete);
    if (c.complete) {
      EXPECT_EQ(uv, c.unsigned_value);
      EXPECT_EQ(sv, c.signed_value);
      EXPECT_EQ(u.position(), c.length);
      EXPECT_EQ(s.position(), c.length);
      EXPECT_EQ(k.position(), c.length);
    } else {
      EXPECT_EQ(uv, 99u);
      EXPECT_EQ(sv, 99);
      EXPECT_EQ(u.position(), 0u);
      EXPECT_EQ(s.position(), 0u);
      EXPECT_EQ(k.position(), 0u);
    }

    qel_cursor ue = start, se = start;
    uv = 99;
    sv = 99;
    bool any = c.length != 0;
    EXPECT_EQ(ue.uleb128_to_end(&uv), any);
    EXPECT_EQ(se.sleb128_to_end(&sv), any);
    EXPECT_EQ(uv, any ? c.unsigned_value : 99u);
    EXPECT_EQ(sv, any ? c.signed_value : 99);
    EXPECT_EQ(ue.position(), c.length);
    EXPECT_EQ(se.position(), c.length);
  }
}

TEST(Cursor, Leb128AfterOtherFieldsStopsAtTheSpanNotAtTheBuffer) {
  // The span ends before the buffer does: the byte after it is not read.
  exact_bytes b({0x10, 0x80, 0x80, 0x01});
  qel_cursor c(qel_span{b.span().data, 3}, endian_little);
  uint8_t first = 0;
  ASSERT_TRUE(c.u8(&first));
  uint64_t v = 5;
  EXPECT_FALSE(c.uleb128(&v));
  EXPECT_EQ(c.position(), 1u);
  EXPECT_TRUE(c.uleb128_to_end(&v));
  EXPECT_EQ(v, 0u);
  EXPECT_TRUE(c.at_end());
}

// ---- Strings, skips, seeks and sub-spans ----

namespace {

struct string_case {
  const char *name;
  std::string data;  // the span's bytes (NULs included)
  qel_size from;
  bool found;
  std::string text;
};

const string_case string_cases[] = {
    {"nul_is_the_last_byte", std::string("abc\0", 4), 0, true, "abc"},
    {"empty_string", std::string("\0", 1), 0, true, ""},
    {"second_string", std::string("ab\0cd\0", 6), 3, true, "cd"},
    {"no_nul", "abc", 0, false, ""},
    {"no_nul_after_position", std::string("a\0bc", 4), 2, false, ""},
    {"at_the_end", std::string("a\0", 2), 2, false, ""},
    {"empty_span", "", 0, false, ""},
};

}  // namespace

// Fault caught: a string read past the end of its span in search of a NUL,
// or a cursor moved by a string that has none.
TEST(Cursor, StringsWithAndWithoutTheirNul) {
  for (const string_case &c : string_cases) {
    SCOPED_TRACE(c.name);
    exact_bytes b(bytes(c.data.begin(), c.data.end()));
    qel_cursor cur(b.span(), endian_little);
    ASSERT_TRUE(cur.seek(c.from));
    std::string_view text = "unchanged";
    EXPECT_EQ(cur.cstring(&text), c.found);
    if (c.found) {
      EXPECT_EQ(text, c.text);
      EXPECT_EQ(text.data()[text.size()], '\0');
      EXPECT_EQ(cur.position(), c.from + c.text.size() + 1);
    } else {
      EXPECT_EQ(text, "unchanged");
      EXPECT_EQ(cur.position(), c.from);
    }
  }
}

// Fault caught: a skip, seek, alignment or sub-span that passes the end
// (or wraps around with a huge count) and leaves the cursor outside.
TEST(Cursor, MovesUpToTheEndAndNoFurther) {
  exact_bytes b(numbered(0, 6));
  qel_cursor c(b.span(), endian_little);

  EXPECT_TRUE(c.skip(0));
  EXPECT_FALSE(c.skip(7));
  EXPECT_FALSE(c.skip(max64));
  EXPECT_EQ(c.position(), 0u);
  EXPECT_TRUE(c.skip(6));
  EXPECT_TRUE(c.at_end());
  EXPECT_FALSE(c.skip(1));
  EXPECT_EQ(c.here(), c.end());

  EXPECT_FALSE(c.seek(7));
  EXPECT_FALSE(c.seek(max64));
  EXPECT_EQ(c.position(), 6u);
  EXPECT_TRUE(c.seek(1));
  EXPECT_EQ(c.remaining(), 5u);

  // Alignment counts from the start of the span.
  EXPECT_TRUE(c.align(4));
  EXPECT_EQ(c.position(), 4u);
  EXPECT_TRUE(c.align(4));
  EXPECT_EQ(c.position(), 4u);
  ASSERT_TRUE(c.skip(1));
  EXPECT_FALSE(c.align(8));
  EXPECT_EQ(c.position(), 5u);
  EXPECT_TRUE(c.align(6));
  EXPECT_TRUE(c.at_end());

  ASSERT_TRUE(c.seek(2));
  c.skip_to_end();
  EXPECT_EQ(c.position(), 6u);
  EXPECT_TRUE(c.at_end());
}

TEST(Cursor, SubSpansAndChildCursorsEndWhereTheyWereCut) {
  exact_bytes b(numbered(0, 8));
  qel_cursor c(b.span(), endian_big);
  ASSERT_TRUE(c.skip(2));

  qel_span span{nullptr, 99};
  EXPECT_FALSE(c.take(7, &span));
  EXPECT_FALSE(c.take(max64, &span));
  EXPECT_EQ(span.data, nullptr);
  EXPECT_EQ(c.position(), 2u);

  qel_cursor child;
  EXPECT_FALSE(c.sub(7, &child));
  EXPECT_EQ(child.size(), 0u);
  EXPECT_EQ(c.position(), 2u);

  // A child of the next four bytes: its positions count from its first
  // byte, it keeps the byte order, and it cannot read into what follows.
  ASSERT_TRUE(c.sub(4, &child));
  EXPECT_EQ(c.position(), 6u);
  EXPECT_EQ(child.position(), 0u);
  EXPECT_EQ(child.size(), 4u);
  EXPECT_EQ(child.order(), endian_big);
  uint16_t half = 0;
  ASSERT_TRUE(child.u16(&half));
  EXPECT_EQ(half, 0x8384);
  uint32_t word = 0;
  EXPECT_FALSE(child.u32(&word));
  EXPECT_EQ(child.position(), 2u);

  // The rest, exactly.
  ASSERT_TRUE(c.take(2, &span));
  EXPECT_EQ(span.data, b.span().data + 6);
  EXPECT_EQ(span.size, 2u);
  EXPECT_TRUE(c.at_end());
  EXPECT_TRUE(c.take(0, &span));
  EXPECT_EQ(span.size, 0u);
}

// ---- Overflow-checked size arithmetic ----

namespace {

struct range_case {
  uint64_t offset, size, total;
  bool fits;
};

const range_case range_cases[] = {
    {0, 0, 0, true},
    {0, max64, max64, true},
    {max64, 0, max64, true},
    {1, max64, max64, false},  // the end wraps around to 0
    {max64, 1, max64, false},
    {max64, max64, max64, false},
    {max64, 0, max64 - 1, false},
    {8, 8, 16, true},
    {8, 9, 16, false},
    {17, 0, 16, false},
};

}  // namespace

// Fault caught: an offset and a size read from a file whose sum wraps
// around and so passes a bounds test.
TEST(SizeArithmetic, AtTheLimitsOfUint64) {
  uint64_t r = 0;
  EXPECT_FALSE(qel_add_overflows(max64, uint64_t{0}, &r));
  EXPECT_EQ(r, max64);
  EXPECT_TRUE(qel_add_overflows(max64, uint64_t{1}, &r));
  EXPECT_EQ(r, 0u);
  EXPECT_TRUE(qel_add_overflows(max64, max64, &r));
  EXPECT_FALSE(qel_add_overflows(max64 - 5, uint64_t{5}, &r));
  EXPECT_EQ(r, max64);

  EXPECT_FALSE(qel_mul_overflows(max64, uint64_t{1}, &r));
  EXPECT_EQ(r, max64);
  EXPECT_FALSE(qel_mul_overflows(uint64_t{0}, max64, &r));
  EXPECT_EQ(r, 0u);
  EXPECT_TRUE(qel_mul_overflows(uint64_t{1} << 32, uint64_t{1} << 32, &r));
  EXPECT_FALSE(qel_mul_overflows(uint64_t{0xffffffff}, uint64_t{0x100000001}, &r));
  EXPECT_EQ(r, max64);
  EXPECT_TRUE(qel_mul_overflows(max64 / 2 + 1, uint64_t{2}, &r));

  // A narrower result type is checked in its own width.
  uint32_t narrow = 0;
  EXPECT_TRUE(qel_add_overflows(uint32_t{0xffffffff}, 1, &narrow));
  EXPECT_FALSE(qel_add_overflows(uint64_t{0xfffffffe}, 1, &narrow));
  EXPECT_EQ(narrow, 0xffffffffu);
  EXPECT_TRUE(qel_mul_overflows(uint64_t{0x10000}, 0x10000, &narrow));

  for (const range_case &c : range_cases) {
    EXPECT_EQ(qel_range_fits(c.offset, c.size, c.total), c.fits) << c.offset << " " << c.size << " " << c.total;
    EXPECT_EQ((qel_span{nullptr, c.total}.contains(c.offset, c.size)), c.fits);
  }
}
