// Ada names through ada_demangle and the vrel style, including repeated
// stream-attribute suffixes, which outgrow any result size fixed from the
// length of the name.
#include <gtest/gtest.h>

#include "old-helpers.h"
#include "support/ada-demangle.h"

using old_test::old_case;

namespace {

// The text must be released with free, so it is copied into a string before the pointer goes. A
// null result becomes (null), which no row expects, so it fails as a mismatch instead of building
// a std::string from a null pointer.
std::string ada(const std::string &name) {
  char *text = ada_demangle(name.c_str());
  std::string result = text ? text : "(null)";
  free(text);
  return result;
}

// Brackets wrap what is left after the prefix is handled: _ada_Main loses _ada_ before it is
// refused, so it prints <Main>, not <_ada_Main>. A name already in brackets, such as <x>, gets no
// second pair.
const old_case ada_cases[] = {
    {"pkg__sub", "pkg.sub"},
    {"_ada_main", "main"},
    {"pkg__Oadd", "pkg.\"+\""},
    {"pkg__Oexpon", "pkg.\"**\""},
    {"pkg__Oand", "pkg.\"and\""},
    {"pkg__One", "pkg.\"/=\""},
    {"pkg__Osubtract", "pkg.\"-\""},
    {"pkg__proc__2", "pkg.proc"},
    {"pkg__proc__12_3", "pkg.proc"},
    {"pkg__proc__2Xnb", "pkg.proc"},
    {"pkg__proc.3", "pkg.proc"},
    {"pkg__objSR", "pkg.obj'Read"},
    {"pkg__objSW", "pkg.obj'Write"},
    {"pkg__objSI", "pkg.obj'Input"},
    {"pkg__objSO", "pkg.obj'Output"},
    {"pkg__typDF", "pkg.typ.Finalize"},
    {"pkg__typDA", "pkg.typ.Adjust"},
    {"pkg__typDAxyz", "pkg.typ.Adjust"},
    {"pkg__task_typeTKB", "pkg.task_type"},
    {"pkg__tskTK__inner", "pkg.tsk.inner"},
    {"pkg___elabb", "pkg'Elab_Body"},
    {"pkg___elabs", "pkg'Elab_Spec"},
    {"pkg__t___size", "pkg.t'Size"},
    {"pkg__t___alignment", "pkg.t'Alignment"},
    {"pkg__t___assign", "pkg.t.\":=\""},
    {"pkg__protP", "pkg.prot"},
    {"pkg__protN", "pkg.prot"},
    {"pkg__subX", "pkg.sub"},
    {"pkg__subXbn__inner", "pkg.sub.inner"},
    {"pkg__entry_E12s", "pkg.entry"},
    {"pkg__entry_B3s", "pkg.entry"},
    {"pkg__a1_b2", "pkg.a1_b2"},
    // Unrecognised: the name in angle brackets.
    {"pkg__errorE", "<pkg__errorE>"},
    {"Main", "<Main>"},
    {"<x>", "<x>"},
    {"pkg__enumS", "<pkg__enumS>"},
    {"pkg__tskTKx", "<pkg__tskTKx>"},
    {"pkg__objSZ", "<pkg__objSZ>"},
    {"pkg__typDZ", "<pkg__typDZ>"},
    {"pkg__Onosuch", "<pkg__Onosuch>"},
    {"pkg___nosuch", "<pkg___nosuch>"},
    {"pkg_", "<pkg_>"},
    {"pkg__entry_E12", "<pkg__entry_E12>"},
    {"pkg__x$y", "<pkg__x$y>"},
    {"_ada_Main", "<Main>"},
    {"", "<>"},
};

TEST(AdaDemangle, Table) {
  // EXPECT_EQ lets the loop go on after a bad row, so one run lists every mismatch.
  for (const old_case &c : ada_cases)
    EXPECT_EQ(ada(c.mangled), c.expected) << c.mangled;
}

TEST(AdaDemangle, RepeatedStreamSuffixesGrowTheResult) {
  // "aSO__" (5 characters) prints "a'Output." (9): the text outgrows the
  // name by 4 characters per repeat.
  std::string name;
  std::string expected;
  // With the final b, the name reaches 5 * 1000 + 1 = 5001 characters and the text 9 * 1000 + 1 =
  // 9001.
  for (int i = 0; i < 1000; ++i) {
    name += "aSO__";
    expected += "a'Output.";
  }
  name += "b";
  expected += "b";
  EXPECT_EQ(ada(name), expected);
  // Checks the input itself: 9001 against 5009, so a result sized as the name plus a small
  // constant could not hold the text.
  EXPECT_GT(expected.size(), name.size() + 8);
}

TEST(AdaDemangle, VrelStyleReturnsTheAdaResult) {
  old_test::style_guard guard;
  EXPECT_EQ(old_test::demangle("pkg__sub", demangle_style_vrel).value_or(""), "pkg.sub");
  // Never null, and no other demangler is tried.
  EXPECT_EQ(old_test::demangle("foo__Fi", demangle_params | demangle_style_vrel).value_or(""), "<foo__Fi>");
  // The next call passes options 0, which name no style, so its Ada result depends on the style
  // set here.
  ASSERT_EQ(cplus_demangle_set_style(demangle_style_vrel), demangle_style_vrel);
  EXPECT_EQ(old_test::demangle("pkg__Oadd", 0).value_or(""), "pkg.\"+\"");
}

}  // namespace
