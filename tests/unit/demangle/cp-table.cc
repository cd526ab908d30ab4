// C++ ABI demangler: a table of names and their printed forms. Each row
// would catch a wrong production, substitution count, declarator order or
// print form; the rows that must fail catch a demangler that accepts
// malformed or truncated names.
#include "support/cp-demangle.h"
#include "support/demangle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// One row of the table. The options are bit flags handed to the demangler unchanged, so the same
// name may appear in several rows: _Z3foov gives foo() with demangle_params and only foo with 0.
struct cp_case {
  const char *mangled;
  int options;
  const char *expected;  // null: the name must not demangle
};

// Turns the C result into a string that can be compared directly. The returned buffer belongs to
// the caller and is freed once copied. A null result becomes the text <null>, the same marker the
// table test puts in for a null expectation, so the two spellings must stay equal.
std::string demangled(const char *mangled, int options) {
  char *out = cplus_demangle_v3(mangled, options);
  if (!out)
    return "<null>";
  std::string s = out;
  free(out);
  return s;
}

// Kept to one letter so that the table rows stay short; rows add further flags to it with |.
constexpr int P = demangle_params;

// Expected texts are exact, spacing included, so "> >" and "decltype (" matter. To read a row,
// take _Z1fIJicEEvDpPT_: J...E makes int and char one argument pack bound to T_, v is the return
// type, and Dp repeats the pattern PT_ for each member, giving void f<int, char>(int*, char*).
// Sequence numbers start one late: _ZGR1x_ has none and is #0, while _ZGR1x0_ is #1. In the same
// way S_ is the first substitution and S0_ the second.
const cp_case cp_cases[] = {
    // Plain and nested names, with and without parameters.
    {"_Z3foov", P, "foo()"},
    {"_Z3foov", 0, "foo"},
    {"_ZN1A1B1fEv", P, "A::B::f()"},
    {"_ZNK1A1fEv", 0, "A::f"},
    {"_ZN12_GLOBAL__N_13fooEv", P, "(anonymous namespace)::foo()"},
    {"_ZN5Outer5InnerIiE1fEv", P, "Outer::Inner<int>::f()"},
    // Constructors and destructors name the class read last.
    {"_ZN3FooC1Ev", P, "Foo::Foo()"},
    {"_ZN3FooC2ERKS_", P, "Foo::Foo(Foo const&)"},
    {"_ZN3FooD0Ev", P, "Foo::~Foo()"},
    {"_ZN3FooD2Ev", P, "Foo::~Foo()"},
    {"_ZNSaIcEC1Ev", P, "std::allocator<char>::allocator()"},
    {"_ZNSdD0Ev", P, "std::basic_iostream<char, std::char_traits<char> >::~basic_iostream()"},
    {"_ZNSsC1Ev", P, "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::basic_string()"},
    {"_ZN1AB5cxx11C1Ev", P, "A[abi:cxx11]::A()"},
    // Standard substitutions, simple and verbose.
    {"_ZSt4cout", P, "std::cout"},
    {"_ZNKSs4sizeEv", P, "std::string::size() const"},
    {"_ZNKSs4sizeEv", P | demangle_verbose,
     "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::size() const"},
    {"_Z1fSs", P, "f(std::string)"},
    {"_Z1fSi", P, "f(std::istream)"},
    {"_Z1fSo", P, "f(std::ostream)"},
    {"_Z1fSd", P, "f(std::iostream)"},
    {"_Z1fSt6vectorIiSaIiEE", P, "f(std::vector<int, std::allocator<int> >)"},
    {"_ZNSt3__16vectorIiNS_9allocatorIiEEE9push_backEOi", P,
     "std::__1::vector<int, std::__1::allocator<int> >::push_back(int&&)"},
    // Templates and back-references.
    {"_Z3fooIiEvT_", P, "void foo<int>(int)"},
    {"_Z1f3FooS_", P, "f(Foo, Foo)"},
    {"_Z1fN1AIN1BIiEEEE", P, "f(A<B<int> >)"},
    {"_Z1fIN1A1BEEvT_", P, "void f<A::B>(A::B)"},
    {"_Z1fI1AIiEJEEvv", P, "void f<A<int> >()"},
    {"_Z1fIJEEvv", P, "void f<>()"},
    {"_Z1fIJicEEvDpT_", P, "void f<int, char>(int, char)"},
    // Empty packs take their separators along, wherever they stand.
    {"_Z1fIJEEvDpT_", P, "void f<>()"},
    {"_Z1fIJEiEvDpT_T0_", P, "void f<int>(int)"},
    {"_Z1fIiJEEvT_DpT0_", P, "void f<int>(int)"},
    {"_Z1fIJicEEvDpPT_", P, "void f<int, char>(int*, char*)"},
    {"_ZN1A1fIJiEEEvDpOT_", P, "void A::f<int>(int&&)"},
    {"_Z1fIRiEvOT_", P, "void f<int&>(int&)"},
    {"_Z1fIOiEvRT_", P, "void f<int&&>(int&)"},
    // A closure is a candidate only as the prefix or type it is part of.
    {"_ZNSt17_Function_handlerIFN4llvm8ExpectedISt10unique_ptrINS0_16CachedFileStreamESt14default_"
     "deleteIS3_EEEEjEZZNS0_10localCacheENS0_5TwineES9_S9_St8functionIFvjS2_INS0_12MemoryBufferES4_"
     "ISB_EEEEENK3$_1clEjNS0_9StringRefEEUlmE_E10_M_managerERSt9_Any_dataRKSK_St18_Manager_"
     "operation",
     P,
     "std::_Function_handler<llvm::Expected<std::unique_ptr<llvm::CachedFileStream, "
     "std::default_delete<llvm::CachedFileStream> > > (unsigned int), llvm::localCache(llvm::Twine, "
     "llvm::Twine, llvm::Twine, std::function<void (unsigned int, std::unique_ptr<llvm::MemoryBuffer, "
     "std::default_delete<llvm::MemoryBuffer> >)>)::$_1::operator()(unsigned int, llvm::StringRef) "
     "const::{lambda(unsigned long)#1}>::_M_manager(std::_Any_data&, std::_Any_data const&, "
     "std::_Manager_operation)"},
    // auto is a builtin type, no candidate.
    {"_ZN4llvm7reverseINS_1AEEEDaOT_PNSt9enable_ifIXsr1BIS2_EE5valueEvE4typeE", P,
     "auto llvm::reverse<llvm::A>(llvm::A&&, std::enable_if<B<llvm::A>::value, void>::type*)"},
    // A decltype prefix is one candidate, not two.
    {"_Z1fIiEvNDTcl1gIT_EEE1xES2_", P, "void f<int>(decltype ((g<int>)())::x, decltype ((g<int>)())::x)"},
    // Function types, pointers, references, arrays, member pointers.
    {"_Z1fPKc", P, "f(char const*)"},
    {"_Z1fPKPKc", P, "f(char const* const*)"},
    {"_Z1fPFviE", P, "f(void (*)(int))"},
    {"_Z1fRFviE", P, "f(void (&)(int))"},
    {"_Z1fRKPFvvE", P, "f(void (* const&)())"},
    {"_Z1fPFPFivEvE", P, "f(int (*(*)())())"},
    {"_Z1fA10_i", P, "f(int [10])"},
    {"_Z1fKA4_i", P, "f(int const [4])"},
    {"_Z1fPA4_i", P, "f(int (*) [4])"},
    {"_Z1fRA4_i", P, "f(int (&) [4])"},
    {"_Z1fPA2_A3_i", P, "f(int (*) [2][3])"},
    {"_Z1fIiEvRAstT__i", P, "void f<int>(int (&) [sizeof (int)])"},
    {"_Z1fM3FooKFviE", P, "f(void (Foo::*)(int) const)"},
    {"_Z1fM3FooFvvE", P, "f(void (Foo::*)())"},
    {"_Z1fM1Ai", P, "f(int A::*)"},
    {"_Z1fM1AKi", P, "f(int const A::*)"},
    {"_Z1fOi", P, "f(int&&)"},
    {"_Z1fROi", P, "f(int&)"},
    {"_Z1fv", P, "f()"},
    {"_Z1fiz", P, "f(int, ...)"},
    {"_Z1fPDoFvvE", P, "f(void (*)() noexcept)"},
    {"_ZNKR1A1fEv", P, "A::f() const &"},
    {"_ZNKO1A1fEv", P, "A::f() const &&"},
    {"_ZNVK1A1fEv", P, "A::f() const volatile"},
    {"_Z1fU3fooi", P, "f(int foo)"},
    {"_Z1fu3foo", P, "f(foo)"},
    {"_Z1fCd", P, "f(double complex)"},
    {"_Z1fGd", P, "f(double imaginary)"},
    {"_Z1fDv4_i", P, "f(int __vector(4))"},
    {"_Z1fDn", P, "f(decltype(nullptr))"},
    {"_Z1fDu", P, "f(char8_t)"},
    {"_Z1fDs", P, "f(char16_t)"},
    {"_Z1fDF16_", P, "f(_Float16)"},
    {"_Z1fDF128_", P, "f(_Float128)"},
    {"_Z1fDFs3s", P, "f(_Sat short _Fract)"},
    {"_Z1fDF1i3s", P, "f(_Sat _Accum)"},
    {"_Z1fe", P, "f(long double)"},
    {"_Z1fo", P, "f(unsigned __int128)"},
    // Operators.
    {"_ZN1AplERKS_", P, "A::operator+(A const&)"},
    {"_ZN1AixEi", P, "A::operator[](int)"},
    {"_ZN1AclEv", P, "A::operator()()"},
    {"_ZN1AcviEv", P, "A::operator int()"},
    {"_ZNK1AcvT_IiEEv", P, "A::operator int<int>() const"},
    {"_ZdlPv", P, "operator delete(void*)"},
    {"_Znwm", P, "operator new(unsigned long)"},
    {"_ZN1AaSEOS_", P, "A::operator=(A&&)"},
    {"_Zli4_fooPKc", P, "operator\"\" _foo(char const*)"},
    {"_ZN1Av11fEv", P, "A::operator f()"},
    {"_ZN4llvmlsINS_1AEEERNS_11raw_ostreamES3_RKT_", P,
     "llvm::raw_ostream& llvm::operator<< <llvm::A>(llvm::raw_ostream&, llvm::A const&)"},
    // Literals.
    {"_Z1fILi5EEvv", P, "void f<5>()"},
    {"_Z1fILin5EEvv", P, "void f<-5>()"},
    {"_Z1fILj5EEvv", P, "void f<5u>()"},
    {"_Z1fILl5EEvv", P, "void f<5l>()"},
    {"_Z1fILm5EEvv", P, "void f<5ul>()"},
    {"_Z1fILx5EEvv", P, "void f<5ll>()"},
    {"_Z1fILy5EEvv", P, "void f<5ull>()"},
    {"_Z1fILb1EEvv", P, "void f<true>()"},
    {"_Z1fILb0EEvv", P, "void f<false>()"},
    {"_Z1fILc65EEvv", P, "void f<(char)65>()"},
    {"_Z1fILd3ff0000000000000EEvv", P, "void f<(double)[3ff0000000000000]>()"},
    {"_Z1fIXadL_Z1gvEEEvv", P, "void f<&(g())>()"},
    {"_ZN1AIXadL_ZN1B1fEvEEE1gEv", P, "A<&B::f>::g()"},
    // Expressions.
    {"_Z1fIiEDTplfp_fp0_ET_S1_", P, "decltype ({parm#1}+{parm#2}) f<int>(int, int)"},
    {"_Z1fIiEvDTstT_E", P, "void f<int>(decltype (sizeof (int)))"},
    {"_Z1fIiEvDTszfp_E", P, "void f<int>(decltype (sizeof {parm#1}))"},
    {"_Z1fIiEvDTcvT_fp_E", P, "void f<int>(decltype ((int){parm#1}))"},
    {"_Z1fIiEvDTnw_T_EE", P, "void f<int>(decltype (new int))"},
    {"_Z1fIiEvDTnw_T_piLi1EEE", P, "void f<int>(decltype (new int(1)))"},
    {"_Z1fIiEvDTdtfp_1xE", P, "void f<int>(decltype ({parm#1}.x))"},
    {"_Z1fIiEvDTptfp_1xE", P, "void f<int>(decltype ({parm#1}->x))"},
    {"_Z1fIiEvDTqultfp_Li0ELi1ELi2EE", P, "void f<int>(decltype (({parm#1}<(0))?(1) : (2)))"},
    {"_Z1fIiEvDTgtfp_Li0EE", P, "void f<int>(decltype (({parm#1}>(0))))"},
    {"_Z1fIiEvDTixfp_Li0EE", P, "void f<int>(decltype ({parm#1}[0]))"},
    {"_Z1fIiEvDTclL_Z1gvEEE", P, "void f<int>(decltype (g()))"},
    {"_Z1fIiEvDTscPiLi0EE", P, "void f<int>(decltype (static_cast<int*>(0)))"},
    {"_Z1fIiEvDTppfp_E", P, "void f<int>(decltype ({parm#1}++))"},
    {"_Z1fIiEvDTpp_fp_E", P, "void f<int>(decltype (++{parm#1}))"},
    {"_Z1fIiEvDTsrT_1xE", P, "void f<int>(decltype (int::x))"},
    {"_Z1fIiEvDTtlT_EE", P, "void f<int>(decltype (int{}))"},
    {"_Z1fIJicEEvPAsZT__i", P, "void f<int, char>(int (*) [sizeof...(int, char)])"},
    {"_Z4sum2IJidEEDTfrplfp_EDpT_", P, "decltype (({parm#1} + ...)) sum2<int, double>(int, double)"},
    {"_Z1fIJiEEDTflplfp_EDpT_", P, "decltype ((... + {parm#1})) f<int>(int)"},
    {"_Z1fIJiEEDTfLplLi0Efp_EDpT_", P, "decltype (((0) + ... + {parm#1})) f<int>(int)"},
    {"_Z1fIJiEEDTfRplfp_Li0EEDpT_", P, "decltype (({parm#1} + ... + (0))) f<int>(int)"},
    {"_ZN1A1fIiEEDtcl1gIT_EEEv", P, "decltype ((g<int>)()) A::f<int>()"},
    // Lambdas and unnamed types.
    {"_ZZ4mainENKUliE_clEi", P, "main::{lambda(int)#1}::operator()(int) const"},
    {"_ZZ4mainENKUlvE0_clEv", P, "main::{lambda()#2}::operator()() const"},
    {"_ZZ1fvENKUlRKT_E_clIiEEDaS1_", P, "auto f()::{lambda(auto const&)#1}::operator()<int>(auto const&) const"},
    {"_ZN1AUt_E", P, "A::{unnamed type#1}"},
    {"_ZZ4mainENUt_C1Ev", P, "main::{unnamed type#1}::{unnamed type#1}()"},
    // Local names.
    {"_ZZ1fvE1x", P, "f()::x"},
    {"_ZZ1fvE1x_0", P, "f()::x"},
    {"_ZZ1fvE1x__12_", P, "f()::x"},
    {"_ZZ1fvEs", P, "f()::string literal"},
    {"_ZZ1fvEd_NKUlvE_clEv", P, "f()::{default arg#1}::{lambda()#1}::operator()() const"},
    {"_ZZ1fvEN1B1gEv", P, "f()::B::g()"},
    {"_ZZN1A1fEvE1x", P, "A::f()::x"},
    // A reference to a local closure type belongs to the type, not to the
    // function of the local name.
    {"_ZN1h1gIJZ1fvEUlvE_EEEvDpOT_", P, "void h::g<f()::{lambda()#1}>(f()::{lambda()#1}&&)"},
    // Clone suffixes, only with parameters.
    {"_Z3foov.clone.3", P, "foo() [clone .clone.3]"},
    {"_Z3foov.clone.3", 0, "foo"},
    {"_ZN1A1fEv.cold", P, "A::f() [clone .cold]"},
    {"_ZL5Argv0.0", P, "Argv0 [clone .0]"},
    {"_Z1fv.isra.0.cold.1", P, "f() [clone .isra.0] [clone .cold.1]"},
    {"_Z1fv.llvm.123", P, "f() [clone .llvm.123]"},
    // ABI tags.
    {"_Z1fB5cxx11v", P, "f[abi:cxx11]()"},
    {"_ZN4llvm8toStringB5cxx11ENS_5ErrorE", P, "llvm::toString[abi:cxx11](llvm::Error)"},
    {"_ZNK1A1fB3fooB3barEv", P, "A::f[abi:foo][abi:bar]() const"},
    // Special names.
    {"_ZTV1A", P, "vtable for A"},
    {"_ZTT1A", P, "VTT for A"},
    {"_ZTI1A", P, "typeinfo for A"},
    {"_ZTS1A", P, "typeinfo name for A"},
    {"_ZTF1A", P, "typeinfo fn for A"},
    {"_ZTJ1A", P, "java Class for A"},
    {"_ZTC1A0_1B", P, "construction vtable for B-in-A"},
    {"_ZThn8_N1A1fEv", P, "non-virtual thunk to A::f()"},
    {"_ZTv0_n24_N1A1fEv", P, "virtual thunk to A::f()"},
    {"_ZTch0_h16_N1A1fEv", P, "covariant return thunk to A::f()"},
    {"_ZGVZ1fvE1x", P, "guard variable for f()::x"},
    {"_ZGR1x", P, "reference temporary #0 for x"},
    {"_ZGR1x_", P, "reference temporary #0 for x"},
    {"_ZGR1x0_", P, "reference temporary #1 for x"},
    {"_ZGR1x1234567890", P, "reference temporary #1234567890 for x"},
    {"_ZGR1xZZZZZZZZZ_", P, nullptr},  // overflowing sequence number
    {"_ZGA1fv", P, "hidden alias for f()"},
    {"_ZTW1x", P, "TLS wrapper function for x"},
    {"_ZTH1x", P, "TLS init function for x"},
    {"_ZTAXtl3LitLi3EEE", P, "template parameter object for Lit{3}"},
    {"_ZGTt1fv", P, "transaction clone for f()"},
    {"_ZGTn1fv", P, "non-transaction clone for f()"},
    {"_ZGr5_a$Sb", P, "java resource a/b"},
    {"_GLOBAL__I_main", P, "global constructors keyed to main"},
    {"_GLOBAL__D__Z3foov", P, "global destructors keyed to foo()"},
    // Bare types only with the types option.
    {"i", 0, nullptr},
    {"i", demangle_types, "int"},
    {"PFviE", demangle_types, "void (*)(int)"},
    // Return types: after the parameters, or dropped.
    {"_Z3fooIiEvT_", P | demangle_ret_drop, "foo<int>(int)"},
    {"_Z3fooIiEPFivET_", P, "int (*foo<int>(int))()"},
    // Java forms.
    {"_ZN4java4lang6Object4waitEx", P | demangle_java, "java.lang.Object.wait(long)"},
    {"_ZN4java4lang6String6lengthEJiv", P | demangle_java | demangle_ret_postfix, "java.lang.String.length()int"},
    {"_ZN3Foo8__U0041_Ev", P | demangle_java, "Foo.A()"},
    {"_ZN4java4lang6String6concatEPS1_", P | demangle_java, "java.lang.String.concat(java.lang.String)"},
    {"_Z1fP6JArrayIiE", P | demangle_java, "f(int[])"},
    {"_Z1fP6JArrayIiE", P, "f(JArray<int>*)"},
    // Names that must fail.
    {"", P, nullptr},
    {"_Z", P, nullptr},
    {"_Z3fo", P, nullptr},                    // source name longer than the rest
    {"_Z1fS0_", P, nullptr},                  // back-reference before two substitutions
    {"_Z1fSt", P, nullptr},                   // "St" without a name
    {"_Z1fv_", P, nullptr},                   // characters left over
    {"_ZNE", P, nullptr},                     // empty prefix
    {"_Z1fT_", P, nullptr},                   // template parameter with no template
    {"_ZC1Ev", P, nullptr},                   // constructor with no class name
    {"_ZN1AC4Ev", P, nullptr},                // no constructor kind 4
    {"_ZN1AD3Ev", P, nullptr},                // no destructor kind 3
    {"_Z1fILi5E", P, nullptr},                // truncated template arguments
    {"_Z1fILiEEvv", P, nullptr},              // empty literal value
    {"_Z1fZ", P, nullptr},                    // truncated local name
    {"_Z1fSZ_", P, nullptr},                  // substitution beyond the table
    {"_Z1fSzzzzzzzzzzzzzzzzz_", P, nullptr},  // overflowing sequence number
    {"_Z99999999999999999999a", P, nullptr},  // overflowing length
    {"_Z1fx.", P, nullptr},                   // clone suffix with nothing after the dot
    {"_ZTX1A", P, nullptr},                   // unknown special name
    {"_ZGr1_", P, nullptr},                   // Java resource too short
    {"_ZGr4_a$xb", P, nullptr},               // unknown Java resource escape
    {"main", P, nullptr},
    {"_Z1fDF12_", P, nullptr},  // no _Float12
};

