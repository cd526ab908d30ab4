// The C++ ABI demangler: types, function types and parameter lists,
// template arguments, literals and expressions.
#include "support/cp-demangle.h"

#include <cstring>

// At "F", or at an noexcept or throw clause that precedes one.
bool d_at_function_type(const d_parse_info *di) {
  // Pure lookahead: nothing is consumed, so d_function_type can read the same characters from the
  // start. Besides "F" it accepts the prefixes "Do", "DO", "Dw" and "Dx".
  char peek = d_peek_char(di);
  if (peek == 'F')
    return true;
  if (peek != 'D')
    return false;
  char next = d_peek_next_char(di);
  return next == 'o' || next == 'O' || next == 'w' || next == 'x';
}

// ---------------------------------------------------------------------------
// Function types

demangle_component *d_parmlist(d_parse_info *di) {
  // ptl holds the address of the slot where the next node goes: first tl itself, then the right
  // link of the last node. Appending this way keeps source order without walking the list.
  demangle_component *tl = nullptr, **ptl = &tl;
  for (;;) {
    char peek = d_peek_char(di);
    // The stop character stays unread, since it belongs to the caller: "E" closes an enclosing
    // construct and "." begins a suffix after the mangled name.
    if (peek == '\0' || peek == 'E' || peek == '.')
      break;
    // A ref-qualifier ends the parameters of a function type.
    if ((peek == 'R' || peek == 'O') && d_peek_next_char(di) == 'E')
      break;
    // An "R" or "O" that gets here begins a reference type: "Ri" is a parameter of type int&,
    // while "RE" has already ended the loop.
    demangle_component *type = cplus_demangle_type(di);
    if (!type)
      return nullptr;
    *ptl = d_make_comp(di, dc_arglist, type, nullptr);
    if (!*ptl)
      return nullptr;
    ptl = &(*ptl)->u.s_binary.right;
  }
  // No parameters at all is an error, because an empty list is spelled "v".
  if (!tl)
    return nullptr;
  // A list of only void is an empty list.
  if (!tl->u.s_binary.right && tl->u.s_binary.left->type == dc_builtin_type &&
      tl->u.s_binary.left->u.s_builtin.type->print == d_print_void)
    tl->u.s_binary.left = nullptr;
  // For "v" the result is one dc_arglist node with a null left side. Callers can thus tell an
  // empty list from a null result, which means failure.
  return tl;
}

// Parses the return type, if there is one, and then the parameters, the order in which they are
// encoded. The node keeps the return type on the left, null when there is none, and the parameter
// list on the right.
demangle_component *d_bare_function_type(d_parse_info *di, bool has_return_type) {
  // A Java "J" introduces an explicit return type.
  if (d_peek_char(di) == 'J') {
    d_advance(di, 1);
    has_return_type = true;
  }
  demangle_component *return_type = nullptr;
  if (has_return_type) {
    return_type = cplus_demangle_type(di);
    if (!return_type)
      return nullptr;
  }
  demangle_component *tl = d_parmlist(di);
  if (!tl)
    return nullptr;
  return d_make_comp(di, dc_function_type, return_type, tl);
}

// [exception spec] "F" ["Y"] bare-function-type [ref-qualifier] "E". The
// result is the function type wrapped in its ref-qualifier, then in its
// noexcept or throw clause, the order in which they print.
static demangle_component *d_function_type(d_parse_info *di) {
  D_DEPTH_GUARD(di);
  // The clause comes before the function type it belongs to, so its node waits here with a null
  // left side until the function type has been parsed.
  demangle_component *spec = nullptr;
  if (d_peek_char(di) == 'D') {
    char k = d_peek_next_char(di);
    d_advance(di, 2);
    if (k == 'o')
      spec = d_make_comp(di, dc_noexcept, nullptr, nullptr);
    else if (k == 'O') {
      // "DO" carries an expression closed by its own "E", apart from the "E" that ends the
      // function type.
      demangle_component *expr = d_expression(di);
      if (!expr || !d_check_char(di, 'E'))
        return nullptr;
      spec = d_make_comp(di, dc_noexcept, nullptr, expr);
    } else if (k == 'w') {
      demangle_component *types = nullptr, **pt = &types;
      // Truncated input ends this loop too: at the end of the string cplus_demangle_type returns
      // null, which the check on t turns into a failure.
      while (d_peek_char(di) != 'E') {
        demangle_component *t = cplus_demangle_type(di);
        *pt = d_make_comp(di, dc_arglist, t, nullptr);
        if (!t || !*pt)
          return nullptr;
        pt = &(*pt)->u.s_binary.right;
      }
      d_advance(di, 1);
      spec = d_make_comp(di, dc_throw_spec, nullptr, types);
    } else if (k != 'x')
      return nullptr;
    // A null spec is normal for "Dx", which makes no node. For the other clauses it means that the
    // node could not be made.
    if (k != 'x' && !spec)
      return nullptr;
    // "Dx" (transaction-safe) prints nothing.
    if (d_peek_char(di) == 'D' && d_peek_next_char(di) == 'x')
      d_advance(di, 2);
  }
  if (!d_check_char(di, 'F'))
    return nullptr;
  // "Y" marks extern "C" linkage. It is skipped and leaves no trace in the tree.
  if (d_peek_char(di) == 'Y')
    d_advance(di, 1);
  // A function type spells out its return type every time, hence true: in "FivE" the "i" is the
  // result and "v" the empty parameter list.
  demangle_component *ret = d_bare_function_type(di, true);
  if (!ret)
    return nullptr;
  // d_parmlist stops in front of a ref-qualifier only when "E" follows it, so an "R" or "O" here
  // cannot be the start of another parameter.
  char peek = d_peek_char(di);
  if (peek == 'R' || peek == 'O') {
    d_advance(di, 1);
    ret = d_make_comp(di, peek == 'R' ? dc_reference_this : dc_rvalue_reference_this, ret, nullptr);
  }
  if (!ret || !d_check_char(di, 'E'))
    return nullptr;
  // The clause becomes the outermost node: "DoFvvRE" gives dc_noexcept over dc_reference_this over
  // dc_function_type.
  if (spec) {
    spec->u.s_binary.left = ret;
    ret = spec;
  }
  return ret;
}

