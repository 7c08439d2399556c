// The names of the DWARF debugging sections, each with the name it carries
// when stored compressed in the ".z" form. The DWARF 2-5 reader is handed
// this table and finds every section it reads through its rows.
#pragma once

#include <cstdint>

struct debug_section_name {
  const char* plain;
  const char* compressed;
};

// Rows of `dwarf_debug_sections`. The alternate rows name the sections of
// the alternate debug file.
enum debug_section_row : uint32_t {
  dbg_abbrev = 0,
  dbg_aranges = 1,
  dbg_frame = 2,
  dbg_info = 3,
  dbg_info_alt = 4,
  dbg_line = 5,
  dbg_loc = 6,
  dbg_macinfo = 7,
  dbg_macro = 8,
  dbg_pubnames = 9,
  dbg_pubtypes = 10,
  dbg_ranges = 11,
  dbg_static_func = 12,
  dbg_static_vars = 13,
  dbg_str = 14,
  dbg_str_alt = 15,
  dbg_line_str = 16,
  dbg_types = 17,
  dbg_sfnames = 18,
  dbg_srcinfo = 19,
  dbg_funcnames = 20,
  dbg_typenames = 21,
  dbg_varnames = 22,
  dbg_weaknames = 23,
  dbg_row_count = 24,
};

// 24 rows and an empty one.
extern const debug_section_name dwarf_debug_sections[dbg_row_count + 1];
