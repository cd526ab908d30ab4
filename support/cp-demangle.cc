// The C++ ABI demangler: the parser of names, encodings and special names,
// and the top-level entry points. Types, template arguments and expressions
// are read in cp-demangle-types.cc; the tree is printed by
// cp-demangle-print.cc.
#include "support/cp-demangle.h"

#include <climits>
#include <cstdlib>
#include <cstring>

// Turns a mangled C++ symbol into a tree of components by recursive descent and hands that tree to
// the printer. The string and callback entry points meet in d_demangle_callback, which sets up one
// d_parse_info, chooses a starting production from the first characters, prints the tree and only
// then releases it. Parse functions consume input as they go and answer null or false on failure,
// and a failed child normally makes its parent fail. They also share state sideways: the
// substitution table must grow in the order the mangler counted, and the last name read names a
// following constructor or destructor. Components live in linked chunks, never freed one by one.
struct d_component_chunk {
  d_component_chunk *next;
  demangle_component comps[d_chunk_size];
};

// ---------------------------------------------------------------------------
// Parse state and component construction

void cplus_demangle_init_info(const char *mangled, int options, size_t length, d_parse_info *di) {
  // The state keeps pointers into the caller's string and copies nothing, so the string must
  // outlive the parse and the printing of the tree.
  di->s = mangled;
  di->send = mangled + length;
  di->options = options;
  di->n = mangled;
  di->chunks = nullptr;
  di->next_comp = 0;
  // Twice as many components as characters, as many substitutions.
  size_t comps = 2 * length;
  // The caps bound the work by the length of the input: a 10-character name gets at most 20
  // components and 10 substitutions, and reaching a cap fails the parse. Stopping at INT_MAX / 2
  // also lets d_add_substitution double its table size without overflowing an int.
  di->num_comps = comps > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(comps);
  // The substitution table starts empty, and d_add_substitution allocates it on first use, so
  // names without candidates cost no allocation.
  di->subs = nullptr;
  di->next_sub = 0;
  di->num_subs = length > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(length);
  di->subs_allocated = 0;
  di->last_name = nullptr;
  di->depth = 0;
  di->is_expression = false;
  di->is_conversion = false;
  di->in_lambda_signature = false;
}

// Ends the life of every component of the parse at once, so no tree built from this state may be
// used afterwards. The table of substitutions holds plain pointers into the chunks, hence only the
// array itself is freed. Both lists are left null, which makes a second call harmless.
void cplus_demangle_free_info(d_parse_info *di) {
  while (di->chunks) {
    d_component_chunk *next = di->chunks->next;
    free(di->chunks);
    di->chunks = next;
  }
  free(di->subs);
  di->subs = nullptr;
  di->subs_allocated = 0;
}

// Hands out the next zeroed component, or null when the budget is spent or memory runs out. Slots
// are never given back, so a component that its caller then abandons still counts against the
// budget.
demangle_component *d_make_empty(d_parse_info *di) {
  if (di->next_comp >= di->num_comps)
    return nullptr;
  int slot = di->next_comp % d_chunk_size;
  // Slot 0 means the newest chunk is full or that there is none yet. A new chunk goes to the head
  // of the list instead of enlarging an old one, so pointers to components handed out earlier stay
  // valid.
  if (slot == 0) {
    auto *chunk = static_cast<d_component_chunk *>(malloc(sizeof(d_component_chunk)));
    if (!chunk)
      return nullptr;
    chunk->next = di->chunks;
    di->chunks = chunk;
  }
  // Counted only after the allocation succeeded; otherwise the next call would compute a nonzero
  // slot and index into a chunk that does not exist.
  ++di->next_comp;
  demangle_component *p = &di->chunks->comps[slot];
  // The memory comes from malloc and is not cleared. Callers rely on the zeroes, for example
  // d_cv_qualifiers, which leaves the child link null until the qualified name is known.
  memset(p, 0, sizeof *p);
  return p;
}

// Kinds whose generic construction needs children (see the kind table).
static bool d_needs_both(demangle_component_kind kind) {
  switch (kind) {
  case dc_qual_name:
  case dc_local_name:
  case dc_typed_name:
  case dc_template:
  case dc_construction_vtable:
  case dc_vendor_type_qual:
  case dc_ptrmem_type:
  case dc_vector_type:
  case dc_unary:
  case dc_binary:
  case dc_binary_args:
  case dc_trinary:
  case dc_trinary_arg1:
  case dc_literal:
  case dc_literal_neg:
  case dc_compound_name:
  case dc_clone:
  case dc_tagged_name:
  case dc_fold_left:
  case dc_fold_right: return true;
  default: return false;
  }
}

// Kinds with one mandatory child on the left. A kind in neither this list nor the one above, such
// as an argument list, is accepted by d_make_comp even with null children, so its callers must
// check them.
static bool d_needs_left(demangle_component_kind kind) {
  switch (kind) {
  case dc_vtable:
  case dc_vtt:
  case dc_typeinfo:
  case dc_typeinfo_name:
  case dc_typeinfo_fn:
  case dc_thunk:
  case dc_virtual_thunk:
  case dc_covariant_thunk:
  case dc_java_class:
  case dc_guard:
  case dc_reftemp:
  case dc_hidden_alias:
  case dc_pointer:
  case dc_reference:
  case dc_rvalue_reference:
  case dc_complex:
  case dc_imaginary:
  case dc_vendor_type:
  case dc_cast:
  case dc_nullary:
  case dc_trinary_arg2:
  case dc_java_resource:
  case dc_decltype:
  case dc_global_constructors:
  case dc_global_destructors:
  case dc_transaction_clone:
  case dc_nontransaction_clone:
  case dc_pack_expansion:
  case dc_tls_init:
  case dc_tls_wrapper:
  case dc_template_param_object:
  case dc_nested_expression: return true;
  default: return false;
  }
}

// Builds a node with two children. It refuses a null where the kind needs a child, which lets
// callers pass the result of a parse function straight in: the child's failure becomes the
// parent's without a separate test.
demangle_component *d_make_comp(d_parse_info *di, demangle_component_kind kind, demangle_component *left,
                                demangle_component *right) {
  if (d_needs_both(kind) && (!left || !right))
    return nullptr;
  if (d_needs_left(kind) && !left)
    return nullptr;
  // For these two kinds only the right child is mandatory; the left one may be absent.
  if ((kind == dc_array_type || kind == dc_initializer_list) && !right)
    return nullptr;
  // These kinds keep something other than two child links in the union, such as a name, a number
  // or a table row, so writing the links would give them meaningless contents.
  switch (kind) {
  case dc_name:
  case dc_template_param:
  case dc_function_param:
  case dc_ctor:
  case dc_dtor:
  case dc_sub_std:
  case dc_builtin_type:
  case dc_fixed_type:
  case dc_operator:
  case dc_extended_operator:
  case dc_character:
  case dc_number:
  case dc_lambda:
  case dc_default_arg:
  case dc_unnamed_type: return nullptr;  // filled directly
  default: break;
  }
  demangle_component *p = d_make_empty(di);
  if (p) {
    p->type = kind;
    p->u.s_binary.left = left;
    p->u.s_binary.right = right;
  }
  return p;
}

// Stores the pointer and length without copying or terminating the text, so it can point into the
// middle of the mangled string. An empty name is refused, which is why a length of 0 surfaces as a
// parse failure.
int cplus_demangle_fill_name(demangle_component *p, const char *s, int len) {
  if (!p || !s || len <= 0)
    return 0;
  p->type = dc_name;
  p->u.s_name.s = s;
  p->u.s_name.len = len;
  return 1;
}

