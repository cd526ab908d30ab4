// The C++ ABI demangler's printer: walks the component tree into text in
// the declarator order of the language. Modifiers (qualifiers, pointers,
// references, member pointers, array bounds, parameter lists) wait on a
// stack while the inner type prints and come out where the declaration
// syntax puts them.
#include "support/cp-demangle.h"

#include <cstdio>
#include <cstring>

namespace {

// A template whose arguments template parameters refer to.
struct d_print_template {
  // Points to the enclosing scope. Entries are local variables of the printing functions, so a
  // function that pushes one has to pop it before it returns.
  d_print_template *next;
  // The dc_template node itself; its right child is the argument list that parameters index into.
  const demangle_component *template_decl;
};

// A modifier waiting to be printed.
struct d_print_mod {
  // Leads outward: the head of the list is the modifier pushed last, the one nearest to the type
  // now printing.
  d_print_mod *next;
  const demangle_component *mod;
  // Set by d_print_mod_list when the modifier comes out. The function that pushed the entry tests
  // it afterwards and prints the modifier itself if it is still 0, so each pending modifier
  // appears once.
  int printed;
  // The template scope at the time of the push. The modifier may be printed much later, with other
  // scopes active, and d_print_mod_list puts this one back so that parameters inside it resolve as
  // they would have at the push.
  d_print_template *templates;
};

// The state of one printing, shared by the whole recursion. Functions that change modifiers,
// templates or pack_index for a subtree save the old value and put it back, so the callers' view
// stays intact.
struct d_print_state {
  // Holds up to 255 characters; the last byte is kept for the terminator that d_print_flush
  // writes.
  char buf[256];
  size_t len;
  // Kept apart from buf because the buffer may just have been flushed when a caller asks whether a
  // space is needed.
  char last_char;
  demangle_callbackref callback;
  void *opaque;
  d_print_template *templates;
  d_print_mod *modifiers;
  int demangle_failure;
  // The element of an argument pack that template parameters currently stand for;
  // d_print_pack_expansion steps it, and it is 0 outside an expansion.
  int pack_index;
  // Lets d_print_list tell an unchanged len from a buffer that was emptied and filled again in
  // between.
  unsigned long flush_count;
  // Bounds against hostile trees: nesting, total output, total work.
  int depth;
  // Characters produced so far, counting those still in buf. d_print_list lowers it when it takes
  // a separator back.
  size_t total;
  size_t limit;
  // Counts calls of d_over_budget, from printing and from pack searches alike, so work that yields
  // no text is bounded too.
  size_t steps;
};

}  // namespace

// These functions call one another: a component prints its modifiers, and a modifier such as a
// parameter list prints components.
static void d_print_comp(d_print_state *dpi, int options, const demangle_component *dc);
static void d_print_mod_list(d_print_state *dpi, int options, d_print_mod *mods, int suffix);
static void d_print_one_mod(d_print_state *dpi, int options, const demangle_component *mod);
static void d_print_function_type(d_print_state *dpi, int options, const demangle_component *dc, d_print_mod *mods);
static void d_print_array_type(d_print_state *dpi, int options, const demangle_component *dc, d_print_mod *mods);

// ---------------------------------------------------------------------------
// Output

static void d_print_init(d_print_state *dpi, demangle_callbackref callback, void *opaque, size_t limit) {
  dpi->len = 0;
  dpi->last_char = '\0';
  dpi->templates = nullptr;
  dpi->modifiers = nullptr;
  dpi->pack_index = 0;
  dpi->flush_count = 0;
  dpi->callback = callback;
  dpi->opaque = opaque;
  dpi->demangle_failure = 0;
  dpi->depth = 0;
  dpi->total = 0;
  dpi->limit = limit;
  dpi->steps = 0;
}

static void d_print_error(d_print_state *dpi) {
  // The failure is sticky: no later step clears it, and d_append_char drops text from here on.
  // Callers can therefore finish their sequence of appends without testing after each one.
  dpi->demangle_failure = 1;
}

static bool d_print_saw_error(const d_print_state *dpi) {
  return dpi->demangle_failure != 0;
}

static void d_print_flush(d_print_state *dpi) {
  // The callback gets a terminated chunk and its length without the terminator. The same buffer is
  // filled again afterwards, so a callback that wants to keep the text has to copy it.
  dpi->buf[dpi->len] = '\0';
  dpi->callback(dpi->buf, dpi->len, dpi->opaque);
  dpi->len = 0;
  ++dpi->flush_count;
}

static void d_append_char(d_print_state *dpi, char c) {
  if (d_print_saw_error(dpi))
    return;
  // The character is counted before it is stored: with a limit of 10, ten characters are accepted
  // and the eleventh sets the failure.
  if (++dpi->total > dpi->limit) {
    d_print_error(dpi);
    return;
  }
  // At 255 characters the one free byte belongs to the terminator, so the buffer is emptied before
  // the new character goes in.
  if (dpi->len == sizeof dpi->buf - 1)
    d_print_flush(dpi);
  dpi->buf[dpi->len++] = c;
  dpi->last_char = c;
}

static void d_append_buffer(d_print_state *dpi, const char *s, size_t l) {
  for (size_t i = 0; i < l; ++i)
    d_append_char(dpi, s[i]);
}

static void d_append_string(d_print_state *dpi, const char *s) {
  d_append_buffer(dpi, s, strlen(s));
}

static void d_append_num(d_print_state *dpi, long n) {
  // A 64-bit long needs at most 20 characters with its sign, so 32 bytes hold it and the
  // terminator.
  char buf[32];
  snprintf(buf, sizeof buf, "%ld", n);
  d_append_string(dpi, buf);
}

static char d_last_char(const d_print_state *dpi) {
  return dpi->last_char;
}

// ---------------------------------------------------------------------------
// Template arguments

static const demangle_component *d_index_template_argument(const demangle_component *args, int i) {
  const demangle_component *a;
  // Follows i links of the chain. Index 1 of a two-element list steps once and stops at the second
  // node; index 2 runs off the end with a null node and gives null. A negative index stops at the
  // first node with i still nonzero and gives null as well.
  for (a = args; a; a = a->u.s_binary.right) {
    if (a->type != dc_template_arglist)
      return nullptr;
    if (i <= 0)
      break;
    --i;
  }
  if (i != 0 || !a)
    return nullptr;
  return a->u.s_binary.left;
}

// The argument of the innermost template in scope that a parameter names.
static const demangle_component *d_lookup_template_argument(d_print_state *dpi, const demangle_component *dc,
                                                            bool report) {
  // A parameter outside any template has nothing to refer to. With report false the caller is just
  // probing, as d_find_pack does, and the printing goes on without an error.
  if (!dpi->templates) {
    if (report)
      d_print_error(dpi);
    return nullptr;
  }
  const demangle_component *a = d_index_template_argument(dpi->templates->template_decl->u.s_binary.right,
                                                          static_cast<int>(dc->u.s_number.number));
  if (!a && report)
    d_print_error(dpi);
  return a;
}

// The work one printing may do: a bound on every walk over the tree, which
// back-references can make exponentially larger than the name.
static bool d_over_budget(d_print_state *dpi) {
  // With a limit of 1000 the bound is 102000 steps. The constant leaves room for small limits,
  // where a tree can need many more steps than it prints characters.
  if (++dpi->steps > 2 * dpi->limit + 100000) {
    d_print_error(dpi);
    return true;
  }
  return d_print_saw_error(dpi);
}

