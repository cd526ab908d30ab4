// Wildcard matcher: ranges, negation, escapes, stars across '/', and no
// named classes. A fault here places input sections into the wrong output
// section or gives a symbol the wrong version.
#include <gtest/gtest.h>

#include "support/fnmatch.h"

namespace {

struct fnmatch_case {
  const char *pattern;
  const char *string;
  int flags;
  int expected;  // 0 match, 1 none
};

const fnmatch_case cases[] = {
    {".text.*", ".text.startup", 0, 0},
    {".text.*", ".text", 0, 1},
    {"*", "", 0, 0},
    {"?", "", 0, 1},
    {"?", "x", 0, 0},
    {"a**b", "ab", 0, 0},
    {"a**b", "a", 0, 1},
    {"a*?*b", "ab", 0, 1},
    {"a*?*b", "axb", 0, 0},
    {"*.o", "dir/sub/file.o", 0, 0},  // a star crosses '/'
    {"*/file.o", "dir/sub/file.o", 0, 0},
    {"dir/*", "dir/sub/file.o", FNM_PATHNAME, 0},  // a trailing star takes the rest
    {"dir/*.o", "dir/sub/x.o", FNM_PATHNAME, 0},   // so does a star before a stop character
    {"dir?sub", "dir/sub", FNM_PATHNAME, 1},
    {"dir?sub", "dir/sub", 0, 0},
    {"[]x]", "]", 0, 0},
    {"[]x]", "x", 0, 0},
    {"[]x]", "y", 0, 1},
    {"[!a-c]", "b", 0, 1},
    {"[!a-c]", "d", 0, 0},
    {"[^a-c]", "d", 0, 0},
    {"[^a-c]", "a", 0, 1},
    {"[a-c]", "c", 0, 0},
    {"[a-c]", "C", 0, 1},
    {"[a-c]", "C", FNM_CASEFOLD, 0},
    {"[a-]", "-", 0, 0},  // '-' before ']' is a member
    {"[a-]", "b", 0, 1},
    {"[\\]]", "]", 0, 0},
    {"[\\!a]", "!", 0, 0},
    {"[a\\-z]", "b", 0, 1},  // an escaped '-' makes no range
    {"[a\\-z]", "-", 0, 0},
    {"[abc", "a", 0, 1},  // unterminated
    {"[", "[", 0, 1},
    {"[[:alpha:]]", "b", 0, 1},  // no named classes: "[[:alph" then "a:]]"
    {"[[:alpha:]]", "a]", 0, 0},
    {"[[:alpha:]]", ":]", 0, 0},
    {"\\*", "*", 0, 0},
    {"\\*", "x", 0, 1},
    {"a\\", "a\\", 0, 1},  // a trailing backslash escapes nothing
    {"a\\", "a\\", FNM_NOESCAPE, 0},
    {"\\a", "\\a", FNM_NOESCAPE, 0},
    {"*\\.o", "x.o", 0, 0},
    {".TEXT", ".text", 0, 1},
    {".TEXT", ".text", FNM_CASEFOLD, 0},
    {"*", ".hidden", FNM_PERIOD, 1},
    {".*", ".hidden", FNM_PERIOD, 0},
    {"?hidden", ".hidden", FNM_PERIOD, 1},
    {"[.]hidden", ".hidden", FNM_PERIOD, 1},
    {"a/*", "a/.b", FNM_PERIOD | FNM_PATHNAME, 1},
    {"a*", "a.b", FNM_PERIOD, 0},  // only a leading '.' is special
    {"[!a]", "/", FNM_PATHNAME, 1},
    {"lib", "lib/x.o", FNM_LEADING_DIR, 0},
    {"lib", "lib/x.o", 0, 1},
    {"\xe9*", "\xe9t\xe9", 0, 0},  // bytes above 127 compare as unsigned
    {"[\x01-\xff]", "\x80", 0, 0},
};

TEST(Fnmatch, Table) {
  for (const fnmatch_case &c : cases) {
    EXPECT_EQ(fnmatch(c.pattern, c.string, c.flags), c.expected)
        << "pattern \"" << c.pattern << "\" string \"" << c.string << "\" flags " << c.flags;
  }
}

}  // namespace