int cplus_demangle_fill_extended_operator(demangle_component *p, int args, demangle_component *name) {
  if (!p || args < 0 || !name)
    return 0;
  p->type = dc_extended_operator;
  p->u.s_extended_operator.args = args;
  p->u.s_extended_operator.name = name;
  return 1;
}

// The kind must be 1 to 4, the values d_ctor_dtor_name maps the ABI digits to. A null name is
// refused too, so a constructor with no class name before it fails here.
int cplus_demangle_fill_ctor(demangle_component *p, int kind, demangle_component *name) {
  if (!p || !name || kind < 1 || kind > 4)
    return 0;
  p->type = dc_ctor;
  p->u.s_ctor_dtor.kind = kind;
  p->u.s_ctor_dtor.name = name;
  return 1;
}

int cplus_demangle_fill_dtor(demangle_component *p, int kind, demangle_component *name) {
  if (!p || !name || kind < 1 || kind > 4)
    return 0;
  p->type = dc_dtor;
  p->u.s_ctor_dtor.kind = kind;
  p->u.s_ctor_dtor.name = name;
  return 1;
}

demangle_component *d_make_name(d_parse_info *di, const char *s, int len) {
  demangle_component *p = d_make_empty(di);
  if (!p || !cplus_demangle_fill_name(p, s, len))
    return nullptr;
  return p;
}

demangle_component *d_make_number_comp(d_parse_info *di, demangle_component_kind kind, long n) {
  demangle_component *p = d_make_empty(di);
  if (p) {
    p->type = kind;
    p->u.s_number.number = n;
  }
  return p;
}

demangle_component *d_make_builtin(d_parse_info *di, const demangle_builtin_row *row) {
  demangle_component *p = d_make_empty(di);
  if (p) {
    p->type = dc_builtin_type;
    p->u.s_builtin.type = row;
  }
  return p;
}

static demangle_component *d_make_operator(d_parse_info *di, const demangle_operator_row *row) {
  demangle_component *p = d_make_empty(di);
  if (p) {
    p->type = dc_operator;
    p->u.s_operator.op = row;
  }
  return p;
}

// Only a default argument needs its child here. An unnamed type passes null on purpose, and
// d_lambda checks its parameter list before it calls.
demangle_component *d_make_unary_num(d_parse_info *di, demangle_component_kind kind, demangle_component *sub,
                                     long num) {
  if (kind == dc_default_arg && !sub)
    return nullptr;
  demangle_component *p = d_make_empty(di);
  if (p) {
    p->type = kind;
    p->u.s_unary_num.sub = sub;
    p->u.s_unary_num.num = num;
  }
  return p;
}

static demangle_component *d_make_character(d_parse_info *di, int c) {
  demangle_component *p = d_make_empty(di);
  if (p) {
    p->type = dc_character;
    p->u.s_character.character = c;
  }
  return p;
}

// The text must have static lifetime or at least outlive the tree, since only the pointer is kept;
// d_substitution passes strings of the standard_subs table.
static demangle_component *d_make_sub(d_parse_info *di, const char *text) {
  demangle_component *p = d_make_empty(di);
  if (p) {
    p->type = dc_sub_std;
    p->u.s_name.s = text;
    p->u.s_name.len = static_cast<int>(strlen(text));
  }
  return p;
}

// Appends a candidate that a later "S" sequence can refer to by its index. Order is everything:
// one candidate too many, or one added too late, shifts the meaning of every later reference. Null
// is refused, so a caller may pass an unchecked parse result and test only this answer.
bool d_add_substitution(d_parse_info *di, demangle_component *dc) {
  if (!dc || di->next_sub >= di->num_subs)
    return false;
  if (di->next_sub >= di->subs_allocated) {
    // Grows by doubling from 32 entries, but never past the cap. For a 40-character name the sizes
    // are 32 and then 40.
    int want = di->subs_allocated ? di->subs_allocated * 2 : 32;
    if (want > di->num_subs)
      want = di->num_subs;
    void *p = realloc(di->subs, sizeof(demangle_component *) * static_cast<size_t>(want));
    if (!p)
      return false;
    di->subs = static_cast<demangle_component **>(p);
    di->subs_allocated = want;
  }
  di->subs[di->next_sub++] = dc;
  return true;
}

// These kinds wrap a function name and keep it in their left child, which is how d_encoding,
// has_return_type and is_ctor_or_dtor step through them.
bool d_is_function_qualifier(demangle_component_kind kind) {
  switch (kind) {
  case dc_restrict_this:
  case dc_volatile_this:
  case dc_const_this:
  case dc_reference_this:
  case dc_rvalue_reference_this:
  case dc_noexcept:
  case dc_throw_spec: return true;
  default: return false;
  }
}

// ---------------------------------------------------------------------------
// Numbers, source names and small productions

// A number: an optional "n" and decimal digits (none read as 0). Values
// beyond INT_MAX fail.
bool d_number(d_parse_info *di, long *out) {
  bool negative = false;
  if (d_peek_char(di) == 'n') {
    negative = true;
    d_advance(di, 1);
  }
  long ret = 0;
  while (d_is_digit(d_peek_char(di))) {
    ret = ret * 10 + (d_peek_char(di) - '0');
    // Tested after each digit, not once at the end, so that a long run of digits is stopped as
    // soon as the value leaves the int range. The position is then in the middle of the digits,
    // and callers give up.
    if (ret > INT_MAX)
      return false;
    d_advance(di, 1);
  }
  *out = negative ? -ret : ret;
  return true;
}

// "_" is 0, digits and "_" their value plus 1; -1 on failure.
long d_compact_number(d_parse_info *di) {
  // The shift by one leaves room for the bare underscore as the first value: "_" gives 0, "0_"
  // gives 1 and "5_" gives 6. Since valid results are never negative, -1 is free to mean failure.
  long num;
  if (d_peek_char(di) == '_')
    num = 0;
  else if (d_peek_char(di) == 'n')
    return -1;
  else {
    // The value plus 1 must stay an int.
    if (!d_is_digit(d_peek_char(di)) || !d_number(di, &num) || num >= INT_MAX)
      return -1;
    ++num;
  }
  // Both forms meet here. For a bare "_" the character has only been peeked at so far, so this
  // test is what consumes it; after digits it takes the terminator.
  if (!d_check_char(di, '_'))
    return -1;
  return num;
}

// Nothing, "_" and one digit, or "__" a number and "_".
bool d_discriminator(d_parse_info *di) {
  // A missing discriminator is a success, so a caller may try this after a name without looking
  // ahead. The value is checked but dropped and does not reach the printed name.
  if (d_peek_char(di) != '_')
    return true;
  d_advance(di, 1);
  bool long_form = false;
  if (d_peek_char(di) == '_') {
    long_form = true;
    d_advance(di, 1);
  }
  long num;
  if (!d_number(di, &num) || num < 0)
    return false;
  if (long_form && !d_check_char(di, '_'))
    return false;
  return true;
}

static demangle_component *d_identifier(d_parse_info *di, long len) {
  const char *name = di->n;
  // The length comes from the input itself, so it is compared with what remains before the
  // position moves. "9foo" fails here because only three characters follow the number.
  if (len <= 0 || di->send - name < len)
    return nullptr;
  d_advance(di, static_cast<int>(len));
  // Java names may carry a "$" after the identifier.
  if ((di->options & demangle_java) && d_peek_char(di) == '$')
    d_advance(di, 1);
  // The anonymous namespace is mangled with a name like _GLOBAL__N_1.
  if (len >= 10 && memcmp(name, "_GLOBAL_", 8) == 0 && (name[8] == '.' || name[8] == '_' || name[8] == '$') &&
      name[9] == 'N') {
    static const char anonymous[] = "(anonymous namespace)";
    return d_make_name(di, anonymous, sizeof anonymous - 1);
  }
  return d_make_name(di, name, static_cast<int>(len));
}