// The layers of a function type that print after its cv-qualifiers.
static bool d_is_outer_function_layer(demangle_component_kind kind) {
  // Each of these kinds keeps the type it wraps in u.s_binary.left. The loops that peel or reorder
  // layers depend on that, so a kind added here must do the same.
  return kind == dc_reference_this || kind == dc_rvalue_reference_this || kind == dc_noexcept || kind == dc_throw_spec;
}

// ---------------------------------------------------------------------------
// Other compound types

static demangle_component *d_array_type(d_parse_info *di) {
  if (!d_check_char(di, 'A'))
    return nullptr;
  // Three forms are read: "A_" has no bound and leaves dim null, "A10_" has a literal bound, and
  // anything else before "_" is an expression, as for a bound that depends on a template
  // parameter.
  demangle_component *dim;
  char peek = d_peek_char(di);
  if (peek == '_')
    dim = nullptr;
  else if (d_is_digit(peek)) {
    // The bound is kept as text and not converted, so its size cannot overflow an integer: "A10_i"
    // gets the name "10".
    const char *s = di->n;
    while (d_is_digit(d_peek_char(di)))
      d_advance(di, 1);
    dim = d_make_name(di, s, static_cast<int>(di->n - s));
    if (!dim)
      return nullptr;
  } else {
    dim = d_expression(di);
    if (!dim)
      return nullptr;
  }
  if (!d_check_char(di, '_'))
    return nullptr;
  return d_make_comp(di, dc_array_type, dim, cplus_demangle_type(di));
}

static bool d_is_function_like(const demangle_component *dc) {
  // Looks through ref-qualifier, noexcept and throw layers as well as function qualifiers, in
  // whatever order they are nested, down to the type they wrap. A null link ends the walk and
  // yields false.
  while (dc && (d_is_outer_function_layer(dc->type) || d_is_function_qualifier(dc->type)))
    dc = dc->u.s_binary.left;
  return dc && dc->type == dc_function_type;
}

static demangle_component *d_pointer_to_member_type(d_parse_info *di) {
  if (!d_check_char(di, 'M'))
    return nullptr;
  // The class comes first, then the member's type: "M1Ai" is a pointer to an int member of A.
  demangle_component *cl = cplus_demangle_type(di);
  if (!cl)
    return nullptr;
  demangle_component *mem = nullptr;
  // d_cv_qualifiers chains the qualifiers from mem and returns the slot below the innermost one.
  // With no qualifiers that slot is mem itself, which is why comparing pmem with &mem later tells
  // whether any were read.
  demangle_component **pmem = d_cv_qualifiers(di, &mem, true);
  if (!pmem)
    return nullptr;
  *pmem = cplus_demangle_type(di);
  if (!*pmem)
    return nullptr;
  // A qualified member that is no function is a type of its own.
  if (pmem != &mem && !d_is_function_like(*pmem) && !d_add_substitution(di, mem))
    return nullptr;
  // Whether a candidate is added above shifts the number of each later back reference. "M1AKi"
  // registers the const int, whereas the qualified function type in "M1AKFvvE" is not registered
  // here.
  return d_make_comp(di, dc_ptrmem_type, cl, mem);
}

