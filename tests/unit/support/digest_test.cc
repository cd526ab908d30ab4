// MD5 and SHA-1: digests equal md5sum and sha1sum for empty, one-block and
// multi-block inputs, however the input is split or aligned. A fault here
// writes wrong build-ID notes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "support/md5.h"
#include "support/sha1.h"
#include "tests/unit/support/digest-hex.h"

namespace {

// Gives the same bytes for the same length on each call. The product alone would repeat every 256
// bytes; mixing in i >> 8 makes later stretches differ: byte 0 is 7, byte 256 is 6. Swapped or
// repeated blocks therefore change the digest.
std::string message(size_t length) {
  std::string m(length, '\0');
  for (size_t i = 0; i < length; i++)
    m[i] = char((i * 131 + 7) ^ (i >> 8));
  return m;
}

// The digest that the system's tool prints for the bytes.
std::string tool_digest(const char *tool, const std::string &bytes) {
  char name[] = "/tmp/vy-digest-XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  // The file must be complete and closed before the tool opens it by name.
  close(fd);
  std::string command = std::string(tool) + " " + name;
  FILE *pipe = popen(command.c_str(), "r");
  char out[128] = {};
  EXPECT_NE(fgets(out, sizeof out, pipe), nullptr);
  pclose(pipe);
  unlink(name);
  std::string line(out);
  // The tool prints the digest, then spaces and the file name, so the text up to the first space
  // is the digest.
  return line.substr(0, line.find(' '));
}

std::string md5_of(const std::string &m) {
  unsigned char r[16];
  md5_buffer(m.data(), m.size(), r);
  return hex(r, 16);
}

std::string sha1_of(const std::string &m) {
  unsigned char r[20];
  sha1_buffer(m.data(), m.size(), r);
  return hex(r, 20);
}

TEST(Digest, StandardVectors) {
  EXPECT_EQ(md5_of(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_of("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(sha1_of(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1_of("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// 55 bytes pad within one block, 56 and 63 need a second, 64 and more are
// several blocks.
TEST(Digest, EqualsSystemToolsAcrossBlockBoundaries) {
  // Padding adds one marker byte and an 8-byte length: 55 + 1 + 8 is exactly 64. 119 and 120
  // repeat the step from 55 to 56 one block later.
  for (size_t length : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, 100003}) {
    std::string m = message(length);
    EXPECT_EQ(md5_of(m), tool_digest("md5sum", m)) << length;
    EXPECT_EQ(sha1_of(m), tool_digest("sha1sum", m)) << length;
  }
}

TEST(Digest, PiecesAndAlignmentDoNotMatter) {
  std::string m = message(5000);
  std::string expected_md5 = md5_of(m), expected_sha1 = sha1_of(m);
  // Sizes around the 64-byte block: 1 fills a block byte by byte, 63 and 65 drift across its
  // edges, 64 meets them, and 1000 spans several blocks with a rest.
  const size_t pieces[] = {1, 63, 64, 65, 1000};
  for (size_t piece : pieces) {
    // Offsets 1 and 3 put the data off a word boundary, where reading whole words needs care.
    for (size_t offset : {0, 1, 3}) {
      std::string buffer(offset, '\0');
      buffer += m;
      const char *data = buffer.data() + offset;
      md5_ctx mc;
      sha1_ctx sc;
      md5_init_ctx(&mc);
      sha1_init_ctx(&sc);
      for (size_t at = 0; at < m.size(); at += piece) {
        // The last piece may be short: 5000 bytes in pieces of 63 end with one of 23.
        size_t n = std::min(piece, m.size() - at);
        md5_process_bytes(data + at, n, &mc);
        sha1_process_bytes(data + at, n, &sc);
      }
      unsigned char r[20];
      // Both digests share r, so this one is turned into text before the SHA-1 call overwrites it.
      EXPECT_EQ(hex(static_cast<unsigned char *>(md5_finish_ctx(&mc, r)), 16), expected_md5) << piece << " " << offset;
      EXPECT_EQ(hex(static_cast<unsigned char *>(sha1_finish_ctx(&sc, r)), 20), expected_sha1)
          << piece << " " << offset;
    }
  }
}

TEST(Digest, WholeBlocksAndReadContext) {
  std::string m = message(128);
  md5_ctx mc;
  md5_init_ctx(&mc);
  // This call takes whole blocks, so the length must be a multiple of 64. It also has to count the
  // 128 bytes, since the finish step puts the total length into the padding.
  md5_process_block(m.data(), 128, &mc);
  unsigned char r[20];
  EXPECT_EQ(hex(static_cast<unsigned char *>(md5_finish_ctx(&mc, r)), 16), md5_of(m));
  // Before any data the chaining words are the initial values.
  md5_init_ctx(&mc);
  md5_read_ctx(&mc, r);
  // MD5 stores each word with its low byte first, so 0x67452301 reads 01234567. SHA-1 below stores
  // the high byte first, and the same word reads 67452301.
  EXPECT_EQ(hex(r, 16), "0123456789abcdeffedcba9876543210");
  sha1_ctx sc;
  sha1_init_ctx(&sc);
  sha1_read_ctx(&sc, r);
  EXPECT_EQ(hex(r, 20), "67452301efcdab8998badcfe10325476c3d2e1f0");
}

TEST(Digest, Streams) {
  // 12305 bytes: more than several 4096-byte reads, with 17 bytes left over after the last whole
  // block.
  std::string m = message(3 * 4096 + 17);
  FILE *f = tmpfile();
  fwrite(m.data(), 1, m.size(), f);
  rewind(f);
  unsigned char r[20];
  EXPECT_EQ(md5_stream(f, r), 0);
  EXPECT_EQ(hex(r, 16), md5_of(m));
  // The first digest read the stream to its end, so the second needs it at the start again.
  rewind(f);
  EXPECT_EQ(sha1_stream(f, r), 0);
  EXPECT_EQ(hex(r, 20), sha1_of(m));
  fclose(f);

  // A stream that cannot be read reports an error.
  FILE *w = fopen("/dev/null", "w");
  // The stream is open for writing only, so the read fails, which must not pass for an empty file.
  EXPECT_EQ(md5_stream(w, r), 1);
  // Clears the error flag left by the MD5 call, so that the SHA-1 call has to notice a failure of
  // its own.
  clearerr(w);
  EXPECT_EQ(sha1_stream(w, r), 1);
  fclose(w);
}

}  // namespace