// Reads a decimal length and that many characters: "3foo" yields foo.
demangle_component *d_source_name(d_parse_info *di) {
  long len;
  if (!d_is_digit(d_peek_char(di)) || !d_number(di, &len) || len <= 0)
    return nullptr;
  demangle_component *ret = d_identifier(di, len);
  // Remembered because constructors and destructors are mangled without a name of their own;
  // d_ctor_dtor_name takes it from here. Code that reads a name which is no class name must save
  // and restore this field, as d_abi_tags does.
  di->last_name = ret;
  return ret;
}

// "T_" is parameter 0, "TN_" parameter N + 1.
demangle_component *d_template_param(d_parse_info *di) {
  if (!d_check_char(di, 'T'))
    return nullptr;
  long param = d_compact_number(di);
  if (param < 0)
    return nullptr;
  // Inside a lambda's parameter list the index has been read to advance the input, but it is
  // dropped, since the parameter has no argument to be replaced by and prints as auto.
  if (di->in_lambda_signature) {
    static const char auto_name[] = "auto";
    return d_make_name(di, auto_name, 4);
  }
  return d_make_number_comp(di, dc_template_param, param);
}

// ---------------------------------------------------------------------------
// Operator names

static const demangle_operator_row *d_find_operator(const demangle_operator_row *table, int count, char c1, char c2) {
  int low = 0, high = count;
  while (low < high) {
    int mid = low + (high - low) / 2;
    const demangle_operator_row *p = &table[mid];
    if (c1 == p->code[0] && c2 == p->code[1])
      return p;
    if (c1 < p->code[0] || (c1 == p->code[0] && c2 < p->code[1]))
      high = mid;
    else
      low = mid + 1;
  }
  return nullptr;
}

// Takes two characters and decides among three forms: a vendor operator, a conversion operator, or
// a code in one of the tables.
demangle_component *d_operator_name(d_parse_info *di) {
  char c1 = d_next_char(di);
  char c2 = d_next_char(di);
  // The digit after "v" is the operand count and the name follows with its own length. In "v23foo"
  // the 2 is the count and "3foo" the name, so the result is operator foo with two arguments.
  if (c1 == 'v' && d_is_digit(c2)) {
    demangle_component *name = d_source_name(di);
    demangle_component *p = d_make_empty(di);
    if (!p || !cplus_demangle_fill_extended_operator(p, c2 - '0', name))
      return nullptr;
    return p;
  }
  if (c1 == 'c' && c2 == 'v') {
    bool was_conversion = di->is_conversion;
    // Template arguments after the type of a conversion operator belong to
    // the operator, not to a template parameter naming the type.
    di->is_conversion = !di->is_expression;
    demangle_component *type = cplus_demangle_type(di);
    // Restored before the result is looked at, so the flag is right again on failure too and for
    // conversions nested in one another.
    di->is_conversion = was_conversion;
    return d_make_comp(di, dc_cast, type, nullptr);
  }
  const demangle_operator_row *row = d_find_operator(cplus_demangle_operators, cplus_demangle_operator_count, c1, c2);
  if (!row)
    row = d_find_operator(d_extra_operators, d_extra_operator_count, c1, c2);
  if (!row)
    return nullptr;
  return d_make_operator(di, row);
}

// ---------------------------------------------------------------------------
// Names

static demangle_component *d_ctor_dtor_name(d_parse_info *di) {
  // Reads the two-character code of a constructor or destructor and attaches the last name read.
  // In "N1AC1E" that name is A, so the node prints as a constructor of A.
  char c = d_next_char(di);
  char k = d_next_char(di);
  int kind;
  if (c == 'C') {
    bool inheriting = false;
    if (k == 'I') {
      inheriting = true;
      k = d_next_char(di);
    }
    // The ABI digit is not the stored kind: 1, 2 and 3 keep their value, but 5 becomes 4.
    switch (k) {
    case '1': kind = 1; break;
    case '2': kind = 2; break;
    case '3': kind = 3; break;
    case '5': kind = 4; break;
    default: return nullptr;
    }
    // An inheriting constructor names the base class it inherits from.
    if (inheriting && !cplus_demangle_type(di))
      return nullptr;
    demangle_component *p = d_make_empty(di);
    if (!p || !cplus_demangle_fill_ctor(p, kind, di->last_name))
      return nullptr;
    return p;
  }
  // Destructor digits start at 0, so they are shifted by one: "D0" is stored as kind 1, "D1" as 2
  // and "D2" as 3, while "D5" becomes 4. A stored kind is therefore never 0, which the predicates
  // at the end of the tree walk use to mean no match.
  switch (k) {
  case '0': kind = 1; break;
  case '1': kind = 2; break;
  case '2': kind = 3; break;
  case '5': kind = 4; break;
  default: return nullptr;
  }
  demangle_component *p = d_make_empty(di);
  if (!p || !cplus_demangle_fill_dtor(p, kind, di->last_name))
    return nullptr;
  return p;
}

// Reads the rest of a closure type: optional template parameter declarations, the parameter list,
// "E" and a compact number. "UlvE_" has number 0 and "UlvE0_" has number 1, which tells apart the
// lambdas of one scope.
static demangle_component *d_lambda(d_parse_info *di) {
  d_advance(di, 2);  // "Ul"
  // Template parameter declarations of a generic lambda carry no text of
  // their own: the parameters they declare print as auto.
  while (d_peek_char(di) == 'T' &&
         (d_peek_next_char(di) == 'y' || d_peek_next_char(di) == 'n' || d_peek_next_char(di) == 't')) {
    char k = d_peek_next_char(di);
    d_advance(di, 2);
    // A non-type parameter is followed by its type. The type is read only to get past it, since
    // the declaration leaves nothing in the tree.
    if (k == 'n' && !cplus_demangle_type(di))
      return nullptr;
    if (k == 't')
      return nullptr;
  }
  // The parameters of a generic lambda are its template parameters: they
  // print as declared, auto.
  bool was_lambda = di->in_lambda_signature;
  // Makes d_template_param answer auto while the list is read. The old value is saved because a
  // lambda may sit within the signature of another, and it is put back before any failure return.
  di->in_lambda_signature = true;
  demangle_component *params = d_parmlist(di);
  di->in_lambda_signature = was_lambda;
  if (!params || !d_check_char(di, 'E'))
    return nullptr;
  long num = d_compact_number(di);
  if (num < 0)
    return nullptr;
  // The closure type is a candidate as the prefix or type it is part of,
  // never on its own (the compilers do not count it twice).
  // A constructor of the closure names the closure.
  di->last_name = d_make_unary_num(di, dc_lambda, params, num);
  return di->last_name;
}

// Like a lambda without a parameter list: "Ut_" is number 0 and "Ut0_" is number 1. The child
// stays null, which d_make_unary_num permits for this kind.
static demangle_component *d_unnamed_type(d_parse_info *di) {
  d_advance(di, 2);  // "Ut"
  long num = d_compact_number(di);
  if (num < 0)
    return nullptr;
  // A constructor of the unnamed type names the type.
  di->last_name = d_make_unary_num(di, dc_unnamed_type, nullptr, num);
  return di->last_name;
}

// "B" source-name, repeated: the ABI tags of a name. The tag is no class
// name for a following constructor.
static demangle_component *d_abi_tags(d_parse_info *di, demangle_component *dc) {
  demangle_component *hold_last_name = di->last_name;
  // Each tag wraps the result so far, so "3fooB1aB1b" becomes foo tagged a, and that tagged b. If
  // a tag cannot be read, d_make_comp returns null and the loop ends on it.
  while (dc && d_peek_char(di) == 'B') {
    d_advance(di, 1);
    demangle_component *tag = d_source_name(di);
    dc = d_make_comp(di, dc_tagged_name, dc, tag);
  }
  // Reading a tag overwrote the last name. Without this, a constructor after a tagged class would
  // be named after the tag.
  di->last_name = hold_last_name;
  return dc;
}