// "DF" fixed point: optional digits (accum), the length type, a number and
// the saturation letter.
static demangle_component *d_fixed_type(d_parse_info *di) {
  demangle_component *ret = d_make_empty(di);
  if (!ret)
    return nullptr;
  ret->type = dc_fixed_type;
  // A digit ahead of the length type is the whole mark of an accum type. The numbers are read only
  // to move past them; their values are dropped.
  ret->u.s_fixed.accum = d_is_digit(d_peek_char(di));
  long ignored;
  if (ret->u.s_fixed.accum && !d_number(di, &ignored))
    return nullptr;
  ret->u.s_fixed.length = cplus_demangle_type(di);
  if (!ret->u.s_fixed.length || !d_number(di, &ignored))
    return nullptr;
  // Only "s" sets sat. Any other letter is consumed and means not saturating, while the end of the
  // string is an error.
  char c = d_next_char(di);
  if (c == '\0')
    return nullptr;
  ret->u.s_fixed.sat = c == 's';
  return ret;
}

static demangle_component *d_vector_type(d_parse_info *di) {
  demangle_component *dim;
  // A leading "_" announces an expression as the element count; otherwise a plain number follows.
  // "Dv4_f" is a vector of 4 floats, and "Dv_T__f" takes its count from a template parameter.
  if (d_peek_char(di) == '_') {
    d_advance(di, 1);
    dim = d_expression(di);
  } else {
    long n;
    if (!d_number(di, &n))
      return nullptr;
    dim = d_make_number_comp(di, dc_number, n);
  }
  if (!dim || !d_check_char(di, '_'))
    return nullptr;
  return d_make_comp(di, dc_vector_type, dim, cplus_demangle_type(di));
}

// ---------------------------------------------------------------------------
// Types

