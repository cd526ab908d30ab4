// Old-style names that must not demangle, the mended faults (back
// references out of range or to unfilled slots, counts past the end of the
// name, failures reported as success, operator names into caller buffers),
// and robustness against hostile names (no crash, no hang, bounded output).
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "old-helpers.h"
#include "support/ada-demangle.h"

using old_test::old_case;
using old_test::params_ansi;

namespace {

const char *const failing_names[] = {
    "",
    "main",
    "foo__",
    "__",
    "___",
    "foo__Fz",
    ".__Fi",        // a function name "." is refused
    "foo__F10Foo",  // a class name longer than the rest
    "foo__FiT1",    // no second remembered type
    "foo__FiT9",
    "foo__FiN2",             // a repeat without its index
    "foo__FN99999999999_0",  // a repeat count beyond 32 bits
    "foo__F99999999999Foo",
    "foo__FQ0",
    "foo__FB0",  // no B-type registered
    "foo__FB9",
    "foo__FQ23FooB0",    // B-type slot 0 is still being read
    "foo__H1Zi_X11_v",   // template argument index out of range
    "foo__t3Bar0",       // an empty template argument list
    "x__t3Bar1Pi99foo",  // pointer value longer than the rest
    "x__t3Bar1Rc99foo",
    "foo__t3Bar1c0",       // character code 0
    "foo__t3Bar1b2",       // neither false nor true
    "foo__Ft3Foo1iE1pl2",  // an expression without its end
    "foo__FPM3FooFi",      // member function pointer without "_"
    "__thunk_8_main",      // the adjusted function must demangle
    "__thunk_x_foo__Fi",
    "__tiiX",  // a type_info type must use up the name
    "_3Foo",   // static member without its marker
    "_30Foo$bar",
    "__vtbl__99Foo",
};

TEST(OldStyleFailure, NamesThatMustNotDemangle) {
  old_test::style_guard guard;
  for (int style : {demangle_style_auto, demangle_style_zaq})
    for (const char *name : failing_names) {
      auto result = old_test::demangle(name, params_ansi | style);
      EXPECT_FALSE(result) << name << " (style " << style << ") gave " << *result;
    }
}

TEST(OldStyleFailure, ZaqV3DoesNotFallBack) {
  old_test::style_guard guard;
  EXPECT_FALSE(old_test::demangle("foo__Fi", params_ansi | demangle_style_zaq_v3));
  EXPECT_EQ(old_test::demangle("foo__Fi", params_ansi | demangle_style_zaq).value_or(""), "foo(int)");
}

TEST(OldStyleFailure, CfrontBackReferenceBounds) {
  // ARM, HP and EDG count from 1 and read a whole index once ten types are
  // remembered: index 0 and indexes past the list fail.
  old_test::style_guard guard;
  for (int style : {demangle_style_arm, demangle_style_hp, demangle_style_edg}) {
    EXPECT_FALSE(old_test::demangle("foo__FiT0", params_ansi | style)) << style;
    EXPECT_FALSE(old_test::demangle("foo__FiT2", params_ansi | style)) << style;
    EXPECT_FALSE(old_test::demangle("foo__FiiiiiiiiiiT11", params_ansi | style)) << style;
    EXPECT_EQ(old_test::demangle("foo__FiiiiiiiiicT10", params_ansi | style).value_or(""),
              "foo(int, int, int, int, int, int, int, int, int, char, char)")
        << style;
  }
}

TEST(OldStyleFailure, TemplateValueCountPastTheEndFailsTheName) {
  // The pointer value's count reaches beyond the name: the name fails (it
  // used to be reported as success with the rest read past its end).
  old_test::style_guard guard;
  EXPECT_FALSE(old_test::demangle("x__t3Bar1Pi4foo", params_ansi));
  EXPECT_FALSE(old_test::demangle("x__t3Bar1Ri4foo", params_ansi));
  EXPECT_EQ(old_test::demangle("x__t3Bar1Pi7foo__Fv", params_ansi).value_or(""), "Bar<&foo(void)>::x(void)");
  // The same for HP literals.
  EXPECT_FALSE(old_test::demangle("bar__F3FooXA9foo__Fi_", params_ansi | demangle_style_hp));
}

TEST(OldStyleOpname, OwnedResult) {
  // The text is a fresh string of whatever length the operator needs.
  struct row {
    const char *name;
    const char *expected;
  };
  const row rows[] = {
      {"__ml", "operator*"},
      {"__aml", "operator*="},
      {"__nw", "operator new"},
      {"__vd", "operator delete []"},
      {"op$plus", "operator+"},
      {"op$assign_pl", "operator+="},
      {"op$method_call", "operator->()"},
      {"type$i", "operator int"},
      {"__opPCc", "operator char const *"},
      {"__opQ23Foo3Bar", "operator Foo::Bar"},
      {"__xx", nullptr},
      {"main", nullptr},
      {"op$nosuch", nullptr},
      {"__", nullptr},
  };
  for (const row &r : rows) {
    char *text = cplus_demangle_opname(r.name, params_ansi);
    if (r.expected == nullptr) {
      EXPECT_EQ(text, nullptr) << r.name;
    } else {
      ASSERT_NE(text, nullptr) << r.name;
      EXPECT_STREQ(text, r.expected);
    }
    free(text);
  }
  // A long conversion type that no fixed buffer would hold.
  std::string name = "__opQ_20_";
  std::string expected = "operator ";
  for (int i = 0; i < 20; ++i) {
    name += "20Abcdefghijklmnopqrst";
    expected += std::string(i ? "::" : "") + "Abcdefghijklmnopqrst";
  }
  char *text = cplus_demangle_opname(name.c_str(), params_ansi);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), expected);
  free(text);
}

