// Character classes and case maps must not depend on the locale: a fault
// here misreads bytes 128-255 or treats them as letters.
#include <gtest/gtest.h>

#include "support/argv.h"
#include "support/filenames.h"
#include "support/fnmatch.h"
#include "support/getopt.h"
#include "support/hashtab.h"
#include "support/host.h"
#include "support/md5.h"
#include "support/objalloc.h"
#include "support/obstack.h"
#include "support/safe-ctype.h"
#include "support/sha1.h"
#include "support/xmalloc.h"

TEST(SafeCtype, ClassesOfEveryByte) {
  for (int c = 0; c < 256; c++) {
    // Adds the byte's value to the message of a failed check in this round.
    SCOPED_TRACE(c);
    EXPECT_EQ(ISDIGIT(c), c >= '0' && c <= '9');
    EXPECT_EQ(ISALPHA(c), (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    // The range from tab to carriage return is bytes 9 to 13, which takes in vertical tab and form
    // feed.
    EXPECT_EQ(ISSPACE(c), c == ' ' || (c >= '\t' && c <= '\r'));
    EXPECT_EQ(ISPRINT(c), c >= 32 && c < 127);
    EXPECT_EQ(ISCNTRL(c), c < 32 || c == 127);
    EXPECT_EQ(ISPUNCT(c), ISPRINT(c) && c != ' ' && !ISALNUM(c));
    if (c >= 128) {
      // The whole table entry is zero, so such a byte is in no class, including those not checked
      // by name here.
      EXPECT_EQ(_sch_istable[c], 0);
      EXPECT_EQ(TOUPPER(c), c);
      EXPECT_EQ(TOLOWER(c), c);
      EXPECT_FALSE(hex_p(c));
    }
  }
  int punctuation = 0;
  for (int c = 0; c < 256; c++)
    punctuation += ISPUNCT(c);
  // Bytes 32 to 126 are 95 printable ones; less the space, 52 letters and 10 digits, 32 remain.
  EXPECT_EQ(punctuation, 32);
  EXPECT_EQ(_sch_istable['_'] & _sch_isidst, _sch_isidst);
  EXPECT_TRUE(IS_NVSPACE(0));
  EXPECT_TRUE(IS_VSPACE('\r'));
  EXPECT_FALSE(IS_VSPACE('\v'));
}

TEST(SafeCtype, CaseMapsAndHexDigits) {
  EXPECT_EQ(TOUPPER('a'), 'A');
  EXPECT_EQ(TOLOWER('Z'), 'z');
  EXPECT_EQ(TOUPPER('['), '[');
  EXPECT_EQ(TOUPPER(0xE9), 0xE9);
  EXPECT_EQ(hex_value('f'), 15u);
  EXPECT_EQ(hex_value('A'), 10u);
  EXPECT_EQ(hex_value('9'), 9u);
  // 99 marks a byte that is no hex digit; it lies outside the digit values 0 to 15.
  EXPECT_EQ(hex_value('g'), 99u);
  hex_init();
  // Calling hex_init must leave the table's answers unchanged.
  EXPECT_EQ(hex_value('g'), 99u);
}
