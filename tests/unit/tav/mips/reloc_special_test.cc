// The MIPS special functions through the library's generic relocation
// engine, and the 64-bit entry format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../text_format_support.h"
#include "mips_fixture.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/mips/mips_elf64_relocs.h"
#include "tav/mips/mips_reloc_arith.h"
#include "tav/mips/mips_reloc_special.h"

namespace {

using bytes = std::vector<uint8_t>;

// The entry's own addend is zero, so what the instruction field already holds acts as the addend.
// The entry keeps the address of the caller's symbol pointer, which must outlive it.
tav_reloc_entry entry_of(tav_file* file, tav_sym** sym, uint64_t site, uint32_t type) {
  return {sym, site, 0, mips_elf32_howto_for_type(file, type, false)};
}

// Takes the entry by value, so changes the engine makes to it do not reach the caller. The null
// output file selects a final link, where fields receive finished values; the relocatable case
// passes an output file instead.
tav_reloc_status apply(tav_file* file, tav_reloc_entry e, uint8_t* data, tav_sect* sect) {
  const char* message = nullptr;
  return tav_apply_reloc(file, &e, data, sect, nullptr, &message);
}

// x is at 0x10008000. Its low half 0x8000 is negative as a signed 16-bit immediate, so the high
// half has to be 0x1001: 0x10010000 - 0x8000 gives the address back.
TEST(MipsHi16Pairing, TwoHi16sTakeTheLo16sLowHalf) {
  mips_input in(elf32_bigmips_vec);
  tav_sect* text = in.section(".text", 12, 0x400000);
  tav_sect* data = in.section(".data", 4, 0x10008000);
  tav_sym* sym = in.symbol("x", data, 0);
  bytes code = {0x3c, 0x04, 0, 0, 0x3c, 0x05, 0, 0, 0x24, 0x84, 0, 0};
  captured_messages messages;
  EXPECT_EQ(apply(in.get(), entry_of(in.get(), &sym, 0, R_MIPS_HI16), code.data(), text),
            tav_reloc_ok);
  EXPECT_EQ(apply(in.get(), entry_of(in.get(), &sym, 4, R_MIPS_HI16), code.data(), text),
            tav_reloc_ok);
  // A HI16 returns ok without being written, because the carry into it depends on the low half
  // that the LO16 holds. Several may wait for one LO16.
  EXPECT_EQ(_tav_mips_elf_pending_hi16_count(), 2u);
  EXPECT_EQ(apply(in.get(), entry_of(in.get(), &sym, 8, R_MIPS_LO16), code.data(), text),
            tav_reloc_ok);
  EXPECT_EQ(_tav_mips_elf_pending_hi16_count(), 0u);
  // Both LUI fields receive 0x1001 and the LO16 field receives 0x8000.
  EXPECT_EQ(code, (bytes{0x3c, 0x04, 0x10, 0x01, 0x3c, 0x05, 0x10, 0x01, 0x24, 0x84, 0x80, 0x00}));
  EXPECT_TRUE(messages.all().empty());
}

// x is at 0x400100. The sections are visited in the order .a, .b, .c and .b again, so a HI16 left
// waiting in one section meets relocations of another. Patching it then would write through a
// pointer into a different buffer.
TEST(MipsHi16Pairing, Hi16NeverPatchesAnotherSectionsBuffer) {
  mips_input in(elf32_bigmips_vec);
  tav_sect* a = in.section(".a", 4, 0x400000);
  tav_sect* b = in.section(".b", 8, 0x400100);
  tav_sect* c = in.section(".c", 4, 0x400200);
  tav_sym* sym = in.symbol("x", b, 0);
  bytes a_code = {0x3c, 0x04, 0, 0};
  bytes b_code = {0x24, 0x84, 0, 0x10, 0x3c, 0x04, 0, 0};
  bytes c_code = {0x3c, 0x04, 0, 0};
  captured_messages messages;
  EXPECT_EQ(apply(in.get(), entry_of(in.get(), &sym, 0, R_MIPS_HI16), a_code.data(), a),
            tav_reloc_ok);
  // The LO16 of another section pairs with nothing: .a is over.
  EXPECT_EQ(apply(in.get(), entry_of(in.get(), &sym, 0, R_MIPS_LO16), b_code.data(), b),
            tav_reloc_ok);
  EXPECT_EQ(a_code, (bytes{0x3c, 0x04, 0, 0}));
  // The LO16 is still applied on its own: the field's 0x0010 plus the low half 0x0100 gives
  // 0x0110.
  EXPECT_EQ(b_code[2], 0x01);
  EXPECT_EQ(b_code[3], 0x10);
  // Ending a section reports its own unpaired HI16s only.
  EXPECT_EQ(apply(in.get(), entry_of(in.get(), &sym, 0, R_MIPS_HI16), c_code.data(), c),
            tav_reloc_ok);
  EXPECT_EQ(apply(in.get(), entry_of(in.get(), &sym, 4, R_MIPS_HI16), b_code.data(), b),
            tav_reloc_ok);
  // Must be called while b_code is alive, since the waiting HI16 refers to that buffer. Afterwards
  // nothing is pending, not even the HI16 of .c.
  _tav_mips_elf_finish_section_hi16(b);
  EXPECT_EQ(_tav_mips_elf_pending_hi16_count(), 0u);
  EXPECT_EQ(messages.all(),
            (std::vector<std::string>{
                "in.o: can't find matching LO16 reloc against `x' for R_MIPS_HI16 at 0 in "
                "section `.a'",
                "in.o: can't find matching LO16 reloc against `x' for R_MIPS_HI16 at 0 in "
                "section `.c'",
                "in.o: can't find matching LO16 reloc against `x' for R_MIPS_HI16 at 0x4 in "
                "section `.b'"}));
  // A HI16 without a partner is reported but its field keeps its old bytes.
  EXPECT_EQ(c_code, (bytes{0x3c, 0x04, 0, 0}));
}

// The section is the same in both calls and only the data buffer differs. That alone has to end
// the first pass, or the LO16 would complete a HI16 in a buffer the caller may have released.
TEST(MipsHi16Pairing, ANewPassOverASectionStartsAfresh) {
  mips_input in(elf32_bigmips_vec);
  tav_sect* text = in.section(".text", 8, 0x400000);
  tav_sym* sym = in.symbol("x", text, 0x10);
  bytes first = {0x3c, 0x04, 0, 0, 0x24, 0x84, 0, 0};
  // A copy has equal bytes at another address, so nothing but the address tells the passes apart.
  bytes second = first;
  captured_messages messages;
  EXPECT_EQ(apply(in.get(), entry_of(in.get(), &sym, 0, R_MIPS_HI16), first.data(), text),
            tav_reloc_ok);
  EXPECT_EQ(apply(in.get(), entry_of(in.get(), &sym, 4, R_MIPS_LO16), second.data(), text),
            tav_reloc_ok);
  EXPECT_EQ(first, (bytes{0x3c, 0x04, 0, 0, 0x24, 0x84, 0, 0}))
      << "the first buffer is not touched";
  // The one message is for the HI16 of the first pass, which was dropped unpaired.
  EXPECT_EQ(messages.all().size(), 1u);
  EXPECT_EQ(_tav_mips_elf_pending_hi16_count(), 0u);
}

// A 32-bit address in a 64-bit field is sign-extended: 0x80000000 + 0x10 becomes
// 0xffffffff80000010. In big-endian order the word of sign bits comes first.
TEST(MipsSpecial, R64InBigEndian32BitFile) {
  mips_input in(elf32_bigmips_vec);
  tav_sect* data = in.section(".data", 8, 0);
  tav_sect* target = in.section(".t", 4, 0x80000000);
  tav_sym* sym = in.symbol("x", target, 0x10);
  bytes field(8, 0);
  tav_reloc_entry e = entry_of(in.get(), &sym, 0, R_MIPS_64);
  EXPECT_EQ(apply(in.get(), e, field.data(), data), tav_reloc_ok);
  EXPECT_EQ(field, (bytes{0xff, 0xff, 0xff, 0xff, 0x80, 0x00, 0x00, 0x10}));
}

TEST(MipsSpecial, FieldPastTheSectionIsOutOfRange) {
  mips_input in(elf32_littlemips_vec);
  tav_sect* text = in.section(".text", 6, 0);
  tav_sym* sym = in.symbol("x", text, 0);
  bytes code(6, 0);
  // A microMIPS 16-bit field is rearranged as a whole word.
  tav_reloc_entry e = entry_of(in.get(), &sym, 4, R_MICROMIPS_GPREL7_S2);
  const char* message = nullptr;
  // The two bytes at offset 4 would fit into the 6-byte section, but the rearranged word ends at 4
  // + 4 = 8. The check has to come before the first access, so the buffer is also compared
  // afterwards.
  EXPECT_EQ(_tav_mips_elf_apply_generic(in.get(), &e, sym, code.data(), text, nullptr, &message),
            tav_reloc_out_of_range);
  EXPECT_EQ(code, bytes(6, 0));
}

// The output file is zeroed and so has no gp, and no symbol supplies one. The answer carries a
// status, a message and still a gp value, so that a caller can go on after reporting.
TEST(MipsSpecial, GpRelativeWithoutGpIsDangerousOnce) {
  mips_input in(elf32_littlemips_vec);
  tav_sect* text = in.section(".text", 4, 0);
  tav_sym* sym = in.symbol("x", text, 0);
  tav_file output{};
  mips_gp_answer gp = mips_elf32_gp_for_reloc(&output, sym, false);
  EXPECT_EQ(gp.status, tav_reloc_dangerous);
  EXPECT_EQ(gp.gp, 4u);
  EXPECT_STREQ(gp.message, "GP relative relocation when _gp not defined");
  tav_sym* undefined = in.symbol("u", tav_und_section, 0, symf_global);
  // For an undefined symbol the status is undefined, not dangerous, although the output file is
  // the same.
  EXPECT_EQ(mips_elf32_gp_for_reloc(&output, undefined, false).status, tav_reloc_undefined);
}

// The rearranged word collects a MIPS16 immediate in its low 16 bits. In 0xf00c 0x1234 the low
// five bits of the first halfword, 0xc, are bits 15 to 11 of the immediate, giving 0x6000, and the
// low five bits of the second give 0x14. The low half therefore reads 0x6014, and the opcode and
// register bits move up to 0x0091.
TEST(MipsRearrange, Mips16FieldRoundTrips) {
  mips_input in(elf32_bigmips_vec);
  uint8_t word[4] = {0xf0, 0x0c, 0x12, 0x34};
  _tav_mips_elf_insn_from_reloc_order(in.get(), 101, false, word);
  EXPECT_EQ(in.get()->target->data_read_u32(word), 0xf0916014u);
  // The way back must be the exact inverse, since a field is rearranged, patched and put back in
  // place.
  _tav_mips_elf_insn_to_reloc_order(in.get(), 101, false, word);
  EXPECT_EQ(bytes(word, word + 4), (bytes{0xf0, 0x0c, 0x12, 0x34}));
  // The 16-bit microMIPS branches keep their order.
  uint8_t branch[4] = {1, 2, 3, 4};
  _tav_mips_elf_insn_from_reloc_order(in.get(), 139, false, branch);
  EXPECT_EQ(bytes(branch, branch + 4), (bytes{1, 2, 3, 4}));
}

// r_info holds the symbol above the low 8 bits: 0x305 is a HI16 of symbol 3, 0x402 a word of
// symbol 4 and 0x306 the LO16 of symbol 3. The search starts at the HI16 and has to step over the
// unrelated entry.
TEST(MipsRearrange, Lo16PartnerFoundPastOtherRelocations) {
  mips_input in(elf32_littlemips_vec);
  struct rel {
    uint64_t r_offset;
    uint64_t r_info;
  };
  rel relocs[] = {{0, 0x305}, {4, 0x402}, {8, 0x306}};
  uint8_t code[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0xff, 0x84, 0x24};  // low half 0xfff0
  uint64_t addend = 0x12;
  // The addend goes in as the HI16's field and comes out as the full value of the pair. The third
  // argument points one past the last relocation.
  EXPECT_TRUE(_tav_mips_elf_add_lo16_addend(in.get(), &relocs[0], relocs + 3, code, sizeof code,
                                            false, &addend));
  // The low half is signed: 0xfff0 counts as -0x10, so the sum is 0x120000 - 0x10 = 0x11fff0.
  EXPECT_EQ(addend, (0x12ull << 16) - 0x10);
  // No LO16 against the same symbol, or only one whose field lies outside.
  relocs[2].r_info = 0x406;
  EXPECT_FALSE(_tav_mips_elf_add_lo16_addend(in.get(), &relocs[0], relocs + 3, code, sizeof code,
                                             false, &addend));
  // The four bytes at offset 10 would end at 14, past the 12 bytes of code, so this partner cannot
  // be read.
  relocs[2] = {10, 0x306};
  EXPECT_FALSE(_tav_mips_elf_add_lo16_addend(in.get(), &relocs[0], relocs + 3, code, sizeof code,
                                             false, &addend));
}

// A HI16 of symbol 3, `between` relocations of other symbols, a LO16 of
// symbol 3 whose field lies outside the 12 bytes, and the one that fits.
TEST(MipsRearrange, Lo16PartnerFoundAsFarAsItIs) {
  mips_input in(elf32_littlemips_vec);
  struct rel {
    uint64_t r_offset;
    uint64_t r_info;
  };
  uint8_t code[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0xff, 0x84, 0x24};  // low half 0xfff0
  struct row {
    size_t between;
    bool partner;
  };
  // The distances 0, 40 and 100 show that the search has no cut-off. The last row has no usable
  // partner and must fail, not settle for a near match.
  for (row r : {row{0, true}, row{40, true}, row{100, true}, row{40, false}}) {
    std::vector<rel> relocs{{0, 0x305}};
    // These are LO16s too, but of symbols 4 and up, so the type alone is not enough for a match.
    for (size_t i = 0; i < r.between; ++i) relocs.push_back({4, (4 + i) << 8 | R_MIPS_LO16});
    // The right symbol and type, but a field ending at 14. The search must go on past it to the
    // one at offset 8.
    relocs.push_back({10, 0x306});
    if (r.partner) relocs.push_back({8, 0x306});
    uint64_t addend = 0x12;
    // Taken after the last push_back, because growth can move the vector's storage.
    const rel* end = relocs.data() + relocs.size();
    EXPECT_EQ(_tav_mips_elf_add_lo16_addend(in.get(), relocs.data(), end, code, sizeof code, false,
                                            &addend),
              r.partner)
        << r.between;
    // A successful call adds the signed low half once; a failed one is checked by its return value
    // alone.
    if (r.partner) EXPECT_EQ(addend, (0x12ull << 16) - 0x10) << r.between;
  }
}

// One finder for a section: HI16s before the LO16 take it, wherever they
// are; a HI16 after it has none, and neither has one once the LO16 moved out.
TEST(MipsRearrange, Lo16PartnersOfASection) {
  mips_input in(elf32_littlemips_vec);
  struct rel {
    uint64_t r_offset;
    uint64_t r_info;
  };
  uint8_t code[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0xff, 0x84, 0x24};
  // Entries 0 to 99 are HI16s, entry 100 is the LO16 they share and entry 101 is a HI16 behind it.
  std::vector<rel> relocs(100, rel{0, 0x305});
  relocs.push_back({8, 0x306});
  relocs.push_back({0, 0x305});
  mips_lo16_partners<rel> partners(in.get(), relocs.data(), relocs.data() + relocs.size(),
                                   sizeof code, false);
  // The order of questions jumps about on purpose: an answer may not depend on the entries being
  // asked for from front to back.
  for (size_t i : {size_t{99}, size_t{0}, size_t{50}, size_t{70}})
    EXPECT_EQ(partners.find(&relocs[i]), &relocs[100]) << i;
  // A partner is looked for towards the end of the list only, so the LO16 at 100 does not serve
  // entry 101.
  EXPECT_EQ(partners.find(&relocs[101]), nullptr);
  relocs[100] = {0, 0x305};
  // The finder has to be told after entries change, since it may not go on giving out entry 100,
  // which has just become a HI16. The argument is the end of the list as it now stands.
  partners.relocations_moved(relocs.data() + relocs.size());
  EXPECT_EQ(partners.find(&relocs[0]), nullptr);
}

// One 64-bit MIPS entry packs up to three operations on one place. Unpacked, they share the
// offset; the first takes the entry's symbol and addend, the second the special symbol, and the
// third has neither. The symbol sits in the upper 32 bits of r_info.
TEST(MipsElf64Relocs, EntryWithASpecialSymbolBecomesThreeRelocationsAndBack) {
  mips_input in(elf64_bigmips_vec);
  // Special symbol 2 of the second type.
  const uint8_t raw[24] = {0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 5, 2, 0, 24, 7,
                           0, 0, 0, 0, 0, 0, 0, 8};
  elf_reloc_rec three[3];
  mips_elf64_rela_to_internal3(in.get(), raw, three);
  EXPECT_EQ(three[0].r_offset, 0x10u);
  EXPECT_EQ(three[0].r_info, (5ull << 32) | R_MIPS_GPREL16);
  EXPECT_EQ(three[0].r_addend, 8u);
  EXPECT_EQ(three[1].r_info, (2ull << 32) | R_MIPS_SUB);
  EXPECT_EQ(three[2].r_info, 0u);
  // An unused third operation still has the offset, so the three records can be recognised as one
  // entry.
  EXPECT_EQ(three[2].r_offset, 0x10u);
  uint8_t back[24] = {};
  mips_elf64_internal3_to_rela(in.get(), three, back);
  // Packing has to restore the special symbol byte as well, so the whole 24 bytes are compared.
  EXPECT_EQ(bytes(back, back + 24), bytes(raw, raw + 24));

  // The type bytes keep their order in a little-endian file too.
  mips_input le(elf64_littlemips_vec);
  // Offset and symbol are little-endian here, but the last four bytes are still special symbol,
  // third type, second type, first type. A REL entry ends there, so the addend reads as 0.
  const uint8_t rel[16] = {0x10, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 1, 3, 24, 7};
  mips_elf64_rel_to_internal3(le.get(), rel, three);
  EXPECT_EQ(three[0].r_info, (5ull << 32) | R_MIPS_GPREL16);
  EXPECT_EQ(three[0].r_addend, 0u);
  EXPECT_EQ(three[1].r_info, (1ull << 32) | R_MIPS_SUB);
  EXPECT_EQ(three[2].r_info, R_MIPS_REL32);
  uint8_t rel_back[16] = {};
  mips_elf64_internal3_to_rel(le.get(), three, rel_back);
  EXPECT_EQ(bytes(rel_back, rel_back + 16), bytes(rel, rel + 16));
}

}  // namespace

