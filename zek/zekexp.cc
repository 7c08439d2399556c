/*
 * Builds expression tree nodes, folds those whose operands are already plain constants, and prints
 * trees back in script-like syntax. The builders work bottom up: leaves take the lexer's current
 * position, inner nodes take the position of an operand, and unary, binary and ternary nodes then
 * try to collapse into a constant. Folding goes through shared arithmetic helpers that work on
 * bare 64-bit numbers and know nothing of sections or dot. Printing walks the finished tree
 * recursively and picks a layout by node class, then by code where one class has several forms.
 */
#include "zek/zekexp.h"

#include <bit>
#include <cinttypes>

#include "tav/base/tav.h"
#include "zek/zekctx.h"
#include "zek/zeklex.h"
#include "zek/zekmisc.h"
#include "zek/zekpool.h"
#include "zek/zektoken.h"

using namespace tok;

// Phase 1 keeps division by zero quiet in `xpr_binary_arith`. As a global it starts at zero, so a
// constant division folded before anything sets it is reported.
int eval_phase;

namespace {

// The file name is kept as a pointer, not copied, so it must outlive the node.
expr_node* new_node(int expr_class, int code, int line, const char* file) {
  expr_node* n = layout_new<expr_node>();
  n->code = code;
  n->line = line;
  n->file = file;
  n->expr_class = expr_class;
  return n;
}

// For leaves only: the position is wherever the lexer stands at the moment of the call.
expr_node* new_node_here(int expr_class, int code) {
  return new_node(expr_class, code, script_line, lex_source_name());
}

// By the time an operator node is built the lexer may have read past the expression, so the
// position comes from an operand, which must not be null.
expr_node* new_node_from(int expr_class, int code, const expr_node* position) {
  return new_node(expr_class, code, position->line, position->file);
}

// A folded node becomes a plain constant in place.
void make_constant(expr_node* n, uint64_t value) {
  // Code and class have to change together, because printing and `is_constant` go by the class.
  // The literal's digits are dropped: after folding, 0x10 + 1 is just the number 17 with no text.
  n->code = INT;
  n->expr_class = XC_VALUE;
  n->value = {value, nullptr};
}

// A section-relative node also carries a number, but it does not count as constant since its
// section would be lost in folding.
bool is_constant(const expr_node* n) { return n->expr_class == XC_VALUE; }

}  // namespace

uint64_t xpr_log2ceil(uint64_t value) {
  // Zero must leave here, since value - 1 would wrap to all ones and give 64.
  if (value <= 1) return 0;
  // Subtracting one first makes exact powers of two map to themselves: 8 becomes 7, which needs 3
  // bits, while 9 becomes 8, which needs 4.
  return static_cast<uint64_t>(64 - std::countl_zero(value - 1));
}

// Returns false and leaves *result untouched for a code it does not compute, which tells
// `xpr_make_unary` to keep the tree.
bool xpr_unary_arith(int code, uint64_t operand, uint64_t* result) {
  switch (code) {
    case '-': *result = 0 - operand; return true;
    case '~': *result = ~operand; return true;
    case '!': *result = operand == 0; return true;
    case LOG2CEIL: *result = xpr_log2ceil(operand); return true;
    default: return false;
  }
}

