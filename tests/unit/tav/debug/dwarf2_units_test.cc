// Units of `.debug_info` and the file state: unit formats, the choice
// between units, address ranges, placed sections of relocatable files and
// the rebuild after addresses change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c_unit.h"
#include "dwarf2_lookups.h"
#include "tav/debug/dwarf2_records.h"
#include "tests/unit/case_name.h"

namespace {

// Tests how units are decoded, which unit answers an address, how ranges merge, and how the state
// kept in the object's ELF data lives from one lookup to the next. Units and line programs are
// written by hand, and their line numbers often serve as labels that show which unit answered.
// Several tests depend on the order of their lookups, because a lookup reads units only as far as
// it needs and leaves them in the state for the next one.
abbrev_writer offset_abbrevs() {
  abbrev_writer a;
  a.begin(1, dw_tag_compile_unit, true)
      .attr(dw_at_name, dw_form_string)
      .attr(dw_at_stmt_list, dw_form_sec_offset)
      .attr(dw_at_low_pc, dw_form_addr)
      .attr(dw_at_high_pc, dw_form_data4)
      .end();
  a.begin(2, dw_tag_subprogram, false)
      .attr(dw_at_name, dw_form_strp)
      .attr(dw_at_low_pc, dw_form_addr)
      .attr(dw_at_high_pc, dw_form_data4)
      .end();
  return a;
}

// A unit whose offsets are of the unit's offset size: stmt_list and strp.
std::vector<uint8_t> offset_unit(bool dwarf64) {
  unit_writer u(4, 4, 0, dwarf64);
  u.die.uleb(1).str("a.c");
  // Written through offset(), so it takes 8 bytes in a 64-bit unit. A reader that took 4 would be
  // out of step for every field after it.
  u.offset(0);
  u.die.u32(0x1000).u32(0x40).uleb(2);
  u.offset(1);
  u.die.u32(0x1000).u32(0x40).u8(0);
  return u.finish();
}

TEST(UnitFormats, SixtyFourBitUnitsReadEightByteOffsets) {
  // The 0xffffffff escape, and a zero 32-bit length followed by a 4-byte one.
  std::vector<uint8_t> zero_escape = offset_unit(true);
  // The 64-bit form starts with 12 bytes, the escape and an 8-byte length; what follows them is
  // the length to declare.
  const uint64_t length = zero_escape.size() - 12;
  byte_writer head;
  head.u32(0).u32(length);
  zero_escape.erase(zero_escape.begin(), zero_escape.begin() + 12);
  // The new head is 8 bytes in place of 12, while the offsets inside the unit stay 8 bytes wide.
  zero_escape.insert(zero_escape.begin(), head.bytes().begin(), head.bytes().end());
  // All three encodings carry the same facts, so the checks do not depend on which one is
  // installed.
  for (const std::vector<uint8_t>& info : {offset_unit(true), zero_escape, offset_unit(false)}) {
    debug_object obj;
    byte_writer str;
    str.str("").str("wide");
    tav_sect* text_sect =
        install(obj, offset_abbrevs().finish(), info, one_sequence(0x1000, 0x1040, 4));
    obj.debug(".debug_str", str.bytes());
    captured_messages messages;
    const position p = at(obj, text_sect, 8);
    EXPECT_TRUE(p.found);
    EXPECT_EQ(p.function, "wide");
    EXPECT_EQ(p.line, 4u);
    EXPECT_TRUE(messages.all().empty());
  }
}

// Units of c_unit's abbreviations, each [low, high) with its own program.
struct unit_spec {
  uint64_t low;
  uint64_t high;
  // Differs from unit to unit, so the line found tells which unit answered.
  uint32_t line;
};

debug_object* units_object(debug_object& obj, const std::vector<unit_spec>& units) {
  byte_writer info;
  byte_writer lines;
  for (const unit_spec& s : units) {
    unit_writer u(4, 4);
    // lines.size() is read before this unit's program is appended, so it is the offset at which
    // that program will start.
    u.die.uleb(ab_cu).str("a.c").str("/w").u8(dw_lang_c99).u32(lines.size());
    // high_pc is written as a length, hence the subtraction.
    u.die.u32(s.low).u32(s.high - s.low).u8(0);
    info.raw(u.finish());
    lines.raw(one_sequence(s.low, s.high, s.line));
  }
  // The units share one abbreviation table, and .text spans 0x1000 to 0x3000 to take in their
  // addresses.
  install(obj, c_unit_abbrevs(4).finish(), info.bytes(), lines.bytes(), 0x2000);
  return &obj;
}

TEST(UnitChoice, ShortestSequenceWinsAmongUnitsRead) {
  debug_object obj;
  units_object(obj, {{0x1000, 0x1100, 1}, {0x1000, 0x1040, 2}, {0x1800, 0x1840, 3},
                     {0x1800, 0x1840, 4}});
  tav_sect* text_sect = tav_find_section_named(obj.get(), ".text");
  // A place no unit holds makes every unit read.
  EXPECT_FALSE(at(obj, text_sect, 0xf00).found);
  // 0x1010 lies in a sequence of 0x100 bytes and in one of 0x40.
  EXPECT_EQ(at(obj, text_sect, 0x10).line, 2u) << "the shorter sequence";
  // 0x1080 is past the end of the shorter sequence, so only the first unit holds it.
  EXPECT_EQ(at(obj, text_sect, 0x80).line, 1u);
  EXPECT_EQ(at(obj, text_sect, 0x810).line, 3u) << "equal lengths: the unit read first";
}

TEST(UnitChoice, UnitsAreReadOnlyUntilOneAnswers) {
  debug_object obj;
  units_object(obj, {{0x1000, 0x1100, 1}, {0x1000, 0x1040, 2}});
  tav_sect* text_sect = tav_find_section_named(obj.get(), ".text");
  // The same overlap as in the test above, but without a miss beforehand: the second unit has not
  // been read, so its shorter sequence cannot compete.
  EXPECT_EQ(at(obj, text_sect, 0x10).line, 1u) << "the first unit read answers at once";
  const dwarf2_file_state* state = obj.elf()->dwarf2_state;
  // The two ends of the unit list are the same entry.
  EXPECT_EQ(state->units, state->last_unit) << "one unit read";
}

TEST(UnitChoice, NoUnitIsReadAfterOneThatCannotBe) {
  struct {
    uint32_t version;
    const char* message;  // of the first lookup, or none
  } bad_units[] = {
      {0, nullptr},  // padding
      {6,
       "DWARF error: found dwarf version '6', this reader only handles version 2, 3, 4 and 5 "
       "information"},
  };
  for (const auto& bad : bad_units) {
    SCOPED_TRACE(bad.version);
    byte_writer info;
    // The bad unit comes first and the good one second, both over the same addresses, so the good
    // unit would answer if it were reached.
    for (const uint32_t version : {bad.version, 4u}) {
      unit_writer u(version, 4);
      u.die.uleb(ab_cu).str("a.c").str("/w").u8(dw_lang_c99).u32(0);
      u.die.u32(0x1000).u32(0x40).u8(0);
      info.raw(u.finish());
    }
    debug_object obj;
    tav_sect* text_sect = install(obj, c_unit_abbrevs(4).finish(), info.bytes(),
                                  one_sequence(0x1000, 0x1040, 2));
    // Reading stops at the unit: the good one after it is never read, and
    // the bad one is reported once.
    for (int lookup = 0; lookup < 2; ++lookup) {
      captured_messages messages;
      EXPECT_FALSE(at(obj, text_sect, 0x10).found) << "lookup " << lookup;
      if (bad.message != nullptr && lookup == 0)
        EXPECT_EQ(messages.only(), bad.message);
      else
        EXPECT_TRUE(messages.all().empty());
    }
    // Neither unit was kept in the list.
    EXPECT_EQ(obj.elf()->dwarf2_state->units, nullptr);
  }
}

TEST(AddressRanges, TouchingRangesJoin) {
  debug_object obj;
  dwarf2_unit unit{};
  unit.file = obj.get();
  dwarf2_addr_range first{};
  ASSERT_TRUE(dwarf2_add_range(&unit, &first, 0x100, 0x200));
  ASSERT_TRUE(dwarf2_add_range(&unit, &first, 0x200, 0x300));
  // Joins at the low end, where the range before it joined at the high end.
  ASSERT_TRUE(dwarf2_add_range(&unit, &first, 0x50, 0x100));
  ASSERT_TRUE(dwarf2_add_range(&unit, &first, 0x400, 0x400)) << "empty, ignored";
  EXPECT_EQ(first.low, 0x50u);
  EXPECT_EQ(first.high, 0x300u);
  EXPECT_EQ(first.next, nullptr);
  // There is a gap between 0x300 and 0x500, so this range needs an entry of its own.
  ASSERT_TRUE(dwarf2_add_range(&unit, &first, 0x500, 0x600));
  ASSERT_NE(first.next, nullptr);
  // The head of the list is held by value, so the copy brings the link to the second range with
  // it.
  unit.ranges = first;
  EXPECT_TRUE(dwarf2_unit_may_hold(&unit, 0x550));
  // The upper bound is exclusive: 0x300 is the first address outside.
  EXPECT_FALSE(dwarf2_unit_may_hold(&unit, 0x300));
  unit.error = true;
  // The range still covers 0x550; the error flag alone rules the unit out.
  EXPECT_FALSE(dwarf2_unit_may_hold(&unit, 0x550));
}

TEST(FileState, FileWithoutDebugInfoAnswersNotFound) {
  debug_object obj;
  tav_sect* text_sect = obj.code(".text", 0x1000, 0x10);
  captured_messages messages;
  EXPECT_FALSE(at(obj, text_sect, 0).found);
  const dwarf2_file_state* state = obj.elf()->dwarf2_state;
  ASSERT_NE(state, nullptr);
  // A state is made even when there is nothing to read, and the null file in it records that.
  EXPECT_EQ(state->debug_file, nullptr);
  EXPECT_FALSE(at(obj, text_sect, 4).found);
  EXPECT_EQ(obj.elf()->dwarf2_state, state) << "the state is kept";
  EXPECT_TRUE(messages.all().empty());
}

// Sections of a relocatable file lie at 0 until a lookup places them apart.
TEST(FileState, RelocatableSectionsArePlacedForALookupOnly) {
  debug_object obj;
  tav_sect* first = obj.code(".text", 0, 0x40);
  tav_sect* second = obj.code(".text.b", 0, 0x40);
  // Aligns to 2^4 = 16 bytes. The first section ends at 0x40, already a multiple of 16, so the
  // second is placed there.
  second->sect_align_power = 4;
  obj.debug(".debug_abbrev", c_unit_abbrevs(4).finish());
  unit_writer u(4, 4);
  // One unit covers [0, 0x80), both sections as placed, with a function for each half.
  u.die.uleb(ab_cu).str("a.c").str("/w").u8(dw_lang_c99).u32(0).u32(0).u32(0x80);
  u.die.uleb(ab_sub).str("in_first").u8(1).u8(1).u32(0).u32(0x40);
  u.die.uleb(ab_sub).str("in_second").u8(1).u8(2).u32(0x40).u32(0x40).u8(0);
  obj.debug(".debug_info", u.finish());
  obj.debug(".debug_line", one_sequence(0, 0x80, 7));
  // Offset 4 means 0x44 once placed. Without placing, it would be address 4, which belongs to
  // in_first.
  EXPECT_EQ(at(obj, second, 4).function, "in_second");
  EXPECT_EQ(second->vaddr, 0u) << "placed for the lookup only";
  EXPECT_EQ(at(obj, first, 4).function, "in_first");
  EXPECT_EQ(at(obj, second, 0x10).function, "in_second");
}

TEST(FileState, NewSectionAddressesRebuildTheState) {
  debug_object obj;
  add_c_unit(obj, c_unit(4));
  tav_sect* text_sect = tav_find_section_named(obj.get(), ".text");
  EXPECT_EQ(at(obj, text_sect, 0).function, "main");
  // Only the section moves, not the debugging information: offset 0 now means 0x1020, where helper
  // starts.
  text_sect->vaddr = 0x1020;
  EXPECT_EQ(at(obj, text_sect, 0).function, "helper");
  // The state notes the section addresses it was built with, which is how a later change can be
  // noticed.
  EXPECT_EQ(obj.elf()->dwarf2_state->section_addresses[0], 0x1020u);
}

// 32-bit MIPS addresses are sign-extended, in the file's byte order.
TEST(FileState, BigEndianMipsAddressesAreSignExtended) {
  debug_object obj(elf32_bigmips_vec);
  abbrev_writer a = c_unit_abbrevs(4);
  unit_writer u(4, 4, 0, false, true);
  // The 4-byte address 0x80001000 has its top bit set, so it must be read as 0xffffffff80001000.
  u.die.uleb(ab_cu).str("k.c").str("/k").u8(dw_lang_c99).u32(0).u32(0x80001000).u32(0x40);
  u.die.uleb(ab_sub).str("kernel").u8(1).u8(1).u32(0x80001000).u32(0x40).u8(0);
  line_writer l(4, 4, true);
  l.files = {{"k.c", 0}};
  l.row(0x80001000, 9).end_at(0x80001040);
  std::vector<uint8_t> lines = l.finish();
  obj.debug(".debug_abbrev", a.finish());
  obj.debug(".debug_info", u.finish());
  obj.debug(".debug_line", lines);
  // The section has the extended address, so the lookup matches only if the unit's and the line
  // program's addresses were both extended.
  tav_sect* text_sect = obj.code(".text", 0xffffffff80001000, 0x40);
  const position p = at(obj, text_sect, 0x10);
  EXPECT_EQ(p.function, "kernel");
  EXPECT_EQ(p.line, 9u);
}

TEST(SymbolBias, DistanceBetweenDebugAndSymbolAddresses) {
  debug_object obj;
  add_c_unit(obj, c_unit(4));
  tav_sect* text_sect = tav_find_section_named(obj.get(), ".text");
  EXPECT_EQ(dwarf2_symbol_bias(obj.symbols(), &obj.elf()->dwarf2_state), 0) << "no state";
  // The position is not used; the call is there to build the state that the bias is worked out
  // from.
  at(obj, text_sect, 0);
  obj.symbol("helper", text_sect, 0x10, symf_global | symf_function);
  // helper is at 0x1020 in the debugging information, 0x1010 by its symbol.
  EXPECT_EQ(dwarf2_symbol_bias(obj.symbols(), &obj.elf()->dwarf2_state), 0x10);
}

}  // namespace