namespace {

// One 64-bit MIPS RELA entry in big-endian bytes.
bytes rela_entry(uint64_t offset, uint32_t sym, uint8_t type, uint8_t type2, uint8_t type3,
                 uint64_t addend) {
  bytes b(24, 0);
  // The loop puts the lowest byte last: an offset of 0x10 ends up in b[7].
  for (int i = 0; i < 8; ++i) b[7 - i] = static_cast<uint8_t>(offset >> (8 * i));
  for (int i = 0; i < 4; ++i) b[11 - i] = static_cast<uint8_t>(sym >> (8 * i));
  // The types are stored last to first, so the one applied first is in byte 15. Byte 12, the
  // special symbol, keeps its zero.
  b[13] = type3;
  b[14] = type2;
  b[15] = type;
  for (int i = 0; i < 8; ++i) b[23 - i] = static_cast<uint8_t>(addend >> (8 * i));
  return b;
}

// The symbol list leaves out the null symbol, so index n in an entry means symbols_[n - 1]. The
// members must stay in this order, because text_ is made from in_ and symbols_ from both.
class Elf64Table : public testing::Test {
 protected:
  mips_input in_{elf64_bigmips_vec};
  tav_sect* text_ = in_.section(".text", 64);
  std::vector<tav_sym*> symbols_ = {in_.symbol("s1", text_, 0), in_.symbol("s2", text_, 4),
                                    in_.symbol("s3", text_, 8), in_.symbol("s4", text_, 12),
                                    in_.symbol("s5", text_, 16, symf_global)};
};

TEST_F(Elf64Table, EntryLoadsAsThreeRelocations) {
  bytes table = rela_entry(0x10, 5, 7, 24, 0, 8);
  bytes literal = rela_entry(0x20, 2, 8, 7, 0, 0);
  table.insert(table.end(), literal.begin(), literal.end());
  // Three relocations come out of each table entry, so two entries need room for six.
  tav_reloc_entry out[6] = {};
  // The count of 2 is in table entries, and the size of 24 bytes is what marks them as RELA.
  ASSERT_TRUE(mips_elf64_relocs_from_table(in_.get(), text_, table.data(), 2, 24, symbols_.data(),
                                           symbols_.size(), false, out));
  EXPECT_STREQ(out[0].recipe->recipe_name, "R_MIPS_GPREL16");
  EXPECT_EQ(*out[0].sym_slot, symbols_[4]);
  EXPECT_EQ(out[0].addend_value, 8u);
  EXPECT_STREQ(out[1].recipe->recipe_name, "R_MIPS_SUB");
  // SUB works on the result of the first type, so it gets the absolute section's symbol and no
  // addend of its own.
  EXPECT_EQ(out[1].sym_slot, tav_abs_section->sym_slot);
  EXPECT_EQ(out[1].addend_value, 0u);
  EXPECT_STREQ(out[2].recipe->recipe_name, "R_MIPS_NONE");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i].site, 0x10u);
  // A literal takes no symbol: the next type takes the entry's symbol.
  EXPECT_EQ(out[3].sym_slot, tav_abs_section->sym_slot);
  // The entry's symbol index is 2, which is symbols_[1].
  EXPECT_EQ(*out[4].sym_slot, symbols_[1]);
  EXPECT_FALSE(out[3].recipe->in_place) << "RELA form";
}