static const demangle_component *d_find_pack(d_print_state *dpi, const demangle_component *dc, int depth) {
  // Searches depth first, left child before right, and returns the argument list bound to the
  // first pack parameter found. Null means that there is none, or that the depth or work bound was
  // reached; in the latter case of work the error is set too.
  if (!dc || depth > d_max_recursion || d_over_budget(dpi))
    return nullptr;
  switch (dc->type) {
  case dc_template_param: {
    const demangle_component *a = d_lookup_template_argument(dpi, dc, false);
    // An argument that is itself an argument list is a pack; an ordinary argument has some other
    // kind and does not drive an expansion.
    if (a && a->type == dc_template_arglist)
      return a;
    return nullptr;
  }
  // The search stops at these kinds. Several of them keep something other than two child pointers
  // in the union, so the default branch must not follow left and right for them. A nested pack
  // expansion finds its own pack when it prints.
  case dc_pack_expansion:
  case dc_lambda:
  case dc_name:
  case dc_operator:
  case dc_builtin_type:
  case dc_sub_std:
  case dc_character:
  case dc_function_param:
  case dc_unnamed_type:
  case dc_fixed_type:
  case dc_default_arg:
  case dc_number: return nullptr;
  // The name sits in this kind's own union member, not in the left child, so it needs its own
  // case; the same holds for constructors and destructors below.
  case dc_extended_operator: return d_find_pack(dpi, dc->u.s_extended_operator.name, depth + 1);
  case dc_ctor:
  case dc_dtor: return d_find_pack(dpi, dc->u.s_ctor_dtor.name, depth + 1);
  default: {
    const demangle_component *a = d_find_pack(dpi, dc->u.s_binary.left, depth + 1);
    if (a)
      return a;
    return d_find_pack(dpi, dc->u.s_binary.right, depth + 1);
  }
  }
}

static int d_pack_length(const demangle_component *dc) {
  int count = 0;
  // A node without an element ends the count, so an empty pack, stored as one node with a null
  // left child, has length 0.
  while (dc && dc->type == dc_template_arglist && dc->u.s_binary.left) {
    ++count;
    dc = dc->u.s_binary.right;
  }
  return count;
}

// ---------------------------------------------------------------------------
// Expressions

static bool d_is_code(const demangle_component *op, const char *code) {
  // Null and nodes that are not operators give false, so callers can pass whatever stands in the
  // operator position, for example a dc_cast.
  return op && op->type == dc_operator && strcmp(op->u.s_operator.op->code, code) == 0;
}

// An operand prints bare when it is a name, a function parameter or an
// initializer list, and in parentheses otherwise.
static void d_print_subexpr(d_print_state *dpi, int options, const demangle_component *dc) {
  // A null operand counts as not simple; d_print_comp then records the error for it.
  bool simple = dc && (dc->type == dc_name || dc->type == dc_qual_name || dc->type == dc_initializer_list ||
                       dc->type == dc_function_param);
  if (!simple)
    d_append_char(dpi, '(');
  d_print_comp(dpi, options, dc);
  if (!simple)
    d_append_char(dpi, ')');
}

static void d_print_cast(d_print_state *dpi, int options, const demangle_component *dc) {
  const demangle_component *type = dc->u.s_binary.left;
  // A target that is not a template needs no scope of its own and prints like any other type.
  if (!type || type->type != dc_template) {
    d_print_comp(dpi, options, type);
    return;
  }
  // A template target: its own arguments are in scope for the name only.
  d_print_mod *hold_dpm = dpi->modifiers;
  // Hides the pending modifiers while the target prints, so that a pointer or reference waiting
  // outside cannot come out inside the name or its argument list.
  dpi->modifiers = nullptr;
  d_print_template dpt;
  dpt.next = dpi->templates;
  dpi->templates = &dpt;
  dpt.template_decl = type;
  d_print_comp(dpi, options, type->u.s_binary.left);
  // The scope is popped before the arguments print: they are written in terms of the enclosing
  // scope, and a parameter among them would otherwise refer back to the very list it belongs to.
  dpi->templates = dpt.next;
  if (d_last_char(dpi) == '<')
    d_append_char(dpi, ' ');
  d_append_char(dpi, '<');
  d_print_comp(dpi, options, type->u.s_binary.right);
  // A nested template as the last argument gives "a<b<c> >", with the two closing brackets kept
  // apart.
  if (d_last_char(dpi) == '>')
    d_append_char(dpi, ' ');
  d_append_char(dpi, '>');
  dpi->modifiers = hold_dpm;
}

static void d_print_expr_op(d_print_state *dpi, int options, const demangle_component *dc) {
  // Inside an expression an operator shows its bare symbol. Sent through d_print_comp it would
  // print as a function name, "operator+" instead of "+".
  if (dc->type == dc_operator)
    d_append_buffer(dpi, dc->u.s_operator.op->name, static_cast<size_t>(dc->u.s_operator.op->len));
  else
    d_print_comp(dpi, options, dc);
}

static void d_print_unary(d_print_state *dpi, int options, const demangle_component *dc) {
  const demangle_component *op = dc->u.s_binary.left;
  const demangle_component *operand = dc->u.s_binary.right;
  if (d_is_code(op, "ad")) {
    // The address of a function prints its name without parameters.
    if (operand->type == dc_typed_name && operand->u.s_binary.left->type == dc_qual_name &&
        operand->u.s_binary.right->type == dc_function_type)
      operand = operand->u.s_binary.left;
  }
  // The operand pair marks the postfix form; its left child is the real operand and the right
  // child is not printed. For a name x the result is "x++".
  if (op->type == dc_operator && operand->type == dc_binary_args) {
    // The postfix form of ++ and --.
    d_print_subexpr(dpi, options, operand->u.s_binary.left);
    d_print_expr_op(dpi, options, op);
    return;
  }
  if (op->type == dc_name) {
    // sizeof...(pack)
    d_print_comp(dpi, options, op);
    d_print_comp(dpi, options, operand);
    return;
  }
  // A cast prints its target type in parentheses before the operand, so a name x cast to int gives
  // "(int)x"; other operators print their symbol or name first.
  if (op->type != dc_cast)
    d_print_expr_op(dpi, options, op);
  else {
    d_append_char(dpi, '(');
    d_print_cast(dpi, options, op);
    d_append_char(dpi, ')');
  }
  // The operand of "gs" follows the operator directly, without parentheses. The operand of "st"
  // gets them even if it is a plain name, where d_print_subexpr would leave them out.
  if (d_is_code(op, "gs"))
    d_print_comp(dpi, options, operand);
  else if (d_is_code(op, "st")) {
    d_append_char(dpi, '(');
    d_print_comp(dpi, options, operand);
    d_append_char(dpi, ')');
  } else
    d_print_subexpr(dpi, options, operand);
}

static bool d_is_named_cast(const demangle_component *op) {
  // The four named casts. They share the layout name<type>(operand), with the type as the left
  // argument, as in "static_cast<int>(x)".
  return d_is_code(op, "cc") || d_is_code(op, "dc") || d_is_code(op, "rc") || d_is_code(op, "sc");
}

