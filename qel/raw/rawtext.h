// What the text image formats (S-records, Intel HEX, Tektronix hex) share
// when they read a file: the whole file loaded once for a bounded scan, the
// rendering of an unexpected character for a message, and the probe guard
// that leaves a refused file as it was.
#pragma once

#include <string>
#include <vector>

#include "qel/core/libqel.h"

// The bytes of a file (or of an archive member) from its start to its end.
struct raw_text {
  std::vector<qel_byte> bytes;
  qel_span span() const { return {bytes.data(), bytes.size()}; }
};

// Loads the whole file. False only when a read fails for another reason
// than the end of the file (the error code is then the read's).
bool raw_load_text(qel_file *file, raw_text *text);

// Reads the first `count` bytes of the file into `buffer`; false when the
// file is shorter (error_file_truncated unless a system call failed).
bool raw_read_head(qel_file *file, void *buffer, qel_size count);

// The character as a message shows it: itself when printable, else a
// backslash and three octal digits.
std::string raw_printable(int c);

// The value of two hexadecimal digits at `p` (both must be digits).
unsigned int raw_hex_byte(const qel_byte *p);

// A probe's hold on a file: the file's sections, flags and format data are
// saved when the probe takes it up, and put back unless the probe keeps
// what it made.
class raw_probe_guard {
public:
  explicit raw_probe_guard(qel_file *file);
  ~raw_probe_guard();
  bool ok() const { return saved_; }
  // The probe succeeded: what it made stays.
  void keep();

private:
  qel_file *file_;
  qel_preserve preserve_{};
  bool saved_ = false;
  bool kept_ = false;
};