TEST_F(Elf64Table, BadSymbolIndexAndUnknownType) {
  // There are five symbols, so index 9 names none of them.
  bytes table = rela_entry(0, 9, 2, 0, 0, 0);
  tav_reloc_entry out[3] = {};
  captured_messages messages;
  // Cleared first, so that the error read below must come from this call.
  tav_set_error(tav_err_none);
  // A bad symbol index does not stop the load. The relocation falls back to the absolute symbol,
  // while the message and the error code record the problem.
  EXPECT_TRUE(mips_elf64_relocs_from_table(in_.get(), text_, table.data(), 1, 24, symbols_.data(),
                                           symbols_.size(), false, out));
  EXPECT_EQ(out[0].sym_slot, tav_abs_section->sym_slot);
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  // An entry size that is neither REL nor RELA.
  EXPECT_FALSE(mips_elf64_relocs_from_table(in_.get(), text_, table.data(), 1, 8, symbols_.data(),
                                            symbols_.size(), false, out));
  bytes unknown = rela_entry(0, 1, 160, 0, 0, 0);
  // An unknown type does stop it, because there is no recipe to put into the relocation.
  EXPECT_FALSE(mips_elf64_relocs_from_table(in_.get(), text_, unknown.data(), 1, 24,
                                            symbols_.data(), symbols_.size(), false, out));
  ASSERT_EQ(messages.all().size(), 3u);
  EXPECT_EQ(messages.all()[0], "in.o(.text): relocation 0 has invalid symbol index 9");
  EXPECT_NE(messages.all()[1].find("assertion fail tav/mips/mips_elf64_relocs"), std::string::npos);
  EXPECT_EQ(messages.all()[2], "in.o: unsupported relocation type 0xa0");
}