TEST(OldStyleOpname, MangleOpname) {
  EXPECT_STREQ(cplus_mangle_opname("*", demangle_ansi), "ml");
  EXPECT_STREQ(cplus_mangle_opname("*", 0), "mult");
  EXPECT_STREQ(cplus_mangle_opname(" new", demangle_ansi), "nw");
  EXPECT_STREQ(cplus_mangle_opname(" new", 0), "new");
  EXPECT_STREQ(cplus_mangle_opname("->*", demangle_ansi), "rm");
  EXPECT_EQ(cplus_mangle_opname("->*", 0), nullptr);
  EXPECT_EQ(cplus_mangle_opname("**", demangle_ansi), nullptr);
}

// --- Robustness -----------------------------------------------------------

// Valid names of every scheme, to be mutated.
const char *const seeds[] = {
    "foo__Fi",
    "bar__C3Fooi",
    "foo__FPFi_v",
    "foo__FPM3FooFi_v",
    "foo__FiN20",
    "bar__Ft3Foo1Zt3Baz1Zi",
    "x__t3Bar1PFv_v7foo__Fv",
    "foo__H1Zi_X01_v",
    "_GLOBAL_$I$__3Foo",
    "__vt_Q23Foo3Bar",
    "_14_GLOBAL_$N$foo$bar",
    "__thunk_8_foo__3Bari",
    "__tiQ23Foo3Bar",
    "foo__Ft3Foo1iE1pl2mi3W",
    "bar__15Foo__pt__5_XiL5Fv",
    "bar__F3FooXA7foo__Fi_",
    "foo__FPcn2",
    "bar__9Foo__S2_iFi",
    "foo__t3Foo1z1Z3Baz",
    "foo__F3FooB0",
    "foo__FQ23FooB1",
    "__vtbl__3Bar__3Foo",
    "op$assign_pl__3Foo",
    "_Q23Foo3Bar$baz",
};

const int all_styles[] = {demangle_style_auto,
                          demangle_style_zaq,
                          demangle_style_lucid,
                          demangle_style_arm,
                          demangle_style_hp,
                          demangle_style_edg,
                          demangle_java | demangle_style_zaq};

void demangle_everywhere(const std::string &name, bool all = true) {
  for (int style : all_styles) {
    if (!all && style != demangle_style_zaq && style != demangle_style_arm)
      continue;
    char *text = cplus_demangle(name.c_str(), params_ansi | style);
    free(text);
    text = cplus_demangle(name.c_str(), style);
    free(text);
  }
  if (all) {
    free(cplus_demangle_opname(name.c_str(), params_ansi));
    free(ada_demangle(name.c_str()));
  }
}

TEST(OldStyleRobustness, MutatedNames) {
  old_test::style_guard guard;
  std::mt19937 random(12345);
  const char alphabet[] = "0123456789_$.ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (const char *seed : seeds) {
    for (int round = 0; round < 300; ++round) {
      std::string name = seed;
      int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits && !name.empty(); ++e) {
        size_t at = random() % name.size();
        char c = alphabet[random() % (sizeof alphabet - 1)];
        switch (random() % 4) {
        case 0: name[at] = c; break;
        case 1: name.insert(at, 1, c); break;
        case 2: name.erase(at, 1); break;
        default:
          name = name.substr(0, at);  // truncation
          break;
        }
      }
      demangle_everywhere(name);
    }
  }
  // Random strings over the code alphabet.
  for (int round = 0; round < 3000; ++round) {
    std::string name = round % 2 ? "f__" : "";
    int length = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i)
      name += alphabet[random() % (sizeof alphabet - 1)];
    demangle_everywhere(name);
  }
}

