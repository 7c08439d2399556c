/*
 * Checks the Itanium C++ ABI demangler from several sides: as an allocated string, in Java form,
 * in pieces sent to a callback, and through the helpers that classify constructors and build name
 * nodes. Most tests are tables passed to expect_table, where a null expected text means that the
 * name is refused. The final test feeds names whose nesting, length or expansion is extreme and
 * demands a refusal within a time limit. Allocated results go through take_text, which frees them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "demangle/demangle.h"
#include "demangle/itanium.h"
#include "demangle_case.h"

namespace {

// Without this bit only the name is printed, and what follows the name of a function may go
// unread.
constexpr int P = demangle_opt_params;

// The options are part of the failure message because several tables repeat a name with different
// options.
void expect_table(const std::vector<demangle_case>& cases) {
  for (const demangle_case& c : cases)
    EXPECT_EQ(take_text(itanium_demangle(c.mangled, c.options)), expected_text(c.expected))
        << c.mangled << " with options " << c.options;
}

// The parameter option decides how much is read: _Z1fvE gives f without it but null with it, since
// the E is no type. Clone suffixes take their numbers along, so .cold.1.part.2 makes two groups,
// [clone .cold.1] and [clone .part.2]. Only template functions carry a return type. In
// _ZSt4swapIiEvRT_S1_ the table holds std::swap, then T_, then the reference to it, so S1_ is
// int&.
TEST(ItaniumDemangle, FunctionsNestedAndLocalNames) {
  expect_table({
      {"_Z1fv", 0, "f"},
      {"_Z1fv", P, "f()"},
      {"_Z1fvE", 0, "f"},
      {"_Z1fvE", P, nullptr},
      {"_Z1fvi", P, "f(void, int)"},
      {"_Z1fi.constprop.0", P, "f(int) [clone .constprop.0]"},
      {"_Z1fv.part.0", P, "f() [clone .part.0]"},
      {"_Z1fv.isra.0.1.123", P, "f() [clone .isra.0.1.123]"},
      {"_Z1fv.cold.1.part.2", P, "f() [clone .cold.1] [clone .part.2]"},
      {"_Z1x.constprop.0", P, nullptr},
      {"_ZN1AC1Ev", P, "A::A()"},
      {"_ZN1AD0Ev", P, "A::~A()"},
      {"_ZN1AD3Ev", P, nullptr},
      {"_ZNK1A1fEv", P, "A::f() const"},
      {"_ZNVK1A1fEv", P, "A::f() const volatile"},
      {"_ZNR1A1fEv", P, "A::f() &"},
      {"_ZNKO1A1fEv", P, "A::f() const &&"},
      {"_ZN12_GLOBAL__N_11fEv", P, "(anonymous namespace)::f()"},
      {"_ZN2ns1A1fEi", P, "ns::A::f(int)"},
      {"_ZZ1fvE1x", P, "f()::x"},
      {"_ZZ1fvEs", P, "f()::string literal"},
      {"_ZZ1fvE1x_0", P, "f()::x"},
      {"_ZZ1fvEd_1x", P, "f()::{default arg#1}::x"},
      {"_ZZN1A1fEvE1x", 0, "A::f()::x"},
      {"_Z1fB3tagv", P, "f[abi:tag]()"},
      {"_ZL1fv", P, "f()"},
      {"_ZNSt6vectorIiE4sizeEv", P, "std::vector<int>::size()"},
      {"_ZSt4swapIiEvRT_S1_", P, "void std::swap<int>(int&, int&)"},
  });
}

// S_ is the first remembered component, S0_ the second, and so on in base 36. Builtin types are
// not remembered: in _Z1fPiS_ the first entry is int*, not int. In _Z1fIiEvT_S0_ the template name
// f takes S_ and the parameter T_ takes S0_, so S0_ prints int while S_ prints f. A reference to
// an entry not yet made fails, as does a number too large to hold. Ss prints as std::string, but a
// constructor needs the full basic_string form to have a name.
TEST(ItaniumDemangle, StandardSubstitutionsAndBackReferences) {
  expect_table({
      {"_ZNSs4sizeEv", P, "std::string::size()"},
      {"_ZNSs4sizeEv", P | demangle_opt_expand_std,
       "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::size()"},
      {"_ZNSsC1Ev", P,
       "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::basic_string()"},
      {"_ZNSaIcED1Ev", P, "std::allocator<char>::~allocator()"},
      {"_Z1fSo", P, "f(std::ostream)"},
      {"_Z1fPiS_", P, "f(int*, int*)"},
      {"_Z1fS_", P, nullptr},
      {"_Z1fIiEvT_S0_", P, "void f<int>(int, int)"},
      {"_Z1fIiEvT_S_", P, "void f<int>(int, f)"},
      {"_Z1f1AS_", P, "f(A, A)"},
      {"_ZN1A1BC2ES_", P, "A::B::B(A)"},
      {"_Z1fS0_", P, nullptr},
      {"_Z1fSz_", P, nullptr},
      {"_Z1fSZZZZZZZZ_", P, nullptr},
  });
}

// Literals print according to their type: Lj5 gives 5u, Lb0 gives false, and a type without a
// suffix of its own gets a cast, as in (char)65. An n stands for the minus sign. J...E is an
// argument pack, and an empty one leaves f<>. T_ needs an argument to point to, so it fails when
// there is no list, when the index is past the end (T0_ with one argument) and when an argument
// refers to itself.
TEST(ItaniumDemangle, TemplatesAndArguments) {
  expect_table({
      {"_Z1fI1AIS0_IiEEEvv", P, "void f<A<A<int> > >()"},
      {"_Z1fILb0EEvv", P, "void f<false>()"},
      {"_Z1fILb1EEvv", P, "void f<true>()"},
      {"_Z1fILi5EEvv", P, "void f<5>()"},
      {"_Z1fILj5EEvv", P, "void f<5u>()"},
      {"_Z1fILin3EEvv", P, "void f<-3>()"},
      {"_Z1fILm5EEvv", P, "void f<5ul>()"},
      {"_Z1fILy5EEvv", P, "void f<5ull>()"},
      {"_Z1fILc65EEvv", P, "void f<(char)65>()"},
      {"_Z1fILd3ff0000000000000EEvv", P, "void f<(double)[3ff0000000000000]>()"},
      {"_Z1fIXadL_ZN1A1gEvEEEvv", P, "void f<&A::g>()"},
      {"_Z1fIXadL_Z1gvEEEvv", P, "void f<&(g())>()"},
      {"_Z1fIJEEvv", P, "void f<>()"},
      {"_Z1fIJiiEEvDpT_", P, "void f<int, int>(int, int)"},
      {"_Z1fIJEEvDpT_", P, "void f<>()"},
      {"_Z1fIiEiv", P, "int f<int>()"},
      {"_Z1fIiEiv", P | demangle_opt_return_last, "f<int>()int"},
      {"_Z1fIiEiv", P | demangle_opt_no_return, "f<int>()"},
      {"_ZN1AIiE1fEv", P, "A<int>::f()"},
      {"_ZN1AIiEC1Ev", P, "A<int>::A()"},
      {"_Z1fILiEEvv", P, nullptr},
      {"_Z1fT_", P, nullptr},
      {"_Z1fIiEvT0_", P, nullptr},
      {"_Z1fIT_EvT_", P, nullptr},
  });
}

// After cv comes the target type of a conversion. In v23foo the 2 is the operand count of a vendor
// operator and 3foo its name, so the count does not show in the text. An unknown two-letter code
// such as zz refuses the whole name.
TEST(ItaniumDemangle, OperatorsAndConversions) {
  expect_table({
      {"_ZN1AplERKS_", P, "A::operator+(A const&)"},
      {"_ZN1AaSERKS_", P, "A::operator=(A const&)"},
      {"_ZN1AixEi", P, "A::operator[](int)"},
      {"_ZN1AclEv", P, "A::operator()()"},
      {"_ZN1AnwEm", P, "A::operator new(unsigned long)"},
      {"_ZN1AdlEPv", P, "A::operator delete(void*)"},
      {"_ZN1AcviEv", P, "A::operator int()"},
      {"_ZN1Av23fooEv", P, "A::operator foo()"},
      {"_Zli2_xPKc", P, "operator\"\" _x(char const*)"},
      {"_ZN1AzzEv", P, nullptr},
  });
}

// fp_ is the first parameter and prints as {parm#1}. A comparison with > gets parentheses of its
// own, which keep it from reading as the end of a template argument list. pp_ is the prefix form
// and pp the suffix form. sZ gives the size of a pack, 2 for JiiE. In folds, fl puts the dots on
// the left and fr on the right.
TEST(ItaniumDemangle, ExpressionsInTypes) {
  expect_table({
      {"_Z1fIiEvDTgtfp_fp_E", P, "void f<int>(decltype (({parm#1}>{parm#1})))"},
      {"_Z1fIiEvDTplfp_fp_E", P, "void f<int>(decltype ({parm#1}+{parm#1}))"},
      {"_Z1fIiEvDTppfp_E", P, "void f<int>(decltype ({parm#1}++))"},
      {"_Z1fIiEvDTpp_fp_E", P, "void f<int>(decltype (++{parm#1}))"},
      {"_Z1fIJiiEEvDTsZT_E", P, "void f<int, int>(decltype (2))"},
      {"_Z1fIJiEEvDTflplfp_E", P, "void f<int>(decltype ((...+{parm#1})))"},
      {"_Z1fIJiEEvDTfrplfp_E", P, "void f<int>(decltype (({parm#1}+...)))"},
      {"_Z1fIiEDTcl1gfp_EET_", P, "decltype (g({parm#1})) f<int>(int)"},
      {"_Z1fIiEvDTcvT_fp_E", P, "void f<int>(decltype ((int){parm#1}))"},
      {"_Z1fIiEvDTscT_fp_E", P, "void f<int>(decltype (static_cast<int>({parm#1})))"},
      {"_Z1fIiEvDTixfp_Li0EE", P, "void f<int>(decltype ({parm#1}[0]))"},
      {"_Z1fIiEvDTqufp_Li1ELi2EE", P, "void f<int>(decltype ({parm#1}?(1) : (2)))"},
      {"_Z1fIiEvDTstT_E", P, "void f<int>(decltype (sizeof (int)))"},
      {"_Z1fIiEvDTdtfp_1xE", P, "void f<int>(decltype ({parm#1}.x))"},
      {"_Z1fIiEvDTnw_T_EE", P, "void f<int>(decltype (new int))"},
      {"_Z1fIiEvDTtlT_fp_EE", P, "void f<int>(decltype (int{{parm#1}}))"},
      {"_Z1fIiEvDTfpTE", P, "void f<int>(decltype (this))"},
      {"_Z1fIiEvAstT__i", P, "void f<int>(int [sizeof (int)])"},
  });
}

// Types are encoded from the outside in, while C++ declarators wrap around the name, so the
// printer must hold back a pointer until it knows what it points to. PFPFivEvE is a pointer to a
// function without parameters that returns a pointer to int(): the inner part is (*)(), the
// returned pointer wraps it as (*(*)()), and the last () belongs to the returned function. A K
// before F qualifies a member function and therefore prints after its parameters.
TEST(ItaniumDemangle, DeclaratorsOfPointersArraysAndFunctions) {
  expect_table({
      {"_Z1fPKc", P, "f(char const*)"},
      {"_Z1fPFvvE", P, "f(void (*)())"},
      {"_Z1fPFivEPFvfE", P, "f(int (*)(), void (*)(float))"},
      {"_Z1fRA10_i", P, "f(int (&) [10])"},
      {"_Z1fRA10_Ki", P, "f(int const (&) [10])"},
      {"_Z1fPA10_A20_i", P, "f(int (*) [10][20])"},
      {"_Z1fM1AFivE", P, "f(int (A::*)())"},
      {"_Z1fM1AKFivE", P, "f(int (A::*)() const)"},
      {"_Z1fM1Ai", P, "f(int A::*)"},
      {"_Z1fPFPFivEvE", P, "f(int (*(*)())())"},
      {"_Z1fOi", P, "f(int&&)"},
      {"_Z1fRKPi", P, "f(int* const&)"},
      {"_Z1fDn", P, "f(decltype(nullptr))"},
      {"_Z1fDv4_f", P, "f(float __vector(4))"},
      {"_Z1fCd", P, "f(double complex)"},
      {"_Z1fU3fooi", P, "f(int foo)"},
      {"_Z1fu3foo", P, "f(foo)"},
      {"_Z1fDFsn", P, "f(short _Fract)"},
      {"_Z1fDF1is", P, "f(_Sat _Accum)"},
      {"_Z1fDF16_", P, nullptr},
      {"_Z1fDFi3s", P, "f(_Sat _Fract)"},
      {"_Z1fz", P, "f(...)"},
      {"_Z1fiz", P, "f(int, ...)"},
  });
}

// Numbering of lambdas and unnamed types starts one step before the digits: a bare _ is #1 and 0_
// is #2. A construction vtable prints its two types in reverse order, so _ZTC1B0_1A gives A-in-B,
// and a negative offset there is refused. Thunk offsets are checked but not printed. In a Java
// resource the length covers the escapes, "_a$Sb" being 5 characters, and $S becomes a slash.
// After _GLOBAL__D_ a mangled rest is demangled, while main.cpp is copied.
TEST(ItaniumDemangle, LambdasUnnamedTypesAndSpecialNames) {
  expect_table({
      {"_ZZ1fvENKUlvE_clEv", P, "f()::{lambda()#1}::operator()() const"},
      {"_ZZ1fvENKUliE0_clEi", P, "f()::{lambda(int)#2}::operator()(int) const"},
      {"_ZN1AUt_E", P, "A::{unnamed type#1}"},
      {"_ZN1AUt0_E", P, "A::{unnamed type#2}"},
      {"_ZGVZ1fvE1x", P, "guard variable for f()::x"},
      {"_ZTV1A", P, "vtable for A"},
      {"_ZTT1A", P, "VTT for A"},
      {"_ZTI1A", P, "typeinfo for A"},
      {"_ZTS1A", P, "typeinfo name for A"},
      {"_ZTF1A", P, "typeinfo fn for A"},
      {"_ZTJ1A", P, "java Class for A"},
      {"_ZTC1B0_1A", P, "construction vtable for A-in-B"},
      {"_ZTC1Bn1_1A", P, nullptr},
      {"_ZThn8_N1A1fEv", P, "non-virtual thunk to A::f()"},
      {"_ZTv0_n12_N1A1fEv", P, "virtual thunk to A::f()"},
      {"_ZTch0_h0_N1A1fEv", P, "covariant return thunk to A::f()"},
      {"_ZTcx0_h0_N1A1fEv", P, nullptr},
      {"_ZTH1x", P, "TLS init function for x"},
      {"_ZTW1x", P, "TLS wrapper function for x"},
      {"_ZGR1x0", P, "reference temporary #0 for x"},
      {"_ZGA1fv", P, "hidden alias for f()"},
      {"_ZGTt1fv", P, "transaction clone for f()"},
      {"_ZGTn1fv", P, "non-transaction clone for f()"},
      {"_ZGr5_a$Sb", P, "java resource a/b"},
      {"_ZGr5_a$Xb", P, nullptr},
      {"_ZGr9_ab", P, nullptr},
      {"_ZTX1A", P, nullptr},
      {"_ZT", P, nullptr},
      {"_GLOBAL__I_main.cpp", P, "global constructors keyed to main.cpp"},
      {"_GLOBAL__D__Z1fv", P, "global destructors keyed to f()"},
      {"_GLOBAL_$I_x", 0, "global constructors keyed to x"},
      {"_GLOBAL_$I$x", 0, nullptr},
      {"_GLOBAL__I_", P, nullptr},
      {"_GLOBAL__X_a", P, nullptr},
  });
}

// A length must be positive and fit the rest of the name, so both _Z0f and _Z2f fail. A bare type
// such as Pi has no _Z prefix and is read only when demangle_opt_types asks for it.
TEST(ItaniumDemangle, InvalidNamesAndBareTypes) {
  expect_table({
      {"", P, nullptr},
      {"f", P, nullptr},
      {"_Z", P, nullptr},
      {"_Z1", P, nullptr},
      {"_Z2f", P, nullptr},
      {"_Z0f", P, nullptr},
      {"_Z1fQ", P, nullptr},
      {"_ZN1AE", P, "A"},
      {"_ZNE", P, nullptr},
      {"_ZN1AIE", P, nullptr},
      {"_Z1fPi", P, "f(int*)"},
      {"Pi", P, nullptr},
      {"Pi", P | demangle_opt_types, "int*"},
      {"N1A1BE", demangle_opt_types, "A::B"},
      {"Pk", P | demangle_opt_types, nullptr},
  });
}

TEST(ItaniumDemangle, JavaForms) {
  // The J announces a return type ahead of the parameters. It prints after them without a space,
  // and the pointer sign is dropped.
  EXPECT_EQ(take_text(itanium_demangle_java("_ZN4java4lang6Object8toStringEJPNS0_6StringEv")),
            "java.lang.Object.toString()java.lang.String");
  EXPECT_EQ(take_text(itanium_demangle_java("_ZN1A1fEb")), "A.f(boolean)");
  // The identifier is the 7 characters "a__U41_", where __U41_ is an escape for the character with
  // hex code 41, the letter A.
  EXPECT_EQ(take_text(itanium_demangle_java("_ZN7a__U41_1fEv")), "aA.f()");
  // JArray with one argument prints as a Java array of that type, here int[].
  EXPECT_EQ(take_text(itanium_demangle_java("_ZN1A1fEP6JArrayIiE")), "A.f(int[])");
}

// Receives one piece of the result per call; context is the pointer given to
// itanium_demangle_sink, here the vector to fill. The length leaves out the terminator, which must
// still be present at text[length], and stays within 255. The piece is copied before returning, so
// the test does not depend on the buffer living on after the call.
void collect(const char* text, size_t length, void* context) {
  auto* pieces = static_cast<std::vector<std::string>*>(context);
  EXPECT_LE(length, 255u);
  EXPECT_EQ(text[length], '\0');
  pieces->emplace_back(text, length);
}

TEST(ItaniumDemangle, LongResultReachesTheSinkInPieces) {
  // With the "()" the result has 302 characters. That is more than the 255 one piece may hold, so
  // at least two calls are needed.
  std::string name(300, 'x');
  std::string mangled = "_Z" + std::to_string(name.size()) + name + "v";
  std::vector<std::string> pieces;
  ASSERT_EQ(itanium_demangle_sink(mangled.c_str(), P, collect, &pieces), 1);
  ASSERT_GE(pieces.size(), 2u);
  std::string joined;
  for (const std::string& piece : pieces) joined += piece;
  EXPECT_EQ(joined, name + "()");

  // A name that fails reaches the sink not at all.
  pieces.clear();
  EXPECT_EQ(itanium_demangle_sink("nothing", P, collect, &pieces), 0);
  EXPECT_TRUE(pieces.empty());
}

// A kind of 0 means that the name is not a constructor, or not a destructor. It covers ordinary
// functions such as _Z1fv, which are valid names, so 0 does not tell a refused name from a plain
// one.
TEST(ItaniumDemangle, ConstructorAndDestructorKinds) {
  EXPECT_EQ(itn_mangled_ctor_kind("_ZN1AC2Ev"), ctor_base);
  EXPECT_EQ(itn_mangled_dtor_kind("_ZN1AD0Ev"), dtor_deleting);
  EXPECT_EQ(itn_mangled_ctor_kind("_Z1fv"), 0);
  EXPECT_EQ(itn_mangled_dtor_kind("_Z1fv"), 0);
  EXPECT_EQ(itn_mangled_ctor_kind("_ZN1AIiEC1Ev"), ctor_complete);
  // Starting from -1 proves that the call writes both outputs, including the 0 for the kind that
  // does not apply.
  int ctor = -1;
  int dtor = -1;
  EXPECT_EQ(itn_ctor_dtor_kinds("_ZN1AD2Ev", &ctor, &dtor), 1);
  EXPECT_EQ(ctor, 0);
  EXPECT_EQ(dtor, dtor_base);
  // A refused name returns 0 and also resets both outputs; dtor still holds dtor_base from the
  // call before.
  EXPECT_EQ(itn_ctor_dtor_kinds("junk", &ctor, &dtor), 0);
  EXPECT_EQ(ctor, 0);
  EXPECT_EQ(dtor, 0);
}

TEST(ItaniumDemangle, PrintAllocStartsFromTheEstimate) {
  itn_node name{};
  ASSERT_EQ(itn_fill_name(&name, "abc", 3), 1);
  size_t capacity = 0;
  char* text = itn_print_alloc(0, &name, 5, &capacity);
  // "abc" and its terminator need 4 bytes, yet the capacity must be 8, because the estimate of 5
  // sets the starting size and not the finished text.
  EXPECT_EQ(capacity, 8u);
  EXPECT_EQ(take_text(text), "abc");
  // The fill functions check their arguments and return 0 for an empty name, a constructor kind
  // out of range, a null name or a negative count.
  EXPECT_EQ(itn_fill_name(&name, "abc", 0), 0);
  EXPECT_EQ(itn_fill_ctor(&name, 6, &name), 0);
  EXPECT_EQ(itn_fill_dtor(&name, 1, nullptr), 0);
  EXPECT_EQ(itn_fill_extended_operator(&name, -1, &name), 0);
  // Without a node there is no text, and the capacity of 8 left by the earlier call must be
  // overwritten with 0.
  EXPECT_EQ(take_text(itn_print_alloc(0, nullptr, 0, &capacity)), std::nullopt);
  EXPECT_EQ(capacity, 0u);
}

// Hostile names end fast and stay mangled.
TEST(ItaniumDemangle, HostileNamesFailFast) {
  std::vector<std::string> names;
  names.push_back("_Z1f" + std::string(100000, 'P') + "i");
  names.push_back("_Z1f" + std::string(100000, 'K') + "i");
  names.push_back("_Z1fIiEvDT" + std::string(50000, 'n') + "gfp_E");
  names.push_back("_Z" + std::string(60000, 'Z') + "1fv");
  std::string arrays = "_Z1f";
  for (int i = 0; i < 20000; ++i) arrays += "A1_";
  names.push_back(arrays + "i");
  {
    // Each parameter is a template whose two arguments are the one before:
    // the text doubles with each parameter.
    std::string doubling = "_Z1f1A1BIS_S_E";
    // Turns a table index into its reference: 0 gives S_, 1 gives S0_, 11 gives SA_ and 37 gives
    // S10_. The test for empty digits makes index 1 write its single 0, since v is already zero
    // there.
    auto sub = [](int index) {
      if (index == 0) return std::string("S_");
      std::string digits;
      for (int v = index - 1; v > 0 || digits.empty(); v /= 36)
        digits.insert(digits.begin(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[v % 36]);
      return "S" + digits + "_";
    };
    // The prefix has filled index 0 with A, 1 with the template name B and 2 with B<A, A>. Each
    // round adds B<prev, prev> as the next entry, so prev moves up in step with level. After 40
    // rounds the last type would contain 2^41 copies of A, from a name of a few hundred
    // characters. Limits on input length or nesting alone would not stop it; the size of the
    // output has to be bounded.
    for (int level = 0, prev = 2; level < 40; ++level, ++prev)
      doubling += sub(1) + "I" + sub(prev) + sub(prev) + "E";
    names.push_back(doubling);
  }
  // Nothing nests here; the sheer number of parameters must be enough for a refusal.
  names.push_back("_Z1f" + std::string(300000, 'i'));
  for (const std::string& name : names) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(take_text(itanium_demangle(name.c_str(), P)), std::nullopt) << name.substr(0, 40);
    auto took = std::chrono::steady_clock::now() - start;
    // The result alone would not show a demangler that refuses the name only after long work, so
    // the time is checked apart from it.
    EXPECT_LT(took, std::chrono::seconds(5)) << name.substr(0, 40);
  }
}

}  // namespace
