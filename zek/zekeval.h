// Evaluation of expression trees, to a plain number or an offset within a
// section. The layout evaluates the same trees once per phase with dot and
// its section set by the caller; what cannot be computed yet gives an
// invalid result, and only the final phase turns that into an error.
// Assignments define symbols in the link symbol table and move dot.
#pragma once

#include <cstdint>

#include "zek/zekexp.h"
#include "zek/zekstmt.h"

struct xpr_value {
  bool valid;
  uint64_t value;
  tav_sect* section;  // none: a plain number
  const char* text;   // digits of a "0x" literal, for fill patterns
};

// The result of the last evaluation.
extern xpr_value expr_result;
// ZEK_FEATURE (SANE_EXPR): plain numbers stay numbers outside sections.
extern bool sane_expr;
// The symbol whose value is being evaluated. A reference to it that may not
// be taken (a self-reference to a value not set by the script in this walk)
// clears it; the map printer sets it around the trees it prints.
extern const char* assign_name;

// The segment addresses given on the command line, newest first, that
// SEGMENT_START reads.
extern segment_start_entry* segment_start_list;

// The DATA_SEGMENT_ALIGN and DATA_SEGMENT_RELRO_END the layout met first; a
// second one of either is an error.
extern const expr_node* data_segment_align_node;
extern const expr_node* data_segment_relro_end_node;

// With dot taken from and written back to *dot, relative to `base` (an
// output section, the absolute or the undefined section).
void xpr_eval_at_dot(const expr_node* tree, tav_sect* base, uint64_t* dot);
// Without dot, relative to the absolute section.
void xpr_eval_plain(const expr_node* tree);
// The value of a valid result, else `fallback`; an invalid result is fatal
// ("nonconstant expression for <what>") when `what` is given, outside the
// first layout phase.
uint64_t xpr_eval_vma(const expr_node* tree, uint64_t fallback, const char* what);
int xpr_eval_int(const expr_node* tree, int fallback, const char* what);
// As `xpr_eval_vma`, with the section's address added to the value.
uint64_t xpr_eval_abs(const expr_node* tree, int fallback, const char* what);
// The digits of a "0x" literal packed two to a byte, else the low 32 bits
// of the value, most significant byte first.
fill_spec* xpr_eval_fill(const expr_node* tree, fill_spec* fallback, const char* what);
