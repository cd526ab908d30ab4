// Shell-style wildcard matching. There are no named character classes:
// inside brackets '[' and ':' are ordinary members.
#include "support/fnmatch.h"

#include "support/safe-ctype.h"

namespace {

// string_start and flags stay fixed for a whole fnmatch call. The mode argument of match is
// separate because the recursion after a star drops FNM_PERIOD from it.
struct matcher {
  const unsigned char *string_start;
  int flags;

  bool path_mode() const { return flags & FNM_PATHNAME; }
  bool escapes() const { return !(flags & FNM_NOESCAPE); }
  unsigned char fold(unsigned char c) const { return (flags & FNM_CASEFOLD) ? (unsigned char)TOLOWER(c) : c; }
  // A '.' that only a literal '.' may match.
  bool leading_period(const unsigned char *n, int mode) const {
    // n[-1] is read only when n is past string_start, so the byte before the string is never
    // touched.
    return (mode & FNM_PERIOD) && *n == '.' && (n == string_start || (path_mode() && n[-1] == '/'));
  }

  bool match(const unsigned char *p, const unsigned char *n, int mode) const;
  bool match_bracket(const unsigned char *&p, unsigned char sc) const;
};

// Matches one bracket expression (p just after "[") against sc; on success
// p is left after its "]". A pattern ending inside the brackets fails.
bool matcher::match_bracket(const unsigned char *&p, unsigned char sc) const {
  bool negate = *p == '!' || *p == '^';
  if (negate)
    p++;
  // Tested before the members are read, so that not even a negated set such as [!a] matches '/' in
  // path mode.
  if (path_mode() && sc == '/')
    return false;
  unsigned char c = fold(sc);
  bool found = false, first = true;
  for (;;) {
    unsigned char m = *p;
    if (m == '\0')
      return false;
    // A ']' in first place is a member: []a] matches ']' or 'a'.
    if (m == ']' && !first) {
      p++;
      break;
    }
    first = false;
    p++;
    if (found) {
      // The character is in the set: skip the other members.
      if (m == '\\' && escapes()) {
        if (*p == '\0')
          return false;
        p++;
      }
      continue;
    }
    unsigned char low = m;
    if (m == '\\' && escapes()) {
      if (*p == '\0')
        return false;
      low = *p++;
    }
    unsigned char high = low;
    // A '-' right before the closing ']' is an ordinary member, so [a-] matches 'a' or '-'.
    if (*p == '-' && p[1] != ']' && p[1] != '\0') {
      p++;
      high = *p++;
      if (high == '\\' && escapes()) {
        if (*p == '\0')
          return false;
        high = *p++;
      }
    }
    if (path_mode() && (low == '/' || high == '/'))
      return false;
    if (fold(low) <= c && c <= fold(high))
      found = true;
  }
  return found != negate;
}

bool matcher::match(const unsigned char *p, const unsigned char *n, int mode) const {
  for (unsigned char c; (c = *p++) != '\0'; n++) {
    switch (c) {
    case '?':
      if (*n == '\0' || (path_mode() && *n == '/') || leading_period(n, mode))
        return false;
      break;

    case '\\':
      if (escapes()) {
        c = *p++;
        if (c == '\0')
          return false;
      }
      if (fold(*n) != fold(c))
        return false;
      break;

    case '*': {
      if (leading_period(n, mode))
        return false;
      // Further stars and question marks are taken in the same step.
      for (c = *p++; c == '?' || c == '*'; c = *p++) {
        if (c == '?') {
          if (*n == '\0' || (path_mode() && *n == '/'))
            return false;
          n++;
        }
      }
      if (c == '\0')
        return true;
      // A match of the rest must begin with stop, so other positions are skipped without
      // recursion; a bracket has no single first character and is tried at each position. p steps
      // back so that the recursion reads c again. For *.c against a.b.c, the try at the first '.'
      // fails and the one at the second succeeds.
      unsigned char stop = (c == '\\' && escapes()) ? *p : c;
      stop = fold(stop);
      p--;
      for (; *n != '\0'; n++)
        if ((c == '[' || fold(*n) == stop) && match(p, n, mode & ~FNM_PERIOD))
          return true;
      return false;
    }

    case '[':
      // The end of the string must be refused here: a negated set would accept the null byte and n
      // would run past it.
      if (*n == '\0' || leading_period(n, mode))
        return false;
      if (!match_bracket(p, *n))
        return false;
      break;

    default:
      if (fold(c) != fold(*n))
        return false;
      break;
    }
  }
  // With FNM_LEADING_DIR the pattern src also matches src/a.c.
  return *n == '\0' || ((flags & FNM_LEADING_DIR) && *n == '/');
}

}  // namespace

int fnmatch(const char *pattern, const char *string, int flags) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(string);
  matcher m{s, flags};
  return m.match(reinterpret_cast<const unsigned char *>(pattern), s, flags) ? 0 : FNM_NOMATCH;
}
