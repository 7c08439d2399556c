/*
 * Checks the lookups that turn a MIPS relocation type, generic code, name or raw info word into a
 * row describing how to apply it. Two parameterized suites run tables of cases through the type
 * and code lookups, for the 32-bit and 64-bit classes; the remaining tests sweep the whole type
 * range and compare chosen rows. The lookups differ in how they fail: by type they set an error
 * and print a message, by code they set an error silently, and by name they return null and leave
 * the error alone. Tests therefore preset the error state and capture messages before calling.
 */
#include <gtest/gtest.h>

#include <string>

#include "../text_format_support.h"
#include "mips_fixture.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/mips/mips_howto.h"
#include "tav/mips/mips_reloc_special.h"

namespace {

// A null name selects the failure branch, where message holds the hexadecimal type that ends the
// printed text; otherwise message is unused.
struct type_case {
  const char* label;
  bool elf64;
  bool rela;
  uint32_t type;
  const char* name;     // nullptr: unsupported
  const char* message;  // for unsupported types
};

class HowtoByType : public testing::TestWithParam<type_case> {};

TEST_P(HowtoByType, FindsRowOrReportsType) {
  const type_case& c = GetParam();
  mips_input in(c.elf64 ? elf64_littlemips_vec : elf32_littlemips_vec);
  captured_messages messages;
  // Cleared first, so the error seen below must come from this lookup.
  tav_set_error(tav_err_none);
  const tav_howto* r = c.elf64 ? mips_elf64_howto_for_type(in.get(), c.type, c.rela)
                               : mips_elf32_howto_for_type(in.get(), c.type, c.rela);
  if (c.name == nullptr) {
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
    EXPECT_EQ(messages.only(), std::string("in.o: unsupported relocation type ") + c.message);
  } else {
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->recipe_name, c.name);
    // The type is checked along with the name, since tables with gaps could return a neighbouring
    // row.
    EXPECT_EQ(r->type_code, c.type);
    EXPECT_TRUE(messages.all().empty());
  }
}

