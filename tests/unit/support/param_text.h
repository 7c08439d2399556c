// Parameter texts for test names: ctest reads the names back through CMake
// lists, so everything but letters, digits and . / : - becomes '_'.
#pragma once

#include <string>
#include <string_view>

inline std::string param_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '/' || c == ':' || c == '-';
    out += keep ? c : '_';
  }
  return out.empty() ? "empty" : out;
}