// Holds no state of its own; it exists to hand one cp_case to each test instance through
// GetParam().
class cp_table : public ::testing::TestWithParam<cp_case> {};

// Runs as a separate test for each row, so one wrong row neither hides the others nor needs them
// in order to be rerun alone.
TEST_P(cp_table, demangles_to_the_expected_text) {
  const cp_case &c = GetParam();
  std::string got = demangled(c.mangled, c.options);
  // A null expectation has to be replaced before the comparison, because comparing a std::string
  // with a null char pointer is undefined. The mangled name goes into the message because cp_case
  // has no printer, and GoogleTest would otherwise show the parameter only as raw bytes.
  EXPECT_EQ(got, c.expected ? c.expected : "<null>") << "name " << c.mangled;
}

// Instances are numbered by row position, starting at 0, so a row inserted in the middle shifts
// the test names of all rows after it. Test filters that use such a number then select a different
// row.
INSTANTIATE_TEST_SUITE_P(names, cp_table, ::testing::ValuesIn(cp_cases));

// The callback form hands long results over in pieces that join to the
// string form's text (the 255-character buffer boundary).
TEST(cp_demangle_callback, long_result_arrives_in_pieces_that_join_to_the_string_form) {
  // Each of the 60 parameters spells A::B<int> in full rather than through a back-reference. The
  // text has 60 * 9 characters of types, 59 * 2 of separators and 3 for "f(" and ")", 661 in all.
  // At no more than 255 characters a piece, that takes at least three pieces.
  std::string mangled = "_Z1f";
  for (int i = 0; i < 60; ++i)
    mangled += "N1A1BIiEE";
  // Collects what the callback receives. The count is kept beside the text because the joined text
  // alone could not show whether it came in one piece or several.
  struct sink {
    std::string text;
    int pieces = 0;
  } s;
  // The lambda captures nothing, since only then does it convert to the plain function pointer the
  // C interface takes. Its state travels through the opaque pointer instead.
  int ok = cplus_demangle_v3_callback(
      mangled.c_str(), demangle_params,
      [](const char *text, size_t len, void *opaque) {
        // The cast must name the type whose address is passed as the last argument below; the
        // compiler cannot check this through void *.
        auto *p = static_cast<sink *>(opaque);
        // Appends exactly len characters, so the test does not rely on a piece ending in a null
        // character.
        p->text.append(text, len);
        ++p->pieces;
      },
      &s);
  ASSERT_EQ(ok, 1);
  // More than two pieces means the buffer was handed over at least twice before the last piece, so
  // joining is tested across more than one boundary.
  EXPECT_GT(s.pieces, 2);
  EXPECT_GT(s.text.size(), 255u);
  // Comparing with the string form catches characters lost, repeated or reordered where one piece
  // ends and the next begins.
  EXPECT_EQ(s.text, demangled(mangled.c_str(), demangle_params));
}

