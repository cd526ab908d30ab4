// Version-script trees (anonymous and named nodes, dependencies, global and
// local patterns, languages, literal and glob patterns), dynamic lists and
// the order of the matcher's results.

#include <string>
#include <vector>

#include "script_test_util.h"

namespace {

// Keeps the list's order, which several tests compare; a null list gives an empty vector.
std::vector<std::string> patterns(version_expr *e) {
  std::vector<std::string> v;
  for (; e; e = e->next)
    v.push_back(e->pattern);
  return v;
}

// The name "t.map" shows up in the syntax error messages expected further down.
int parse_version(const std::string &text) {
  return parse_text(text, input_version_script, "t.map");
}

// Version numbers start at 1 and follow the order of the nodes, and version_index ends at the last
// one given, 3. Patterns without a label, such as qux, count as global.
TEST_F(ScriptTest, NamedNodesWithDependencies) {
  ASSERT_EQ(0, parse_version("VERS_1.0 { global: foo; bar*; local: *; };\n"
                             "VERS_2.0 { global: baz; } VERS_1.0;\n"
                             "VERS_3.0 { qux; } VERS_2.0 VERS_1.0;\n"));
  version_tree *v1 = link_info.version_info;
  ASSERT_NE(nullptr, v1);
  EXPECT_STREQ("VERS_1.0", v1->name);
  EXPECT_EQ(1u, v1->vernum);
  EXPECT_EQ(~0u, v1->name_indx);
  EXPECT_EQ(&lang_vers_match, v1->match);
  // Literals first, then globs.
  EXPECT_EQ((std::vector<std::string>{"foo", "bar*"}), patterns(v1->globals.list));
  EXPECT_TRUE(v1->globals.list->literal);
  EXPECT_FALSE(v1->globals.list->next->literal);
  // The hash table exists where a list has literals: globals holds foo, whereas locals holds just
  // the glob "*" and its table stays null.
  EXPECT_NE(nullptr, v1->globals.htab);
  EXPECT_EQ((std::vector<std::string>{"*"}), patterns(v1->locals.list));
  EXPECT_EQ(nullptr, v1->locals.htab);
  version_tree *v2 = v1->next;
  EXPECT_EQ(2u, v2->vernum);
  ASSERT_NE(nullptr, v2->deps);
  EXPECT_EQ(v1, v2->deps->version_needed);
  version_tree *v3 = v2->next;
  EXPECT_EQ((std::vector<std::string>{"qux"}), patterns(v3->globals.list));
  ASSERT_NE(nullptr, v3->deps);
  // Dependencies are linked with the last one written first: "VERS_2.0 VERS_1.0" gives v1, then
  // v2.
  EXPECT_EQ(v1, v3->deps->version_needed);
  EXPECT_EQ(v2, v3->deps->next->version_needed);
  EXPECT_EQ(3, version_index);
}

TEST_F(ScriptTest, AnonymousNode) {
  ASSERT_EQ(0, parse_version("{ global: main; local: *; };"));
  version_tree *v = link_info.version_info;
  ASSERT_NE(nullptr, v);
  // The name is an empty string, not null, and the number 0 sets the node apart from named ones,
  // which count from 1.
  EXPECT_STREQ("", v->name);
  EXPECT_EQ(0u, v->vernum);
}

TEST_F(ScriptTest, EmptyNodeAndLocalOnly) {
  ASSERT_EQ(0, parse_version("V1 { }; V2 { local: hidden_*; };"));
  EXPECT_EQ(nullptr, link_info.version_info->globals.list);
  EXPECT_EQ((std::vector<std::string>{"hidden_*"}), patterns(link_info.version_info->next->locals.list));
}

// Covers what the version scanner and grammar must tell apart: quoted and bare patterns, an
// escaped star, and the words global, local and extern used as symbol names when ";" follows them.
TEST_F(ScriptTest, LanguagesAndEscapes) {
  ASSERT_EQ(0, parse_version("V { global:\n"
                             "  extern \"C++\" { ns::f*; \"ns::g(int)\"; };\n"
                             "  extern \"Java\" { java.lang.*; };\n"
                             "  foo\\*bar;\n"
                             "  plain;\n"
                             "  global; local; extern;\n"
                             "};"));
  version_tree *v = link_info.version_info;
  unsigned mask = 0;
  // The checks inside the loop run only if their pattern turns up, so these flags make sure that
  // the two literals were really met.
  bool saw_escaped = false;
  bool saw_cxx_literal = false;
  std::vector<std::string> words;
  for (version_expr *e = v->globals.list; e; e = e->next) {
    mask |= e->lang_mask;
    // The C++ string puts foo\*bar into the script. The backslash is removed from the stored
    // pattern, which then counts as a literal despite its star.
    if (std::string(e->pattern) == "foo*bar") {
      saw_escaped = true;
      EXPECT_TRUE(e->literal);
      EXPECT_EQ(unsigned(vers_lang_c), e->lang_mask);
    }
    if (std::string(e->pattern) == "ns::g(int)") {
      saw_cxx_literal = true;
      EXPECT_TRUE(e->literal);
      EXPECT_EQ(unsigned(vers_lang_cplusplus), e->lang_mask);
    }
    if (std::string(e->pattern) == "ns::f*")
      EXPECT_EQ(unsigned(vers_lang_cplusplus), e->lang_mask);
    if (std::string(e->pattern) == "java.lang.*")
      EXPECT_EQ(unsigned(vers_lang_java), e->lang_mask);
    words.push_back(e->pattern);
  }
  EXPECT_TRUE(saw_escaped);
  EXPECT_TRUE(saw_cxx_literal);
  EXPECT_EQ(unsigned(vers_lang_c | vers_lang_cplusplus | vers_lang_java), mask);
  // The list head's mask is the union of its patterns' languages, the same value the loop gathered
  // by hand.
  EXPECT_EQ(unsigned(vers_lang_c | vers_lang_cplusplus | vers_lang_java), v->globals.mask);
  for (const char *w : {"global", "local", "extern", "plain"})
    EXPECT_NE(words.end(), std::find(words.begin(), words.end(), w)) << w;
  // The language goes back to C after the extern block.
  EXPECT_EQ(nullptr, vygram_vers_current_lang);
}

// A null language means C, so the second "foo" repeats the first and is dropped. That leaves foo
// for C, foo for C++ and bar, three in all. The duplicates go when the node is built and
// registered, not while the list grows.
TEST_F(ScriptTest, DuplicateLiteralsKeepOnePerLanguage) {
  version_expr *l = nullptr;
  l = lang_new_vers_pattern(l, "foo", nullptr, false);
  l = lang_new_vers_pattern(l, "foo", "C", false);
  l = lang_new_vers_pattern(l, "foo", "C++", false);
  l = lang_new_vers_pattern(l, "bar", nullptr, false);
  lang_register_vers_node("V", lang_new_vers_node(l, nullptr), nullptr);
  version_tree *v = link_info.version_info;
  EXPECT_EQ(3u, patterns(v->globals.list).size());
  // Each matches only its own language's form.
  EXPECT_EQ(unsigned(vers_lang_c), lang_vers_match(&v->globals, nullptr, "foo")->lang_mask);
}

// The second argument is the previous result, and the search goes on after it; null starts afresh.
// A caller can thus step through all matches of "foo": the literal, then "fo?", then "*", then
// null. The patterns are added in the opposite order to show that the literal's place does not
// come from being added first.
TEST_F(ScriptTest, MatchingOrderLiteralsThenGlobs) {
  version_expr *l = nullptr;
  l = lang_new_vers_pattern(l, "*", nullptr, false);
  l = lang_new_vers_pattern(l, "fo?", nullptr, false);
  l = lang_new_vers_pattern(l, "foo", nullptr, false);
  version_tree *v = lang_new_vers_node(l, nullptr);
  lang_register_vers_node("V", v, nullptr);
  version_expr *m = lang_vers_match(&v->globals, nullptr, "foo");
  ASSERT_NE(nullptr, m);
  EXPECT_STREQ("foo", m->pattern);
  m = lang_vers_match(&v->globals, m, "foo");
  ASSERT_NE(nullptr, m);
  EXPECT_STREQ("fo?", m->pattern);
  m = lang_vers_match(&v->globals, m, "foo");
  ASSERT_NE(nullptr, m);
  EXPECT_STREQ("*", m->pattern);
  EXPECT_EQ(nullptr, lang_vers_match(&v->globals, m, "foo"));
  // No literal fits "zzz" and "fo?" needs a leading "fo", so the catch-all is the first match.
  EXPECT_STREQ("*", lang_vers_match(&v->globals, nullptr, "zzz")->pattern);
}

TEST_F(ScriptTest, EscapedStarIsLiteral) {
  version_expr *l = lang_new_vers_pattern(nullptr, "foo\\*bar", nullptr, false);
  version_tree *v = lang_new_vers_node(l, nullptr);
  lang_register_vers_node("V", v, nullptr);
  EXPECT_NE(nullptr, lang_vers_match(&v->globals, nullptr, "foo*bar"));
  // As a glob the pattern would match any text between foo and bar; escaped, it accepts nothing
  // but a real star.
  EXPECT_EQ(nullptr, lang_vers_match(&v->globals, nullptr, "fooXbar"));
}

// These errors are reported without stopping the parse: yyparse still returns 0, and the failure
// is visible in the message and in the cleared config.make_executable.
TEST_F(ScriptTest, RegistrationErrorsMarkTheLinkFailed) {
  struct error_case {
    const char *text;
    const char *message;
  };
  const error_case cases[] = {
      {"V1 { a; }; { b; };", "anonymous version tag cannot be combined with other version tags"},
      {"V1 { a; }; V1 { b; };", "duplicate version tag `V1'"},
      {"V1 { global: a; }; V2 { local: a; };", "duplicate expression `a' in version information"},
      {"V1 { a; } NOPE;", "unable to find version dependency `NOPE'"},
      {"V1 { extern \"Fortran\" { a; }; };", "unknown language `Fortran' in version information"},
  };
  for (const error_case &c : cases) {
    // SetUp runs once for the whole test, so each row resets the state itself. Otherwise V1 from
    // the row before would count as a duplicate, and make_executable would already be 0 from an
    // earlier error.
    reset_script_state();
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, parse_version(c.text)) << c.text;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find(c.message)) << c.text << ": " << err;
    EXPECT_EQ(0, config.make_executable) << c.text;
  }
}

