// The lowercase hex text of a digest, as md5sum and sha1sum print it.
#pragma once

#include <cstddef>
#include <string>

inline std::string hex(const unsigned char *bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}
