// Byte-order access, LEB128, log2 and the heap allocators.
#include "qel-test.h"

namespace {

// Drives the byte-order accessors from one table: a row gives the stored bytes and the 64-bit
// pattern they stand for, get reads the bytes and put writes them back. Signed rows hold the
// sign-extended pattern, so big-endian 80 00 is expected as 0xffffffffffff8000. The later tests
// share no state and compare exact results, lengths or errors for literal inputs. The last one
// depends on its order: map, release, then read again.
struct order_case {
  int bits;
  bool big;
  bool is_signed;
  qel_byte bytes[8];
  uint64_t value;
};

// Every group of accessors, in both orders, signed and unsigned.
const order_case order_cases[] = {
    {16, true, false, {0x80, 0x01}, 0x8001},
    {16, false, false, {0x01, 0x80}, 0x8001},
    {16, true, true, {0x80, 0x00}, static_cast<uint64_t>(-32768)},
    {16, false, true, {0xff, 0xff}, static_cast<uint64_t>(-1)},
    {32, true, false, {0xde, 0xad, 0xbe, 0xef}, 0xdeadbeef},
    {32, false, false, {0xef, 0xbe, 0xad, 0xde}, 0xdeadbeef},
    {32, true, true, {0x80, 0, 0, 1}, static_cast<uint64_t>(int64_t{-2147483647})},
    {32, false, true, {0xff, 0xff, 0xff, 0xff}, static_cast<uint64_t>(-1)},
    {64, true, false, {1, 2, 3, 4, 5, 6, 7, 8}, 0x0102030405060708},
    {64, false, false, {8, 7, 6, 5, 4, 3, 2, 1}, 0x0102030405060708},
    {64, true, true, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}, static_cast<uint64_t>(-2)},
    {64, false, true, {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, static_cast<uint64_t>(-2)},
};

// The casts turn a negative signed result into its 64-bit two's complement pattern, so one
// unsigned comparison serves signed and unsigned rows.
uint64_t get(const order_case &c, const qel_byte *p) {
  switch (c.bits) {
  case 16:
    return c.is_signed ? static_cast<uint64_t>(c.big ? qel_getb_signed_16(p) : qel_getl_signed_16(p))
                       : (c.big ? qel_getb16(p) : qel_getl16(p));
  case 32:
    return c.is_signed ? static_cast<uint64_t>(c.big ? qel_getb_signed_32(p) : qel_getl_signed_32(p))
                       : (c.big ? qel_getb32(p) : qel_getl32(p));
  default:
    return c.is_signed ? static_cast<uint64_t>(c.big ? qel_getb_signed_64(p) : qel_getl_signed_64(p))
                       : (c.big ? qel_getb64(p) : qel_getl64(p));
  }
}

// Takes the full 64-bit pattern even for narrow widths; the 16-bit row for -32768 passes
// 0xffffffffffff8000 and must still store just 80 00.
void put(const order_case &c, uint64_t v, qel_byte *p) {
  switch (c.bits) {
  case 16: return c.big ? qel_putb16(v, p) : qel_putl16(v, p);
  case 32: return c.big ? qel_putb32(v, p) : qel_putl32(v, p);
  default: return c.big ? qel_putb64(v, p) : qel_putl64(v, p);
  }
}

}  // namespace

TEST(ByteOrder, EveryAccessorInBothOrdersAtAnyAlignment) {
  for (const order_case &c : order_cases) {
    // Nine bytes leave room for the one-byte offset plus the widest, eight-byte value.
    qel_byte buf[9] = {};
    memcpy(buf + 1, c.bytes, static_cast<size_t>(c.bits / 8));  // misaligned on purpose
    EXPECT_EQ(get(c, buf + 1), c.value) << c.bits << c.big << c.is_signed;
    qel_byte out[9] = {};
    put(c, c.value, out + 1);
    EXPECT_EQ(memcmp(out + 1, c.bytes, static_cast<size_t>(c.bits / 8)), 0) << c.bits << c.big;
    // Both sides are cut to the field width, so bits above it don't matter: for 16 bits the mask
    // is 0xffff. Width 64 has its own case because shifting a 64-bit value by 64 is undefined.
    EXPECT_EQ(qel_get_bits(buf + 1, c.bits, c.big) & (c.bits == 64 ? ~0ull : ((1ull << c.bits) - 1)),
              c.value & (c.bits == 64 ? ~0ull : ((1ull << c.bits) - 1)));
  }
}

TEST(ByteOrder, VectorSlotsUseTheirOrder) {
  qel_byte b[4] = {1, 2, 3, 4};
  EXPECT_EQ(qel_elf32_big_generic_vec.get_32(b), 0x01020304u);
  EXPECT_EQ(qel_elf32_little_generic_vec.header_get_32(b), 0x04030201u);
  EXPECT_EQ(srec_vec.get_16(b), 0x0102u);  // unknown byte order reads big-endian
}