demangle_component *cplus_demangle_type(d_parse_info *di) {
  D_DEPTH_GUARD(di);
  // Types that reach the end of this function are registered once as substitution candidates.
  // Paths that return early either register the type themselves or yield one that must not be
  // counted, such as a builtin or a plain back reference. A wrong choice renumbers the later "S"
  // references.
  char peek = d_peek_char(di);
  demangle_component *ret = nullptr;

  if (peek == 'r' || peek == 'V' || peek == 'K') {
    // ret becomes the outermost qualifier and pret the slot under the innermost. At least one
    // qualifier is present here, so filling *pret leaves ret as the head of the chain.
    demangle_component **pret = d_cv_qualifiers(di, &ret, false);
    if (!pret)
      return nullptr;
    // Qualifiers of a function type's object: the unqualified function
    // type is no candidate of its own.
    if (d_at_function_type(di))
      *pret = d_function_type(di);
    else
      *pret = cplus_demangle_type(di);
    if (!*pret)
      return nullptr;
    // The ref-qualifier and noexcept or throw clause print after the
    // cv-qualifiers: move them outside.
    demangle_component *fn = *pret;
    if (d_is_outer_function_layer(fn->type)) {
      // outer is the first layer to move and inner the last. For "KDoFvvRE" the tree starts as
      // const, noexcept, ref-qualifier, function. The function goes under const, const goes under
      // the ref-qualifier, and noexcept becomes the result.
      demangle_component *outer = fn, *inner = fn;
      while (inner->u.s_binary.left && d_is_outer_function_layer(inner->u.s_binary.left->type))
        inner = inner->u.s_binary.left;
      *pret = inner->u.s_binary.left;
      inner->u.s_binary.left = ret;
      ret = outer;
    }
    // The qualifiers and their type count as one candidate together: "VKi" adds a single entry,
    // not one for each qualifier.
    if (!d_add_substitution(di, ret))
      return nullptr;
    return ret;
  }

  // The letter is the row number: "i" is row 8, int. The letters left out have empty rows in the
  // table; "r" was taken as a qualifier above, "u" is handled below, and "k", "p" and "q" fail in
  // the switch.
  if (d_is_lower(peek) && peek != 'k' && peek != 'p' && peek != 'q' && peek != 'r' && peek != 'u') {
    d_advance(di, 1);
    return d_make_builtin(di, &cplus_demangle_builtin_types[peek - 'a']);
  }

  switch (peek) {
  case 'u': {
    d_advance(di, 1);
    demangle_component *name = d_source_name(di);
    if (name && d_peek_char(di) == 'I')
      name = d_make_comp(di, dc_template, name, d_template_args(di));
    ret = d_make_comp(di, dc_vendor_type, name, nullptr);
    break;
  }
  case 'F': ret = d_function_type(di); break;
  case '0':
  case '1':
  case '2':
  case '3':
  case '4':
  case '5':
  case '6':
  case '7':
  case '8':
  case '9':
  case 'N':
  case 'Z': ret = d_name(di); break;
  case 'A': ret = d_array_type(di); break;
  case 'M': ret = d_pointer_to_member_type(di); break;
  case 'T':
    ret = d_template_param(di);
    // A template template parameter makes two candidates: the parameter alone, added here, and
    // then the parameter with its arguments, added at the end. While is_conversion is set the "I"
    // stays unread, since the arguments may belong to the conversion operator instead.
    if (ret && d_peek_char(di) == 'I' && !di->is_conversion) {
      if (!d_add_substitution(di, ret))
        return nullptr;
      ret = d_make_comp(di, dc_template, ret, d_template_args(di));
    }
    break;
  case 'S': {
    char next = d_peek_next_char(di);
    // Numbered back references such as "S_" and "S0_" are told apart here from the standard
    // abbreviations such as "St" and "Sa". A back reference is already a candidate, so it is
    // returned as it is unless template arguments make a new type of it.
    if (d_is_digit(next) || next == '_' || d_is_upper(next)) {
      ret = d_substitution(di, false);
      if (ret && d_peek_char(di) == 'I')
        ret = d_make_comp(di, dc_template, ret, d_template_args(di));
      else
        return ret;
    } else {
      ret = d_name(di);
      // A standard substitution alone is no candidate.
      if (ret && ret->type == dc_sub_std)
        return ret;
    }
    break;
  }
  case 'O':
  case 'P':
  case 'R':
  case 'C':
  case 'G': {
    d_advance(di, 1);
    demangle_component_kind kind = peek == 'O'   ? dc_rvalue_reference
                                   : peek == 'P' ? dc_pointer
                                   : peek == 'R' ? dc_reference
                                   : peek == 'C' ? dc_complex
                                                 : dc_imaginary;
    // The inner type is parsed, and registered, before the outer one. "PKc" therefore adds const
    // char first and the pointer to it second.
    ret = d_make_comp(di, kind, cplus_demangle_type(di), nullptr);
    break;
  }
  case 'U': {
    d_advance(di, 1);
    demangle_component *name = d_source_name(di);
    if (name && d_peek_char(di) == 'I')
      name = d_make_comp(di, dc_template, name, d_template_args(di));
    // The qualifier's name is read before the type it applies to, but the node holds the type on
    // the left and the name on the right.
    ret = d_make_comp(di, dc_vendor_type_qual, cplus_demangle_type(di), name);
    break;
  }
  case 'D': {
    char k = d_peek_next_char(di);
    switch (k) {
    case 'T':
    case 't': {
      d_advance(di, 2);
      // The old value is saved because a decltype can stand inside another expression, where
      // resetting the flag to false would be wrong. It is put back before the result is checked,
      // so failure restores it too.
      bool was_expression = di->is_expression;
      di->is_expression = true;
      ret = d_make_comp(di, dc_decltype, d_expression(di), nullptr);
      di->is_expression = was_expression;
      if (ret && !d_check_char(di, 'E'))
        ret = nullptr;
      break;
    }
    case 'p':
      d_advance(di, 2);
      ret = d_make_comp(di, dc_pack_expansion, cplus_demangle_type(di), nullptr);
      break;
    case 'a': {
      d_advance(di, 2);
      // auto and decltype(auto) are builtin types: no candidates.
      static const char auto_name[] = "auto";
      return d_make_name(di, auto_name, 4);
    }
    case 'c': {
      d_advance(di, 2);
      static const char decltype_auto[] = "decltype(auto)";
      return d_make_name(di, decltype_auto, sizeof decltype_auto - 1);
    }
    case 'f':
    case 'd':
    case 'e':
    case 'h':
    case 's':
    case 'i':
    case 'n':
    case 'u': {
      // Rows 26..32: Df Dd De Dh Ds Di Dn, then the extension row Du.
      int row;
      // The numbers are positions in cplus_demangle_builtin_types and must move with its rows. The
      // default can only be "u", the one remaining letter of the enclosing case labels.
      switch (k) {
      case 'f': row = 26; break;
      case 'd': row = 27; break;
      case 'e': row = 28; break;
      case 'h': row = 29; break;
      case 's': row = 30; break;
      case 'i': row = 31; break;
      case 'n': row = 32; break;
      default: row = 33; break;
      }
      d_advance(di, 2);
      return d_make_builtin(di, &cplus_demangle_builtin_types[row]);
    }
    case 'F': {
      d_advance(di, 2);
      // "DF" N "_" is _FloatN of the current grammar; no fixed-point type
      // has a length type starting with "_", so the forms do not overlap.
      const char *start = di->n;
      long bits;
      // "DF16_" selects row 34, _Float16. If digits are not followed by "_", the position goes
      // back to start so that d_fixed_type sees them again and can set accum.
      if (d_is_digit(d_peek_char(di)) && d_number(di, &bits) && d_peek_char(di) == '_') {
        d_advance(di, 1);
        // Only these four widths have a row; any other, such as "DF80_", is rejected.
        int row = bits == 16 ? 34 : bits == 32 ? 35 : bits == 64 ? 36 : bits == 128 ? 37 : -1;
        if (row < 0)
          return nullptr;
        return d_make_builtin(di, &cplus_demangle_builtin_types[row]);
      }
      di->n = start;
      ret = d_fixed_type(di);
      break;
    }
    case 'v':
      d_advance(di, 2);
      ret = d_vector_type(di);
      break;
    case 'o':
    case 'O':
    case 'w':
    // No characters are skipped, because d_function_type reads the "D" clause itself.
    case 'x': ret = d_function_type(di); break;
    default: return nullptr;
    }
    break;
  }
  default: return nullptr;
  }
  // Shared end of the cases that break out of the switch: a null result fails before it can be
  // registered.
  if (!ret || !d_add_substitution(di, ret))
    return nullptr;
  return ret;
}

