/*
 * Checks what a file's target vector and its back-end record answer about address width, address
 * text, page sizes, sign extension and gp values. Most tests build a bare file by hand, with just
 * a target and sometimes a machine, and query it without opening anything. The page size tests
 * instead go by target name and change a global MIPS record, which their fixture puts back. The
 * family tests use local vectors and records, so they can link twins freely.
 */
#include "tav/elf/elf_backend.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tav/arch/archures.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"
#include "tests/unit/case_name.h"
#include "tav/mips/mips_backend_records.h"

namespace {

// Just the widths are filled in and the rest stays zero, which is enough for the width queries
// here.
arch_record machine_of_bits(uint32_t bits) {
  arch_record record{};
  record.word_bits = bits;
  record.addr_bits = bits;
  record.byte_bits = 8;
  return record;
}

struct address_row {
  const char* label;
  const target_vector* target;
  // The ELF rows set this to the opposite of their class, so an answer taken from the machine
  // would be wrong.
  uint32_t machine_bits;  // the file's address bits, which ELF files ignore
  bool is_32bit;
  uint32_t class_bits;
  uint64_t value;
  const char* text;
};

class AddressWidth : public ::testing::TestWithParam<address_row> {};

// Formatting into a buffer and printing to a stream must give the same text for the same file.
TEST_P(AddressWidth, ClassAndText) {
  const address_row& row = GetParam();
  arch_record machine = machine_of_bits(row.machine_bits);
  tav_file file{};
  file.target = row.target;
  file.machine = &machine;
  EXPECT_EQ(tav_address_is_32bit(&file), row.is_32bit);
  EXPECT_EQ(tav_file_class_bits(&file), row.class_bits);
  // Sixteen hex digits and a terminator fill this exactly. The 'z' filling exposes a missing
  // terminator after the eight digits of a 32-bit address, which zeroed memory would hide.
  char buffer[17];
  std::memset(buffer, 'z', sizeof buffer);
  tav_format_address(&file, buffer, row.value);
  EXPECT_STREQ(buffer, row.text);

  char* printed = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&printed, &size);
  ASSERT_NE(stream, nullptr);
  tav_print_address(&file, stream, row.value);
  // The stream must be closed before the text is read, because open_memstream updates the pointer
  // and size only on a flush or close. The buffer then belongs to the caller, who frees it.
  std::fclose(stream);
  EXPECT_STREQ(printed, row.text);
  std::free(printed);
}

// A 32-bit address keeps its low eight hex digits, so 0x1abcdef0123 prints as cdef0123. Shorter
// values are padded with zeros to the full width, as in 00001234.
INSTANTIATE_TEST_SUITE_P(
    Files, AddressWidth,
    ::testing::Values(address_row{"Elf32MipsCutsToItsClass", &elf32_littlemips_vec, 64, true, 32,
                                  0xffffffff80001234u, "80001234"},
                      address_row{"Elf32GenericPadsToItsClass", &elf32_big_vec, 64, true, 32,
                                  0x1234u, "00001234"},
                      address_row{"Elf64MipsIgnoresTheMachine", &elf64_bigmips_vec, 32, false, 64,
                                  0x1234u, "0000000000001234"},
                      address_row{"Elf64GenericKeepsAllBits", &elf64_little_vec, 32, false, 64,
                                  0xffffffff80001234u, "ffffffff80001234"},
                      address_row{"OtherFormats32BitMachine", &srec_vec, 32, true, 32,
                                  0x1abcdef0123u, "cdef0123"},
                      address_row{"OtherFormats64BitMachine", &srec_vec, 64, false, 64,
                                  0xabcdef0123u, "000000abcdef0123"}),
    name_by_label());