TEST(cp_demangle_callback, failure_returns_zero) {
  int calls = 0;
  // S0_ asks for the second substitution, but nothing before it in this name supplies two, so
  // parsing fails and the result is 0 rather than 1.
  int ok = cplus_demangle_v3_callback(
      "_Z1fS0_", demangle_params, [](const char *, size_t, void *opaque) { ++*static_cast<int *>(opaque); }, &calls);
  EXPECT_EQ(ok, 0);
}

TEST(cp_demangle_java, java_entry_points_use_the_java_options) {
  // No options are passed, so this entry point must choose the Java print form itself. In EJiv the
  // J announces a return type, i is that type and v the empty parameter list; the return type is
  // printed last, giving length()int.
  char *out = java_demangle_v3("_ZN4java4lang6String6lengthEJiv");
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "java.lang.String.length()int");
  free(out);
  std::string text;
  // The callback form returns 1 on success and adds its pieces to the string behind the opaque
  // pointer. The x in the name is long long in C++ but prints as long in Java form.
  EXPECT_EQ(java_demangle_v3_callback(
                "_ZN4java4lang6Object4waitEx",
                [](const char *t, size_t l, void *o) { static_cast<std::string *>(o)->append(t, l); }, &text),
            1);
  EXPECT_EQ(text, "java.lang.Object.wait(long)");
}