// Computes on unsigned values that wrap modulo 2^64; only division and remainder treat the
// operands as signed. `position` is used just to place the division by zero message.
bool xpr_binary_arith(int code, uint64_t lhs, uint64_t rhs, const expr_node* position,
                      uint64_t* result) {
  switch (code) {
    case '+': *result = lhs + rhs; return true;
    case '-': *result = lhs - rhs; return true;
    case '*': *result = lhs * rhs; return true;
    case '&': *result = lhs & rhs; return true;
    case '|': *result = lhs | rhs; return true;
    case '^': *result = lhs ^ rhs; return true;
    case '/':
    case '%': {
      if (rhs == 0) {
        if (eval_phase != 1)
          report_error(code == '/' ? zek_tr("%F%P:%pS / by zero\n")
                                   : zek_tr("%F%P:%pS %% by zero\n"),
                       position);
        *result = 0;
        // Still counts as computed, with result 0, so the caller gets a defined value in the quiet
        // phase too.
        return true;
      }
      // Signed, so that -6 / 2 gives -3; dividing the unsigned patterns would give a huge positive
      // number.
      auto a = static_cast<int64_t>(lhs);
      auto b = static_cast<int64_t>(rhs);
      // The one quotient that does not fit wraps, and its remainder is 0.
      if (b == -1) {
        *result = code == '/' ? 0 - lhs : 0;
        // Dividing the most negative value by -1 overflows, which is undefined in C++, so negation
        // is done unsigned instead. Ordinary values agree: 7 / -1 gives -7, remainder 0.
        return true;
      }
      *result = static_cast<uint64_t>(code == '/' ? a / b : a % b);
      return true;
    }
    // Shifting by 64 or more is undefined in C++, so only the low six bits of the count are used:
    // 1 << 65 gives 2.
    case LSHIFT: *result = lhs << (rhs & 63); return true;
    // A logical shift: zeros come in from the left even when the value stands for a negative
    // number.
    case RSHIFT: *result = lhs >> (rhs & 63); return true;
    case EQ: *result = lhs == rhs; return true;
    case NE: *result = lhs != rhs; return true;
    // Unsigned, as are the other orderings and MAX and MIN: -1 < 0 is false, and MAX(-1, 1) is the
    // all-ones value.
    case '<': *result = lhs < rhs; return true;
    case '>': *result = lhs > rhs; return true;
    case LE: *result = lhs <= rhs; return true;
    case GE: *result = lhs >= rhs; return true;
    case ANDAND: *result = lhs != 0 && rhs != 0; return true;
    case OROR: *result = lhs != 0 || rhs != 0; return true;
    case MAX_K: *result = lhs > rhs ? lhs : rhs; return true;
    case MIN_K: *result = lhs < rhs ? lhs : rhs; return true;
    case ALIGN_K: *result = xpr_align_up(lhs, rhs); return true;
    default: return false;
  }
}

expr_node* xpr_make_int(uint64_t value) { return xpr_make_bigint(value, nullptr); }

// `text` may be null; otherwise it is stored as a pointer and must live as long as the tree.
expr_node* xpr_make_bigint(uint64_t value, const char* text) {
  expr_node* n = new_node_here(XC_VALUE, INT);
  n->value = {value, text};
  return n;
}

expr_node* xpr_make_section_rel(tav_sect* section, uint64_t value) {
  expr_node* n = new_node_here(XC_SECTION_REL, REL);
  n->section_rel = {section, value};
  return n;
}

expr_node* xpr_make_binary(int code, expr_node* lhs, expr_node* rhs) {
  expr_node* n = new_node_from(XC_BINARY, code, lhs);
  n->binary = {lhs, rhs};
  // These depend on the location counter or the layout, and SEGMENT_START's
  // right operand is a segment name.
  if (code == ALIGN_K || code == DATA_SEGMENT_ALIGN || code == DATA_SEGMENT_RELRO_END ||
      code == SEGMENT_START)
    return n;
  // Set only when `xpr_binary_arith` returns true, and read only then. The right operand is passed
  // as the position, so a division by zero points at the divisor.
  uint64_t value;
  if (is_constant(lhs) && is_constant(rhs) &&
      xpr_binary_arith(code, lhs->value.value, rhs->value.value, rhs, &value))
    make_constant(n, value);
  return n;
}

expr_node* xpr_make_ternary(int code, expr_node* cond, expr_node* then_tree,
                            expr_node* else_tree) {
  expr_node* n = new_node_from(XC_TERNARY, code, cond);
  n->ternary = {cond, then_tree, else_tree};
  // All three parts must be constant. With a constant condition but a branch that is not, the
  // whole tree stays, even if the other branch would be chosen. 1 ? 4 : 8 folds to 4.
  if (is_constant(cond) && is_constant(then_tree) && is_constant(else_tree))
    make_constant(n, cond->value.value != 0 ? then_tree->value.value : else_tree->value.value);
  return n;
}

