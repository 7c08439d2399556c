// Fixed character classes and ASCII case maps. Parsing, file-name comparison
// and pattern matching never depend on the platform locale.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace char_class {

enum : uint8_t {
  cc_space = 1,   // tab, line feed, vertical tab, form feed, carriage return, space
  cc_digit = 2,
  cc_upper = 4,
  cc_lower = 8,
  cc_xdigit = 16,
  cc_print = 32,  // 0x20 to 0x7e
};

constexpr std::array<uint8_t, 256> make_table() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    uint8_t v = 0;
    if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ') v |= cc_space;
    if (c >= '0' && c <= '9') v |= cc_digit | cc_xdigit;
    if (c >= 'A' && c <= 'Z') v |= cc_upper;
    if (c >= 'a' && c <= 'z') v |= cc_lower;
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) v |= cc_xdigit;
    if (c >= 0x20 && c <= 0x7e) v |= cc_print;
    t[c] = v;
  }
  return t;
}

inline constexpr std::array<uint8_t, 256> table = make_table();

constexpr bool is_space(unsigned char c) { return table[c] & cc_space; }
constexpr bool is_digit(unsigned char c) { return table[c] & cc_digit; }
constexpr bool is_alpha(unsigned char c) { return table[c] & (cc_upper | cc_lower); }
constexpr bool is_alnum(unsigned char c) { return table[c] & (cc_upper | cc_lower | cc_digit); }
constexpr bool is_upper(unsigned char c) { return table[c] & cc_upper; }
constexpr bool is_lower(unsigned char c) { return table[c] & cc_lower; }
constexpr bool is_xdigit(unsigned char c) { return table[c] & cc_xdigit; }
constexpr bool is_print(unsigned char c) { return table[c] & cc_print; }

constexpr unsigned char to_lower(unsigned char c) { return is_upper(c) ? c + ('a' - 'A') : c; }
constexpr unsigned char to_upper(unsigned char c) { return is_lower(c) ? c - ('a' - 'A') : c; }

// Value of a hexadecimal digit; -1 for any other byte.
constexpr int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Equal texts when ASCII letters are taken without their case.
constexpr bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (to_lower(static_cast<unsigned char>(a[i])) != to_lower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace char_class