// "DC" source-name+ "E": a structured binding declaration.
static demangle_component *d_structured_binding(d_parse_info *di) {
  d_advance(di, 2);
  demangle_component *list = nullptr, **tail = &list;
  // At least one name is needed, hence the test at the end. If the input stops before "E",
  // d_source_name finds no digit and ends the loop with a failure.
  do {
    demangle_component *name = d_source_name(di);
    *tail = d_make_comp(di, dc_arglist, name, nullptr);
    // The argument list kind accepts a null child, so d_make_comp does not catch a failed name and
    // it has to be tested here.
    if (!name || !*tail)
      return nullptr;
    // Points at the link where the next list node goes, so the names stay in input order without
    // walking the list.
    tail = &(*tail)->u.s_binary.right;
  } while (d_peek_char(di) != 'E');
  d_advance(di, 1);
  return d_make_comp(di, dc_structured_binding, list, nullptr);
}

// Chooses the production by one or two characters of lookahead. It adds no substitution candidate
// itself; d_prefix and d_name do that, because only they know what follows.
demangle_component *d_unqualified_name(d_parse_info *di) {
  D_DEPTH_GUARD(di);
  demangle_component *ret;
  char peek = d_peek_char(di);
  if (d_is_digit(peek))
    ret = d_source_name(di);
  else if (d_is_lower(peek)) {
    ret = d_operator_name(di);
    // A literal operator is the one table operator that needs more input: its suffix follows as a
    // source name and becomes the right child.
    if (ret && ret->type == dc_operator && strcmp(ret->u.s_operator.op->code, "li") == 0)
      ret = d_make_comp(di, dc_unary, ret, d_source_name(di));
  } else if (peek == 'D' && d_peek_next_char(di) == 'C')
    ret = d_structured_binding(di);
  else if (peek == 'C' || peek == 'D')
    ret = d_ctor_dtor_name(di);
  else if (peek == 'L') {
    // The "L" marks internal linkage. It leaves no trace in the tree, and neither does the
    // discriminator that may follow the name.
    d_advance(di, 1);
    ret = d_source_name(di);
    if (!ret || !d_discriminator(di))
      return nullptr;
  } else if (peek == 'U') {
    if (d_peek_next_char(di) == 'l')
      ret = d_lambda(di);
    else if (d_peek_next_char(di) == 't')
      ret = d_unnamed_type(di);
    else
      return nullptr;
  } else
    return nullptr;
  if (ret && d_peek_char(di) == 'B')
    ret = d_abi_tags(di, ret);
  return ret;
}

// "S" and a sequence number, or a standard substitution.
demangle_component *d_substitution(d_parse_info *di, bool prefix) {
  if (!d_check_char(di, 'S'))
    return nullptr;
  char c = d_next_char(di);
  if (c == '_' || d_is_digit(c) || d_is_upper(c)) {
    long id = 0;
    // The number is in base 36 and, as with compact numbers, shifted by one: "S_" is entry 0,
    // "S0_" is 1, "SA_" is 10 + 1 = 11 and "S10_" is 36 + 1 = 37.
    if (c != '_') {
      do {
        int digit;
        if (d_is_digit(c))
          digit = c - '0';
        else if (d_is_upper(c))
          digit = c - 'A' + 10;
        else
          return nullptr;
        // Tested before multiplying, so that the new value cannot exceed INT_MAX.
        if (id > (INT_MAX - digit) / 36)
          return nullptr;
        id = id * 36 + digit;
        c = d_next_char(di);
      } while (c != '_');
      ++id;
    }
    // A reference may only point backwards, to an entry that already exists. This also keeps the
    // read below inside the filled part of the table.
    if (id >= di->next_sub)
      return nullptr;
    // The component itself is returned, not a copy, so one component can have several parents in
    // the tree. Changing it in place would show wherever it is used.
    return di->subs[id];
  }
  bool verbose = (di->options & demangle_verbose) != 0;
  // A constructor is named after the real class template, not the alias. For "NSsC1E" the full
  // text is chosen, so the prefix reads std::basic_string<...> and matches the constructor name
  // basic_string.
  if (!verbose && prefix) {
    char peek = d_peek_char(di);
    if (peek == 'C' || peek == 'D')
      verbose = true;
  }
  for (int i = 0; i < d_standard_sub_count; ++i) {
    const standard_sub_row *row = &standard_subs[i];
    if (row->code != c)
      continue;
    // The fixed abbreviations do not pass through d_source_name, so the name for a following
    // constructor or destructor is set here. The row for plain std has none and leaves the field
    // alone.
    if (row->last_name) {
      di->last_name = d_make_name(di, row->last_name, static_cast<int>(strlen(row->last_name)));
      if (!di->last_name)
        return nullptr;
    }
    return d_make_sub(di, verbose ? row->full_text : row->simple_text);
  }
  return nullptr;
}

// "r", "V", "K" in any run; the slot where the qualified thing goes.
demangle_component **d_cv_qualifiers(d_parse_info *di, demangle_component **pret, bool member_fn) {
  demangle_component **pstart = pret;
  char peek = d_peek_char(di);
  while (peek == 'r' || peek == 'V' || peek == 'K') {
    demangle_component_kind kind;
    d_advance(di, 1);
    if (peek == 'r')
      kind = member_fn ? dc_restrict_this : dc_restrict;
    else if (peek == 'V')
      kind = member_fn ? dc_volatile_this : dc_volatile;
    else
      kind = member_fn ? dc_const_this : dc_const;
    demangle_component *q = d_make_empty(di);
    if (!q)
      return nullptr;
    q->type = kind;
    *pret = q;
    pret = &q->u.s_binary.left;
    peek = d_peek_char(di);
  }
  // Qualifiers directly before a function type apply to its object.
  if (!member_fn && d_at_function_type(di)) {
    while (pstart != pret) {
      switch ((*pstart)->type) {
      case dc_restrict: (*pstart)->type = dc_restrict_this; break;
      case dc_volatile: (*pstart)->type = dc_volatile_this; break;
      case dc_const: (*pstart)->type = dc_const_this; break;
      default: break;
      }
      pstart = &(*pstart)->u.s_binary.left;
    }
  }
  return pret;
}

// "R" or "O" as the ref-qualifier of a member function, wrapping nothing yet.
static demangle_component *d_ref_qualifier(d_parse_info *di) {
  char peek = d_peek_char(di);
  if (peek != 'R' && peek != 'O')
    return nullptr;
  d_advance(di, 1);
  demangle_component *q = d_make_empty(di);
  if (q)
    q->type = peek == 'R' ? dc_reference_this : dc_rvalue_reference_this;
  return q;
}