// What each vector answers through its back end: class, page size and the
// sign extension of addresses.
TEST(ElfBackend, EachVectorAnswersFromItsRecord) {
  struct row {
    const char* name;
    uint32_t class_bits;
    uint64_t max_page;
    int sign_extends;
  };
  const row rows[] = {
      {"elf32-littlemips", 32, 0x1000, 1},  {"elf32-bigmips", 32, 0x1000, 1},
      {"elf64-littlemips", 64, 0x10000, 1}, {"elf64-bigmips", 64, 0x10000, 1},
      {"elf32-little", 32, 1, 0},           {"elf64-big", 64, 1, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const target_vector* target = tav_lookup_target_name(r.name);
    ASSERT_NE(target, nullptr);
    // The machine gets the width that the class does not have, so the class must come from the ELF
    // record for the check to pass.
    arch_record machine = machine_of_bits(r.class_bits == 32 ? 64 : 32);
    tav_file file{};
    file.target = target;
    file.machine = &machine;
    EXPECT_EQ(tav_file_class_bits(&file), r.class_bits);
    EXPECT_EQ(tav_target_max_page_size(r.name), r.max_page);
    EXPECT_EQ(tav_sign_extends_addresses(&file), r.sign_extends);
  }
}

// Restores the page sizes that a test changes.
class PageSizes : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = elf32_mips_backend; }
  void TearDown() override { elf32_mips_backend = saved_; }
  elf_backend_hooks saved_{};
};

// A target that is not ELF and a name that is not found both answer 0, so a caller cannot tell
// them apart by the size. The generic ELF target answers 1 instead.
TEST_F(PageSizes, Read) {
  EXPECT_EQ(tav_target_max_page_size("elf32-littlemips"), 0x1000u);
  EXPECT_EQ(tav_target_common_page_size("elf32-littlemips", false), 0x1000u);
  EXPECT_EQ(tav_target_max_page_size("elf64-bigmips"), 0x10000u);
  EXPECT_EQ(tav_target_max_page_size("elf32-little"), 1u);
  EXPECT_EQ(tav_target_max_page_size("default"), 0x1000u);
  EXPECT_EQ(tav_target_common_page_size("default", false), 0x1000u);
  EXPECT_EQ(tav_target_max_page_size("srec"), 0u);
  EXPECT_EQ(tav_target_common_page_size("srec", true), 0u);
  EXPECT_EQ(tav_target_max_page_size("no-such-target"), 0u);
}

TEST_F(PageSizes, RelroIsItsOwnField) {
  elf32_mips_backend.relro_page_size = 0x4000;
  EXPECT_EQ(tav_target_common_page_size("elf32-littlemips", true), 0x4000u);
  EXPECT_EQ(tav_target_common_page_size("elf32-littlemips", false), 0x1000u);
}

// A setter called for one byte order is read back through the other. It returns the vector of the
// name it was given, null for an unknown name, and the vector even for srec, which has no ELF page
// size to set. Setting the common size leaves the relro size at 0x1000.
TEST_F(PageSizes, FamilySettersReachTheTwin) {
  EXPECT_EQ(tav_target_family_set_max_page("elf32-littlemips", 0x8000), &elf32_littlemips_vec);
  EXPECT_EQ(tav_target_family_set_common_page("elf32-bigmips", 0x2000), &elf32_bigmips_vec);
  EXPECT_EQ(tav_target_max_page_size("elf32-bigmips"), 0x8000u);
  EXPECT_EQ(tav_target_common_page_size("elf32-littlemips", false), 0x2000u);
  EXPECT_EQ(tav_target_common_page_size("elf32-littlemips", true), 0x1000u);
  EXPECT_EQ(tav_target_max_page_size("elf64-littlemips"), 0x10000u);  // another family
  EXPECT_EQ(tav_target_family_set_max_page("no-such-target", 0x8000), nullptr);
  EXPECT_EQ(tav_target_family_set_max_page("srec", 0x8000), &srec_vec);
}