// ---------------------------------------------------------------------------
// Template arguments

static demangle_component *d_expr_primary(d_parse_info *di);

demangle_component *d_template_arg(d_parse_info *di) {
  switch (d_peek_char(di)) {
  case 'X': {
    d_advance(di, 1);
    // As for decltype, the flag is restored before the failure check, to its former value and not
    // to false, since arguments can be nested inside expressions.
    bool was_expression = di->is_expression;
    di->is_expression = true;
    demangle_component *ret = d_expression(di);
    di->is_expression = was_expression;
    if (!ret || !d_check_char(di, 'E'))
      return nullptr;
    return ret;
  }
  case 'L': return d_expr_primary(di);
  case 'I':
  // An argument pack is a nested list that counts as one argument of the outer list.
  case 'J': return d_template_args(di);
  default: return cplus_demangle_type(di);
  }
}

demangle_component *d_template_args(d_parse_info *di) {
  D_DEPTH_GUARD(di);
  // The arguments' names are no class name for a following constructor.
  demangle_component *hold_last_name = di->last_name;
  char peek = d_peek_char(di);
  if (peek != 'I' && peek != 'J')
    return nullptr;
  d_advance(di, 1);
  // No argument has been parsed yet, so last_name needs no restoring on this path. The node with
  // two null sides keeps an empty list distinct from failure.
  if (d_peek_char(di) == 'E') {
    d_advance(di, 1);
    return d_make_comp(di, dc_template_arglist, nullptr, nullptr);
  }
  demangle_component *al = nullptr, **pal = &al;
  for (;;) {
    demangle_component *a = d_template_arg(di);
    if (!a)
      return nullptr;
    *pal = d_make_comp(di, dc_template_arglist, a, nullptr);
    if (!*pal)
      return nullptr;
    pal = &(*pal)->u.s_binary.right;
    // "E" is tested only after an argument, the empty list having been handled above. A missing
    // "E" ends in failure, as d_template_arg finds no type at the end of the string.
    if (d_peek_char(di) == 'E') {
      d_advance(di, 1);
      break;
    }
  }
  // Without this, a constructor after the arguments would take its name from the last argument: in
  // "1AIiE" followed by "C1" the class name has to be A.
  di->last_name = hold_last_name;
  return al;
}

// ---------------------------------------------------------------------------
// Expressions

static demangle_component *d_expr_primary(d_parse_info *di) {
  if (!d_check_char(di, 'L'))
    return nullptr;
  demangle_component *ret;
  // The literal names an entity, such as a function used as a template argument, and holds a
  // complete nested encoding instead of a type and a value.
  if (d_peek_char(di) == '_' || d_peek_char(di) == 'Z') {
    ret = cplus_demangle_mangled_name(di, 0);
  } else {
    demangle_component *type = cplus_demangle_type(di);
    if (!type)
      return nullptr;
    demangle_component_kind t = dc_literal;
    if (d_peek_char(di) == 'n') {
      t = dc_literal_neg;
      d_advance(di, 1);
    }
    // The value is taken as raw text up to "E", not as a number, so the hexadecimal form of
    // floating literals passes as well. "Lin5E" gives dc_literal_neg with type int and text "5".
    const char *s = di->n;
    while (d_peek_char(di) != 'E') {
      if (d_peek_char(di) == '\0')
        return nullptr;
      d_advance(di, 1);
    }
    ret = d_make_comp(di, t, type, d_make_name(di, s, static_cast<int>(di->n - s)));
  }
  if (!ret || !d_check_char(di, 'E'))
    return nullptr;
  return ret;
}

// Expressions up to the terminator, which is consumed.
static demangle_component *d_exprlist(d_parse_info *di, char terminator) {
  // An empty list is a dc_arglist node with a null left side, so that a null result can mean
  // failure alone. The terminator is "E", or "_" for the placement arguments of a new expression.
  if (d_peek_char(di) == terminator) {
    d_advance(di, 1);
    return d_make_comp(di, dc_arglist, nullptr, nullptr);
  }
  demangle_component *list = nullptr, **p = &list;
  for (;;) {
    demangle_component *arg = d_expression(di);
    if (!arg)
      return nullptr;
    *p = d_make_comp(di, dc_arglist, arg, nullptr);
    if (!*p)
      return nullptr;
    p = &(*p)->u.s_binary.right;
    if (d_peek_char(di) == terminator) {
      d_advance(di, 1);
      break;
    }
  }
  return list;
}