// Reads the parts of a nested name up to its "E", which is left for the caller, and folds them to
// the left: "1A1B1f" becomes (A::B)::f. Each longer prefix is registered on the way as a candidate
// for later references.
static demangle_component *d_prefix(d_parse_info *di) {
  demangle_component *ret = nullptr;
  for (;;) {
    char peek = d_peek_char(di);
    // The input ended before the closing "E", so the nested name is incomplete.
    if (peek == '\0')
      return nullptr;
    demangle_component_kind comb = dc_qual_name;
    demangle_component *dc;
    // A decltype is a candidate as the type it is, not a second time here.
    bool already_candidate = false;
    if (peek == 'D' && (d_peek_next_char(di) == 'T' || d_peek_next_char(di) == 't')) {
      dc = cplus_demangle_type(di);
      // This holds only when the decltype starts the name. After an earlier part, the joined name
      // is a new entity and has to be registered.
      already_candidate = !ret;
    } else if (d_is_digit(peek) || d_is_lower(peek) || peek == 'C' || peek == 'U' || peek == 'L' || peek == 'D')
      dc = d_unqualified_name(di);
    else if (peek == 'S')
      dc = d_substitution(di, true);
    else if (peek == 'I') {
      // Template arguments need a name to apply to, so they cannot come first.
      if (!ret)
        return nullptr;
      comb = dc_template;
      dc = d_template_args(di);
    } else if (peek == 'T')
      dc = d_template_param(di);
    else if (peek == 'E')
      return ret;
    else if (peek == 'M') {
      // The closure scope of a lambda in a member initializer.
      if (!ret)
        return nullptr;
      d_advance(di, 1);
      continue;
    } else
      return nullptr;
    if (!dc)
      return nullptr;
    ret = ret ? d_make_comp(di, comb, ret, dc) : dc;
    if (!ret)
      return nullptr;
    // An "S" part came from the table or is a fixed abbreviation and must not be counted again.
    // Before "E" the name is complete, and registering it is left to the caller. In "N1A1fE", A
    // becomes a candidate because "1" follows it, but A::f does not.
    if (peek != 'S' && !already_candidate && d_peek_char(di) != 'E' && !d_add_substitution(di, ret))
      return nullptr;
  }
}

static demangle_component *d_nested_name(d_parse_info *di) {
  if (!d_check_char(di, 'N'))
    return nullptr;
  demangle_component *ret = nullptr;
  // The qualifiers come first in the input but wrap the whole name, so a slot is kept for the name
  // that d_prefix reads later.
  demangle_component **pret = d_cv_qualifiers(di, &ret, true);
  if (!pret)
    return nullptr;
  demangle_component *rqual = d_ref_qualifier(di);
  // One ref-qualifier was taken above if there was one; a second in a row is an error.
  if (d_peek_char(di) == 'R' || d_peek_char(di) == 'O')
    return nullptr;
  *pret = d_prefix(di);
  if (!*pret)
    return nullptr;
  // The ref-qualifier prints after the cv-qualifiers.
  if (rqual) {
    // For "NKR1A1fE" the const node already wraps A::f, and the reference node now wraps the const
    // node, becoming the new root.
    rqual->u.s_binary.left = ret;
    ret = rqual;
  }
  if (!d_check_char(di, 'E'))
    return nullptr;
  return ret;
}

static demangle_component *d_local_name(d_parse_info *di) {
  if (!d_check_char(di, 'Z'))
    return nullptr;
  // Read as an inner encoding, so the enclosing function keeps its parameters whatever the options
  // say.
  demangle_component *function = d_encoding(di, false);
  if (!function || !d_check_char(di, 'E'))
    return nullptr;
  demangle_component *name;
  if (d_peek_char(di) == 's') {
    d_advance(di, 1);
    if (!d_discriminator(di))
      return nullptr;
    static const char literal[] = "string literal";
    name = d_make_name(di, literal, sizeof literal - 1);
  } else {
    long num = -1;
    // An entity inside a default argument: "d_" gives number 0 and "d0_" gives 1. The initial -1
    // stands for no such scope, so 0 remains usable.
    if (d_peek_char(di) == 'd') {
      d_advance(di, 1);
      num = d_compact_number(di);
      if (num < 0)
        return nullptr;
    }
    name = d_name(di);
    // Lambdas and unnamed types carry their own sequence number, so no discriminator is looked for
    // after them. A null name passes through here and is refused by the constructors below.
    if (name && name->type != dc_lambda && name->type != dc_unnamed_type && !d_discriminator(di))
      return nullptr;
    if (num >= 0)
      name = d_make_unary_num(di, dc_default_arg, name, num);
  }
  return d_make_comp(di, dc_local_name, function, name);
}

// Reads a whole name with any template arguments. Nested and local names have their own
// productions; the rest are a substitution, a name in std or a plain unqualified name.
demangle_component *d_name(d_parse_info *di) {
  D_DEPTH_GUARD(di);
  char peek = d_peek_char(di);
  demangle_component *dc;
  switch (peek) {
  case 'N': return d_nested_name(di);
  case 'Z': return d_local_name(di);
  case 'S': {
    bool subst = false;
    // "St" is a scope that an unqualified name must follow, so it is handled here and not by
    // d_substitution. Everything else after "S" stands for a finished component.
    if (d_peek_next_char(di) != 't') {
      dc = d_substitution(di, false);
      subst = true;
    } else {
      d_advance(di, 2);
      static const char std_name[] = "std";
      dc = d_make_comp(di, dc_qual_name, d_make_name(di, std_name, 3), d_unqualified_name(di));
    }
    if (!dc)
      return nullptr;
    if (d_peek_char(di) == 'I') {
      // The template name is a candidate before its arguments are read, because candidates inside
      // the arguments get higher numbers. A name from d_substitution is not added a second time.
      if (!subst && !d_add_substitution(di, dc))
        return nullptr;
      dc = d_make_comp(di, dc_template, dc, d_template_args(di));
    }
    return dc;
  }
  default:
    dc = d_unqualified_name(di);
    if (dc && d_peek_char(di) == 'I') {
      // In "3fooIiE" foo must enter the table before d_template_args runs, for the same reason as
      // above; a name without arguments is not registered here.
      if (!d_add_substitution(di, dc))
        return nullptr;
      dc = d_make_comp(di, dc_template, dc, d_template_args(di));
    }
    return dc;
  }
}

// ---------------------------------------------------------------------------
// Encodings and special names

// Whether the name is a constructor, destructor or conversion operator.
static bool is_ctor_dtor_or_conversion(const demangle_component *dc) {
  // The walk is bounded by a counter instead of by recursion; a chain longer than the limit simply
  // counts as no match.
  for (int guard = 0; dc && guard < d_max_recursion; ++guard) {
    switch (dc->type) {
    case dc_qual_name:
    case dc_local_name: dc = dc->u.s_binary.right; break;
    case dc_tagged_name: dc = dc->u.s_binary.left; break;
    case dc_ctor:
    case dc_dtor:
    case dc_cast: return true;
    default: return false;
    }
  }
  return false;
}

// Whether a function of this name carries its return type: templates do,
// unless they are constructors, destructors or conversion operators.
static bool has_return_type(const demangle_component *dc) {
  for (int guard = 0; dc && guard < d_max_recursion; ++guard) {
    switch (dc->type) {
    case dc_local_name: dc = dc->u.s_binary.right; break;
    // The template node is the outermost one for a name like A::f<int>, so the kind of function
    // has to be sought in its left child.
    case dc_template: return !is_ctor_dtor_or_conversion(dc->u.s_binary.left);
    default:
      if (!d_is_function_qualifier(dc->type))
        return false;
      dc = dc->u.s_binary.left;
      break;
    }
  }
  return false;
}

// "h" number "_" or "v" number "_" number "_"; the offsets are not kept.
static bool d_call_offset(d_parse_info *di, char c) {
  // A caller that has already consumed the letter passes it in; the covariant case passes zero,
  // and the letter is read here.
  if (c == '\0')
    c = d_next_char(di);
  long offset;
  if (c == 'h') {
    if (!d_number(di, &offset))
      return false;
  } else if (c == 'v') {
    if (!d_number(di, &offset) || !d_check_char(di, '_') || !d_number(di, &offset))
      return false;
  } else
    return false;
  return d_check_char(di, '_');
}

