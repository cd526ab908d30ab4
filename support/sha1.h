// SHA-1 message digests (FIPS 180-1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct sha1_ctx {
  uint32_t A, B, C, D, E;
  uint32_t total[2];  // bytes processed, low word first
  uint32_t buflen;    // bytes waiting in buffer
  alignas(4) char buffer[128];
};

void sha1_init_ctx(sha1_ctx *ctx);
// length must be a multiple of 64.
void sha1_process_block(const void *data, size_t length, sha1_ctx *ctx);
void sha1_process_bytes(const void *data, size_t length, sha1_ctx *ctx);
// Writes the 20-byte digest into result and returns it.
void *sha1_finish_ctx(sha1_ctx *ctx, void *result);
void *sha1_read_ctx(const sha1_ctx *ctx, void *result);
void *sha1_buffer(const char *data, size_t length, void *result);
// 0 on success, 1 on a read error.
int sha1_stream(FILE *stream, void *result);
