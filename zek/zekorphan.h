// Placing orphan sections: where new statements go among the existing
// ones, the output-section statement made for an orphan, and the choice of
// a neighbour by section flags. The emulation's orphan placer drives these.
#pragma once

#include <cstdint>

#include "zek/zekstmt.h"

// The three positions the layout keeps in an orphan placer's record, one
// record per kind of section; each stays empty until first used.
struct orphan_place {
  tav_sect** section_link;    // in the output's section list
  script_stmt** stmt_link;    // in the statement list
  out_sect_stmt** out_link;   // in `out_sect_list`
};

// The link after which statements placed after `after` go.
script_stmt** lang_insert_point(out_sect_stmt* after);

// A new statement `name` holding `s` (attached to `target`, else to the
// statement's children). With `after`, the statement and its output
// section are moved behind `after` at the positions `place` keeps.
out_sect_stmt* lang_make_orphan_out_sect(tav_sect* s, const char* name, int constraint,
                                         out_sect_stmt* after, orphan_place* place,
                                         expr_node* address, stmt_list* target);

// Whether an output section of `out_file` suits input `in_sect` of `in_file`.
using out_sect_match_fn = bool (*)(tav_file* out_file, tav_sect* out_sect, tav_file* in_file,
                                   tav_sect* in_sect);

// The last statement whose flags resemble `flags` most closely; an exact
// match is also stored in *exact when given.
out_sect_stmt* lang_best_out_sect_for_flags(tav_sect* s, uint32_t flags, out_sect_stmt** exact,
                                            out_sect_match_fn match);
