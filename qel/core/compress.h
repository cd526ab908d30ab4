// Compressed debugging sections: contents headed "ZLIB" and the uncompressed
// size (8 bytes, big-endian), then zlib streams laid end to end.
#pragma once

#include "qel/qel.h"

// Section states (qel_section::compress_status).
enum : unsigned {
  compress_status_none = 0,
  compress_status_done = 1,
  compress_status_decompress_sized = 2,
};

bool qel_is_section_compressed(qel_file *file, qel_section *section);
bool qel_init_section_decompress_status(qel_file *file, qel_section *section);
bool qel_init_section_compress_status(qel_file *file, qel_section *section);
bool qel_compress_section_contents(qel_file *file, qel_section *section, qel_byte *bytes, qel_size size);
