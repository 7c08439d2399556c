// The back-end and class records against the values the system's targets
// are known by.
#include <gtest/gtest.h>

#include <string>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_class.h"
#include "tav/elf/elf_file_data.h"
#include "tests/unit/case_name.h"
#include "tav/mips/mips_backend_records.h"
#include "tav/mips/mips_elf64_relocs.h"
#include "tav/elflink/elf_generic_records.h"

namespace {

// One expected record per target. Page holds the single value that three page-size fields must
// share, so only the largest page size can differ from it within a row.
struct record_row {
  const char* name;
  const elf_backend_hooks* record;
  uint32_t arch;
  uint32_t file_data_id;
  uint32_t machine;
  uint32_t osabi;
  uint64_t largest_page;
  uint64_t page;  // smallest, common and relro
  uint32_t flag_bits;
  const elf_class_sizes* sizes;
  uint64_t got_reserved;
};

class BackendRecord : public ::testing::TestWithParam<record_row> {};

// Compares one record with its row field by field. Values that do not vary between the targets are
// written as literals here instead of being repeated in all nine rows, so a target that needs
// another value for one of them needs a new column.
TEST_P(BackendRecord, DescriptiveFields) {
  const record_row& row = GetParam();
  const elf_backend_hooks& r = *row.record;
  EXPECT_EQ(r.arch, row.arch);
  EXPECT_EQ(r.file_data_id, row.file_data_id);
  EXPECT_EQ(r.backend_e_machine, row.machine);
  EXPECT_EQ(r.backend_ei_osabi, row.osabi);
  EXPECT_EQ(r.largest_page_size, row.largest_page);
  EXPECT_EQ(r.smallest_page_size, row.page);
  EXPECT_EQ(r.common_page_size, row.page);
  EXPECT_EQ(r.relro_page_size, row.page);
  EXPECT_EQ(r.backend_flag_bits, row.flag_bits);
  EXPECT_EQ(r.class_sizes, row.sizes);
  EXPECT_EQ(r.got_reserved_bytes, row.got_reserved);
  EXPECT_EQ(r.created_section_flags, 0x104103u);
  EXPECT_EQ(r.static_tls_alignment, 1u);
  EXPECT_EQ(r.stack_segment_align, 16u);
  EXPECT_EQ(r.strtab_section_flags, 0u);
  EXPECT_EQ(r.attr_section_type, 0x6ffffff5u);
  EXPECT_EQ(r.alt_e_machine_1, 0u);
  EXPECT_EQ(r.alt_e_machine_2, 0u);
  // This compares function addresses: the record must point at this very function.
  EXPECT_EQ(r.link_order_error_reporter, &_tav_report_error);
  EXPECT_EQ((r.backend_flag_bits & elf_flag_plt_align_mask) >> elf_flag_plt_align_shift, 2u);
  // Follows from the machine column: the seven rows with machine 8 have six extra section rows,
  // the two generic ones with machine 0 have none.
  EXPECT_EQ(r.extra_special_sections.size(), row.machine == EM_MIPS ? 6u : 0u);
}

// Neighbouring rows often differ in little. The traditional and FreeBSD rows of one width differ
// only in the OS ABI, 0 against 9, and mips32 differs from mips32_trad only in the largest page
// size. VxWorks has its own flag bits and reserves 12 GOT bytes, where the other 32-bit MIPS rows
// reserve 8 and the 64-bit ones 16.
INSTANTIATE_TEST_SUITE_P(
    Records, BackendRecord,
    ::testing::Values(record_row{"mips32", &elf32_mips_backend, 7, 19, 8, 0, 0x1000, 0x1000,
                                 0x093a4507, &elf32_class_sizes, 8},
                      record_row{"mips32_trad", &elf32_trad_mips_backend, 7, 19, 8, 0, 0x10000,
                                 0x1000, 0x093a4507, &elf32_class_sizes, 8},
                      record_row{"mips32_freebsd", &elf32_fbsd_mips_backend, 7, 19, 8, 9, 0x10000,
                                 0x1000, 0x093a4507, &elf32_class_sizes, 8},
                      record_row{"mips32_vxworks", &elf32_vxworks_mips_backend, 7, 19, 8, 0, 0x1000,
                                 0x1000, 0x093a4fbb, &elf32_class_sizes, 12},
                      record_row{"mips64", &elf64_mips_backend, 7, 19, 8, 0, 0x10000, 0x1000,
                                 0x093a451f, &elf64_mips_class_sizes, 16},
                      record_row{"mips64_trad", &elf64_trad_mips_backend, 7, 19, 8, 0, 0x10000,
                                 0x1000, 0x093a451f, &elf64_mips_class_sizes, 16},
                      record_row{"mips64_freebsd", &elf64_fbsd_mips_backend, 7, 19, 8, 9, 0x10000,
                                 0x1000, 0x093a451f, &elf64_mips_class_sizes, 16},
                      record_row{"generic64", &elf64_generic_backend, 0, 38, 0, 0, 1, 1, 0x01184038,
                                 &elf64_class_sizes, 0},
                      record_row{"generic32", &elf32_generic_backend, 0, 38, 0, 0, 1, 1, 0x01184038,
                                 &elf32_class_sizes, 0}),
    [](const auto& info) { return case_name(info.param.name); });

// The four arrays run in parallel and follow the order of the table itself, so reordering the
// table fails here even if its contents stay the same.
TEST(MipsSpecialRows, SmallDataAndDebugSections) {
  const auto rows = elf32_mips_backend.extra_special_sections;
  // The loop takes its bound from the table but indexes arrays of six, so a wrong size has to stop
  // the test here.
  ASSERT_EQ(rows.size(), 6u);
  const char* names[] = {".lit4", ".lit8", ".mdebug", ".sbss", ".sdata", ".ucode"};
  const uint32_t types[] = {1, 1, 0x70000005, 8, 1, 0x70000004};
  const uint64_t flags[] = {0x10000003, 0x10000003, 0, 0x10000003, 0x10000003, 0};
  const int32_t rules[] = {0, 0, 0, -2, -2, 0};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_STREQ(rows[i].prefix, names[i]);
    // The length leaves out the terminating null: 5 for ".lit4", 7 for ".mdebug".
    EXPECT_EQ(rows[i].prefix_length, static_cast<int32_t>(std::string(names[i]).size()));
    EXPECT_EQ(rows[i].sh_type, types[i]) << names[i];
    EXPECT_EQ(rows[i].sh_flags, flags[i]) << names[i];
    EXPECT_EQ(rows[i].suffix_rule, rules[i]) << names[i];
  }
  // Equal data pointers mean that the 64-bit FreeBSD record uses the same table, not a copy, so
  // its rows need no check of their own.
  EXPECT_EQ(elf64_fbsd_mips_backend.extra_special_sections.data(), rows.data());
}

