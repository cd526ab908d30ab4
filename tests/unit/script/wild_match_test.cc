// Section-name matching takes a shortcut for "head*tail" patterns.  A fault
// here lets the head and the tail overlap ("ab*ba" taking "aba"), takes an
// escaped character as plain, or differs from the glob matcher anywhere.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fnmatch.h"
#include "vy/link/vywild.h"

namespace {

bool glob(const std::string &pattern, const std::string &name) {
  return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

bool matched(const std::string &pattern, const std::string &name) {
  return name_match(pattern.c_str(), name.c_str()) == 0;
}

TEST(WildMatch, StarPatternsAgreeWithTheGlobMatcherOnEveryShortName) {
  const std::vector<std::string> sides = {"", "a", "b", "ab", "ba", "aab", "\\a", "a\\"};
  std::vector<std::string> names = {""};
  for (size_t begin = 0, length = 0; length < 5; length++) {
    size_t end = names.size();
    for (size_t i = begin; i < end; i++)
      for (char c : {'a', 'b', '\\', '*'})
        names.push_back(names[i] + c);
    begin = end;
  }
  for (const std::string &head : sides)
    for (const std::string &tail : sides)
      for (const std::string &star : {"*", "**", "*?", "*[ab]"}) {
        std::string pattern = head + star + tail;
        for (const std::string &name : names)
          ASSERT_EQ(glob(pattern, name), matched(pattern, name))
              << "pattern \"" << pattern << "\" name \"" << name << "\"";
      }
}

TEST(WildMatch, HeadAndTailOfASectionPatternDoNotOverlap) {
  EXPECT_FALSE(matched(".text.*_unlikely", ".text_unlikely"));
  EXPECT_TRUE(matched(".text.*_unlikely", ".text._unlikely"));
  EXPECT_TRUE(matched(".text.*_unlikely", ".text.f_unlikely"));
  EXPECT_FALSE(matched("ab*ba", "aba"));
  EXPECT_TRUE(matched("ab*ba", "abba"));
  EXPECT_TRUE(matched("*crtend.o", "/usr/lib/crtend.o"));
  EXPECT_FALSE(matched("*crtend.o", "crtend.os"));
}

}  // namespace