expr_node* xpr_make_unary(int code, expr_node* operand) {
  expr_node* n = new_node_from(XC_UNARY, code, operand);
  n->unary = {operand};
  uint64_t value;
  // A code the helper rejects stays a tree even over a constant operand.
  if (is_constant(operand) && xpr_unary_arith(code, operand->value.value, &value))
    make_constant(n, value);
  return n;
}

expr_node* xpr_make_name(int code, const char* name) {
  expr_node* n = new_node_here(XC_NAME, code);
  n->name = {name};
  return n;
}

expr_node* xpr_make_assign(const char* dest, expr_node* src, int hidden) {
  expr_node* n = new_node_from(XC_ASSIGN, '=', src);
  n->assign = {dest, src, hidden};
  return n;
}

expr_node* xpr_make_defsym(const char* dest, expr_node* src) {
  return xpr_make_assign(dest, src, 0);
}

// Shares the `assign` fields with a plain assignment; only the class tells the two apart.
expr_node* xpr_make_provide(const char* dest, expr_node* src, int hidden) {
  expr_node* n = new_node_from(XC_PROVIDE, '=', src);
  n->assign = {dest, src, hidden};
  return n;
}

expr_node* xpr_make_assert(expr_node* cond, const char* message) {
  expr_node* n = new_node_from(XC_ASSERT, '!', cond);
  n->assertion = {cond, message};
  return n;
}

// ---------------------------------------------------------------------------
// Printing.

const xpr_token_name xpr_token_names[51] = {
    {INT, "int"},
    {NAME, "NAME"},
    {PLUSEQ, "+="},
    {MINUSEQ, "-="},
    {MULTEQ, "*="},
    {DIVEQ, "/="},
    {LSHIFTEQ, "<<="},
    {RSHIFTEQ, ">>="},
    {ANDEQ, "&="},
    {OREQ, "|="},
    {OROR, "||"},
    {ANDAND, "&&"},
    {EQ, "=="},
    {NE, "!="},
    {LE, "<="},
    {GE, ">="},
    {LSHIFT, "<<"},
    {RSHIFT, ">>"},
    {LOG2CEIL, "LOG2CEIL"},
    {ALIGN_K, "ALIGN"},
    {BLOCK, "BLOCK"},
    {QUAD, "QUAD"},
    {SQUAD, "SQUAD"},
    {LONG, "LONG"},
    {SHORT, "SHORT"},
    {BYTE, "BYTE"},
    {SECTIONS, "SECTIONS"},
    {SIZEOF_HEADERS, "SIZEOF_HEADERS"},
    {MEMORY, "MEMORY"},
    {DEFINED, "DEFINED"},
    {TARGET_K, "TARGET"},
    {SEARCH_DIR, "SEARCH_DIR"},
    {MAP, "MAP"},
    {ENTRY, "ENTRY"},
    {NEXT, "NEXT"},
    {ALIGNOF, "ALIGNOF"},
    {SIZEOF, "SIZEOF"},
    {ADDR, "ADDR"},
    {LOADADDR, "LOADADDR"},
    {CONSTANT, "CONSTANT"},
    {ABSOLUTE, "ABSOLUTE"},
    {MAX_K, "MAX"},
    {MIN_K, "MIN"},
    {ASSERT_K, "ASSERT"},
    {REL, "relocatable"},
    {DATA_SEGMENT_ALIGN, "DATA_SEGMENT_ALIGN"},
    {DATA_SEGMENT_RELRO_END, "DATA_SEGMENT_RELRO_END"},
    {DATA_SEGMENT_END, "DATA_SEGMENT_END"},
    {ORIGIN, "ORIGIN"},
    {LENGTH, "LENGTH"},
    {SEGMENT_START, "SEGMENT_START"},
};

namespace {

// `infix` puts a space on both sides, as binary operators and '=' need. Codes missing from the
// table print as the character itself up to 126, so '+' needs no entry, and as a number above
// that.
void print_token(FILE* out, int code, bool infix) {
  if (infix) std::fputc(' ', out);
  const char* text = nullptr;
  for (const xpr_token_name& t : xpr_token_names) {
    if (t.code == code) {
      text = t.text;
      break;
    }
  }
  if (text != nullptr)
    std::fputs(text, out);
  else if (code > 126)
    std::fprintf(out, "<code %d>", code);
  else
    std::fputc(code, out);
  if (infix) std::fputc(' ', out);
}

FILE* tree_stream() { return link_opts.map_file ? link_opts.map_file : stderr; }

}  // namespace