// The constructor and destructor queries report the kind of the function
// a name denotes, through nested, local and template names.
TEST(cp_ctor_dtor_kind, reports_the_kind_of_constructors_and_destructors) {
  EXPECT_EQ(is_zaq_v3_mangled_ctor("_ZN3FooC1Ev"), 1);
  EXPECT_EQ(is_zaq_v3_mangled_ctor("_ZN3FooC2Ev"), 2);
  EXPECT_EQ(is_zaq_v3_mangled_ctor("_ZN3FooC3Ev"), 3);
  // The result is a kind, not the digit in the name: C5 gives 4. A name containing C4 is a
  // different matter, and the table above expects it to be rejected.
  EXPECT_EQ(is_zaq_v3_mangled_ctor("_ZN3FooC5Ev"), 4);
  // The constructor is itself a template, <char>, in the class A<int>. The query has to look past
  // both argument lists to find C2.
  EXPECT_EQ(is_zaq_v3_mangled_ctor("_ZN1AIiEC2IcEET_"), 2);
  EXPECT_EQ(is_zaq_v3_mangled_ctor("_ZN3FooD1Ev"), 0);
  // Destructor digits start at 0, so the kind is one more than the digit for D0, D1 and D2. This
  // keeps 0 free to mean that the name is no destructor; D5 gives 4.
  EXPECT_EQ(is_zaq_v3_mangled_dtor("_ZN3FooD0Ev"), 1);
  EXPECT_EQ(is_zaq_v3_mangled_dtor("_ZN3FooD1Ev"), 2);
  EXPECT_EQ(is_zaq_v3_mangled_dtor("_ZN3FooD2Ev"), 3);
  EXPECT_EQ(is_zaq_v3_mangled_dtor("_ZN3FooD5Ev"), 4);
  // The entity after the E that closes f() decides the answer: the destructor of the local class
  // B, not the enclosing function.
  EXPECT_EQ(is_zaq_v3_mangled_dtor("_ZZ1fvEN1BD2Ev"), 3);
  EXPECT_EQ(is_zaq_v3_mangled_dtor("_ZN3FooC1Ev"), 0);
  EXPECT_EQ(is_zaq_v3_mangled_ctor("_Z3foov"), 0);
  // Text that is not a mangled name, and a null pointer, give the same 0 as an ordinary function,
  // so callers cannot tell these cases apart from the result.
  EXPECT_EQ(is_zaq_v3_mangled_ctor("garbage"), 0);
  EXPECT_EQ(is_zaq_v3_mangled_ctor(nullptr), 0);
}

