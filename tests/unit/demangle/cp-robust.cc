// C++ ABI demangler robustness: hostile names (random, mutated, huge,
// deeply nested, exponentially expanding) must neither crash nor hang;
// run under AddressSanitizer this catches any out-of-bounds access, stack
// exhaustion or leak in the parser and the printer.
#include "support/demangle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>

namespace {

const char *const seeds[] = {
    "_ZN3FooC1Ev",
    "_ZNKSs4sizeEv",
    "_Z3fooIiEvT_",
    "_Z1fPFviE",
    "_Z1fM3FooKFviE",
    "_ZZ4mainENKUliE_clEi",
    "_Z1fIiEDTplfp_fp0_ET_S1_",
    "_Z1fIiEvDTnw_T_piLi1EEE",
    "_ZN1A1fIJiEEEvDpOT_",
    "_ZTch0_h16_N1A1fEv",
    "_ZTC1A0_1B",
    "_Z3foov.clone.3",
    "_ZNSt6vectorIiSaIiEE9push_backEOi",
    "_ZNK1AcvT_IiEEv",
    "_Z1fIiEvDTqultfp_Li0ELi1ELi2EE",
    "_ZGr5_a$Sb",
    "_GLOBAL__I__Z1fv",
    "_ZZ1fvEd_NKUlvE_clEv",
    "_Z1fB5cxx11v",
    "_Z1fPDoFvvE",
    "_ZN1h1gIJZ1fvEUlvE_EEEvDpOT_",
    "_Z1fIXadL_Z1gvEEEvv",
    "_Z1fDv4_i",
    "_Z1fIiEvRAstT__i",
};

const int option_sets[] = {demangle_params,
                           0,
                           demangle_params | demangle_verbose,
                           demangle_params | demangle_types,
                           demangle_params | demangle_java | demangle_ret_postfix,
                           demangle_ret_drop | demangle_params};

// Demangles with every option set; returns whether a result came back with
// parameters (without them only the leading name is read).
bool try_all(const std::string &name) {
  bool any = false;
  for (int options : option_sets) {
    char *out = cplus_demangle_v3(name.c_str(), options);
    if (out) {
      if (options & demangle_params)
        any = true;
      free(out);
    }
  }
  return any;
}

TEST(cp_robust, random_names_do_not_crash) {
  std::mt19937 rng(12345);
  const std::string alphabet = "_0123456789ABCDEFGIJKLMNOPRSTUVXYZabcdefghijlmnopqrstuvwxyz.$_EEEIISS";
  for (int i = 0; i < 100000; ++i) {
    std::string name = (i % 4 == 0) ? "" : "_Z";
    int len = static_cast<int>(rng() % 48);
    for (int k = 0; k < len; ++k)
      name += alphabet[rng() % alphabet.size()];
    try_all(name);
  }
}

TEST(cp_robust, mutated_names_do_not_crash) {
  std::mt19937 rng(777);
  const std::string alphabet = "_0123456789EIJLNPRSTZKVdfilnptvxyzS_";
  for (const char *seed : seeds) {
    ASSERT_TRUE(try_all(seed)) << seed;
    for (int i = 0; i < 1500; ++i) {
      std::string name = seed;
      int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits && !name.empty(); ++e) {
        size_t pos = rng() % name.size();
        switch (rng() % 4) {
        case 0: name[pos] = alphabet[rng() % alphabet.size()]; break;
        case 1: name.erase(pos, 1); break;
        case 2: name.insert(pos, 1, alphabet[rng() % alphabet.size()]); break;
        default: name.insert(pos, name.substr(pos, rng() % 8)); break;
        }
      }
      try_all(name);
      // Every prefix of a valid name (a truncated symbol) too.
      if (i == 0)
        for (size_t cut = 0; cut < name.size(); ++cut)
          try_all(name.substr(0, cut));
    }
  }
}

// A flat 1 MB name (a million template arguments) demangles: huge input
// alone is no reason to fail, and the parser's two million components and
// million substitutions come from the heap (arrays of that size on the
// stack would overflow it).
TEST(cp_robust, one_megabyte_flat_name_demangles) {
  std::string name = "_Z1fI" + std::string(1 << 20, 'i') + "EvT_";
  char *out = cplus_demangle_v3(name.c_str(), demangle_params);
  ASSERT_NE(out, nullptr);
  std::string text = out;
  free(out);
  EXPECT_EQ(text.compare(0, 12, "void f<int, "), 0);
  EXPECT_EQ(text.substr(text.size() - 11), ", int>(int)");
}

// A 1 MB name of nested pointers exceeds the nesting limit and fails.
TEST(cp_robust, one_megabyte_nested_name_fails) {
  std::string name = "_Z1f" + std::string(1 << 20, 'P') + "i";
  EXPECT_FALSE(try_all(name));
}

