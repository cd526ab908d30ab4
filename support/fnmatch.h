// Shell-style wildcard matching: 0 for a match, 1 for none. This matcher
// replaces the run-time library's; do not include <fnmatch.h> beside it.
#pragma once

inline constexpr int FNM_PATHNAME = 0x01;     // '/' only matched by '/'
inline constexpr int FNM_NOESCAPE = 0x02;     // backslash is ordinary
inline constexpr int FNM_PERIOD = 0x04;       // leading '.' only matched by '.'
inline constexpr int FNM_LEADING_DIR = 0x08;  // also match a prefix followed by '/'
inline constexpr int FNM_CASEFOLD = 0x10;     // compare case-insensitively
inline constexpr int FNM_NOMATCH = 1;

int fnmatch(const char *pattern, const char *string, int flags);
