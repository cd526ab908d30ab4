/*
 * Gives the section code whole-buffer zlib calls with 64-bit sizes: a run of adjacent streams
 * inflated into a buffer of known size, or one buffer compressed in a single step. No state
 * outlives a call.
 */
#include "qel/core/compress-zlib.h"

#include <zlib.h>

#include <cstring>

bool qel_zlib_inflate_streams(const unsigned char *in, uint64_t in_size, unsigned char *out, uint64_t out_size) {
  // zlib counts in uInt, so a size that the cast would cut short is refused.
  if (in_size != (uInt)in_size || out_size != (uInt)out_size)
    return false;
  z_stream strm;
  memset(&strm, 0, sizeof strm);
  strm.next_in = const_cast<unsigned char *>(in);
  strm.avail_in = (uInt)in_size;
  // inflateReset clears the stream's totals, so the output position is kept
  // here across the streams.
  strm.next_out = out;
  strm.avail_out = (uInt)out_size;
  int rc = inflateInit_(&strm, ZLIB_VERSION, (int)sizeof(z_stream));
  while (strm.avail_in > 0 && rc == Z_OK) {
    rc = inflate(&strm, Z_FINISH);
    if (rc != Z_STREAM_END)
      break;
    // Turns Z_STREAM_END back into Z_OK, so the loop goes on with the next stream.
    rc = inflateReset(&strm);
  }
  int rc_end = inflateEnd(&strm);
  return rc == Z_OK && rc_end == Z_OK && strm.avail_out == 0 && strm.next_out == out + out_size;
}

uint64_t qel_zlib_bound(uint64_t size) {
  return compressBound((uLong)size);
}

bool qel_zlib_compress(unsigned char *out, uint64_t *out_size, const unsigned char *in, uint64_t size) {
  uLongf len = (uLongf)*out_size;
  if (compress(out, &len, in, (uLong)size) != Z_OK)
    return false;
  *out_size = len;
  return true;
}
