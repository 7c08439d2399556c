// Byte-order access of any whole-byte width, LEB128 numbers and the
// ceiling logarithm.
#pragma once

#include <bit>
#include <cstdint>

struct tav_file;

// Widths are multiples of 8 from 8 to 64; any other width is an internal
// error that ends the program.
void tav_put_bits(uint64_t value, void* buffer, uint32_t bits, bool big_endian);
uint64_t tav_get_bits(const void* buffer, uint32_t bits, bool big_endian);

// Reads one LEB128 number from [p, end). Bits above 64 are dropped. The
// number of bytes taken goes to *length when it is given.
uint64_t _tav_read_leb128_bounded(tav_file* file, const uint8_t* p, uint32_t* length,
                                  bool is_signed, const uint8_t* end);

// The smallest n with 2^n >= x; 0 for x below 2.
constexpr uint32_t tav_ceil_log2(uint64_t x) {
  return x < 2 ? 0 : static_cast<uint32_t>(std::bit_width(x - 1));
}