TEST(cp_fill, fill_functions_refuse_bad_arguments) {
  demangle_component name, c;
  // This component is filled first because the constructor, destructor and operator calls below
  // need a valid name to refer to. The refusals that follow each spoil one argument: null text,
  // zero length or a null component.
  EXPECT_EQ(cplus_demangle_fill_name(&name, "A", 1), 1);
  EXPECT_EQ(cplus_demangle_fill_name(&c, nullptr, 1), 0);
  EXPECT_EQ(cplus_demangle_fill_name(&c, "A", 0), 0);
  EXPECT_EQ(cplus_demangle_fill_name(nullptr, "A", 1), 0);
  // The accepted kinds are 1 to 4; the next two calls try the values just outside, 0 and 5.
  EXPECT_EQ(cplus_demangle_fill_ctor(&c, 1, &name), 1);
  EXPECT_EQ(cplus_demangle_fill_ctor(&c, 0, &name), 0);
  EXPECT_EQ(cplus_demangle_fill_ctor(&c, 5, &name), 0);
  EXPECT_EQ(cplus_demangle_fill_dtor(&c, 4, &name), 1);
  EXPECT_EQ(cplus_demangle_fill_dtor(&c, 2, nullptr), 0);
  // Refused for a negative number or a null name; 2 with a valid name is accepted.
  EXPECT_EQ(cplus_demangle_fill_extended_operator(&c, 2, &name), 1);
  EXPECT_EQ(cplus_demangle_fill_extended_operator(&c, -1, &name), 0);
  EXPECT_EQ(cplus_demangle_fill_extended_operator(&c, 1, nullptr), 0);
}

