// Evaluation of expression trees. While scripts are read (phase 0) the
// builders convert fill patterns, alignments and program-header types at
// once through the entry points below.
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

void xpr_eval_plain(const expr_node* tree);
// The value of a valid result, else `fallback`; an invalid result is fatal
// ("nonconstant expression for <what>") when `what` is given, outside the
// first layout phase.
uint64_t xpr_eval_vma(const expr_node* tree, uint64_t fallback, const char* what);
int xpr_eval_int(const expr_node* tree, int fallback, const char* what);
fill_spec* xpr_eval_fill(const expr_node* tree, fill_spec* fallback, const char* what);