static void d_print_binary(d_print_state *dpi, int options, const demangle_component *dc) {
  const demangle_component *op = dc->u.s_binary.left;
  const demangle_component *args = dc->u.s_binary.right;
  // The two operands hang below a dc_binary_args node. The kind is checked before its children are
  // read, and another shape ends the printing with an error.
  if (args->type != dc_binary_args) {
    d_print_error(dpi);
    return;
  }
  const demangle_component *left = args->u.s_binary.left;
  const demangle_component *right = args->u.s_binary.right;
  if (d_is_named_cast(op)) {
    d_print_expr_op(dpi, options, op);
    d_append_char(dpi, '<');
    d_print_comp(dpi, options, left);
    d_append_string(dpi, ">(");
    d_print_comp(dpi, options, right);
    d_append_char(dpi, ')');
    return;
  }
  // A ">" inside template arguments needs its own parentheses.
  bool greater = op->type == dc_operator && strcmp(op->u.s_operator.op->name, ">") == 0;
  // For two plain names the output is "(a>b)", which is still read as one template argument.
  if (greater)
    d_append_char(dpi, '(');
  if (d_is_code(op, "cl") && left->type == dc_typed_name) {
    // A call prints the callee's name without its parameter types.
    if (left->u.s_binary.right->type != dc_function_type)
      d_print_error(dpi);
    d_print_subexpr(dpi, options, left->u.s_binary.left);
  } else
    d_print_subexpr(dpi, options, left);
  // The brackets already delimit the index, so it prints without the parentheses that
  // d_print_subexpr would add: "a[(b)]" is avoided.
  if (d_is_code(op, "ix")) {
    d_append_char(dpi, '[');
    d_print_comp(dpi, options, right);
    d_append_char(dpi, ']');
  } else {
    // A call has no symbol between callee and arguments. The argument list is not a simple
    // operand, so d_print_subexpr supplies the parentheses of "f(a, b)".
    if (!d_is_code(op, "cl"))
      d_print_expr_op(dpi, options, op);
    d_print_subexpr(dpi, options, right);
  }
  if (greater)
    d_append_char(dpi, ')');
}

static void d_print_trinary(d_print_state *dpi, int options, const demangle_component *dc) {
  const demangle_component *op = dc->u.s_binary.left;
  const demangle_component *arg1 = dc->u.s_binary.right;
  // The expected shape is arg1(first, arg2(second, third)). Both kinds are checked before the
  // three operands are taken out.
  if (arg1->type != dc_trinary_arg1 || arg1->u.s_binary.right->type != dc_trinary_arg2) {
    d_print_error(dpi);
    return;
  }
  const demangle_component *first = arg1->u.s_binary.left;
  const demangle_component *second = arg1->u.s_binary.right->u.s_binary.left;
  const demangle_component *third = arg1->u.s_binary.right->u.s_binary.right;
  if (d_is_code(op, "qu")) {
    d_print_subexpr(dpi, options, first);
    d_print_expr_op(dpi, options, op);
    d_print_subexpr(dpi, options, second);
    d_append_string(dpi, " : ");
    d_print_subexpr(dpi, options, third);
    return;
  }
  // Whatever is not "qu" prints as a new-expression: first is the placement list, second the type
  // and third the initializer.
  d_append_string(dpi, "new ");
  // A placement list whose first node has no element is empty and prints nothing, so that no "()"
  // appears before the type.
  if (first->u.s_binary.left) {
    d_print_subexpr(dpi, options, first);
    d_append_char(dpi, ' ');
  }
  d_print_comp(dpi, options, second);
  // The initializer may be absent; passing null on would be recorded as an error.
  if (third)
    d_print_subexpr(dpi, options, third);
}

// A fold: "(... op p)" or "(i op ... op p)" from the left, "(p op ...)" or
// "(p op ... op i)" from the right.
static void d_print_fold(d_print_state *dpi, int options, const demangle_component *dc) {
  const demangle_component *op = dc->u.s_binary.left;
  const demangle_component *args = dc->u.s_binary.right;
  if (args->type != dc_binary_args) {
    d_print_error(dpi);
    return;
  }
  const demangle_component *first = args->u.s_binary.left;
  const demangle_component *second = args->u.s_binary.right;
  d_append_char(dpi, '(');
  if (dc->type == dc_fold_left) {
    // A second operand marks a fold with an initial value. With "+", names i and p, the two
    // branches give "(i + ... + p)" and "(... + p)".
    if (second) {
      d_print_subexpr(dpi, options, first);
      d_append_char(dpi, ' ');
      d_print_expr_op(dpi, options, op);
      d_append_string(dpi, " ... ");
      d_print_expr_op(dpi, options, op);
      d_append_char(dpi, ' ');
      d_print_subexpr(dpi, options, second);
    } else {
      d_append_string(dpi, "... ");
      d_print_expr_op(dpi, options, op);
      d_append_char(dpi, ' ');
      d_print_subexpr(dpi, options, first);
    }
  } else {
    d_print_subexpr(dpi, options, first);
    d_append_char(dpi, ' ');
    d_print_expr_op(dpi, options, op);
    d_append_string(dpi, " ...");
    // In a right fold the first operand has already been printed in both forms; a second one just
    // adds the operator and the initial value after the dots.
    if (second) {
      d_append_char(dpi, ' ');
      d_print_expr_op(dpi, options, op);
      d_append_char(dpi, ' ');
      d_print_subexpr(dpi, options, second);
    }
  }
  d_append_char(dpi, ')');
}

static void d_print_literal(d_print_state *dpi, int options, const demangle_component *dc) {
  // Types that are not built in keep this default and take the general form at the end of the
  // function.
  builtin_print_kind tp = d_print_default;
  const demangle_component *type = dc->u.s_binary.left;
  const demangle_component *value = dc->u.s_binary.right;
  if (type->type == dc_builtin_type) {
    tp = type->u.s_builtin.type->print;
    switch (tp) {
    case d_print_int:
    case d_print_unsigned:
    case d_print_long:
    case d_print_unsigned_long:
    case d_print_long_long:
    case d_print_unsigned_long_long:
      // The short form needs a value that is plain text. With another kind of value the switch
      // ends and the type is written out in parentheses instead.
      if (value->type == dc_name) {
        if (dc->type == dc_literal_neg)
          d_append_char(dpi, '-');
        d_print_comp(dpi, options, value);
        // Indexed by the numeric value of the print kind, so the entries have to follow the order
        // of builtin_print_kind. Entry 4, for example, turns the value 5 into "5ul".
        static const char *const suffixes[] = {"", "", "u", "l", "ul", "ll", "ull"};
        d_append_string(dpi, suffixes[tp]);
        return;
      }
      break;
    case d_print_bool:
      // Only a single, non-negated character can become false or true. A value such as "2" falls
      // through and prints as "(bool)2".
      if (value->type == dc_name && value->u.s_name.len == 1 && dc->type == dc_literal) {
        if (value->u.s_name.s[0] == '0') {
          d_append_string(dpi, "false");
          return;
        }
        if (value->u.s_name.s[0] == '1') {
          d_append_string(dpi, "true");
          return;
        }
      }
      break;
    default: break;
    }
  }
  // The general form is the type in parentheses, then the sign, then the value: a negative 5 of
  // type T gives "(T)-5". Values of floating kinds go in brackets, which marks them as the text
  // from the name and not a converted number.
  d_append_char(dpi, '(');
  d_print_comp(dpi, options, type);
  d_append_char(dpi, ')');
  if (dc->type == dc_literal_neg)
    d_append_char(dpi, '-');
  if (tp == d_print_float)
    d_append_char(dpi, '[');
  d_print_comp(dpi, options, value);
  if (tp == d_print_float)
    d_append_char(dpi, ']');
}

// ---------------------------------------------------------------------------
// Names and modifiers

