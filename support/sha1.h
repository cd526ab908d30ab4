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

// The block engines. The processor's SHA instructions serve when it has them
// (checked once); the portable code otherwise. Both give the same digests.
bool sha1_hardware_available();
// Makes the digests use the instructions (false when there are none) or the
// portable code, for comparing the two.
bool sha1_use_hardware(bool on);
// Compresses whole 64-byte blocks into the chaining words A..E with one
// engine (the portable one when the instructions are missing).
void sha1_compress_blocks(uint32_t state[5], const void *data, size_t blocks, bool hardware);
