// Each case computes one relocation from its inputs and writes it into a
// field the way the section walk does: calculation, status report, field
// merge with the ISA-mode conversions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_messages.h"
#include "mips_fixture.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/mips/mips_reloc_arith.h"
#include "tav/mips/mips_reloc_value.h"

namespace {

enum class target { le32, be32, be64 };

// The 64-bit target is the default branch, so the function returns a vector on every path.
const target_vector& vector_of(target t) {
  switch (t) {
    case target::le32: return elf32_littlemips_vec;
    case target::be32: return elf32_bigmips_vec;
    default: return elf64_bigmips_vec;
  }
}

// One row of the table below. S, A and P are the symbol value, addend and place of the ELF
// formulas; `field` is what the section holds before and `expected` what it holds after. The
// members from cross_mode on have defaults, so a row can end after its messages and set the rest
// through `with`.
struct value_case {
  const char* label;
  target where;
  uint32_t type;
  std::vector<uint8_t> field;
  uint64_t S;
  uint64_t A;
  uint64_t P;
  std::vector<uint8_t> expected;
  std::vector<std::string> messages;
  // Extra inputs, by case.
  bool cross_mode = false;
  // Goes into the field as given: 0x7ff0 is written unchanged, and 0x8000 overflows the signed 16
  // bits.
  uint64_t G = 0;
  uint64_t GP = 0;
  bool pic = false;
  bool relocatable = false;
  bool ignore_branch_isa = false;
  uint32_t e_flags = 0;
  // Also selects the GOT query that finds a page entry over the one that finds none.
  bool local = false;
};

// Names a failing row by its label in place of a dump of its bytes.
void PrintTo(const value_case& c, std::ostream* os) { *os << c.label; }

class RelocValue : public testing::TestWithParam<value_case> {};

// All bits set is the answer for no entry. The calculation must recognise it as such and not write
// it as an offset.
uint64_t no_local_entry(void*, uint64_t, uint32_t) { return ~uint64_t{0}; }
uint64_t page_entry_at_0x7ff8(void*, uint64_t, uint32_t) { return 0x7ff8; }

// Follows one relocation through the three stages in order. The calculation yields a status and a
// value without touching the section, the report turns the status into messages and an action, and
// the last stage merges the value into the field. Messages of the last two stages are compared
// together, so their order counts.
TEST_P(RelocValue, WritesExpectedField) {
  const value_case& c = GetParam();
  mips_input in(vector_of(c.where));
  tav_sect* text = in.section(".text", 16, c.P);
  std::vector<uint8_t> contents = c.field;
  // The contents are longer than the field and filled with 0xee, so a write outside the field is
  // noticed.
  contents.resize(16, 0xee);
  bool elf64 = c.where == target::be64;
  // The 64-bit rows take the RELA form of the recipe and the 32-bit rows the REL form.
  const tav_howto* row = elf64 ? mips_elf64_howto_for_type(in.get(), c.type, true)
                               : mips_elf32_howto_for_type(in.get(), c.type, false);
  ASSERT_NE(row, nullptr);
  // pic is tested first, so a row that set both flags would be linked as shared.
  recording_link link(c.pic           ? link_output_kind::shared
                      : c.relocatable ? link_output_kind::relocatable
                                      : link_output_kind::executable);

  // The third query, for dynamic relocations, can stay null because no row sets `dynamic`.
  mips_got_queries got{nullptr, c.local ? page_entry_at_0x7ff8 : no_local_entry, nullptr};
  mips_reloc_inputs inputs{};
  inputs.r_type = c.type;
  inputs.row = row;
  inputs.S = c.S;
  inputs.A = c.A;
  inputs.P = c.P;
  inputs.GP = c.GP;
  inputs.G = c.G;
  inputs.checked = true;
  inputs.cross_mode = c.cross_mode;
  inputs.local = c.local;
  inputs.resolves_locally = true;
  inputs.got = &got;
  mips_reloc_value v = mips_elf_calculate_relocation(inputs);
  bool noted = false;
  mips_status_action action = mips_elf_report_reloc_status(
      &link.ctx, v.status, row, c.cross_mode, false, "sym", in.get(), text, 0, &noted);
  // With another action the field is left alone, as in the row without a GOT page entry, which
  // keeps its 0x1234. write_zero clears the target bits but not the opcode: the misaligned JAL
  // ends as 0x0c000000.
  if (action == mips_status_action::write || action == mips_status_action::write_zero) {
    // The merge relies on the field lying within the section, so the bounds are checked before it
    // is called.
    ASSERT_TRUE(mips_reloc_fits(row, 0, contents.size()));
    uint64_t value = action == mips_status_action::write ? v.value : 0;
    EXPECT_TRUE(mips_elf_perform_relocation(&link.ctx, row, 0, value, in.get(), text,
                                            contents.data(), c.cross_mode,
                                            {c.e_flags, c.ignore_branch_isa}));
  }
  std::vector<uint8_t> written(contents.begin(), contents.begin() + c.expected.size());
  EXPECT_EQ(written, c.expected);
  EXPECT_EQ(link_messages(), c.messages);
  // Past the expected bytes the section must be as it was: the row's own bytes where `field` was
  // longer, the filler beyond.
  for (size_t i = c.expected.size(); i < contents.size(); ++i)
    EXPECT_EQ(contents[i], i < c.field.size() ? c.field[i] : 0xee) << "byte " << i << " kept";
}

using bytes = std::vector<uint8_t>;
using lines = std::vector<std::string>;

// Changes a copy of a row, so a case can set one late member without spelling out the defaults
// before it. The edit is a plain function pointer, so the lambdas cannot capture.
value_case with(value_case c, void (*edit)(value_case&)) {
  edit(c);
  return c;
}

// Some results by hand. HI16 of 0x12348000 is 0x1235, as the low half counts as negative. JAL to
// 0x80400010 stores 0x400010 >> 2 = 0x100004. BAL counts from the delay slot: 0x80420000 -
// 0x80400004 = 0x1fffc, and a quarter of it is 0x7fff, the largest that fits; four bytes further
// the JAL has to stay. HIGHER rounds by 0x80008000, which turns 0x5678 into 0x5679. Rows that
// overflow are written cut to the field's width and reported as well.
INSTANTIATE_TEST_SUITE_P(
    Mips, RelocValue,
    testing::Values(
        value_case{"r32_le", target::le32, R_MIPS_32, {0, 0, 0, 0}, 0x80001000, 0x10, 0x400,
                   {0x10, 0x10, 0x00, 0x80}, {}},
        value_case{"r32_be", target::be32, R_MIPS_32, {0, 0, 0, 0}, 0x80001000, 0x10, 0x400,
                   {0x80, 0x00, 0x10, 0x10}, {}},
        value_case{"hi16_be_carries_from_low_half", target::be32, R_MIPS_HI16, {0x3c, 0x04, 0, 0},
                   0x12348000, 0, 0x400, {0x3c, 0x04, 0x12, 0x35}, {}},
        value_case{"lo16_le", target::le32, R_MIPS_LO16, {0, 0, 0x84, 0x24}, 0x12348000, 0, 0x400,
                   {0x00, 0x80, 0x84, 0x24}, {}},
        value_case{"r16_overflow", target::be32, R_MIPS_16, {0, 0, 0, 0}, 0x8000, 0, 0x400,
                   {0, 0, 0x80, 0x00}, {"overflow R_MIPS_16 against sym at 0x0"}},
        value_case{"jal_be", target::be32, R_MIPS_26, {0x0c, 0, 0, 0}, 0x80400010, 0, 0x80400000,
                   {0x0c, 0x10, 0x00, 0x04}, {}},
        value_case{"jal_misaligned_writes_zero", target::be32, R_MIPS_26, {0x0c, 0x12, 0x34, 0x56},
                   0x80400012, 0, 0x80400000, {0x0c, 0x00, 0x00, 0x00},
                   {"[X]in.o(.text+0x0): jump to a non-instruction-aligned address"}},
        value_case{"jal_outside_256mb_region", target::be32, R_MIPS_26, {0x0c, 0, 0, 0},
                   0x90000000, 0,
                   0x80000000, {0x0c, 0x00, 0x00, 0x00},
                   {"overflow R_MIPS_26 against sym at 0x0"}},
        value_case{"pc16_le", target::le32, R_MIPS_PC16, {0, 0, 0, 0x10}, 0x1100, 0, 0x1000,
                   {0x40, 0x00, 0x00, 0x10}, {}},
        value_case{"pc16_overflow", target::le32, R_MIPS_PC16, {0, 0, 0, 0x10}, 0x31000, 0, 0x1000,
                   {0x00, 0xc0, 0x00, 0x10}, {"overflow R_MIPS_PC16 against sym at 0x0"}},
        value_case{"pc16_misaligned", target::le32, R_MIPS_PC16, {0, 0, 0, 0x10}, 0x1102, 0, 0x1000,
                   {0x00, 0x00, 0x00, 0x10},
                   {"[X]in.o(.text+0x0): branch to a non-instruction-aligned address"}},
        value_case{"mips16_jal_le_jal_form", target::le32, R_MIPS16_26, {0x00, 0x18, 0x00, 0x00},
                   0x80401235, 0, 0x80400000, {0x00, 0x1a, 0x8d, 0x04}, {}},
        value_case{"mips16_jal_to_even_target", target::le32, R_MIPS16_26, {0x00, 0x18, 0x00, 0x00},
                   0x80401234, 0, 0x80400000, {0x00, 0x18, 0x00, 0x00},
                   {"[X]in.o(.text+0x0): jump to a non-word-aligned address"}},
        with(value_case{"jal_to_mips16_becomes_jalx", target::be32, R_MIPS_26, {0x0c, 0, 0, 0},
                        0x80401235, 0, 0x80400000, {0x74, 0x10, 0x04, 0x8d}, {}},
             [](value_case& c) { c.cross_mode = true; }),
        with(value_case{"cross_mode_j_refused", target::be32, R_MIPS_26, {0x08, 0, 0, 0},
                        0x80401235, 0,
                        0x80400000, {0x08, 0x00, 0x00, 0x00},
                        {"[X]in.o(.text+0x0): unsupported jump between ISA modes; consider "
                         "recompiling with interlinking enabled"}},
             [](value_case& c) { c.cross_mode = true; }),
        with(value_case{"cross_mode_jal_to_even_target", target::be32, R_MIPS_26, {0x0c, 0, 0, 0},
                        0x80401234, 0, 0x80400000, {0x74, 0x00, 0x00, 0x00},
                        {"[X]in.o(.text+0x0): cannot convert a jump to JALX for a "
                         "non-word-aligned address"}},
             [](value_case& c) { c.cross_mode = true; }),
        value_case{"jalx_to_same_isa_refused", target::be32, R_MIPS_26, {0x74, 0, 0, 0},
                   0x80400010, 0,
                   0x80400000, {0x74, 0x00, 0x00, 0x00},
                   {"[X]in.o(.text+0x0): unsupported JALX to the same ISA mode"}},
        value_case{"micromips_jal_le", target::le32, R_MICROMIPS_26_S1, {0x00, 0xf4, 0x00, 0x00},
                   0x80401235,
                   0, 0x80400000, {0x20, 0xf4, 0x1a, 0x09}, {}},
        with(value_case{"micromips_jal_to_standard_becomes_jalx", target::le32, R_MICROMIPS_26_S1,
                        {0x00, 0xf4, 0x00, 0x00}, 0x80401234, 0, 0x80400000,
                        {0x10, 0xf0, 0x8d, 0x04}, {}},
             [](value_case& c) { c.cross_mode = true; }),
        with(value_case{"mips16_gprel_be", target::be32, R_MIPS16_GPREL, {0xf0, 0x0c, 0x12, 0x34},
                        0x10008010, 0, 0x400, {0xf0, 0x00, 0x12, 0x30}, {}},
             [](value_case& c) { c.GP = 0x10008000; }),
        with(value_case{"gprel16_overflow_hints_small_data", target::be32, R_MIPS_GPREL16,
                        {0x8f, 0x82, 0, 0},
                        0x10010000, 0, 0x400, {0x8f, 0x82, 0x80, 0x00},
                        {"zek: small-data section exceeds 64KB; lower small-data size limit (see "
                         "option -G)",
                         "overflow R_MIPS_GPREL16 against sym at 0x0"}},
             [](value_case& c) { c.GP = 0x10008000; }),
        with(value_case{"call16_global", target::be32, R_MIPS_CALL16, {0x8f, 0x99, 0, 0}, 0x400000,
                        0,
                        0x400, {0x8f, 0x99, 0x7f, 0xf0}, {}},
             [](value_case& c) { c.G = 0x7ff0; }),
        with(value_case{"call16_beyond_64k_got", target::be32, R_MIPS_CALL16, {0x8f, 0x99, 0, 0},
                        0x400000,
                        0, 0x400, {0x8f, 0x99, 0x80, 0x00},
                        {"overflow R_MIPS_CALL16 against sym at 0x0"}},
             [](value_case& c) { c.G = 0x8000; }),
        with(value_case{"got16_local_page_entry", target::be32, R_MIPS_GOT16, {0x8f, 0x84, 0, 0},
                        0x12348000, 0, 0x400, {0x8f, 0x84, 0x7f, 0xf8}, {}},
             [](value_case& c) { c.local = true; }),
        value_case{"got_page_without_entry", target::be32, R_MIPS_GOT_PAGE,
                   {0x8f, 0x84, 0x12, 0x34},
                   0x12348000, 0, 0x400, {0x8f, 0x84, 0x12, 0x34},
                   {"[X]in.o(.text+0x0): no GOT entry for relocation R_MIPS_GOT_PAGE "
                    "against `sym'"}},
        with(value_case{"got_ofst_local", target::be32, R_MIPS_GOT_OFST, {0x8c, 0x84, 0, 0},
                        0x12348010, 0,
                        0x400, {0x8c, 0x84, 0x80, 0x10}, {}},
             [](value_case& c) { c.local = true; }),
        value_case{"highest_64", target::be64, R_MIPS_HIGHEST, {0x3c, 0x01, 0, 0},
                   0x123456789abcdef0, 0,
                   0x400, {0x3c, 0x01, 0x12, 0x34}, {}},
        value_case{"higher_64", target::be64, R_MIPS_HIGHER, {0x64, 0x21, 0, 0},
                   0x123456789abcdef0, 0,
                   0x400, {0x64, 0x21, 0x56, 0x79}, {}},
        value_case{"sub_64", target::be64, R_MIPS_SUB, {0, 0, 0, 0, 0, 0, 0, 0}, 0x100, 0x30, 0x400,
                   {0, 0, 0, 0, 0, 0, 0, 0xd0}, {}},
        value_case{"pc18_s3_load", target::be32, R_MIPS_PC18_S3, {0xec, 0x58, 0, 0}, 0x1008, 0,
                   0x1004,
                   {0xec, 0x58, 0x00, 0x01}, {}},
        value_case{"pc18_s3_unaligned", target::be32, R_MIPS_PC18_S3, {0xec, 0x58, 0, 0}, 0x100c,
                   0, 0x1004,
                   {0xec, 0x58, 0x00, 0x00},
                   {"[X]in.o(.text+0x0): PC-relative load from unaligned address"}},
        value_case{"pc21_s2_misaligned", target::be32, R_MIPS_PC21_S2, {0xd8, 0x80, 0, 0}, 0x1006,
                   0, 0x1000,
                   {0xd8, 0x80, 0x00, 0x00},
                   {"[X]in.o(.text+0x0): branch to a non-instruction-aligned address"}},
        value_case{"pchi16", target::be32, R_MIPS_PCHI16, {0x3c, 0x04, 0, 0}, 0x12348000, 0, 0x1000,
                   {0x3c, 0x04, 0x12, 0x34}, {}},
        value_case{"jalr_becomes_bal", target::be32, R_MIPS_JALR, {0x03, 0x20, 0xf8, 0x09},
                   0x80400004 -
                   0x20000, 0, 0x80400000, {0x04, 0x11, 0x80, 0x00}, {}},
        value_case{"jalr_out_of_bal_range", target::be32, R_MIPS_JALR, {0x03, 0x20, 0xf8, 0x09},
                   0x80400004 - 0x20004, 0, 0x80400000, {0x03, 0x20, 0xf8, 0x09}, {}},
        value_case{"jr_t9_becomes_b", target::be32, R_MIPS_JALR, {0x03, 0x20, 0x00, 0x08},
                   0x80400104, 0,
                   0x80400000, {0x10, 0x00, 0x00, 0x40}, {}},
        value_case{"jalr_le_becomes_bal", target::le32, R_MIPS_JALR, {0x09, 0xf8, 0x20, 0x03},
                   0x80400104, 0, 0x80400000, {0x40, 0x00, 0x11, 0x04}, {}},
        with(value_case{"jalr_stays_in_a_relocatable_link", target::be32, R_MIPS_JALR,
                        {0x03, 0x20, 0xf8, 0x09}, 0x80400104, 0, 0x80400000,
                        {0x03, 0x20, 0xf8, 0x09}, {}},
             [](value_case& c) { c.relocatable = true; }),
        with(value_case{"jal_becomes_bal_near_target", target::be32, R_MIPS_26, {0x0c, 0, 0, 0},
                        0x80420000, 0, 0x80400000, {0x04, 0x11, 0x7f, 0xff}, {}},
             [](value_case& c) { c.e_flags = 0x00990000; }),
        with(value_case{"jal_stays_jal_far_target", target::be32, R_MIPS_26, {0x0c, 0, 0, 0},
                        0x80420004, 0, 0x80400000, {0x0c, 0x10, 0x80, 0x01}, {}},
             [](value_case& c) { c.e_flags = 0x00990000; }),
        with(value_case{"cross_mode_bal_becomes_jalx", target::be32, R_MIPS_PC16,
                        {0x04, 0x11, 0, 0},
                        0x1101, 0, 0x1000, {0x74, 0x00, 0x04, 0x41}, {}},
             [](value_case& c) { c.cross_mode = true; }),
        with(value_case{"cross_mode_bal_refused_in_pic", target::be32, R_MIPS_PC16,
                        {0x04, 0x11, 0, 0},
                        0x1101, 0, 0x1000, {0x04, 0x11, 0x00, 0x00},
                        {"[X]in.o(.text+0x0): unsupported branch between ISA modes"}},
             [](value_case& c) {
               // The same branch as in the row before, where it becomes a JALX with the index
               // (0x1000 + 4 + 0x100) >> 2 = 0x441.
               c.cross_mode = true;
               // JALX holds an absolute target within its 256 MB region, which
               // position-independent output cannot promise. The BAL therefore keeps its opcode
               // and the link reports an error.
               c.pic = true;
             }),
        with(value_case{"cross_mode_pc7_written_when_ignored", target::le32, R_MICROMIPS_PC7_S1,
                        {0x00, 0x8c},
                        0x1002, 0, 0x1000, {0x01, 0x8c}, {}},
             [](value_case& c) {
               // A 16-bit branch has no JALX form to turn into, so a change of mode can only be
               // refused or ignored.
               c.cross_mode = true;
               // With the check off, the distance is written as usual: (0x1002 - 0x1000) >> 1 = 1,
               // so 0x8c00 becomes 0x8c01. The next row has the same input without this flag and
               // is refused.
               c.ignore_branch_isa = true;
             }),
        with(value_case{"cross_mode_pc7_refused", target::le32, R_MICROMIPS_PC7_S1, {0x00, 0x8c},
                        0x1002, 0,
                        0x1000, {0x00, 0x8c},
                        {"[X]in.o(.text+0x0): unsupported branch between ISA modes"}},
             [](value_case& c) { c.cross_mode = true; })),
    [](const auto& info) { return std::string(info.param.label); });

// Two ways of having no value: continue means there is nothing to do and the walk goes on, while
// not_supported is an error that the report turns into a message and a failed link.
TEST(RelocValue, TypesWithoutArithmeticAnswerContinueOrNotSupported) {
  mips_input in(elf32_bigmips_vec);
  tav_sect* text = in.section(".text", 16);
  recording_link link;
  mips_reloc_inputs inputs{};
  // r_type is still 0 from the initialiser, which is R_MIPS_NONE.
  inputs.row = mips_elf32_howto_for_type(in.get(), 0, false);
  EXPECT_EQ(mips_elf_calculate_relocation(inputs).status, tav_reloc_continue);
  inputs.r_type = 51;  // R_MIPS_GLOB_DAT has a row but no static value
  inputs.row = mips_elf32_howto_for_type(in.get(), 51, false);
  mips_reloc_value v = mips_elf_calculate_relocation(inputs);
  EXPECT_EQ(v.status, tav_reloc_not_supported);
  bool noted = false;
  // The site of 8 passed here appears in the message as .text+0x8.
  EXPECT_EQ(mips_elf_report_reloc_status(&link.ctx, v.status, inputs.row, false, false, "x",
                                         in.get(), text, 8, &noted),
            mips_status_action::fail);
  EXPECT_EQ(link_messages(),
            lines{"[X]in.o(.text+0x8): unsupported relocation R_MIPS_GLOB_DAT against `x'"});
}

// Plays the part of the code that creates a dynamic relocation and says what the field should hold
// beside it.
bool dynamic_field_0x40(void*, uint64_t* value) {
  *value = 0x40;
  return true;
}
// Returns false without setting the value, so the caller may not read it.
bool dynamic_fails(void*, uint64_t*) { return false; }

TEST(RelocValue, DynamicWordTakesWhatTheDynamicRelocationLeaves) {
  mips_input in(elf32_bigmips_vec);
  // The first two queries are null, since a plain word asks for no GOT or page entry.
  mips_got_queries got{nullptr, nullptr, dynamic_field_0x40};
  mips_reloc_inputs inputs{};
  inputs.r_type = 2;
  inputs.row = mips_elf32_howto_for_type(in.get(), 2, false);
  inputs.S = 0x1000;
  inputs.A = 4;
  inputs.dynamic = true;
  inputs.got = &got;
  // The callback's 0x40 replaces the usual S + A, which would be 0x1004. The loader adds the rest
  // at run time.
  EXPECT_EQ(mips_elf_calculate_relocation(inputs).value, 0x40u);
  got.make_dynamic_reloc = dynamic_fails;
  // A refusal by the callback means that the field is skipped, not that the static sum is used in
  // its place.
  EXPECT_EQ(mips_elf_calculate_relocation(inputs).status, tav_reloc_continue) << "skipped";
  // The failing callback is still set, but without `dynamic` it is not asked, and the result is
  // 0x1000 + 4.
  inputs.dynamic = false;
  EXPECT_EQ(mips_elf_calculate_relocation(inputs).value, 0x1004u);
  inputs.r_type = 3;  // R_MIPS_REL32 keeps the addend alone
  inputs.row = mips_elf32_howto_for_type(in.get(), 3, false);
  // For REL32 the symbol's 0x1000 is left out and the addend of 4 remains.
  EXPECT_EQ(mips_elf_calculate_relocation(inputs).value, 4u);
}

// _gp_disp stands for the distance from the code to gp, so the result depends on P and not on S.
// Here it is 0x10008000 - 0x400100 = 0xfc07f00: the high part is 0xfc0, and the low half 0x7f00 is
// below 0x8000 and causes no carry.
TEST(RelocValue, GpDispPairsAgainstThePlace) {
  mips_input in(elf32_bigmips_vec);
  mips_reloc_inputs hi{};
  hi.r_type = 5;
  hi.row = mips_elf32_howto_for_type(in.get(), 5, false);
  hi.gp_disp = true;
  hi.GP = 0x10008000;
  hi.P = 0x400100;
  mips_reloc_inputs lo = hi;
  lo.r_type = 6;
  lo.row = mips_elf32_howto_for_type(in.get(), 6, false);
  // The LO16 is taken to be in the instruction after the HI16. Its formula adds 4 to make up for
  // that, so both halves describe the distance from the HI16's place.
  lo.P = hi.P + 4;
  uint64_t disp = hi.GP - hi.P;
  EXPECT_EQ(mips_elf_calculate_relocation(hi).value, ((disp + 0x8000) >> 16) & 0xffff);
  // The value is not yet cut to 16 bits; that is left to the merge into the field.
  EXPECT_EQ(mips_elf_calculate_relocation(lo).value, disp);  // GP - (P + 4) + 4
}

// The hint about the small-data limit concerns the whole link, while each overflow is a problem of
// its own place.
TEST(RelocValue, SmallDataHintOncePerLink) {
  mips_input in(elf32_bigmips_vec);
  tav_sect* a = in.section(".a", 8);
  tav_sect* b = in.section(".b", 8);
  recording_link link;
  const tav_howto* row = mips_elf32_howto_for_type(in.get(), 7, false);
  // The caller owns this flag and must pass the same one for the whole link. One flag per section
  // would repeat the hint for .b.
  bool noted = false;
  for (tav_sect* s : {a, b})
    mips_elf_report_reloc_status(&link.ctx, tav_reloc_overflow, row, false, false, "v", in.get(),
                                 s, 4, &noted);
  // An overflow of a result that feeds the next relocation is not reported.
  mips_elf_report_reloc_status(&link.ctx, tav_reloc_overflow, row, false, true, "v", in.get(), b,
                               4, &noted);
  // Three calls leave three lines: the hint and the overflow from .a, the overflow from .b, and
  // nothing from the last call.
  EXPECT_EQ(link_messages(),
            (lines{"zek: small-data section exceeds 64KB; lower small-data size limit (see "
                   "option -G)",
                   "overflow R_MIPS_GPREL16 against v at 0x4",
                   "overflow R_MIPS_GPREL16 against v at 0x4"}));
}

// The flags after the type say whether the target is MIPS16, whether it is microMIPS, whether the
// link is relocatable and whether the symbol is undefined weak. A jump crosses modes when its own
// encoding differs from the target's: type 4 is a standard JAL, type 100 a MIPS16 one and type 141
// a microMIPS branch.
TEST(RelocValue, CrossModeByBranchKindAndTarget) {
  EXPECT_TRUE(mips_reloc_cross_mode(4, true, false, false, false));
  EXPECT_FALSE(mips_reloc_cross_mode(4, false, false, false, false));
  EXPECT_TRUE(mips_reloc_cross_mode(100, false, false, false, false));
  EXPECT_FALSE(mips_reloc_cross_mode(100, true, false, false, false));
  EXPECT_TRUE(mips_reloc_cross_mode(141, false, false, false, false));
  EXPECT_TRUE(mips_reloc_cross_mode(37, false, true, false, false));
  // A relocatable link leaves the decision to the final one, which knows the target.
  EXPECT_FALSE(mips_reloc_cross_mode(4, true, false, true, false)) << "relocatable";
  // An undefined weak symbol has no code behind it and so no ISA mode to differ from.
  EXPECT_FALSE(mips_reloc_cross_mode(10, true, false, false, true)) << "undefined weak";
  // Type 2 is a data word. It holds an address and does not jump, so the target's mode does not
  // matter.
  EXPECT_FALSE(mips_reloc_cross_mode(2, true, false, false, false));
}

// The two halves must still add up after the move: 2 << 16 is 0x20000, and the low half 0x8000
// counts as -0x8000, which gives 0x18000. A high part cut off without rounding would be 1 and the
// pair would miss by 0x10000.
TEST(RelocValue, RelocatableFieldsOfAPairMovedBy0x18000) {
  mips_input in(elf32_littlemips_vec);
  const tav_howto* hi = mips_elf32_howto_for_type(in.get(), 5, false);
  const tav_howto* lo = mips_elf32_howto_for_type(in.get(), 6, false);
  EXPECT_EQ(mips_elf_relocatable_field(hi, 0, 0x18000), 0x0002u);
  EXPECT_EQ(mips_elf_relocatable_field(lo, 0, 0x18000), 0x8000u);
  const tav_howto* jal = mips_elf32_howto_for_type(in.get(), 4, false);
  // The addend is in bytes and is shifted after the sum: (0x10 + 0x100) >> 2 = 0x44.
  EXPECT_EQ(mips_elf_relocatable_field(jal, 0x10, 0x100), 0x44u);
}

// The 32-bit value is written as two words, of which the upper repeats bit 31. For 0x80000010 it
// is all ones and comes first in big-endian order; for 0x7ffffff0 it is zero and comes last in
// little-endian order.
TEST(RelocValue, SplitR64PutsTheSignWordByByteOrder) {
  uint8_t be[8] = {};
  uint8_t le[8] = {};
  mips_input big(elf32_bigmips_vec);
  mips_input little(elf32_littlemips_vec);
  mips_elf_write_split_r64(big.get(), be, 0, 0x80000010);
  mips_elf_write_split_r64(little.get(), le, 0, 0x7ffffff0);
  EXPECT_EQ(bytes(be, be + 8), (bytes{0xff, 0xff, 0xff, 0xff, 0x80, 0x00, 0x00, 0x10}));
  EXPECT_EQ(bytes(le, le + 8), (bytes{0xf0, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x00, 0x00}));
}

}  // namespace