// A name; with Java, "__U" hex digits "_" below 256 is that character.
static void d_print_name(d_print_state *dpi, int options, const demangle_component *dc) {
  const char *s = dc->u.s_name.s;
  size_t len = static_cast<size_t>(dc->u.s_name.len);
  if (!(options & demangle_java)) {
    // The name is copied by its stored length, since it need not end in a null character.
    d_append_buffer(dpi, s, len);
    return;
  }
  const char *end = s + len;
  for (const char *p = s; p < end; ++p) {
    // Needs at least one character after the "U", which also keeps the three reads of p inside the
    // name.
    if (end - p > 3 && p[0] == '_' && p[1] == '_' && p[2] == 'U') {
      unsigned long c = 0;
      const char *q;
      for (q = p + 3; q < end; ++q) {
        int dig;
        if (*q >= '0' && *q <= '9')
          dig = *q - '0';
        else if (*q >= 'A' && *q <= 'F')
          dig = *q - 'A' + 10;
        else if (*q >= 'a' && *q <= 'f')
          dig = *q - 'a' + 10;
        else
          break;
        c = c * 16 + static_cast<unsigned long>(dig);
        // Stops before c can grow far enough to overflow. For "__U100_" c goes 1, 16, 256, and q
        // is left on the last digit, so the test below fails and the text prints unchanged.
        if (c >= 256)
          break;
      }
      // The end test comes first because q may have run to the end of the name. At least one digit
      // is required, so "__U_" is ordinary text. In "__U41_" the value is 65 and one "A" is
      // printed.
      if (q < end && *q == '_' && q > p + 3 && c < 256) {
        d_append_char(dpi, static_cast<char>(c));
        // Moves p to the closing underscore; the loop's increment then steps past it.
        p = q;
        continue;
      }
    }
    d_append_char(dpi, *p);
  }
}

// The typed name: its name and this-qualifiers wait as modifiers while the
// function type prints the name at the declarator place.
static void d_print_typed_name(d_print_state *dpi, int options, const demangle_component *dc) {
  d_print_mod *hold_modifiers = dpi->modifiers;
  d_print_mod adpm[4];
  unsigned i = 0;
  const demangle_component *typed_name = dc->u.s_binary.left;
  while (typed_name) {
    // The array holds the name and up to three qualifiers. The test comes before the write, so a
    // longer chain is an error and not an overrun.
    if (i >= sizeof adpm / sizeof adpm[0]) {
      d_print_error(dpi);
      return;
    }
    // Qualifiers are pushed from the outside in and the name last, which leaves the name at the
    // head. The function type prints it first and picks the qualifiers up after the parameter
    // list.
    adpm[i].next = dpi->modifiers;
    dpi->modifiers = &adpm[i];
    adpm[i].mod = typed_name;
    adpm[i].printed = 0;
    adpm[i].templates = dpi->templates;
    ++i;
    // The first node that is not a function qualifier is the name itself, and the walk ends there.
    if (!d_is_function_qualifier(typed_name->type))
      break;
    typed_name = typed_name->u.s_binary.left;
  }
  if (!typed_name) {
    d_print_error(dpi);
    return;
  }
  // Qualifiers on the entity of a local name apply to the whole function.
  if (typed_name->type == dc_local_name) {
    typed_name = typed_name->u.s_binary.right;
    if (typed_name && typed_name->type == dc_default_arg)
      typed_name = typed_name->u.s_unary_num.sub;
    while (typed_name && d_is_function_qualifier(typed_name->type)) {
      if (i >= sizeof adpm / sizeof adpm[0]) {
        d_print_error(dpi);
        return;
      }
      // The local name has to stay at the head. Its entry moves up one slot and the qualifier
      // takes the slot it left, so the list reads local name, qualifier, then the earlier entries.
      adpm[i] = adpm[i - 1];
      adpm[i].next = &adpm[i - 1];
      dpi->modifiers = &adpm[i];
      adpm[i - 1].mod = typed_name;
      adpm[i - 1].printed = 0;
      adpm[i - 1].templates = dpi->templates;
      ++i;
      typed_name = typed_name->u.s_binary.left;
    }
    if (!typed_name) {
      d_print_error(dpi);
      return;
    }
  }
  d_print_template dpt;
  // For a local name typed_name now denotes the entity inside the function, so it is the entity's
  // own template arguments that come into scope here.
  bool is_template = typed_name->type == dc_template;
  if (is_template) {
    dpt.next = dpi->templates;
    dpi->templates = &dpt;
    dpt.template_decl = typed_name;
    // The name prints in its own scope too: a conversion operator's type
    // may be a parameter of the operator's template.
    for (unsigned k = 0; k < i; ++k)
      adpm[k].templates = dpi->templates;
  }
  // Prints the type, and through the pending list normally the name as well: a function type calls
  // d_print_mod_list between the return type and the parameters.
  d_print_comp(dpi, options, dc->u.s_binary.right);
  if (is_template)
    dpi->templates = dpt.next;
  // Whatever the type left unprinted comes out here, starting from the head, each with a space
  // before it. A type that has no declarator place of its own thus gives "type name".
  while (i > 0) {
    --i;
    if (!adpm[i].printed) {
      d_append_char(dpi, ' ');
      d_print_one_mod(dpi, options, adpm[i].mod);
    }
  }
  // The entries above live in this call's frame and must be off the list before it returns.
  dpi->modifiers = hold_modifiers;
}

static void d_print_template_comp(d_print_state *dpi, int options, const demangle_component *dc) {
  d_print_mod *hold_dpm = dpi->modifiers;
  // A pending "*" belongs after the closing bracket, as in "a<int>*". Left visible, it could be
  // taken up by a function type among the arguments.
  dpi->modifiers = nullptr;
  const demangle_component *dcl = dc->u.s_binary.left;
  // With Java options a template named JArray prints as its argument followed by "[]".
  if ((options & demangle_java) && dcl->type == dc_name && dcl->u.s_name.len == 6 &&
      strncmp(dcl->u.s_name.s, "JArray", 6) == 0) {
    d_print_comp(dpi, options, dc->u.s_binary.right);
    d_append_string(dpi, "[]");
  } else {
    d_print_comp(dpi, options, dcl);
    // A name that ends in "<" is the less-than operator; the space gives "operator< <int>" instead
    // of "operator<<int>".
    if (d_last_char(dpi) == '<')
      d_append_char(dpi, ' ');
    d_append_char(dpi, '<');
    d_print_comp(dpi, options, dc->u.s_binary.right);
    // Two '>' in a row would end the brackets early.
    if (d_last_char(dpi) == '>')
      d_append_char(dpi, ' ');
    d_append_char(dpi, '>');
  }
  dpi->modifiers = hold_dpm;
}

static void d_print_template_param(d_print_state *dpi, int options, const demangle_component *dc) {
  const demangle_component *a = d_lookup_template_argument(dpi, dc, true);
  // A pack stands for one of its elements here, the one pack_index selects. An index past the end
  // of the pack gives null and then an error.
  if (a && a->type == dc_template_arglist)
    a = d_index_template_argument(a, dpi->pack_index);
  if (!a) {
    d_print_error(dpi);
    return;
  }
  // The argument may itself name a parameter of an outer template.
  d_print_template *hold_dpt = dpi->templates;
  // The lookup succeeded, so the scope list is not empty and next can be read. Without the pop, an
  // argument that itself says "parameter 0" would resolve to itself again and recurse until the
  // depth bound.
  dpi->templates = hold_dpt->next;
  d_print_comp(dpi, options, a);
  dpi->templates = hold_dpt;
}

