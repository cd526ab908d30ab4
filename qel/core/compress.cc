// Compressed debugging sections of input files, inflated with zlib on their
// first full read.
#include "qel/core/compress.h"

#include <cstdlib>
#include <cstring>

#include "qel/core/compress-zlib.h"
#include "qel/core/libqel.h"

namespace {

constexpr qel_size header_size = 12;
constexpr qel_size max_inflation_ratio = 1100;

bool read_header(qel_file *abfd, qel_section *sec, qel_byte *header) {
  // Read the header through the generic reader with the section's raw size.
  return qel_get_section_contents(abfd, sec, header, 0, header_size);
}

// The bytes a file holds: an archive member's own size, else the file's;
// 0 when unknown.
qel_size held_bytes(qel_file *abfd) {
  if (abfd->my_archive != nullptr && abfd->member_data != nullptr)
    return static_cast<const archive_member_data *>(abfd->member_data)->parsed_size;
  file_ptr size = qel_get_size(abfd);
  return size > 0 ? static_cast<qel_size>(size) : 0;
}

// Whether contents that the generic reader takes straight from the file at
// the section's position fit in the file. A size from a corrupt header is
// refused before a buffer is allocated for it (the read would fail the same
// way, after gigabytes were allocated).
bool contents_fit_in_file(qel_file *abfd, const qel_section *sec, qel_size size) {
  if (abfd->target->get_section_contents != _qel_generic_get_section_contents || abfd->direction != direction_read ||
      (sec->flags & (sec_has_contents | sec_in_memory | sec_constructor)) != sec_has_contents || sec->filepos < 0)
    return true;
  qel_size total = held_bytes(abfd);
  return total == 0 || qel_range_fits(static_cast<uint64_t>(sec->filepos), size, total);
}

}  // namespace

bool qel_is_section_compressed(qel_file *abfd, qel_section *sec) {
  qel_byte header[header_size];
  if (sec->size < header_size || (sec->flags & sec_has_contents) == 0 || sec->compress_status != compress_status_none)
    return false;
  return read_header(abfd, sec, header) && memcmp(header, "ZLIB", 4) == 0;
}

bool qel_init_section_decompress_status(qel_file *abfd, qel_section *sec) {
  qel_byte header[header_size];
  if (sec->rawsize != 0 || sec->contents != nullptr || sec->compress_status != compress_status_none ||
      !read_header(abfd, sec, header)) {
    qel_set_error(error_invalid_operation);
    return false;
  }
  if (memcmp(header, "ZLIB", 4) != 0) {
    qel_set_error(error_wrong_format);
    return false;
  }
  // zlib cannot expand data by more than about 1032 to 1: a header that
  // claims more is corrupt, and its size must not reach any allocation.
  qel_size claimed = qel_getb64(header + 4);
  if (claimed / max_inflation_ratio > sec->size) {
    qel_set_error(error_bad_value);
    return false;
  }
  sec->compressed_size = sec->size;
  sec->size = claimed;
  sec->compress_status = compress_status_decompress_sized;
  return true;
}

bool qel_compress_section_contents(qel_file *abfd, qel_section *sec, qel_byte *uncompressed, qel_size size) {
  // Contents made here live in the file's allocator and go with the file;
  // the bytes given stay their owner's.
  uint64_t compressed_len = qel_zlib_bound(size);
  auto *buffer = static_cast<qel_byte *>(qel_alloc(abfd, compressed_len + header_size));
  if (buffer == nullptr)
    return false;
  if (!qel_zlib_compress(buffer + header_size, &compressed_len, uncompressed, size)) {
    qel_set_error(error_bad_value);
    return false;
  }
  memcpy(buffer, "ZLIB", 4);
  qel_putb64(size, buffer + 4);
  sec->contents = buffer;
  sec->size = (qel_size)compressed_len + header_size;
  sec->compress_status = compress_status_done;
  return true;
}

bool qel_init_section_compress_status(qel_file *abfd, qel_section *sec) {
  if (abfd->direction != direction_read || sec->size == 0 || sec->rawsize != 0 || sec->contents != nullptr ||
      sec->compress_status != compress_status_none) {
    qel_set_error(error_invalid_operation);
    return false;
  }
  qel_size size = sec->size;
  auto *buf = static_cast<qel_byte *>(qel_malloc(size));
  if (buf == nullptr)
    return false;
  bool ok = qel_get_section_contents(abfd, sec, buf, 0, size) && qel_compress_section_contents(abfd, sec, buf, size);
  free(buf);
  return ok;
}

bool qel_get_full_section_contents(qel_file *abfd, qel_section *sec, qel_byte **ptr) {
  qel_size sz = (abfd->direction != direction_write && sec->rawsize != 0) ? sec->rawsize : sec->size;
  if (sz == 0)
    return true;

  switch (sec->compress_status) {
  case compress_status_none: {
    qel_byte *p = *ptr;
    if (p == nullptr) {
      if (!contents_fit_in_file(abfd, sec, sz)) {
        qel_set_error(error_file_truncated);
        return false;
      }
      p = static_cast<qel_byte *>(qel_malloc(sz));
      if (p == nullptr)
        return false;
    }
    if (!qel_get_section_contents(abfd, sec, p, 0, sz)) {
      if (*ptr != p)
        free(p);
      return false;
    }
    *ptr = p;
    return true;
  }

  case compress_status_decompress_sized: {
    qel_size compressed_size = sec->compressed_size;
    auto *compressed = static_cast<qel_byte *>(qel_malloc(compressed_size));
    if (compressed == nullptr)
      return false;
    qel_size save_size = sec->size;
    qel_size save_rawsize = sec->rawsize;
    sec->size = compressed_size;
    sec->rawsize = 0;
    sec->compress_status = compress_status_none;
    bool ok = qel_get_section_contents(abfd, sec, compressed, 0, compressed_size);
    sec->size = save_size;
    sec->rawsize = save_rawsize;
    sec->compress_status = compress_status_decompress_sized;
    if (!ok) {
      free(compressed);
      return false;
    }
    // The inflated copy stays with the section for the life of the file, so
    // it is taken from the file's allocator.
    auto *uncompressed = static_cast<qel_byte *>(qel_alloc(abfd, sz));
    if (uncompressed == nullptr) {
      free(compressed);
      return false;
    }
    if (compressed_size < header_size ||
        !qel_zlib_inflate_streams(compressed + header_size, compressed_size - header_size, uncompressed, sz)) {
      qel_set_error(error_bad_value);
      free(compressed);
      return false;
    }
    free(compressed);
    sec->contents = uncompressed;
    sec->compress_status = compress_status_done;
  }
    [[fallthrough]];

  case compress_status_done: {
    qel_byte *p = *ptr;
    if (p == nullptr) {
      p = static_cast<qel_byte *>(qel_malloc(sz));
      if (p == nullptr)
        return false;
    }
    memcpy(p, sec->contents, sz);
    *ptr = p;
    return true;
  }

  default: _qel_abort("qel/compress", __LINE__, "qel_get_full_section_contents");
  }
}
