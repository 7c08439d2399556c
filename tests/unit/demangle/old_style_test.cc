/*
 * Checks the demangler for the C++ name schemes that came before the Itanium ABI, mainly the kiv
 * style and then arm, lucid, hp and edg. The local helper old_style sets up a fresh state for each
 * name, so no remembered types carry over from one row to the next. Further tests cover the
 * operator lookups in both directions, the marker character, which is global and must be put back,
 * and names that are huge or deeply nested.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "demangle/demangle.h"
#include "demangle/old_style.h"
#include "demangle_case.h"

namespace {

constexpr int PQ = demangle_opt_params | demangle_opt_qualifiers;
constexpr int KIV = demangle_style_kiv | PQ;

// The state must start zeroed, with the options set before the call. It is released before the
// text is read, which works because the returned string is a separate allocation that take_text
// frees.
std::optional<std::string> old_style(const char* name, int options) {
  old_demangle_state work{};
  work.options = options;
  char* text = old_style_demangle(&work, name);
  old_demangle_state_free(&work);
  return take_text(text);
}

void expect_table(const std::vector<demangle_case>& cases) {
  for (const demangle_case& c : cases)
    EXPECT_EQ(old_style(c.mangled, c.options), expected_text(c.expected))
        << c.mangled << " with options " << c.options;
}

// Types after the class name are the arguments, and none at all prints (void). T0 repeats argument
// 0, and T1 fails when only one exists. N20 means two more copies of argument 0, and n2 two more
// of the last one. I20 gives a width in hex, 0x20 being 32 bits, and wider numbers stand between
// underscores. In a__b__3Bar the first double underscore belongs to the name, so the split has to
// be tried further on.
TEST(OldStyleDemangle, FunctionsMembersAndArguments) {
  expect_table({
      {"foo__3Bar", KIV, "Bar::foo(void)"},
      {"foo__3Bari", KIV, "Bar::foo(int)"},
      {"foo__3Bari", demangle_style_kiv, "Bar::foo"},
      {"foo__Fii", KIV, "foo(int, int)"},
      {"foo__FiT0", KIV, "foo(int, int)"},
      {"foo__FiT1", KIV, nullptr},
      {"foo__Fie", KIV, "foo(int,...)"},
      {"foo__FPCc", KIV, "foo(char const *)"},
      {"foo__FPCc", demangle_style_kiv | demangle_opt_params, "foo(char *)"},
      {"foo__FRCd", KIV, "foo(double const &)"},
      {"foo__FUi", KIV, "foo(unsigned int)"},
      {"foo__FSc", KIV, "foo(signed char)"},
      {"foo__FI20", KIV, "foo(int32_t)"},
      {"foo__FI_40_", KIV, "foo(int64_t)"},
      {"foo__FIzz", KIV, nullptr},
      {"foo__FiN20", KIV, "foo(int, int, int)"},
      {"foo__Fin2", KIV, "foo(int, int, int)"},
      {"foo__C3Bari", KIV, "Bar::foo(int) const"},
      {"foo__S3Bar", KIV, "Bar::foo(void) static"},
      {"bar__Q23Foo3Bar", KIV, "Foo::Bar::bar(void)"},
      {"a__b__3Bar", KIV, "Bar::a__b(void)"},
      {"__3Bar", KIV, "Bar::Bar(void)"},
      {"_$_3Bar", KIV, "Bar::~Bar(void)"},
      {"__imp_foo__3Bar", KIV, "import stub for Bar::foo(void)"},
      {"foo__3Ba", KIV, nullptr},
      {"foo", KIV, nullptr},
      {"", KIV, nullptr},
  });
}

// The return type follows the arguments after an underscore, yet prints in front. T0 as the very
// first argument has nothing to repeat and fails.
TEST(OldStyleDemangle, DeclaratorsOfPointersArraysAndMembers) {
  expect_table({
      {"foo__FPFi_v", KIV, "foo(void (*)(int))"},
      {"foo__FPM3BarFi_v", KIV, "foo(void (Bar::*)(int))"},
      {"foo__FPM3BarCFi_v", KIV, "foo(void (Bar::*)(int) const)"},
      {"foo__FPA10_i", KIV, "foo(int (*)[10])"},
      {"foo__FT0", KIV, nullptr},
  });
}

// An unknown code such as __zz is kept as an ordinary method name instead of failing. In t3Bar1Zi
// the 1 counts the template arguments and Z marks a type; without Z a type letter and its value
// follow, so im5 is -5 and c65 is 'A'. A bool other than 0 or 1 is refused.
TEST(OldStyleDemangle, OperatorsAndTemplates) {
  expect_table({
      {"__pl__3BarRC3Bar", KIV, "Bar::operator+(Bar const &)"},
      {"__as__3BarRC3Bar", KIV, "Bar::operator=(Bar const &)"},
      {"__apl__3Bari", KIV, "Bar::operator+=(int)"},
      {"__opi__3Bar", KIV, "Bar::operator int(void)"},
      {"__zz__3Bar", KIV, "Bar::__zz(void)"},
      {"foo__t3Bar1Zi", KIV, "Bar<int>::foo(void)"},
      {"foo__t3Bar1i5", KIV, "Bar<5>::foo(void)"},
      {"foo__t3Bar1im5", KIV, "Bar<-5>::foo(void)"},
      {"foo__t3Bar1b1", KIV, "Bar<true>::foo(void)"},
      {"foo__t3Bar1b2", KIV, nullptr},
      {"foo__t3Bar1c65", KIV, "Bar<'A'>::foo(void)"},
      {"foo__Q2t3Bar1Zi3Baz", KIV, "Bar<int>::Baz::foo(void)"},
      {"foo__t3Bar1Zt3Baz1Zi", KIV, "Bar<Baz<int> >::foo(void)"},
  });
}

// A thunk must wrap a name that demangles itself, so __thunk_8_nothing fails, while the _GLOBAL_
// forms accept a plain foo. Characters left over after a type_info name also fail.
TEST(OldStyleDemangle, SpecialNames) {
  expect_table({
      {"_vt$3Bar", KIV, "Bar virtual table"},
      {"__vt_3Bar", KIV, "Bar virtual table"},
      {"_vt$3Foo$3Bar", KIV, "Foo::Bar virtual table"},
      {"_3Bar$baz", KIV, "Bar::baz"},
      {"_t3Foo1Zi$bar", KIV, "Foo<int>::bar"},
      {"__thunk_8_foo__3Bar", KIV, "virtual function thunk (delta:-8) for Bar::foo(void)"},
      {"__thunk_8_nothing", KIV, nullptr},
      {"_GLOBAL_$I$foo", KIV, "global constructors keyed to foo"},
      {"_GLOBAL_$D$foo", KIV, "global destructors keyed to foo"},
      {"__ti3Bar", KIV, "Bar type_info node"},
      {"__tf3Bar", KIV, "Bar type_info function"},
      {"__ti3Barx", KIV, nullptr},
  });
}

// These schemes want an F before the arguments, so foo__3Bari fails under lucid. The number after
// __pt__ counts the text from the underscore on: "_iL5" is 4 characters. With a 3 there, the name
// comes back unchanged instead of null.
TEST(OldStyleDemangle, OlderSchemes) {
  constexpr int ARM = demangle_style_arm | PQ;
  expect_table({
      {"foo__3BarFi", ARM, "Bar::foo(int)"},
      {"foo__3BarFi", demangle_style_lucid | PQ, "Bar::foo(int)"},
      {"foo__3BarFi", demangle_style_hp | PQ, "Bar::foo(int)"},
      {"foo__3BarFi", demangle_style_edg | PQ, "Bar::foo(int)"},
      {"foo__3Bari", demangle_style_lucid | PQ, nullptr},
      {"__ct__3BarFi", ARM, "Bar::Bar(int)"},
      {"__dt__3BarFv", ARM, "Bar::~Bar(void)"},
      {"Foo__pt__2_i", ARM, "Foo<int>"},
      {"Foo__pt__4_iL5", ARM, "Foo<int,5>"},
      {"Foo__pt__3_iL5", ARM, "Foo__pt__3_iL5"},
      {"__vtbl__3Foo__3Bar", ARM, "Bar::Foo virtual table"},
      {"__3foo", demangle_style_lucid | PQ, "foo"},
      {"__sti__foo", ARM, "global constructors keyed to foo"},
  });
}

TEST(OldStyleDemangle, OperatorTexts) {
  struct operator_case {
    const char* name;
    const char* text;
  };
  const operator_case cases[] = {
      {"__pl", "operator+"}, {"__apl", "operator+="}, {"op$pl", "operator+"},
      {"op$assign_pl", "operator+="}, {"type$i", "operator int"}, {"__opPc", "operator char *"},
      {"__nw", "operator new"}, {"__xx", nullptr}, {"__pla", nullptr}, {"plain", nullptr},
  };
  for (const operator_case& c : cases) {
    demangle_text out;
    bool found = operator_text_of(c.name, &out, PQ);
    EXPECT_EQ(found, c.text != nullptr) << c.name;
    // The text is compared only after a successful lookup, as a refused name has no expected text
    // to compare with.
    if (found) EXPECT_EQ(out.view(), c.text) << c.name;
  }
  // The reverse lookup goes from an operator's symbol to its code. The qualifiers bit selects the
  // short code pl over the word plus, and ->* has a code only with that bit.
  EXPECT_STREQ(mangled_operator_code("+", 0), "plus");
  EXPECT_STREQ(mangled_operator_code("+", demangle_opt_qualifiers), "pl");
  EXPECT_STREQ(mangled_operator_code("->*", demangle_opt_qualifiers), "rm");
  EXPECT_EQ(mangled_operator_code("->*", 0), nullptr);
  EXPECT_EQ(mangled_operator_code("+=+", demangle_opt_qualifiers), nullptr);
}

TEST(OldStyleDemangle, MarkerCanBeReplaced) {
  EXPECT_EQ(set_demangle_marker('#'), '#');
  EXPECT_EQ(old_style("_vt#3Bar", KIV), "Bar virtual table");
  EXPECT_EQ(old_style("_vt.3Bar", KIV), "Bar virtual table");
  EXPECT_EQ(old_style("_vt$3Bar", KIV), "Bar virtual table");  // the third marker stays '$'
  // The marker outlives the test, so it is put back for the tests that rely on '$'. The check
  // after it shows that '#' has stopped working as a marker.
  set_demangle_marker('$');
  EXPECT_EQ(old_style("_vt#3Bar", KIV), std::nullopt);
}

// Covers nesting, repeat counts close to a billion, thousands of possible split points and nested
// templates. The repeat counts come from very short names, so they must be refused before the
// arguments are written out.
TEST(OldStyleDemangle, HostileNamesFinishFast) {
  std::string nested = "foo__F";
  for (int i = 0; i < 3000; ++i) nested += "PFi";
  std::string splits;
  for (int i = 0; i < 3000; ++i) splits += "a__";
  std::string templates = "foo__";
  for (int i = 0; i < 2000; ++i) templates += "t3Bar1Z";
  struct hostile {
    std::string name;
    bool fails;
  };
  const hostile names[] = {
      // Long but within the bounds: demangled.
      {"foo__F" + std::string(15000, 'P') + "i", false},
      // Past the input bound.
      {"foo__F" + std::string(20000, 'P') + "i", true},
      {nested + "_v", true},
      {"foo__Fin999999999_", true},
      {"foo__FiN9_999999999_0", true},
      {splits + "Q", true},
      {templates + "i", true},
  };
  for (const hostile& h : names) {
    auto start = std::chrono::steady_clock::now();
    std::optional<std::string> text = old_style(h.name.c_str(), KIV);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << h.name.substr(0, 40);
    // Rows not marked as failing are only timed here; the size of the long result is checked after
    // the loop.
    if (h.fails) EXPECT_EQ(text, std::nullopt) << h.name.substr(0, 40);
  }
  // Each P adds one '*' after "int ", so the 15000 stars come on top of the 9 characters of
  // "foo(int )".
  EXPECT_EQ(old_style(("foo__F" + std::string(15000, 'P') + "i").c_str(), KIV)->size(),
            std::string("foo(int )").size() + 15000);
}

}  // namespace