// A modifier kind: pushed while its child prints, printed now unless the
// child printed it.
static void d_print_modifier(d_print_state *dpi, int options, const demangle_component *dc,
                             const demangle_component *child) {
  d_print_mod dpm;
  dpm.next = dpi->modifiers;
  // The entry is visible to the child. A function or array type prints it inside parentheses and
  // marks it, giving "int (*)()"; a plain type ignores it, and the "*" is added after "int" below.
  dpi->modifiers = &dpm;
  dpm.mod = dc;
  dpm.printed = 0;
  dpm.templates = dpi->templates;
  if (!child) {
    d_print_error(dpi);
    dpi->modifiers = dpm.next;
    return;
  }
  d_print_comp(dpi, options, child);
  if (!dpm.printed)
    d_print_one_mod(dpi, options, dc);
  // The entry is local to this call, so it leaves the list on the error path as well as here.
  dpi->modifiers = dpm.next;
}

static bool d_is_plain_qualifier(demangle_component_kind kind) {
  return kind == dc_restrict || kind == dc_volatile || kind == dc_const;
}

static void d_print_qualifier(d_print_state *dpi, int options, const demangle_component *dc) {
  // An array's qualifiers are pushed once per dimension: print them once.
  for (const d_print_mod *pdpm = dpi->modifiers; pdpm; pdpm = pdpm->next) {
    if (pdpm->printed)
      continue;
    // The search covers the run of unprinted qualifiers directly above. Beyond another modifier,
    // such as a pointer, the same qualifier has a different meaning and must print separately.
    if (!d_is_plain_qualifier(pdpm->mod->type))
      break;
    if (pdpm->mod->type == dc->type) {
      // The pending entry will print this qualifier, so the node passes straight on to its child:
      // const applied twice to int gives "int const".
      d_print_comp(dpi, options, dc->u.s_binary.left);
      return;
    }
  }
  d_print_modifier(dpi, options, dc, dc->u.s_binary.left);
}

static void d_print_reference(d_print_state *dpi, int options, const demangle_component *dc) {
  // Reference collapsing: & + && = &.
  const demangle_component *sub = dc->u.s_binary.left;
  const demangle_component *inner = sub;
  // The parameter is resolved just far enough to see whether it stands for a reference, since the
  // collapse depends on the two kinds meeting here.
  if (sub && sub->type == dc_template_param) {
    const demangle_component *a = d_lookup_template_argument(dpi, sub, true);
    if (a && a->type == dc_template_arglist)
      a = d_index_template_argument(a, dpi->pack_index);
    if (!a) {
      d_print_error(dpi);
      return;
    }
    // This affects the comparison below. If nothing collapses, inner is still the parameter node,
    // and it prints through d_print_template_param with the right scope.
    sub = a;
  }
  // Three cases collapse. An inner "&", or an inner reference of the same kind, replaces the outer
  // node, so "&&" over "&" prints "&". An inner "&&" under an outer "&" is skipped and the outer
  // node stays. One reference is printed in each case.
  if (sub && (sub->type == dc_reference || sub->type == dc->type)) {
    dc = sub;
    inner = dc->u.s_binary.left;
  } else if (sub && sub->type == dc_rvalue_reference)
    inner = sub->u.s_binary.left;
  d_print_modifier(dpi, options, dc, inner);
}

static void d_print_function_comp(d_print_state *dpi, int options, const demangle_component *dc) {
  // Both return-type options apply to the outermost function. They are removed here so that
  // function types among its parameters or in its return type print in full.
  int inner_options = options & ~(demangle_ret_postfix | demangle_ret_drop);
  const demangle_component *ret = dc->u.s_binary.left;
  // The postfix form prints name and parameters first and the return type directly after the
  // closing parenthesis.
  if (options & demangle_ret_postfix) {
    d_print_function_type(dpi, inner_options, dc, dpi->modifiers);
    if (ret)
      d_print_comp(dpi, inner_options, ret);
    return;
  }
  if (ret && !(options & demangle_ret_drop)) {
    // The function type waits as a modifier for the declarator place.
    d_print_mod dpm;
    dpm.next = dpi->modifiers;
    dpi->modifiers = &dpm;
    dpm.mod = dc;
    dpm.printed = 0;
    dpm.templates = dpi->templates;
    // If the return type is a pointer to function, this function has to appear inside that type's
    // declarator. The pending entry lets the inner type print it there, and the printed mark then
    // says that nothing is left to do.
    d_print_comp(dpi, inner_options, ret);
    dpi->modifiers = dpm.next;
    if (dpm.printed)
      return;
    // Separates an ordinary return type from the name, as in "int f()".
    d_append_char(dpi, ' ');
  }
  d_print_function_type(dpi, inner_options, dc, dpi->modifiers);
}

static void d_print_array_comp(d_print_state *dpi, int options, const demangle_component *dc) {
  d_print_mod *hold_modifiers = dpi->modifiers;
  d_print_mod adpm[4];
  adpm[0].mod = dc;
  adpm[0].next = hold_modifiers;
  dpi->modifiers = &adpm[0];
  adpm[0].printed = 0;
  adpm[0].templates = dpi->templates;
  unsigned i = 1;
  // The qualifiers directly above an array apply to its elements.
  for (d_print_mod *pdpm = hold_modifiers; pdpm && d_is_plain_qualifier(pdpm->mod->type); pdpm = pdpm->next) {
    // An entry already marked was printed by someone else, or taken over by an outer dimension of
    // the same array.
    if (pdpm->printed)
      continue;
    if (i >= sizeof adpm / sizeof adpm[0]) {
      d_print_error(dpi);
      dpi->modifiers = hold_modifiers;
      return;
    }
    // Copies the qualifier above the array entry, where the element type can see it, and marks the
    // original as printed. Otherwise the enclosing d_print_modifier would print it a second time
    // after the bounds.
    adpm[i] = *pdpm;
    adpm[i].next = dpi->modifiers;
    dpi->modifiers = &adpm[i];
    pdpm->printed = 1;
    ++i;
  }
  // The right child is the element type and the left child the bound. An element that is again an
  // array prints this bound before its own, which keeps the dimensions in source order: "int
  // [2][3]".
  d_print_comp(dpi, options, dc->u.s_binary.right);
  dpi->modifiers = hold_modifiers;
  // An inner array or function type has printed this bound already.
  if (adpm[0].printed)
    return;
  // The copied qualifiers follow the element type directly, so a const array of three int gives
  // "int const [3]". Slot 0 is the array itself and is left out.
  while (i > 1) {
    --i;
    d_print_one_mod(dpi, options, adpm[i].mod);
  }
  d_print_array_type(dpi, options, dc, dpi->modifiers);
}

static void d_print_pack_expansion(d_print_state *dpi, int options, const demangle_component *dc) {
  const demangle_component *pattern = dc->u.s_binary.left;
  const demangle_component *a = d_find_pack(dpi, pattern, 0);
  if (!a) {
    // Only function parameter packs: print the pattern and "...".
    d_print_subexpr(dpi, options, pattern);
    d_append_string(dpi, "...");
    return;
  }
  // The first pack found sets the length for the whole pattern; other packs in it are indexed by
  // the same pack_index.
  int len = d_pack_length(a);
  // Expansions can nest, so the outer index is put back after the loop.
  int hold_index = dpi->pack_index;
  // An empty pack prints nothing at all, and d_print_list then removes the separator it wrote
  // beforehand.
  for (int i = 0; i < len && !d_print_saw_error(dpi); ++i) {
    dpi->pack_index = i;
    d_print_comp(dpi, options, pattern);
    if (i < len - 1)
      d_append_string(dpi, ", ");
  }
  dpi->pack_index = hold_index;
}

