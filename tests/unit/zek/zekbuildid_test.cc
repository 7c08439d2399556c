/*
 * Checks how a build ID style string becomes the bytes of a note. buildid_note_size turns the
 * style into a byte count, zero if it is unusable, and buildid_fill_note then writes that many
 * bytes into the caller's buffer. Digest styles hash what a feeder callback passes them; hex and
 * uuid styles do without it, which the tests show by giving them a feeder that fails.
 */
#include "zek/zekbuildid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string hex_of(const uint8_t* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// Stands for the output: "abc" fed in two pieces.
bool feed_abc(tav_file*, buildid_byte_feeder feed, void* state) {
  // The expected digests are those of "abc" as a whole, so the hash state has to carry over from
  // one call to the next.
  feed("a", 1, state);
  feed("bc", 2, state);
  return true;
}

// Fails without feeding a byte, which a digest style must report by returning false.
bool unreadable(tav_file*, buildid_byte_feeder, void*) { return false; }

// Separators may stand between digit pairs but not inside one: "0x01-02:03" has three bytes, while
// "0x1-23" gives 0. An odd digit count or a foreign character also gives 0. Style names are
// case-sensitive, hex digits are not.
TEST(BuildId, StyleSizes) {
  const struct {
    const char* style;
    uint32_t size;
  } cases[] = {
      {"md5", 16},      {"sha1", 20},      {"uuid", 16},   {"0x01-02:03", 3}, {"0xAbCd", 2},
      {"0x", 0},        {"0x123", 0},      {"0x1-23", 0},  {"0x-:", 0},       {"0x12zz", 0},
      {"MD5", 0},       {"sha", 0},        {"none", 0},    {"", 0},           {"0x00112233", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(buildid_note_size(c.style), c.size) << c.style;
}

TEST(BuildId, DigestsOfTheWrittenOutput) {
  uint8_t id[20];
  ASSERT_TRUE(buildid_fill_note(nullptr, "md5", feed_abc, id, 16));
  EXPECT_EQ(hex_of(id, 16), "900150983cd24fb0d6963f7d28e17f72");
  ASSERT_TRUE(buildid_fill_note(nullptr, "sha1", feed_abc, id, 20));
  EXPECT_EQ(hex_of(id, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_FALSE(buildid_fill_note(nullptr, "md5", unreadable, id, 16));
  EXPECT_FALSE(buildid_fill_note(nullptr, "sha1", unreadable, id, 20));
}

TEST(BuildId, HexStylesGiveTheirBytes) {
  const struct {
    const char* style;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"0x01-02:03", {0x01, 0x02, 0x03}},
      {"0xAbCd", {0xab, 0xcd}},
      {"0x00112233", {0x00, 0x11, 0x22, 0x33}},
      {"0x-f0:", {0xf0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    uint32_t size = buildid_note_size(c.style);
    ASSERT_EQ(size, c.bytes.size());
    // No expected byte is 0xee, so a position that was never written shows up, even where zero is
    // expected.
    std::vector<uint8_t> id(size, 0xee);
    ASSERT_TRUE(buildid_fill_note(nullptr, c.style, unreadable, id.data(), size));
    EXPECT_EQ(id, c.bytes);
  }
}

TEST(BuildId, UuidsDiffer) {
  uint8_t a[16];
  uint8_t b[16];
  ASSERT_TRUE(buildid_fill_note(nullptr, "uuid", unreadable, a, sizeof a));
  ASSERT_TRUE(buildid_fill_note(nullptr, "uuid", unreadable, b, sizeof b));
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

// The bytes lie as the platform's UUID record does in memory: the version
// (4, random) in the high nibble of byte 7, the variant in byte 8.
TEST(BuildId, UuidBytesInTheOrderOfTheUuidRecord) {
  // Random bits would pass both checks about once in 64 tries, so one round would prove little.
  for (int i = 0; i < 8; ++i) {
    uint8_t id[16];
    ASSERT_TRUE(buildid_fill_note(nullptr, "uuid", unreadable, id, sizeof id));
    EXPECT_EQ(id[7] >> 4, 4);
    // The variant takes just the top two bits, 10 in binary; the lower six may be anything.
    EXPECT_EQ(id[8] & 0xc0, 0x80);
  }
  // A note shorter than a UUID gets its leading bytes, so byte 7 still holds the version.
  uint8_t shorter[10];
  ASSERT_TRUE(buildid_fill_note(nullptr, "uuid", unreadable, shorter, sizeof shorter));
  EXPECT_EQ(shorter[7] >> 4, 4);
}

TEST(BuildId, HexDigitValues) {
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
}

}  // namespace
