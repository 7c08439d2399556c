// The node store, substitution candidates and the number readers.
#include <climits>
#include <cstring>

#include "demangle/demangle_limits.h"
#include "demangle/itn_parse.h"
#include "support/char_class.h"

namespace {

// Hands out the nodes of a parse tree from a fixed array in the parse state, records substitution
// candidates and reads the numbers of a mangled name. itn_parse_state_init sets the limits and
// must run before the rest, because the bounds checks compare against them. Every maker goes
// through itn_new_leaf, and a null result stands both for a full store and for a bad operand.
// itn_make_node passes such a null on, so a production can nest calls and test the final result.
// The itn_fill functions work on a node the caller already holds.
enum operand_rule { need_both, need_second, need_first, need_none, leaf };

operand_rule rule_of(itn_node_kind kind) {
  switch (kind) {
    case nk_qualified:
    case nk_local:
    case nk_typed:
    case nk_template:
    case nk_construction_vtable:
    case nk_vendor_qual:
    case nk_member_pointer:
    case nk_vector_type:
    case nk_unary:
    case nk_binary:
    case nk_binary_args:
    case nk_ternary:
    case nk_ternary_arg1:
    case nk_literal:
    case nk_negative_literal:
    case nk_compound_name:
    case nk_abi_tag:
    case nk_clone: return need_both;
    // The first operand may be null here: an array without a bound, or a braced list without a
    // type.
    case nk_array_type:
    case nk_init_list: return need_second;
    case nk_vtable:
    case nk_vtt:
    case nk_typeinfo:
    case nk_typeinfo_name:
    case nk_typeinfo_fn:
    case nk_thunk:
    case nk_virtual_thunk:
    case nk_covariant_thunk:
    case nk_java_class:
    case nk_guard:
    case nk_tls_init:
    case nk_tls_wrapper:
    case nk_reftemp:
    case nk_hidden_alias:
    case nk_pointer:
    case nk_reference:
    case nk_rvalue_reference:
    case nk_complex:
    case nk_imaginary:
    case nk_vendor_type:
    case nk_cast:
    case nk_conversion:
    case nk_nullary:
    case nk_ternary_arg2:
    case nk_java_resource:
    case nk_decltype:
    case nk_global_ctors:
    case nk_global_dtors:
    case nk_transaction_clone:
    case nk_nontransaction_clone:
    case nk_pack_expansion: return need_first;
    case nk_restrict:
    case nk_volatile:
    case nk_const:
    case nk_restrict_this:
    case nk_volatile_this:
    case nk_const_this:
    case nk_ref_this:
    case nk_rvalue_ref_this:
    case nk_transaction_safe:
    case nk_noexcept:
    case nk_throw_spec:
    case nk_function_type:
    case nk_param_list:
    // These accept null on either side, as for a function type without a return type or the last
    // link of a list.
    case nk_template_args: return need_none;
    // Kinds whose operands are numbers, text or table rows end up here, and itn_make_node refuses
    // them.
    default: return leaf;
  }
}

}  // namespace

itn_node* itn_new_leaf(itn_parse_state* s, itn_node_kind kind) {
  // Nodes are not given back singly, so a production that fails midway still uses up its slots.
  if (s->next_node >= s->node_capacity) return nullptr;
  itn_node* n = &s->nodes[s->next_node++];
  n->kind = kind;
  // print_node relies on this starting at zero, since it refuses a node whose count has reached 2.
  n->printing_count = 0;
  n->a.node = nullptr;
  n->b.node = nullptr;
  return n;
}

itn_node* itn_make_node(itn_parse_state* s, itn_node_kind kind, itn_node* left, itn_node* right) {
  // Operands are checked before a slot is taken, so a failed child costs no node for its parent.
  switch (rule_of(kind)) {
    case need_both:
      if (left == nullptr || right == nullptr) return nullptr;
      break;
    case need_second:
      if (right == nullptr) return nullptr;
      break;
    case need_first:
      if (left == nullptr) return nullptr;
      break;
    case need_none: break;
    case leaf: return nullptr;
  }
  itn_node* n = itn_new_leaf(s, kind);
  if (n == nullptr) return nullptr;
  n->a.node = left;
  n->b.node = right;
  return n;
}

itn_node* itn_make_name(itn_parse_state* s, const char* text, size_t length) {
  if (text == nullptr || length == 0) return nullptr;
  itn_node* n = itn_new_leaf(s, nk_name);
  if (n != nullptr) itn_fill_name(n, text, length);
  return n;
}

itn_node* itn_make_word(itn_parse_state* s, const char* word) {
  return itn_make_name(s, word, std::strlen(word));
}

itn_node* itn_make_number_leaf(itn_parse_state* s, itn_node_kind kind, long number) {
  itn_node* n = itn_new_leaf(s, kind);
  if (n != nullptr) n->a.number = number;
  return n;
}

