// Expression trees of linker scripts, "--defsym" options and the linker's
// own generated statements. Nodes come from the layout pool and live until
// the end of the link; a node whose operands are all constants is folded
// into a constant as it is built.
#pragma once

#include <cstdint>
#include <cstdio>

struct tav_sect;

enum expr_class_kind : int {
  XC_BINARY = 0,
  XC_TERNARY = 1,
  XC_UNARY = 2,
  XC_NAME = 3,
  XC_ASSIGN = 4,
  XC_PROVIDE = 5,
  XC_PROVIDED = 6,  // a PROVIDE whose assignment has taken effect
  XC_VALUE = 7,
  XC_ASSERT = 8,
  XC_SECTION_REL = 9,
};

struct expr_node;

struct expr_binary_part {
  expr_node* lhs;
  expr_node* rhs;
};

struct expr_ternary_part {
  expr_node* cond;
  expr_node* then_tree;
  expr_node* else_tree;
};

struct expr_unary_part {
  expr_node* operand;
};

struct expr_name_part {
  const char* name;  // none for SIZEOF_HEADERS
};

struct expr_assign_part {
  const char* dest;  // "." for the location counter
  expr_node* src;
  int hidden;
};

struct expr_value_part {
  uint64_t value;
  const char* text;  // the hexadecimal digits of a "0x" literal, or none
};

struct expr_assert_part {
  expr_node* cond;
  const char* message;
};

struct expr_section_rel_part {
  tav_sect* section;  // an input section
  uint64_t value;     // offset within it
};

struct expr_node {
  int code;          // a token code or a character code
  int line;          // 0 for nodes the linker made itself
  const char* file;  // name of the source the node was read from
  int expr_class;
  union {
    expr_binary_part binary;
    expr_ternary_part ternary;
    expr_unary_part unary;
    expr_name_part name;
    expr_assign_part assign;
    expr_value_part value;
    expr_assert_part assertion;
    expr_section_rel_part section_rel;
  };
};

// The evaluation phase: 0 while scripts are parsed, 1 first layout walk,
// 2 sizing, 3 relaxation assignments, 4 final.
extern int eval_phase;

expr_node* xpr_make_int(uint64_t value);
expr_node* xpr_make_bigint(uint64_t value, const char* text);
expr_node* xpr_make_section_rel(tav_sect* section, uint64_t value);
expr_node* xpr_make_binary(int code, expr_node* lhs, expr_node* rhs);
expr_node* xpr_make_ternary(int code, expr_node* cond, expr_node* then_tree,
                            expr_node* else_tree);
expr_node* xpr_make_unary(int code, expr_node* operand);
expr_node* xpr_make_name(int code, const char* name);
expr_node* xpr_make_assign(const char* dest, expr_node* src, int hidden);
expr_node* xpr_make_defsym(const char* dest, expr_node* src);
expr_node* xpr_make_provide(const char* dest, expr_node* src, int hidden);
expr_node* xpr_make_assert(expr_node* cond, const char* message);

// Arithmetic of a binary operator on two plain values, as the evaluator and
// the folder share it. Division and remainder are signed; a zero divisor is
// reported against `position` (fatal outside phase 1, where it gives 0).
// False for a code that is no arithmetic operator.
bool xpr_binary_arith(int code, uint64_t lhs, uint64_t rhs, const expr_node* position,
                      uint64_t* result);
// The same for the unary operators '-', '~', '!' and LOG2CEIL.
bool xpr_unary_arith(int code, uint64_t operand, uint64_t* result);
// The smallest n with 2^n >= value (0 for 0 and 1).
uint64_t xpr_log2ceil(uint64_t value);
// `value` rounded up to a multiple of `align`; unchanged for 0 and 1.
constexpr uint64_t xpr_align_up(uint64_t value, uint64_t align) {
  return align <= 1 ? value : (value + align - 1) / align * align;
}

// Printing, for the map file.
struct xpr_token_name {
  int code;
  const char* text;
};
extern const xpr_token_name xpr_token_names[51];

// To the map file, or standard error when none is open.
void xpr_print_token(int code, bool infix);
void xpr_print_tree(const expr_node* tree);
void xpr_print_tree_to(FILE* stream, const expr_node* tree);
