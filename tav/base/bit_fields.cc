/*
 * Moves integers of one to eight whole bytes to and from memory one byte at a time, so neither
 * host byte order nor alignment matters, and decodes LEB128 numbers without reading past a given
 * end.
 */
#include "tav/base/bit_fields.h"

#include "tav/base/tav.h"

namespace {

bool whole_bytes(uint32_t bits) { return bits >= 8 && bits <= 64 && bits % 8 == 0; }

}  // namespace

void tav_put_bits(uint64_t value, void* buffer, uint32_t bits, bool big_endian) {
  if (!whole_bytes(bits)) _tav_fatal_internal_error("tav/libtav", 846, "tav_put_bits");
  auto* bytes = static_cast<uint8_t*>(buffer);
  uint32_t count = bits / 8;
  for (uint32_t i = 0; i < count; ++i, value >>= 8)
    bytes[big_endian ? count - 1 - i : i] = static_cast<uint8_t>(value);
}

uint64_t tav_get_bits(const void* buffer, uint32_t bits, bool big_endian) {
  if (!whole_bytes(bits)) _tav_fatal_internal_error("tav/libtav", 867, "tav_get_bits");
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  uint32_t count = bits / 8;
  uint64_t value = 0;
  // Takes the most significant byte first in either order: the bytes 12 34 give 0x1234 big-endian
  // and 0x3412 little-endian.
  for (uint32_t i = 0; i < count; ++i) value = (value << 8) | bytes[big_endian ? i : count - 1 - i];
  return value;
}

uint64_t _tav_read_leb128_bounded(tav_file*, const uint8_t* p, uint32_t* length, bool is_signed,
                                  const uint8_t* end) {
  uint64_t value = 0;
  uint32_t shift = 0;
  uint32_t taken = 0;
  uint8_t byte = 0;
  // An empty range gives 0 with length 0.
  while (p < end) {
    byte = *p++;
    ++taken;
    // Bytes past the 64th bit of an overlong number are taken but add nothing.
    if (shift < 64) {
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      shift += 7;
    }
    if ((byte & 0x80) == 0) break;
  }
  if (length != nullptr) *length = taken;
  // Bit 6 of the last byte is the sign: the single byte 0x7f leaves shift at 7, and the fill makes
  // it -1.
  if (is_signed && shift < 64 && (byte & 0x40) != 0) value |= ~uint64_t{0} << shift;
  return value;
}