// SECTIONS follows the VERSION block on purpose: it parses only if the scanner has left the
// version mode at the closing brace.
TEST_F(ScriptTest, VersionCommandInsideLinkerScript) {
  ASSERT_EQ(0, parse_script("VERSION { V1 { global: a; local: *; }; V2 { b; } V1; }\n"
                            "SECTIONS { .text : { } }"));
  ASSERT_NE(nullptr, link_info.version_info);
  EXPECT_STREQ("V2", link_info.version_info->next->name);
  EXPECT_EQ(1u, output_sections().size());
}

// --- Dynamic lists ------------------------------------------------------------

TEST_F(ScriptTest, DynamicListPutsLaterPatternsFirst) {
  // The built-in operator patterns are added before the parse, so they end up behind those from
  // the text. Unlike in a version node, the literal is not moved ahead: bar* stands before foo.
  lang_append_dynamic_list_cpp_new();
  ASSERT_EQ(0, parse_text("{ foo; bar*; };", input_dynamic_list, "d.list"));
  ASSERT_NE(nullptr, link_info.dynamic_list);
  EXPECT_EQ(&lang_vers_match, link_info.dynamic_list->match);
  EXPECT_EQ((std::vector<std::string>{"bar*", "foo", "operator delete*", "operator new*"}),
            patterns(link_info.dynamic_list->head.list));
}

