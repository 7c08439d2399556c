// A small C compilation unit in DWARF of any version 2-5, as a compiler
// writes it: a.c in /w with main [0x1000, 0x1020) and helper
// [0x1020, 0x1040), and a static variable counter at 0x2000.
#pragma once

#include <cstdint>
#include <vector>

#include "dwarf_builder.h"

struct c_unit_image {
  std::vector<uint8_t> abbrev;
  std::vector<uint8_t> info;
  std::vector<uint8_t> line;
};

enum c_abbrev : uint32_t { ab_cu = 1, ab_sub = 2, ab_var = 3 };

inline abbrev_writer c_unit_abbrevs(uint32_t version) {
  const bool modern = version >= 4;
  abbrev_writer a;
  a.begin(ab_cu, dw_tag_compile_unit, true)
      .attr(dw_at_name, dw_form_string)
      .attr(dw_at_comp_dir, dw_form_string)
      .attr(dw_at_language, dw_form_data1)
      .attr(dw_at_stmt_list, modern ? dw_form_sec_offset : dw_form_data4)
      .attr(dw_at_low_pc, dw_form_addr)
      .attr(dw_at_high_pc, modern ? dw_form_data4 : dw_form_addr)
      .end();
  a.begin(ab_sub, dw_tag_subprogram, false)
      .attr(dw_at_name, dw_form_string)
      .attr(dw_at_decl_file, dw_form_data1)
      .attr(dw_at_decl_line, dw_form_data1)
      .attr(dw_at_low_pc, dw_form_addr)
      .attr(dw_at_high_pc, modern ? dw_form_data4 : dw_form_addr)
      .attr(dw_at_external, modern ? dw_form_flag_present : dw_form_flag)
      .end();
  a.begin(ab_var, dw_tag_variable, false)
      .attr(dw_at_name, dw_form_string)
      .attr(dw_at_decl_file, dw_form_data1)
      .attr(dw_at_decl_line, dw_form_data1)
      .attr(dw_at_location, modern ? dw_form_exprloc : dw_form_block1)
      .end();
  return a;
}

// The high address field: an address before version 4, a length after.
inline void high_pc(unit_writer& u, uint32_t version, uint64_t low, uint64_t high) {
  if (version >= 4)
    u.die.u32(high - low);
  else
    u.addr(high);
}

inline void c_subprogram(unit_writer& u, uint32_t version, const char* name, uint32_t decl_line,
                         uint64_t low, uint64_t high) {
  u.die.uleb(ab_sub).str(name).u8(1).u8(decl_line);
  u.addr(low);
  high_pc(u, version, low, high);
  if (version < 4) u.die.u8(1);
}

inline std::vector<uint8_t> c_unit_lines(uint32_t version) {
  line_writer l(version);
  if (version == 5) {
    l.dirs = {"/w"};
    l.files = {{"a.c", 0}, {"a.c", 0}};
  } else {
    l.files = {{"a.c", 0}};
  }
  l.row(0x1000, 3).row(0x1008, 4).row(0x1010, 5).row(0x1020, 10).row(0x1030, 11).end_at(0x1040);
  return l.finish();
}

inline c_unit_image c_unit(uint32_t version) {
  unit_writer u(version, 4);
  u.die.uleb(ab_cu).str("a.c").str("/w").u8(dw_lang_c99).u32(0);
  u.addr(0x1000);
  high_pc(u, version, 0x1000, 0x1040);
  c_subprogram(u, version, "main", 2, 0x1000, 0x1020);
  c_subprogram(u, version, "helper", 9, 0x1020, 0x1040);
  u.die.uleb(ab_var).str("counter").u8(1).u8(1).uleb(5).u8(dw_op_addr).u32(0x2000);
  u.die.u8(0);
  return {c_unit_abbrevs(version).finish(), u.finish(), c_unit_lines(version)};
}

// The image's sections, with .text at 0x1000 and .data at 0x2000.
inline void add_c_unit(debug_object& obj, const c_unit_image& image) {
  obj.code(".text", 0x1000, 0x40);
  obj.data(".data", 0x2000, 0x10);
  obj.debug(".debug_abbrev", image.abbrev);
  obj.debug(".debug_info", image.info);
  obj.debug(".debug_line", image.line);
}

// A version 4 unit of c_unit's abbreviations whose DIEs are the unit's and
// `children` (then the closing 0), with the given line program.
inline c_unit_image c_unit_with(const std::vector<uint8_t>& children,
                                const std::vector<uint8_t>& lines,
                                abbrev_writer abbrevs = c_unit_abbrevs(4)) {
  unit_writer u(4, 4);
  u.die.uleb(ab_cu).str("a.c").str("/w").u8(dw_lang_c99).u32(0).u32(0x1000).u32(0x1000);
  u.die.raw(children).u8(0);
  return {abbrevs.finish(), u.finish(), lines};
}

// The offset in the unit of the first child DIE of c_unit_with.
inline uint32_t c_unit_first_child() {
  return unit_writer(4, 4).header_size() + 1 + 4 + 3 + 1 + 4 + 4 + 4;
}
