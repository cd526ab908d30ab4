// File names of this host: '/' is the only separator, there are no drive
// letters and names compare case-sensitively. The DOS-rule base name is kept
// separately for names that come from other hosts.
#pragma once

#include <cstddef>

#include "support/hashtab.h"

inline bool IS_DIR_SEPARATOR(int c) {
  return c == '/';
}
inline bool IS_ABSOLUTE_PATH(const char *name) {
  return IS_DIR_SEPARATOR(name[0]);
}
inline bool IS_DOS_DIR_SEPARATOR(int c) {
  return c == '/' || c == '\\';
}

int filename_cmp(const char *a, const char *b);
int filename_ncmp(const char *a, const char *b, size_t n);
// Hash and equality callbacks for hash tables keyed by file name.
hashval_t filename_hash(const void *name);
int filename_eq(const void *a, const void *b);

// The last component of a name (a pointer into it; empty after a trailing '/').
const char *lbasename(const char *name);
const char *unix_lbasename(const char *name);
// The same under DOS rules: '/' and '\\' separate, a leading "X:" is skipped.
const char *dos_lbasename(const char *name);

// The canonical absolute form of name (malloc), or a plain copy when it
// cannot be resolved; null only when memory runs out.
char *lrealpath(const char *name);

// prefix relocated to where the program lives, or null (nothing to
// relocate, or a failure). Fresh malloc strings.
char *make_relative_prefix(const char *program, const char *bin_prefix, const char *prefix);
char *make_relative_prefix_ignore_links(const char *program, const char *bin_prefix, const char *prefix);
