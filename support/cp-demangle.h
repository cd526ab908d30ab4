// The C++ ABI demangler's internals: the component tree, the parse state
// and the parser's entry points for callers that supply their own storage.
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

struct d_component_chunk;

// The parse state of one demangling.
struct d_parse_info {
  const char *s;             // start of the mangled string
  const char *send;          // its end
  int options;
  const char *n;             // current position
  d_component_chunk *chunks; // component storage (heap, grown on demand)
  int next_comp;
  int num_comps;             // capacity in components
  demangle_component **subs; // substitution table
  int next_sub;
  int num_subs;
  demangle_component *last_name;
  int depth;                 // recursion depth of the parser
  int expansion;             // estimate of the printed length (back-reference blow-up)
  bool own_storage;
  bool is_expression;        // inside an expression (template args read differently)
  bool is_conversion;        // reading a conversion operator's type
};

// Prepares the state for one demangling; components and substitutions are
// allocated from the heap up to 2 * length and length entries.
void cplus_demangle_init_info(const char *mangled, int options, size_t length, d_parse_info *di);
// Releases the storage that cplus_demangle_init_info allocated.
void cplus_demangle_free_info(d_parse_info *di);
demangle_component *cplus_demangle_mangled_name(d_parse_info *di, int top_level);
demangle_component *cplus_demangle_type(d_parse_info *di);

// The worker of the string forms: the text, its allocated size in *size (1
// when allocating the result failed, 0 on a parse failure).
char *d_demangle(const char *mangled, int options, size_t *size);

#endif