// Elements separated by ", "; an element that prints nothing (an empty
// argument pack) takes its separator back. Iterative over the chain, so
// that long lists do not nest the stack.
static void d_print_list(d_print_state *dpi, int options, const demangle_component *dc) {
  // The chain has to keep the kind of its first node; a different node in the middle is an error,
  // not a last element.
  demangle_component_kind kind = dc->type;
  bool printed_any = false;
  for (; dc && !d_print_saw_error(dpi); dc = dc->u.s_binary.right) {
    if (dc->type != kind) {
      d_print_error(dpi);
      return;
    }
    const demangle_component *item = dc->u.s_binary.left;
    if (!item)
      continue;
    // A snapshot from before the separator, used to see whether the element printed anything and
    // to undo the separator if it did not.
    size_t len = dpi->len;
    unsigned long flush_count = dpi->flush_count;
    size_t total = dpi->total;
    char hold_last = dpi->last_char;
    if (printed_any) {
      // Keep ", " inside the buffer so that it can be taken back.
      if (dpi->len >= sizeof dpi->buf - 2)
        d_print_flush(dpi);
      // The flush changed len and flush_count, so the snapshot is taken again. At most 253
      // characters are in the buffer now, and the two of the separator fit without another flush.
      len = dpi->len;
      flush_count = dpi->flush_count;
      total = dpi->total;
      d_append_string(dpi, ", ");
    }
    d_print_comp(dpi, options, item);
    if (d_print_saw_error(dpi))
      return;
    size_t sep = printed_any ? 2 : 0;
    // No flush and no growth beyond the separator mean an empty element. For int, an empty pack
    // and char, the ", " after "int" is taken back and written again before "char", which gives
    // "int, char".
    if (dpi->flush_count == flush_count && dpi->len == len + sep) {
      dpi->len = len;
      dpi->total = total;
      // The last character goes back too; a later test for "<" or ">" must not see the space of a
      // separator that is gone.
      dpi->last_char = hold_last;
    } else
      printed_any = true;
  }
}

static const char *d_special_text(demangle_component_kind kind) {
  // Kinds that print as a fixed prefix and their left child. The texts end in a space because the
  // child follows directly; null tells d_print_comp_inner that the kind has no such text.
  switch (kind) {
  case dc_vtable: return "vtable for ";
  case dc_vtt: return "VTT for ";
  case dc_typeinfo: return "typeinfo for ";
  case dc_typeinfo_name: return "typeinfo name for ";
  case dc_typeinfo_fn: return "typeinfo fn for ";
  case dc_thunk: return "non-virtual thunk to ";
  case dc_virtual_thunk: return "virtual thunk to ";
  case dc_covariant_thunk: return "covariant return thunk to ";
  case dc_java_class: return "java Class for ";
  case dc_guard: return "guard variable for ";
  case dc_hidden_alias: return "hidden alias for ";
  case dc_transaction_clone: return "transaction clone for ";
  case dc_nontransaction_clone: return "non-transaction clone for ";
  case dc_java_resource: return "java resource ";
  case dc_global_constructors: return "global constructors keyed to ";
  case dc_global_destructors: return "global destructors keyed to ";
  case dc_tls_init: return "TLS init function for ";
  case dc_tls_wrapper: return "TLS wrapper function for ";
  case dc_template_param_object: return "template parameter object for ";
  default: return nullptr;
  }
}

// A local name: the function (with no modifiers of its own: a pending
// reference belongs to the whole local entity), then the entity. The
// entity lives in the function's template scope, so template parameters in
// it (a closure's parameters) refer to the function's arguments.
static void d_print_local_name(d_print_state *dpi, int options, const demangle_component *dc, bool strip_qualifiers) {
  const demangle_component *function = dc->u.s_binary.left;
  d_print_mod *hold_modifiers = dpi->modifiers;
  dpi->modifiers = nullptr;
  d_print_comp(dpi, options, function);
  dpi->modifiers = hold_modifiers;
  d_append_string(dpi, (options & demangle_java) ? "." : "::");
  const demangle_component *entity = dc->u.s_binary.right;
  if (entity && entity->type == dc_default_arg) {
    d_append_string(dpi, "{default arg#");
    // Numbers are stored from 0 and shown from 1.
    d_append_num(dpi, entity->u.s_unary_num.num + 1);
    d_append_string(dpi, "}::");
    entity = entity->u.s_unary_num.sub;
  }
  // Set when d_print_mod_list prints the local name: d_print_typed_name has then queued these
  // qualifiers as modifiers, and they would appear twice.
  if (strip_qualifiers)
    while (entity && d_is_function_qualifier(entity->type))
      entity = entity->u.s_binary.left;
  const demangle_component *name = nullptr;
  if (function && function->type == dc_typed_name) {
    // The function's own qualifiers wrap its name, so they are passed over to find out whether the
    // name is a template.
    name = function->u.s_binary.left;
    while (name && d_is_function_qualifier(name->type))
      name = name->u.s_binary.left;
  }
  d_print_template dpt;
  bool is_template = name && name->type == dc_template;
  if (is_template) {
    dpt.next = dpi->templates;
    dpi->templates = &dpt;
    dpt.template_decl = name;
  }
  d_print_comp(dpi, options, entity);
  if (is_template)
    dpi->templates = dpt.next;
}

