// SHA-1's two block engines (the processor's SHA instructions and the
// portable code): each gives the standard digests, and both give the same
// chaining words and digests for random data split at odd places. A fault
// in either writes build-ID notes that differ between machines.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/sha1.h"
#include "tests/unit/support/digest-hex.h"

namespace {

std::string digest(const std::string &m) {
  unsigned char r[20];
  sha1_buffer(m.data(), m.size(), r);
  return hex(r, 20);
}

// Restores the engine chosen at start-up after each test.
class Sha1Engines : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    if (GetParam() && !sha1_hardware_available())
      GTEST_SKIP() << "no SHA instructions here";
    ASSERT_TRUE(sha1_use_hardware(GetParam()));
  }
  void TearDown() override { sha1_use_hardware(sha1_hardware_available()); }
};

TEST_P(Sha1Engines, StandardVectors) {
  struct {
    std::string message;
    const char *digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrst"
       "u",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(digest(c.message), c.digest) << c.message.size();
}

// Feeds the message in pieces whose lengths come from the generator.
std::string digest_in_pieces(const std::string &m, std::mt19937 &gen) {
  sha1_ctx ctx;
  sha1_init_ctx(&ctx);
  size_t at = 0;
  std::uniform_int_distribution<size_t> piece(0, 200);
  while (at < m.size()) {
    size_t n = std::min(piece(gen) * (piece(gen) % 3 == 0 ? 17 : 1), m.size() - at);
    sha1_process_bytes(m.data() + at, n, &ctx);
    at += n;
  }
  unsigned char r[20];
  sha1_finish_ctx(&ctx, r);
  return hex(r, 20);
}

TEST(Sha1EngineAgreement, RandomLengthsSplitAtOddPlacesGiveEqualDigests) {
  if (!sha1_hardware_available())
    GTEST_SKIP() << "no SHA instructions here";
  std::mt19937 gen(20261231);
  std::uniform_int_distribution<size_t> length(0, 10000);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 300; round++) {
    // Odd offsets too: the engines read unaligned words.
    size_t offset = size_t(round % 7);
    std::string buffer(offset + length(gen), '\0');
    for (char &ch : buffer)
      ch = char(byte(gen));
    std::string m = buffer.substr(offset);
    uint32_t seed = gen();
    std::mt19937 split_a(seed), split_b(seed), split_c(seed + 1);
    ASSERT_TRUE(sha1_use_hardware(true));
    std::string hw_whole = digest(m), hw_pieces = digest_in_pieces(m, split_a);
    ASSERT_TRUE(sha1_use_hardware(false));
    std::string sw_whole = digest(m), sw_pieces = digest_in_pieces(m, split_b), sw_other = digest_in_pieces(m, split_c);
    EXPECT_EQ(hw_whole, sw_whole) << m.size();
    EXPECT_EQ(hw_pieces, sw_whole) << m.size();
    EXPECT_EQ(sw_pieces, sw_whole) << m.size();
    EXPECT_EQ(sw_other, sw_whole) << m.size();
  }
  sha1_use_hardware(true);
}

// Any chaining words, not only the initial ones: a lane mixed up in the
// instruction engine shows here even where the standard vectors pass.
TEST(Sha1EngineAgreement, RandomChainingWordsAndBlocks) {
  if (!sha1_hardware_available())
    GTEST_SKIP() << "no SHA instructions here";
  std::mt19937 gen(7);
  for (int round = 0; round < 200; round++) {
    size_t blocks = size_t(round % 5);
    std::vector<unsigned char> data(blocks * 64 + 3);
    for (auto &b : data)
      b = (unsigned char)gen();
    uint32_t hw[5], sw[5];
    for (int i = 0; i < 5; i++)
      hw[i] = sw[i] = gen();
    sha1_compress_blocks(hw, data.data() + round % 3, blocks, true);
    sha1_compress_blocks(sw, data.data() + round % 3, blocks, false);
    EXPECT_EQ(0, memcmp(hw, sw, sizeof hw)) << round;
  }
}

INSTANTIATE_TEST_SUITE_P(BothEngines, Sha1Engines, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return std::string(info.param ? "instructions" : "portable");
                         });

}  // namespace
