// Locale-independent character classes and the hex-digit table.
#pragma once

#include <array>

enum {
  _sch_isblank = 0x0001,   // tab, space
  _sch_iscntrl = 0x0002,   // 0-31, 127
  _sch_isdigit = 0x0004,   // 0-9
  _sch_islower = 0x0008,   // a-z
  _sch_isprint = 0x0010,   // 32-126
  _sch_ispunct = 0x0020,   // printable, neither letter, digit nor space
  _sch_isspace = 0x0040,   // tab, newline, vertical tab, form feed, return, space
  _sch_isupper = 0x0080,   // A-Z
  _sch_isxdigit = 0x0100,  // 0-9, A-F, a-f
  _sch_isidst = 0x0200,    // A-Z, a-z, _
  _sch_isvsp = 0x0400,     // newline, carriage return
  _sch_isnvsp = 0x0800,    // NUL, tab, vertical tab, form feed, space

  _sch_isalpha = _sch_isupper | _sch_islower,
  _sch_isalnum = _sch_isalpha | _sch_isdigit,
  _sch_isidnum = _sch_isidst | _sch_isdigit,
  _sch_isgraph = _sch_isalnum | _sch_ispunct,
  _sch_iscppsp = _sch_isvsp | _sch_isnvsp,
  _sch_isbasic = _sch_isprint | _sch_iscppsp,
};

// Indexed by the byte value.
extern const std::array<unsigned short, 256> _sch_istable;
extern const std::array<unsigned char, 256> _sch_tolower;
extern const std::array<unsigned char, 256> _sch_toupper;

inline bool _sch_test(int c, unsigned short bits) {
  return (_sch_istable[c & 0xff] & bits) != 0;
}

inline bool ISALPHA(int c) {
  return _sch_test(c, _sch_isalpha);
}
inline bool ISALNUM(int c) {
  return _sch_test(c, _sch_isalnum);
}
inline bool ISBLANK(int c) {
  return _sch_test(c, _sch_isblank);
}
inline bool ISCNTRL(int c) {
  return _sch_test(c, _sch_iscntrl);
}
inline bool ISDIGIT(int c) {
  return _sch_test(c, _sch_isdigit);
}
inline bool ISGRAPH(int c) {
  return _sch_test(c, _sch_isgraph);
}
inline bool ISLOWER(int c) {
  return _sch_test(c, _sch_islower);
}
inline bool ISPRINT(int c) {
  return _sch_test(c, _sch_isprint);
}
inline bool ISPUNCT(int c) {
  return _sch_test(c, _sch_ispunct);
}
inline bool ISSPACE(int c) {
  return _sch_test(c, _sch_isspace);
}
inline bool ISUPPER(int c) {
  return _sch_test(c, _sch_isupper);
}
inline bool ISXDIGIT(int c) {
  return _sch_test(c, _sch_isxdigit);
}
inline bool ISIDNUM(int c) {
  return _sch_test(c, _sch_isidnum);
}
inline bool ISIDST(int c) {
  return _sch_test(c, _sch_isidst);
}
inline bool IS_VSPACE(int c) {
  return _sch_test(c, _sch_isvsp);
}
inline bool IS_NVSPACE(int c) {
  return _sch_test(c, _sch_isnvsp);
}
inline bool IS_SPACE_OR_NUL(int c) {
  return _sch_test(c, _sch_iscppsp);
}
inline int TOLOWER(int c) {
  return _sch_tolower[c & 0xff];
}
inline int TOUPPER(int c) {
  return _sch_toupper[c & 0xff];
}

// Hex digits: 0-15, or _hex_bad for any other byte.
enum { _hex_bad = 99 };
extern const std::array<unsigned char, 256> _hex_value;
void hex_init(void);
inline unsigned int hex_value(int c) {
  return _hex_value[c & 0xff];
}
inline bool hex_p(int c) {
  return hex_value(c) != _hex_bad;
}
