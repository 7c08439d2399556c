/*
 * Builds expression trees node by node through the xpr_make_ functions, without parsing a script,
 * and checks what the constructors return. Operators on constants may come back as a single value
 * node, other nodes keep their operands, and tree_text shows how a tree is printed. The fixture
 * gives the lexer an empty named input, because nodes and error messages take their file and line
 * from it. eval_phase also matters while building, since it decides whether a constant division by
 * zero is fatal.
 */
#include "zek/zekexp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "tav/base/tav.h"
#include "tests/unit/case_name.h"
#include "tests/unit/zek/tree_text.h"
#include "zek/zekctx.h"
#include "zek/zeklex.h"

using namespace tok;

namespace {

class ExprTest : public testing::Test {
 protected:
  void SetUp() override {
    link_opts.program_name = "zek";
    eval_phase = 0;
    lex_push_string("", "exp.ld", 1);
  }
  // Reads until the lexer reports the end, so that the pushed input is used up and does not carry
  // over into the next test.
  void TearDown() override {
    while (yylex() != 0) {
    }
    link_opts = link_options{};
  }
};

expr_node* num(uint64_t v) { return xpr_make_int(v); }
// A name has no value while the tree is built, so the cases use it as the operand that keeps an
// expression from folding.
expr_node* sym(const char* name) { return xpr_make_name(NAME, name); }
expr_node* bin(int code, expr_node* a, expr_node* b) { return xpr_make_binary(code, a, b); }
expr_node* un(int code, expr_node* a) { return xpr_make_unary(code, a); }

constexpr uint64_t int64_min = uint64_t{1} << 63;

// The table is initialised before any SetUp runs, so a case stores a function and the nodes are
// made inside the test, when the lexer has an input and the phase is set. value has no meaning
// when folded is false.
struct fold_case {
  const char* what;
  std::function<expr_node*()> build;
  bool folded;
  uint64_t value;
};

class Folding : public ExprTest, public testing::WithParamInterface<fold_case> {};

TEST_P(Folding, Table) {
  const fold_case& c = GetParam();
  expr_node* n = c.build();
  EXPECT_EQ(n->expr_class == XC_VALUE, c.folded) << c.what;
  if (c.folded) {
    EXPECT_EQ(n->value.value, c.value) << c.what;
    // A folded node must look like a plain number to later code. Its text is null because the
    // digits of an operand no longer describe the result; fill patterns derive their width from
    // that text.
    EXPECT_EQ(n->code, INT) << c.what;
    EXPECT_EQ(n->value.text, nullptr) << c.what;
  }
}

// Division is signed and truncates toward zero, so -7 / 2 is -3 with remainder -1. INT64_MIN / -1
// wraps to INT64_MIN with remainder 0, a case that plain signed division in C++ leaves undefined.
// Comparisons, MIN and MAX are unsigned: -1 < 1 is 0 and MIN (-1, 2) is 2. Shift counts wrap at
// 64, so 1 << 64 is 1. ALIGN, NEXT, ABSOLUTE and the data segment functions stay unfolded even
// with constant operands.
const fold_case fold_cases[] = {
    {"1 + 2 * 3", [] { return bin('+', num(1), bin('*', num(2), num(3))); }, true, 7},
    {"(1 - 2) - 3", [] { return bin('-', bin('-', num(1), num(2)), num(3)); }, true,
     static_cast<uint64_t>(-4)},
    {"-(4)", [] { return un('-', num(4)); }, true, static_cast<uint64_t>(-4)},
    {"~0", [] { return un('~', num(0)); }, true, UINT64_MAX},
    {"!0 + !7", [] { return bin('+', un('!', num(0)), un('!', num(7))); }, true, 1},
    {"-7 / 2", [] { return bin('/', un('-', num(7)), num(2)); }, true, static_cast<uint64_t>(-3)},
    {"-7 % 2", [] { return bin('%', un('-', num(7)), num(2)); }, true, static_cast<uint64_t>(-1)},
    {"-1 / 2", [] { return bin('/', un('-', num(1)), num(2)); }, true, 0},
    {"INT64_MIN / -1", [] { return bin('/', num(int64_min), un('-', num(1))); }, true, int64_min},
    {"INT64_MIN % -1", [] { return bin('%', num(int64_min), un('-', num(1))); }, true, 0},
    {"5 / -1", [] { return bin('/', num(5), un('-', num(1))); }, true, static_cast<uint64_t>(-5)},
    {"1 << 64", [] { return bin(LSHIFT, num(1), num(64)); }, true, 1},
    {"1 << 63 >> 63", [] { return bin(RSHIFT, bin(LSHIFT, num(1), num(63)), num(63)); }, true, 1},
    {"-1 < 1", [] { return bin('<', un('-', num(1)), num(1)); }, true, 0},
    {"2 >= 2 && 3 != 4",
     [] { return bin(ANDAND, bin(GE, num(2), num(2)), bin(NE, num(3), num(4))); }, true, 1},
    {"0 || 0 == 1", [] { return bin(OROR, num(0), bin(EQ, num(0), num(1))); }, true, 0},
    {"6 & 3 | 8 ^ 1", [] { return bin('|', bin('&', num(6), num(3)), bin('^', num(8), num(1))); },
     true, 11},
    {"MAX (3, 7)", [] { return bin(MAX_K, num(3), num(7)); }, true, 7},
    {"MIN (-1, 2)", [] { return bin(MIN_K, un('-', num(1)), num(2)); }, true, 2},
    {"LOG2CEIL (0)", [] { return un(LOG2CEIL, num(0)); }, true, 0},
    {"LOG2CEIL (1)", [] { return un(LOG2CEIL, num(1)); }, true, 0},
    {"LOG2CEIL (5)", [] { return un(LOG2CEIL, num(5)); }, true, 3},
    {"LOG2CEIL (2^63)", [] { return un(LOG2CEIL, num(int64_min)); }, true, 63},
    {"LOG2CEIL (2^63 + 1)", [] { return un(LOG2CEIL, num(int64_min + 1)); }, true, 64},
    {"LOG2CEIL (~0)", [] { return un(LOG2CEIL, num(UINT64_MAX)); }, true, 64},
    {"1 ? 2 : 3", [] { return xpr_make_ternary('?', num(1), num(2), num(3)); }, true, 2},
    {"0 ? 2 : 3", [] { return xpr_make_ternary('?', num(0), num(2), num(3)); }, true, 3},
    {"0x10 + 0 loses its digits", [] { return bin('+', xpr_make_bigint(16, "10"), num(0)); }, true,
     16},
    {"ALIGN (8, 4)", [] { return bin(ALIGN_K, num(8), num(4)); }, false, 0},
    {"ALIGN (8)", [] { return un(ALIGN_K, num(8)); }, false, 0},
    {"NEXT (8)", [] { return un(NEXT, num(8)); }, false, 0},
    {"ABSOLUTE (8)", [] { return un(ABSOLUTE, num(8)); }, false, 0},
    {"DATA_SEGMENT_END (8)", [] { return un(DATA_SEGMENT_END, num(8)); }, false, 0},
    {"DATA_SEGMENT_ALIGN (1, 2)", [] { return bin(DATA_SEGMENT_ALIGN, num(1), num(2)); }, false, 0},
    {"DATA_SEGMENT_RELRO_END", [] { return bin(DATA_SEGMENT_RELRO_END, num(1), num(2)); }, false,
     0},
    {"x + 1", [] { return bin('+', sym("x"), num(1)); }, false, 0},
    {"x ? 1 : 2", [] { return xpr_make_ternary('?', sym("x"), num(1), num(2)); }, false, 0},
    {"(1 + 1) + x folds its constant half",
     [] {
       // The inner sum is folded before the outer node is made, so the left operand of the
       // unfolded outer node is already the value 2.
       expr_node* n = bin('+', bin('+', num(1), num(1)), sym("x"));
       return n->binary.lhs;
     },
     true, 2},
};
INSTANTIATE_TEST_SUITE_P(Expr, Folding, testing::ValuesIn(fold_cases),
                         [](const auto& info) { return spelled_case_name(info.param.what); });

TEST_F(ExprTest, DivisionByZeroIsFatalWhileParsing) {
  // In phase 0 the error comes from the constructor itself, before any evaluation. The leading ^
  // ensures that nothing else is printed ahead of the message.
  EXPECT_EXIT(bin('/', num(1), num(0)), testing::ExitedWithCode(1), "^zek:exp.ld:1 / by zero\n");
  EXPECT_EXIT(bin('%', num(1), num(0)), testing::ExitedWithCode(1), "^zek:exp.ld:1 % by zero\n");
}

TEST_F(ExprTest, DivisionByZeroInTheFirstPhaseGivesZero) {
  // In phase 1 the same division folds to an ordinary value node of 0 rather than ending the
  // process.
  eval_phase = 1;
  expr_node* n = bin('/', num(1), num(0));
  ASSERT_EQ(n->expr_class, XC_VALUE);
  EXPECT_EQ(n->value.value, 0u);
}

TEST_F(ExprTest, NodesCarryTheirPosition) {
  script_line = 4;
  expr_node* a = sym("a");
  script_line = 9;
  expr_node* b = sym("b");
  // The current line is 9 by now, so the 4 proves that a binary node takes its position from its
  // left operand. The ternary node below does the same with its condition.
  EXPECT_EQ(bin('+', a, b)->line, 4);
  EXPECT_EQ(xpr_make_assign("x", b, 0)->line, 9);
  EXPECT_EQ(xpr_make_ternary('?', a, b, b)->line, 4);
  EXPECT_EQ(un('-', b)->line, 9);
  EXPECT_STREQ(a->file, "exp.ld");
  expr_node* v = xpr_make_bigint(16, "10");
  EXPECT_EQ(v->line, 9);
  // A number read from text keeps its digits beside the value, in contrast to the folded nodes
  // above.
  EXPECT_STREQ(v->value.text, "10");
  expr_node* d = xpr_make_defsym("d", v);
  EXPECT_EQ(d->expr_class, XC_ASSIGN);
  EXPECT_EQ(d->assign.hidden, 0);
  expr_node* p = xpr_make_provide("p", v, 1);
  EXPECT_EQ(p->expr_class, XC_PROVIDE);
  EXPECT_EQ(p->code, '=');
  EXPECT_EQ(xpr_make_assert(a, "m")->code, '!');
}

struct print_case {
  std::function<expr_node*()> build;
  const char* text;
};

class Printing : public ExprTest, public testing::WithParamInterface<print_case> {};

TEST_P(Printing, Table) { EXPECT_EQ(tree_text(GetParam().build()), GetParam().text); }

// Constants print in hexadecimal and after folding, so the first tree appears as 0x7.
// SEGMENT_START holds the default value as its left operand and the name as its right one, but
// prints the name first and in quotes, as a script spells it. A null tree prints a notice instead
// of failing.
const print_case print_cases[] = {
    {[] { return bin('+', num(1), bin('*', num(2), num(3))); }, "0x7"},
    {[] { return bin('+', sym("x"), num(1)); }, "(x + 0x1)"},
    {[] { return bin(LSHIFT, sym("x"), sym("y")); }, "(x << y)"},
    {[] { return bin(ALIGN_K, num(8), num(4)); }, "ALIGN (0x8, 0x4)"},
    {[] { return bin(MAX_K, sym("a"), sym("b")); }, "MAX (a, b)"},
    {[] { return bin(DATA_SEGMENT_ALIGN, num(0x1000), num(0x100)); },
     "DATA_SEGMENT_ALIGN (0x1000, 0x100)"},
    {[] { return bin(SEGMENT_START, num(0x400000), sym("text-segment")); },
     "SEGMENT_START (\"text-segment\", 0x400000)"},
    {[] { return xpr_make_ternary('?', sym("c"), sym("a"), sym("b")); }, "c?a:b"},
    {[] { return un(ALIGN_K, num(16)); }, "ALIGN (0x10)"},
    {[] { return un('-', sym("x")); }, "- (x)"},
    {[] { return xpr_make_name(SIZEOF_HEADERS, nullptr); }, "SIZEOF_HEADERS"},
    {[] { return xpr_make_name(SIZEOF, ".text"); }, "SIZEOF (.text)"},
    {[] { return xpr_make_name(CONSTANT, "MAXPAGESIZE"); }, "CONSTANT (MAXPAGESIZE)"},
    {[] { return xpr_make_assign("a", num(5), 0); }, "a = 0x5"},
    {[] { return xpr_make_provide("a", sym("b"), 0); }, "PROVIDE (a = b)"},
    {[] { return xpr_make_assert(sym("x"), "msg"); }, "ASSERT (x, msg)"},
    {[] { return static_cast<expr_node*>(nullptr); }, "NULL TREE\n"},
    {[] { return un(LOG2CEIL, sym("x")); }, "LOG2CEIL (x)"},
};
INSTANTIATE_TEST_SUITE_P(Expr, Printing, testing::ValuesIn(print_cases),
                         [](const auto& info) { return spelled_case_name(info.param.text); });

// The section starts zeroed, so it has no holder file and prints by name alone. Once it belongs to
// an archive member, archive and member come first, as in lib.a(m.o):.text.
TEST_F(ExprTest, PrintSectionRelative) {
  tav_sect s{};
  s.sect_name = ".text";
  EXPECT_EQ(tree_text(xpr_make_section_rel(&s, 0x10)), ".text+0x10");
  tav_file archive{};
  archive.path = const_cast<char*>("lib.a");
  tav_file member{};
  member.path = const_cast<char*>("m.o");
  member.container = &archive;
  s.holder_file = &member;
  EXPECT_EQ(tree_text(xpr_make_section_rel(&s, 0)), "lib.a(m.o):.text+0x0");
}

TEST_F(ExprTest, PrintTokens) {
  FILE* f = std::tmpfile();
  // Printing goes to the map file, so a temporary file stands in for it and is detached again
  // before being closed. A code without a spelling prints as its number in angle brackets, and the
  // second argument asks for spaces around the token.
  link_opts.map_file = f;
  xpr_print_token('=', false);
  xpr_print_token(400, false);
  xpr_print_token(EQ, true);
  xpr_print_token(REL, false);
  link_opts.map_file = nullptr;
  std::rewind(f);
  char buf[64] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
  std::fclose(f);
  EXPECT_STREQ(buf, "=<code 400> == relocatable");
}

}  // namespace
