// The style table, --demangle=STYLE lookup, setting the style in force, and
// the dispatch of cplus_demangle by style: a wrong table value or a missing
// fallback shows up here.
#include <gtest/gtest.h>

#include <cstring>

#include "old-helpers.h"

namespace {

TEST(DemangleStyle, TableRowsAndValues) {
  struct row {
    const char *name;
    int style;
    const char *description;
  };
  const row expected[] = {
      {"none", -1, "Demangling disabled"},          {"auto", 0x100, "Automatic selection based on executable"},
      {"zaq", 0x200, "Zaq (ovk) style demangling"}, {"lucid", 0x400, "Lucid (lcc) style demangling"},
      {"arm", 0x800, "ARM style demangling"},       {"hp", 0x1000, "HP (aCC) style demangling"},
      {"edg", 0x2000, "EDG style demangling"},      {"zaq-v3", 0x4000, "Zaq (ovk) V3 ABI-style demangling"},
      {"java", 0x4, "Java style demangling"},       {"vrel", 0x8000, "Vrel style demangling"},
  };
  size_t i = 0;
  for (; vantra_demanglers[i].name; ++i) {
    ASSERT_LT(i, std::size(expected));
    EXPECT_STREQ(vantra_demanglers[i].name, expected[i].name);
    EXPECT_EQ(vantra_demanglers[i].style, expected[i].style) << expected[i].name;
    EXPECT_STREQ(vantra_demanglers[i].description, expected[i].description);
  }
  EXPECT_EQ(i, std::size(expected));
  EXPECT_EQ(vantra_demanglers[i].style, 0);
  EXPECT_EQ(vantra_demanglers[i].description, nullptr);
}

TEST(DemangleStyle, NameToStyle) {
  for (const demangling_style_row *row = vantra_demanglers; row->name; ++row)
    EXPECT_EQ(cplus_demangle_name_to_style(row->name), row->style) << row->name;
  for (const char *other : {"", "gnu", "gnu-v3", "AUTO", "auto ", "zaq_v3", "ada"})
    EXPECT_EQ(cplus_demangle_name_to_style(other), 0) << other;
}

TEST(DemangleStyle, SetStyleAcceptsOnlyTableValues) {
  old_test::style_guard guard;
  EXPECT_EQ(current_demangling_style, demangle_style_auto);
  EXPECT_EQ(cplus_demangle_set_style(0x300), 0);
  EXPECT_EQ(current_demangling_style, demangle_style_auto);
  EXPECT_EQ(cplus_demangle_set_style(0), 0);
  EXPECT_EQ(cplus_demangle_set_style(demangle_params), 0);
  for (const demangling_style_row *row = vantra_demanglers; row->name; ++row) {
    EXPECT_EQ(cplus_demangle_set_style(row->style), row->style) << row->name;
    EXPECT_EQ(current_demangling_style, row->style);
  }
}

TEST(DemangleStyle, NoneCopiesTheName) {
  old_test::style_guard guard;
  ASSERT_EQ(cplus_demangle_set_style(demangle_style_none), demangle_style_none);
  for (const char *name : {"foo__Fi", "_Z3foov", "main", ""}) {
    char *text = cplus_demangle(name, old_test::params_ansi);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, name);
    EXPECT_NE(text, name);
    free(text);
  }
  // Even with a style bit in the options.
  EXPECT_EQ(old_test::demangle("foo__Fi", old_test::params_ansi | demangle_style_zaq).value_or(""), "foo__Fi");
}

TEST(DemangleStyle, StyleInForceIsUsedWhenTheOptionsHaveNone) {
  old_test::style_guard guard;
  // Default auto: the old scheme after the C++ ABI demangler.
  EXPECT_EQ(old_test::demangle("foo__Fi", demangle_params).value_or(""), "foo(int)");
  EXPECT_FALSE(old_test::demangle("main", demangle_params));
  // ARM in force: an ARM name, and not a style-auto one.
  ASSERT_EQ(cplus_demangle_set_style(demangle_style_arm), demangle_style_arm);
  EXPECT_EQ(old_test::demangle("__ct__3FooFi", demangle_params).value_or(""), "Foo::Foo(int)");
  EXPECT_FALSE(old_test::demangle("_$_3Foo", demangle_params));
  // A style bit in the options wins over the style in force.
  EXPECT_EQ(old_test::demangle("_$_3Foo", demangle_params | demangle_style_zaq).value_or(""), "Foo::~Foo(void)");
  // zaq-v3 in force: no old-style fallback.
  ASSERT_EQ(cplus_demangle_set_style(demangle_style_zaq_v3), demangle_style_zaq_v3);
  EXPECT_FALSE(old_test::demangle("foo__Fi", demangle_params));
}

TEST(DemangleStyle, DispatchByStyle) {
  old_test::style_guard guard;
  // auto and zaq-v3 reach the C++ ABI demangler; zaq and the cfront styles
  // do not.
  EXPECT_EQ(old_test::demangle("_Z3foov", demangle_params).value_or(""), "foo()");
  EXPECT_EQ(old_test::demangle("_Z3foov", demangle_params | demangle_style_zaq_v3).value_or(""), "foo()");
  for (int style :
       {demangle_style_zaq, demangle_style_lucid, demangle_style_arm, demangle_style_hp, demangle_style_edg})
    EXPECT_FALSE(old_test::demangle("_Z3foov", demangle_params | style)) << style;
  // The Java bit tries the C++ ABI demangler's Java form first.
  EXPECT_EQ(old_test::demangle("_ZN4java4lang6Object8toStringEv", demangle_java).value_or(""),
            "java.lang.Object.toString()");
  // The Ada style returns the Ada demangler's text, also for a C++ ABI name.
  EXPECT_EQ(old_test::demangle("_Z3foov", demangle_style_vrel).value_or(""), "<_Z3foov>");
}

TEST(DemangleStyle, NullNameIsRefused) {
  EXPECT_EQ(cplus_demangle(nullptr, demangle_params), nullptr);
  EXPECT_EQ(cplus_demangle_name_to_style(nullptr), 0);
}

}  // namespace