TEST(Leb128, ReadersStopAtTheEndPointer) {
  const qel_byte u[] = {0xe5, 0x8e, 0x26};
  unsigned int len = 0;
  // The low seven bits of each byte add up from the bottom: 0x65 + (0x0e << 7) + (0x26 << 14) =
  // 101 + 1792 + 622592.
  EXPECT_EQ(read_unsigned_leb128(nullptr, u, &len, u + 3), 624485u);
  EXPECT_EQ(len, 3u);
  const qel_byte s[] = {0x7f};
  // Bit 6 of the last byte is the sign, so seven one bits read as -1 and not 127.
  EXPECT_EQ(read_signed_leb128(nullptr, s, &len, s + 1), -1);
  EXPECT_EQ(len, 1u);
  // A number cut off by the end of the data takes only the bytes there.
  const qel_byte cut[] = {0x80, 0x80, 0x80, 0x01};
  EXPECT_EQ(read_unsigned_leb128(nullptr, cut, &len, cut + 2), 0u);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(read_unsigned_leb128(nullptr, cut, &len, cut), 0u);
  EXPECT_EQ(len, 0u);
  // Groups beyond 64 bits are dropped.
  const qel_byte longer[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
  // Nine groups fill 63 bits and the tenth supplies bit 63; the eleventh adds nothing to the value
  // but still counts in the length.
  EXPECT_EQ(read_unsigned_leb128(nullptr, longer, &len, longer + sizeof longer), ~0ull);
  EXPECT_EQ(len, 11u);
}

TEST(Log2, SmallestPowerNotBelow) {
  EXPECT_EQ(qel_log2(0), 0u);
  EXPECT_EQ(qel_log2(1), 0u);
  // The result rounds up: 4 is below 5, so the answer is the exponent of 8.
  EXPECT_EQ(qel_log2(5), 3u);
  EXPECT_EQ(qel_log2(8), 3u);
  EXPECT_EQ(qel_log2(~0ull), 64u);
}

TEST(Allocation, OversizedRequestsFailWithNoMemory) {
  EXPECT_EQ(qel_malloc(uint64_t{1} << 32), nullptr);
  EXPECT_EQ(qel_get_error(), error_no_memory);
  // The product is 2^65, which wraps to 0 in 64 bits; without an overflow check it would pass for
  // a tiny request.
  EXPECT_EQ(qel_malloc2(uint64_t{1} << 33, uint64_t{1} << 32), nullptr);
  void *p = qel_zmalloc2(4, 4);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<unsigned char *>(p)[15], 0);
  free(p);
}

// Releasing the pages of a mapped member (and of a whole mapped file) must
// lose no byte: what is read afterwards, through the map and through reads,
// is what the file holds, for the member and for its neighbours on shared
// pages.
TEST(ReleasedPages, AreReadAgainWithTheSameBytes) {
  qeltest::temp_dir dir;
  std::string bytes;
  // Since 7 * 4096 is a multiple of 256, the first term alone would make all pages equal; adding
  // the page number makes each differ, so a mixed-up page is noticed.
  for (int i = 0; i < 40 * 4096 + 123; i++)
    bytes += static_cast<char>((i * 7 + i / 4096) & 0xff);
  std::string path = dir.file("lib.a", bytes);
  qel_file *archive = qel_openr(path.c_str(), nullptr);
  ASSERT_NE(archive, nullptr);
  qel_file *member = _qel_new_qel_contained_in(archive);
  archive_member_data data{};
  data.parsed_size = 20 * 4096 + 77;  // large enough to be given back
  member->member_data = &data;
  // The member covers file offsets 4596 up to 86593, so with 4096-byte pages it shares its first
  // and last page with its neighbours.
  member->origin = 4096 + 500;
  const qel_byte *all = qel_mapped_contents(archive, 0, bytes.size());
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(all), bytes.size()), bytes);

  qel_release_mapped_pages(member);
  const qel_byte *mine = qel_mapped_contents(member, 0, data.parsed_size);
  // The member's contents must be a view into the archive's mapping, not a copy.
  ASSERT_EQ(mine, all + member->origin);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(mine), data.parsed_size),
            bytes.substr(member->origin, data.parsed_size));
  char buf[100];
  // Positions count from the member's start, so this reads at file offset 8596.
  ASSERT_EQ(qel_seek(member, 4000, SEEK_SET), 0);
  ASSERT_EQ(qel_bread(buf, sizeof buf, member), sizeof buf);
  EXPECT_EQ(std::string(buf, sizeof buf), bytes.substr(member->origin + 4000, sizeof buf));

  qel_release_mapped_pages(archive);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(all), bytes.size()), bytes);
  _qel_delete_qel(member);
  qel_close_all_done(archive);
}