static void d_print_comp_inner(d_print_state *dpi, int options, const demangle_component *dc) {
  if (!dc) {
    d_print_error(dpi);
    return;
  }
  if (d_print_saw_error(dpi))
    return;
  // These are meaningful for kinds that store two children. Cases such as dc_ctor or dc_number
  // read their own union member instead.
  const demangle_component *left = dc->u.s_binary.left;
  const demangle_component *right = dc->u.s_binary.right;
  switch (dc->type) {
  case dc_name: d_print_name(dpi, options, dc); return;
  case dc_tagged_name:
    d_print_comp(dpi, options, left);
    d_append_string(dpi, "[abi:");
    d_print_comp(dpi, options, right);
    d_append_char(dpi, ']');
    return;
  case dc_qual_name:
    d_print_comp(dpi, options, left);
    d_append_string(dpi, (options & demangle_java) ? "." : "::");
    d_print_comp(dpi, options, right);
    return;
  case dc_local_name: d_print_local_name(dpi, options, dc, false); return;
  case dc_typed_name: d_print_typed_name(dpi, options, dc); return;
  case dc_template: d_print_template_comp(dpi, options, dc); return;
  case dc_template_param: d_print_template_param(dpi, options, dc); return;
  case dc_function_param:
    // Parameter 0 is the object itself; others print as, for example, "{parm#2}".
    if (dc->u.s_number.number == 0)
      d_append_string(dpi, "this");
    else {
      d_append_string(dpi, "{parm#");
      d_append_num(dpi, dc->u.s_number.number);
      d_append_char(dpi, '}');
    }
    return;
  case dc_ctor: d_print_comp(dpi, options, dc->u.s_ctor_dtor.name); return;
  case dc_dtor:
    d_append_char(dpi, '~');
    d_print_comp(dpi, options, dc->u.s_ctor_dtor.name);
    return;
  case dc_construction_vtable:
    d_append_string(dpi, "construction vtable for ");
    d_print_comp(dpi, options, left);
    d_append_string(dpi, "-in-");
    d_print_comp(dpi, options, right);
    return;
  case dc_reftemp:
    d_append_string(dpi, "reference temporary #");
    d_print_comp(dpi, options, right);
    d_append_string(dpi, " for ");
    d_print_comp(dpi, options, left);
    return;
  case dc_sub_std: d_append_buffer(dpi, dc->u.s_name.s, static_cast<size_t>(dc->u.s_name.len)); return;
  case dc_restrict:
  case dc_volatile:
  case dc_const: d_print_qualifier(dpi, options, dc); return;
  case dc_restrict_this:
  case dc_volatile_this:
  case dc_const_this:
  case dc_reference_this:
  case dc_rvalue_reference_this:
  case dc_noexcept:
  case dc_throw_spec:
  case dc_vendor_type_qual:
  case dc_pointer:
  case dc_complex:
  case dc_imaginary: d_print_modifier(dpi, options, dc, left); return;
  case dc_reference:
  case dc_rvalue_reference: d_print_reference(dpi, options, dc); return;
  case dc_builtin_type:
    if (options & demangle_java)
      d_append_buffer(dpi, dc->u.s_builtin.type->java_name, static_cast<size_t>(dc->u.s_builtin.type->java_len));
    else
      d_append_buffer(dpi, dc->u.s_builtin.type->name, static_cast<size_t>(dc->u.s_builtin.type->len));
    return;
  case dc_vendor_type: d_print_comp(dpi, options, left); return;
  case dc_function_type: d_print_function_comp(dpi, options, dc); return;
  case dc_array_type: d_print_array_comp(dpi, options, dc); return;
  // Here the type being modified is the right child, and the left one is the class or the vector
  // size that d_print_one_mod prints with the modifier.
  case dc_ptrmem_type:
  case dc_vector_type: d_print_modifier(dpi, options, dc, right); return;
  case dc_fixed_type:
    if (dc->u.s_fixed.sat)
      d_append_string(dpi, "_Sat ");
    // "int" is the default length.
    if (dc->u.s_fixed.length->type != dc_builtin_type ||
        dc->u.s_fixed.length->u.s_builtin.type != &cplus_demangle_builtin_types['i' - 'a']) {
      d_print_comp(dpi, options, dc->u.s_fixed.length);
      d_append_char(dpi, ' ');
    }
    d_append_string(dpi, dc->u.s_fixed.accum ? "_Accum" : "_Fract");
    return;
  case dc_arglist:
  case dc_template_arglist: d_print_list(dpi, options, dc); return;
  case dc_initializer_list:
    // The type in front is optional: "T{a, b}" with it, "{a, b}" without.
    if (left)
      d_print_comp(dpi, options, left);
    d_append_char(dpi, '{');
    d_print_comp(dpi, options, right);
    d_append_char(dpi, '}');
    return;
  case dc_operator: {
    const demangle_operator_row *op = dc->u.s_operator.op;
    d_append_string(dpi, "operator");
    // A word needs a space after "operator", as in "operator new"; a symbol does not, as in
    // "operator+".
    if (op->name[0] >= 'a' && op->name[0] <= 'z')
      d_append_char(dpi, ' ');
    size_t len = static_cast<size_t>(op->len);
    // Some operator texts carry a trailing space for use in expressions, which does not belong in
    // a function name.
    if (len > 0 && op->name[len - 1] == ' ')
      --len;
    d_append_buffer(dpi, op->name, len);
    return;
  }
  case dc_extended_operator:
    d_append_string(dpi, "operator ");
    d_print_comp(dpi, options, dc->u.s_extended_operator.name);
    return;
  case dc_cast:
    d_append_string(dpi, "operator ");
    d_print_cast(dpi, options, dc);
    return;
  case dc_nullary: d_print_expr_op(dpi, options, left); return;
  case dc_unary: d_print_unary(dpi, options, dc); return;
  case dc_binary: d_print_binary(dpi, options, dc); return;
  case dc_trinary: d_print_trinary(dpi, options, dc); return;
  // These nodes just group operands. The expression printers take them apart themselves, so
  // meeting one here means that the tree has the wrong shape.
  case dc_binary_args:
  case dc_trinary_arg1:
  case dc_trinary_arg2:
  case dc_default_arg: d_print_error(dpi); return;
  case dc_literal:
  case dc_literal_neg: d_print_literal(dpi, options, dc); return;
  case dc_fold_left:
  case dc_fold_right: d_print_fold(dpi, options, dc); return;
  case dc_compound_name:
    d_print_comp(dpi, options, left);
    d_print_comp(dpi, options, right);
    return;
  case dc_character: d_append_char(dpi, static_cast<char>(dc->u.s_character.character)); return;
  case dc_number: d_append_num(dpi, dc->u.s_number.number); return;
  case dc_decltype:
    d_append_string(dpi, "decltype (");
    d_print_comp(dpi, options, left);
    d_append_char(dpi, ')');
    return;
  case dc_lambda:
    // A closure with number 0 and one int parameter prints as "{lambda(int)#1}".
    d_append_string(dpi, "{lambda(");
    // The parameter list may be empty (a list of only void).
    if (dc->u.s_unary_num.sub && dc->u.s_unary_num.sub->u.s_binary.left)
      d_print_comp(dpi, options, dc->u.s_unary_num.sub);
    d_append_string(dpi, ")#");
    d_append_num(dpi, dc->u.s_unary_num.num + 1);
    d_append_char(dpi, '}');
    return;
  case dc_unnamed_type:
    d_append_string(dpi, "{unnamed type#");
    d_append_num(dpi, dc->u.s_unary_num.num + 1);
    d_append_char(dpi, '}');
    return;
  case dc_pack_expansion: d_print_pack_expansion(dpi, options, dc); return;
  case dc_clone:
    d_print_comp(dpi, options, left);
    d_append_string(dpi, " [clone ");
    d_print_comp(dpi, options, right);
    d_append_char(dpi, ']');
    return;
  case dc_nested_expression:
    d_append_char(dpi, '(');
    d_print_comp(dpi, options, left);
    d_append_char(dpi, ')');
    return;
  case dc_structured_binding:
    d_append_char(dpi, '[');
    d_print_comp(dpi, options, left);
    d_append_char(dpi, ']');
    return;
  default: {
    const char *text = d_special_text(dc->type);
    if (!text) {
      d_print_error(dpi);
      return;
    }
    d_append_string(dpi, text);
    d_print_comp(dpi, options, left);
    return;
  }
  }
}

// Every printing step is counted and nested within the bounds.
static void d_print_comp(d_print_state *dpi, int options, const demangle_component *dc) {
  if (d_print_saw_error(dpi))
    return;
  // depth rises before the test, so the error path lowers it again just as the normal path does.
  // The depth test comes first and spares the step count when it fails.
  if (++dpi->depth > d_max_recursion || d_over_budget(dpi)) {
    d_print_error(dpi);
    --dpi->depth;
    return;
  }
  d_print_comp_inner(dpi, options, dc);
  --dpi->depth;
}

// ---------------------------------------------------------------------------
// Pending modifiers

