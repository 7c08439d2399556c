/*
 * Converts MIPS register, ABI-flags and options records between section bytes and structs, in both
 * byte orders where that matters. The decoders are fed hand-made bytes, and encoding the result
 * must give the same bytes back. Malformed sizes must end in an error or a reported bad record.
 */
#include <gtest/gtest.h>

#include <vector>

#include "../text_format_support.h"
#include "mips_fixture.h"
#include "tav/mips/mips_section_records.h"

namespace {

using bytes = std::vector<uint8_t>;

// The GP value is the last word, bytes 20 to 23. The bytes 00 00 80 10 read as 0x8010 in
// big-endian order and as 0x10800000 in little-endian order.
TEST(MipsSectionRecords, ReginfoGpValueByByteOrder) {
  bytes raw(24, 0);
  raw[20] = 0x00;
  raw[21] = 0x00;
  raw[22] = 0x80;
  raw[23] = 0x10;
  mips_input be(elf32_bigmips_vec);
  mips_input le(elf32_littlemips_vec);
  mips_elf32_reginfo r{};
  _tav_mips_elf32_reginfo_in(be.get(), raw.data(), &r);
  EXPECT_EQ(r.ri_gp_value, 0x8010u);
  _tav_mips_elf32_reginfo_in(le.get(), raw.data(), &r);
  EXPECT_EQ(r.ri_gp_value, 0x10800000u);
  // The 0xaa filling would show up in the comparison if the encoder skipped a byte.
  bytes back(24, 0xaa);
  _tav_mips_elf32_reginfo_out(le.get(), &r, back.data());
  EXPECT_EQ(back, raw);
}

// The pad word occupies bytes 4 to 7, so its low byte is raw[7]. After four coprocessor masks the
// 64-bit GP value starts at byte 24 with its top byte, 0x12.
TEST(MipsSectionRecords, Reginfo64KeepsItsPadWord) {
  mips_input be(elf64_bigmips_vec);
  mips_elf64_reginfo r{0x11, 0x22, {1, 2, 3, 4}, 0x123456789abcdef0};
  bytes raw(32, 0);
  _tav_mips_elf64_reginfo_out(be.get(), &r, raw.data());
  EXPECT_EQ(raw[7], 0x22);
  EXPECT_EQ(raw[24], 0x12);
  mips_elf64_reginfo back{};
  _tav_mips_elf64_reginfo_in(be.get(), raw.data(), &back);
  EXPECT_EQ(back.ri_pad, 0x22u);
  EXPECT_EQ(back.ri_cprmask[3], 4u);
  EXPECT_EQ(back.ri_gp_value, r.ri_gp_value);
}

TEST(MipsSectionRecords, AbiflagsBytesCopiedInBothOrders) {
  const bytes raw = {0, 0, 32, 2, 1, 2, 0, 5, 0, 0, 0, 4, 0, 0, 0x08, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  for (const target_vector* v : {&elf32_bigmips_vec, &elf32_littlemips_vec}) {
    mips_input in(*v);
    std::optional<mips_abiflags> f = mips_elf_read_abiflags(in.get(), raw);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->isa_level, 32);
    EXPECT_EQ(f->isa_rev, 2);
    EXPECT_EQ(f->gpr_size, 1);
    EXPECT_EQ(f->cpr1_size, 2);
    EXPECT_EQ(f->fp_abi, 5);
    bytes back(24, 0);
    _tav_mips_elf_abiflags_out(in.get(), &*f, back.data());
    EXPECT_EQ(back, raw);
  }
  // Unlike the single-byte fields, these words depend on the byte order: 00 00 08 00 is 0x800
  // here.
  mips_input be(elf32_bigmips_vec);
  EXPECT_EQ(mips_elf_read_abiflags(be.get(), raw)->isa_ext, 4u);
  EXPECT_EQ(mips_elf_read_abiflags(be.get(), raw)->ases, 0x800u);
}

TEST(MipsSectionRecords, ShortAbiflagsSectionIsReported) {
  mips_input in(elf32_bigmips_vec);
  bytes raw(20, 0);
  captured_messages messages;
  tav_set_error(tav_err_none);
  EXPECT_FALSE(mips_elf_read_abiflags(in.get(), raw).has_value());
  EXPECT_EQ(messages.only(), "in.o: .MIPS.abiflags section too small");
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
}

// A size of 0 would keep a walk at the same offset for ever, and 40 + 16 = 56 passes the end at
// 48.
TEST(MipsSectionRecords, OptionsWalkStopsAtBadRecords) {
  mips_input in(elf64_littlemips_vec);
  // A register-information record (8 + 32 bytes), then one that claims 0 bytes.
  bytes raw(48, 0);
  raw[0] = 1;
  raw[1] = 40;
  raw[40] = 7;
  raw[41] = 0;
  bool bad = false;
  captured_messages messages;
  std::optional<mips_elf_options_header> first = mips_elf_options_record_at(in.get(), raw, 0, &bad);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->kind, mips_option_reginfo);
  EXPECT_FALSE(mips_elf_options_record_at(in.get(), raw, first->size, &bad).has_value());
  EXPECT_TRUE(bad);
  raw[41] = 16;  // runs past the section
  EXPECT_FALSE(mips_elf_options_record_at(in.get(), raw, 40, &bad).has_value());
  EXPECT_TRUE(bad);
  // `bad` is still true from the call before, so the function has to reset it. An offset equal to
  // the section size ends the walk normally and adds no message.
  EXPECT_FALSE(mips_elf_options_record_at(in.get(), raw, 48, &bad).has_value());
  EXPECT_FALSE(bad) << "the end of the section";
  EXPECT_EQ(messages.all(),
            (std::vector<std::string>{"in.o: corrupt .MIPS.options section: record at 0x28",
                                      "in.o: corrupt .MIPS.options section: record at 0x28"}));
}

}  // namespace