// The walk goes forward from a through b to c and ends at the null twin. The record behind c stays
// 0 although it could hold the value, because the vector's format is checked first. The same
// record serves d, so that one check also shows that links are not followed backwards.
TEST(FamilyStore, StopsAtANullTwinAndSkipsOtherFormats) {
  elf_backend_hooks first{}, second{}, third{};
  target_vector a = elf32_little_vec, b = elf32_little_vec, c = srec_vec, d = elf32_little_vec;
  a.format_data = &first;
  b.format_data = &second;
  c.format_data = &third;  // not ELF: left alone
  d.format_data = &third;
  a.twin = &b;
  b.twin = &c;
  c.twin = nullptr;
  d.twin = &a;  // not reached from a
  elf_family_store_page(&a, &elf_backend_hooks::largest_page_size, 0x3000);
  EXPECT_EQ(first.largest_page_size, 0x3000u);
  EXPECT_EQ(second.largest_page_size, 0x3000u);
  EXPECT_EQ(third.largest_page_size, 0u);
  EXPECT_EQ(first.common_page_size, 0u);
}

// The twins form a loop with no null link, so the walk has to stop on coming back to its starting
// vector, here b, or it would not end.
TEST(FamilyStore, RingClosesAtTheStart) {
  elf_backend_hooks first{}, second{};
  target_vector a = elf64_little_vec, b = elf64_little_vec;
  a.format_data = &first;
  b.format_data = &second;
  a.twin = &b;
  b.twin = &a;
  elf_family_store_page(&b, &elf_backend_hooks::common_page_size, 0x5000);
  EXPECT_EQ(first.common_page_size, 0x5000u);
  EXPECT_EQ(second.common_page_size, 0x5000u);
}

struct sign_row {
  const char* name;
  int answer;
};

class SignExtension : public ::testing::TestWithParam<sign_row> {};

TEST_P(SignExtension, ByTarget) {
  const sign_row& row = GetParam();
  // A name that the lookup does not find is put on a copy of the srec vector, so that the answer
  // for it rests on the name alone.
  target_vector named = srec_vec;
  named.target_name = row.name;
  const target_vector* found = tav_lookup_target_name(row.name);
  tav_file file{};
  file.target = found != nullptr ? found : &named;
  // The error is cleared first because the last check reads it: an answer of -1 must set the
  // format error, while 0 and 1 must leave none.
  tav_set_error(tav_err_none);
  EXPECT_EQ(tav_sign_extends_addresses(&file), row.answer);
  EXPECT_EQ(tav_last_error(), row.answer < 0 ? tav_err_format_mismatch : tav_err_none);
}

// "pe-x86-6" is one character short of a name that answers 1, so it shows that a mere beginning of
// a known name does not match.
INSTANTIATE_TEST_SUITE_P(
    Targets, SignExtension,
    ::testing::Values(sign_row{"elf32-littlemips", 1}, sign_row{"elf32-bigmips", 1},
                      sign_row{"elf64-littlemips", 1}, sign_row{"elf64-bigmips", 1},
                      sign_row{"elf32-little", 0}, sign_row{"elf64-big", 0},
                      sign_row{"pe-x86-64", 1}, sign_row{"aix5coff64-rs6000", 1},
                      sign_row{"mach-o-le", 1}, sign_row{"pe-x86-6", -1}, sign_row{"srec", -1}),
    [](const auto& info) { return case_name(info.param.name); });

// Storing into such a file is ignored without a failure, so both reads give 0 after 8 and
// 0x10008000 were stored.
TEST(GpValues, OtherFilesHaveNone) {
  tav_file file{};
  file.target = &srec_vec;
  file.kind = tav_kind_object;
  tav_store_gp_size(&file, 8);
  _tav_set_gp_value(&file, 0x10008000);
  EXPECT_EQ(tav_fetch_gp_size(&file), 0u);
  EXPECT_EQ(_tav_fetch_gp_value(&file), 0u);
}

// The call must end the process with exit status 1, not with a signal. The expected message
// includes the source position and function name, so a change to either in the library breaks this
// test.
TEST(GpValuesDeathTest, NullFileIsFatal) {
  EXPECT_EXIT(_tav_set_gp_value(nullptr, 1), ::testing::ExitedWithCode(1),
              "internal error, aborting at tav/tav:1633 in _tav_set_gp_value");
}

}  // namespace
