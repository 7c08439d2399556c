// The debugging sections of a small C unit in DWARF 4, with a DIE of every
// kind the DWARF 2-5 reader keeps: the sections a fuzz target does not take
// from its input, and the start of its seeds.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/unit/tav/debug/dwarf_builder.h"

// Builds six section images by hand so that their offsets, addresses and line rows agree. The
// abbreviations fix which values each DIE must then write, and in what order and size. The info
// stream holds offsets into the string, line and range sections before those are written, so a
// change on one side must be carried to the other.
struct dwarf_sample {
  std::vector<uint8_t> abbrev;
  std::vector<uint8_t> info;
  std::vector<uint8_t> line;
  std::vector<uint8_t> str;
  std::vector<uint8_t> line_str;
  std::vector<uint8_t> ranges;
};

inline dwarf_sample dwarf_sample_sections() {
  abbrev_writer a;
  a.begin(1, dw_tag_compile_unit, true)
      .attr(dw_at_name, dw_form_strp)
      .attr(dw_at_comp_dir, dw_form_line_strp)
      .attr(dw_at_language, dw_form_data1)
      .attr(dw_at_stmt_list, dw_form_sec_offset)
      .attr(dw_at_low_pc, dw_form_addr)
      .attr(dw_at_high_pc, dw_form_data4)
      .end();
  a.begin(2, dw_tag_subprogram, true)
      .attr(dw_at_name, dw_form_string)
      .attr(dw_at_decl_file, dw_form_data1)
      .implicit(dw_at_decl_line, 7)
      .attr(dw_at_low_pc, dw_form_addr)
      .attr(dw_at_high_pc, dw_form_data4)
      .attr(dw_at_external, dw_form_flag_present)
      .end();
  a.begin(3, dw_tag_variable, false)
      .attr(dw_at_name, dw_form_strp)
      .attr(dw_at_decl_file, dw_form_data1)
      .attr(dw_at_decl_line, dw_form_data1)
      .attr(dw_at_external, dw_form_flag_present)
      .attr(dw_at_location, dw_form_exprloc)
      .end();
  a.begin(4, dw_tag_subprogram, false)
      .attr(dw_at_name, dw_form_string)
      .attr(dw_at_linkage_name, dw_form_string)
      .end();
  a.begin(5, dw_tag_subprogram, false)
      .attr(dw_at_specification, dw_form_ref4)
      .attr(dw_at_low_pc, dw_form_addr)
      .attr(dw_at_high_pc, dw_form_data4)
      .end();
  a.begin(6, dw_tag_inlined_subroutine, false)
      .attr(dw_at_abstract_origin, dw_form_ref_addr)
      .attr(dw_at_low_pc, dw_form_addr)
      .attr(dw_at_high_pc, dw_form_data4)
      .attr(dw_at_call_file, dw_form_data1)
      .attr(dw_at_call_line, dw_form_data1)
      .end();
  a.begin(7, dw_tag_subprogram, false)
      .attr(dw_at_name, dw_form_string)
      .attr(dw_at_ranges, dw_form_sec_offset)
      .end();
  a.begin(8, 0x0b, true).attr(dw_at_low_pc, dw_form_addr).attr(dw_at_high_pc, dw_form_data4).end();
  a.begin(9, 0x05, false).attr(dw_at_name, dw_form_string).attr(0x49, dw_form_indirect).end();

  unit_writer u(4, 4);
  const uint32_t start = u.header_size();
  // Offset of the next DIE from the start of the unit, header included. With one unit in the
  // section it is the section offset too, so decl serves both ref4 and ref_addr.
  auto here = [&] { return start + static_cast<uint32_t>(u.die.size()); };
  // The empty string takes byte 0 and lines.c with its NUL bytes 1 to 8, hence name 1 here and 9
  // for counter below. A data4 high_pc is a length: 0x1000 + 0x200 is 0x1200, where the line table
  // ends.
  u.die.uleb(1).u32(1).u32(1).u8(0x0c).u32(0).u32(0x1000).u32(0x200);
  u.die.uleb(3).u32(9).u8(1).u8(1).uleb(5).u8(dw_op_addr).u32(0x2000);
  const uint32_t decl = here();
  u.die.uleb(4).str("decl").str("_Z4declv");
  u.die.uleb(2).str("main").u8(1).u32(0x1000).u32(0x80);
  u.die.uleb(9).str("x").uleb(dw_form_data1).u8(4);
  u.die.uleb(8).u32(0x1010).u32(0x30);
  u.die.uleb(6).u32(decl).u32(0x1020).u32(0x10).u8(1).u8(9);
  // The first zero ends the children of the block at 0x1010, the second those of main.
  u.die.u8(0).u8(0);
  u.die.uleb(5).u32(decl).u32(0x1080).u32(0x40);
  u.die.uleb(7).str("ranged").u32(0);
  u.die.u8(0);

  line_writer l(4);
  l.dirs = {"/src"};
  l.files = {{"lines.c", 1}, {"inc.h", 1}};
  l.row(0x1000, 7).row(0x1010, 8).set_file(2).row(0x1020, 3).set_file(1).row(0x1030, 9);
  l.row(0x1080, 12).row(0x10c0, 20).end_at(0x1200);

  byte_writer str;
  str.str("").str("lines.c").str("counter");
  byte_writer line_str;
  line_str.str("").str("/src");
  byte_writer ranges;
  // The all-ones pair sets the base to 0x1000, so the next two mean 0x1100-0x1110 and
  // 0x1110-0x1120; the zero pair ends the list.
  ranges.u32(0xffffffff).u32(0x1000).u32(0x100).u32(0x110).u32(0x110).u32(0x120).u32(0).u32(0);
  return {a.finish(), u.finish(), l.finish(), str.bytes(), line_str.bytes(), ranges.bytes()};
}