// The expected sizes are matched by position only, so the order of values has to stay in step with
// the list in the test below.
struct class_row {
  const char* name;
  const elf_class_sizes* sizes;
  uint8_t values[14];  // ehdr .. elf_version_code, in field order
};

class ClassRecord : public ::testing::TestWithParam<class_row> {};

TEST_P(ClassRecord, Sizes) {
  const elf_class_sizes& c = *GetParam().sizes;
  const uint8_t* v = GetParam().values;
  const uint8_t got[14] = {c.ehdr_size,       c.phdr_size,        c.shdr_size, c.rel_size,
                           c.rela_size,       c.sym_size,         c.dyn_size,  c.note_header_size,
                           c.hash_entry_size, c.relocs_per_entry, c.arch_bits, c.log2_file_align,
                           c.elf_class_code,  c.elf_version_code};
  // The index in the message counts from 0 in the order of the list above: "field 9" is
  // relocs_per_entry.
  for (int i = 0; i < 14; ++i) EXPECT_EQ(got[i], v[i]) << "field " << i;
}

// The two 64-bit rows differ only in relocs_per_entry, 1 against 3, which is why the MIPS records
// need a class record of their own.
INSTANTIATE_TEST_SUITE_P(
    Classes, ClassRecord,
    ::testing::Values(
        class_row{"elf32", &elf32_class_sizes, {52, 32, 40, 8, 12, 16, 8, 13, 4, 1, 32, 2, 1, 1}},
        class_row{"elf64", &elf64_class_sizes, {64, 56, 64, 16, 24, 24, 16, 13, 4, 1, 64, 3, 2, 1}},
        class_row{"elf64_mips",
                  &elf64_mips_class_sizes,
                  {64, 56, 64, 16, 24, 24, 16, 13, 4, 3, 64, 3, 2, 1}}),
    [](const auto& info) { return case_name(info.param.name); });

TEST(Records, HostSizes) {
  // The internal records keep every address, offset and size in 64 bits.
  EXPECT_EQ(sizeof(elf_reloc_rec), 24u);
  EXPECT_EQ(sizeof(elf_segment_header), 56u);
  // The size in memory, not in the file: a 64-bit symbol entry takes 24 bytes there, as the class
  // rows above say.
  EXPECT_EQ(sizeof(elf_symbol_rec), 32u);
  // The 32-bit form keeps the symbol above an 8-bit type. The type 0x1ff is one bit too wide, and
  // if that bit leaked upward the symbol would read back as 0x123457.
  EXPECT_EQ(tav_elf32_r_sym(tav_elf32_r_info(0x123456, 0x1ff)), 0x123456u);
  EXPECT_EQ(tav_elf32_r_info(0x123456, 0x1ff) & 0xff, 0xffu);
  // The 64-bit form gives symbol and type 32 bits each. This symbol has its top bit set, so a sign
  // extension on the way would show.
  EXPECT_EQ(tav_elf64_r_sym(tav_elf64_r_info(0x89abcdef, 0x1234)), 0x89abcdefu);
  // A type of 40 one bits is cut to its low 32, which leaves the symbol 1 above them untouched.
  EXPECT_EQ(tav_elf64_r_info(1, 0xffffffffff), 0x1ffffffffu);
}

}  // namespace
