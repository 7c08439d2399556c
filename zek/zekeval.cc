// Evaluation while scripts are read: no layout exists yet, so dot is 0,
// section-relative and layout-dependent terms are not yet computable, and
// symbols are not yet known.
#include "zek/zekeval.h"

#include <cstring>

#include "support/char_class.h"
#include "zek/zekctx.h"
#include "zek/zekmisc.h"
#include "zek/zekpool.h"
#include "zek/zektoken.h"

using namespace tok;

xpr_value expr_result;
bool sane_expr;

namespace {

void eval(const expr_node* t);

void eval_unary(const expr_node* t) {
  eval(t->unary.operand);
  if (!expr_result.valid) return;
  uint64_t value;
  if (t->code == ABSOLUTE) {
    if (expr_result.section != nullptr) expr_result.value += expr_result.section->vaddr;
    expr_result.section = nullptr;
  } else if (xpr_unary_arith(t->code, expr_result.value, &value)) {
    expr_result.value = value;
    if (t->code == LOG2CEIL) expr_result.section = nullptr;
  } else {
    // ALIGN, NEXT and DATA_SEGMENT_END need the location counter.
    expr_result = {};
  }
  expr_result.text = nullptr;
}

void eval_binary(const expr_node* t) {
  eval(t->binary.lhs);
  if (!expr_result.valid) {
    eval(t->binary.rhs);
    expr_result = {};
    return;
  }
  if (t->code == SEGMENT_START || t->code == DATA_SEGMENT_ALIGN ||
      t->code == DATA_SEGMENT_RELRO_END) {
    // Command-line segments and the data segment belong to the layout.
    expr_result = {};
    return;
  }
  xpr_value lhs = expr_result;
  eval(t->binary.rhs);
  if (!expr_result.valid) return;
  uint64_t value;
  if (!xpr_binary_arith(t->code, lhs.value, expr_result.value, t->binary.rhs, &value))
    report_internal_error("zek/zekeval", __LINE__);
  expr_result = {true, value, nullptr, nullptr};
}

void eval_name(const expr_node* t) {
  expr_result = {};
  switch (t->code) {
    case NAME:
      if (std::strcmp(t->name.name, ".") == 0) expr_result = {true, 0, nullptr, nullptr};
      break;
    case CONSTANT:
      if (std::strcmp(t->name.name, "MAXPAGESIZE") == 0)
        expr_result = {true, link_opts.max_page_size, nullptr, nullptr};
      else if (std::strcmp(t->name.name, "COMMONPAGESIZE") == 0)
        expr_result = {true, link_opts.common_page_size, nullptr, nullptr};
      else
        report_error(zek_tr("%F%P:%pS: unknown constant `%s' referenced in expression\n"), t,
                     t->name.name);
      break;
    default:
      // Sections, regions, headers and symbol definitions come later.
      break;
  }
}

void eval(const expr_node* t) {
  if (t == nullptr) {
    expr_result = {};
    return;
  }
  switch (t->expr_class) {
    case XC_VALUE:
      expr_result = {true, t->value.value, nullptr, t->value.text};
      break;
    case XC_TERNARY:
      eval(t->ternary.cond);
      if (!expr_result.valid) return;
      eval(expr_result.value != 0 ? t->ternary.then_tree : t->ternary.else_tree);
      break;
    case XC_UNARY:
      eval_unary(t);
      break;
    case XC_BINARY:
      eval_binary(t);
      break;
    case XC_NAME:
      eval_name(t);
      break;
    case XC_ASSERT:
      eval(t->assertion.cond);
      break;
    default:
      // Section-relative values and assignments need the layout.
      expr_result = {};
      break;
  }
}

bool eval_checked(const expr_node* tree, const char* what) {
  xpr_eval_plain(tree);
  if (expr_result.valid) return true;
  if (what != nullptr && eval_phase != 1)
    report_error(zek_tr("%F%P:%pS: nonconstant expression for %s\n"), tree, what);
  return false;
}

}  // namespace

void xpr_eval_plain(const expr_node* tree) { eval(tree); }

uint64_t xpr_eval_vma(const expr_node* tree, uint64_t fallback, const char* what) {
  if (tree == nullptr || !eval_checked(tree, what)) return fallback;
  return expr_result.value;
}

int xpr_eval_int(const expr_node* tree, int fallback, const char* what) {
  return static_cast<int>(xpr_eval_vma(tree, static_cast<uint64_t>(fallback), what));
}

fill_spec* xpr_eval_fill(const expr_node* tree, fill_spec* fallback, const char* what) {
  if (tree == nullptr || !eval_checked(tree, what)) return fallback;
  auto* fill = layout_new<fill_spec>();
  if (expr_result.text != nullptr) {
    // Hex digits packed two to a byte, most significant first.
    size_t digits = std::strlen(expr_result.text);
    size_t size = (digits + 1) / 2;
    auto* bytes = static_cast<uint8_t*>(layout_alloc(size));
    std::memset(bytes, 0, size);
    size_t odd = digits & 1;
    for (size_t i = 0; i < digits; ++i) {
      auto v = static_cast<unsigned>(
          char_class::hex_value(static_cast<unsigned char>(expr_result.text[i])));
      size_t pos = i + odd;
      bytes[pos / 2] = static_cast<uint8_t>(bytes[pos / 2] | (pos % 2 == 0 ? v << 4 : v));
    }
    *fill = {static_cast<uint32_t>(size), bytes};
  } else {
    auto* bytes = static_cast<uint8_t*>(layout_alloc(4));
    uint64_t v = expr_result.value;
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
    *fill = {4, bytes};
  }
  return fill;
}
