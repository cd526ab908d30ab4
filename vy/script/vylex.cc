// The script scanner.
//
// At each point the scanner takes the longest text that a rule of the current
// mode accepts; between rules of the same length keywords and operators win
// over numbers, and numbers over names.  The parser switches modes at fixed
// points of the grammar, so the same text is a file name in one place and an
// expression in another (in a section body "a=1" is one name).

#include "vy/script/vylex.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "support/xmalloc.h"
#include "vy/vyheaders.h"
#include "vy/vyfile.h"
#include "vy/vymisc.h"
#include "vy/script/vygram.h"
#include "vy/script/vylang.h"

// Statements and expression nodes hold these codes; other modules rely on
// their values.
static_assert(INT == 258 && SPECIAL == 379 && INPUT_DYNAMIC_LIST == 383);

// Picks the grammar's entry point. The first yylex call after it is set returns the matching
// INPUT_ token, puts it back to input_selected and touches no text, so the parser can push a mode
// before anything is scanned. Later calls read from `current`, the top of a stack of sources that
// lex_push_file and lex_redirect grow and end_of_source unwinds, by the rules of `mode`.
input_type parser_input;
unsigned int lineno = 1;
FILE *yyin;
// Counts the braces open inside a version node, without the node's own. scan_version sets it to 0
// at the node's opening brace, so the closing brace that takes it to -1 is the one that ends the
// node.
int vers_node_nesting;