TEST_F(ScriptTest, DynamicListTypeinfo) {
  lang_append_dynamic_list_cpp_typeinfo();
  EXPECT_EQ((std::vector<std::string>{"typeinfo for*", "typeinfo name for*"}),
            patterns(link_info.dynamic_list->head.list));
  EXPECT_EQ(unsigned(vers_lang_cplusplus), link_info.dynamic_list->head.list->lang_mask);
}

using ScriptDeathTest = ScriptTest;

// The colon after "local" is missing on the third line, which is the line reported. The ^ and $
// anchors require this message to be the whole of stderr.
TEST_F(ScriptDeathTest, SyntaxErrorInVersionScriptNamesTheContext) {
  EXPECT_EXIT(parse_version("V1 {\n global: a;\n local b;\n};"), ::testing::ExitedWithCode(1),
              "^vy:t.map:3: syntax error in VERSION script\n$");
}

// The ";" after "a" is missing. The same kind of mistake as in a version script is reported with a
// different context, chosen by the input kind.
TEST_F(ScriptDeathTest, SyntaxErrorInDynamicListNamesTheContext) {
  EXPECT_EXIT(parse_text("{ a }", input_dynamic_list, "d.list"), ::testing::ExitedWithCode(1),
              "^vy:d.list:1: syntax error in dynamic list\n$");
}

// Here the input is a linker script, so the message carries no context even though the mistake, a
// missing ";" after "a", lies inside the VERSION block.
TEST_F(ScriptDeathTest, SyntaxErrorInVersionCommandNamesNoContext) {
  EXPECT_EXIT(parse_script("VERSION {\n V1 { a };\n}"), ::testing::ExitedWithCode(1), "^vy:t.ld:2: syntax error\n$");
}

}  // namespace
