// MD5 message digests (RFC 1321).
#include "support/md5.h"

#include <cstring>

#include "support/digest-common.h"

using digest_detail::rotate_left;

namespace {

extern const uint32_t md5_sines[64];
extern const int md5_shifts[4][4];

inline uint32_t load_le32(const unsigned char *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store_le32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

void put_length_le(unsigned char *p, uint64_t bits) {
  store_le32(p, uint32_t(bits));
  store_le32(p + 4, uint32_t(bits >> 32));
}

void compress(md5_ctx *ctx, const unsigned char *block) {
  uint32_t x[16];
  for (int i = 0; i < 16; i++)
    x[i] = load_le32(block + 4 * i);
  uint32_t a = ctx->A, b = ctx->B, c = ctx->C, d = ctx->D;
  for (int i = 0; i < 64; i++) {
    int round = i / 16;
    uint32_t f;
    int k;
    switch (round) {
    case 0:
      f = (b & c) | (~b & d);
      k = i;
      break;
    case 1:
      f = (b & d) | (c & ~d);
      k = (5 * i + 1) % 16;
      break;
    case 2:
      f = b ^ c ^ d;
      k = (3 * i + 5) % 16;
      break;
    default:
      f = c ^ (b | ~d);
      k = (7 * i) % 16;
      break;
    }
    uint32_t t = a + f + x[k] + md5_sines[i];
    a = d;
    d = c;
    c = b;
    b = b + rotate_left(t, md5_shifts[round][i % 4]);
  }
  ctx->A += a;
  ctx->B += b;
  ctx->C += c;
  ctx->D += d;
}

}  // namespace

void md5_init_ctx(md5_ctx *ctx) {
  ctx->A = 0x67452301;
  ctx->B = 0xefcdab89;
  ctx->C = 0x98badcfe;
  ctx->D = 0x10325476;
  ctx->total[0] = ctx->total[1] = 0;
  ctx->buflen = 0;
}

void md5_process_block(const void *data, size_t length, md5_ctx *ctx) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  digest_detail::add_to_total(ctx, length);
  for (size_t n = length / 64; n > 0; n--, p += 64)
    compress(ctx, p);
}

void md5_process_bytes(const void *data, size_t length, md5_ctx *ctx) {
  digest_detail::process_bytes<md5_ctx, md5_process_block>(data, length, ctx);
}

void *md5_read_ctx(const md5_ctx *ctx, void *result) {
  unsigned char *r = static_cast<unsigned char *>(result);
  store_le32(r, ctx->A);
  store_le32(r + 4, ctx->B);
  store_le32(r + 8, ctx->C);
  store_le32(r + 12, ctx->D);
  return result;
}

void *md5_finish_ctx(md5_ctx *ctx, void *result) {
  digest_detail::pad_and_finish<md5_ctx, md5_process_block>(ctx, put_length_le);
  return md5_read_ctx(ctx, result);
}

void *md5_buffer(const char *data, size_t length, void *result) {
  md5_ctx ctx;
  md5_init_ctx(&ctx);
  md5_process_bytes(data, length, &ctx);
  return md5_finish_ctx(&ctx, result);
}

int md5_stream(FILE *stream, void *result) {
  return digest_detail::stream<md5_ctx, md5_init_ctx, md5_process_block, md5_process_bytes, md5_finish_ctx>(stream,
                                                                                                            result);
}

namespace {

// Per-round rotation amounts.
constexpr int md5_shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// floor(abs(sin(i + 1)) * 2^32)
constexpr uint32_t md5_sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

}  // namespace
