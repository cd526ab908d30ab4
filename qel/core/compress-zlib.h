// The zlib calls of the compressed-section code, kept apart because zlib's
// compress() shares its name with the library's `compress` file flag.
#pragma once

#include <cstddef>
#include <cstdint>

// Inflates one or more zlib streams laid end to end into exactly `out_size`
// bytes; false for corrupt data or a size that does not match.
bool qel_zlib_inflate_streams(const unsigned char *in, uint64_t in_size, unsigned char *out, uint64_t out_size);
// Room that compressing `size` bytes may need.
uint64_t qel_zlib_bound(uint64_t size);
// Compresses into `out` (of *out_size bytes); *out_size becomes the length.
bool qel_zlib_compress(unsigned char *out, uint64_t *out_size, const unsigned char *in, uint64_t size);