// 100 000-deep nesting of every recursive production fails cleanly
// (no stack exhaustion): pointers, template argument packs, nested
// template arguments, local names, arrays, function types, expressions,
// qualified names in a long prefix.
TEST(cp_robust, deep_nesting_fails_without_stack_exhaustion) {
  const int depth = 100000;
  std::string names[] = {
      "_Z1f" + std::string(depth, 'P') + "i",
      "_Z1fI" + std::string(depth, 'J') + std::string(depth, 'E') + "Ev",
      [&] {
        std::string s = "_Z1f";
        for (int i = 0; i < depth; ++i)
          s += "1AI";
        s += "i";
        for (int i = 0; i < depth; ++i)
          s += "E";
        return s;
      }(),
      std::string("_Z") + std::string(depth, 'Z') + "1fv" + std::string(depth, 'E') + "1x",
      "_Z1f" +
          [&] {
            std::string s;
            for (int i = 0; i < depth; ++i)
              s += "A1_";
            return s;
          }() +
          "i",
      "_Z1f" +
          [&] {
            std::string s;
            for (int i = 0; i < depth; ++i)
              s += "PFv";
            return s;
          }() +
          "v" + std::string(depth, 'E'),
      "_Z1fIiEDT" +
          [&] {
            std::string s;
            for (int i = 0; i < depth; ++i)
              s += "ng";
            return s;
          }() +
          "fp_EET_",
      "_Z1fIiEvDTcl" + std::string(depth, 'T') + "EE",
  };
  for (const std::string &name : names)
    EXPECT_FALSE(try_all(name)) << name.substr(0, 40);
  // A long left-deep prefix prints deeper than the printer's limit.
  std::string prefix = "_ZN";
  for (int i = 0; i < depth; ++i)
    prefix += "1a";
  prefix += "Ev";
  EXPECT_FALSE(try_all(prefix));
}

std::string seq_id(int index) {
  // S_ is index 0, S0_ index 1, ...: base 36 of index - 1.
  if (index == 0)
    return "S_";
  const char *digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string seq;
  int n = index - 1;
  do {
    seq.insert(seq.begin(), digits[n % 36]);
    n /= 36;
  } while (n > 0);
  return "S" + seq + "_";
}

// Back-references build trees far deeper than the parser ever nested:
// each parameter is a pointer to the previous one. The printer's own
// nesting limit refuses the name.
TEST(cp_robust, deep_trees_through_back_references_fail_in_the_printer) {
  std::string name = "_Z1fPi";
  for (int k = 0; k < 5000; ++k)
    name += "P" + seq_id(k);
  EXPECT_FALSE(try_all(name));
  // A few levels print.
  char *out = cplus_demangle_v3("_Z1fPiPS_PS0_", demangle_params);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "f(int*, int**, int***)");
  free(out);
}

// Back-references that double the text at every step hit the output limit
// and fail quickly instead of exhausting memory.
TEST(cp_robust, exponential_back_references_hit_the_output_limit) {
  std::string name = "_Z1f1AIiE";
  // S_ is A, S0_ A<int>; each 1BI Sx_ Sx_ E adds B and B<prev, prev>,
  // doubling the text.
  std::string prev = "S0_";
  for (int i = 0; i < 40; ++i) {
    name += "1BI" + prev + prev + "E";
    // B<prev, prev> is the substitution with index 3 + 2i, written S(2+2i)_.
    int id = 3 + 2 * i;
    std::string seq;
    int n = id - 1;
    const char *digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    do {
      seq.insert(seq.begin(), digits[n % 36]);
      n /= 36;
    } while (n > 0);
    prev = "S" + seq + "_";
  }
  auto start = std::chrono::steady_clock::now();
  char *out = cplus_demangle_v3(name.c_str(), demangle_params);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(out, nullptr);
  free(out);
  EXPECT_LT(seconds, 20.0);

  // The same doubling for a few steps stays within the limit and prints.
  std::string small = "_Z1f1AIiE1BIS0_S0_E1BIS2_S2_E";
  char *ok = cplus_demangle_v3(small.c_str(), demangle_params);
  ASSERT_NE(ok, nullptr);
  EXPECT_STREQ(ok, "f(A<int>, B<A<int>, A<int> >, B<B<A<int>, A<int> >, B<A<int>, A<int> > >)");
  free(ok);
}

// A pack expansion whose pattern is an exponentially large tree of
// back-references (with no pack in it) must not be searched exhaustively:
// the printer's work budget stops the walk. The return type holding the
// doublings prints last (return type after the parameters), so the search
// is reached before any output limit.
TEST(cp_robust, pack_search_over_exponential_tree_is_bounded) {
  // g (0), C (1), A (2), A<int> (3), then B (4 + 2i) and B<prev, prev> (5 + 2i).
  std::string name = "_Z1gIiE1CI1AIiE";
  std::string prev = seq_id(3);
  for (int i = 0; i < 40; ++i) {
    name += "1BI" + prev + prev + "E";
    prev = seq_id(5 + 2 * i);
  }
  name += "EDp" + prev;
  auto start = std::chrono::steady_clock::now();
  char *out = cplus_demangle_v3(name.c_str(), demangle_params | demangle_ret_postfix);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(out, nullptr);
  free(out);
  EXPECT_LT(seconds, 10.0);
}

// A template parameter whose argument names the parameter itself cannot
// print (no endless recursion).
TEST(cp_robust, self_referencing_template_parameter_fails) {
  EXPECT_EQ(cplus_demangle_v3("_Z1fIT_EvT_", demangle_params), nullptr);
  EXPECT_EQ(cplus_demangle_v3("_Z1fIJT_EEvDpT_", demangle_params), nullptr);
}

}  // namespace