// A tree built by hand prints through the string form with the size of
// its allocation; a tree that cannot print reports size 0.
TEST(cp_print, prints_a_hand_built_tree_and_reports_sizes) {
  // Both nodes live on the stack and stay owned by the test, so only the printed text is freed.
  demangle_component name, dtor;
  ASSERT_EQ(cplus_demangle_fill_name(&name, "Foo", 3), 1);
  ASSERT_EQ(cplus_demangle_fill_dtor(&dtor, 2, &name), 1);
  size_t size = 0;
  // The third argument is a size estimate. The reported size is that of the allocation, not the
  // text: ~Foo needs 5 bytes with its terminator, the estimate is 10, and 16 is the smallest power
  // of two that holds it.
  char *out = cplus_demangle_print(0, &dtor, 10, &size);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "~Foo");
  EXPECT_EQ(size, 16u);
  free(out);

  // A template parameter standing alone has no enclosing template to supply its argument, so the
  // printer cannot resolve number 0 and must fail.
  demangle_component param;
  param.type = dc_template_param;
  param.u.s_number.number = 0;
  // Starts at a value other than 0, so the check below proves that the failing call wrote the
  // size.
  size = 99;
  EXPECT_EQ(cplus_demangle_print(0, &param, 0, &size), nullptr);
  EXPECT_EQ(size, 0u);
}

