// A whole small script through scanner, grammar and builders.

#include <cstdio>

#include "script_test_util.h"

// The statement model is never freed during a run; each test starts the
// model afresh and leaves the previous one behind on purpose.
extern "C" const char *__asan_default_options() {
  return "detect_leaks=0";
}

TEST_F(ScriptTest, Smoke) {
  ASSERT_EQ(0, parse_script("SECTIONS { .text 0x1000 : { *(.text) } a = 1; }"));
  auto os = output_sections();
  ASSERT_EQ(1u, os.size());
  EXPECT_STREQ(".text", os[0]->name);
}
