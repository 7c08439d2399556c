// Output-section statements during layout: the output sections behind
// them, lookups of statements that share a name, INSERT processing and the
// removal of output sections that stayed empty.
#pragma once

#include <cstdint>

#include "zek/zekstmt.h"

struct link_order_item;

// The next statement of the same name whose constraint is `constraint`, or
// any one that was not rejected when `constraint` is 0.
out_sect_stmt* lang_next_same_name_out_sect(out_sect_stmt* os, int constraint);

inline out_sect_stmt* lang_stmt_of_out_section(const tav_sect* section) {
  return static_cast<out_sect_stmt*>(section->user_stmt);
}

// Creates (or, unless SPECIAL, reuses) the output section of the statement.
void lang_init_out_section(out_sect_stmt* os, uint32_t flags);
// Gives a section to every statement that the tree names through ADDR,
// LOADADDR or SIZEOF.
void lang_init_sections_in_tree(const expr_node* tree);

// The output section of the nearest statement before `os` that was not
// rejected and whose section belongs to a file; none when there is none.
tav_sect* lang_prev_file_section(const out_sect_stmt* os);

// Moves the output sections of INSERT scripts to their places.
void lang_process_inserts();

// Regions back at their origins, statements unsized, output sections'
// sizes saved in `orig_size` and cleared (unless fixed).
void lang_reset_for_sizing();
// The second half of stripping empty output sections, run after a sizing
// pass: every output section whose size stayed 0 and that holds nothing
// that must be written leaves the output's section list.
void lang_remove_empty_out_sects();

// While the output sections keep lists of their input sections (until the
// writer turns them into link orders), the list runs from `first_piece`
// through each input's `next_in_output` to `last_piece`.
inline tav_sect* out_first_input(const tav_sect* out) {
  return reinterpret_cast<tav_sect*>(out->first_piece);
}
void out_append_input(tav_sect* out, tav_sect* in);
