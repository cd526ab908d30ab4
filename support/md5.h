// MD5 message digests (RFC 1321).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct md5_ctx {
  uint32_t A, B, C, D;
  uint32_t total[2];  // bytes processed, low word first
  uint32_t buflen;    // bytes waiting in buffer
  alignas(4) char buffer[128];
};

void md5_init_ctx(md5_ctx *ctx);
// length must be a multiple of 64.
void md5_process_block(const void *data, size_t length, md5_ctx *ctx);
void md5_process_bytes(const void *data, size_t length, md5_ctx *ctx);
// Writes the 16-byte digest into result and returns it.
void *md5_finish_ctx(md5_ctx *ctx, void *result);
void *md5_read_ctx(const md5_ctx *ctx, void *result);
void *md5_buffer(const char *data, size_t length, void *result);
// 0 on success, 1 on a read error.
int md5_stream(FILE *stream, void *result);
