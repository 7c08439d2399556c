// The demangler: the input is a symbol name, demangled in every style of
// the style table. Its first byte picks the option bits of the requests
// (and whether the name is taken as a bare type); the rest is the name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demangle/demangle.h"
#include "demangle/demangle_limits.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void check(char* text) {
  // A result past the output bound would have been left mangled.
  if (text != nullptr && std::strlen(text) > demangle_max_output) std::abort();
  std::free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  int options = data[0] & 0x7f;
  std::string name(fuzz::text_of(data + 1, size - 1));
  // The entry takes NUL-terminated names.
  name.resize(std::strlen(name.c_str()));
  for (const demangle_style_row* row = demangle_style_table; row->keyword != nullptr; ++row) {
    select_demangle_style(row->value);
    check(demangle_symbol(name.c_str(), options));
    select_demangle_style(demangle_style_auto);
    if (row->value != demangle_style_none) check(demangle_symbol(name.c_str(), options | row->value));
  }
  check(rust_symbol_demangle(name.c_str(), options));
  select_demangle_style(demangle_style_auto);
  return 0;
}