// A Java resource: the pieces of its name joined left to right.
static demangle_component *d_java_resource(d_parse_info *di) {
  long len;
  if (!d_number(di, &len) || len <= 1 || !d_check_char(di, '_'))
    return nullptr;
  // The length in the input counts the underscore just consumed, so one less remains for the name:
  // "4_abc" leaves the three characters abc.
  --len;
  if (di->send - di->n < len)
    return nullptr;
  const char *p = di->n;
  const char *end = p + len;
  d_advance(di, static_cast<int>(len));
  demangle_component *ret = nullptr;
  while (p < end) {
    demangle_component *next;
    // A "$" starts a two-character escape for a character that cannot stand in a symbol: "a$Sb"
    // gives the pieces a, / and b. Runs without a "$" become name pieces that point into the
    // input.
    if (*p == '$') {
      if (end - p < 2)
        return nullptr;
      switch (p[1]) {
      case 'S': next = d_make_character(di, '/'); break;
      case '_': next = d_make_character(di, '.'); break;
      case '$': next = d_make_character(di, '$'); break;
      default: return nullptr;
      }
      p += 2;
    } else {
      const char *q = p;
      while (q < end && *q != '$')
        ++q;
      next = d_make_name(di, p, static_cast<int>(q - p));
      p = q;
    }
    if (!next)
      return nullptr;
    ret = ret ? d_make_comp(di, dc_compound_name, ret, next) : next;
    if (!ret)
      return nullptr;
  }
  return d_make_comp(di, dc_java_resource, ret, nullptr);
}

// Reads names of things the compiler makes itself, such as vtables, guards and thunks. Most cases
// pass a parsed child directly to d_make_comp, which turns a null child into a failure.
static demangle_component *d_special_name(d_parse_info *di) {
  char c = d_next_char(di);
  if (c == 'T') {
    switch (d_next_char(di)) {
    case 'V': return d_make_comp(di, dc_vtable, cplus_demangle_type(di), nullptr);
    case 'T': return d_make_comp(di, dc_vtt, cplus_demangle_type(di), nullptr);
    case 'I': return d_make_comp(di, dc_typeinfo, cplus_demangle_type(di), nullptr);
    case 'S': return d_make_comp(di, dc_typeinfo_name, cplus_demangle_type(di), nullptr);
    case 'F': return d_make_comp(di, dc_typeinfo_fn, cplus_demangle_type(di), nullptr);
    case 'J': return d_make_comp(di, dc_java_class, cplus_demangle_type(di), nullptr);
    case 'W': return d_make_comp(di, dc_tls_wrapper, d_name(di), nullptr);
    case 'A': return d_make_comp(di, dc_template_param_object, d_template_arg(di), nullptr);
    case 'H': return d_make_comp(di, dc_tls_init, d_name(di), nullptr);
    case 'h':
      if (!d_call_offset(di, 'h'))
        return nullptr;
      return d_make_comp(di, dc_thunk, d_encoding(di, false), nullptr);
    case 'v':
      if (!d_call_offset(di, 'v'))
        return nullptr;
      return d_make_comp(di, dc_virtual_thunk, d_encoding(di, false), nullptr);
    case 'c':
      if (!d_call_offset(di, '\0') || !d_call_offset(di, '\0'))
        return nullptr;
      return d_make_comp(di, dc_covariant_thunk, d_encoding(di, false), nullptr);
    case 'C': {
      demangle_component *derived = cplus_demangle_type(di);
      long offset;
      if (!d_number(di, &offset) || offset < 0 || !d_check_char(di, '_'))
        return nullptr;
      demangle_component *base = cplus_demangle_type(di);
      // The input names the derived class first, but the node keeps the base on the left. A failed
      // derived type is only noticed here, by the check for both children.
      return d_make_comp(di, dc_construction_vtable, base, derived);
    }
    default: return nullptr;
    }
  }
  if (c == 'G') {
    switch (d_next_char(di)) {
    case 'V': return d_make_comp(di, dc_guard, d_name(di), nullptr);
    case 'R': {
      demangle_component *name = d_name(di);
      if (!name)
        return nullptr;
      // The sequence number of the temporary: decimal digits, or the
      // base-36 form of the current grammar ended by "_".
      long num = 0;
      // Overflow is recorded and not an immediate failure, because only the character after the
      // run tells which form this is, and the decimal form is read again from the start.
      bool overflow = false;
      const char *start = di->n;
      while (d_is_digit(d_peek_char(di)) || d_is_upper(d_peek_char(di))) {
        char k = d_peek_char(di);
        long digit = d_is_digit(k) ? k - '0' : k - 'A' + 10;
        if (num > (INT_MAX - digit) / 36)
          overflow = true;
        else
          num = num * 36 + digit;
        d_advance(di, 1);
      }
      if (d_peek_char(di) == '_') {
        if (overflow)
          return nullptr;
        d_advance(di, 1);
        // The underscore alone is 0; otherwise the value is shifted by one, so "0_" is 1 and "Z_"
        // is 35 + 1 = 36.
        num = di->n - 1 == start ? 0 : num + 1;
      } else {
        // Plain decimal form.
        di->n = start;
        if (!d_number(di, &num))
          return nullptr;
      }
      return d_make_comp(di, dc_reftemp, name, d_make_number_comp(di, dc_number, num));
    }
    case 'A': return d_make_comp(di, dc_hidden_alias, d_encoding(di, false), nullptr);
    case 'T':
      switch (d_next_char(di)) {
      case 'n': return d_make_comp(di, dc_nontransaction_clone, d_encoding(di, false), nullptr);
      case '\0': return nullptr;
      default: return d_make_comp(di, dc_transaction_clone, d_encoding(di, false), nullptr);
      }
    case 'r': return d_java_resource(di);
    default: return nullptr;
    }
  }
  return nullptr;
}

// Reads a special name, a variable, or a function with its parameter types. The flag is true only
// for the outermost symbol, where the options may ask for the bare name; inner encodings keep
// their parameters.
demangle_component *d_encoding(d_parse_info *di, bool top_level) {
  D_DEPTH_GUARD(di);
  char peek = d_peek_char(di);
  if (peek == 'G' || peek == 'T')
    return d_special_name(di);
  demangle_component *dc = d_name(di);
  if (!dc)
    return nullptr;
  if (top_level && !(di->options & demangle_params)) {
    // Only the name is wanted: strip the qualifiers of a member function,
    // also those on the entity of a local name.
    while (d_is_function_qualifier(dc->type))
      dc = dc->u.s_binary.left;
    if (dc->type == dc_local_name) {
      demangle_component *dcr = dc->u.s_binary.right;
      while (dcr && d_is_function_qualifier(dcr->type))
        dcr = dcr->u.s_binary.left;
      // The local name node stays and only its entity is replaced, so the enclosing function is
      // still printed.
      dc->u.s_binary.right = dcr;
    }
    return dc;
  }
  peek = d_peek_char(di);
  // A clone suffix may follow a variable name at the top level.
  if (peek == '\0' || peek == 'E' || (top_level && peek == '.'))
    return dc;
  // The mangling does not mark whether a return type comes first, so it is derived from the name.
  // In "1fIiEvi" f is a template, and "v" is its return type and "i" its parameter; in "1fi" the
  // "i" is already a parameter.
  return d_make_comp(di, dc_typed_name, dc, d_bare_function_type(di, has_return_type(dc)));
}

// ".suffix" and ".digits" groups that the compiler appends to a clone.
static demangle_component *d_clone_suffix(d_parse_info *di, demangle_component *encoding) {
  const char *suffix = di->n;
  const char *pend = suffix;
  const char *end = di->send;
  // Looks ahead without moving the position and yields zero at the end, so the tests below cannot
  // read past the input.
  auto at = [end](const char *p) { return p < end ? *p : '\0'; };
  if (at(pend) == '.' && (d_is_lower(at(pend + 1)) || at(pend + 1) == '_')) {
    pend += 2;
    while (d_is_lower(at(pend)) || at(pend) == '_')
      ++pend;
  }
  while (at(pend) == '.' && d_is_digit(at(pend + 1))) {
    pend += 2;
    while (d_is_digit(at(pend)))
      ++pend;
  }
  d_advance(di, static_cast<int>(pend - suffix));
  demangle_component *name = d_make_name(di, suffix, static_cast<int>(pend - suffix));
  return d_make_comp(di, dc_clone, encoding, name);
}

