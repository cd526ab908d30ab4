// The C++ ABI demangler's internals: the component tree, the parse state
// and the parser's entry points for callers that drive the parser.
//
// Names come from hostile files, so every demangling is bounded: the
// component and substitution storage is taken from the heap (never sized
// from the name on the stack), the parser and the printer refuse nesting
// deeper than d_max_recursion, and the printer refuses output beyond
// d_output_limit and work beyond a budget derived from it. A name that hits
// any bound does not demangle.
#ifndef VY_SUPPORT_CP_DEMANGLE_H
#define VY_SUPPORT_CP_DEMANGLE_H

#include "support/demangle.h"

#include <cstddef>

// How the printer treats a builtin type in a literal.
enum builtin_print_kind {
  d_print_default,
  d_print_int,
  d_print_unsigned,
  d_print_long,
  d_print_unsigned_long,
  d_print_long_long,
  d_print_unsigned_long_long,
  d_print_bool,
  d_print_float,
  d_print_void
};

struct demangle_operator_row {
  const char *code;
  const char *name;
  int len;
  int args;
};

struct demangle_builtin_row {
  const char *name;
  int len;
  const char *java_name;
  int java_len;
  builtin_print_kind print;
};

struct demangle_component {
  demangle_component_kind type;
  union {
    struct {
      const char *s;
      int len;
    } s_name;
    struct {
      const demangle_operator_row *op;
    } s_operator;
    struct {
      int args;
      demangle_component *name;
    } s_extended_operator;
    struct {
      demangle_component *length;
      short accum;
      short sat;
    } s_fixed;
    struct {
      int kind;
      demangle_component *name;
    } s_ctor_dtor;
    struct {
      const demangle_builtin_row *type;
    } s_builtin;
    struct {
      long number;
    } s_number;
    struct {
      int character;
    } s_character;
    struct {
      demangle_component *left;
      demangle_component *right;
    } s_binary;
    struct {
      demangle_component *sub;
      long num;
    } s_unary_num;
  } u;
};

inline constexpr int cplus_demangle_operator_count = 61;
inline constexpr int cplus_demangle_builtin_type_count = 33;
extern const demangle_operator_row cplus_demangle_operators[];
extern const demangle_builtin_row cplus_demangle_builtin_types[];

// Nesting deeper than this in the parser or the printer refuses the name:
// hostile names must not exhaust the stack.
inline constexpr int d_max_recursion = 2048;

struct d_component_chunk;

// The parse state of one demangling.
struct d_parse_info {
  const char *s;     // start of the mangled string
  const char *send;  // its end
  int options;
  const char *n;              // current position
  d_component_chunk *chunks;  // component storage (heap, grown on demand)
  int next_comp;
  int num_comps;              // capacity in components
  demangle_component **subs;  // substitution table (heap, grown on demand)
  int next_sub;
  int num_subs;  // capacity in entries
  int subs_allocated;
  demangle_component *last_name;
  int depth;                 // recursion depth of the parser
  bool is_expression;        // inside an expression
  bool is_conversion;        // reading a conversion operator's type
  bool in_lambda_signature;  // reading the parameters of a closure type
};

// Prepares the state for one demangling; components and substitutions are
// taken from the heap, up to 2 * length and length entries.
void cplus_demangle_init_info(const char *mangled, int options, size_t length, d_parse_info *di);
// Releases the storage that cplus_demangle_init_info's state allocated.
void cplus_demangle_free_info(d_parse_info *di);
demangle_component *cplus_demangle_mangled_name(d_parse_info *di, int top_level);
demangle_component *cplus_demangle_type(d_parse_info *di);

// The worker of the string forms: the text, its allocated size in *size (1
// when allocating the result failed, 0 on a parse failure).
char *d_demangle(const char *mangled, int options, size_t *size);

// True for the qualifiers that apply to a member function's object (and
// the other function-type suffixes printed after the parameter list).
bool d_is_function_qualifier(demangle_component_kind kind);

