// Character-class, case and hex-digit tables, independent of the locale.
// Bytes 128-255 carry no class and map to themselves.
#include "support/safe-ctype.h"

#include <array>

namespace {

// Builds the class, case and hex tables at compile time by running a small rule function over the
// byte values 0 to 255. The header's inline tests then need just one masked lookup, with no
// start-up step.
constexpr bool between(int c, int low, int high) {
  return c >= low && c <= high;
}

// Classes overlap, so bits accumulate: 'A' gets print, upper, xdigit and idst, 0x0010 + 0x0080 +
// 0x0100 + 0x0200 = 0x0390.
constexpr unsigned short classes_of(int c) {
  unsigned short bits = 0;
  bool upper = between(c, 'A', 'Z'), lower = between(c, 'a', 'z'), digit = between(c, '0', '9');
  if (c == '\t' || c == ' ')
    bits |= _sch_isblank;
  if (between(c, 0, 31) || c == 127)
    bits |= _sch_iscntrl;
  if (digit)
    bits |= _sch_isdigit;
  if (lower)
    bits |= _sch_islower;
  if (between(c, 32, 126))
    bits |= _sch_isprint;
  // Starting at 33 leaves out the space, which is printable but not punctuation.
  if (between(c, 33, 126) && !upper && !lower && !digit)
    bits |= _sch_ispunct;
  if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ')
    bits |= _sch_isspace;
  if (upper)
    bits |= _sch_isupper;
  if (digit || between(c, 'A', 'F') || between(c, 'a', 'f'))
    bits |= _sch_isxdigit;
  if (upper || lower || c == '_')
    bits |= _sch_isidst;
  if (c == '\n' || c == '\r')
    bits |= _sch_isvsp;
  if (c == 0 || c == '\t' || c == '\v' || c == '\f' || c == ' ')
    bits |= _sch_isnvsp;
  return bits;
}

// 'b' gives 98 - 97 + 10 = 11; _hex_bad is 99, so it can't be mistaken for a digit.
constexpr unsigned char hex_of(int c) {
  if (between(c, '0', '9'))
    return (unsigned char)(c - '0');
  if (between(c, 'A', 'F'))
    return (unsigned char)(c - 'A' + 10);
  if (between(c, 'a', 'f'))
    return (unsigned char)(c - 'a' + 10);
  return _hex_bad;
}

template <typename T, typename F> constexpr std::array<T, 256> table_of(F f) {
  std::array<T, 256> table{};
  for (int c = 0; c < 256; c++)
    table[c] = f(c);
  return table;
}

}  // namespace

// Empty because _hex_value is constant data; hex_value works whether or not this was called.
void hex_init(void) {}

// The tables, filled at compile time from the rules above.
constinit const std::array<unsigned short, 256> _sch_istable = table_of<unsigned short>(classes_of);
// Upper and lower case letters lie 32 apart in ASCII: 'A' is 65, 'a' is 97.
constinit const std::array<unsigned char, 256> _sch_tolower =
    table_of<unsigned char>([](int c) { return (unsigned char)(between(c, 'A', 'Z') ? c + 32 : c); });
constinit const std::array<unsigned char, 256> _sch_toupper =
    table_of<unsigned char>([](int c) { return (unsigned char)(between(c, 'a', 'z') ? c - 32 : c); });
constinit const std::array<unsigned char, 256> _hex_value = table_of<unsigned char>(hex_of);
