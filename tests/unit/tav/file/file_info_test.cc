/*
 * Checks small operations on zero-initialized handles: setting file flags, refusing relocation
 * tables for an archive, storing an entry address and parsing addresses from text. No file is
 * opened; the fields are filled in by hand.
 */
#include <gtest/gtest.h>

#include "tav/base/targets.h"
#include "tav/base/tav.h"

namespace {

TEST(FileInfo, AssignFileFlags) {
  target_vector target{};
  // ff_dynamic is left out, so that the last call has a flag the target does not support.
  target.file_flag_mask = ff_has_relocs | ff_executable | ff_has_symbols;
  tav_file file{};
  file.target = &target;
  file.kind = tav_kind_archive;
  tav_set_error(tav_err_none);
  EXPECT_FALSE(tav_assign_file_flags(&file, 0));
  EXPECT_EQ(tav_last_error(), tav_err_format_mismatch);

  // With the kind now right, read access is the next reason to refuse, and it has its own error.
  file.kind = tav_kind_object;
  file.access = tav_access_read;
  EXPECT_FALSE(tav_assign_file_flags(&file, 0));
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);

  file.access = tav_access_write;
  EXPECT_TRUE(tav_assign_file_flags(&file, ff_has_relocs | ff_has_symbols));
  EXPECT_EQ(file.file_flags, ff_has_relocs | ff_has_symbols);
  tav_set_error(tav_err_none);
  EXPECT_FALSE(tav_assign_file_flags(&file, ff_has_relocs | ff_dynamic));
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
  EXPECT_EQ(file.file_flags, ff_has_relocs | ff_dynamic);  // stored all the same
}

TEST(FileInfo, RelocTablesOnlyForObjects) {
  target_vector target{};
  tav_file file{};
  file.target = &target;
  file.kind = tav_kind_archive;
  tav_set_error(tav_err_none);
  EXPECT_EQ(tav_reloc_table_space(&file, nullptr), -1);
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
  EXPECT_EQ(tav_read_reloc_table(&file, nullptr, nullptr, nullptr), -1);
}

TEST(FileInfo, EntryAndParsedAddresses) {
  tav_file file{};
  // The address has its upper 32 bits set, which a narrower field would lose.
  EXPECT_TRUE(tav_set_entry_address(&file, 0xffffffff80001000u));
  EXPECT_EQ(file.entry_address, 0xffffffff80001000u);

  const char* end = nullptr;
  // Base 0 takes the base from the prefix: 0x means hexadecimal, and the leading 0 of 0777 further
  // down means octal.
  EXPECT_EQ(tav_parse_address("0x80001000 rest", &end, 0), 0x80001000u);
  EXPECT_STREQ(end, " rest");
  EXPECT_EQ(tav_parse_address("0777", nullptr, 0), 0777u);
  EXPECT_EQ(tav_parse_address("ffffffffffffffff", nullptr, 16), ~uint64_t{0});
  // 9 is not an octal digit, so parsing stops after the 1.
  EXPECT_EQ(tav_parse_address("19", nullptr, 8), 1u);
  EXPECT_EQ(tav_parse_address("42", nullptr, 10), 42u);
}

}  // namespace
