/*
 * Checks reading and writing of whole-byte bit fields in both byte orders, decoding of LEB128
 * numbers under an end bound, and the rounded-up base-2 logarithm. The tests share no state, and
 * the widths that must end the program run in a child process.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tav/base/bit_fields.h"

namespace {

TEST(Bits, GetAssemblesInEitherOrder) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  EXPECT_EQ(tav_get_bits(bytes, 8, true), 0x01u);
  EXPECT_EQ(tav_get_bits(bytes, 24, true), 0x010203u);
  EXPECT_EQ(tav_get_bits(bytes, 24, false), 0x030201u);
  EXPECT_EQ(tav_get_bits(bytes, 64, true), 0x0102030405060708u);
  EXPECT_EQ(tav_get_bits(bytes, 64, false), 0x0807060504030201u);
}

TEST(Bits, PutRoundTripsEveryWidth) {
  const uint64_t value = 0xf1e2d3c4b5a69788u;
  for (uint32_t bits = 8; bits <= 64; bits += 8)
    for (bool big : {true, false}) {
      // One byte more than the widest field and cleared on each pass, so the byte at bits / 8
      // shows a write past the end.
      uint8_t buffer[9] = {};
      tav_put_bits(value, buffer, bits, big);
      // Shifting a 64-bit value by 64 is undefined, so the full width gets its own mask.
      uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
      EXPECT_EQ(tav_get_bits(buffer, bits, big), value & mask) << bits << big;
      EXPECT_EQ(buffer[bits / 8], 0) << "wrote past the field";
    }
  uint8_t buffer[3];
  tav_put_bits(0x0a0b0c, buffer, 24, true);
  EXPECT_EQ(buffer[0], 0x0a);
  EXPECT_EQ(buffer[2], 0x0c);
}

TEST(BitsDeathTest, OddWidthsAreInternalErrors) {
  uint8_t buffer[8] = {};
  // 12 is not a whole number of bytes; 72 is, but exceeds 64 bits.
  EXPECT_EXIT(tav_get_bits(buffer, 12, true), testing::ExitedWithCode(1),
              "aborting at tav/libtav:867 in tav_get_bits");
  EXPECT_EXIT(tav_put_bits(0, buffer, 72, false), testing::ExitedWithCode(1),
              "aborting at tav/libtav:846 in tav_put_bits");
  EXPECT_EXIT(tav_get_bits(buffer, 0, false), testing::ExitedWithCode(1), "tav_get_bits");
}

struct leb_case {
  std::vector<uint8_t> bytes;
  bool is_signed;
  uint64_t value;
  uint32_t length;
};

TEST(Leb128, BoundedReads) {
  // The first case is 0x65 + (0x0e << 7) + (0x26 << 14) = 101 + 1792 + 622592 = 624485. In a
  // signed number bit 6 of the last byte is the sign, so 0x7f alone gives -1.
  const leb_case cases[] = {
      {{0xe5, 0x8e, 0x26}, false, 624485, 3},
      {{0x7f}, true, ~uint64_t{0}, 1},
      {{0x7f}, false, 0x7f, 1},
      {{0x80, 0x7f}, true, static_cast<uint64_t>(-128), 2},
      {{0x00}, true, 0, 1},
      // Ten bytes: the last holds bit 63.
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, false, ~uint64_t{0}, 10},
      // Overlong: bytes past the 64th bit are taken and lost; no sign extension
      // once the shift passes 64.
      {{0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f}, true, 1, 12},
      // The bound ends an unterminated number.
      {{0x81, 0x82}, false, 0x101, 2},
      {{}, true, 0, 0},
  };
  for (const leb_case& c : cases) {
    // A start value that no case expects, so empty input must really store 0.
    uint32_t length = 99;
    const uint8_t* begin = c.bytes.data();
    uint64_t value =
        _tav_read_leb128_bounded(nullptr, begin, &length, c.is_signed, begin + c.bytes.size());
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(length, c.length);
  }
  const uint8_t one[] = {0x05};
  EXPECT_EQ(_tav_read_leb128_bounded(nullptr, one, nullptr, false, one + 1), 5u);
}

TEST(CeilLog2, SmallestPowerNotBelow) {
  // 3 gives 2, as 2 < 3 <= 4. Above 2^63 the answer is 64, although 2^64 itself does not fit in
  // the argument type.
  const std::pair<uint64_t, uint32_t> cases[] = {
      {0, 0}, {1, 0}, {2, 1}, {3, 2}, {4096, 12}, {4097, 13},
      {uint64_t{1} << 63, 63}, {(uint64_t{1} << 63) + 1, 64}, {~uint64_t{0}, 64}};
  for (auto [x, n] : cases) EXPECT_EQ(tav_ceil_log2(x), n) << x;
}

}  // namespace
