// File-name comparison, hashing and base names. On this host names are
// compared byte by byte and '/' is the only separator.
#include "support/filenames.h"

#include <cstring>

#include "support/safe-ctype.h"

int filename_cmp(const char *a, const char *b) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
  for (;; p++, q++) {
    if (*p != *q)
      return int(*p) - int(*q);
    if (*p == '\0')
      return 0;
  }
}

int filename_ncmp(const char *a, const char *b, size_t n) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
  for (; n > 0; n--, p++, q++) {
    if (*p != *q)
      return int(*p) - int(*q);
    if (*p == '\0')
      return 0;
  }
  return 0;
}

hashval_t filename_hash(const void *name) {
  const unsigned char *p = static_cast<const unsigned char *>(name);
  hashval_t r = 0;
  for (unsigned char c; (c = *p++) != 0;)
    r = r * 67 + c - 113;
  return r;
}

int filename_eq(const void *a, const void *b) {
  return filename_cmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

const char *unix_lbasename(const char *name) {
  const char *base = name;
  for (; *name; name++)
    if (*name == '/')
      base = name + 1;
  return base;
}

const char *lbasename(const char *name) {
  return unix_lbasename(name);
}

const char *dos_lbasename(const char *name) {
  // A drive letter is an ASCII letter and a colon; a digit is none.
  if (ISALPHA(name[0]) && name[1] == ':')
    name += 2;
  const char *base = name;
  for (; *name; name++)
    if (IS_DOS_DIR_SEPARATOR(*name))
      base = name + 1;
  return base;
}
