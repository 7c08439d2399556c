// Expressions, literals and operator names.
#include <climits>
#include <cstring>

#include "demangle/itn_parse.h"
#include "support/char_class.h"

namespace {

// The cast keeps bytes above 0x7F from being passed on as negative values where char is signed.
bool is_digit(char c) { return char_class::is_digit(static_cast<unsigned char>(c)); }

// Only looks ahead. A caller that accepts the match advances by two itself, or leaves the letters
// for the next parser.
bool starts(const itn_parse_state* s, const char* two) {
  return itn_peek(s) == two[0] && itn_peek(s, 1) == two[1];
}

// Binary search on the first letter, then the second. The result points into operator_table, so it
// stays valid after the parse.
const operator_row* find_operator(char first, char second) {
  int low = 0;
  // Exclusive upper bound: rows 0 to 66 are searched, with row 33 probed first. It has to follow
  // the size of operator_table when rows are added or removed.
  int high = 67;
  while (low < high) {
    int mid = (low + high) / 2;
    const operator_row& row = operator_table[mid];
    if (row.code[0] == first && row.code[1] == second) return &row;
    if (row.code[0] < first || (row.code[0] == first && row.code[1] < second))
      low = mid + 1;
    else
      high = mid;
  }
  return nullptr;
}

// An unqualified name, with its template arguments when I follows.
itn_node* unqualified_with_args(itn_parse_state* s) {
  itn_node* n = itn_unqualified_name(s);
  if (n == nullptr || itn_peek(s) != 'I') return n;
  return itn_make_node(s, nk_template, n, itn_template_args(s));
}

itn_node* unary_operation(itn_parse_state* s, itn_node* op) {
  bool postfix = false;
  // An underscore after pp or mm marks the prefix form and is consumed; without it the operator is
  // postfix.
  if (itn_operator_is(op, "pp") || itn_operator_is(op, "mm")) postfix = !itn_take(s, '_');
  itn_node* operand;
  // A cast followed by '_' takes a list of arguments up to E, where a plain cast takes one
  // expression.
  if (op->kind == nk_cast && itn_take(s, '_'))
    operand = itn_expression_list(s, 'E');
  else if (itn_operator_is(op, "sP"))
    operand = itn_template_args_body(s);
  else
    operand = itn_expression(s);
  // Postfix is recorded in the shape of the tree alone: the operand sits under nk_binary_args
  // twice, as the same node. The prefix form hangs the operand directly under nk_unary.
  if (postfix) operand = itn_make_node(s, nk_binary_args, operand, operand);
  return itn_make_node(s, nk_unary, op, operand);
}

// Reads op->a.op, so op has to be an nk_operator node; expression_body checks this. The code
// letters choose how each side is parsed, since the left side may be a type or an operator and the
// right side a list or a member name.
itn_node* binary_operation(itn_parse_state* s, itn_node* op) {
  const char* code = op->a.op->code;
  itn_node* left;
  if (!std::strcmp(code, "dc") || !std::strcmp(code, "sc") || !std::strcmp(code, "cc") ||
      !std::strcmp(code, "rc"))
    left = itn_type(s);
  else if (!std::strcmp(code, "fl") || !std::strcmp(code, "fr"))
    left = itn_operator_name(s);
  else
    left = itn_expression(s);
  // Stops before the right side is read, because the cursor has no defined place after a failed
  // left side.
  if (left == nullptr) return nullptr;
  itn_node* right;
  // A call has an open number of arguments. In cl1fLi1EE the left side is f, the list holds the
  // literal Li1E, and the last E closes the list.
  if (!std::strcmp(code, "cl"))
    right = itn_expression_list(s, 'E');
  else if (!std::strcmp(code, "dt") || !std::strcmp(code, "pt"))
    right = unqualified_with_args(s);
  else
    right = itn_expression(s);
  return itn_make_node(s, nk_binary, op, itn_make_node(s, nk_binary_args, left, right));
}

// Accepts the three-operand codes in three groups and rejects others. Each operand is read only if
// the one before it succeeded, as they share one cursor.
itn_node* ternary_operation(itn_parse_state* s, itn_node* op) {
  const char* code = op->a.op->code;
  itn_node* first;
  itn_node* second;
  itn_node* third = nullptr;
  if (!std::strcmp(code, "qu")) {
    first = itn_expression(s);
    second = first != nullptr ? itn_expression(s) : nullptr;
    third = second != nullptr ? itn_expression(s) : nullptr;
    if (third == nullptr) return nullptr;
  } else if (!std::strcmp(code, "fL") || !std::strcmp(code, "fR")) {
    // These folds name their operator first, followed by two expressions.
    first = itn_operator_name(s);
    second = first != nullptr ? itn_expression(s) : nullptr;
    third = second != nullptr ? itn_expression(s) : nullptr;
    if (third == nullptr) return nullptr;
  } else if (!std::strcmp(code, "nw") || !std::strcmp(code, "na")) {
    // The placement arguments end at '_'. For nw_iE the list is empty but still a node, so the
    // null test on first doesn't mistake it for a failure.
    first = itn_expression_list(s, '_');
    second = first != nullptr ? itn_type(s) : nullptr;
    if (second == nullptr) return nullptr;
    // An E straight after the type means there is no initializer, and third stays null. It is the
    // one case in which a null third operand is valid.
    if (itn_take(s, 'E')) {
      third = nullptr;
    } else if (starts(s, "pi")) {
      itn_advance(s, 2);
      third = itn_expression_list(s, 'E');
      if (third == nullptr) return nullptr;
    } else if (starts(s, "il")) {
      // The letters il are left in place, since itn_expression recognizes them itself and builds
      // the nk_init_list node.
      third = itn_expression(s);
      if (third == nullptr) return nullptr;
    } else {
      return nullptr;
    }
  } else {
    return nullptr;
  }
  // A node has room for two children, so three operands are chained: nk_ternary holds op and arg1,
  // arg1 holds first and arg2, and arg2 holds second and third.
  itn_node* tail = itn_make_node(s, nk_ternary_arg2, second, third);
  return itn_make_node(s, nk_ternary, op, itn_make_node(s, nk_ternary_arg1, first, tail));
}

// Call it through itn_expression, which sets in_expression and limits the depth. Forms with their
// own layout are tested before itn_operator_name, which would consume their two letters.
itn_node* expression_body(itn_parse_state* s) {
  char c = itn_peek(s);
  if (c == 'L') return itn_expr_primary(s);
  if (c == 'T') return itn_template_param(s);
  if (starts(s, "sr")) {
    itn_advance(s, 2);
    itn_node* type = itn_type(s);
    if (type == nullptr) return nullptr;
    return itn_make_node(s, nk_qualified, type, unqualified_with_args(s));
  }
  if (starts(s, "sp")) {
    itn_advance(s, 2);
    return itn_make_node(s, nk_pack_expansion, itn_expression(s), nullptr);
  }
  if (starts(s, "fp")) {
    itn_advance(s, 2);
    // Number 0 is reserved for fpT, so numbered parameters move up by one: a compact number of 0
    // is stored as 1. The INT_MAX test below leaves room for that step.
    if (itn_take(s, 'T')) return itn_make_number_leaf(s, nk_function_param, 0);
    long n = itn_compact_number(s);
    if (n < 0 || n >= INT_MAX) return nullptr;
    return itn_make_number_leaf(s, nk_function_param, n + 1);
  }
  if (is_digit(c)) return unqualified_with_args(s);
  if (starts(s, "on")) {
    itn_advance(s, 2);
    return unqualified_with_args(s);
  }
  if (starts(s, "il")) {
    itn_advance(s, 2);
    return itn_make_node(s, nk_init_list, nullptr, itn_expression_list(s, 'E'));
  }
  if (starts(s, "tl")) {
    itn_advance(s, 2);
    itn_node* type = itn_type(s);
    if (type == nullptr) return nullptr;
    return itn_make_node(s, nk_init_list, type, itn_expression_list(s, 'E'));
  }
  itn_node* op = itn_operator_name(s);
  if (op == nullptr) return nullptr;
  // The operand of st is a type, so it is handled before the operand count would send it to
  // itn_expression.
  if (itn_operator_is(op, "st")) return itn_make_node(s, nk_unary, op, itn_type(s));
  long operands;
  switch (op->kind) {
    case nk_operator: operands = op->a.op->operands; break;
    case nk_extended_operator: operands = op->a.number; break;
    case nk_cast: operands = 1; break;
    default: return nullptr;
  }
  switch (operands) {
    case 0: return itn_make_node(s, nk_nullary, op, nullptr);
    case 1: return unary_operation(s, op);
    // Operators of kind nk_extended_operator get at most one operand, because the binary and
    // ternary parsers read a.op, while such a node stores its operand count in a.number.
    case 2: return op->kind == nk_operator ? binary_operation(s, op) : nullptr;
    case 3: return op->kind == nk_operator ? ternary_operation(s, op) : nullptr;
    default: return nullptr;
  }
}

}  // namespace

