/*
 * Exercises the parts of archive reading that work on bytes in memory, without opening a file:
 * header numbers and terminators, member names, symbol maps and the long-name table. Small
 * builders lay out the raw fields, and the tests compare what the decoders return with hand-worked
 * values. Reading a BSD map takes two steps, first a count that sizes the entry array and then a
 * fill that checks offsets against the string area. Map names point into the caller's buffer, so
 * that buffer has to outlive the entries and needs one spare byte after the map.
 */
#include "tav/archive/archive_layout.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tav/base/byte_order.h"

namespace {

// Pads with spaces as an archive header does and cuts longer text. There is no NUL at the end, so
// a name of full width, such as "exactly16chars.o", has nothing to stop it but the width.
std::array<char, ar_name_width> name_field(std::string_view text) {
  std::array<char, ar_name_width> field;
  field.fill(' ');
  std::memcpy(field.data(), text.data(), std::min(text.size(), field.size()));
  return field;
}

// Leading spaces are skipped and reading stops at the first character that is not a digit, so
// "12ab" gives 12. At least one digit is required, and a value above 64 bits fails instead of
// wrapping: 18446744073709551615 passes and the next number does not.
TEST(ArchiveNumbers, Fields) {
  struct number_case {
    const char* text;
    unsigned base;
    bool ok;
    uint64_t value;
  };
  const number_case cases[] = {
      {"1234      ", 10, true, 1234},
      {"  42      ", 10, true, 42},
      {"12ab      ", 10, true, 12},
      {"          ", 10, false, 0},
      {"-5        ", 10, false, 0},
      {"abc       ", 10, false, 0},
      {"100644  ", 8, true, 0100644},
      {"9", 8, false, 0},
      {"18446744073709551615", 10, true, UINT64_MAX},
      {"18446744073709551616", 10, false, 0},
      {"99999999999999999999", 10, false, 0},
  };
  for (const number_case& c : cases) {
    uint64_t value = 0;
    EXPECT_EQ(ar_parse_number(c.text, c.base, &value), c.ok) << c.text;
    // The output is compared only on success; nothing is required of it after a failure.
    if (c.ok) EXPECT_EQ(value, c.value) << c.text;
  }
}

// The terminator is the last two bytes of the 60-byte header. A second argument names another
// accepted pair, and null means that only the standard one will do.
TEST(ArchiveHeader, Terminator) {
  std::string header(60, ' ');
  header[58] = '`';
  header[59] = '\n';
  EXPECT_TRUE(ar_terminator_ok(header.data(), nullptr));
  header[59] = '\r';
  EXPECT_FALSE(ar_terminator_ok(header.data(), nullptr));
  EXPECT_TRUE(ar_terminator_ok(header.data(), "`\r"));
  // The one-character alternative matches the header's first terminator byte, yet that is not
  // enough: both bytes must agree.
  EXPECT_FALSE(ar_terminator_ok(header.data(), "`"));
}

struct name_case {
  const char* field;
  bool has_table;
  // Bounds the offsets that a name may hold: with a size of 10, "/9" is accepted and "/10" is a
  // bad archive.
  uint64_t table_size;
  bool thin;
  // Longest plain name allowed. With 15, a name that fills the field loses its last character;
  // with 16 it is kept whole.
  uint32_t name_max;
  tav_err_code error;
  ar_name_form form;
  const char* plain;
  // An offset into the long-name table for long_ref, or the length of the name stored in the data
  // for inline_name.
  uint64_t number;
  // The number after the colon, read for thin archives only: "/4:120" gives 120 there and 0 in an
  // ordinary archive.
  uint64_t origin;
};

// A prefix counts as special only when its number can be read or a table exists. So "#1/x" falls
// back to a plain name that its slash cuts to "#1", while "/x" beside a table is an error.
TEST(ArchiveNames, Forms) {
  using enum ar_name_form;
  const name_case cases[] = {
      {"hello.o/", false, 0, false, 15, tav_err_none, plain, "hello.o", 0, 0},
      {"hello.o", false, 0, false, 16, tav_err_none, plain, "hello.o", 0, 0},
      {"a b.o/", false, 0, false, 15, tav_err_none, plain, "a b.o", 0, 0},
      {"exactly16chars.o", false, 0, false, 16, tav_err_none, plain, "exactly16chars.o", 0, 0},
      {"exactly16chars.o", false, 0, false, 15, tav_err_none, plain, "exactly16chars.", 0, 0},
      // Without a long-name table "/0" is a name ended by its '/'.
      {"/0", false, 0, false, 15, tav_err_none, plain, "", 0, 0},
      {"/0", true, 10, false, 15, tav_err_none, long_ref, "", 0, 0},
      {"/9", true, 10, false, 15, tav_err_none, long_ref, "", 9, 0},
      {"/10", true, 10, false, 15, tav_err_bad_archive, plain, "", 0, 0},
      {"/x", true, 10, false, 15, tav_err_bad_archive, plain, "", 0, 0},
      {" 4", true, 10, false, 15, tav_err_none, long_ref, "", 4, 0},
      {"/4:120", true, 10, true, 15, tav_err_none, long_ref, "", 4, 120},
      {"/4:x", true, 10, true, 15, tav_err_bad_archive, plain, "", 0, 0},
      {"/4:120", true, 10, false, 15, tav_err_none, long_ref, "", 4, 0},
      {"#1/12", false, 0, false, 15, tav_err_none, inline_name, "", 12, 0},
      {"#1/x", false, 0, false, 15, tav_err_none, plain, "#1", 0, 0},
  };
  for (const name_case& c : cases) {
    auto field = name_field(c.field);
    ar_member_name name;
    tav_err_code error =
        ar_decode_name(field, {c.has_table, c.table_size}, c.thin, c.name_max, &name);
    EXPECT_EQ(error, c.error) << c.field;
    // After an error the decoded fields carry no meaning, so they are not compared.
    if (error != tav_err_none) continue;
    EXPECT_EQ(name.form, c.form) << c.field;
    EXPECT_EQ(name.plain, c.plain) << c.field;
    EXPECT_EQ(name.number, c.number) << c.field;
    EXPECT_EQ(name.origin, c.origin) << c.field;
  }
}

TEST(ArchiveNames, NulEndsThePlainNameFirst) {
  std::array<char, ar_name_width> field = name_field("ab/c");
  // The field now holds 'a', NUL, '/', 'c'. Stopping at the slash alone would leave the NUL inside
  // the name.
  field[1] = '\0';
  ar_member_name name;
  ASSERT_EQ(ar_decode_name(field, {}, false, 15, &name), tav_err_none);
  EXPECT_EQ(name.plain, "a");
}

// Names are taken in order from the string area, one per position. When the area ends first, the
// remaining entries keep their positions but have a null name, so users of a map must allow for
// that.
TEST(ArchiveMaps, SysvNamesRunOutBeforeEntries) {
  uint8_t positions[3 * 8];
  for (int i = 0; i < 3; ++i) tav_store_be64(100 + i, positions + 8 * i);
  // Room for the area and the NUL that follows it.
  const char strings[] = "one\0tw";
  std::vector<map_entry> entries(3);
  ar_fill_sysv_map(positions, 8, 3, strings, 6, entries.data());
  EXPECT_STREQ(entries[0].map_name, "one");
  EXPECT_STREQ(entries[1].map_name, "tw");
  EXPECT_EQ(entries[2].map_name, nullptr);
  EXPECT_EQ(entries[2].member_pos, 102u);

  // The same reader handles 4-byte positions; the width is passed in, not detected.
  uint8_t short_positions[2 * 4];
  tav_store_be32(0x12345678, short_positions);
  tav_store_be32(8, short_positions + 4);
  ar_fill_sysv_map(short_positions, 4, 2, strings, 6, entries.data());
  EXPECT_EQ(entries[0].member_pos, 0x12345678u);
  EXPECT_STREQ(entries[1].map_name, "tw");
}

// A BSD map: entry bytes, entries, string bytes, strings (little-endian).
std::vector<uint8_t> bsd_map(const std::vector<std::pair<uint32_t, uint32_t>>& entries,
                             std::string_view strings, int64_t string_size = -1) {
  // Two entries with seven string bytes take 4 + 16 + 4 + 7 + 1 = 32 bytes. The vector starts
  // zeroed, so the spare last byte is already a NUL.
  std::vector<uint8_t> data(4 + 8 * entries.size() + 4 + strings.size() + 1);
  // This word counts bytes, not entries: two entries store 16.
  tav_store_le32(8 * entries.size(), data.data());
  for (size_t i = 0; i < entries.size(); ++i) {
    tav_store_le32(entries[i].first, data.data() + 4 + 8 * i);
    tav_store_le32(entries[i].second, data.data() + 8 + 8 * i);
  }
  size_t at = 4 + 8 * entries.size();
  // A caller can state a false string size to build a map that contradicts itself; a negative
  // argument means the true length.
  tav_store_le32(string_size < 0 ? strings.size() : string_size, data.data() + at);
  std::memcpy(data.data() + at + 4, strings.data(), strings.size());
  return data;  // the last byte is the spare one past the map
}

TEST(ArchiveMaps, BsdWellFormed) {
  std::vector<uint8_t> data = bsd_map({{0, 68}, {4, 200}}, std::string_view("foo\0bar", 7));
  std::span<uint8_t> map(data.data(), data.size() - 1);
  uint64_t count = 0;
  ASSERT_EQ(ar_bsd_map_count(map, tav_load_le32, &count), tav_err_none);
  ASSERT_EQ(count, 2u);
  map_entry entries[2];
  ASSERT_EQ(ar_fill_bsd_map(map, tav_load_le32, count, entries), tav_err_none);
  EXPECT_STREQ(entries[0].map_name, "foo");
  EXPECT_STREQ(entries[1].map_name, "bar");  // ended by the spare byte
  EXPECT_EQ(entries[1].member_pos, 200u);
}

// The size word 8, read in the other byte order, becomes 0x08000000, far more than this 20-byte
// map holds. That is reported as a different format, not as damage, so another target can still
// claim the file.
TEST(ArchiveMaps, BsdWrongByteOrderIsWrongFormat) {
  std::vector<uint8_t> data = bsd_map({{0, 68}}, std::string_view("foo\0", 4));
  uint64_t count = 0;
  EXPECT_EQ(ar_bsd_map_count({data.data(), data.size() - 1}, tav_load_be32, &count),
            tav_err_format_mismatch);
  EXPECT_EQ(ar_bsd_map_count({data.data(), 3}, tav_load_le32, &count), tav_err_format_mismatch);
}

// The count looks only at the entry area, so it succeeds for these maps, and the fill is what must
// catch the bad string area.
TEST(ArchiveMaps, BsdOutOfBounds) {
  struct bsd_case {
    const char* what;
    std::vector<uint8_t> data;
    size_t cut;  // bytes dropped from the map's end
  };
  std::vector<bsd_case> cases;
  cases.push_back(
      {"name offset past the strings", bsd_map({{5, 68}}, std::string_view("foo\0", 4)), 0});
  cases.push_back(
      {"offset equal to the string size", bsd_map({{4, 68}}, std::string_view("foo\0", 4)), 0});
  cases.push_back(
      {"string size past the map", bsd_map({{0, 68}}, std::string_view("foo\0", 4), 50), 0});
  // Dropping four bytes removes the string-size word and leaves 12: the entry-size word and one
  // entry.
  cases.push_back({"no string-size word", bsd_map({{0, 68}}, ""), 4});
  for (bsd_case& c : cases) {
    std::span<uint8_t> map(c.data.data(), c.data.size() - 1 - c.cut);
    uint64_t count = 0;
    ASSERT_EQ(ar_bsd_map_count(map, tav_load_le32, &count), tav_err_none) << c.what;
    // One entry is enough room, since the maps above hold exactly one each.
    map_entry entry;
    EXPECT_EQ(ar_fill_bsd_map(map, tav_load_le32, count, &entry), tav_err_bad_archive) << c.what;
  }
}

// A position is inside when it lies past the 8-byte magic and a whole 60-byte header fits after
// it: 140 + 60 = 200 passes, 141 does not. The last two rows sit where that sum would wrap past 64
// bits, which must not make a position look valid.
TEST(ArchiveMaps, PositionsInsideTheArchive) {
  const struct {
    uint64_t position, archive_size;
    bool inside;
  } cases[] = {
      {8, 200, true},
      {140, 200, true},
      {141, 200, false},
      {7, 200, false},
      {8, 68, true},
      {8, 67, false},
      {0, 0, false},
      {8, 40, false},
      {UINT64_MAX - 60, UINT64_MAX, true},
      {UINT64_MAX - 59, UINT64_MAX, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ar_map_position_inside(c.position, c.archive_size), c.inside)
        << c.position << " in " << c.archive_size;
}

TEST(ArchiveLongNames, Conversion) {
  char table[] = "long_name_one.o/\nsub\\dir.o/\nplain\n?";
  // Leaves out the literal's own NUL and the '?', giving 34. The '?' marks the spare byte after
  // the table, which the conversion overwrites with a NUL.
  uint64_t size = sizeof(table) - 2;
  ar_convert_long_names(table, size);
  EXPECT_STREQ(table, "long_name_one.o");
  // Entries keep their offsets, because the "/\n" endings are overwritten in place: 15 characters
  // and 2 ending bytes put the second name at 17. Member headers refer to names by these offsets.
  EXPECT_STREQ(table + 17, "sub/dir.o");
  EXPECT_STREQ(table + 28, "plain");
  EXPECT_EQ(table[size], '\0');
}

}  // namespace
