/*
 * Computes CRC-32 one byte at a time from a 256-entry table built at compile time.
 */
#include "tav/debug/crc32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> crc_table = make_table();

}  // namespace

uint32_t tav_crc32_update(uint32_t crc, const uint8_t* bytes, uint64_t length) {
  // Undoes the previous call's final inversion, so data can be summed in chunks; a starting 0
  // becomes 0xffffffff.
  crc = ~crc;
  for (uint64_t i = 0; i < length; ++i) crc = crc_table[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}
