/*
 * Checks loads and stores of 16, 32 and 64 bits in both byte orders, and 24-bit stores. One loop
 * runs over a table of function pointers, so the three widths share the same checks: store a
 * value, look at the bytes, then load it back unsigned and signed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "tav/base/byte_order.h"

namespace {

struct width_ops {
  int bytes;
  uint64_t (*load_be)(const void*);
  uint64_t (*load_le)(const void*);
  int64_t (*load_signed_be)(const void*);
  int64_t (*load_signed_le)(const void*);
  void (*store_be)(uint64_t, void*);
  void (*store_le)(uint64_t, void*);
};

const width_ops widths[] = {
    {2, tav_load_be16, tav_load_le16, tav_load_signed_be16, tav_load_signed_le16, tav_store_be16,
     tav_store_le16},
    {4, tav_load_be32, tav_load_le32, tav_load_signed_be32, tav_load_signed_le32, tav_store_be32,
     tav_store_le32},
    {8, tav_load_be64, tav_load_le64, tav_load_signed_be64, tav_load_signed_le64, tav_store_be64,
     tav_store_le64},
};

TEST(ByteOrder, RoundTripsAndByteLayout) {
  const uint64_t value = 0x81726354c5a6e7f8u;
  for (const width_ops& w : widths) {
    // A shift by 64 would be undefined, hence the separate case for eight bytes.
    uint64_t mask = w.bytes == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * w.bytes)) - 1;
    uint8_t be[9] = {};
    uint8_t le[9] = {};
    // Unaligned on purpose.
    w.store_be(value, be + 1);
    w.store_le(value, le + 1);
    EXPECT_EQ(be[0], 0);
    EXPECT_EQ(be[w.bytes], static_cast<uint8_t>(value));  // least significant last
    EXPECT_EQ(le[1], static_cast<uint8_t>(value));        // least significant first
    EXPECT_EQ(w.load_be(be + 1), value & mask);
    EXPECT_EQ(w.load_le(le + 1), value & mask);
    // The top bit of every truncated value is set: the signed loads extend it.
    int64_t negative = static_cast<int64_t>((value & mask) | ~mask);
    // For two bytes, 0xe7f8 extends to 0xffffffffffffe7f8, which is -6152.
    EXPECT_EQ(w.load_signed_be(be + 1), negative) << w.bytes;
    EXPECT_EQ(w.load_signed_le(le + 1), negative) << w.bytes;
  }
}

TEST(ByteOrder, SignedSixteenBitEdges) {
  const uint8_t max[] = {0xff, 0x7f};
  const uint8_t min[] = {0x00, 0x80};
  EXPECT_EQ(tav_load_signed_le16(max), 0x7fff);
  EXPECT_EQ(tav_load_signed_le16(min), -32768);
  // In big-endian order the same bytes are 0x0080, so the result is positive.
  EXPECT_EQ(tav_load_signed_be16(min), 0x80);
}

TEST(ByteOrder, TwentyFourBitStores) {
  // The last byte would reveal a four-byte store. The top byte of the value, 0x11, is dropped.
  uint8_t buffer[4] = {0, 0, 0, 0xee};
  tav_store_be24(0x11223344, buffer);
  EXPECT_EQ(std::memcmp(buffer, "\x22\x33\x44\xee", 4), 0);
  tav_store_le24(0x11223344, buffer);
  EXPECT_EQ(std::memcmp(buffer, "\x44\x33\x22\xee", 4), 0);
}

}  // namespace