demangle_component *cplus_demangle_mangled_name(d_parse_info *di, int top_level) {
  // Inside a literal the leading underscore may be missing.
  if (!d_check_char(di, '_') && top_level)
    return nullptr;
  if (!d_check_char(di, 'Z'))
    return nullptr;
  demangle_component *p = d_encoding(di, top_level != 0);
  // Without parameters d_encoding stops after the name, so the position may not be at a suffix and
  // none is looked for.
  if (top_level && (di->options & demangle_params)) {
    while (p && d_peek_char(di) == '.' &&
           (d_is_lower(d_peek_next_char(di)) || d_peek_next_char(di) == '_' || d_is_digit(d_peek_next_char(di))))
      p = d_clone_suffix(di, p);
  }
  return p;
}

// ---------------------------------------------------------------------------
// Top level

namespace {
enum class d_kind { mangled, type, global_ctor, global_dtor };
}

// Demangles into the callback; 1 on success, 0 on failure.
static int d_demangle_callback(const char *mangled, int options, demangle_callbackref callback, void *opaque) {
  if (!mangled)
    return 0;
  d_kind kind;
  // Each character is tested only if the ones before it matched, so a short string is never read
  // past its terminator. A string of neither form is refused unless types were asked for;
  // otherwise an ordinary identifier like "i" would come out as int.
  if (mangled[0] == '_' && mangled[1] == 'Z')
    kind = d_kind::mangled;
  else if (strncmp(mangled, "_GLOBAL_", 8) == 0 && (mangled[8] == '.' || mangled[8] == '_' || mangled[8] == '$') &&
           (mangled[9] == 'D' || mangled[9] == 'I') && mangled[10] == '_')
    kind = mangled[9] == 'I' ? d_kind::global_ctor : d_kind::global_dtor;
  else if (options & demangle_types)
    kind = d_kind::type;
  else
    return 0;

  size_t length = strlen(mangled);
  d_parse_info di;
  cplus_demangle_init_info(mangled, options, length, &di);
  demangle_component *dc = nullptr;
  switch (kind) {
  case d_kind::type: dc = cplus_demangle_type(&di); break;
  case d_kind::mangled: dc = cplus_demangle_mangled_name(&di, 1); break;
  case d_kind::global_ctor:
  case d_kind::global_dtor: {
    // Skips the 8 characters of "_GLOBAL_", the separator, the letter and the underscore. In
    // "_GLOBAL__I_foo" the key starts at index 11, with foo.
    di.n = mangled + 11;
    demangle_component *what;
    if (di.n[0] == '_' && di.n[1] == 'Z') {
      d_advance(&di, 2);
      what = d_encoding(&di, false);
    } else {
      what = d_make_name(&di, di.n, static_cast<int>(strlen(di.n)));
      di.n = di.send;
    }
    dc = d_make_comp(&di, kind == d_kind::global_ctor ? dc_global_constructors : dc_global_destructors, what, nullptr);
    // Whatever the key left unread is dropped, so the check for consumed input below does not
    // reject these names.
    di.n = di.send;
    break;
  }
  }
  // With parameters the whole string must be consumed.
  if ((options & demangle_params) && d_peek_char(&di) != '\0')
    dc = nullptr;
  int status = 0;
  if (dc)
    status = d_print_with_limit(options, dc, callback, opaque, d_output_limit(length));
  // Must come after printing, because the tree lives in the chunks freed here.
  cplus_demangle_free_info(&di);
  return status;
}

namespace {
// Output buffer of the string forms. The length leaves out the terminating zero, while the
// capacity has to include it. Once the failure flag is set the buffer is gone and later output is
// discarded.
struct d_growable_string {
  char *buf;
  size_t len;
  size_t alc;
  bool allocation_failure;
};
}  // namespace

static void d_growable_string_resize(d_growable_string *dgs, size_t need) {
  if (dgs->allocation_failure)
    return;
  // Capacities are powers of two from 2 upwards: a need of 13 gives 16. This keeps the number of
  // reallocations low while the printer delivers many small pieces.
  size_t newalc = dgs->alc > 0 ? dgs->alc : 2;
  while (newalc < need)
    newalc <<= 1;
  char *newbuf = static_cast<char *>(realloc(dgs->buf, newalc));
  if (!newbuf) {
    // A failed realloc leaves the old block allocated, so it is freed here and the fields are
    // reset, which also lets callers free the null pointer without harm.
    free(dgs->buf);
    dgs->buf = nullptr;
    dgs->len = 0;
    dgs->alc = 0;
    dgs->allocation_failure = true;
    return;
  }
  dgs->buf = newbuf;
  dgs->alc = newalc;
}

// The sink of the string forms.
static void d_growable_string_callback_adapter(const char *s, size_t l, void *opaque) {
  auto *dgs = static_cast<d_growable_string *>(opaque);
  // The extra byte is for the terminator, which is rewritten after every piece so that the buffer
  // is a valid string between calls.
  size_t need = dgs->len + l + 1;
  if (need > dgs->alc)
    d_growable_string_resize(dgs, need);
  if (dgs->allocation_failure)
    return;
  memcpy(dgs->buf + dgs->len, s, l);
  dgs->buf[dgs->len + l] = '\0';
  dgs->len += l;
}

// Returns a heap string that the caller must free, or null. Through palc the caller can tell the
// cases apart: 0 for a name that could not be demangled, 1 for lack of memory, and otherwise the
// capacity. The 1 is unambiguous because a real buffer has at least 2 bytes.
char *d_demangle(const char *mangled, int options, size_t *palc) {
  d_growable_string dgs = {nullptr, 0, 0, false};
  int status = d_demangle_callback(mangled, options, d_growable_string_callback_adapter, &dgs);
  if (status == 0) {
    free(dgs.buf);
    if (palc)
      *palc = 0;
    return nullptr;
  }
  // The callback cannot report an error to the printer, so printing may succeed although text was
  // lost; the flag has to be checked separately.
  if (dgs.allocation_failure) {
    if (palc)
      *palc = 1;
    return nullptr;
  }
  if (!dgs.buf) {
    // Printing produced no text at all.
    d_growable_string_resize(&dgs, 1);
    if (dgs.allocation_failure) {
      if (palc)
        *palc = 1;
      return nullptr;
    }
    dgs.buf[0] = '\0';
  }
  if (palc)
    *palc = dgs.alc;
  return dgs.buf;
}

// Prints a tree the caller already has, with the same results through palc as d_demangle. A
// positive estimate only sets the first capacity, rounded up to a power of two, so 100 gives 128;
// a low one costs reallocations but loses nothing.
char *cplus_demangle_print(int options, const demangle_component *dc, int estimate, size_t *palc) {
  d_growable_string dgs = {nullptr, 0, 0, false};
  if (estimate > 0) {
    size_t want = 2;
    while (want < static_cast<size_t>(estimate))
      want <<= 1;
    d_growable_string_resize(&dgs, want);
  }
  int status = cplus_demangle_print_callback(options, dc, d_growable_string_callback_adapter, &dgs);
  if (status == 0 || dgs.allocation_failure) {
    free(dgs.buf);
    if (palc)
      *palc = status == 0 ? 0 : 1;
    return nullptr;
  }
  if (!dgs.buf) {
    d_growable_string_resize(&dgs, 1);
    if (dgs.allocation_failure) {
      if (palc)
        *palc = 1;
      return nullptr;
    }
    dgs.buf[0] = '\0';
  }
  if (palc)
    *palc = dgs.alc;
  return dgs.buf;
}