namespace {

enum lex_mode : int {
  mode_initial,
  mode_script,
  mode_expression,
  mode_both,
  mode_defsym,
  mode_mri,
  mode_version_start,
  mode_version_script,
  mode_version_node,
};

// One source of text: a whole file read into memory, or a copied string.
struct lex_buffer {
  char *text;
  size_t length;
  size_t pos;
};

constexpr int max_include_depth = 10;
constexpr int max_mode_depth = 20;
constexpr size_t initial_buffer_size = 16384;
constexpr size_t read_piece = 8192;

lex_buffer current;  // text null: nothing to read
bool have_current;
// The four stacks share an index but not a subject. Slot i of include_stack, lineno_stack and
// sysrooted_stack keeps the state of the source that was interrupted, while slot i of
// file_name_stack names the source that interrupted it. With b included from a, slot 1 holds a's
// buffer and line but b's name, and include_stack_ptr is 2.
lex_buffer include_stack[max_include_depth];
const char *file_name_stack[max_include_depth];
unsigned int lineno_stack[max_include_depth];
unsigned int sysrooted_stack[max_include_depth];
int include_stack_ptr;

lex_mode mode = mode_initial;
lex_mode mode_stack[max_mode_depth];
int mode_stack_ptr;

void push_mode(lex_mode m) {
  // The store below has no check of its own: it relies on the %F message not returning.
  if (mode_stack_ptr >= max_mode_depth)
    einfo("%F%P:%S: script constructs nested too deeply\n", nullptr);
  mode_stack[mode_stack_ptr++] = mode;
  mode = m;
}

// Reads a whole stream into a fresh buffer.
lex_buffer read_stream(FILE *file) {
  size_t size = initial_buffer_size;
  char *text = static_cast<char *>(xmalloc(size));
  size_t length = 0;
  for (;;) {
    // Keeps room for a full piece plus the closing NUL. From 16384 bytes, one full read leaves
    // 8192 free, one short of the 8193 needed, so the buffer doubles to 32768 before the second
    // read.
    if (size - length < read_piece + 1) {
      size *= 2;
      text = static_cast<char *>(xrealloc(text, size));
    }
    size_t got = fread(text + length, 1, read_piece, file);
    length += got;
    // A short count means end of file or an error, and only ferror tells them apart. A file whose
    // size is an exact multiple of the piece takes one more read, which returns 0.
    if (got < read_piece) {
      if (ferror(file))
        einfo("%F%P: read in flex scanner failed\n");
      break;
    }
  }
  text[length] = 0;
  return lex_buffer{text, length, 0};
}

// Saves the state of the source being read, so it must run before the caller replaces `current`,
// lineno or the sysrooted flag. At depth 0 there is no source to save and slot 0 gets an empty
// buffer.
void push_source(const char *name) {
  if (include_stack_ptr >= max_include_depth)
    einfo("%F:includes nested too deeply\n");
  include_stack[include_stack_ptr] = have_current ? current : lex_buffer{};
  // Only the pointer is kept, so the name must outlive the source and any message that still asks
  // vylex_filename for it.
  file_name_stack[include_stack_ptr] = name;
  lineno_stack[include_stack_ptr] = lineno;
  sysrooted_stack[include_stack_ptr] = input_flags.sysrooted;
  include_stack_ptr++;
}

bool is_letter(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_hex(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(int c) {
  if (is_digit(c))
    return c - '0';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 10;
  return c - 'A' + 10;
}

// Name characters by mode.
bool script_name_char(int c) {
  // strchr also finds the terminating NUL of its list, so without the c != 0 test a zero byte in
  // the text would count as a name character. The other classifiers and the number scanners guard
  // against the same thing.
  return is_letter(c) || is_digit(c) || (c != 0 && std::strchr("_.$/\\~-+:,=!?*[]^", c));
}
bool expr_name_first(int c) {
  return is_letter(c) || (c != 0 && std::strchr("_.$/\\~", c));
}
bool expr_name_char(int c) {
  // A name may go on with '-', '+' or ':' although it cannot start with them, so "a-b" is one name
  // in an expression and a subtraction needs blanks: "a - b".
  return is_letter(c) || is_digit(c) || (c != 0 && std::strchr("_.$/\\~-+:[]", c));
}
bool both_name_char(int c) {
  return is_letter(c) || is_digit(c) || (c != 0 && std::strchr("_.$/\\~-+:,=[]", c));
}
bool defsym_name_char(int c) {
  // Leaves out '-', '+' and '=', unlike the expression set, so that "a=b-4" splits into a, =, b, -
  // and 4 without blanks.
  return is_letter(c) || is_digit(c) || (c != 0 && std::strchr("_.$/\\~", c));
}
bool vers_tag_first(int c) {
  return is_letter(c) || c == '_' || c == '.' || c == '$';
}
bool vers_tag_char(int c) {
  return is_letter(c) || is_digit(c) || c == '_' || c == '.';
}
bool vers_ident_first(int c) {
  return is_letter(c) || (c != 0 && std::strchr("_.$*?[]-!^\\", c));
}

// ---------------------------------------------------------------------------
// Keywords.

enum : unsigned {
  // One bit per scan_general mode, since a table row combines several of them.
  in_s = 1,
  in_e = 2,
  in_b = 4,
  in_m = 8,
};

struct keyword_row {
  std::string_view text;  // its length is known without a scan: every name is looked up
  int token;
  unsigned modes;
};

// Declared ahead of its definition at the end of the file so that find_keyword can use it.
extern const keyword_row keyword_table[];
extern const size_t keyword_count;

// Matches the whole text, case included, and only in rows that know the mode: "o" is ORIGIN in the
// script and both modes but an ordinary name in an expression. Returns 0 for no match, which
// callers read as "not a keyword".
int find_keyword(const char *text, size_t length, unsigned mode_bit) {
  for (size_t i = 0; i < keyword_count; i++) {
    const keyword_row &k = keyword_table[i];
    if ((k.modes & mode_bit) && k.text.size() == length && std::memcmp(k.text.data(), text, length) == 0)
      return k.token;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Numbers.

uint64_t digits_value(const char *p, size_t n, unsigned base) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; i++) {
    int c = static_cast<unsigned char>(p[i]);
    if (!is_hex(c))
      break;
    unsigned d = static_cast<unsigned>(hex_value(c));
    // The first digit too large for the base ends the number and the rest is ignored: "0192" in
    // base 8 gives 1.
    if (d >= base)
      break;
    v = v * base + d;  // wraps like the run-time conversion of 64-bit values
  }
  return v;
}

// Length of the radix form: hexadecimal digits ending in one radix letter.
size_t radix_number_length(const char *p, size_t avail) {
  // Remembers the last radix letter seen instead of stopping at the first, because b and d are
  // also hexadecimal digits. In "1bd" the b gives length 2, then the d gives 3. "0x10" yields only
  // 2, so the general form, with length 4, wins there.
  size_t best = 0;
  size_t i = 0;
  while (i < avail && is_hex(static_cast<unsigned char>(p[i]))) {
    i++;
    if (i < avail && i >= 1 && std::strchr("hHxXoObBdD", p[i]) && p[i] != 0)
      best = i + 1;
  }
  return best;
}

// Receives the letter that ended a radix number, so "10h" is 16, "17o" is 15 and "101b" is 5. The
// default covers d and D.
unsigned radix_of(char c) {
  switch (c) {
  case 'h':
  case 'H':
  case 'x':
  case 'X': return 16;
  case 'o':
  case 'O': return 8;
  case 'b':
  case 'B': return 2;
  default: return 10;
  }
}

// Length of the general form ("$" or "0x" and hexadecimal digits, or decimal
// digits, with an optional K or M).
size_t general_number_length(const char *p, size_t avail, bool allow_dollar, size_t *digits_start, size_t *digits_end,
                             bool *hex) {
  // The prefix counts only when a hexadecimal digit follows it; "0x" alone is the number 0 with an
  // x after it. On success digits_start and digits_end bound the digits without prefix or suffix,
  // and a returned length beyond digits_end tells the caller that a K or M was taken. On 0 the
  // outputs are not set.
  size_t i = 0;
  if (allow_dollar && avail > 1 && p[0] == '$' && is_hex(static_cast<unsigned char>(p[1]))) {
    i = 1;
    *hex = true;
  } else if (avail > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && is_hex(static_cast<unsigned char>(p[2]))) {
    i = 2;
    *hex = true;
  } else if (avail > 0 && is_digit(static_cast<unsigned char>(p[0]))) {
    *hex = false;
  } else {
    return 0;
  }
  *digits_start = i;
  if (*hex)
    while (i < avail && is_hex(static_cast<unsigned char>(p[i])))
      i++;
  else
    while (i < avail && is_digit(static_cast<unsigned char>(p[i])))
      i++;
  *digits_end = i;
  if (i < avail && std::strchr("KkMm", p[i]) && p[i] != 0)
    i++;
  return i;
}

// ---------------------------------------------------------------------------
// Reporting.

void lex_warn_invalid(const char *where, int c) {
  char buf[5];
  // When the file was merely assumed to be a script, a character that fits no rule is reported as
  // an unrecognised file instead of being skipped with a warning.
  if (vyfile_assumed_script) {
    qel_set_error(error_file_not_recognized);
    einfo("%F%s: file not recognized: %E\n", vylex_filename());
  }
  if (c >= 0x20 && c < 0x7f) {
    buf[0] = static_cast<char>(c);
    buf[1] = 0;
  } else {
    // A backslash, three octal digits and the NUL fill buf exactly; the mask keeps the value at
    // \377 or below, so it cannot need a fourth digit.
    std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned>(c) & 0xff);
  }
  einfo("%P:%S: ignoring invalid character `%s'%s\n", nullptr, buf, where);
}

// For source buffers, which end_of_source and vylex_reset release with free. Memory from
// stat_alloc must not be used here.
char *copy_text(const char *p, size_t n) {
  return xstrndup(p, n);
}

// Names and numbers' texts live as long as the statements that keep them:
// in the statement pool, so that a name an action only looks up is not lost.
char *token_text(const char *p, size_t n) {
  // The copy is also needed because p points into the source buffer, which is freed when that
  // source ends, while the parser may still hold the token.
  char *text = static_cast<char *>(stat_alloc(n + 1));
  std::memcpy(text, p, n);
  text[n] = '\0';
  return text;
}

int return_name(int token, const char *p, size_t n) {
  yylval.name = token_text(p, n);
  return token;
}

int return_number(uint64_t value, char *str) {
  yylval.bigint.integer = value;
  // Null unless the number was written with a 0x prefix and no K or M suffix; then it holds the
  // digits.
  yylval.bigint.str = str;
  return INT;
}

// ---------------------------------------------------------------------------
// The end of a source.

// Returns the token for the end of the current source: 0 at the end of the
// outermost one, END after an included one (whose includer is restored).
int end_of_source() {
  // With no source open this can be called again and again, and gives 0 each time.
  if (include_stack_ptr == 0) {
    have_current = false;
    return 0;
  }
  free(current.text);
  current = lex_buffer{};
  have_current = false;
  include_stack_ptr--;
  // The outermost source has no includer to go back to, so lineno and the sysrooted flag keep
  // their last values.
  if (include_stack_ptr == 0)
    return 0;
  // Takes the includer's buffer back with its position, so scanning goes on right after the text
  // that caused the inclusion.
  current = include_stack[include_stack_ptr];
  have_current = current.text != nullptr;
  lineno = lineno_stack[include_stack_ptr];
  input_flags.sysrooted = sysrooted_stack[include_stack_ptr] & 1;
  return END;
}

// ---------------------------------------------------------------------------
// Scanning one token.

const char *const three_char_ops[] = {"<<=", ">>="};
// Must stay in step with two_char_tokens: operator_length uses one index for both arrays.
const char *const two_char_ops[] = {"||", "==", "!=", ">=", "<=", "<<", ">>", "+=", "-=", "*=", "/=", "&=", "|=", "&&"};
const int three_char_tokens[] = {LSHIFTEQ, RSHIFTEQ};
const int two_char_tokens[] = {OROR,   EQ,      NE,     GE,    LE,    LSHIFT, RSHIFT,
                               PLUSEQ, MINUSEQ, MULTEQ, DIVEQ, ANDEQ, OREQ,   ANDAND};

// Length and token of the operator at p in the operator modes.
size_t operator_length(const char *p, size_t avail, int *token) {
  // Longer operators are tried first; otherwise "<<=" would be read as "<<" and then "=".
  for (size_t i = 0; i < 2; i++)
    if (avail >= 3 && std::memcmp(p, three_char_ops[i], 3) == 0) {
      *token = three_char_tokens[i];
      return 3;
    }
  for (size_t i = 0; i < sizeof two_char_ops / sizeof two_char_ops[0]; i++)
    if (avail >= 2 && std::memcmp(p, two_char_ops[i], 2) == 0) {
      *token = two_char_tokens[i];
      return 2;
    }
  // A single-character operator is its own token code, which cannot clash with the named tokens as
  // those start at 258.
  if (avail >= 1 && p[0] != 0 && std::strchr(">,&|~!?*+-/%<=}{)(:;[]", p[0])) {
    *token = static_cast<unsigned char>(p[0]);
    return 1;
  }
  return 0;
}

bool at_line_start() {
  return current.pos == 0 || current.text[current.pos - 1] == '\n';
}

// Skips white space and comments; returns false when a NEWLINE token of the
// MRI mode is due (pos is then at the newline).
bool skip_blanks(lex_mode m) {
  const char *t = current.text;
  for (;;) {
    size_t pos = current.pos;
    if (pos >= current.length)
      return true;
    char c = t[pos];
    // Nothing is skipped in this mode, so a blank reaches scan_defsym and is reported there as an
    // invalid character.
    if (m == mode_defsym)
      return true;
    if (c == ' ' || c == '\t' || c == '\r') {
      current.pos++;
      continue;
    }
    if (c == '\n') {
      // A newline ends an MRI command, so it is left in place. yylex then steps over it, counts
      // the line and returns NEWLINE.
      if (m == mode_mri)
        return false;
      lineno++;
      current.pos++;
      continue;
    }
    if (m != mode_mri && c == '/' && pos + 1 < current.length && t[pos + 1] == '*') {
      size_t i = pos + 2;
      for (;;) {
        if (i + 1 >= current.length)
          einfo("%F%P: EOF in comment\n");
        if (t[i] == '\n')
          lineno++;
        if (t[i] == '*' && t[i + 1] == '/')
          break;
        i++;
      }
      current.pos = i + 2;
      continue;
    }
    bool line_comment = false;
    if ((m == mode_mri || m == mode_version_start || m == mode_version_script || m == mode_version_node) && c == '#')
      line_comment = true;
    // In MRI scripts a '*' opens a comment only in the first column; after anything else on the
    // line, even a blank, it is the operator.
    if (m == mode_mri && (c == ';' || (c == '*' && at_line_start())))
      line_comment = true;
    if (line_comment) {
      // Stops at the newline without taking it, so the next turn of the loop counts the line or,
      // in MRI mode, reports it.
      while (current.pos < current.length && t[current.pos] != '\n')
        current.pos++;
      continue;
    }
    return true;
  }
}

// The expression, script, both and MRI modes.
int scan_general(lex_mode m) {
  const char *p = current.text + current.pos;
  size_t avail = current.length - current.pos;
  unsigned char c = static_cast<unsigned char>(p[0]);

  if (c == '"' && m != mode_mri) {
    // A quoted text is a NAME even if it spells a keyword, and may hold blanks, newlines or
    // nothing at all. Without a closing quote the code falls through, no rule takes the '"', and
    // it is dropped with a warning.
    const char *end = static_cast<const char *>(std::memchr(p + 1, '"', avail - 1));
    if (end) {
      for (const char *q = p + 1; q < end; q++)
        if (*q == '\n')
          lineno++;
      current.pos += static_cast<size_t>(end - p) + 1;
      return return_name(NAME, p + 1, static_cast<size_t>(end - p) - 1);
    }
  }

  // Everything up to the newline belongs to the LIST token, so its arguments are never scanned.
  // The newline stays for the NEWLINE token.
  if (m == mode_mri && (avail >= 4) && (std::memcmp(p, "LIST", 4) == 0 || std::memcmp(p, "list", 4) == 0)) {
    size_t n = 4;
    while (n < avail && p[n] != '\n')
      n++;
    current.pos += n;
    return LIST;
  }

  // Operators.
  int op_token = 0;
  // From here each kind of token is only measured; current.pos moves once the longest has been
  // chosen.
  size_t op_len = operator_length(p, avail, &op_token);

  // Names.
  size_t name_len = 0;
  switch (m) {
  case mode_script:
    // Unlike in the other modes a name may start with any name character, digits and '*' included.
    // That is why "4Kb" is a name here while "4K", equally long as a number, is 4096.
    while (name_len < avail && script_name_char(static_cast<unsigned char>(p[name_len])))
      name_len++;
    break;
  case mode_expression:
  case mode_mri:
    if (expr_name_first(c)) {
      name_len = 1;
      while (name_len < avail && expr_name_char(static_cast<unsigned char>(p[name_len])))
        name_len++;
    }
    break;
  case mode_both:
    if (expr_name_first(c)) {
      name_len = 1;
      while (name_len < avail && both_name_char(static_cast<unsigned char>(p[name_len])))
        name_len++;
    }
    break;
  default: break;
  }

  // "-l" and name characters.
  size_t lname_len = 0;
  if ((m == mode_expression || m == mode_both) && avail > 2 && p[0] == '-' && p[1] == 'l') {
    size_t n = 2;
    bool (*further)(int) = m == mode_both ? both_name_char : expr_name_char;
    while (n < avail && further(static_cast<unsigned char>(p[n])))
      n++;
    // A bare "-l" is not a library name; its '-' is then taken as an operator.
    if (n > 2)
      lname_len = n;
  }

  // Numbers.
  size_t num_len = 0;
  uint64_t num_value = 0;
  char *num_str = nullptr;
  bool num_keeps_text = false;
  size_t ds = 0, de = 0;
  {
    bool hex = false;
    size_t g = general_number_length(p, avail, true, &ds, &de, &hex);
    size_t r = 0, d = 0;
    if (m == mode_expression || m == mode_mri) {
      // The plain "$" form is measured apart from the general one. "$1F" ties at length 3 and is
      // read here as 31; "$1FK" is longer in the general form, which applies the suffix.
      if (avail > 1 && p[0] == '$' && is_hex(static_cast<unsigned char>(p[1]))) {
        d = 1;
        while (d < avail && is_hex(static_cast<unsigned char>(p[d])))
          d++;
      }
      r = radix_number_length(p, avail);
    }
    if (d >= r && d >= g && d > 0) {
      num_len = d;
      num_value = digits_value(p + 1, d - 1, 16);
    } else if (r >= g && r > 0) {
      num_len = r;
      num_value = digits_value(p, r - 1, radix_of(p[r - 1]));
    } else if (g > 0) {
      num_len = g;
      // Without a prefix a leading zero means octal: "010" is 8 and "010K" is 8192.
      unsigned base = 10;
      if (hex)
        base = 16;
      else if (p[0] == '0')
        base = 8;
      num_value = digits_value(p + ds, de - ds, base);
      if (g > de) {
        num_value *= (p[de] == 'K' || p[de] == 'k') ? 1024 : 1048576;
      } else if (hex && p[0] == '0') {
        // The digits are kept as written because the value alone loses leading zeros: "0x0010" has
        // the value 16 and the text "0010".
        num_keeps_text = true;
      }
    }
  }

  // Keywords (only a whole name can be one).
  int kw = 0;
  // The last choice stands for MRI mode, as yylex sends the --defsym and version modes to their
  // own scanners.
  unsigned bit = m == mode_script ? in_s : m == mode_expression ? in_e : m == mode_both ? in_b : in_m;
  if (name_len > 0)
    kw = find_keyword(p, name_len, bit);

  // `best` ends up as the longest length; the order of the tests below, not of these, settles
  // ties.
  size_t best = op_len;
  if (kw && name_len > best)
    best = name_len;
  if (num_len > best)
    best = num_len;
  if (name_len > best)
    best = name_len;
  if (lname_len > best)
    best = lname_len;
  if (best == 0) {
    // One character is always consumed, so that yylex, which calls again on -1, makes progress.
    current.pos++;
    lex_warn_invalid(m == mode_script || m == mode_mri ? " in script" : " in expression", c);
    return -1;
  }
  current.pos += best;
  if (lname_len == best)
    return return_name(LNAME, p + 2, lname_len - 2);
  // Operators come before names because script names may consist of operator characters. "!=" has
  // length 2 both ways and must be NE, and the '*' of "*(.text)" must be the operator, while "*.o"
  // is longer as a name and stays one.
  if (op_len == best)
    return op_token;
  if (kw && name_len == best)
    return kw;
  // Reached on a tie with a plain name, so script mode reads "0x10" as the number 16 even though
  // all four characters could form a name.
  if (num_len == best) {
    if (num_keeps_text)
      num_str = token_text(p + ds, de - ds);
    return return_number(num_value, num_str);
  }
  return return_name(NAME, p, name_len);
}

// Scans the text of a symbol definition, where the only operators are '-', '+' and '='. Keywords
// are not looked up, so any word is a NAME.
int scan_defsym() {
  const char *p = current.text + current.pos;
  size_t avail = current.length - current.pos;
  unsigned char c = static_cast<unsigned char>(p[0]);
  size_t name_len = 0;
  if (expr_name_first(c)) {
    name_len = 1;
    while (name_len < avail && defsym_name_char(static_cast<unsigned char>(p[name_len])))
      name_len++;
  }
  size_t ds = 0, de = 0;
  bool hex = false;
  // The "$" prefix is not accepted here, so "$10" is a name and not the number 16.
  size_t g = general_number_length(p, avail, false, &ds, &de, &hex);
  size_t op_len = (c == '-' || c == '+' || c == '=') ? 1 : 0;
  if (op_len && op_len >= g && op_len >= name_len) {
    current.pos++;
    return c;
  }
  if (g > 0 && g >= name_len) {
    current.pos += g;
    uint64_t v = digits_value(p + ds, de - ds, hex ? 16 : (p[0] == '0' ? 8 : 10));
    char *str = nullptr;
    if (g > de)
      v *= (p[de] == 'K' || p[de] == 'k') ? 1024 : 1048576;
    else if (hex)
      str = token_text(p + ds, de - ds);
    return return_number(v, str);
  }
  if (name_len > 0) {
    current.pos += name_len;
    return return_name(NAME, p, name_len);
  }
  current.pos++;
  lex_warn_invalid(" in expression", c);
  return -1;
}

int scan_version(lex_mode m) {
  const char *p = current.text + current.pos;
  size_t avail = current.length - current.pos;
  unsigned char c = static_cast<unsigned char>(p[0]);
  if (m == mode_version_start) {
    current.pos++;
    if (c == '{') {
      // Replaces the current mode instead of pushing one, so a single vylex_popstate leaves the
      // version script whichever of its modes is active.
      mode = mode_version_script;
      return '{';
    }
    lex_warn_invalid(" in script", c);
    return -1;
  }
  if (m == mode_version_script) {
    if (vers_tag_first(c)) {
      size_t n = 1;
      while (n < avail && vers_tag_char(static_cast<unsigned char>(p[n])))
        n++;
      current.pos += n;
      return return_name(VERS_TAG, p, n);
    }
    current.pos++;
    if (c == '{') {
      // The brace after a version tag opens a node, where words are symbol patterns instead of
      // tags.
      mode = mode_version_node;
      vers_node_nesting = 0;
      return '{';
    }
    if (c == '}' || c == ',' || c == ';')
      return c;
    lex_warn_invalid(" in script", c);
    return -1;
  }
  // Inside a version node.
  if (c == '"') {
    const char *end = static_cast<const char *>(std::memchr(p + 1, '"', avail - 1));
    if (end) {
      for (const char *q = p + 1; q < end; q++)
        if (*q == '\n')
          lineno++;
      current.pos += static_cast<size_t>(end - p) + 1;
      return return_name(NAME, p + 1, static_cast<size_t>(end - p) - 1);
    }
  }
  if (vers_ident_first(c)) {
    size_t n = 1;
    for (;;) {
      // A double colon continues an identifier and a single one ends it: "ns::f" is one pattern,
      // while "global:" gives GLOBAL and then ':'.
      if (n < avail &&
          (vers_ident_first(static_cast<unsigned char>(p[n])) || is_digit(static_cast<unsigned char>(p[n])))) {
        n++;
      } else if (n + 1 < avail && p[n] == ':' && p[n + 1] == ':') {
        n += 2;
      } else {
        break;
      }
    }
    current.pos += n;
    // The length test makes these match only as whole words: "globals" and "global::x" remain
    // identifiers, and a quoted "global" was already returned as a NAME.
    if (n == 6 && std::memcmp(p, "global", 6) == 0)
      return GLOBAL;
    if (n == 5 && std::memcmp(p, "local", 5) == 0)
      return LOCAL;
    if (n == 6 && std::memcmp(p, "extern", 6) == 0)
      return EXTERN;
    return return_name(VERS_IDENTIFIER, p, n);
  }
  current.pos++;
  if (c == '{') {
    vers_node_nesting++;
    return '{';
  }
  if (c == '}') {
    // In V1 { extern "C" { f; }; }; the inner braces take the count to 1 and back to 0, and the
    // last one takes it to -1, which returns to the mode that reads version tags.
    if (--vers_node_nesting < 0)
      mode = mode_version_script;
    return '}';
  }
  if (c == ';' || c == ':' || c == ',')
    return c;
  lex_warn_invalid(" in script", c);
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public interface.

int yylex() {
  if (parser_input != input_selected) {
    input_type t = parser_input;
    // Cleared before returning so that the next call goes on to the text.
    parser_input = input_selected;
    switch (t) {
    case input_script: return INPUT_SCRIPT;
    case input_mri_script: return INPUT_MRI_SCRIPT;
    case input_version_script: return INPUT_VERSION_SCRIPT;
    case input_dynamic_list: return INPUT_DYNAMIC_LIST;
    case input_defsym: return INPUT_DEFSYM;
    default: vy_abort("vy/vylex", __LINE__, "yylex");
    }
  }
  for (;;) {
    if (!have_current) {
      int t = end_of_source();
      if (t == 0 || t == END)
        return t;
      continue;
    }
    // With no mode pushed no rule applies: the rest of the source is copied to standard output and
    // only its end gives a token. A mode must therefore be pushed before the first text is asked
    // for.
    if (mode == mode_initial) {
      if (current.pos >= current.length) {
        int t = end_of_source();
        if (t == 0 || t == END)
          return t;
        continue;
      }
      fputc(current.text[current.pos++], stdout);
      continue;
    }
    if (!skip_blanks(mode)) {
      current.pos++;
      lineno++;
      return NEWLINE;
    }
    if (current.pos >= current.length) {
      int t = end_of_source();
      if (t == 0 || t == END)
        return t;
      continue;
    }
    int t;
    switch (mode) {
    case mode_defsym: t = scan_defsym(); break;
    case mode_version_start:
    case mode_version_script:
    case mode_version_node: t = scan_version(mode); break;
    default: t = scan_general(mode); break;
    }
    // A negative result is an invalid character that was reported and dropped; the parser never
    // sees it, and scanning resumes behind it.
    if (t >= 0)
      return t;
  }
}

// Makes a file the source to read until its end. The stream is read completely here, so later
// scanning does not touch it.
void lex_push_file(FILE *file, const char *name, unsigned int sysrooted) {
  // Comes before the assignments below, which overwrite the values it saves.
  push_source(name);
  yyin = file;
  current = read_stream(file);
  have_current = true;
  lineno = 1;
  input_flags.sysrooted = sysrooted & 1;
}

// Scans a string as if it were a file. The string is copied, so the caller may release it; `count`
// is the line number messages start from, and the sysrooted flag stays that of the current source.
void lex_redirect(const char *string, const char *fake_filename, unsigned int count) {
  // Tested ahead of push_source, whose own check would report nested includes instead.
  if (include_stack_ptr >= max_include_depth)
    einfo("%F: macros nested too deeply\n");
  push_source(fake_filename);
  size_t n = std::strlen(string);
  current = lex_buffer{copy_text(string, n), n, 0};
  have_current = true;
  lineno = count;
}

const char *vylex_filename() {
  // Once the outermost source has ended this still gives its name from slot 0, so late messages
  // can name it. Before the first push it is null.
  return file_name_stack[include_stack_ptr == 0 ? 0 : include_stack_ptr - 1];
}

void vylex_script() {
  push_mode(mode_script);
}
void vylex_expression() {
  push_mode(mode_expression);
}
void vylex_both() {
  push_mode(mode_both);
}
void vylex_defsym() {
  push_mode(mode_defsym);
}
// Newlines become tokens in this mode, and '#' and ';' start comments.
void vylex_mri_script() {
  push_mode(mode_mri);
}
// For a version script embedded in braces: the first token must be the '{' that moves on to the
// tags.
void vylex_version_script() {
  push_mode(mode_version_start);
}
// For a version script that is a file of its own, with no enclosing braces, so it starts directly
// at the tags.
void vylex_version_file() {
  push_mode(mode_version_script);
}

// Each call must match one of the vylex_ functions that push a mode; an unmatched one aborts.
void vylex_popstate() {
  if (mode_stack_ptr == 0)
    vy_abort("vy/vylex", __LINE__, "vylex_popstate");
  mode = mode_stack[--mode_stack_ptr];
}

// Drops all sources and modes, also in the middle of a parse, and releases their buffers. Texts
// already handed out as tokens stay valid, as they live in the statement pool.
void vylex_reset() {
  if (have_current)
    free(current.text);
  while (include_stack_ptr > 0) {
    include_stack_ptr--;
    // Slot 0 never owns a buffer, because a push at depth 0 finds no source to save.
    if (include_stack_ptr > 0)
      free(include_stack[include_stack_ptr].text);
  }
  current = lex_buffer{};
  have_current = false;
  mode = mode_initial;
  mode_stack_ptr = 0;
  vers_node_nesting = 0;
  parser_input = input_selected;
  lineno = 1;
}

namespace {

// ---------------------------------------------------------------------------
// Keyword table: the text, its token and the modes that know it.

const keyword_row keyword_table[] = {
    {"MEMORY", MEMORY, in_s | in_b},
    {"REGION_ALIAS", REGION_ALIAS, in_s | in_b},
    {"VY_FEATURE", VY_FEATURE, in_s | in_b},
    {"VERSION", VERSIONK, in_s | in_b},
    {"ENTRY", ENTRY, in_s | in_b},
    {"MAP", MAP, in_s | in_b},
    {"TARGET", TARGET_K, in_s | in_b},
    {"SEARCH_DIR", SEARCH_DIR, in_s | in_b},
    {"OUTPUT", OUTPUT, in_s | in_b},
    {"INPUT", INPUT, in_s | in_b},
    {"CREATE_OBJECT_SYMBOLS", CREATE_OBJECT_SYMBOLS, in_s | in_b},
    {"CONSTRUCTORS", CONSTRUCTORS, in_s | in_b},
    {"FORCE_COMMON_ALLOCATION", FORCE_COMMON_ALLOCATION, in_s | in_b},
    {"INHIBIT_COMMON_ALLOCATION", INHIBIT_COMMON_ALLOCATION, in_s | in_b},
    {"SECTIONS", SECTIONS, in_s | in_b},
    {"INSERT", INSERT_K, in_s | in_b},
    {"AFTER", AFTER, in_s | in_b},
    {"BEFORE", BEFORE, in_s | in_b},
    {"FILL", FILL, in_s | in_b},
    {"STARTUP", STARTUP, in_s | in_b},
    {"OUTPUT_FORMAT", OUTPUT_FORMAT, in_s | in_b},
    {"OUTPUT_ARCH", OUTPUT_ARCH, in_s | in_b},
    {"HLL", HLL, in_s | in_b},
    {"SYSLIB", SYSLIB, in_s | in_b},
    {"FLOAT", FLOAT, in_s | in_b},
    {"NOFLOAT", NOFLOAT, in_s | in_b},
    {"QUAD", QUAD, in_s | in_b},
    {"SQUAD", SQUAD, in_s | in_b},
    {"LONG", LONG, in_s | in_b},
    {"SHORT", SHORT, in_s | in_b},
    {"BYTE", BYTE, in_s | in_b},
    {"OVERLAY", OVERLAY, in_s | in_e | in_b},
    {"SORT_BY_NAME", SORT_BY_NAME, in_s | in_b},
    {"SORT", SORT_BY_NAME, in_s | in_b},
    {"SORT_BY_ALIGNMENT", SORT_BY_ALIGNMENT, in_s | in_b},
    {"SORT_BY_INIT_PRIORITY", SORT_BY_INIT_PRIORITY, in_s | in_b},
    {"SORT_NONE", SORT_NONE, in_s | in_b},
    {"PHDRS", PHDRS, in_s | in_b},
    {"o", ORIGIN, in_s | in_b},
    {"org", ORIGIN, in_s | in_b},
    {"l", LENGTH, in_s | in_b},
    {"len", LENGTH, in_s | in_b},
    {"ORIGIN", ORIGIN, in_s | in_e | in_b},
    {"LENGTH", LENGTH, in_s | in_e | in_b},
    {"BLOCK", BLOCK, in_s | in_e | in_b},
    {"BIND", BIND, in_s | in_e | in_b},
    {"ALIGN", ALIGN_K, in_s | in_e | in_b | in_m},
    {"DATA_SEGMENT_ALIGN", DATA_SEGMENT_ALIGN, in_s | in_e | in_b},
    {"DATA_SEGMENT_RELRO_END", DATA_SEGMENT_RELRO_END, in_s | in_e | in_b},
    {"DATA_SEGMENT_END", DATA_SEGMENT_END, in_s | in_e | in_b},
    {"ADDR", ADDR, in_s | in_e | in_b},
    {"LOADADDR", LOADADDR, in_s | in_e | in_b},
    {"ALIGNOF", ALIGNOF, in_s | in_e | in_b},
    {"ASSERT", ASSERT_K, in_s | in_e | in_b},
    {"NEXT", NEXT, in_s | in_e | in_b},
    {"SIZEOF_HEADERS", SIZEOF_HEADERS, in_s | in_e | in_b},
    {"sizeof_headers", SIZEOF_HEADERS, in_s | in_e | in_b},
    {"SEGMENT_START", SEGMENT_START, in_s | in_e | in_b},
    {"SIZEOF", SIZEOF, in_s | in_e | in_b},
    {"GROUP", GROUP, in_s | in_e | in_b},
    {"AS_NEEDED", AS_NEEDED, in_s | in_e | in_b},
    {"DEFINED", DEFINED, in_s | in_e | in_b},
    {"NOCROSSREFS", NOCROSSREFS, in_s | in_e | in_b},
    {"NOLOAD", NOLOAD, in_s | in_e | in_b},
    {"DSECT", DSECT, in_s | in_e | in_b},
    {"COPY", COPY, in_s | in_e | in_b},
    {"INFO", INFO, in_s | in_e | in_b},
    {"ONLY_IF_RO", ONLY_IF_RO, in_s | in_e | in_b},
    {"ONLY_IF_RW", ONLY_IF_RW, in_s | in_e | in_b},
    {"SPECIAL", SPECIAL, in_s | in_e | in_b},
    {"INPUT_SECTION_FLAGS", INPUT_SECTION_FLAGS, in_s | in_e | in_b},
    {"INCLUDE", INCLUDE, in_s | in_e | in_b | in_m},
    {"include", INCLUDE, in_m},
    {"AT", AT, in_s | in_e | in_b},
    {"SUBALIGN", SUBALIGN, in_s | in_e | in_b},
    {"HIDDEN", HIDDEN, in_s | in_e | in_b},
    {"PROVIDE", PROVIDE, in_s | in_e | in_b},
    {"PROVIDE_HIDDEN", PROVIDE_HIDDEN, in_s | in_e | in_b},
    {"KEEP", KEEP, in_s | in_e | in_b},
    {"EXCLUDE_FILE", EXCLUDE_FILE, in_s | in_e | in_b},
    {"CONSTANT", CONSTANT, in_s | in_e | in_b},
    {"MAX", MAX_K, in_e | in_b},
    {"MIN", MIN_K, in_e | in_b},
    {"EXTERN", EXTERN, in_s | in_b | in_m},
    {"ABSOLUTE", ABSOLUTE, in_s | in_e | in_b | in_m},
    {"absolute", ABSOLUTE, in_s | in_e | in_b | in_m},
    {"END", ENDWORD, in_m},
    {"ALIGNMOD", ALIGNMOD, in_m},
    {"CHIP", CHIP, in_m},
    {"BASE", BASE, in_m},
    {"ALIAS", ALIAS, in_m},
    {"TRUNCATE", TRUNCATE, in_m},
    {"LOAD", LOAD, in_m},
    {"PUBLIC", PUBLIC, in_m},
    {"ORDER", ORDER, in_m},
    {"NAME", NAMEWORD, in_m},
    {"FORMAT", FORMAT, in_m},
    {"CASE", CASE, in_m},
    {"START", START, in_m},
    {"SECT", SECT, in_m},
    {"end", ENDWORD, in_m},
    {"alignmod", ALIGNMOD, in_m},
    {"align", ALIGN_K, in_m},
    {"chip", CHIP, in_m},
    {"base", BASE, in_m},
    {"alias", ALIAS, in_m},
    {"truncate", TRUNCATE, in_m},
    {"load", LOAD, in_m},
    {"public", PUBLIC, in_m},
    {"order", ORDER, in_m},
    {"name", NAMEWORD, in_m},
    {"format", FORMAT, in_m},
    {"case", CASE, in_m},
    {"extern", EXTERN, in_m},
    {"start", START, in_m},
    {"sect", SECT, in_m},
};

// Must follow the table, since its size is not known at the declaration above.
const size_t keyword_count = sizeof keyword_table / sizeof keyword_table[0];

}  // namespace
