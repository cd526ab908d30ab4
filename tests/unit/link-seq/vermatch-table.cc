// Version-script and dynamic-list matching: literal patterns through the
// hash table per language, glob patterns against each language's form,
// and the order in which repeated calls return the matches.

#include <string>
#include <vector>

#include "../script/script_test_util.h"

namespace {

class VerMatchTest : public ScriptTest {
protected:
  // A finished pattern head from (text, language) pairs, each put in front
  // of the ones before it.
  version_expr_head head(std::vector<std::pair<const char *, const char *>> patterns) {
    version_expr *list = nullptr;
    for (auto &p : patterns)
      list = lang_new_vers_pattern(list, p.first, p.second, false);
    version_expr_head h{};
    h.list = list;
    lang_finalize_version_expr_head(&h);
    return h;
  }

  // Every match of `sym` in order, as "text/lang".
  std::vector<std::string> matches(version_expr_head &h, const char *sym) {
    std::vector<std::string> out;
    version_expr *prev = nullptr;
    for (int guard = 0; guard < 20; guard++) {
      prev = lang_vers_match(&h, prev, sym);
      if (prev == nullptr)
        break;
      const char *lang = prev->lang_mask == vers_lang_c ? "C" : prev->lang_mask == vers_lang_cplusplus ? "C++" : "Java";
      out.push_back(std::string(prev->pattern) + "/" + lang);
    }
    return out;
  }
};

using V = std::vector<std::string>;

struct MatchCase {
  const char *name;
  std::vector<std::pair<const char *, const char *>> patterns;
  const char *symbol;
  V expected;
};

class VerMatchTable : public VerMatchTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(VerMatchTable, Matches) {
  const MatchCase &c = GetParam();
  version_expr_head h = head(c.patterns);
  EXPECT_EQ(c.expected, matches(h, c.symbol));
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, VerMatchTable,
    ::testing::Values(
        // An escaped star is a literal star; unescaped it is a glob.
        MatchCase{"EscapedStarIsLiteral", {{"foo\\*bar", "C"}}, "foo*bar", V{"foo*bar/C"}},
        MatchCase{"EscapedStarMatchesOnlyItself", {{"foo\\*bar", "C"}}, "fooXbar", V{}},
        MatchCase{"UnescapedStarIsGlob", {{"foo*bar", "C"}}, "fooXbar", V{"foo*bar/C"}},
        // "*" comes after every literal of the head.
        MatchCase{"StarAfterLiterals", {{"*", "C"}, {"a", "C"}}, "a", V{"a/C", "*/C"}},
        MatchCase{"StarMatchesAnything", {{"*", "C"}, {"a", "C"}}, "zz", V{"*/C"}},
        // Each language matches its own form of the symbol.
        MatchCase{"CxxLiteralMatchesDemangled", {{"ns::f(int)", "C++"}}, "_ZN2ns1fEi", V{"ns::f(int)/C++"}},
        MatchCase{"CLiteralDoesNotMatchDemangled", {{"ns::f(int)", "C"}}, "_ZN2ns1fEi", V{}},
        MatchCase{"CLiteralMatchesMangled", {{"_ZN2ns1fEi", "C"}}, "_ZN2ns1fEi", V{"_ZN2ns1fEi/C"}},
        MatchCase{"CxxGlob", {{"ns::*", "C++"}}, "_ZN2ns1fEi", V{"ns::*/C++"}},
        MatchCase{"CGlobSeesMangledForm", {{"ns::*", "C"}}, "_ZN2ns1fEi", V{}},
        MatchCase{"JavaGlob",
                  {{"java.lang.Object.*", "Java"}},
                  "_ZN4java4lang6Object8toStringEJPS1_v",
                  V{"java.lang.Object.*/Java"}},
        // Precedence: literals C, C++, Java, then the globs in list order
        // (the list holds the patterns newest first, as the grammar does).
        MatchCase{"Precedence",
                  {{"f*", "C++"}, {"_Z*", "C"}, {"f(int)", "C++"}, {"_Z1fi", "C"}},
                  "_Z1fi",
                  V{"_Z1fi/C", "f(int)/C++", "_Z*/C", "f*/C++"}},
        // Equal literals of two languages are both kept; of one, once.
        MatchCase{"SameLiteralTwoLanguages", {{"g", "C"}, {"g", "C++"}}, "g", V{"g/C", "g/C++"}},
        MatchCase{"SameLiteralTwiceKeptOnce", {{"g", "C"}, {"g", "C"}}, "g", V{"g/C"}}),
    [](const ::testing::TestParamInfo<MatchCase> &info) { return info.param.name; });

TEST_F(VerMatchTest, LanguageNamesIgnoreCaseAndUnknownIsReported) {
  version_expr *e = lang_new_vers_pattern(nullptr, "x", "c++", false);
  EXPECT_EQ(vers_lang_cplusplus, e->lang_mask);
  e = lang_new_vers_pattern(nullptr, "x", "JAVA", false);
  EXPECT_EQ(vers_lang_java, e->lang_mask);
  ::testing::internal::CaptureStderr();
  e = lang_new_vers_pattern(nullptr, "x", "Fortran", false);
  EXPECT_EQ("vy: unknown language `Fortran' in version information\n", ::testing::internal::GetCapturedStderr());
  EXPECT_EQ(vers_lang_c, e->lang_mask);
}

TEST_F(VerMatchTest, RegistrationMessages) {
  ::testing::internal::CaptureStderr();
  lang_register_vers_node("V1", lang_new_vers_node(lang_new_vers_pattern(nullptr, "a", "C", false), nullptr), nullptr);
  lang_register_vers_node("V1", lang_new_vers_node(nullptr, lang_new_vers_pattern(nullptr, "a", "C", false)), nullptr);
  lang_register_vers_node(nullptr, lang_new_vers_node(nullptr, nullptr), nullptr);
  lang_add_vers_depend(nullptr, "V9");
  EXPECT_EQ("vy: duplicate version tag `V1'\n"
            "vy: duplicate expression `a' in version information\n"
            "vy: anonymous version tag cannot be combined with other version tags\n"
            "vy: unable to find version dependency `V9'\n",
            ::testing::internal::GetCapturedStderr());
  EXPECT_EQ(1u, link_info.version_info->vernum);
  EXPECT_EQ(2u, link_info.version_info->next->vernum);
  EXPECT_EQ(nullptr, link_info.version_info->next->next);
}

TEST_F(VerMatchTest, DynamicListFilePatternsGoInFront) {
  lang_append_dynamic_list_cpp_new();
  lang_append_dynamic_list(lang_new_vers_pattern(nullptr, "mine", "C", false));
  std::vector<std::string> order;
  for (version_expr *e = link_info.dynamic_list->head.list; e; e = e->next)
    order.push_back(e->pattern);
  EXPECT_EQ((std::vector<std::string>{"mine", "operator delete*", "operator new*"}), order);
  lang_finalize_version_expr_head(&link_info.dynamic_list->head);
  EXPECT_NE(nullptr, link_info.dynamic_list->match(&link_info.dynamic_list->head, nullptr, "_Znwm"));
  EXPECT_NE(nullptr, link_info.dynamic_list->match(&link_info.dynamic_list->head, nullptr, "mine"));
  EXPECT_EQ(nullptr, link_info.dynamic_list->match(&link_info.dynamic_list->head, nullptr, "other"));
}

}  // namespace