void xpr_print_token(int code, bool infix) { print_token(tree_stream(), code, infix); }

void xpr_print_tree_to(FILE* out, const expr_node* tree) {
  // Child trees are passed down unchecked, so a missing one ends up here and is shown instead of
  // dereferenced.
  if (tree == nullptr) {
    std::fputs("NULL TREE\n", out);
    return;
  }
  switch (tree->expr_class) {
    case XC_BINARY:
      switch (tree->code) {
        case ALIGN_K:
        case DATA_SEGMENT_ALIGN:
        case DATA_SEGMENT_RELRO_END:
        case MAX_K:
        case MIN_K:
          print_token(out, tree->code, false);
          std::fputs(" (", out);
          xpr_print_tree_to(out, tree->binary.lhs);
          std::fputs(", ", out);
          xpr_print_tree_to(out, tree->binary.rhs);
          std::fputc(')', out);
          break;
        // The name is the right operand but comes first in the script syntax, so the operands
        // print in reverse order, with the name in quotes.
        case SEGMENT_START:
          print_token(out, tree->code, false);
          std::fputs(" (\"", out);
          xpr_print_tree_to(out, tree->binary.rhs);
          std::fputs("\", ", out);
          xpr_print_tree_to(out, tree->binary.lhs);
          std::fputc(')', out);
          break;
        default:
          // Parentheses around each infix pair show the grouping without regard to precedence: a +
          // b * c prints as (a + (b * c)).
          std::fputc('(', out);
          xpr_print_tree_to(out, tree->binary.lhs);
          print_token(out, tree->code, true);
          xpr_print_tree_to(out, tree->binary.rhs);
          std::fputc(')', out);
          break;
      }
      break;
    case XC_TERNARY:
      xpr_print_tree_to(out, tree->ternary.cond);
      std::fputc('?', out);
      xpr_print_tree_to(out, tree->ternary.then_tree);
      std::fputc(':', out);
      xpr_print_tree_to(out, tree->ternary.else_tree);
      break;
    case XC_UNARY:
      print_token(out, tree->code, false);
      if (tree->unary.operand != nullptr) {
        std::fputs(" (", out);
        xpr_print_tree_to(out, tree->unary.operand);
        std::fputc(')', out);
      }
      break;
    case XC_NAME:
      if (tree->code == NAME) {
        std::fputs(tree->name.name, out);
      } else {
        print_token(out, tree->code, false);
        // A keyword without a name prints alone; with one it looks like DEFINED (foo).
        if (tree->name.name != nullptr) std::fprintf(out, " (%s)", tree->name.name);
      }
      break;
    case XC_ASSIGN:
      std::fputs(tree->assign.dest, out);
      print_token(out, '=', true);
      xpr_print_tree_to(out, tree->assign.src);
      break;
    case XC_PROVIDE:
    case XC_PROVIDED:
      std::fprintf(out, "PROVIDE (%s = ", tree->assign.dest);
      xpr_print_tree_to(out, tree->assign.src);
      std::fputc(')', out);
      break;
    case XC_VALUE:
      // The number is printed, not the original digits, so a literal written as 26 appears as
      // 0x1a.
      std::fprintf(out, "0x%" PRIx64, tree->value.value);
      break;
    case XC_ASSERT:
      std::fputs("ASSERT (", out);
      xpr_print_tree_to(out, tree->assertion.cond);
      std::fprintf(out, ", %s)", tree->assertion.message);
      break;
    case XC_SECTION_REL: {
      const tav_sect* s = tree->section_rel.section;
      // The file prefix is left out for a section that has no holder file.
      if (s->holder_file != nullptr) report_to_stream(out, "%pB:", s->holder_file);
      std::fprintf(out, "%s+0x%" PRIx64, s->sect_name, tree->section_rel.value);
      break;
    }
    default:
      report_internal_error("zek/zekexp", __LINE__);
  }
}

void xpr_print_tree(const expr_node* tree) { xpr_print_tree_to(tree_stream(), tree); }
