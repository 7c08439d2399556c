/*
 * Checks how old-style Rust symbols are recognised, unescaped and demangled. One table of names
 * goes through the recogniser and another through the unescaper, which works in place and also
 * cuts off the hash suffix. The last test starts from full mangled names, then tries the helper
 * for a single escape alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "demangle/demangle.h"
#include "demangle_case.h"

namespace {

TEST(RustLegacy, HashTest) {
  struct test_case {
    const char* text;
    int legacy;
  };
  // The hash is 16 lower-case hex digits with neither too few nor too many different ones:
  // 0123401234012340 has five and passes, while one repeated digit or all sixteen fail.
  const test_case cases[] = {
      {"foo::bar::h0123401234012340", 1},
      {"foo::bar::h0123456789abcdef", 0},
      {"foo::bar::h1111111111111111", 0},
      {"foo::bar::h0123401234g12340", 0},
      {"foo::bar::h01234012340123AB", 0},
      {"foo::bar$LT$T$GT$::h0123401234012340", 1},
      {"a..b::h0123401234012340", 1},
      {"a...b::h0123401234012340", 0},
      {"a$XY$b::h0123401234012340", 0},
      {"a b::h0123401234012340", 0},
      {"a::h0123401234012340", 1},
      {"::h0123401234012340", 0},
      {"foo::bar:h0123401234012340", 0},
  };
  for (const test_case& c : cases) EXPECT_EQ(is_legacy_rust_symbol(c.text), c.legacy) << c.text;
  EXPECT_EQ(is_legacy_rust_symbol(nullptr), 0);
}

TEST(RustLegacy, Unescape) {
  struct test_case {
    const char* text;
    const char* result;
  };
  // An underscore that starts a path part before an escape is dropped, but a_$C$b keeps its own.
  // The last row has 19 characters, the length of a full suffix alone, so no name is left.
  const test_case cases[] = {
      {"foo::bar::h0123401234012340", "foo::bar"},
      {"foo::bar$LT$T$GT$::h0123401234012340", "foo::bar<T>"},
      {"_$LT$impl$u20$Foo$GT$::h0123401234012340", "<impl Foo>"},
      {"a::_$u7b$b$u7d$::h0123401234012340", "a::{b}"},
      {"a_$C$b::h0123401234012340", "a_,b"},
      {"$RF$$BP$$SP$$LP$$RP$$u22$$u27$$u2b$$u3b$$u5b$$u5d$$u7e$::h0123401234012340",
       "&*@()\"'+;[]~"},
      {"a..b::h0123401234012340", "a::b"},
      {"a.b::h0123401234012340", "a-b"},
      {"a$XY$b::h0123401234012340", "a?"},
      {"a b::h0123401234012340", "a?"},
      {"a::h0123401234012340", "a"},
      {"a::h012340123401234", ""},
  };
  for (const test_case& c : cases) {
    std::string text = c.text;
    rust_unescape_in_place(text.data());
    // The string object keeps its old size; c_str() compares up to the terminator written by the
    // call.
    EXPECT_STREQ(text.c_str(), c.result) << c.text;
  }
  rust_unescape_in_place(nullptr);
}

TEST(RustLegacy, SymbolDemangle) {
  EXPECT_EQ(take_text(rust_symbol_demangle("_ZN3foo12bar$LT$T$GT$17h0123401234012340E", 1)),
            "foo::bar<T>");
  EXPECT_EQ(take_text(rust_symbol_demangle("_ZN3foo3barE", 1)), std::nullopt);
  EXPECT_EQ(take_text(rust_symbol_demangle("foo", 1)), std::nullopt);

  const char* escape = "$LT$";
  const char* read = "$LT$x";
  char buffer[4] = {};
  char* write = buffer;
  EXPECT_EQ(rust_take_escape(&read, &write, escape, '<'), 1);
  EXPECT_STREQ(read, "x");
  EXPECT_EQ(write, buffer + 1);
  EXPECT_EQ(buffer[0], '<');
  // read now stands at x, so the same escape no longer matches.
  EXPECT_EQ(rust_take_escape(&read, &write, escape, '<'), 0);
}

}  // namespace
