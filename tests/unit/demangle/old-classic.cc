// Names as the maker's version-2 compiler and cfront emitted them in real
// programs (InterViews, libg++, omniORB), with the text they must give:
// a regression in any production of the old scheme changes one of them.
#include <gtest/gtest.h>

#include "old-helpers.h"

using old_test::old_case;
using old_test::params_ansi;

namespace {

// Compares the whole text of each row, so spacing, the place of const and a trailing (void) all
// count. An empty result becomes "(null)", which no table here expects, so a refused name fails
// its row with a readable message. The expectations are non-fatal: one bad row does not hide the
// later ones. A count of zero would pass without checking anything.
void check_table(const old_case *cases, size_t count, int options) {
  // Needs a name: an unnamed temporary would be destroyed before the loop starts, while this one
  // lives until the function returns and spans each demangle call.
  old_test::style_guard guard;
  // The pointer carries no length, so count must not exceed the array behind it. The same options
  // serve each row, so a name that needs another style belongs in another table.
  for (size_t i = 0; i < count; ++i)
    EXPECT_EQ(old_test::demangle(cases[i].mangled, options).value_or("(null)"), cases[i].expected) << cases[i].mangled;
}

// Back references count from 0 here, and a method's class takes slot 0. In "__3fooiN31" slot 0 is
// foo and slot 1 is int, so N31 adds three more of slot 1: four ints in all. In the plain function
// "foo__FiN30" the first argument itself is slot 0, so N30 gives the same four ints. This is why
// "__3fooRT0" yields foo &, and why T1 in InsertToplevel means its first argument.
const old_case classic_zaq_cases[] = {
    {"AddAlignment__9ivTSolverUiP12ivInteractorP7ivTGlue",
     "ivTSolver::AddAlignment(unsigned int, ivInteractor *, ivTGlue *)"},
    {"Done__9ComponentG8Iterator", "Component::Done(Iterator)"},
    {"FindFixed__FRP4CNetP4CNet", "FindFixed(CNet *&, CNet *)"},
    {"GetBarInfo__15iv2_6_VScrollerP13ivPerspectiveRiT2", "iv2_6_VScroller::GetBarInfo(ivPerspective *, int &, int &)"},
    {"GetBgColor__C9ivPainter", "ivPainter::GetBgColor(void) const"},
    {"InsertToplevel__7ivWorldP12ivInteractorT1iiUi",
     "ivWorld::InsertToplevel(ivInteractor *, ivInteractor *, int, int, unsigned int)"},
    {"Set__14ivControlState13ControlStatusUi", "ivControlState::Set(ControlStatus, unsigned int)"},
    {"VConvert__9ivTSolverP12ivInteractorRP8TElementT2",
     "ivTSolver::VConvert(ivInteractor *, TElement *&, TElement *&)"},
    {"VOrder__9ivTSolverUiRP12ivInteractorT2", "ivTSolver::VOrder(unsigned int, ivInteractor *&, ivInteractor *&)"},
    {"_10PageButton$__both", "PageButton::__both"},
    {"_3RNG$singleMantissa", "RNG::singleMantissa"},
    {"_5IComp$_release", "IComp::_release"},
    {"_$_10BitmapComp", "BitmapComp::~BitmapComp(void)"},
    {"_$_9__io_defs", "__io_defs::~__io_defs(void)"},
    {"_$_Q33foo3bar4bell", "foo::bar::bell::~bell(void)"},
    {"__10ivTelltaleiP7ivGlyph", "ivTelltale::ivTelltale(int, ivGlyph *)"},
    {"__10ostrstreamPcii", "ostrstream::ostrstream(char *, int, int)"},
    {"__12iv2_6_BorderiPCci", "iv2_6_Border::iv2_6_Border(int, char const *, int)"},
    {"__3fooRT0", "foo::foo(foo &)"},
    {"__3fooiN31", "foo::foo(int, int, int, int)"},
    {"__3fooiRT0iT2iT2", "foo::foo(int, foo &, int, foo &, int, foo &)"},
    {"__6KeyMapPT0", "KeyMap::KeyMap(KeyMap *)"},
    {"__Q33foo3bar4bell", "foo::bar::bell::bell(void)"},
    {"__aa__3fooRT0", "foo::operator&&(foo &)"},
    {"__als__3fooRT0", "foo::operator<<=(foo &)"},
    {"__aml__5Fix16i", "Fix16::operator*=(int)"},
    {"__cl__6Stringii", "String::operator()(int, int)"},
    {"__cm__3fooRT0", "foo::operator, (foo &)"},
    {"__co__3foo", "foo::operator~(void)"},
    {"__dl__3fooPv", "foo::operator delete(void *)"},
    {"__ls__FR7ostreamPFR3ios_R3ios", "operator<<(ostream &, ios &(*)(ios &))"},
    {"__mm__3fooi", "foo::operator--(int)"},
    {"__nt__3foo", "foo::operator!(void)"},
    {"__nw__3fooi", "foo::operator new(int)"},
    {"__opPc__3foo", "foo::operator char *(void)"},
    {"__rm__3fooRT0", "foo::operator->*(foo &)"},
    {"_gsub__6StringRC5RegexPCci", "String::_gsub(Regex const &, char const *, int)"},
    {"_new_Fix__FUs", "_new_Fix(unsigned short)"},
    {"_vt.foo", "foo virtual table"},
    {"_vt.foo.bar", "foo::bar virtual table"},
    {"_vt$foo$bar", "foo::bar virtual table"},
    {"append__7ivGlyphPT0", "ivGlyph::append(ivGlyph *)"},
    {"clearok__FP7_win_sti", "clearok(_win_st *, int)"},
    {"complexfunc2__FPFPc_i", "complexfunc2(int (*)(char *))"},
    {"complexfunc3__FPFPFPl_s_i", "complexfunc3(int (*)(short (*)(long *)))"},
    {"complexfunc5__FPFPc_PFl_i", "complexfunc5(int (*(*)(char *))(long))"},
    {"complexfunc7__FPFPFPc_i_PFl_i", "complexfunc7(int (*(*)(int (*)(char *)))(long))"},
    {"foo__FiN30", "foo(int, int, int, int)"},
    {"foo__FiR3fooiT1iT1", "foo(int, foo &, int, foo &, int, foo &)"},
    {"foo___3barl", "bar::foo_(long)"},
    {"insert__15ivClippingStacklRP8_XRegion", "ivClippingStack::insert(long, _XRegion *&)"},
    {"_2T4$N", "T4::N"},
    {"_Q22T42t1$N", "T4::t1::N"},
    {"get__Q42T11a1b1c", "T1::a::b::c::get(void)"},
    {"bar__3fooPCv", "foo::bar(void const *)"},
    {"__thunk_64__0RL__list__Q29CosNaming20_proxy_NamingContextUiRPt25_CORBA_Unbounded_"
     "Sequence1ZQ29CosNaming7BindingRPQ29CosNaming15BindingIterator",
     "virtual function thunk (delta:-64) for CosNaming::_proxy_NamingContext::_0RL__list(unsigned "
     "int, _CORBA_Unbounded_Sequence<CosNaming::Binding> *&, CosNaming::BindingIterator *&)"},
    {"__t6vector1Zii", "vector<int>::vector(int)"},
    {"foo__I40", "foo(int64_t)"},
    {"foo__I_200_", "foo(int512_t)"},
    {"foo__H1Zt2TA2ZRCiZt2NA1Ui9_X01_i", "int foo<TA<int const &, NA<9> > >(TA<int const &, NA<9> >)"},
    {"foo__H1Zt2TA2ZcZt2NA1Ui20_X01_i", "int foo<TA<char, NA<20> > >(TA<char, NA<20> >)"},
    {"foo__H1Zt2TA2ZiZt8N___A___1Ui99_X01_i", "int foo<TA<int, N___A___<99> > >(TA<int, N___A___<99> >)"},
    {"foo__H1Zt2TA2ZRCiZt2NA1im1_X01_i", "int foo<TA<int const &, NA<-1> > >(TA<int const &, NA<-1> >)"},
    {"foo__H1Zt2TA2ZcZt2NA1i_m20__X01_i", "int foo<TA<char, NA<-20> > >(TA<char, NA<-20> >)"},
    {"__thunk_4__$_7ostream", "virtual function thunk (delta:-4) for ostream::~ostream(void)"},
    {"__Q2t4List1Z10VHDLEntity3Pix", "List<VHDLEntity>::Pix::Pix(void)"},
    {"__Q2t4List1Z10VHDLEntity3PixRCQ2t4List1Z10VHDLEntity3Pix",
     "List<VHDLEntity>::Pix::Pix(List<VHDLEntity>::Pix const &)"},
    {"_S_chunk_alloc__t24__default_alloc_template2b1i0UiRi",
     "__default_alloc_template<true, 0>::_S_chunk_alloc(unsigned int, int &)"},
    {"__ls__FR7ostreamRCt6Vector1Zi", "operator<<(ostream &, Vector<int> const &)"},
    {"__vc__t5Array1ZUiUi", "Array<unsigned int>::operator[](unsigned int)"},
    {"elem__t6vector1Zdi", "vector<double>::elem(int)"},
    {"_$_t6vector1Zi", "vector<int>::~vector(void)"},
    {"foo__FiPiPPiPPPi", "foo(int, int *, int **, int ***)"},
    {"__vt_foo", "foo virtual table"},
};

TEST(OldStyleClassic, ZaqNamesThroughStyleAuto) {
  // No style bit is added, unlike in the other three tests, so the scheme is not forced by the
  // options. The std::size call keeps the count right as rows come and go.
  check_table(classic_zaq_cases, std::size(classic_zaq_cases), params_ansi);
}

// Template lengths nest and must agree. In "__dt__11T5__pt__2_iFv" the 11 spans "T5__pt__2_i", and
// the inner 2 spans "_i", its underscore included. Changing an argument means adjusting both
// numbers: class x gives "3_1x" and an outer 12.
const old_case classic_arm_cases[] = {
    {"__dt__21T5__pt__11_PFiPPdPv_iFv", "T5<int (*)(int, double **, void *)>::~T5(void)"},
    {"__ct__1cFi", "c::c(int)"},
    {"__dt__11T5__pt__2_iFv", "T5<int>::~T5(void)"},
    {"__dt__12T5__pt__3_1xFv", "T5<x>::~T5(void)"},
    {"__dt__17T5__pt__8_PFcPv_iFv", "T5<int (*)(char, void *)>::~T5(void)"},
    {"g__FP1cPC1cT1", "g(c *, c const *, c *)"},
    {"g__FPUlPCUlT1", "g(unsigned long *, unsigned long const *, unsigned long *)"},
    {"polar__FRC6DoubleT1", "polar(Double const &, Double const &)"},
    {"__ls__FR7ostreamPFR3ios_R3ios", "operator<<(ostream &, ios &(*)(ios &))"},
};

TEST(OldStyleClassic, ArmNames) {
  // The style bit matters because T1 here means the first argument. "g__FP1cPC1cT1" must end in c
  // *; counting from 0 would pick c const * instead.
  check_table(classic_arm_cases, std::size(classic_arm_cases), params_ansi | demangle_style_arm);
}

// The class takes no slot in this scheme: in "__ct__12strstreambufFPUciT1" T1 is the first
// argument, unsigned char *, not strstreambuf. A function pointer's return type follows the
// underscore, so PFl_Pv reads as void *(*)(long).
const old_case classic_lucid_cases[] = {
    {"__ct__12strstreambufFPFl_PvPFPv_v", "strstreambuf::strstreambuf(void *(*)(long), void (*)(void *))"},
    {"__ct__12strstreambufFPUciT1", "strstreambuf::strstreambuf(unsigned char *, int, unsigned char *)"},
    {"__ct__10istrstreamFPCci", "istrstream::istrstream(char const *, int)"},
};

TEST(OldStyleClassic, LucidNames) {
  check_table(classic_lucid_cases, std::size(classic_lucid_cases), params_ansi | demangle_style_lucid);
}

// Template arguments follow X and end at "__" when a signature comes next. Inside them T
// introduces a type, so XT1x is T5<x>, whereas T2 in an argument list is a back reference. An S
// before F adds the trailing " static", and "X__2T5XT1x", which has no F part, prints without
// parentheses.
const old_case classic_hp_cases[] = {
    {"__ct__2T2Fi", "T2::T2(int)"},
    {"__dt__2T1Fv", "T1::~T1(void)"},
    {"f__FicdPcPFci_v", "f(int, char, double, char *, void (*)(char, int))"},
    {"__dt__2T5XTPFiPPdPv_i__Fv", "T5<int (*)(int, double **, void *)>::~T5(void)"},
    {"__dt__2T5XTi__Fv", "T5<int>::~T5(void)"},
    {"__dt__2T5XT1x__Fv", "T5<x>::~T5(void)"},
    {"__ct__2T5XTPFcPv_i__Fi", "T5<int (*)(char, void *)>::T5(int)"},
    {"__dl__2T5XT1x__SFPv", "T5<x>::operator delete(void *) static"},
    {"X__2T5XT1x", "T5<x>::X"},
    {"g__F1TPlPClT2", "g(T, long *, long const *, long *)"},
    {"g__F1RRlRClT2", "g(R, long &, long const &, long &)"},
    {"g__FPUcPCUcT1", "g(unsigned char *, unsigned char const *, unsigned char *)"},
};

// The T and R rows use class names that are also code letters. The length 1 in "g__F1TPlPClT2"
// makes the first T a name, and the later T2 repeats the second argument, long *.
TEST(OldStyleClassic, HpNames) {
  check_table(classic_hp_cases, std::size(classic_hp_cases), params_ansi | demangle_style_hp);
}

}  // namespace
