/*
 * Checks tav_crc32_update against known CRC-32 values and shows that a result can be passed back
 * in to continue over more bytes.
 */
#include "tav/debug/crc32.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

const uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

struct crc_case {
  std::string_view text;
  uint32_t crc;
};

const crc_case known_values[] = {
    {"", 0},
    {"a", 0xe8b7be43},
    {"123456789", 0xcbf43926},
    {"The quick brown fox jumps over the lazy dog", 0x414fa339},
};

TEST(Crc32, KnownValues) {
  for (const crc_case& c : known_values)
    EXPECT_EQ(tav_crc32_update(0, bytes_of(c.text), c.text.size()), c.crc) << c.text;
}

TEST(Crc32, PiecewiseUpdatesMatchOnePass) {
  std::string_view text = known_values[3].text;
  // The cuts include 0 and the full length, so an empty first or last piece must leave the CRC
  // unchanged.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    uint32_t crc = tav_crc32_update(0, bytes_of(text), cut);
    crc = tav_crc32_update(crc, bytes_of(text) + cut, text.size() - cut);
    EXPECT_EQ(crc, known_values[3].crc) << cut;
  }
}

}  // namespace
