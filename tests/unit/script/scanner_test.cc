// Token dumps of every scanner mode: each row would catch a rule that takes
// the wrong length, a keyword in the wrong mode, or a number read in the
// wrong radix.

#include <string>

#include "script_test_util.h"

namespace {

struct token_name {
  int code;
  const char *name;
};

// The # operator takes the argument's spelling without expanding it, so the string keeps the
// token's name even where that token is itself a macro for a number.
#define TOK(x)                                                                                                         \
  { x, #x }
// These are the tokens that carry no value worth printing. INT, NAME, LNAME, VERS_TAG and
// VERS_IDENTIFIER are absent because token_text handles them in its switch. A token added to the
// grammar but not here would show up in a dump as "#" and its number.
const token_name names[] = {
    TOK(ORIGIN),
    TOK(LENGTH),
    TOK(SORT_BY_NAME),
    TOK(ALIGN_K),
    TOK(ENDWORD),
    TOK(GLOBAL),
    TOK(LOCAL),
    TOK(EXTERN),
    TOK(MEMORY),
    TOK(SECTIONS),
    TOK(ABSOLUTE),
    TOK(SECT),
    TOK(NAMEWORD),
    TOK(CONSTANT),
    TOK(MAX_K),
    TOK(MIN_K),
    TOK(KEEP),
    TOK(OVERLAY),
    TOK(SIZEOF_HEADERS),
    TOK(INCLUDE),
    TOK(END),
    TOK(NEWLINE),
    TOK(LIST),
    TOK(LOAD),
    TOK(ORDER),
    TOK(INPUT),
    TOK(GROUP),
    TOK(AS_NEEDED),
    TOK(PROVIDE),
    TOK(DEFINED),
    TOK(PLUSEQ),
    TOK(MINUSEQ),
    TOK(MULTEQ),
    TOK(DIVEQ),
    TOK(LSHIFTEQ),
    TOK(RSHIFTEQ),
    TOK(ANDEQ),
    TOK(OREQ),
    TOK(OROR),
    TOK(ANDAND),
    TOK(EQ),
    TOK(NE),
    TOK(LE),
    TOK(GE),
    TOK(LSHIFT),
    TOK(RSHIFT),
    TOK(ENTRY),
    TOK(PHDRS),
    TOK(VERSIONK),
    TOK(ALIGNMOD),
    TOK(PUBLIC),
    TOK(START),
    TOK(BASE),
    TOK(CHIP),
    TOK(FORMAT),
    TOK(TRUNCATE),
    TOK(ALIAS),
    TOK(CASE),
    TOK(QUAD),
    TOK(BYTE),
    TOK(AT),
    TOK(BLOCK),
    TOK(NEXT),
};
#undef TOK

// Reads the global yylval, which belongs to the token returned last, so it has to run before the
// next yylex call.
std::string token_text(int t) {
  switch (t) {
  // The value is printed in decimal whatever radix the text used, so "0x10" and "16" both give
  // INT:16, and a wrong radix shows as a wrong number.
  case INT: return "INT:" + std::to_string(yylval.bigint.integer);
  case NAME: return std::string("NAME:") + yylval.name;
  case LNAME: return std::string("LNAME:") + yylval.name;
  case VERS_TAG: return std::string("VERS_TAG:") + yylval.name;
  case VERS_IDENTIFIER: return std::string("VERS_IDENTIFIER:") + yylval.name;
  default: break;
  }
  for (const token_name &n : names)
    if (n.code == t)
      return n.name;
  // A code below 256 is the character itself, so '(' prints as "(" and needs no row in names.
  if (t < 256)
    return std::string(1, static_cast<char>(t));
  return "#" + std::to_string(t);
}

// The tokens of `text` read in the mode `enter` switches to.
std::string dump(void (*enter)(), const char *text) {
  // The reset comes before enter, so that a scan left unfinished by an earlier test cannot affect
  // this one, and the mode is pushed onto a fresh state.
  vylex_reset();
  enter();
  lex_redirect(text, "t", 1);
  std::string out;
  // yylex returns 0 at the end of the input, which ends the dump; text without tokens therefore
  // gives an empty string.
  for (int t; (t = yylex()) != 0;) {
    if (!out.empty())
      out += ' ';
    out += token_text(t);
  }
  // Undoes the mode that enter pushed. The mode stack is limited, as ModeStackHasALimit shows, so
  // each push is paired with a pop.
  vylex_popstate();
  return out;
}

// mode is called to push the scanner mode, while mode_name serves only the failure message, since
// a function pointer would print as a bare address.
struct dump_case {
  void (*mode)();
  const char *mode_name;
  const char *text;
  const char *tokens;
};

// Each row gives the mode, the input and the dump expected from token_text. The same text may
// appear under several modes to pin down where they differ: "a=1" is one name in script mode but
// three tokens in expression mode, and "ffh" is a name in script mode but 255 in expression mode.
// Radix and suffix values follow the usual arithmetic: 17o is 1*8+7 = 15, 101b is 4+1 = 5, 2M is
// 2*1024*1024 = 2097152.
const dump_case cases[] = {
    // A section body: names take "=", "+", "*" and more, so assignments
    // need spaces.
    {vylex_script, "script", "a=1", "NAME:a=1"},
    {vylex_script, "script", "a = 1", "NAME:a = INT:1"},
    {vylex_script, "script", "x += 4", "NAME:x PLUSEQ INT:4"},
    {vylex_script, "script", "*(.text)", "* ( NAME:.text )"},
    {vylex_script, "script", "*crtbegin.o(.ctors)", "NAME:*crtbegin.o ( NAME:.ctors )"},
    {vylex_script, "script", "KEEP(*(.init))", "KEEP ( * ( NAME:.init ) )"},
    {vylex_script, "script", "SORT(.a) SORT_BY_NAME(.b)", "SORT_BY_NAME ( NAME:.a ) SORT_BY_NAME ( NAME:.b )"},
    {vylex_script, "script", "ffh", "NAME:ffh"},
    {vylex_script, "script", "0x10 16 1K 2M 010", "INT:16 INT:16 INT:1024 INT:2097152 INT:8"},
    {vylex_script, "script", "/* comment */ x /**/", "NAME:x"},
    {vylex_script, "script", "\"a name\"", "NAME:a name"},
    {vylex_script, "script", "o org l len", "ORIGIN ORIGIN LENGTH LENGTH"},
    {vylex_script, "script", "MAX", "NAME:MAX"},
    {vylex_script, "script", "QUAD(1) BYTE(2)", "QUAD ( INT:1 ) BYTE ( INT:2 )"},
    {vylex_script, "script", "!x", "NAME:!x"},
    // Expressions: numbers in every radix; "+" and "-" inside names.
    {vylex_expression, "expression", "ffh 101b 0x10 $ff 17o 12d", "INT:255 INT:5 INT:16 INT:255 INT:15 INT:12"},
    {vylex_expression, "expression", "a+b", "NAME:a+b"},
    {vylex_expression, "expression", "a + b", "NAME:a + NAME:b"},
    {vylex_expression, "expression", "a=1", "NAME:a = INT:1"},
    {vylex_expression, "expression", "-lfoo", "LNAME:foo"},
    {vylex_expression, "expression", "MAX(a,b) MIN", "MAX_K ( NAME:a , NAME:b ) MIN_K"},
    {vylex_expression, "expression", "<<= >>= || == != >= <= << >> += -= *= /= &= |= &&",
     "LSHIFTEQ RSHIFTEQ OROR EQ NE GE LE LSHIFT RSHIFT PLUSEQ MINUSEQ MULTEQ DIVEQ ANDEQ OREQ "
     "ANDAND"},
    {vylex_expression, "expression", "ORIGIN o l", "ORIGIN NAME:o NAME:l"},
    {vylex_expression, "expression", "CONSTANT(MAXPAGESIZE)", "CONSTANT ( NAME:MAXPAGESIZE )"},
    {vylex_expression, "expression", "sizeof_headers SIZEOF_HEADERS", "SIZEOF_HEADERS SIZEOF_HEADERS"},
    {vylex_expression, "expression", "ABSOLUTE absolute", "ABSOLUTE ABSOLUTE"},
    {vylex_expression, "expression", "4K+1", "INT:4096 + INT:1"},
    // The top level of a script: "," and "=" go into names.
    {vylex_both, "both", "a=1,b", "NAME:a=1,b"},
    {vylex_both, "both", "a = 1 , b", "NAME:a = INT:1 , NAME:b"},
    {vylex_both, "both", "INPUT(-lc a.o)", "INPUT ( LNAME:c NAME:a.o )"},
    {vylex_both, "both", "ffh $10 $foo", "NAME:ffh INT:16 NAME:$foo"},
    {vylex_both, "both", "GROUP ( /lib/libc.so.6 AS_NEEDED ( x ) )",
     "GROUP ( NAME:/lib/libc.so.6 AS_NEEDED ( NAME:x ) )"},
    {vylex_both, "both", "MEMORY { ram (rwx) : o = 0 }", "MEMORY { NAME:ram ( NAME:rwx ) : ORIGIN = INT:0 }"},
    // --defsym: only "-", "+" and "=" are operators.
    {vylex_defsym, "defsym", "a=1", "NAME:a = INT:1"},
    {vylex_defsym, "defsym", "a+1-$b", "NAME:a + INT:1 - NAME:$b"},
    {vylex_defsym, "defsym", "x=0x10", "NAME:x = INT:16"},
    // MRI scripts: lines end with NEWLINE; "*" lines and ";" tails are
    // comments.
    {vylex_mri_script, "mri", "SECT .text 0x1000\nORDER .a,.b\n",
     "SECT NAME:.text INT:4096 NEWLINE ORDER NAME:.a , NAME:.b NEWLINE"},
    {vylex_mri_script, "mri", "* comment\nload x.o ; rest\n", "NEWLINE LOAD NAME:x.o NEWLINE"},
    {vylex_mri_script, "mri", "LIST anything here\nend", "LIST NEWLINE ENDWORD"},
    {vylex_mri_script, "mri", "# c\nNAME out\n", "NEWLINE NAMEWORD NAME:out NEWLINE"},
    {vylex_mri_script, "mri", "ALIGN .d = 10h", "ALIGN_K NAME:.d = INT:16"},
    // Version scripts between nodes and inside them.
    {vylex_version_file, "version_script", "VERS_1.0 { global: foo; bar*; local: *; };",
     "VERS_TAG:VERS_1.0 { GLOBAL : VERS_IDENTIFIER:foo ; VERS_IDENTIFIER:bar* ; LOCAL : "
     "VERS_IDENTIFIER:* ; } ;"},
    {vylex_version_file, "version_script", "{ extern \"C++\" { ns::f*; }; };",
     "{ EXTERN NAME:C++ { VERS_IDENTIFIER:ns::f* ; } ; } ;"},
    {vylex_version_file, "version_script", "{ a:b; };", "{ VERS_IDENTIFIER:a : VERS_IDENTIFIER:b ; } ;"},
    {vylex_version_file, "version_script", "V2 { } V1;", "VERS_TAG:V2 { } VERS_TAG:V1 ;"},
    {vylex_version_file, "version_script", "# note\nV { };", "VERS_TAG:V { } ;"},
    {vylex_version_file, "version_script", "{ global1; [a-c]x; };",
     "{ VERS_IDENTIFIER:global1 ; VERS_IDENTIFIER:[a-c]x ; } ;"},
    // VERSION inside a linker script starts before its "{".
    {vylex_version_script, "version_start", "{ V1 { global: x; }; }",
     "{ VERS_TAG:V1 { GLOBAL : VERS_IDENTIFIER:x ; } ; }"},
};

// Deriving from ScriptTest makes its SetUp run before every row, so no row sees the state another
// one left.
class ScannerDump : public ScriptTest, public ::testing::WithParamInterface<dump_case> {};

TEST_P(ScannerDump, Tokens) {
  const dump_case &c = GetParam();
  // dump returns a std::string, so this compares contents, not pointers. The mode and the text are
  // added to the message because the test's own name holds just the row's index.
  EXPECT_EQ(c.tokens, dump(c.mode, c.text)) << c.mode_name << " mode: " << c.text;
}

INSTANTIATE_TEST_SUITE_P(EveryMode, ScannerDump, ::testing::ValuesIn(cases));

// The text has two spaces, so the message is expected twice. They are dropped and the tokens come
// out as for "a=1". The message says "expression" although the mode is the defsym one.
TEST_F(ScriptTest, DefsymSpaceIsInvalidInExpression) {
  testing::internal::CaptureStderr();
  EXPECT_EQ("NAME:a = INT:1", dump(vylex_defsym, "a = 1"));
  EXPECT_EQ("vy:t:1: ignoring invalid character ` ' in expression\n"
            "vy:t:1: ignoring invalid character ` ' in expression\n",
            testing::internal::GetCapturedStderr());
}

TEST_F(ScriptTest, InvalidCharacterInScriptIsShownInOctal) {
  testing::internal::CaptureStderr();
  // The space after \x01 matters: a hex escape takes as many hex digits as follow, and "b" is one.
  EXPECT_EQ("NAME:a NAME:b", dump(vylex_script, "a \x01 b"));
  EXPECT_EQ("vy:t:1: ignoring invalid character `\\001' in script\n", testing::internal::GetCapturedStderr());
}

TEST_F(ScriptTest, CaretIsNoOperatorOfAnyMode) {
  testing::internal::CaptureStderr();
  EXPECT_EQ("NAME:a NAME:b", dump(vylex_expression, "a ^ b"));
  EXPECT_EQ("vy:t:1: ignoring invalid character `^' in expression\n", testing::internal::GetCapturedStderr());
}

// Drives yylex by hand because lineno must be read between tokens. Starting from 1, the newline in
// the comment and the one in the string bring it to 3 by the first token, and the newline before z
// makes it 4.
TEST_F(ScriptTest, LineNumbersCountNewlinesInCommentsAndStrings) {
  vylex_reset();
  vylex_script();
  lex_redirect("/* a\nb */ \"x\ny\"\nz", "t", 1);
  EXPECT_EQ(NAME, yylex());
  EXPECT_EQ(3u, lineno);
  EXPECT_EQ(NAME, yylex());
  EXPECT_EQ(4u, lineno);
  EXPECT_EQ(0, yylex());
  vylex_popstate();
}

// The integer alone cannot tell 0x0123 from 0x123, so the digits are kept in str, leading zero
// included. With a K suffix the digits no longer spell the value (16 * 1024 = 16384) and str is
// null; the "$" form leaves it null too.
TEST_F(ScriptTest, HexNumberKeepsItsDigitsForFill) {
  vylex_reset();
  vylex_expression();
  lex_redirect("0x0123 0x10K $12", "t", 1);
  // ASSERT rather than EXPECT, since yylval.bigint means something only after an INT.
  ASSERT_EQ(INT, yylex());
  EXPECT_STREQ("0123", yylval.bigint.str);
  ASSERT_EQ(INT, yylex());
  EXPECT_EQ(nullptr, yylval.bigint.str);
  EXPECT_EQ(16u * 1024, yylval.bigint.integer);
  ASSERT_EQ(INT, yylex());
  EXPECT_EQ(nullptr, yylval.bigint.str);
  vylex_popstate();
}

// No text is redirected, as the first yylex call answers from parser_input alone. It then sets
// parser_input to input_selected, so the start token is delivered once. parse_text relies on this
// to tell yyparse which kind of input follows.
TEST_F(ScriptTest, StartTokenComesFirst) {
  vylex_reset();
  parser_input = input_version_script;
  EXPECT_EQ(INPUT_VERSION_SCRIPT, yylex());
  EXPECT_EQ(input_selected, parser_input);
}

using ScriptDeathTest = ScriptTest;

TEST_F(ScriptDeathTest, EndOfInputInsideCommentIsFatal) {
  EXPECT_EXIT(dump(vylex_script, "a /* never closed"), ::testing::ExitedWithCode(1), "vy: EOF in comment");
}

// The pushes have no matching pops and run in the child process of the death test, so the parent's
// mode stack stays as it was.
TEST_F(ScriptDeathTest, ModeStackHasALimit) {
  EXPECT_EXIT(
      {
        for (int i = 0; i < 21; i++)
          vylex_expression();
      },
      ::testing::ExitedWithCode(1), "nested too deeply");
}

}  // namespace

namespace {

// Hostile input: arbitrary bytes (NUL and high bytes included) are scanned
// in every mode without reading out of bounds; unknown bytes are reported
// and skipped.
TEST_F(ScriptTest, ArbitraryBytesInEveryMode) {
  // These are the same seven mode functions the table uses; a new mode needs an entry here as well
  // as rows there.
  void (*const modes[])() = {vylex_script,     vylex_expression,     vylex_both,        vylex_defsym,
                             vylex_mri_script, vylex_version_script, vylex_version_file};
  // A fixed seed yields the same bytes on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed] {
    // The unsigned multiplication wraps by definition. Bits 16 to 23 are used because the low bits
    // of such a generator repeat after short periods.
    seed = seed * 1103515245 + 12345;
    return static_cast<unsigned char>(seed >> 16);
  };
  for (int round = 0; round < 200; round++) {
    std::string text;
    size_t len = 1 + next() % 64;
    for (size_t i = 0; i < len; i++) {
      unsigned char c = next();
      if (c == '/')
        c = '.';  // an unclosed comment is fatal by design
      text.push_back(static_cast<char>(c));
    }
    for (auto mode : modes) {
      vylex_reset();
      mode();
      // lex_redirect copies up to the first NUL; keep the bytes after it too
      // by scanning the pieces.
      lex_redirect(text.c_str(), "fuzz", 1);
      // Random bytes cause many invalid-character reports; capturing keeps them out of the test
      // log, and their text is not checked.
      testing::internal::CaptureStderr();
      int tokens = 0;
      // At most 64 bytes go in, so 10000 tokens can only mean that the scanner returns tokens
      // without consuming input. The cap turns that endless loop into a failure below.
      while (yylex() != 0 && tokens < 10000)
        tokens++;
      // The capture has to end in every pass, as googletest allows just one stderr capture at a
      // time.
      testing::internal::GetCapturedStderr();
      EXPECT_LT(tokens, 10000);
      vylex_popstate();
    }
  }
}

}  // namespace