// Runs a hostile name in every style and checks that it ends quickly.
void expect_quick(const std::string &name, bool all_styles = true) {
  auto start = std::chrono::steady_clock::now();
  demangle_everywhere(name, all_styles);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 60.0) << name.substr(0, 60);
}

TEST(OldStyleRobustness, MegabyteName) {
  old_test::style_guard guard;
  // A real (if silly) name of a million arguments still demangles.
  std::string name = "foo__F" + std::string(1 << 20, 'i');
  auto start = std::chrono::steady_clock::now();
  auto result = old_test::demangle(name, params_ansi | demangle_style_zaq);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 60.0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->size(), std::string("foo()").size() + (1 << 20) * 5 - 2);
  // (A million arguments take a while in the unoptimised sanitizer build:
  // the one run above stands for the other styles.)
  expect_quick(std::string(1 << 20, '_'));
  expect_quick("foo__" + std::string(1 << 20, 'Q'));
  // Many "__" splits, each one tried.
  std::string splits;
  for (int i = 0; i < 20000; ++i)
    splits += "a__i";
  expect_quick(splits + "z");
}

TEST(OldStyleRobustness, DeepNesting) {
  old_test::style_guard guard;
  const int depth = 100000;
  std::string pointers = "foo__F";
  std::string functions = "foo__F";
  std::string templates = "foo__F";
  std::string qualified = "foo__F";
  for (int i = 0; i < depth; ++i) {
    pointers += 'P';
    functions += "PF";
    templates += "t3Foo1Z";
    qualified += "Q1t3Foo1Z";
  }
  pointers += 'i';
  functions += 'v';
  templates += 'i';
  qualified += "3Foo";
  for (const std::string *name : {&pointers, &functions, &templates, &qualified})
    expect_quick(*name);
  // Deep nesting is refused rather than followed down.
  EXPECT_FALSE(old_test::demangle(functions, params_ansi | demangle_style_zaq));
  // Nested mangled names inside template values, and nested thunks.
  std::string values = "foo__Fi";
  for (int i = 0; i < 40; ++i) {
    std::string inner = values;
    values = "x__t3Bar1Pi" + std::to_string(inner.size()) + inner;
  }
  expect_quick(values);
  std::string thunks = "foo__Fi";
  for (int i = 0; i < depth / 10; ++i)
    thunks = "__thunk_1_" + thunks;
  expect_quick(thunks);
}

TEST(OldStyleRobustness, BackReferenceBlowUp) {
  old_test::style_guard guard;
  // Each argument type repeats the one before twice: the text doubles with
  // every argument. The budget stops it.
  std::string doubling = "foo__Fi";
  for (int i = 0; i < 60; ++i)
    doubling += "PFT" + std::to_string(i) + "T" + std::to_string(i) + "_v";
  expect_quick(doubling);
  // A long class name repeated two billion times.
  expect_quick("foo__F1000" + std::string(1000, 'a') + "N2147483647_0");
  // HP repeats of the previous argument.
  std::string hp = "foo__F1000" + std::string(1000, 'a') + "n2147483647_";
  expect_quick(hp);
  // A huge qualified count with empty components.
  expect_quick("foo__FQ_2147483647_");
  // An expression of a hundred thousand terms.
  std::string expression = "foo__Ft3Foo1iE1";
  for (int i = 0; i < 100000; ++i)
    expression += "pl1";
  expect_quick(expression + "W");
}

TEST(OldStyleRobustness, BudgetRefusalIsAFailureNotATruncation) {
  old_test::style_guard guard;
  std::string doubling = "foo__Fi";
  for (int i = 0; i < 40; ++i)
    doubling += "PFT" + std::to_string(i) + "T" + std::to_string(i) + "_v";
  EXPECT_FALSE(old_test::demangle(doubling, params_ansi | demangle_style_zaq));
  // A small doubling still demangles.
  EXPECT_EQ(old_test::demangle("foo__FiPFT0T0_v", params_ansi | demangle_style_zaq).value_or(""),
            "foo(int, void (*)(int, int))");
}

}  // namespace