// The caller owns the returned string; the capacity, and with it the reason for a null, is
// dropped.
char *cplus_demangle_v3(const char *mangled, int options) {
  size_t alc;
  return d_demangle(mangled, options, &alc);
}

char *java_demangle_v3(const char *mangled) {
  size_t alc;
  return d_demangle(mangled, demangle_java | demangle_params | demangle_ret_postfix, &alc);
}

int cplus_demangle_v3_callback(const char *mangled, int options, demangle_callbackref callback, void *opaque) {
  return d_demangle_callback(mangled, options, callback, opaque);
}

int java_demangle_v3_callback(const char *mangled, demangle_callbackref callback, void *opaque) {
  return d_demangle_callback(mangled, demangle_java | demangle_params | demangle_ret_postfix, callback, opaque);
}

// Walks a parsed name to the constructor or destructor it names.
static bool is_ctor_or_dtor(const char *mangled, int *ctor_kind, int *dtor_kind) {
  *ctor_kind = 0;
  *dtor_kind = 0;
  if (!mangled)
    return false;
  d_parse_info di;
  // Only the tree is needed, so nothing is printed and the state is freed below. The kind is
  // copied out as an int before that.
  cplus_demangle_init_info(mangled, demangle_style_zaq_v3, strlen(mangled), &di);
  const demangle_component *dc = cplus_demangle_mangled_name(&di, 1);
  bool ret = false;
  for (int guard = 0; dc && guard < d_max_recursion * 4; ++guard) {
    switch (dc->type) {
    case dc_typed_name:
    case dc_template:
    case dc_tagged_name: dc = dc->u.s_binary.left; break;
    // The entity named by a qualified or local name is its last part, hence the right child; the
    // wrappers above keep the name on the left.
    case dc_qual_name:
    case dc_local_name: dc = dc->u.s_binary.right; break;
    case dc_ctor:
      *ctor_kind = dc->u.s_ctor_dtor.kind;
      ret = true;
      // A null pointer ends the loop, since a break inside the switch leaves only the switch.
      dc = nullptr;
      break;
    case dc_dtor:
      *dtor_kind = dc->u.s_ctor_dtor.kind;
      ret = true;
      dc = nullptr;
      break;
    default:
      if (d_is_function_qualifier(dc->type))
        dc = dc->u.s_binary.left;
      else
        dc = nullptr;
      break;
    }
  }
  cplus_demangle_free_info(&di);
  return ret;
}

// Returns the stored kind, 1 to 4, or 0. For "_ZN1AC1Ev" it is 1. A destructor also makes the walk
// succeed, but leaves this kind at 0, so the answer is still no.
int is_zaq_v3_mangled_ctor(const char *name) {
  int ctor_kind, dtor_kind;
  if (!is_ctor_or_dtor(name, &ctor_kind, &dtor_kind))
    return 0;
  return ctor_kind;
}

// The counterpart for destructors: "_ZN1AD0Ev" gives 1, since digit 0 is stored as kind 1, and a
// constructor gives 0.
int is_zaq_v3_mangled_dtor(const char *name) {
  int ctor_kind, dtor_kind;
  if (!is_ctor_or_dtor(name, &ctor_kind, &dtor_kind))
    return 0;
  return dtor_kind;
}

// ---------------------------------------------------------------------------
// Tables

// Sorted by code for the binary search.
const demangle_operator_row cplus_demangle_operators[] = {
    {"aN", "&=", 2, 2},
    {"aS", "=", 1, 2},
    {"aa", "&&", 2, 2},
    {"ad", "&", 1, 1},
    {"an", "&", 1, 2},
    {"at", "alignof ", 8, 1},
    {"az", "alignof ", 8, 1},
    {"cc", "const_cast", 10, 2},
    {"cl", "()", 2, 2},
    {"cm", ",", 1, 2},
    {"co", "~", 1, 1},
    {"dV", "/=", 2, 2},
    {"da", "delete[] ", 9, 1},
    {"dc", "dynamic_cast", 12, 2},
    {"de", "*", 1, 1},
    {"dl", "delete ", 7, 1},
    {"ds", ".*", 2, 2},
    {"dt", ".", 1, 2},
    {"dv", "/", 1, 2},
    {"eO", "^=", 2, 2},
    {"eo", "^", 1, 2},
    {"eq", "==", 2, 2},
    {"ge", ">=", 2, 2},
    {"gs", "::", 2, 1},
    {"gt", ">", 1, 2},
    {"ix", "[]", 2, 2},
    {"lS", "<<=", 3, 2},
    {"le", "<=", 2, 2},
    {"li", "operator\"\" ", 11, 1},
    {"ls", "<<", 2, 2},
    {"lt", "<", 1, 2},
    {"mI", "-=", 2, 2},
    {"mL", "*=", 2, 2},
    {"mi", "-", 1, 2},
    {"ml", "*", 1, 2},
    {"mm", "--", 2, 1},
    {"na", "new[]", 5, 3},
    {"ne", "!=", 2, 2},
    {"ng", "-", 1, 1},
    {"nt", "!", 1, 1},
    {"nw", "new", 3, 3},
    {"oR", "|=", 2, 2},
    {"oo", "||", 2, 2},
    {"or", "|", 1, 2},
    {"pL", "+=", 2, 2},
    {"pl", "+", 1, 2},
    {"pm", "->*", 3, 2},
    {"pp", "++", 2, 1},
    {"ps", "+", 1, 1},
    {"pt", "->", 2, 2},
    {"qu", "?", 1, 3},
    {"rM", "%=", 2, 2},
    {"rS", ">>=", 3, 2},
    {"rc", "reinterpret_cast", 16, 2},
    {"rm", "%", 1, 2},
    {"rs", ">>", 2, 2},
    {"sc", "static_cast", 11, 2},
    {"st", "sizeof ", 7, 1},
    {"sz", "sizeof ", 7, 1},
    {"tr", "throw", 5, 0},
    {"tw", "throw ", 6, 1},
};
// The count is declared apart from the table and is the upper bound of the binary search, so a row
// added without adjusting it stops the build. The sort order is not checked here.
static_assert(sizeof cplus_demangle_operators / sizeof cplus_demangle_operators[0] == cplus_demangle_operator_count);

// Operators of the current grammar, searched after the table above.
const demangle_operator_row d_extra_operators[] = {
    {"aw", "co_await ", 9, 1}, {"nx", "noexcept", 8, 1}, {"ss", "<=>", 3, 2},
    {"te", "typeid ", 7, 1},   {"ti", "typeid ", 7, 1},
};
const int d_extra_operator_count = sizeof d_extra_operators / sizeof d_extra_operators[0];

// Each row has the letter after "S", the short text, the full text and the name a constructor or
// destructor would use. The letters are searched one by one, so the order of the rows does not
// matter.
const standard_sub_row standard_subs[] = {
    {'t', "std", "std", nullptr},
    {'a', "std::allocator", "std::allocator", "allocator"},
    {'b', "std::basic_string", "std::basic_string", "basic_string"},
    {'s', "std::string", "std::basic_string<char, std::char_traits<char>, std::allocator<char> >", "basic_string"},
    {'i', "std::istream", "std::basic_istream<char, std::char_traits<char> >", "basic_istream"},
    {'o', "std::ostream", "std::basic_ostream<char, std::char_traits<char> >", "basic_ostream"},
    {'d', "std::iostream", "std::basic_iostream<char, std::char_traits<char> >", "basic_iostream"},
};
const int d_standard_sub_count = sizeof standard_subs / sizeof standard_subs[0];
