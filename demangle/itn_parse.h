// The parser's shared routines: the name grammar (itn_names.cc) and the
// types, template arguments and expressions (itn_types.cc, itn_expr.cc)
// call each other through these.
#pragma once

#include "demangle/itanium.h"

extern const builtin_type_row builtin_type_table[33];
extern const operator_row operator_table[67];
inline constexpr int builtin_void_row = 'v' - 'a';

// Reading.
inline char itn_peek(const itn_parse_state* s, int ahead = 0) {
  return s->end - s->cursor > ahead ? s->cursor[ahead] : '\0';
}
inline void itn_advance(itn_parse_state* s, int count = 1) {
  s->cursor = s->end - s->cursor > count ? s->cursor + count : s->end;
}
inline bool itn_take(itn_parse_state* s, char c) {
  if (itn_peek(s) != c) return false;
  itn_advance(s);
  return true;
}

// Node store. itn_make_node applies the operand rule of the kind.
itn_node* itn_make_node(itn_parse_state* s, itn_node_kind kind, itn_node* left, itn_node* right);
itn_node* itn_new_leaf(itn_parse_state* s, itn_node_kind kind);
itn_node* itn_make_name(itn_parse_state* s, const char* text, size_t length);
itn_node* itn_make_word(itn_parse_state* s, const char* word);
itn_node* itn_make_number_leaf(itn_parse_state* s, itn_node_kind kind, long number);
itn_node* itn_make_builtin(itn_parse_state* s, int row);
bool itn_add_sub(itn_parse_state* s, itn_node* node);

bool itn_is_function_qualifier(itn_node_kind kind);

// Bounds the recursion of the productions.
struct itn_depth_guard {
  itn_parse_state* s;
  bool ok;
  explicit itn_depth_guard(itn_parse_state* state);
  ~itn_depth_guard() { --s->depth; }
  itn_depth_guard(const itn_depth_guard&) = delete;
  itn_depth_guard& operator=(const itn_depth_guard&) = delete;
};

// Numbers.
long itn_read_decimal(itn_parse_state* s);
long itn_compact_number(itn_parse_state* s);
bool itn_discriminator(itn_parse_state* s);

// Names (itn_names.cc).
itn_node* itn_mangled_name(itn_parse_state* s, bool top_level);
itn_node* itn_encoding(itn_parse_state* s, bool top_level);
itn_node* itn_name(itn_parse_state* s);
itn_node* itn_unqualified_name(itn_parse_state* s);
itn_node* itn_source_name(itn_parse_state* s);
itn_node* itn_substitution(itn_parse_state* s, bool prefix);
itn_node* itn_template_param(itn_parse_state* s);

// Types and template arguments (itn_types.cc).
itn_node* itn_type(itn_parse_state* s);
// Reads a qualifier chain into *top; the result is the slot where the
// qualified item hangs, or null on failure.
itn_node** itn_cv_qualifiers(itn_parse_state* s, itn_node** top, bool member);
itn_node* itn_ref_qualifier(itn_parse_state* s, itn_node* node);
itn_node* itn_function_type(itn_parse_state* s);
itn_node* itn_bare_function_type(itn_parse_state* s, bool has_return_type);
itn_node* itn_param_list(itn_parse_state* s);
itn_node* itn_template_args(itn_parse_state* s);
itn_node* itn_template_args_body(itn_parse_state* s);
itn_node* itn_decltype(itn_parse_state* s);

// Expressions (itn_expr.cc).
itn_node* itn_expression(itn_parse_state* s);
itn_node* itn_expression_list(itn_parse_state* s, char terminator);
itn_node* itn_expr_primary(itn_parse_state* s);
itn_node* itn_operator_name(itn_parse_state* s);
bool itn_operator_is(const itn_node* node, const char* code);