// Accepts null and nodes of other kinds, so callers can test a parse result directly. Just the
// first two letters are compared.
bool itn_operator_is(const itn_node* node, const char* code) {
  return node != nullptr && node->kind == nk_operator && node->a.op->code[0] == code[0] &&
         node->a.op->code[1] == code[1];
}

itn_node* itn_expression(itn_parse_state* s) {
  itn_depth_guard guard(s);
  if (!guard.ok) return nullptr;
  // The old value is put back on failure too, so a type that contains an expression goes on with
  // the setting it had before.
  bool saved = s->in_expression;
  s->in_expression = true;
  itn_node* n = expression_body(s);
  s->in_expression = saved;
  return n;
}

itn_node* itn_expression_list(itn_parse_state* s, char terminator) {
  // An empty list is a node with two null children. A null return can therefore only mean failure.
  if (itn_take(s, terminator)) return itn_make_node(s, nk_param_list, nullptr, nullptr);
  itn_node* head = nullptr;
  // tail points at the slot for the next entry, which keeps the entries in input order without
  // walking the list.
  itn_node** tail = &head;
  while (!itn_take(s, terminator)) {
    if (s->cursor >= s->end) return nullptr;
    itn_node* e = itn_expression(s);
    if (e == nullptr) return nullptr;
    itn_node* entry = itn_make_node(s, nk_param_list, e, nullptr);
    if (entry == nullptr) return nullptr;
    *tail = entry;
    tail = &entry->b.node;
  }
  return head;
}