// Several types appear in pairs to show that class and form matter: 28 and 151 exist for 64-bit
// RELA but not REL, 172 exists for 32-bit but not 64-bit, and 33 is a gap in 32-bit yet a row in
// 64-bit. Type 200 lies past the tables rather than in a gap. Labels become test names, so they
// must be unique and use letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Mips, HowtoByType,
    testing::Values(
        type_case{"elf32_empty_13", false, false, 13, nullptr, "0xd"},
        type_case{"elf32_empty_33", false, false, 33, nullptr, "0x21"},
        type_case{"elf32_empty_59", false, false, 59, nullptr, "0x3b"},
        type_case{"elf32_empty_micromips_160", false, false, 160, nullptr, "0xa0"},
        type_case{"elf32_beyond_tables_200", false, false, 200, nullptr, "0xc8"},
        type_case{"elf32_gprel7", false, false, 172, "R_MICROMIPS_GPREL7_S2", nullptr},
        type_case{"elf32_hi16", false, false, 5, "R_MIPS_HI16", nullptr},
        type_case{"elf32_mips16_pc16", false, false, 113, "R_MIPS16_PC16_S1", nullptr},
        type_case{"elf32_pc23", false, false, 173, "R_MICROMIPS_PC23_S2", nullptr},
        type_case{"elf32_vtentry", false, false, 254, "R_MIPS_KIV_VTENTRY", nullptr},
        type_case{"elf32_copy", false, false, 126, "R_MIPS_COPY", nullptr},
        type_case{"elf64_micromips_160", true, true, 160, nullptr, "0xa0"},
        type_case{"elf64_micromips_172", true, false, 172, nullptr, "0xac"},
        type_case{"elf64_rel_higher", true, false, 28, nullptr, "0x1c"},
        type_case{"elf64_rela_higher", true, true, 28, "R_MIPS_HIGHER", nullptr},
        type_case{"elf64_rel_micromips_higher", true, false, 151, nullptr, "0x97"},
        type_case{"elf64_rela_micromips_higher", true, true, 151, "R_MICROMIPS_HIGHER", nullptr},
        type_case{"elf64_micromips_jalr", true, false, 156, "R_MICROMIPS_JALR", nullptr},
        type_case{"elf64_dtpmod32", true, true, 38, nullptr, "0x26"},
        type_case{"elf64_dtpmod64", true, false, 40, "R_MIPS_TLS_DTPMOD64", nullptr},
        type_case{"elf64_insert_a", true, false, 25, "R_MIPS_INSERT_A", nullptr},
        type_case{"elf64_rel16", true, true, 33, "R_MIPS_REL16", nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

// What every row of every table promises, whatever its type.
TEST(HowtoTables, RowsKeepTheirInvariants) {
  mips_input in32(elf32_littlemips_vec);
  mips_input in64(elf64_littlemips_vec);
  // Unsupported types print a message, and the sweep meets many; capturing keeps them out of the
  // test output.
  captured_messages quiet;
  // Counts non-null answers over all three lookups. The expected sum is 98 + 89 + 93 = 280, so a
  // row gained or lost in one table shows up here.
  int rows = 0;
  for (uint32_t type = 0; type < 256; ++type) {
    // The order fixes the meaning of form: 0 is 32-bit, 1 is 64-bit REL and 2 is 64-bit RELA.
    const tav_howto* found[] = {mips_elf32_howto_for_type(in32.get(), type, false),
                                mips_elf64_howto_for_type(in64.get(), type, false),
                                mips_elf64_howto_for_type(in64.get(), type, true)};
    for (int form = 0; form < 3; ++form) {
      const tav_howto* r = found[form];
      // Gaps are skipped before counting, so they do not add to the total.
      if (r == nullptr) continue;
      ++rows;
      SCOPED_TRACE(std::string(r->recipe_name) + " form " + std::to_string(form));
      EXPECT_EQ(r->type_code, type);
      EXPECT_EQ(r->pc_rel_offset, r->pc_rel);
      // A row that keeps its addend in the field reads it with the same mask it writes. Otherwise
      // the addend comes from elsewhere and the source mask must be 0.
      EXPECT_EQ(r->src_bits, r->in_place ? r->dst_bits : 0);
      // Types from 174 up are exempt, as the rows found there need not come from the RELA tables.
      if (form == 2 && type < 174) EXPECT_FALSE(r->in_place) << "RELA table rows";
    }
  }
  // Main, MIPS16, microMIPS and single rows: 32-bit, 64-bit REL, 64-bit RELA.
  EXPECT_EQ(rows, (45 + 14 + 32 + 7) + (48 + 14 + 20 + 7) + (50 + 14 + 22 + 7));
}

TEST(HowtoTables, RowsDifferBetweenClassesAndForms) {
  mips_input in32(elf32_bigmips_vec);
  mips_input in64(elf64_bigmips_vec);
  const tav_howto* hi32 = mips_elf32_howto_for_type(in32.get(), R_MIPS_HI16, false);
  const tav_howto* hi64_rel = mips_elf64_howto_for_type(in64.get(), R_MIPS_HI16, false);
  const tav_howto* hi64_rela = mips_elf64_howto_for_type(in64.get(), R_MIPS_HI16, true);
  // In REL form the addend of a HI16 is completed by a later LO16, so a special function has to
  // hold it back. A RELA entry carries the whole addend, and the generic function is enough for
  // the main table.
  EXPECT_EQ(hi32->special_fn, _tav_mips_elf_apply_hi16);
  EXPECT_EQ(hi64_rel->special_fn, _tav_mips_elf_apply_hi16);
  EXPECT_EQ(hi64_rel->right_shift, 16);
  EXPECT_EQ(hi64_rela->special_fn, _tav_mips_elf_apply_generic);
  EXPECT_EQ(hi64_rela->right_shift, 0);
  // The microMIPS RELA rows keep their special functions.
  EXPECT_EQ(mips_elf64_howto_for_type(in64.get(), R_MICROMIPS_HI16, true)->special_fn,
            _tav_mips_elf_apply_hi16);
  EXPECT_EQ(mips_elf64_howto_for_type(in64.get(), R_MIPS16_GPREL, true)->special_fn,
            mips_elf64_apply_mips16_gprel);
  // The same type needs different handling by class: the 32-bit one goes through a function of its
  // own for the low word, the 64-bit one through the generic function.
  EXPECT_EQ(mips_elf32_howto_for_type(in32.get(), R_MIPS_64, false)->special_fn,
            mips_elf32_reloc64_low_word);
  EXPECT_EQ(mips_elf64_howto_for_type(in64.get(), R_MIPS_64, false)->special_fn,
            _tav_mips_elf_apply_generic);
  EXPECT_EQ(mips_elf64_howto_for_type(in64.get(), R_MIPS_SHIFT6, false)->special_fn,
            mips_elf64_apply_shift6);

  const tav_howto* shift6 = mips_elf32_howto_for_type(in32.get(), R_MIPS_SHIFT6, false);
  EXPECT_EQ(shift6->bit_pos, 6);
  // The field is split: bits 6 to 10 hold the low five bits of the shift and bit 2 holds the
  // sixth. A shift of 33 is therefore stored as 0x40 + 0x4 = 0x44, which is why the 64-bit row has
  // its own function.
  EXPECT_EQ(shift6->dst_bits, 0x7c4u);
  EXPECT_EQ(shift6->overflow_rule, tav_overflow_bitfield);
  const tav_howto* pc7 = mips_elf32_howto_for_type(in32.get(), R_MICROMIPS_PC7_S1, false);
  EXPECT_EQ(tav_get_reloc_size(pc7), 2u);
  EXPECT_TRUE(pc7->pc_rel);
  const tav_howto* glob_dat = mips_elf32_howto_for_type(in32.get(), R_MIPS_GLOB_DAT, false);
  // A lookup in REL form can still return a row without an addend in the field; the full
  // destination mask shows that the whole word is written.
  EXPECT_FALSE(glob_dat->in_place);
  EXPECT_EQ(glob_dat->dst_bits, 0xffffffffu);
  // A jump slot holds an address, so its size follows the class.
  EXPECT_EQ(tav_get_reloc_size(mips_elf32_howto_for_type(in32.get(), R_MIPS_JUMP_SLOT, false)), 4u);
  EXPECT_EQ(tav_get_reloc_size(mips_elf64_howto_for_type(in64.get(), R_MIPS_JUMP_SLOT, false)), 8u);
  EXPECT_EQ(tav_get_reloc_size(mips_elf32_howto_for_type(in32.get(), R_MIPS_NONE, false)), 0u);
  // Here the form flag picks between two rows that share one type and differ in where the addend
  // lives.
  EXPECT_FALSE(mips_elf64_howto_for_type(in64.get(), R_MIPS_KIV_REL16_S2, true)->in_place);
  EXPECT_TRUE(mips_elf64_howto_for_type(in64.get(), R_MIPS_KIV_REL16_S2, false)->in_place);
}

// Tells apart two outcomes that look alike: found with a null name is an existing but empty row,
// while found set to false means that the code maps to nothing.
struct code_case {
  const char* label;
  bool elf64;
  uint32_t code;
  // Passed to the 32-bit lookup alone; the 64-bit lookup gets the input file instead.
  uint32_t e_flags;
  uint32_t type;     // the row's type; ignored when `found` is false
  const char* name;  // nullptr: an empty row
  uint32_t bytes;
  uint32_t bits;
  bool found;
};

class HowtoByCode : public testing::TestWithParam<code_case> {};

TEST_P(HowtoByCode, MapsCodeToRow) {
  const code_case& c = GetParam();
  // One 64-bit input serves both classes, because the 32-bit lookup takes no file.
  mips_input in(elf64_littlemips_vec);
  captured_messages messages;
  tav_set_error(tav_err_none);
  const tav_howto* r = c.elf64 ? mips_elf64_howto_by_code(in.get(), c.code)
                               : mips_elf32_howto_for_code(c.code, c.e_flags);
  // Checked before the branch, so it holds for failures too: an unmapped code sets the error but
  // prints nothing.
  EXPECT_TRUE(messages.all().empty());
  if (!c.found) {
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
    return;
  }
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type_code, c.type);
  // An empty row has a type but no name, so the comparisons of name and size below do not apply.
  if (c.name == nullptr) {
    EXPECT_EQ(r->recipe_name, nullptr);
    return;
  }
  EXPECT_STREQ(r->recipe_name, c.name);
  EXPECT_EQ(tav_get_reloc_size(r), c.bytes);
  EXPECT_EQ(r->bit_count, c.bits);
  if (c.elf64) EXPECT_EQ(r->src_bits, 0u) << "64-bit codes answer the RELA form";
}

// The constructor code depends on the header flags: 0x2000 gives type 18 and both 0x1000 and 0
// give type 2. That type 18 row is not the plain one, as it covers 8 bytes but 32 bits, where
// TAV_RELOC_64 gives 64 bits. DTPMOD64 in 32-bit is the empty row case.
INSTANTIATE_TEST_SUITE_P(
    Mips, HowtoByCode,
    testing::Values(
        code_case{"elf32_ctor_o64", false, TAV_RELOC_CTOR, 0x2000, 18, "R_MIPS_64", 8, 32, true},
        code_case{"elf32_ctor_o32", false, TAV_RELOC_CTOR, 0x1000, 2, "R_MIPS_32", 4, 32, true},
        code_case{"elf32_ctor_no_abi", false, TAV_RELOC_CTOR, 0, 2, "R_MIPS_32", 4, 32, true},
        code_case{"elf32_r64", false, TAV_RELOC_64, 0, 18, "R_MIPS_64", 8, 64, true},
        code_case{"elf32_hi16_s", false, TAV_RELOC_HI16_S, 0, 5, "R_MIPS_HI16", 4, 16, true},
        code_case{"elf32_dtpmod64_empty", false, TAV_RELOC_MIPS_TLS_DTPMOD64, 0, 40, nullptr, 0,
                  0, true},
        code_case{"elf32_mips16_jmp", false, TAV_RELOC_MIPS16_JMP, 0, 100, "R_MIPS16_26", 4, 26,
                  true},
        code_case{"elf32_micromips_tprel_lo", false, TAV_RELOC_MICROMIPS_TLS_TPREL_LO16, 0, 170,
                  "R_MICROMIPS_TLS_TPREL_LO16", 4, 16, true},
        code_case{"elf32_pc32", false, TAV_RELOC_32_PCREL, 0, 248, "R_MIPS_PC32", 4, 32, true},
        code_case{"elf32_vtinherit", false, TAV_RELOC_VTABLE_INHERIT, 0, 253,
                  "R_MIPS_KIV_VTINHERIT", 4, 0, true},
        code_case{"elf32_unknown", false, TAV_RELOC_8, 0, 0, nullptr, 0, 0, false},
        code_case{"elf64_ctor", true, TAV_RELOC_CTOR, 0, 18, "R_MIPS_64", 8, 64, true},
        code_case{"elf64_higher", true, TAV_RELOC_MIPS_HIGHER, 0, 28, "R_MIPS_HIGHER", 4, 16,
                  true},
        code_case{"elf64_jump_slot", true, TAV_RELOC_MIPS_JUMP_SLOT, 0, 127, "R_MIPS_JUMP_SLOT",
                  8, 64, true},
        code_case{"elf64_micromips_jalr", true, TAV_RELOC_MICROMIPS_JALR, 0, 156,
                  "R_MICROMIPS_JALR", 4, 32, true},
        code_case{"elf64_micromips_tls_gd_unmapped", true, TAV_RELOC_MICROMIPS_TLS_GD, 0, 0,
                  nullptr, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(HowtoByName, CaseInsensitiveFirstNamedRow) {
  mips_input in(elf32_littlemips_vec);
  // An error that these lookups have no cause to set; finding it unchanged below proves that a
  // miss leaves the error state alone.
  tav_set_error(tav_err_no_symbol_table);
  EXPECT_EQ(mips_elf32_howto_by_name(in.get(), "r_mips_hi16")->type_code, 5u);
  EXPECT_EQ(mips_elf32_howto_by_name(in.get(), "R_MIPS_NONE")->type_code, 0u);
  EXPECT_EQ(mips_elf32_howto_by_name(in.get(), "R_MICROMIPS_PC23_S2")->type_code, 173u);
  EXPECT_EQ(mips_elf32_howto_by_name(in.get(), "r_mips_eh")->type_code, 249u);
  // Type 40 is an empty row in the 32-bit table, so the search has to pass over null names and
  // find no match.
  EXPECT_EQ(mips_elf32_howto_by_name(in.get(), "R_MIPS_TLS_DTPMOD64"), nullptr);
  EXPECT_EQ(mips_elf32_howto_by_name(in.get(), ""), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_no_symbol_table) << "no error set";

  // A name says nothing about REL or RELA, so the search order decides: HI16 comes back in its
  // RELA form, yet the REL16_S2 row further down is the one with its addend in place.
  const tav_howto* hi = mips_elf64_howto_by_name(in.get(), "R_MIPS_HI16");
  EXPECT_FALSE(hi->in_place);
  EXPECT_TRUE(mips_elf64_howto_by_name(in.get(), "R_MIPS_KIV_REL16_S2")->in_place);
  EXPECT_EQ(mips_elf64_howto_by_name(in.get(), "R_MIPS_TLS_DTPMOD64")->type_code, 40u);
  EXPECT_EQ(mips_elf64_howto_by_name(in.get(), "R_MICROMIPS_HI0_LO16"), nullptr);
}

TEST(HowtoFromEntry, UnknownTypeFailsAfterTheMessage) {
  mips_input in(elf32_bigmips_vec);
  tav_sect* text = in.section(".text", 16);
  tav_sym* sym = in.symbol("x", text, 0);
  // Starts with an addend of 3 and no recipe, so both the assigned row and an untouched addend can
  // be seen.
  tav_reloc_entry entry{&sym, 0, 3, nullptr};
  captured_messages messages;
  // The low byte of a 32-bit info word is the type and the rest is the symbol index: 0x105 is
  // symbol 1 with type 5, and 0x10d below is symbol 1 with type 13, a gap in the table.
  EXPECT_TRUE(mips_elf32_assign_reloc_recipe(in.get(), &entry, 0x105));  // symbol 1, HI16
  EXPECT_STREQ(entry.recipe->recipe_name, "R_MIPS_HI16");
  EXPECT_EQ(entry.addend_value, 3u) << "only GP-relative section relocations take the GP value";
  EXPECT_FALSE(mips_elf32_assign_reloc_recipe(in.get(), &entry, 0x10d));
  // The 64-bit word is refused as well, and its message names 0x7, taken from the low end of the
  // word. The messages must appear in the order of the calls.
  EXPECT_FALSE(mips_elf64_refuse_reloc_info(in.get(), 0x100000007));
  EXPECT_EQ(messages.all(), (std::vector<std::string>{"in.o: unsupported relocation type 0xd",
                                                      "in.o: unsupported relocation type 0x7"}));
}

}  // namespace