static bool d_is_code(const demangle_component *op, const char *code) {
  // The kind is tested first because u.s_operator is valid only for dc_operator. That lets
  // d_expression ask about casts and extended operators as well, which simply do not match.
  return op->type == dc_operator && strcmp(op->u.s_operator.op->code, code) == 0;
}

// An unqualified name with optional template arguments.
static demangle_component *d_name_with_args(d_parse_info *di) {
  demangle_component *name = d_unqualified_name(di);
  if (name && d_peek_char(di) == 'I')
    name = d_make_comp(di, dc_template, name, d_template_args(di));
  return name;
}

// "sr": a scope type (or "N" scope levels "E") and a name.
static demangle_component *d_unresolved_name(d_parse_info *di) {
  if (d_peek_char(di) == 'N') {
    d_advance(di, 1);
    demangle_component *scope;
    // The parameter is read directly, without the d_add_substitution call that cplus_demangle_type
    // makes for one.
    if (d_peek_char(di) == 'T') {
      scope = d_template_param(di);
      if (scope && d_peek_char(di) == 'I')
        scope = d_make_comp(di, dc_template, scope, d_template_args(di));
    } else
      scope = cplus_demangle_type(di);
    // Levels nest to the left: "NT_1A1BE1c" gives T_::A, then T_::A::B, and the name after "E"
    // completes T_::A::B::c.
    while (scope && d_peek_char(di) != 'E')
      scope = d_make_comp(di, dc_qual_name, scope, d_name_with_args(di));
    if (!scope || !d_check_char(di, 'E'))
      return nullptr;
    return d_make_comp(di, dc_qual_name, scope, d_name_with_args(di));
  }
  demangle_component *type;
  // A digit begins a list of plain names that needs its closing "E", as in "1A1BE1c" for A::B::c.
  // Otherwise one type is the whole scope, as in "T_1x".
  if (d_is_digit(d_peek_char(di))) {
    // Scope levels of a global name, ended by "E".
    type = d_name_with_args(di);
    while (type && d_peek_char(di) != 'E')
      type = d_make_comp(di, dc_qual_name, type, d_name_with_args(di));
    if (!type || !d_check_char(di, 'E'))
      return nullptr;
  } else
    type = cplus_demangle_type(di);
  return d_make_comp(di, dc_qual_name, type, d_name_with_args(di));
}