static void d_print_mod_list(d_print_state *dpi, int options, d_print_mod *mods, int suffix) {
  for (; mods && !d_print_saw_error(dpi); mods = mods->next) {
    // Function types make two passes over the same list. With suffix 0 the qualifiers of a member
    // function are left waiting; with suffix 1, after the parameter list, they come out. The
    // printed mark keeps the second pass from repeating the first.
    if (mods->printed || (!suffix && d_is_function_qualifier(mods->mod->type)))
      continue;
    // Marked before printing, because printing a modifier can lead back to the same list through
    // mods->next.
    mods->printed = 1;
    d_print_template *hold_dpt = dpi->templates;
    dpi->templates = mods->templates;
    const demangle_component *mod = mods->mod;
    if (mod->type == dc_function_type) {
      // A function or array type places the remaining modifiers inside its own declarator, so it
      // gets the rest of the list and this loop ends.
      d_print_function_type(dpi, options, mod, mods->next);
      dpi->templates = hold_dpt;
      return;
    }
    if (mod->type == dc_array_type) {
      d_print_array_type(dpi, options, mod, mods->next);
      dpi->templates = hold_dpt;
      return;
    }
    if (mod->type == dc_local_name) {
      d_print_local_name(dpi, options, mod, true);
      dpi->templates = hold_dpt;
      return;
    }
    d_print_one_mod(dpi, options, mod);
    dpi->templates = hold_dpt;
  }
}

static void d_print_one_mod(d_print_state *dpi, int options, const demangle_component *mod) {
  switch (mod->type) {
  case dc_restrict:
  case dc_restrict_this: d_append_string(dpi, " restrict"); return;
  case dc_volatile:
  case dc_volatile_this: d_append_string(dpi, " volatile"); return;
  case dc_const:
  case dc_const_this: d_append_string(dpi, " const"); return;
  case dc_reference_this: d_append_string(dpi, " &"); return;
  case dc_rvalue_reference_this: d_append_string(dpi, " &&"); return;
  case dc_noexcept:
    d_append_string(dpi, " noexcept");
    // The condition is optional: " noexcept" alone, or " noexcept(...)" around the printed
    // expression.
    if (mod->u.s_binary.right) {
      d_append_char(dpi, '(');
      d_print_comp(dpi, options, mod->u.s_binary.right);
      d_append_char(dpi, ')');
    }
    return;
  case dc_throw_spec:
    d_append_string(dpi, " throw(");
    if (mod->u.s_binary.right)
      d_print_comp(dpi, options, mod->u.s_binary.right);
    d_append_char(dpi, ')');
    return;
  case dc_vendor_type_qual:
    d_append_char(dpi, ' ');
    d_print_comp(dpi, options, mod->u.s_binary.right);
    return;
  case dc_pointer:
    // Java has no pointer syntax.
    if (!(options & demangle_java))
      d_append_char(dpi, '*');
    return;
  case dc_reference: d_append_char(dpi, '&'); return;
  case dc_rvalue_reference: d_append_string(dpi, "&&"); return;
  case dc_complex: d_append_string(dpi, " complex"); return;
  case dc_imaginary: d_append_string(dpi, " imaginary"); return;
  case dc_ptrmem_type:
    // Directly after "(" no space is wanted: a pointer to member function reads "int (C::*)()", a
    // pointer to a data member "int C::*".
    if (d_last_char(dpi) != '(')
      d_append_char(dpi, ' ');
    d_print_comp(dpi, options, mod->u.s_binary.left);
    d_append_string(dpi, "::*");
    return;
  case dc_typed_name: d_print_comp(dpi, options, mod->u.s_binary.left); return;
  case dc_vector_type:
    d_append_string(dpi, " __vector(");
    d_print_comp(dpi, options, mod->u.s_binary.left);
    d_append_char(dpi, ')');
    return;
  default:
    // The name of a typed name, and other things that print themselves.
    d_print_comp(dpi, options, mod);
    return;
  }
}

static void d_print_function_type(d_print_state *dpi, int options, const demangle_component *dc, d_print_mod *mods) {
  bool need_paren = false, need_space = false;
  for (d_print_mod *p = mods; p; p = p->next) {
    // An entry already printed ends the scan; the ones beyond it were dealt with by an outer
    // declarator.
    if (p->printed)
      break;
    switch (p->mod->type) {
    case dc_pointer:
    case dc_reference:
    case dc_rvalue_reference: need_paren = true; break;
    case dc_restrict:
    case dc_volatile:
    case dc_const:
    case dc_vendor_type_qual:
    case dc_complex:
    case dc_imaginary:
    case dc_ptrmem_type:
      // These modifiers need a space before the parenthesis whatever was printed last, unless that
      // was itself a space. For a pointer or reference it is left out after "(" and "*" too.
      need_space = true;
      need_paren = true;
      break;
    default: break;
    }
    if (need_paren)
      break;
  }
  if (need_paren) {
    if (!need_space && d_last_char(dpi) != '(' && d_last_char(dpi) != '*')
      need_space = true;
    if (need_space && d_last_char(dpi) != ' ')
      d_append_char(dpi, ' ');
    d_append_char(dpi, '(');
  }
  d_print_mod *hold_modifiers = dpi->modifiers;
  // The modifiers are passed on in mods, so the shared list is emptied: types among the parameters
  // must not pick up this function's name or pointers.
  dpi->modifiers = nullptr;
  // The first pass prints the name or the pointers before the parameter list, the second the
  // function qualifiers after it, as in "C::f() const".
  d_print_mod_list(dpi, options, mods, 0);
  if (need_paren)
    d_append_char(dpi, ')');
  d_append_char(dpi, '(');
  if (dc->u.s_binary.right)
    d_print_comp(dpi, options, dc->u.s_binary.right);
  d_append_char(dpi, ')');
  d_print_mod_list(dpi, options, mods, 1);
  dpi->modifiers = hold_modifiers;
}

static void d_print_array_type(d_print_state *dpi, int options, const demangle_component *dc, d_print_mod *mods) {
  bool need_space = true;
  if (mods) {
    bool need_paren = false;
    for (d_print_mod *p = mods; p; p = p->next) {
      if (p->printed)
        continue;
      // The first unprinted modifier decides. Another array continues the bounds without a space,
      // as in "[2][3]"; something else needs parentheses, so a pointer to an array of three int
      // gives "int (*) [3]".
      if (p->mod->type == dc_array_type)
        need_space = false;
      else {
        need_paren = true;
        need_space = true;
      }
      break;
    }
    if (need_paren)
      d_append_string(dpi, " (");
    d_print_mod_list(dpi, options, mods, 0);
    if (need_paren)
      d_append_char(dpi, ')');
  }
  if (need_space)
    d_append_char(dpi, ' ');
  d_append_char(dpi, '[');
  // A missing bound prints as "[]".
  if (dc->u.s_binary.left)
    d_print_comp(dpi, options, dc->u.s_binary.left);
  d_append_char(dpi, ']');
}

// ---------------------------------------------------------------------------
// Entry points

int d_print_with_limit(int options, const demangle_component *dc, demangle_callbackref callback, void *opaque,
                       size_t limit) {
  d_print_state dpi;
  // A limit of 0 selects the default from d_output_limit.
  d_print_init(&dpi, callback, opaque, limit ? limit : d_output_limit(0));
  d_print_comp(&dpi, options, dc);
  // Sends what is left in the buffer, after a failure too. The callback may therefore have
  // received part of a name, and the return value, 1 for success and 0 for failure, tells the
  // caller whether to use it.
  d_print_flush(&dpi);
  return !d_print_saw_error(&dpi);
}

int cplus_demangle_print_callback(int options, const demangle_component *dc, demangle_callbackref callback,
                                  void *opaque) {
  return d_print_with_limit(options, dc, callback, opaque, 0);
}