// Reads the index from the digit in the name, so "s3" gives 3. A name that does not start with s
// gives -1, which the encoder takes as a failure.
int64_t index_of(tav_file*, tav_sym** slot) {
  std::string name = (*slot)->sym_name;
  return name[0] == 's' ? name[1] - '0' : -1;
}

// The encoder reverses the split: relocations against the absolute symbol that follow at the same
// site become the second and third type of one entry. Here a, b and c share an entry, d starts a
// new one at 0x18, and e needs a third because it has a symbol of its own.
TEST_F(Elf64Table, OutputEntriesSwallowAbsoluteFollowers) {
  const tav_howto* gprel = mips_elf64_howto_for_type(in_.get(), 7, true);
  const tav_howto* sub = mips_elf64_howto_for_type(in_.get(), 24, true);
  const tav_howto* hi = mips_elf64_howto_for_type(in_.get(), 5, true);
  tav_sym** abs = tav_abs_section->sym_slot;
  tav_reloc_entry a{&symbols_[2], 0x10, 8, gprel};
  tav_reloc_entry b{abs, 0x10, 0, sub};
  tav_reloc_entry c{abs, 0x10, 0, hi};
  tav_reloc_entry d{&symbols_[2], 0x18, 0, hi};
  tav_reloc_entry e{&symbols_[3], 0x18, 0, sub};  // another symbol: an entry of its own
  tav_reloc_entry* relocs[] = {&a, &b, &c, &d, &e};
  EXPECT_EQ(mips_elf64_output_entry_count(relocs, 3), 1u);
  // The count has to agree with what the encoder writes, as it determines the size of the output
  // buffer: 3 entries of 24 bytes for these 5 relocations.
  EXPECT_EQ(mips_elf64_output_entry_count(relocs, 5), 3u);
  // The filler makes a byte the encoder failed to write show up in the comparisons below.
  bytes out(3 * 24, 0xee);
  ASSERT_TRUE(mips_elf64_encode_relocs(in_.get(), text_, relocs, 5, 24, out.data(), index_of));
  // Symbol and addend come from a, the three types from a, b and c in that order.
  EXPECT_EQ(bytes(out.begin(), out.begin() + 24), rela_entry(0x10, 3, 7, 24, 5, 8));
  EXPECT_EQ(bytes(out.begin() + 24, out.begin() + 48), rela_entry(0x18, 3, 5, 0, 0, 0));
  EXPECT_EQ(bytes(out.begin() + 48, out.end()), rela_entry(0x18, 4, 24, 0, 0, 0));
  tav_sym* nameless = in_.symbol("?", text_, 0);
  tav_reloc_entry f{&nameless, 0, 0, hi};
  tav_reloc_entry* unknown[] = {&f};
  // The lookup gives -1 for this symbol, so the encoder reports failure and writes no entry with a
  // false index.
  EXPECT_FALSE(mips_elf64_encode_relocs(in_.get(), text_, unknown, 1, 24, out.data(), index_of));
}

}  // namespace