TEST(cp_parse, caller_supplied_state_parses_a_type) {
  const char *type = "PKc";
  d_parse_info di;
  // The state must be initialised before parsing. The length is that of PKc, which is a bare type
  // without the _Z prefix, so the type parser is called directly instead of the entry point for
  // whole names.
  cplus_demangle_init_info(type, 0, 3, &di);
  demangle_component *dc = cplus_demangle_type(&di);
  ASSERT_NE(dc, nullptr);
  // The outermost node comes from the first letter read, P. The const and char beneath it print
  // first, which turns PKc into char const*.
  EXPECT_EQ(dc->type, dc_pointer);
  char *out = cplus_demangle_print(0, dc, 0, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "char const*");
  free(out);
  // Comes last because dc was produced from this state and is still needed for printing; the
  // printed text is a separate allocation with its own free.
  cplus_demangle_free_info(&di);
}

TEST(cp_demangle, d_demangle_reports_zero_size_on_failure) {
  // Any nonzero start would do: it shows that a failed call sets the size to 0 instead of leaving
  // it alone.
  size_t size = 7;
  EXPECT_EQ(d_demangle("_Z1fS0_", demangle_params, &size), nullptr);
  EXPECT_EQ(size, 0u);
  char *out = d_demangle("_Z1fv", demangle_params, &size);
  ASSERT_NE(out, nullptr);
  // f() takes 3 characters and a terminator, so 4 is the least possible; the allocation may be
  // larger, hence no exact value.
  EXPECT_GE(size, 4u);
  free(out);
}

}  // namespace