itn_node* itn_make_builtin(itn_parse_state* s, int row) {
  itn_node* n = itn_new_leaf(s, nk_builtin);
  // The row is not range checked and must lie in 0 to 32. The node keeps the address of the table
  // row, which the printer compares to recognise int.
  if (n != nullptr) n->a.builtin = &builtin_type_table[row];
  return n;
}

bool itn_add_sub(itn_parse_state* s, itn_node* node) {
  // A null node is refused too, so the result of a failed production can be passed in directly.
  if (node == nullptr || s->sub_count >= s->sub_capacity) return false;
  s->subs[s->sub_count++] = node;
  return true;
}

bool itn_is_function_qualifier(itn_node_kind kind) {
  switch (kind) {
    case nk_restrict_this:
    case nk_volatile_this:
    case nk_const_this:
    case nk_ref_this:
    case nk_rvalue_ref_this:
    case nk_transaction_safe:
    case nk_noexcept:
    case nk_throw_spec: return true;
    default: return false;
  }
}

itn_depth_guard::itn_depth_guard(itn_parse_state* state) : s(state) {
  // The count rises even when the limit is passed, because the destructor lowers it in either
  // case. Callers have to test ok before going deeper.
  ok = ++s->depth <= demangle_max_depth;
}

long itn_read_decimal(itn_parse_state* s) {
  bool negative = itn_take(s, 'n');
  long value = 0;
  while (char_class::is_digit(static_cast<unsigned char>(itn_peek(s)))) {
    int digit = itn_peek(s) - '0';
    // Tests before multiplying, so the value stays within INT_MAX. With a 32-bit int, 214748364
    // followed by 7 passes and gives 2147483647, while a following 8 returns -1. Without digits
    // the result is 0.
    if (value > (INT_MAX - digit) / 10) return -1;
    value = value * 10 + digit;
    itn_advance(s);
  }
  return negative ? -value : value;
}

long itn_compact_number(itn_parse_state* s) {
  if (itn_take(s, '_')) return 0;
  // Refused before reading, because "n0_" would otherwise come back as 0 and pass the sign test
  // below.
  if (itn_peek(s) == 'n') return -1;
  long value = itn_read_decimal(s);
  if (value < 0 || !itn_take(s, '_')) return -1;
  // The bare "_" already means 0, so "0_" gives 1 and "5_" gives 6.
  return value + 1;
}

bool itn_discriminator(itn_parse_state* s) {
  // A discriminator is optional, so its absence counts as success.
  if (!itn_take(s, '_')) return true;
  if (itn_take(s, '_')) {
    long value = itn_read_decimal(s);
    if (value < 0) return false;
    // After two underscores a value of 10 or more needs a closing one, as in "__12_".
    return value < 10 || itn_take(s, '_');
  }
  return itn_read_decimal(s) >= 0;
}

// Leaves nodes and subs alone; they need room for node_capacity and sub_capacity entries. The text
// is not copied and has to outlive the state.
void itn_parse_state_init(const char* mangled, int options, size_t length, itn_parse_state* state) {
  state->start = mangled;
  state->end = mangled + length;
  state->options = options;
  state->cursor = mangled;
  state->next_node = 0;
  // Two nodes per character, so 10 characters allow 20 nodes and 10 candidates. The test comes
  // first so that doubling cannot overflow int.
  state->node_capacity = length > INT_MAX / 2 ? INT_MAX : static_cast<int>(2 * length);
  state->sub_count = 0;
  state->sub_capacity = length > INT_MAX ? INT_MAX : static_cast<int>(length);
  state->last_name = nullptr;
  state->in_expression = false;
  state->in_conversion = false;
  state->depth = 0;
}

int itn_fill_name(itn_node* node, const char* text, size_t length) {
  if (node == nullptr || text == nullptr || length == 0) return 0;
  node->kind = nk_name;
  // Keeps a pointer into the caller's text, which must live as long as the node.
  node->a.text = text;
  node->b.length = length;
  return 1;
}

int itn_fill_extended_operator(itn_node* node, int operands, itn_node* name) {
  if (node == nullptr || name == nullptr || operands < 0) return 0;
  node->kind = nk_extended_operator;
  node->a.number = operands;
  node->b.node = name;
  return 1;
}

namespace {

int fill_kind_and_name(itn_node* node, itn_node_kind kind, int value, itn_node* name) {
  // Both constructor and destructor kinds are limited to 1 to 5, and a refused call leaves the
  // node unchanged.
  if (node == nullptr || name == nullptr || value < 1 || value > 5) return 0;
  node->kind = kind;
  node->a.number = value;
  node->b.node = name;
  return 1;
}

}  // namespace

int itn_fill_ctor(itn_node* node, int kind, itn_node* name) {
  return fill_kind_and_name(node, nk_ctor, kind, name);
}

int itn_fill_dtor(itn_node* node, int kind, itn_node* name) {
  return fill_kind_and_name(node, nk_dtor, kind, name);
}