// The printer with an output limit (characters) against back-reference
// blow-up; 0 means no limit beyond the built-in one.
int d_print_with_limit(int options, const demangle_component *tree, demangle_callbackref callback, void *opaque,
                       size_t limit);

// ---------------------------------------------------------------------------
// Shared by the parser's files (cp-demangle.cc, cp-demangle-types.cc).

inline constexpr int d_chunk_size = 1024;

struct standard_sub_row {
  char code;
  const char *simple_text;
  const char *full_text;
  const char *last_name;
};
extern const standard_sub_row standard_subs[];
extern const int d_standard_sub_count;
extern const demangle_operator_row d_extra_operators[];
extern const int d_extra_operator_count;

inline char d_peek_char(const d_parse_info *di) {
  return di->n < di->send ? *di->n : '\0';
}
inline char d_peek_next_char(const d_parse_info *di) {
  return di->n + 1 < di->send ? di->n[1] : '\0';
}
inline void d_advance(d_parse_info *di, int count) {
  di->n = di->send - di->n < count ? di->send : di->n + count;
}
inline char d_next_char(d_parse_info *di) {
  char c = d_peek_char(di);
  if (c != '\0')
    ++di->n;
  return c;
}
inline bool d_check_char(d_parse_info *di, char c) {
  if (d_peek_char(di) != c)
    return false;
  ++di->n;
  return true;
}
inline bool d_is_digit(char c) {
  return c >= '0' && c <= '9';
}
inline bool d_is_lower(char c) {
  return c >= 'a' && c <= 'z';
}
inline bool d_is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}

// Counts one level of parser recursion for the scope of a production.
struct d_depth_guard {
  d_parse_info *di;
  explicit d_depth_guard(d_parse_info *info) : di(info) { ++di->depth; }
  ~d_depth_guard() { --di->depth; }
  bool too_deep() const { return di->depth > d_max_recursion; }
};
#define D_DEPTH_GUARD(di)                                                                                              \
  d_depth_guard depth_guard_(di);                                                                                      \
  if (depth_guard_.too_deep())                                                                                         \
  return nullptr

// The printed text may not exceed this many characters for a name of the
// given length: back-references can multiply the output exponentially.
inline size_t d_output_limit(size_t length) {
  return (size_t{1} << 20) + 32 * length;
}

demangle_component *d_make_empty(d_parse_info *di);
demangle_component *d_make_comp(d_parse_info *di, demangle_component_kind kind, demangle_component *left,
                                demangle_component *right);
demangle_component *d_make_name(d_parse_info *di, const char *s, int len);
demangle_component *d_make_number_comp(d_parse_info *di, demangle_component_kind kind, long n);
demangle_component *d_make_builtin(d_parse_info *di, const demangle_builtin_row *row);
demangle_component *d_make_unary_num(d_parse_info *di, demangle_component_kind kind, demangle_component *sub, long num);
bool d_add_substitution(d_parse_info *di, demangle_component *dc);
bool d_number(d_parse_info *di, long *out);
long d_compact_number(d_parse_info *di);
bool d_discriminator(d_parse_info *di);
demangle_component *d_source_name(d_parse_info *di);
demangle_component *d_template_param(d_parse_info *di);
demangle_component *d_operator_name(d_parse_info *di);
demangle_component *d_unqualified_name(d_parse_info *di);
demangle_component *d_substitution(d_parse_info *di, bool prefix);
demangle_component **d_cv_qualifiers(d_parse_info *di, demangle_component **pret, bool member_fn);
demangle_component *d_name(d_parse_info *di);
demangle_component *d_encoding(d_parse_info *di, bool top_level);
// Types, template arguments and expressions (cp-demangle-types.cc).
bool d_at_function_type(const d_parse_info *di);
demangle_component *d_bare_function_type(d_parse_info *di, bool has_return_type);
demangle_component *d_parmlist(d_parse_info *di);
demangle_component *d_template_args(d_parse_info *di);
demangle_component *d_template_arg(d_parse_info *di);
demangle_component *d_expression(d_parse_info *di);

#endif
