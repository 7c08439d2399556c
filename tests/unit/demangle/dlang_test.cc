/*
 * Checks d_symbol_demangle against tables of D symbols and against names built to nest very
 * deeply. A null expected text means that the name must be refused, and expected_text turns it
 * into an empty optional so that it compares equal to a null result. The same two helpers carry
 * the rows of both tables: take_text frees what the demangler returned, expected_text wraps the
 * literal.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "demangle/demangle.h"
#include "demangle_case.h"

namespace {

// In _D3foo3barFiZv each identifier follows its length, F opens the parameters, Z closes them and
// v is the return type, which is read but not printed. The type of a variable is dropped in the
// same way: _D3foo1xi gives foo.x. The whole name must be used up, so one stray x after the return
// type makes the result null, and so does a length that runs past the end, as in _D9foo.
TEST(DlangDemangle, SymbolsFunctionsAndTypes) {
  struct d_case {
    const char* mangled;
    const char* text;
  };
  const d_case cases[] = {
      {"_Dmain", "D main"},
      {"_D3foo3barFiZv", "foo.bar(int)"},
      {"_D3foo1xi", "foo.x"},
      {"_D3foo03barFZv", "foo.bar()"},
      {"_D3foo3barFNaNbiZv", "foo.bar(int)"},
      {"_D3foo3barMxFZv", "foo.bar() const"},
      {"_D3foo3barMOxFZv", "foo.bar() shared const"},
      {"_D3foo3barUiZv", "foo.bar(int)"},
      {"_D3foo3bazFPFZvZv", "foo.baz(void() function)"},
      {"_D3foo3bazFPFNaZvZv", "foo.baz(void() pure function)"},
      {"_D3foo3bazFDFZvZv", "foo.baz(void() delegate)"},
      {"_D3foo3bazFDxFZvZv", "foo.baz(void() delegate const)"},
      {"_D3foo3bazFHiAyaZv", "foo.baz(immutable(char)[][int])"},
      {"_D3foo3bazFG3iZv", "foo.baz(int[3])"},
      {"_D3foo3bazFxPiZv", "foo.baz(const(int*))"},
      {"_D3foo3bazFNgiNhiZv", "foo.baz(inout(int), __vector(int))"},
      {"_D3foo3bazFB2idZv", "foo.baz(Tuple!(int, double))"},
      {"_D3foo3bazFC3foo3BarZv", "foo.baz(foo.Bar)"},
      {"_D3foo3bazFziZv", "foo.baz(cent)"},
      {"_D3foo3bazFzxZv", nullptr},
      {"_D3foo3barFKiJiLiZv", "foo.bar(ref int, out int, lazy int)"},
      {"_D3foo3barFMiNkiZv", "foo.bar(scope int, return int)"},
      {"_D3foo3barFiXv", "foo.bar(int...)"},
      {"_D3foo3barFiYv", "foo.bar(int, ...)"},
      {"_D3foo3barFYv", "foo.bar(...)"},
      {"_D3foo5outerFiZ5innerFZv", "foo.outer(int).inner()"},
      {"_D3foo3Bar6__initZ", "initializer for foo.Bar"},
      {"_D3foo3Bar6__vtblZ", "vtable for foo.Bar"},
      {"_D3foo3Bar7__ClassZ", "ClassInfo for foo.Bar"},
      {"_D3foo3Bar11__InterfaceZ", "Interface for foo.Bar"},
      {"_D3foo12__ModuleInfoZ", "ModuleInfo for foo"},
      {"_D3foo3Bar6__ctorMFZC3foo3Bar", "foo.Bar.this()"},
      {"_D3foo3Bar6__dtorMFZv", "foo.Bar.~this()"},
      {"_D3foo3Bar10__postblitMFZv", "foo.Bar.this(this)"},
      {"_D3foo", nullptr},
      {"_D3foo3barFZvx", nullptr},
      {"_D3foo3barFNzZv", nullptr},
      {"_D0", nullptr},
      {"_D3", nullptr},
      {"_D9foo", nullptr},
      {"_D99999999999foo", nullptr},
      {"_Z1fv", nullptr},
      {"", nullptr},
  };
  for (const d_case& c : cases)
    EXPECT_EQ(take_text(d_symbol_demangle(c.mangled)), expected_text(c.text)) << c.mangled;
  // A null name is valid input and gives a null result.
  EXPECT_EQ(take_text(d_symbol_demangle(nullptr)), std::nullopt);
}

// The number before __T counts the whole instance: "__T3barVii5Z" has 12 characters, and the same
// text announced as 13 is refused. After V come the type and then the value, so Vii5 is an int of
// 5 and Vki5 prints 5u. Character values are decimal in the name but hexadecimal in an escape,
// which turns 10 into \x0a. String bytes are hex pairs after their count: a3_616263 gives "abc".
TEST(DlangDemangle, TemplateInstancesAndValues) {
  struct d_case {
    const char* mangled;
    const char* text;
  };
  const d_case cases[] = {
      {"_D3foo12__T3barVii5Z3barFZv", "foo.bar!(5).bar()"},
      {"_D3foo12__T3barVki5Z3barFZv", "foo.bar!(5u).bar()"},
      {"_D3foo12__T3barVli5Z3barFZv", "foo.bar!(5L).bar()"},
      {"_D3foo12__T3barVmi5Z3barFZv", "foo.bar!(5uL).bar()"},
      {"_D3foo12__T3barViN5Z3barFZv", "foo.bar!(-5).bar()"},
      {"_D3foo12__T3barVbi1Z3barFZv", "foo.bar!(true).bar()"},
      {"_D3foo12__T3barVbi0Z3barFZv", "foo.bar!(false).bar()"},
      {"_D3foo12__T3barTiTdZ3barFZv", "foo.bar!(int, double).bar()"},
      {"_D3foo13__T3barVai97Z3barFZv", "foo.bar!('a').bar()"},
      {"_D3foo13__T3barVai10Z3barFZv", "foo.bar!('\\x0a').bar()"},
      {"_D3foo13__T3barVui10Z3barFZv", "foo.bar!('\\u000a').bar()"},
      {"_D3foo13__T3barVwi10Z3barFZv", "foo.bar!('\\U0000000a').bar()"},
      {"_D3foo21__T3barVAyaa3_616263Z3barFZv", "foo.bar!(\"abc\").bar()"},
      {"_D3foo19__T3barVAyaa2_090aZ3barFZv", "foo.bar!(\"\\t\\n\").bar()"},
      {"_D3foo19__T3barVAywd2_0180Z3barFZv", "foo.bar!(\"\\x01\\x80\"d).bar()"},
      {"_D3foo14__T3barVde8P3Z3barFZv", "foo.bar!(0x8.p3).bar()"},
      {"_D3foo14__T3barVdeNANZ3barFZv", "foo.bar!(NaN).bar()"},
      {"_D3foo15__T3barVdeNINFZ3barFZv", "foo.bar!(-Inf).bar()"},
      {"_D3foo17__T3barVAiA2i1i2Z3barFZv", "foo.bar!([1, 2]).bar()"},
      {"_D3foo12__T3barVPinZ3barFZv", "foo.bar!(null).bar()"},
      {"_D3foo13__T3barVii5Z3barFZv", nullptr},
      {"_D3foo12__T3barVxi5Z3barFZv", "foo.bar!(5).bar()"},
      {"_D3foo11__T3barViiZ3barFZv", nullptr},
      {"_D3foo12__T0barVii5Z3barFZv", nullptr},
  };
  for (const d_case& c : cases)
    EXPECT_EQ(take_text(d_symbol_demangle(c.mangled)), expected_text(c.text)) << c.mangled;
}

TEST(DlangDemangle, HostileNamesFailFast) {
  std::vector<std::string> names;
  // Each P or A opens one more level of type nesting, so a parser that recurses without a limit
  // would use up the stack here.
  names.push_back("_D3foo3barF" + std::string(100000, 'P') + "iZv");
  names.push_back("_D3foo3barF" + std::string(100000, 'A') + "iZv");
  std::string nested = "_D3foo";
  // The 9 covers just "__T3barTS", so the announced length ends exactly where the symbol argument,
  // the next level, begins.
  for (int i = 0; i < 2000; ++i) nested += "9__T3barTS";
  names.push_back(nested + "iZv");
  for (const std::string& name : names) {
    // The clock runs over both the demangling and the comparison. Messages show only the first 40
    // characters, since a failing name can be 100000 characters long.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(take_text(d_symbol_demangle(name.c_str())), std::nullopt) << name.substr(0, 40);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << name.substr(0, 40);
  }
}

}  // namespace