demangle_component *d_expression(d_parse_info *di) {
  D_DEPTH_GUARD(di);
  // Both characters are kept because the branches below still test them after advancing. The
  // special prefixes must be tried before d_operator_name, which handles what is left.
  char peek = d_peek_char(di);
  char next = d_peek_next_char(di);
  if (peek == 'L')
    return d_expr_primary(di);
  if (peek == 'T')
    return d_template_param(di);
  if (peek == 's' && next == 'r') {
    d_advance(di, 2);
    return d_unresolved_name(di);
  }
  if (peek == 's' && next == 'p') {
    d_advance(di, 2);
    return d_make_comp(di, dc_pack_expansion, d_expression(di), nullptr);
  }
  if (peek == 's' && next == 'Z') {
    // sizeof...(pack)
    d_advance(di, 2);
    // A template parameter pack prints expanded: sizeof...(A, B).
    demangle_component *pack =
        d_peek_char(di) == 'T' ? d_make_comp(di, dc_pack_expansion, d_template_param(di), nullptr) : d_expression(di);
    static const char name[] = "sizeof...";
    return d_make_comp(di, dc_unary, d_make_name(di, name, sizeof name - 1),
                       d_make_comp(di, dc_nested_expression, pack, nullptr));
  }
  // "fL" and digits is a parameter of an outer function; "fL" and an
  // operator a fold from the left (below).
  if (peek == 'f' && (next == 'p' || (next == 'L' && di->n + 2 < di->send && d_is_digit(di->n[2])))) {
    d_advance(di, 2);
    if (next == 'L') {
      // The nesting level is read only to get past it; the component keeps just the parameter's
      // index.
      long level;
      if (!d_number(di, &level) || !d_check_char(di, 'p'))
        return nullptr;
    }
    long index;
    // "fpT" is the this pointer and takes index 0. Ordinary parameters are moved up by one to
    // leave room for it, so the first one, "fp_", has index 1.
    if (d_peek_char(di) == 'T') {
      d_advance(di, 1);
      index = 0;
    } else {
      // Top-level qualifiers of the parameter are skipped and not recorded.
      while (d_peek_char(di) == 'r' || d_peek_char(di) == 'V' || d_peek_char(di) == 'K')
        d_advance(di, 1);
      index = d_compact_number(di);
      if (index < 0)
        return nullptr;
      ++index;
    }
    return d_make_number_comp(di, dc_function_param, index);
  }
  if (d_is_digit(peek) || (peek == 'o' && next == 'n')) {
    // "on" only announces an operator name, so it is dropped and the operator's own code is read
    // as an unqualified name.
    if (peek == 'o')
      d_advance(di, 2);
    return d_name_with_args(di);
  }
  if ((peek == 'i' || peek == 't') && next == 'l') {
    d_advance(di, 2);
    // type stays null for "il", a braced list with no type in front; "tl" must have one.
    demangle_component *type = nullptr;
    if (peek == 't') {
      type = cplus_demangle_type(di);
      if (!type)
        return nullptr;
    }
    demangle_component *list = d_exprlist(di, 'E');
    if (!list)
      return nullptr;
    return d_make_comp(di, dc_initializer_list, type, list);
  }
  if (peek == 'f' && (next == 'l' || next == 'r' || next == 'L' || next == 'R')) {
    // Fold expressions: "fl"/"fr" operator pack, "fL"/"fR" operator two
    // operands (the pack and the initial value, in source order).
    d_advance(di, 2);
    demangle_component *op = d_operator_name(di);
    // The kind is checked before args is read, since that field belongs to dc_operator. A fold
    // needs an operator with two operands.
    if (!op || op->type != dc_operator || op->u.s_operator.op->args != 2)
      return nullptr;
    demangle_component *first = d_expression(di);
    demangle_component *second = nullptr;
    if (next == 'L' || next == 'R') {
      second = d_expression(di);
      if (!second)
        return nullptr;
    }
    // The pair is filled in by hand, with a null right side for the folds without an initial
    // value, "fl" and "fr". The check below also covers first, which was not tested when it was
    // parsed.
    demangle_component *args = d_make_empty(di);
    if (!first || !args)
      return nullptr;
    args->type = dc_binary_args;
    args->u.s_binary.left = first;
    args->u.s_binary.right = second;
    return d_make_comp(di, next == 'l' || next == 'L' ? dc_fold_left : dc_fold_right, op, args);
  }
  if (peek == 'd' && next == 'n') {
    // The destructor name of a pseudo-destructor call.
    d_advance(di, 2);
    // A digit means a simple name, read without going through cplus_demangle_type and so without
    // its substitution candidate.
    demangle_component *type = d_is_digit(d_peek_char(di)) ? d_name_with_args(di) : cplus_demangle_type(di);
    demangle_component *dtor = d_make_empty(di);
    if (!type || !dtor || !cplus_demangle_fill_dtor(dtor, 2, type))
      return nullptr;
    return dtor;
  }

  demangle_component *op = d_operator_name(di);
  if (!op)
    return nullptr;
  int args;
  switch (op->type) {
  case dc_operator:
    // The count in the operator table decides how many operands the switch below reads. "st", "at"
    // and "ti" return before it because their operand is a type: the "i" in "sti" is int, not the
    // start of an expression.
    args = op->u.s_operator.op->args;
    // Operators whose operand is a type.
    if (d_is_code(op, "st") || d_is_code(op, "at") || d_is_code(op, "ti"))
      return d_make_comp(di, dc_unary, op, cplus_demangle_type(di));
    break;
  case dc_extended_operator: args = op->u.s_extended_operator.args; break;
  case dc_cast: args = 1; break;
  default: return nullptr;
  }

  switch (args) {
  case 0: return d_make_comp(di, dc_nullary, op, nullptr);
  case 1: {
    bool suffix = false;
    // "pp_" and "mm_" are the prefix forms; without the "_" the operator is a suffix.
    if (d_is_code(op, "pp") || d_is_code(op, "mm")) {
      if (d_peek_char(di) == '_')
        d_advance(di, 1);
      else
        suffix = true;
    }
    demangle_component *operand;
    // d_check_char consumes the "_", so the kind must be tested first. With "_" the cast takes a
    // list of expressions up to "E", without it exactly one.
    if (op->type == dc_cast && d_check_char(di, '_'))
      operand = d_exprlist(di, 'E');
    else
      operand = d_expression(di);
    // The suffix form is marked in the tree by a dc_binary_args pair whose sides are the same
    // node. "ppfp_" gets such a pair, while "pp_fp_" holds the parameter directly.
    if (suffix)
      operand = d_make_comp(di, dc_binary_args, operand, operand);
    return d_make_comp(di, dc_unary, op, operand);
  }
  case 2: {
    demangle_component *left;
    // The four named casts, such as static_cast, have their target type as the left operand.
    if (d_is_code(op, "cc") || d_is_code(op, "dc") || d_is_code(op, "rc") || d_is_code(op, "sc"))
      left = cplus_demangle_type(di);
    else
      left = d_expression(di);
    if (!left)
      return nullptr;
    demangle_component *right;
    // A call has its callee on the left and its arguments on the right: "cl1fLi1EE" calls f with
    // the single literal 1.
    if (d_is_code(op, "cl"))
      right = d_exprlist(di, 'E');
    else if (d_is_code(op, "dt") || d_is_code(op, "pt")) {
      if (d_peek_char(di) == 's' && d_peek_next_char(di) == 'r') {
        d_advance(di, 2);
        right = d_unresolved_name(di);
      } else
        right = d_name_with_args(di);
    } else
      right = d_expression(di);
    return d_make_comp(di, dc_binary, op, d_make_comp(di, dc_binary_args, left, right));
  }
  case 3: {
    demangle_component *first, *second, *third;
    if (d_is_code(op, "qu")) {
      // Each operand is parsed in a statement of its own, because each call moves the read
      // position and C++ does not fix the order in which the arguments of one call are evaluated.
      first = d_expression(di);
      second = d_expression(di);
      third = d_expression(di);
      if (!third)
        return nullptr;
    } else if (d_is_code(op, "nw") || d_is_code(op, "na")) {
      // A new expression has placement arguments up to "_", then the type, then an optional
      // initializer. "nw_iE" has an empty placement list, type int and a null third operand.
      first = d_exprlist(di, '_');
      second = cplus_demangle_type(di);
      if (d_peek_char(di) == 'E') {
        d_advance(di, 1);
        third = nullptr;
      } else if (d_peek_char(di) == 'p' && d_peek_next_char(di) == 'i') {
        d_advance(di, 2);
        third = d_exprlist(di, 'E');
        if (!third)
          return nullptr;
      } else if (d_peek_char(di) == 'i' && d_peek_next_char(di) == 'l') {
        // "il" is not skipped here: d_expression needs to see it, and it also consumes the closing
        // "E" of the braced list.
        third = d_expression(di);
        if (!third)
          return nullptr;
      } else
        return nullptr;
    } else
      return nullptr;
    // Three operands are chained through two nodes: dc_trinary_arg1 holds the first and links to
    // dc_trinary_arg2, which holds the second and third.
    return d_make_comp(di, dc_trinary, op,
                       d_make_comp(di, dc_trinary_arg1, first, d_make_comp(di, dc_trinary_arg2, second, third)));
  }
  default: return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Tables

#define NL(s) s, (sizeof s - 1)
// Indexed by the letters a to z, then the two-letter D codes.
const demangle_builtin_row cplus_demangle_builtin_types[] = {
    {NL("signed char"), NL("signed char"), d_print_default},
    {NL("bool"), NL("boolean"), d_print_bool},
    {NL("char"), NL("byte"), d_print_default},
    {NL("double"), NL("double"), d_print_float},
    {NL("long double"), NL("long double"), d_print_float},
    {NL("float"), NL("float"), d_print_float},
    {NL("__float128"), NL("__float128"), d_print_float},
    {NL("unsigned char"), NL("unsigned char"), d_print_default},
    {NL("int"), NL("int"), d_print_int},
    {NL("unsigned int"), NL("unsigned"), d_print_unsigned},
    {nullptr, 0, nullptr, 0, d_print_default},
    {NL("long"), NL("long"), d_print_long},
    {NL("unsigned long"), NL("unsigned long"), d_print_unsigned_long},
    {NL("__int128"), NL("__int128"), d_print_default},
    {NL("unsigned __int128"), NL("unsigned __int128"), d_print_default},
    {nullptr, 0, nullptr, 0, d_print_default},
    {nullptr, 0, nullptr, 0, d_print_default},
    {nullptr, 0, nullptr, 0, d_print_default},
    {NL("short"), NL("short"), d_print_default},
    {NL("unsigned short"), NL("unsigned short"), d_print_default},
    {nullptr, 0, nullptr, 0, d_print_default},
    {NL("void"), NL("void"), d_print_void},
    {NL("wchar_t"), NL("char"), d_print_default},
    {NL("long long"), NL("long"), d_print_long_long},
    {NL("unsigned long long"), NL("unsigned long long"), d_print_unsigned_long_long},
    {NL("..."), NL("..."), d_print_default},
    {NL("decimal32"), NL("decimal32"), d_print_default},
    {NL("decimal64"), NL("decimal64"), d_print_default},
    {NL("decimal128"), NL("decimal128"), d_print_default},
    {NL("half"), NL("half"), d_print_float},
    {NL("char16_t"), NL("char16_t"), d_print_default},
    {NL("char32_t"), NL("char32_t"), d_print_default},
    {NL("decltype(nullptr)"), NL("decltype(nullptr)"), d_print_default},
    // Past the table's 33 rows: types of the current grammar (Du, DF N _).
    {NL("char8_t"), NL("char8_t"), d_print_default},
    {NL("_Float16"), NL("_Float16"), d_print_float},
    {NL("_Float32"), NL("_Float32"), d_print_float},
    {NL("_Float64"), NL("_Float64"), d_print_float},
    {NL("_Float128"), NL("_Float128"), d_print_float},
};
#undef NL
// The 5 is the number of rows after the standard ones, rows 33 to 37. A new row must change it,
// and inserting one earlier also shifts the row numbers written out in cplus_demangle_type.
static_assert(sizeof cplus_demangle_builtin_types / sizeof cplus_demangle_builtin_types[0] ==
              cplus_demangle_builtin_type_count + 5);
