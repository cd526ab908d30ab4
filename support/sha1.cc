// SHA-1 message digests (FIPS 180-1).
#include "support/sha1.h"

#include <cstring>

#include "support/digest-common.h"

using digest_detail::rotate_left;

namespace {

extern const uint32_t sha1_round_constants[4];

inline uint32_t load_be32(const unsigned char *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void store_be32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}

void put_length_be(unsigned char *p, uint64_t bits) {
  store_be32(p, uint32_t(bits >> 32));
  store_be32(p + 4, uint32_t(bits));
}

void compress(sha1_ctx *ctx, const unsigned char *block) {
  uint32_t w[80];
  for (int i = 0; i < 16; i++) w[i] = load_be32(block + 4 * i);
  for (int i = 16; i < 80; i++) w[i] = rotate_left(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = ctx->A, b = ctx->B, c = ctx->C, d = ctx->D, e = ctx->E;
  for (int i = 0; i < 80; i++) {
    uint32_t f;
    switch (i / 20) {
      case 0: f = (b & c) | (~b & d); break;
      case 2: f = (b & c) | (b & d) | (c & d); break;
      default: f = b ^ c ^ d; break;
    }
    uint32_t t = rotate_left(a, 5) + f + e + w[i] + sha1_round_constants[i / 20];
    e = d;
    d = c;
    c = rotate_left(b, 30);
    b = a;
    a = t;
  }
  ctx->A += a;
  ctx->B += b;
  ctx->C += c;
  ctx->D += d;
  ctx->E += e;
}

}  // namespace

void sha1_init_ctx(sha1_ctx *ctx) {
  ctx->A = 0x67452301;
  ctx->B = 0xefcdab89;
  ctx->C = 0x98badcfe;
  ctx->D = 0x10325476;
  ctx->E = 0xc3d2e1f0;
  ctx->total[0] = ctx->total[1] = 0;
  ctx->buflen = 0;
}

void sha1_process_block(const void *data, size_t length, sha1_ctx *ctx) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  digest_detail::add_to_total(ctx, length);
  for (size_t n = length / 64; n > 0; n--, p += 64) compress(ctx, p);
}

void sha1_process_bytes(const void *data, size_t length, sha1_ctx *ctx) {
  digest_detail::process_bytes<sha1_ctx, sha1_process_block>(data, length, ctx);
}

void *sha1_read_ctx(const sha1_ctx *ctx, void *result) {
  unsigned char *r = static_cast<unsigned char *>(result);
  store_be32(r, ctx->A);
  store_be32(r + 4, ctx->B);
  store_be32(r + 8, ctx->C);
  store_be32(r + 12, ctx->D);
  store_be32(r + 16, ctx->E);
  return result;
}

void *sha1_finish_ctx(sha1_ctx *ctx, void *result) {
  digest_detail::pad_and_finish<sha1_ctx, sha1_process_block>(ctx, put_length_be);
  return sha1_read_ctx(ctx, result);
}

void *sha1_buffer(const char *data, size_t length, void *result) {
  sha1_ctx ctx;
  sha1_init_ctx(&ctx);
  sha1_process_bytes(data, length, &ctx);
  return sha1_finish_ctx(&ctx, result);
}

int sha1_stream(FILE *stream, void *result) {
  return digest_detail::stream<sha1_ctx, sha1_init_ctx, sha1_process_block, sha1_process_bytes,
                               sha1_finish_ctx>(stream, result);
}

namespace {
constexpr uint32_t sha1_round_constants[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};
}  // namespace
