// The choice of the output section statement an orphan follows, by flags.
// A wrong row puts code among data, or writable data into a read-only
// segment.
#include <gtest/gtest.h>

#include <cstring>

#include "qel/qel.h"
#include "vy/vy.h"
#include "vy/script/vylang.h"
#include "vy/link/vyorphan.h"

namespace {

constexpr flagword code = sec_alloc | sec_load | sec_readonly | sec_code | sec_has_contents;
constexpr flagword rodata = sec_alloc | sec_load | sec_readonly | sec_has_contents;
constexpr flagword data = sec_alloc | sec_load | sec_has_contents;
constexpr flagword tdata = data | sec_thread_local;
constexpr flagword bss = sec_alloc;
constexpr flagword note = sec_has_contents;

class FindByFlags : public ::testing::Test {
protected:
  void SetUp() override {
    lang_finish();
    std::memset(&link_info, 0, sizeof link_info);
    lang_init();
    const struct {
      const char *name;
      flagword flags;
    } statements[] = {
        {".text", code}, {".rodata", rodata}, {".tdata", tdata}, {".data", data}, {".bss", bss}, {".comment", note},
    };
    for (const auto &s : statements)
      lang_output_section_statement_lookup(s.name, 0, true)->flags = s.flags;
  }
  void TearDown() override { lang_finish(); }

  const char *find(flagword flags, bool *exact_found = nullptr) {
    qel_section section{};
    section.name = "orphan";
    section.flags = flags;
    output_section_statement *exact = nullptr;
    output_section_statement *os = lang_output_section_find_by_flags(&section, &exact, nullptr);
    if (exact_found != nullptr)
      *exact_found = exact != nullptr;
    return os != nullptr ? os->name : "(none)";
  }
};

TEST_F(FindByFlags, ExactMatchesAreRecorded) {
  bool exact = false;
  EXPECT_STREQ(find(data, &exact), ".data");
  EXPECT_TRUE(exact);
  EXPECT_STREQ(find(code, &exact), ".text");
  EXPECT_TRUE(exact);
  EXPECT_STREQ(find(bss, &exact), ".bss");
  EXPECT_TRUE(exact);
}

TEST_F(FindByFlags, RowsByKind) {
  struct Row {
    const char *name;
    flagword flags;
    const char *want;
  } rows[] = {
      // Writable code still goes with code: read-only takes no part.
      {"writable code", sec_alloc | sec_load | sec_code | sec_has_contents, ".text"},
      // Thread-local without load: .tdata qualifies, and so does .bss (the
      // thread-local bit is not compared there); the last one wins.
      {"tbss", sec_alloc | sec_thread_local, ".bss"},
      {"read-only, neither loaded nor with contents", sec_alloc | sec_readonly, "(none)"},
      // An unallocated section that is not debugging follows the last
      // candidate that is not debugging either.
      {"unallocated read-only note", note | sec_readonly, ".comment"},
  };
  for (const Row &row : rows)
    EXPECT_STREQ(find(row.flags), row.want) << row.name;
}

}  // namespace
