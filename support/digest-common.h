// Buffering shared by the MD5 and SHA-1 modules (private to them): both
// contexts have total[2], buflen and a 128-byte buffer, and compress
// 64-byte blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace digest_detail {

template <typename Ctx> void add_to_total(Ctx *ctx, size_t length) {
  uint64_t total = (uint64_t(ctx->total[1]) << 32 | ctx->total[0]) + length;
  ctx->total[0] = uint32_t(total);
  ctx->total[1] = uint32_t(total >> 32);
}

template <typename Ctx> uint64_t total_bits(const Ctx *ctx) {
  return (uint64_t(ctx->total[1]) << 32 | ctx->total[0]) << 3;
}

// Any length, any alignment: whole blocks are compressed, the rest waits in
// the buffer.
template <typename Ctx, void (*process_block)(const void *, size_t, Ctx *)>
void process_bytes(const void *data, size_t length, Ctx *ctx) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  if (ctx->buflen != 0) {
    size_t left = ctx->buflen;
    size_t add = 128 - left > length ? length : 128 - left;
    memcpy(ctx->buffer + left, p, add);
    ctx->buflen += uint32_t(add);
    if (ctx->buflen > 64) {
      size_t whole = ctx->buflen & ~size_t(63);
      process_block(ctx->buffer, whole, ctx);
      ctx->buflen &= 63;
      memmove(ctx->buffer, ctx->buffer + whole, ctx->buflen);
    }
    p += add;
    length -= add;
  }
  if (length >= 64) {
    // The block routine reads bytes, so the input's alignment does not matter.
    size_t whole = length & ~size_t(63);
    process_block(p, whole, ctx);
    p += whole;
    length -= whole;
  }
  if (length > 0) {
    memcpy(ctx->buffer + ctx->buflen, p, length);
    ctx->buflen += uint32_t(length);
  }
}

// Pads the buffered bytes (0x80, zeros, the bit length written by
// put_length into the last 8 bytes) and compresses them.
template <typename Ctx, void (*process_block)(const void *, size_t, Ctx *)>
void pad_and_finish(Ctx *ctx, void (*put_length)(unsigned char *, uint64_t)) {
  size_t bytes = ctx->buflen;
  add_to_total(ctx, bytes);
  size_t size = bytes < 56 ? 64 : 128;
  unsigned char *buffer = reinterpret_cast<unsigned char *>(ctx->buffer);
  buffer[bytes] = 0x80;
  memset(buffer + bytes + 1, 0, size - 8 - bytes - 1);
  put_length(buffer + size - 8, total_bits(ctx));
  // process_block counts the padding too; the total means nothing afterwards.
  process_block(buffer, size, ctx);
}

// Digest of a stream read in blocks of 4096 bytes: 0, or 1 on a read error.
template <typename Ctx, void (*init)(Ctx *), void (*process_block)(const void *, size_t, Ctx *),
          void (*process_bytes)(const void *, size_t, Ctx *), void *(*finish)(Ctx *, void *)>
int stream(FILE *stream, void *result) {
  constexpr size_t block_size = 4096;
  static_assert(block_size % 64 == 0);
  unsigned char buffer[block_size];
  Ctx ctx;
  init(&ctx);
  size_t sum;
  for (;;) {
    sum = 0;
    size_t n;
    do {
      n = fread(buffer + sum, 1, block_size - sum, stream);
      sum += n;
    } while (sum < block_size && n != 0);
    if (ferror(stream))
      return 1;
    if (sum < block_size)
      break;  // the end of the stream
    process_block(buffer, block_size, &ctx);
  }
  if (sum > 0)
    process_bytes(buffer, sum, &ctx);
  finish(&ctx, result);
  return 0;
}

inline uint32_t rotate_left(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

}  // namespace digest_detail
