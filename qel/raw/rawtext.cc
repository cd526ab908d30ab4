// Reading support shared by the text image formats: loading a file whole,
// rendering unexpected characters, and guarding a probe.
#include "qel/raw/rawtext.h"

#include <cstdio>

#include "support/safe-ctype.h"

namespace {

constexpr qel_size load_piece = 0x10000;

bool read_failed_hard() {
  return qel_get_error() == error_system_call;
}

}  // namespace

bool raw_load_text(qel_file *file, raw_text *text) {
  text->bytes.clear();
  if (qel_seek(file, 0, SEEK_SET) != 0)
    return false;
  for (;;) {
    size_t old = text->bytes.size();
    text->bytes.resize(old + load_piece);
    qel_set_error(error_none);
    qel_size got = qel_bread(text->bytes.data() + old, load_piece, file);
    if (got == static_cast<qel_size>(-1))
      got = 0;
    text->bytes.resize(old + got);
    if (got < load_piece)
      return !read_failed_hard();
  }
}

bool raw_read_head(qel_file *file, void *buffer, qel_size count) {
  if (qel_seek(file, 0, SEEK_SET) != 0)
    return false;
  qel_set_error(error_none);
  if (qel_bread(buffer, count, file) == count)
    return true;
  if (!read_failed_hard())
    qel_set_error(error_file_truncated);
  return false;
}

std::string raw_printable(int c) {
  char buffer[8];
  if (ISPRINT(c))
    snprintf(buffer, sizeof buffer, "%c", c);
  else
    snprintf(buffer, sizeof buffer, "\\%03o", static_cast<unsigned int>(c) & 0xff);
  return buffer;
}

unsigned int raw_hex_byte(const qel_byte *p) {
  return hex_value(p[0]) << 4 | hex_value(p[1]);
}

raw_probe_guard::raw_probe_guard(qel_file *file) : file_(file) {
  saved_ = qel_preserve_save(file, &preserve_);
  if (saved_)
    preserve_.marker = qel_alloc(file, 1);
}

raw_probe_guard::~raw_probe_guard() {
  if (!saved_)
    return;
  if (kept_) {
    qel_preserve_finish(file_, &preserve_);
    return;
  }
  qel_error_code code = qel_get_error();
  qel_preserve_restore(file_, &preserve_);
  qel_set_error(code);
}

void raw_probe_guard::keep() {
  kept_ = true;
}
