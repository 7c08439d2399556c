/*
 * Checks how machine records are found, compared and attached to files, using the MIPS table and
 * the plugin record as data. Lookups by name or by architecture and machine number return pointers
 * into static tables, so many checks compare addresses rather than contents. Those same pointers
 * then feed the compatibility rules and the per-file queries, which read whatever record the file
 * currently holds. The error code is shared state, so tests that inspect it reset it just before
 * the failing call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tav/arch/archures.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"

namespace {

TEST(ArchRecords, MipsChain) {
  EXPECT_EQ(mips_arch_records.size(), 47u);
  const arch_record* r = &mips_arch_records[0];
  EXPECT_STREQ(r->long_name, "mips");
  EXPECT_TRUE(r->preferred);
  int count = 0;
  int preferred = 0;
  // The walk follows the links, not the array index, so a count equal to the array size shows that
  // no link ends the chain early.
  for (; r != nullptr; r = r->next_record, ++count) {
    EXPECT_EQ(r->arch_code, tav_arch_mips);
    EXPECT_STREQ(r->short_name, "mips");
    EXPECT_EQ(r->byte_bits, 8u);
    EXPECT_EQ(r->sect_align_pow, 3u);
    preferred += r->preferred != 0;
  }
  EXPECT_EQ(count, 47);
  EXPECT_EQ(preferred, 1);
  EXPECT_STREQ(mips_arch_records[46].long_name, "mips:micromips");
}

struct name_case {
  const char* name;
  const char* long_name;  // nullptr: no record
};

// Matching ignores case, and the machine may follow the architecture with or without a colon, or
// stand alone: "MIPS:4000", "mips4000" and "4000" give one record. A number that no MIPS machine
// has, such as 9999, gives null instead of the default record.
TEST(ArchLookup, ByName) {
  const name_case cases[] = {
      {"mips", "mips"},
      {"MIPS", "mips"},
      {"mips:4000", "mips:4000"},
      {"MIPS:4000", "mips:4000"},
      {"mips4000", "mips:4000"},
      {"4000", "mips:4000"},
      {"3000", "mips:3000"},
      {"mips:3000", "mips:3000"},
      {"mips:isa64r6", "mips:isa64r6"},
      {"mipsisa64r6", "mips:isa64r6"},
      {"mips:octeon+", "mips:octeon+"},
      {"mi", "mips"},
      {"m", "mips"},
      {"mips:", "mips"},
      {"plugin", "plugin"},
      {"mips:4000junk", "mips:4000"},  // anything after the number is ignored
      {"mips:9999", nullptr},
      {"mips:x", nullptr},
      {"6000", nullptr},  // names a machine of another architecture
      {"68000", nullptr},
      {"99999999999999999999", nullptr},
      {"x86", nullptr},
      {"unknown", nullptr},
  };
  for (const name_case& c : cases) {
    const arch_record* r = tav_find_arch_by_name(c.name);
    // A missing record becomes a null string, which EXPECT_STREQ accepts only against another
    // null, so one check serves both outcomes.
    EXPECT_STREQ(r != nullptr ? r->long_name : nullptr, c.long_name) << c.name;
  }
  EXPECT_EQ(tav_find_arch_by_name("mips"), &mips_arch_records[0]);
  // "mi" is a prefix of the default record only: other MIPS records refuse it.
  EXPECT_FALSE(tav_default_scan_name(&mips_arch_records[3], "mi"));
}

TEST(ArchLookup, ByNumber) {
  // Machine 0 asks for the default record of the architecture; other numbers must match a record
  // exactly, so 1234 finds nothing.
  EXPECT_EQ(tav_arch_by_number(7, 0), &mips_arch_records[0]);
  ASSERT_NE(tav_arch_by_number(7, 5900), nullptr);
  EXPECT_STREQ(tav_arch_by_number(7, 5900)->long_name, "mips:5900");
  // Word and address widths are separate properties: this machine has 64-bit words but 32-bit
  // addresses.
  EXPECT_EQ(tav_arch_by_number(7, 5900)->word_bits, 64u);
  EXPECT_EQ(tav_arch_by_number(7, 5900)->addr_bits, 32u);
  EXPECT_EQ(tav_arch_by_number(18, 0), &plugin_arch_record);
  EXPECT_EQ(tav_arch_by_number(7, 1234), nullptr);
  EXPECT_EQ(tav_arch_by_number(0, 0), nullptr);
  EXPECT_STREQ(tav_printable_arch_name(7, 96), "mips:micromips");
  // The printable name is never null here: an unmatched pair yields a fixed text, so callers can
  // print it directly.
  EXPECT_STREQ(tav_printable_arch_name(3, 0), "UNKNOWN!");
  EXPECT_EQ(tav_arch_octets_per_byte(7, 4000), 1u);
  EXPECT_EQ(tav_arch_octets_per_byte(99, 1), 1u);
}

TEST(ArchLookup, NameList) {
  // The caller owns the returned array and releases it with one free; the strings are not freed
  // one by one. A null pointer ends the list.
  const char** names = tav_arch_name_list();
  ASSERT_NE(names, nullptr);
  int n = 0;
  while (names[n] != nullptr) ++n;
  // 47 MIPS names plus the plugin one.
  EXPECT_EQ(n, 48);
  EXPECT_STREQ(names[0], "mips");
  EXPECT_STREQ(names[46], "mips:micromips");
  EXPECT_STREQ(names[47], "plugin");
  std::free(names);
}

TEST(ArchCompat, Rules) {
  const arch_record* r3000 = tav_arch_by_number(7, 3000);
  const arch_record* r4000 = tav_arch_by_number(7, 4000);
  const arch_record* isa64r6 = tav_arch_by_number(7, 69);
  // The MIPS rule returns its first argument whatever the two machines are, so swapping the
  // arguments changes the answer. Only a record of another architecture is refused.
  EXPECT_EQ(mips_arch_compat_test(isa64r6, r3000), isa64r6);
  EXPECT_EQ(mips_arch_compat_test(r3000, isa64r6), r3000);
  EXPECT_EQ(mips_arch_compat_test(r3000, &plugin_arch_record), nullptr);

  // The default rule: same architecture and word size, higher machine wins.
  const arch_record* r4010 = tav_arch_by_number(7, 4010);
  // Here the order of arguments does not matter: 4010 beats 3000 from either side.
  EXPECT_EQ(tav_arch_default_compat(r3000, r4010), r4010);
  EXPECT_EQ(tav_arch_default_compat(r4010, r3000), r4010);
  EXPECT_EQ(tav_arch_default_compat(r3000, r3000), r3000);
  EXPECT_EQ(tav_arch_default_compat(r3000, r4000), nullptr);  // 32 against 64 bits
  EXPECT_EQ(tav_arch_default_compat(&plugin_arch_record, r3000), nullptr);
}

TEST(ArchFile, AssignAndQuery) {
  tav_file file{};
  file.machine = &arch_unknown_record;
  EXPECT_TRUE(tav_assign_arch_and_machine(&file, 7, 0));
  EXPECT_EQ(tav_file_arch_record(&file), &mips_arch_records[0]);
  EXPECT_TRUE(tav_assign_arch_and_machine(&file, 7, 4000));
  EXPECT_EQ(tav_file_arch_code(&file), 7u);
  EXPECT_EQ(tav_file_machine(&file), 4000u);
  EXPECT_EQ(tav_file_address_bits(&file), 64u);
  EXPECT_EQ(tav_file_byte_bits(&file), 8u);
  EXPECT_EQ(tav_file_octets_per_byte(&file), 1u);
  EXPECT_STREQ(tav_file_arch_display_name(&file), "mips:4000");

  // Cleared first, so that the code read below can only come from the failing assignment.
  tav_set_error(tav_err_none);
  EXPECT_FALSE(tav_assign_arch_and_machine(&file, 7, 1234));
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  // A failed assignment does not keep the earlier record: the file held machine 4000 and now falls
  // back to the unknown one.
  EXPECT_EQ(tav_file_arch_record(&file), &arch_unknown_record);
  EXPECT_STREQ(tav_file_arch_display_name(&file), "unknown");

  tav_file_set_arch_record(&file, &plugin_arch_record);
  EXPECT_EQ(tav_file_arch_code(&file), tav_arch_plugin);
}

TEST(ArchFill, ZeroBytes) {
  auto* fill = static_cast<unsigned char*>(tav_default_fill_pattern(16, true, true));
  ASSERT_NE(fill, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(fill[i], 0);
  std::free(fill);
  tav_set_error(tav_err_none);
  // A request for 2^40 bytes must end in null and an error code, not in a crash or a shorter
  // buffer.
  EXPECT_EQ(tav_default_fill_pattern(uint64_t{1} << 40, false, false), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_out_of_memory);
}

}  // namespace

namespace {

// A file without a known machine is accepted beside a MIPS one if its target is "binary", or if
// the third argument is true. The result is then the known machine, whichever side it is on.
TEST(ArchCompat, FilesOfUnknownArchitecture) {
  target_vector elf{};
  elf.target_name = "elf32-littlemips";
  target_vector binary{};
  binary.target_name = "binary";
  target_vector text{};
  text.target_name = "srec";

  tav_file mips{};
  mips.target = &elf;
  mips.machine = tav_arch_by_number(7, 4000);
  tav_file raw{};
  raw.target = &binary;
  raw.machine = &arch_unknown_record;
  tav_file srec{};
  srec.target = &text;
  srec.machine = &arch_unknown_record;
  tav_file other_mips{};
  other_mips.target = &elf;
  other_mips.machine = tav_arch_by_number(7, 3000);

  // The default rule refuses 4000 against 3000 because their word sizes differ, so this result
  // comes from the MIPS rule, which keeps the first file's machine.
  EXPECT_EQ(tav_files_arch_compatible(&mips, &other_mips, false), mips.machine);
  EXPECT_EQ(tav_files_arch_compatible(&mips, &raw, false), mips.machine);
  EXPECT_EQ(tav_files_arch_compatible(&raw, &mips, false), mips.machine);
  EXPECT_EQ(tav_files_arch_compatible(&mips, &srec, false), nullptr);
  EXPECT_EQ(tav_files_arch_compatible(&srec, &mips, true), mips.machine);
  EXPECT_EQ(tav_files_arch_compatible(&mips, &srec, true), mips.machine);
}

}  // namespace
