// Old-style names of each scheme (the maker's version-2 scheme, ARM, HP,
// EDG, Lucid, Java): a wrong production or style test shows up as a wrong
// text in one of these tables.
#include <gtest/gtest.h>

#include "old-helpers.h"

using old_test::old_case;
using old_test::params_ansi;

namespace {

void check_table(const old_case *cases, size_t count, int options) {
  old_test::style_guard guard;
  for (size_t i = 0; i < count; ++i) {
    auto result = old_test::demangle(cases[i].mangled, options);
    if (cases[i].expected == nullptr)
      EXPECT_FALSE(result) << cases[i].mangled << " gave " << *result;
    else
      EXPECT_EQ(result.value_or("(null)"), cases[i].expected) << cases[i].mangled;
  }
}

// The maker's version-2 scheme, also reached by style auto when the C++ ABI
// demangler refuses a name.
const old_case zaq_cases[] = {
    {"foo__Fi", "foo(int)"},
    {"foo__FPCc", "foo(char const *)"},
    {"bar__3Foo", "Foo::bar(void)"},
    {"bar__C3Fooi", "Foo::bar(int) const"},
    {"bar__3FooUiUl", "Foo::bar(unsigned int, unsigned long)"},
    {"foo__FUsw", "foo(unsigned short, wchar_t)"},
    {"foo__FxrfdbRCVi", "foo(long long, long double, float, double, bool, int volatile const &)"},
    {"foo__FSc", "foo(signed char)"},
    {"foo__FJd", "foo(__complex double)"},
    {"foo__FI20", "foo(int32_t)"},
    {"foo__FI_40_", "foo(int64_t)"},
    {"__3Foo", "Foo::Foo(void)"},
    {"__3Fooi", "Foo::Foo(int)"},
    {"_$_3Foo", "Foo::~Foo(void)"},
    {"_._3Foo", "Foo::~Foo(void)"},
    {"__Q23Foo3Bar", "Foo::Bar::Bar(void)"},
    {"bar__Q23Foo3Bari", "Foo::Bar::bar(int)"},
    {"foo__FQ23Foo3Bar", "foo(Foo::Bar)"},
    {"foo__FRC3Bar", "foo(Bar const &)"},
    {"foo__FPFi_v", "foo(void (*)(int))"},
    {"foo__FPA10_i", "foo(int (*)[10])"},
    {"foo__FA10_i", "foo(int [10])"},
    {"foo__FPM3FooFi_v", "foo(void (Foo::*)(int))"},
    {"foo__FPO3Foo_i", "foo(int (Foo::*))"},
    {"foo__S3Fooi", "Foo::foo(int) static"},
    {"foo__CV3Foo", "Foo::foo(void) const volatile"},
    {"foo__Cu3Foo", "Foo::foo(void) const __restrict"},
    // Back references by position, from 0.
    {"foo__FiT0", "foo(int, int)"},
    {"foo__FiN20", "foo(int, int, int)"},
    {"foo__FiT0T1", "foo(int, int, int)"},
    {"foo__FPcRC3FooT1", "foo(char *, Foo const &, Foo const &)"},
    {"foo__F3FooB0", "foo(Foo, Foo)"},
    {"foo__FQ23FooB1", "foo(Foo::Foo)"},
    // Variable arguments: no space after the comma.
    {"foo__Fie", "foo(int,...)"},
    {"foo__Fe", "foo(...)"},
    {"foo__3Fooie", "Foo::foo(int,...)"},
    // Templates.
    {"bar__Ft3Foo1Zi", "bar(Foo<int>)"},
    {"bar__Ft3Foo1i3", "bar(Foo<3>)"},
    {"bar__Ft3Foo1b1", "bar(Foo<true>)"},
    {"bar__Ft3Foo1b0", "bar(Foo<false>)"},
    {"bar__Ft3Foo2ZiZc", "bar(Foo<int, char>)"},
    {"bar__Ft3Foo1Zt3Baz1Zi", "bar(Foo<Baz<int> >)"},
    {"foo__t3Bar1Zi", "Bar<int>::foo(void)"},
    {"__t3Bar1Zi", "Bar<int>::Bar(void)"},
    {"_$_t3Bar1Zi", "Bar<int>::~Bar(void)"},
    {"foo__t3Bar1i10", "Bar<10>::foo(void)"},
    {"foo__t3Bar1im5", "Bar<-5>::foo(void)"},
    {"foo__t3Bar1c97", "Bar<'a'>::foo(void)"},
    {"x__t3Bar1d1.5e3", "Bar<1.5e3>::x(void)"},
    {"x__t3Bar1PFv_v7foo__Fv", "Bar<&foo(void)>::x(void)"},
    {"x__t3Bar1RPFv_v7foo__Fv", "Bar<foo(void)>::x(void)"},
    {"x__t3Bar1Pi0", "Bar<0>::x(void)"},
    {"foo__t3Bar1ZiRCt3Bar1Zi", "Bar<int>::foo(Bar<int> const &)"},
    {"foo__t3Foo1z1Z3Baz", "Foo<template <class> class Baz>::foo(void)"},
    // A template named by a template parameter (none known: T and index).
    {"bar__Ftz011Zi", "bar(T0<int>)"},
    {"foo__H1z1Z3Baz_Rtz011Zi_v", "void foo<template <class> class Baz>(Baz<int> &)"},
    {"foo__Ft3Foo1iE1pl2mi3W", "foo(Foo<(1 + 2 - 3)>)"},
    {"foo__Ft3Foo1iQ23Foo3Bar", "foo(Foo<Foo::Bar>)"},
    // A template function: its arguments after the name, X references to
    // them, and the return type before.
    {"foo__H1Zi_X01_v", "void foo<int>(int)"},
    // Operator names.
    {"__ml__3FooRC3Foo", "Foo::operator*(Foo const &)"},
    {"__aml__3FooRC3Foo", "Foo::operator*=(Foo const &)"},
    {"__nw__FUi", "operator new(unsigned int)"},
    {"__dl__FPv", "operator delete(void *)"},
    {"__vc__3Fooi", "Foo::operator[](int)"},
    {"__rf__3Foo", "Foo::operator->(void)"},
    {"__opi__3Foo", "Foo::operator int(void)"},
    {"op$assign_pl__3Foo", "Foo::operator+=(void)"},
    {"op$plus__3Fooi", "Foo::operator+(int)"},
    {"type$i__3Foo", "Foo::operator int(void)"},
    // A "__" inside the function name: the first split that works.
    {"foo__bar__Fi", "foo__bar(int)"},
    // Special names.
    {"_GLOBAL_$I$foo", "global constructors keyed to foo"},
    {"_GLOBAL_$D$foo", "global destructors keyed to foo"},
    {"_GLOBAL_$I$__3Foo", "global constructors keyed to Foo::Foo(void)"},
    {"_GLOBAL_$I$_3Foo$bar", "global constructors keyed to Foo::bar"},
    {"_imp__foo__Fv", "import stub for foo(void)"},
    {"__imp_foo__Fv", "import stub for foo(void)"},
    {"_vt$3Foo", "Foo virtual table"},
    {"__vt_3Foo", "Foo virtual table"},
    {"_vt$3Foo$3Bar", "Foo::Bar virtual table"},
    {"__vt_Q23Foo3Bar", "Foo::Bar virtual table"},
    {"_3Foo$bar", "Foo::bar"},
    {"_Q23Foo3Bar$baz", "Foo::Bar::baz"},
    {"_14_GLOBAL_$N$foo$bar", "{anonymous}::bar"},
    {"__thunk_8_foo__3Bari", "virtual function thunk (delta:-8) for Bar::foo(int)"},
    {"__tiQ23Foo3Bar", "Foo::Bar type_info node"},
    {"__tfi", "int type_info function"},
    {"__ti3Foo", "Foo type_info node"},
};

TEST(OldStyleZaq, TableWithParamsAndAnsi) {
  check_table(zaq_cases, std::size(zaq_cases), params_ansi | demangle_style_zaq);
}

TEST(OldStyleAuto, FallsBackToTheOldScheme) {
  // Style auto: the C++ ABI demangler refuses these, the old scheme takes
  // them.
  check_table(zaq_cases, std::size(zaq_cases), params_ansi | demangle_style_auto);
}

const old_case zaq_plain_cases[] = {
    // Without demangle_params no parameter list or member qualifiers.
    {"foo__Fi", "foo"},
    {"bar__C3Fooi", "Foo::bar"},
    {"__3Foo", "Foo::Foo"},
    {"_vt$3Foo", "Foo virtual table"},
};

TEST(OldStyleZaq, WithoutParams) {
  check_table(zaq_plain_cases, std::size(zaq_plain_cases), demangle_style_zaq);
}

TEST(OldStyleZaq, ConstOnlyWithAnsi) {
  old_test::style_guard guard;
  EXPECT_EQ(old_test::demangle("foo__FPCc", demangle_params).value_or(""), "foo(char *)");
  EXPECT_EQ(old_test::demangle("foo__FPCc", params_ansi).value_or(""), "foo(char const *)");
  // Member function qualifiers print without demangle_ansi.
  EXPECT_EQ(old_test::demangle("bar__C3Fooi", demangle_params).value_or(""), "Foo::bar(int) const");
}

TEST(OldStyleZaq, OptionBitsOfTheAbiDemanglerChangeNothingHere) {
  // verbose, types, ret_postfix and ret_drop are the C++ ABI printer's; the
  // old scheme prints the same with them.
  old_test::style_guard guard;
  int extra = demangle_verbose | demangle_types | demangle_ret_postfix | demangle_ret_drop;
  for (const old_case &c : zaq_cases)
    EXPECT_EQ(old_test::demangle(c.mangled, params_ansi | demangle_style_zaq | extra),
              old_test::demangle(c.mangled, params_ansi | demangle_style_zaq))
        << c.mangled;
}

TEST(OldStyleZaq, ReplacedMarker) {
  old_test::style_guard guard;
  EXPECT_EQ(set_cplus_marker_for_demangling('#'), '#');
  EXPECT_EQ(old_test::demangle("_#_3Foo", params_ansi).value_or(""), "Foo::~Foo(void)");
  // The other markers stay, also when the first is replaced by a NUL.
  EXPECT_EQ(old_test::demangle("_._3Foo", params_ansi).value_or(""), "Foo::~Foo(void)");
  set_cplus_marker_for_demangling('\0');
  EXPECT_EQ(old_test::demangle("_._3Foo", params_ansi).value_or(""), "Foo::~Foo(void)");
  EXPECT_EQ(old_test::demangle("_vt.3Foo", params_ansi).value_or(""), "Foo virtual table");
}

const old_case java_cases[] = {
    {"foo__3Bari", "Bar.foo(int)"},
    {"_3Foo$bar", "Foo.bar"},
    {"foo__3BarP3Baz", "Bar.foo(Baz)"},
    {"foo__3BarPt6JArray1Z3Baz", "Bar.foo(Baz[])"},
    {"_vt$3Foo$3Bar", "Foo.Bar virtual table"},
    {"bar__Q23Foo3Bari", "Foo.Bar.bar(int)"},
};

TEST(OldStyleJava, DotsNoPointersAndArrays) {
  check_table(java_cases, std::size(java_cases), demangle_params | demangle_java | demangle_style_zaq);
}

const old_case arm_cases[] = {
    {"foo__Fi", "foo(int)"},
    {"foo__3FooFi", "Foo::foo(int)"},
    {"__ct__3FooFi", "Foo::Foo(int)"},
    {"__dt__3FooFv", "Foo::~Foo(void)"},
    {"foo__3FooCFv", "Foo::foo(void) const"},
    {"foo__Q23Foo3BarFi", "Foo::Bar::foo(int)"},
    // A static data member: no argument list is implied.
    {"bar__3Foo", "Foo::bar"},
    // Back references count from 1.
    {"foo__FiT1", "foo(int, int)"},
    {"foo__FiN21", "foo(int, int, int)"},
    {"foo__FiT0", nullptr},
    // No implicit argument list in ARM.
    {"foo__3Fooi", nullptr},
    {"__vtbl__3Foo", "Foo virtual table"},
    {"__vtbl__3Bar__3Foo", "Foo::Bar virtual table"},
    {"__2foo", "foo"},
    {"__sti__foo_c", "global constructors keyed to foo_c"},
    {"__std__foo_c", "global destructors keyed to foo_c"},
    // cfront templates.
    {"foo__pt__2_i", "foo<int>"},
    {"bar__12Foo__pt__2_iFi", "Foo<int>::bar(int)"},
    {"__ct__12Foo__pt__2_iFi", "Foo<int>::Foo(int)"},
    {"bar__13Foo__pt__3_L5Fv", "Foo<5>::bar(void)"},
    {"bar__14Foo__pt__4_Lm5Fv", "Foo<-5>::bar(void)"},
    {"bar__15Foo__pt__5_XiL5Fv", "Foo<(int)5>::bar(void)"},
    {"bar__14Foo__pt__4_iccFv", "Foo<int,char,char>::bar(void)"},
    // Special names of the maker's scheme are not ARM's.
    {"_$_3Foo", nullptr},
};

TEST(OldStyleArm, Table) {
  check_table(arm_cases, std::size(arm_cases), params_ansi | demangle_style_arm);
}

const old_case hp_cases[] = {
    {"foo__3FooFi", "Foo::foo(int)"},
    {"bar__F3FooXTi_", "bar(Foo<int>)"},
    {"bar__F3FooXTiTc_", "bar(Foo<int,char>)"},
    {"bar__F3FooXSP5_", "bar(Foo<5>)"},
    {"bar__F3FooXUN5_", "bar(Foo<-5U>)"},
    {"bar__F3FooXSM_", "bar(Foo<-2147483648>)"},
    {"bar__F3FooXA7foo__Fi_", "bar(Foo<&foo(int)>)"},
    {"foo__XTi_Fi", "foo<int>(int)"},
    // "n" repeats the previous argument.
    {"foo__FPcn2", "foo(char *, char *, char *)"},
    // An alternate entry point number and a local class number.
    {"foo__Fi_2", "foo(int)"},
    {"foo__L1_3FooFi", "Foo::foo(int)"},
    {"foo__3FooFiT1", "Foo::foo(int, int)"},
    {"__ct__3FooFi", "Foo::Foo(int)"},
    {"__1x", "x"},
};

TEST(OldStyleHp, Table) {
  check_table(hp_cases, std::size(hp_cases), params_ansi | demangle_style_hp);
}

const old_case edg_cases[] = {
    {"foo__3FooFi", "Foo::foo(int)"},
    // EDG implies the argument list after a class name.
    {"foo__3Fooi", "Foo::foo(int)"},
    {"foo__tm__2_i", "foo<int>"},
    {"bar__12Foo__tm__2_iFi", "Foo<int>::bar(int)"},
    {"bar__12Foo__ps__2_iFi", "Foo<int>::bar(int)"},
    {"bar__12Foo__pt__2_iFi", "Foo<int>::bar(int)"},
    {"bar__9Foo__S2_iFi", "Foo<int>::bar(int)"},
    {"__sti__x__Fv", "global constructors keyed to x(void)"},
    // A return type after the arguments is read and not printed.
    {"foo__FiT1_v", "foo(int, int)"},
    // No local variables in EDG: the count starts a class name.
    {"__1x", "x::(void)"},
};

TEST(OldStyleEdg, Table) {
  check_table(edg_cases, std::size(edg_cases), params_ansi | demangle_style_edg);
}

const old_case lucid_cases[] = {
    {"foo__3FooFi", "Foo::foo(int)"},
    {"__ct__3FooFi", "Foo::Foo(int)"},
    {"__1x", "x"},
    {"foo__FiT1", "foo(int, int)"},
    // No cfront templates in Lucid.
    {"foo__pt__2_i", nullptr},
};

TEST(OldStyleLucid, Table) {
  check_table(lucid_cases, std::size(lucid_cases), params_ansi | demangle_style_lucid);
}

}  // namespace
