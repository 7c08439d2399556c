/*
 * Checks how a string table builder hands out indexes, counts references and lays the strings out
 * as NUL-terminated text in which a string that ends another one shares its bytes. The tests
 * intern strings, adjust the counts by release, retain, clearing or rollback, then settle the
 * builder, and only after that ask for offsets or emit the table. The byte size answers with the
 * number of indexes before settling and with the number of bytes afterwards. A table starts with
 * one NUL for the empty string, so the first string written sits at offset 1.
 */
#include "tav/elf/elf_strtab.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../link_fixture.h"
#include "../memory_output.h"
#include "tav/hash/hash.h"

namespace {

// Owns one builder for the length of a test, so it is freed even when an ASSERT leaves the test
// early.
struct builder_ptr {
  strtab_builder* b = strtab_builder_create();
  ~builder_ptr() { strtab_builder_free(b); }
};

std::string emitted(strtab_builder* b) {
  file_io_support::memory_output out;
  EXPECT_TRUE(strtab_builder_emit(&out.file, b));
  return out.bytes();
}

struct sharing_row {
  const char* label;
  std::vector<const char*> strings;  // each added once, in order
  uint64_t size;
  std::vector<uint64_t> offsets;  // by order of addition
  std::string bytes;
};

class StrtabTailSharing : public ::testing::TestWithParam<sharing_row> {};

TEST_P(StrtabTailSharing, OffsetsAndBytes) {
  const sharing_row& row = GetParam();
  builder_ptr t;
  std::vector<uint32_t> indexes;
  // Offsets are not known yet at this point, so the indexes are kept and turned into offsets after
  // settling.
  for (const char* s : row.strings) indexes.push_back(strtab_builder_intern(t.b, s, true));
  strtab_builder_settle(t.b);
  EXPECT_EQ(strtab_builder_byte_size(t.b), row.size);
  for (size_t i = 0; i < indexes.size(); ++i)
    EXPECT_EQ(strtab_builder_offset_of(t.b, indexes[i]), row.offsets[i]) << row.strings[i];
  EXPECT_EQ(emitted(t.b), row.bytes);
}

// The byte strings carry an explicit length because they contain NULs. In the first row foobar
// starts at 1, so bar is found at 4 and ar at 5, and 1 + 7 bytes give the size 8. In the fourth,
// .text fills 1 to 6, .rodata starts at 7 and data lies 3 bytes into it, at 10.
INSTANTIATE_TEST_SUITE_P(
    Strings, StrtabTailSharing,
    ::testing::Values(
        sharing_row{"BarFoobarAr", {"bar", "foobar", "ar"}, 8, {4, 1, 5},
                    std::string("\0foobar\0", 8)},
        sharing_row{"NoCommonTails", {"abc", "xyz"}, 9, {1, 5}, std::string("\0abc\0xyz\0", 9)},
        sharing_row{"SameLastLetterOnly", {"ab", "cb"}, 7, {1, 4}, std::string("\0ab\0cb\0", 7)},
        sharing_row{"TwoRunsTwoContainers",
                    {"text", ".text", "data", ".rodata"},
                    15,
                    {2, 1, 10, 7},
                    std::string("\0.text\0.rodata\0", 15)},
        sharing_row{"Empty", {}, 1, {}, std::string("\0", 1)}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(StrtabBuilder, EmptyStringIsIndexZeroAndRepeatsShareAnIndex) {
  builder_ptr t;
  EXPECT_EQ(strtab_builder_intern(t.b, "", true), 0u);
  uint32_t a = strtab_builder_intern(t.b, "name", true);
  EXPECT_EQ(strtab_builder_intern(t.b, "name", true), a);
  EXPECT_EQ(strtab_builder_ref_count(t.b, a), 2u);
  strtab_builder_release(t.b, a);
  EXPECT_EQ(strtab_builder_ref_count(t.b, a), 1u);
  strtab_builder_settle(t.b);
  // One reference is left, so the string stays: the leading NUL plus five bytes for "name" make 6.
  EXPECT_EQ(strtab_builder_byte_size(t.b), 6u);
  EXPECT_EQ(strtab_builder_offset_of(t.b, a), 1u);
}

TEST(StrtabBuilder, HashedAndPlainAdditionsShareAnIndex) {
  builder_ptr t;
  EXPECT_EQ(strtab_builder_intern_hashed(t.b, "", tav_hash_string(""), true), 0u);
  // Each way of adding comes first once: "main" enters with its hash and is found plainly, "exit"
  // the other way round.
  uint32_t a = strtab_builder_intern_hashed(t.b, "main", tav_hash_string("main"), false);
  EXPECT_EQ(strtab_builder_intern(t.b, "main", true), a);
  uint32_t b = strtab_builder_intern(t.b, "exit", true);
  EXPECT_EQ(strtab_builder_intern_hashed(t.b, "exit", tav_hash_string("exit"), false), b);
  EXPECT_NE(a, b);
  EXPECT_EQ(strtab_builder_ref_count(t.b, a), 2u);
  EXPECT_EQ(strtab_builder_ref_count(t.b, b), 2u);
}

TEST(StrtabBuilder, UnreferencedStringIsNotWritten) {
  builder_ptr t;
  uint32_t dropped = strtab_builder_intern(t.b, "dropped", true);
  uint32_t kept = strtab_builder_intern(t.b, "kept", true);
  strtab_builder_release(t.b, dropped);
  EXPECT_EQ(strtab_builder_byte_size(t.b), 3u);  // the index count before settling
  strtab_builder_settle(t.b);
  EXPECT_EQ(strtab_builder_offset_of(t.b, kept), 1u);
  EXPECT_EQ(emitted(t.b), std::string("\0kept\0", 6));
}

TEST(StrtabBuilder, ClearedReferencesCountAgainFromRetains) {
  builder_ptr t;
  uint32_t a = strtab_builder_intern(t.b, ".text", true);
  uint32_t b = strtab_builder_intern(t.b, ".data", true);
  // Clearing keeps the strings and their indexes and zeroes only the counts. With one retain,
  // .data is the sole string written, and .text ahead of it takes no room.
  strtab_builder_clear_refs(t.b);
  strtab_builder_retain(t.b, b);
  strtab_builder_settle(t.b);
  EXPECT_EQ(strtab_builder_ref_count(t.b, a), 0u);
  EXPECT_EQ(strtab_builder_offset_of(t.b, b), 1u);
  EXPECT_EQ(emitted(t.b), std::string("\0.data\0", 7));
}

TEST(StrtabBuilder, RollbackForgetsStringsAddedSinceTheSnapshot) {
  builder_ptr t;
  uint32_t keep = strtab_builder_intern(t.b, "libc.so", true);
  uint32_t* snapshot = strtab_builder_snapshot(t.b);
  ASSERT_NE(snapshot, nullptr);
  // The first word is the index count at that time: the empty string and "libc.so".
  EXPECT_EQ(snapshot[0], 2u);
  strtab_builder_intern(t.b, "libc.so", true);
  uint32_t x = strtab_builder_intern(t.b, "x", true);
  strtab_builder_intern(t.b, "y", true);
  strtab_builder_intern(t.b, "z", true);
  strtab_builder_rollback(t.b, snapshot);
  // Rollback does not take the snapshot over; the caller frees it.
  std::free(snapshot);
  EXPECT_EQ(strtab_builder_byte_size(t.b), 2u);
  // The second reference to "libc.so" came after the snapshot, so it is undone along with x, y and
  // z.
  EXPECT_EQ(strtab_builder_ref_count(t.b, keep), 1u);
  uint32_t z = strtab_builder_intern(t.b, "z", true);
  EXPECT_EQ(z, x);  // the first free index again
  strtab_builder_settle(t.b);
  EXPECT_EQ(strtab_builder_offset_of(t.b, keep), 1u);
  EXPECT_EQ(strtab_builder_offset_of(t.b, z), 9u);
  EXPECT_EQ(emitted(t.b), std::string("\0libc.so\0z\0", 11));
}

TEST(StrtabBuilder, GrowsPastItsFirstCapacity) {
  builder_ptr t;
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back("s" + std::to_string(i));
  std::vector<uint32_t> indexes;
  for (const std::string& n : names) indexes.push_back(strtab_builder_intern(t.b, n.c_str(), true));
  // Index 0 belongs to the empty string, so 200 names end at index 200. No name ends another,
  // since the letter s appears only at the start of each.
  EXPECT_EQ(indexes.back(), 200u);
  strtab_builder_settle(t.b);
  std::vector<uint64_t> offsets;
  for (uint32_t index : indexes) offsets.push_back(strtab_builder_offset_of(t.b, index));
  std::string bytes = emitted(t.b);
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(std::string(bytes.c_str() + offsets[i]), names[i]);
}

TEST(StrtabBuilder, MisuseIsReportedAndSafe) {
  link_test::assertion_log log;
  builder_ptr t;
  uint32_t a = strtab_builder_intern(t.b, "a", true);
  strtab_builder_release(t.b, a);
  strtab_builder_release(t.b, a);  // below zero
  strtab_builder_retain(t.b, 99);  // no such index
  strtab_builder_settle(t.b);
  EXPECT_EQ(strtab_builder_offset_of(t.b, 99), 0u);
  strtab_builder_intern(t.b, "late", true);
  // One entry for each misuse, in call order: the second release, the retain of index 99, the
  // offset of index 99 and the addition after settling. The first release is legal, since it takes
  // the count from 1 to 0.
  EXPECT_EQ(link_test::assertion_log::lines, (std::vector<int>{199, 188, 280, 153}));
}

}  // namespace
