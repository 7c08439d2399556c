/*
 * Exercises the public entry point demangle_symbol, which picks a demangler from the style bits in
 * the options or, when there are none, from the current style. That style is global state set by
 * select_demangle_style, so the tests share it and the fixture puts it back after each one. The
 * last test walks demangle_style_table and sends oversized names through its styles.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "demangle/demangle.h"
#include "demangle_case.h"

namespace {

// These bits choose what is printed and name no style, so a request with PQ alone falls back to
// the current style.
constexpr int PQ = demangle_opt_params | demangle_opt_qualifiers;

// Restores the current style after each test.
class DemangleEntry : public testing::Test {
 protected:
  // A test that ends with the style none or hp would otherwise change what later requests without
  // style bits return.
  void TearDown() override { select_demangle_style(demangle_style_auto); }
};

// Rows without a style bit run under the style auto, which reads both _Z1fv and the older
// foo__3Bar. An explicit style narrows this: kiv_v3 refuses foo__3Bar and rust refuses _Z1fv. The
// Rust form loses its trailing hash component, even under auto.
TEST_F(DemangleEntry, DispatchByStyle) {
  const std::vector<demangle_case> cases = {
      {"_Z1fv", PQ, "f()"},
      {"_Z1fv", 0, "f"},
      {"foo__3Bar", PQ, "Bar::foo(void)"},
      {"foo__3Bar", PQ | demangle_style_kiv, "Bar::foo(void)"},
      {"foo__3Bar", PQ | demangle_style_kiv_v3, nullptr},
      {"_Z1fv", PQ | demangle_style_kiv_v3, "f()"},
      {"_ZN3foo3bar17h0123401234012340E", PQ, "foo::bar"},
      {"_ZN3foo3bar17h0123401234012340E", PQ | demangle_style_rust, "foo::bar"},
      {"_Z1fv", PQ | demangle_style_rust, nullptr},
      {"foo__3Bar", PQ | demangle_style_rust, nullptr},
      {"_ZN4java4lang6Object8hashCodeEv", demangle_opt_java, "java.lang.Object.hashCode()"},
      {"pkg__proc", PQ | demangle_style_telk, "pkg.proc"},
      {"Foo", PQ | demangle_style_telk, "<Foo>"},
      {"_D3foo1xi", PQ | demangle_style_dlang, "foo.x"},
      {"foo__3BarFi", PQ | demangle_style_dlang | demangle_style_arm, "Bar::foo(int)"},
      {"foo__3BarFi", PQ | demangle_style_arm, "Bar::foo(int)"},
      {"plain", PQ, nullptr},
  };
  for (const demangle_case& c : cases)
    EXPECT_EQ(take_text(demangle_symbol(c.mangled, c.options)), expected_text(c.expected))
        << c.mangled << " with options " << c.options;
}

TEST_F(DemangleEntry, CurrentStyleAppliesToRequestsWithoutOne) {
  EXPECT_EQ(select_demangle_style(demangle_style_kiv_v3), demangle_style_kiv_v3);
  EXPECT_EQ(take_text(demangle_symbol("foo__3Bar", PQ)), std::nullopt);
  // A style bit in the request wins over the current style, which still is kiv_v3 here.
  EXPECT_EQ(take_text(demangle_symbol("foo__3Bar", PQ | demangle_style_kiv)), "Bar::foo(void)");
  EXPECT_EQ(select_demangle_style(demangle_style_dlang), demangle_style_dlang);
  EXPECT_EQ(take_text(demangle_symbol("_D3foo1xi", PQ)), "foo.x");
  EXPECT_EQ(take_text(demangle_symbol("_Z1fv", PQ)), std::nullopt);

  // With the style none every request gets a plain copy, whatever it asks.
  EXPECT_EQ(select_demangle_style(demangle_style_none), demangle_style_none);
  EXPECT_EQ(take_text(demangle_symbol("_Z1fv", PQ | demangle_style_kiv_v3)), "_Z1fv");
  EXPECT_EQ(take_text(demangle_symbol("plain", 0)), "plain");
}

// Lookup by keyword is exact and case-sensitive, and 0 means that no style has that name.
TEST_F(DemangleEntry, StyleTable) {
  EXPECT_EQ(demangle_style_from_name("auto"), demangle_style_auto);
  EXPECT_EQ(demangle_style_from_name("none"), demangle_style_none);
  EXPECT_EQ(demangle_style_from_name("kiv-v3"), demangle_style_kiv_v3);
  EXPECT_EQ(demangle_style_from_name("java"), demangle_style_java);
  EXPECT_EQ(demangle_style_from_name("rust"), demangle_style_rust);
  EXPECT_EQ(demangle_style_from_name("Auto"), 0);
  EXPECT_EQ(demangle_style_from_name(""), 0);

  EXPECT_EQ(select_demangle_style(-1), -1);
  EXPECT_EQ(current_demangle_style, demangle_style_none);
  EXPECT_EQ(select_demangle_style(demangle_style_hp), demangle_style_hp);
  // A value that is not a style returns 0 and must leave the current style as it was, which the
  // check after these calls confirms with hp.
  EXPECT_EQ(select_demangle_style(0x300), 0);
  EXPECT_EQ(select_demangle_style(0), 0);
  EXPECT_EQ(current_demangle_style, demangle_style_hp);

  // The table ends at a row with a null keyword, which is not counted. Adding or removing a style
  // means changing the 12 as well.
  int rows = 0;
  for (const demangle_style_row* row = demangle_style_table; row->keyword != nullptr; ++row) ++rows;
  EXPECT_EQ(rows, 12);
}

// Deep nesting and long names, in every style, finish fast and stay as
// they are stored (the Ada style shows what it cannot read in brackets).
TEST_F(DemangleEntry, HostileNamesStayMangledInEveryStyle) {
  std::vector<std::string> names;
  names.push_back("_Z1f" + std::string(100000, 'P') + "i");
  names.push_back("_D3foo3barF" + std::string(100000, 'P') + "iZv");
  names.push_back("foo__F" + std::string(100000, 'P') + "i");
  std::string templates = "_Z1fI";
  // Each round opens another template argument list, while the tail "iEv" closes just one of them.
  for (int i = 0; i < 5000; ++i) templates += "1AI";
  names.push_back(templates + "iEv");
  names.push_back("_Z" + std::string(300000, 'N'));
  for (const demangle_style_row* row = demangle_style_table; row->keyword != nullptr; ++row) {
    // The style none copies names instead of demangling them, so the expectations below do not
    // hold for it.
    if (row->value == demangle_style_none) continue;
    for (const std::string& name : names) {
      auto start = std::chrono::steady_clock::now();
      std::optional<std::string> text = take_text(demangle_symbol(name.c_str(), PQ | row->value));
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
          << row->keyword << " " << name.substr(0, 20);
      // The Ada style never answers null here but puts the stored name in brackets; the other
      // styles must refuse it.
      if (row->value == demangle_style_telk)
        EXPECT_EQ(text, "<" + name + ">") << name.substr(0, 20);
      else
        EXPECT_EQ(text, std::nullopt) << row->keyword << " " << name.substr(0, 20);
    }
  }
}

}  // namespace
