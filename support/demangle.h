// Demangling: option bits shared by every demangler, and the public entry
// points of the C++ ABI demangler (the styles, cplus_demangle and the
// old-style demangler are declared in support/cplus-dem.h).
#ifndef VY_SUPPORT_DEMANGLE_H
#define VY_SUPPORT_DEMANGLE_H

#include <cstddef>

// The bit set of every demangling call.
using demangle_options = int;

inline constexpr int demangle_none = 0;
inline constexpr int demangle_params = 0x1;        // parameter lists; whole name consumed
inline constexpr int demangle_ansi = 0x2;          // const/volatile of fundamental types
inline constexpr int demangle_java = 0x4;          // Java forms
inline constexpr int demangle_verbose = 0x8;       // full standard substitutions
inline constexpr int demangle_types = 0x10;        // a bare type is accepted
inline constexpr int demangle_ret_postfix = 0x20;  // return type after the parameters
inline constexpr int demangle_ret_drop = 0x40;     // return type not printed

// One style bit per demangling call.
inline constexpr int demangle_style_none = -1;
inline constexpr int demangle_style_auto = 0x100;
inline constexpr int demangle_style_zaq = 0x200;
inline constexpr int demangle_style_lucid = 0x400;
inline constexpr int demangle_style_arm = 0x800;
inline constexpr int demangle_style_hp = 0x1000;
inline constexpr int demangle_style_edg = 0x2000;
inline constexpr int demangle_style_zaq_v3 = 0x4000;
inline constexpr int demangle_style_java = demangle_java;
inline constexpr int demangle_style_vrel = 0x8000;
inline constexpr int demangle_style_mask = 0xff04;  // all style bits and the Java bit

// The printer hands its text to a callback in pieces.
using demangle_callbackref = void (*)(const char *text, size_t length, void *opaque);

// The kinds of the demangler's tree components (see support/cp-demangle.h).
enum demangle_component_kind {
  dc_name,
  dc_qual_name,
  dc_local_name,
  dc_typed_name,
  dc_template,
  dc_template_param,
  dc_function_param,
  dc_ctor,
  dc_dtor,
  dc_vtable,
  dc_vtt,
  dc_construction_vtable,
  dc_typeinfo,
  dc_typeinfo_name,
  dc_typeinfo_fn,
  dc_thunk,
  dc_virtual_thunk,
  dc_covariant_thunk,
  dc_java_class,
  dc_guard,
  dc_reftemp,
  dc_hidden_alias,
  dc_sub_std,
  dc_restrict,
  dc_volatile,
  dc_const,
  dc_restrict_this,
  dc_volatile_this,
  dc_const_this,
  dc_vendor_type_qual,
  dc_pointer,
  dc_reference,
  dc_rvalue_reference,
  dc_complex,
  dc_imaginary,
  dc_builtin_type,
  dc_vendor_type,
  dc_function_type,
  dc_array_type,
  dc_ptrmem_type,
  dc_fixed_type,
  dc_vector_type,
  dc_arglist,
  dc_template_arglist,
  dc_initializer_list,
  dc_operator,
  dc_extended_operator,
  dc_cast,
  dc_nullary,
  dc_unary,
  dc_binary,
  dc_binary_args,
  dc_trinary,
  dc_trinary_arg1,
  dc_trinary_arg2,
  dc_literal,
  dc_literal_neg,
  dc_java_resource,
  dc_compound_name,
  dc_character,
  dc_number,
  dc_decltype,
  dc_global_constructors,
  dc_global_destructors,
  dc_lambda,
  dc_default_arg,
  dc_unnamed_type,
  dc_transaction_clone,
  dc_nontransaction_clone,
  dc_pack_expansion,
  dc_clone,
  // Productions of the current mangling grammar that compilers emit today.
  dc_tagged_name,            // name [abi:tag]
  dc_reference_this,         // member function ref-qualifier &
  dc_rvalue_reference_this,  // member function ref-qualifier &&
  dc_tls_init,               // TLS init function for
  dc_tls_wrapper,            // thread-local wrapper routine for
  dc_template_param_object,  // template parameter object for
  dc_noexcept,               // function type noexcept or throw clause noexcept(expr)
  dc_throw_spec,             // function type noexcept or throw clause throw(types)
  dc_nested_expression,      // a parenthesised operand: sizeof...(pack)
  dc_structured_binding,     // [a, b]
  dc_fold_left,              // (... op pack), (init op ... op pack)
  dc_fold_right,             // (pack op ...), (pack op ... op init)
  dc_kind_count
};

struct demangle_component;
struct demangle_operator_row;
struct demangle_builtin_row;

// Demangles a C++ ABI name: a fresh malloc block, or null.
char *cplus_demangle_v3(const char *mangled, int options);
// The same with the Java options (java, params, ret_postfix).
char *java_demangle_v3(const char *mangled);
// The same, handing the text to the callback; 1 on success, 0 on failure.
int cplus_demangle_v3_callback(const char *mangled, int options, demangle_callbackref callback, void *opaque);
int java_demangle_v3_callback(const char *mangled, demangle_callbackref callback, void *opaque);

// The constructor (1 complete, 2 base, 3 complete allocating, 4 object group)
// or destructor (1 deleting, 2 complete, 3 base, 4 object group) kind of the
// function a mangled name denotes, or 0.
int is_zaq_v3_mangled_ctor(const char *name);
int is_zaq_v3_mangled_dtor(const char *name);

// Fill a caller's component; 1, or 0 when refused.
int cplus_demangle_fill_name(demangle_component *component, const char *text, int length);
int cplus_demangle_fill_extended_operator(demangle_component *component, int operand_count, demangle_component *name);
int cplus_demangle_fill_ctor(demangle_component *component, int kind, demangle_component *name);
int cplus_demangle_fill_dtor(demangle_component *component, int kind, demangle_component *name);

// Prints a tree through a callback (1, or 0 on failure), or into a fresh
// string (null on failure; *size is the allocated size, 1 when memory ran out).
int cplus_demangle_print_callback(int options, const demangle_component *tree, demangle_callbackref callback,
                                  void *opaque);
char *cplus_demangle_print(int options, const demangle_component *tree, int estimate, size_t *size);

#endif
