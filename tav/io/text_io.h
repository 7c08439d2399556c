// Reading and writing the text formats: a buffered reader of a file's bytes
// from a position on, a buffered writer that sends its text out in large
// blocks, and the hexadecimal digits and character names that records and
// messages use. Digits are read in either case through the fixed character
// table, so the locale never matters.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "support/char_class.h"
#include "tav/base/tav.h"

class text_reader {
 public:
  static constexpr int end_of_data = -1;
  static constexpr int read_failed = -2;  // the library error says why

  explicit text_reader(tav_file* file) : file_(file) {}
  text_reader(const text_reader&) = delete;
  text_reader& operator=(const text_reader&) = delete;

  // Reads from `position` on; false when the seek fails.
  bool start_at(uint64_t position);
  // The next byte, end_of_data or read_failed.
  int next();
  // Up to `count` bytes: the number taken (short only at the end of the
  // data), or -1 when a read failed.
  int64_t take(uint8_t* out, uint32_t count);
  // The file position of the byte `next` gives next.
  uint64_t position() const { return base_ + used_; }

 private:
  bool refill();

  tav_file* file_;
  uint64_t base_ = 0;            // file position of buffer_[0]
  uint64_t limit_ = UINT64_MAX;  // an archive member's data ends here
  uint32_t filled_ = 0;
  uint32_t used_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
  uint8_t buffer_[16384];
};

class text_writer {
 public:
  explicit text_writer(tav_file* file) : file_(file) {}
  text_writer(const text_writer&) = delete;
  text_writer& operator=(const text_writer&) = delete;

  void put(std::string_view text);
  void put_char(char c) { put(std::string_view(&c, 1)); }
  // `digits` upper-case hexadecimal digits of the low bits of `value`.
  void put_hex(uint64_t value, uint32_t digits);
  void put_crlf() { put("\r\n"); }
  // Writes out what is buffered; false when any write stored fewer bytes.
  bool finish();

 private:
  void flush();

  tav_file* file_;
  bool ok_ = true;
  uint32_t used_ = 0;
  char buffer_[16384];
};

inline constexpr char upper_hex_digits[] = "0123456789ABCDEF";

// Each byte's digit value, -1 for a byte that is no hexadecimal digit: the
// readers decode every data byte through it.
inline constexpr auto hex_digit_values = [] {
  std::array<int8_t, 256> values{};
  for (int c = 0; c < 256; ++c) values[c] = static_cast<int8_t>(char_class::hex_value(static_cast<unsigned char>(c)));
  return values;
}();

// The byte of two hexadecimal digits, -1 when either is not one.
inline int hex_pair_value(const uint8_t* digits) {
  int high = hex_digit_values[digits[0]];
  int low = hex_digit_values[digits[1]];
  return (high | low) < 0 ? -1 : high << 4 | low;
}
// Decodes `count` bytes from 2 x count digits; false at a non-digit.
bool decode_hex_pairs(const uint8_t* digits, uint32_t count, uint8_t* out);

// A character as messages show it: itself when printable, else a
// backslash and three octal digits.
struct char_name {
  char text[5];
};
char_name describe_char(int c);
