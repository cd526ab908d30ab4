#include "script_test_util.h"

TEST_F(ScriptTest, Smoke) {
  ASSERT_EQ(0, parse_script("SECTIONS { .text 0x1000 : { *(.text) } a = 1; }"));
  auto os = output_sections();
  ASSERT_EQ(1u, os.size());
  EXPECT_STREQ(".text", os[0]->name);
}