// Handles both forms between L and E: a mangled name, or a type followed by a value. The value is
// kept as raw text. Lin5E becomes an nk_negative_literal with type int and text 5, the n being
// dropped.
itn_node* itn_expr_primary(itn_parse_state* s) {
  if (!itn_take(s, 'L')) return nullptr;
  itn_node* n;
  char c = itn_peek(s);
  if (c == '_' || c == 'Z') {
    n = itn_mangled_name(s, false);
  } else {
    itn_node* type = itn_type(s);
    if (type == nullptr) return nullptr;
    bool negative = itn_take(s, 'n');
    const char* start = s->cursor;
    while (itn_peek(s) != 'E') {
      if (s->cursor >= s->end) return nullptr;
      itn_advance(s);
    }
    itn_node* value = itn_make_name(s, start, static_cast<size_t>(s->cursor - start));
    n = itn_make_node(s, negative ? nk_negative_literal : nk_literal, type, value);
  }
  if (n == nullptr || !itn_take(s, 'E')) return nullptr;
  return n;
}

itn_node* itn_operator_name(itn_parse_state* s) {
  if (s->end - s->cursor < 2) return nullptr;
  char first = itn_peek(s);
  char second = itn_peek(s, 1);
  itn_advance(s, 2);
  // The digit is the operand count and a length-prefixed name follows: v13foo is the operator foo
  // with one operand.
  if (first == 'v' && is_digit(second)) {
    itn_node* name = itn_source_name(s);
    if (name == nullptr) return nullptr;
    itn_node* n = itn_new_leaf(s, nk_extended_operator);
    if (n != nullptr) itn_fill_extended_operator(n, second - '0', name);
    return n;
  }
  if (first == 'c' && second == 'v') {
    bool saved = s->in_conversion;
    // Outside an expression cv names a conversion operator, inside one it is a cast. The flag is
    // set only while the target type is read and restored afterwards, so nested types see the
    // right value.
    s->in_conversion = !s->in_expression;
    bool conversion = s->in_conversion;
    itn_node* type = itn_type(s);
    s->in_conversion = saved;
    return itn_make_node(s, conversion ? nk_conversion : nk_cast, type, nullptr);
  }
  const operator_row* row = find_operator(first, second);
  if (row == nullptr) return nullptr;
  itn_node* n = itn_new_leaf(s, nk_operator);
  if (n != nullptr) n->a.op = row;
  return n;
}