namespace {

// A GOT16 of a local symbol stands for the high part of an address and needs a LO16, as a HI16
// does. For a global it names a GOT entry and is complete by itself.
TEST(MipsSpecial, Got16OfAGlobalIsAppliedAtOnceOfALocalWaits) {
  mips_input in(elf32_bigmips_vec);
  tav_sect* text = in.section(".text", 8, 0);
  tav_sym* global = in.symbol("g", text, 0x10, symf_global);
  tav_sym* local = in.symbol("l", text, 0x10);
  bytes code = {0x8f, 0x84, 0x00, 0x01, 0x8f, 0x84, 0, 0};
  EXPECT_EQ(apply(in.get(), entry_of(in.get(), &global, 0, R_MIPS_GOT16), code.data(), text),
            tav_reloc_ok);
  EXPECT_EQ(_tav_mips_elf_pending_hi16_count(), 0u);
  // 0x0001 in the field plus the symbol's 0x10 gives 0x11.
  EXPECT_EQ(code[3], 0x11) << "the generic sum: field + S";
  EXPECT_EQ(apply(in.get(), entry_of(in.get(), &local, 4, R_MIPS_GOT16), code.data(), text),
            tav_reloc_ok);
  EXPECT_EQ(_tav_mips_elf_pending_hi16_count(), 1u);
  captured_messages messages;
  // The pending list is shared and belongs to no one file, so the waiting entry has to be flushed
  // here, before `code` goes away and another test counts what is pending.
  _tav_mips_elf_finish_section_hi16(text);
  EXPECT_EQ(messages.all().size(), 1u);
}

// With an output file given, the relocation is kept for a later link. Its site moves by the
// section's offset in the output, 4 + 0x20 = 0x24.
TEST(MipsSpecial, RelocatableUseMovesThePlace) {
  mips_input in(elf32_littlemips_vec);
  tav_sect* text = in.section(".text", 8, 0x400000, 0x20);
  tav_sym* sym = in.symbol(".text", text, 0, symf_local | symf_section);
  tav_file output{};
  bytes code(8, 0);
  tav_reloc_entry e = entry_of(in.get(), &sym, 4, R_MIPS_32);
  const char* message = nullptr;
  EXPECT_EQ(_tav_mips_elf_apply_generic(in.get(), &e, sym, code.data(), text, &output, &message),
            tav_reloc_ok);
  EXPECT_EQ(e.site, 0x24u);
  // A section symbol's relocation carries the section's place in the output.
  EXPECT_EQ(code[4], 0x20);
  // The field holds 0x400000 + 0x20 = 0x400020, little-endian, so 0x20 is in byte 4 and 0x40 in
  // byte 6.
  EXPECT_EQ(code[6], 0x40);
}

// A constructor pointer is as wide as the ABI's pointers, and the ABI is read from the header
// flags at each lookup. The same file therefore gives 8 bytes first and 4 after the flags change.
TEST(MipsSpecial, CtorRecipeFollowsTheFileAbi) {
  mips_input in(elf32_littlemips_vec);
  elf_file_data data{};
  data.ehdr.e_flags = 0x2000;  // O64
  in.get()->format_state = &data;
  EXPECT_EQ(tav_get_reloc_size(elf32_littlemips_vec.recipe_by_code(in.get(), TAV_RELOC_CTOR)), 8u);
  data.ehdr.e_flags = 0x1000;  // O32
  EXPECT_EQ(tav_get_reloc_size(elf32_littlemips_vec.recipe_by_code(in.get(), TAV_RELOC_CTOR)), 4u);
  // The lookup by name ignores case but returns the recipe with its proper spelling.
  EXPECT_STREQ(elf64_bigmips_vec.recipe_by_name(in.get(), "r_mips_higher")->recipe_name,
               "R_MIPS_HIGHER");
}

}  // namespace
