// A table row for the demangler tests: a name, the option bits of the
// request and the expected text (null: the name is not demangled).
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

struct demangle_case {
  const char* mangled;
  int options;
  const char* expected;
};

// Owns a demangler result and compares it with an expected text.
inline std::optional<std::string> take_text(char* text) {
  if (text == nullptr) return std::nullopt;
  std::string copy = text;
  std::free(text);
  return copy;
}

inline std::optional<std::string> expected_text(const char* expected) {
  if (expected == nullptr) return std::nullopt;
  return std::string(expected);
}
