// A recursive-descent parser that reads tokens only when a decision needs
// them, so every token is scanned in the mode in force at the point where a
// table-driven parser with one token of look-ahead would read it.
#include "zek/zekgram.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "zek/zekctx.h"
#include "zek/zekdriver.h"
#include "zek/zekemul.h"
#include "zek/zekeval.h"
#include "zek/zekexp.h"
#include "zek/zekfile.h"
#include "zek/zekinput.h"
#include "zek/zeklang.h"
#include "zek/zeklex.h"
#include "zek/zekmisc.h"
#include "zek/zekmri.h"
#include "zek/zekoutsect.h"
#include "zek/zekpool.h"
#include "zek/zekregion.h"
#include "zek/zekversion.h"
#include "zek/zekwild.h"

using namespace tok;

namespace {

// Parser state that outlives one production.
int keep_sections;
// Set by opt_exp_with_type and its helpers; read it before another header is parsed, since each
// header starts by resetting it to 0.
int current_section_type;
mem_region* current_region;

// Nesting of constructs; deep enough for any real script, shallow enough
// for the process stack.
constexpr int max_nesting = 2000;
// Counts open `nested` guards plus the operators that binary_rest keeps in a tree, so recursion in
// the parser and the depth of its trees share one limit.
int nesting;

// The language of the version-script patterns being read; none is C.
const char* version_lang;

// The value is copied along with the token because the scanner has a single token_value that the
// next yylex call reuses.
struct lookahead {
  bool present;
  int token;
  token_value_rec value;
};
// Version nodes need a second token to tell "global:" from a pattern.
lookahead la;
lookahead la2;

void read_token(lookahead* slot) {
  slot->token = yylex();
  slot->value = token_value;
  slot->present = true;
}

// Scans nothing when a token is already waiting. That makes the place of the first peek matter:
// the token is read in the scanner mode current at that moment and keeps that reading when the
// mode changes afterwards.
int peek() {
  if (!la.present) {
    if (la2.present) {
      la = la2;
      la2.present = false;
    } else {
      read_token(&la);
    }
  }
  return la.token;
}

// Fills la first, so that la2 is the second token. Both may then be scanned in the present mode,
// so use it just where the mode cannot change between them.
int peek2() {
  peek();
  if (!la2.present) read_token(&la2);
  return la2.token;
}

// The value of the current token, which is then used up.
token_value_rec take() {
  peek();
  la.present = false;
  return la.value;
}

// Names of the sub-languages being parsed, for syntax-error messages.
constexpr int error_context_capacity = 20;
const char* error_contexts[error_context_capacity];
int error_context_count;

// The depth keeps counting past the array's end while the name is dropped, so that pushes and pops
// stay balanced.
void push_error_context(const char* name) {
  if (error_context_count < error_context_capacity) error_contexts[error_context_count] = name;
  ++error_context_count;
}

void pop_error_context() {
  if (error_context_count > 0) --error_context_count;
}

// Ends the link: %F makes the report fatal, and the unreachable mark at the end holds just because
// report_error does not return then. Callers therefore need no recovery path, and parser state is
// not restored on an error.
[[noreturn]] void parse_error(const char* text) {
  if (script_probe_active)
    report_error(zek_tr("%P:%s: file format not recognized; treating as linker script\n"),
                 lex_source_name());
  if (error_context_count >= 1 && error_context_count < error_context_capacity)
    report_error("%F%P:%pS: %s in %s\n", nullptr, text, error_contexts[error_context_count - 1]);
  report_error("%F%P:%pS: %s\n", nullptr, text);
  __builtin_unreachable();
}

[[noreturn]] void syntax_error() { parse_error("syntax error"); }

void expect(int token) {
  if (peek() != token) syntax_error();
  take();
}

const char* expect_name() {
  if (peek() != NAME) syntax_error();
  return take().name;
}

bool accept(int token) {
  if (peek() != token) return false;
  take();
  return true;
}

// Counts one level of recursion for as long as the guard lives. With max_nesting at 2000, the
// 2000th level is still accepted and the 2001st stops the parse.
struct nested {
  nested() {
    if (++nesting > max_nesting) parse_error("memory exhausted");
  }
  ~nested() { --nesting; }
  nested(const nested&) = delete;
  nested& operator=(const nested&) = delete;
};

// ---------------------------------------------------------------------------
// Expressions.

expr_node* exp();

// Binding strength of the binary operators; 0 for anything else.
int binary_precedence(int token) {
  // A larger number binds tighter. '?' gives 0 and so ends binary_rest, leaving the conditional to
  // exp_rest.
  switch (token) {
    case OROR: return 1;
    case ANDAND: return 2;
    case '|': return 3;
    case '^': return 4;
    case '&': return 5;
    case EQ: case NE: return 6;
    case '<': case '>': case LE: case GE: return 7;
    case LSHIFT: case RSHIFT: return 8;
    case '+': case '-': return 9;
    case '*': case '/': case '%': return 10;
    default: return 0;
  }
}

// KEYWORD ( NAME ) as a name node of the keyword's code.
expr_node* name_call(int code) {
  expect('(');
  const char* name = expect_name();
  expect(')');
  return xpr_make_name(code, name);
}

expr_node* unary_call(int code) {
  expect('(');
  expr_node* e = exp();
  expect(')');
  return xpr_make_unary(code, e);
}

void two_arguments(expr_node** a, expr_node** b) {
  expect('(');
  *a = exp();
  expect(',');
  *b = exp();
  expect(')');
}

expr_node* unary_exp();

expr_node* primary() {
  int t = peek();
  switch (t) {
    case INT: {
      token_value_rec v = take();
      return xpr_make_bigint(v.integer, v.digits);
    }
    case NAME:
      return xpr_make_name(NAME, take().name);
    case SIZEOF_HEADERS:
      take();
      return xpr_make_name(SIZEOF_HEADERS, nullptr);
    case DEFINED: case ALIGNOF: case SIZEOF: case ADDR: case LOADADDR: case CONSTANT:
    case ORIGIN: case LENGTH:
      take();
      return name_call(t);
    case NEXT: case ABSOLUTE: case DATA_SEGMENT_END: case LOG2CEIL:
      take();
      return unary_call(t);
    case BLOCK:
      take();
      return unary_call(ALIGN_K);
    case ALIGN_K: {
      take();
      expect('(');
      expr_node* a = exp();
      // One argument gives a unary node and two give a binary one, both with the code ALIGN_K, so
      // users of the tree must look at expr_class to tell them apart.
      if (accept(')')) return xpr_make_unary(ALIGN_K, a);
      expect(',');
      expr_node* b = exp();
      expect(')');
      return xpr_make_binary(ALIGN_K, a, b);
    }
    case DATA_SEGMENT_ALIGN: case MAX_K: case MIN_K: {
      take();
      expr_node *a, *b;
      two_arguments(&a, &b);
      return xpr_make_binary(t, a, b);
    }
    case DATA_SEGMENT_RELRO_END: {
      take();
      expr_node *a, *b;
      two_arguments(&a, &b);
      // The operands are stored in reverse: DATA_SEGMENT_RELRO_END(off, e) becomes lhs e and rhs
      // off, an order the evaluator has to match.
      return xpr_make_binary(DATA_SEGMENT_RELRO_END, b, a);
    }
    case SEGMENT_START: {
      take();
      expect('(');
      const char* segment = expect_name();
      expect(',');
      expr_node* fallback = exp();
      expect(')');
      // The default value is the left operand, and the segment's name travels on the right as a
      // name node, where it is a label and not a symbol reference.
      return xpr_make_binary(SEGMENT_START, fallback, xpr_make_name(NAME, segment));
    }
    case ASSERT_K: {
      take();
      expect('(');
      expr_node* cond = exp();
      expect(',');
      const char* message = expect_name();
      expect(')');
      return xpr_make_assert(cond, message);
    }
    case '(': {
      take();
      expr_node* e = exp();
      expect(')');
      return e;
    }
    default:
      syntax_error();
  }
}

// Since exp starts here, this one guard counts parentheses, function arguments and chains of signs
// alike.
expr_node* unary_exp() {
  nested guard;
  int t = peek();
  if (t == '-' || t == '!' || t == '~') {
    take();
    return xpr_make_unary(t, unary_exp());
  }
  if (t == '+') {
    take();
    return unary_exp();
  }
  return primary();
}

// Binary operators of at least `min_prec`, left associative, after `lhs`.
// Each operator that stays in the tree counts as a level of nesting for
// the rest of the expression, so that no chain builds a tree deeper than
// the walks over it can follow.
expr_node* binary_rest(expr_node* lhs, int min_prec) {
  int chained = 0;
  // Precedence climbing. For 2 + 3 * 4 - 1, '+' (9) takes 3 as rhs; '*' (10) binds tighter, so the
  // inner call with min_prec 10 returns 12 and lhs becomes 14. '-' (9) is not tighter than '+', so
  // it waits for this loop, which gives 14 - 1 = 13.
  for (;;) {
    int op = peek();
    int prec = binary_precedence(op);
    if (prec == 0 || prec < min_prec) {
      // Gives back the levels counted for this chain; the caller carries on from its own count.
      nesting -= chained;
      return lhs;
    }
    take();
    expr_node* rhs = unary_exp();
    while (binary_precedence(peek()) > prec) rhs = binary_rest(rhs, prec + 1);
    lhs = xpr_make_binary(op, lhs, rhs);
    // A folded constant has no subtree, so a sum of thousands of literals costs no nesting here,
    // while a chain over symbols adds one level per operator.
    if (lhs->expr_class != XC_VALUE) {
      ++chained;
      if (++nesting > max_nesting) parse_error("memory exhausted");
    }
  }
}

// The conditional operator binds loosest and groups to the right.
expr_node* exp_rest(expr_node* lhs) {
  // The first operand comes from the caller, which lets opt_exp_with_type read a parenthesis
  // itself and still continue the expression after it.
  expr_node* cond = binary_rest(lhs, 1);
  if (peek() != '?') return cond;
  nested guard;
  take();
  // In a ? b : c ? d : e the else branch is read by exp, which takes c ? d : e whole.
  expr_node* then_tree = exp();
  expect(':');
  expr_node* else_tree = exp();
  return xpr_make_ternary('?', cond, then_tree, else_tree);
}

expr_node* exp() { return exp_rest(unary_exp()); }

expr_node* mustbe_exp() {
  // The mode must change before the expression's first token is read, so callers must not have
  // peeked past the preceding token. exp looks one token ahead for an operator, so the ';' or ')'
  // that follows has been scanned in expression mode by the time of the pop.
  lex_push_mode(SCAN_EXPRESSION);
  expr_node* e = exp();
  lex_pop_mode();
  return e;
}

fill_spec* fill_exp() { return xpr_eval_fill(mustbe_exp(), nullptr, "fill value"); }

// ---------------------------------------------------------------------------
// Statements that may stand anywhere.

bool is_assign_op(int t) {
  switch (t) {
    case PLUSEQ: case MINUSEQ: case MULTEQ: case DIVEQ: case LSHIFTEQ: case RSHIFTEQ:
    case ANDEQ: case OREQ:
      return true;
    default:
      return false;
  }
}

// Call it with a token that is_assign_op accepts; the default stands for OREQ and would turn a
// plain '=' into an or.
int assign_op_code(int t) {
  switch (t) {
    case PLUSEQ: return '+';
    case MINUSEQ: return '-';
    case MULTEQ: return '*';
    case DIVEQ: return '/';
    case LSHIFTEQ: return LSHIFT;
    case RSHIFTEQ: return RSHIFT;
    case ANDEQ: return '&';
    default: return '|';
  }
}

// NAME = exp, NAME op= exp, after the name was read.
void assignment_after_name(const char* name) {
  int op = take().token;
  expr_node* tree = mustbe_exp();
  // x += 4 is stored as x = x + 4. The right side is already a whole tree, so x *= 1 + 2
  // multiplies x by 3.
  if (op != '=') tree = xpr_make_binary(assign_op_code(op), xpr_make_name(NAME, name), tree);
  lang_add_assign_stmt(xpr_make_assign(name, tree, 0));
}

// HIDDEN, PROVIDE or PROVIDE_HIDDEN ( NAME = exp ).
void wrapped_assignment(int keyword) {
  // Leaves the separator after the ')' unread; both callers follow with end_of_statement.
  take();
  expect('(');
  const char* name = expect_name();
  expect('=');
  expr_node* tree = mustbe_exp();
  expect(')');
  if (keyword == HIDDEN)
    lang_add_assign_stmt(xpr_make_assign(name, tree, 1));
  else
    lang_add_assign_stmt(xpr_make_provide(name, tree, keyword == PROVIDE_HIDDEN));
}

void end_of_statement() {
  if (peek() != ';' && peek() != ',') syntax_error();
  take();
}

bool is_wrapped_assignment(int t) { return t == HIDDEN || t == PROVIDE || t == PROVIDE_HIDDEN; }

// ASSERT ( exp , NAME ), scanned as an expression; inside an output-section
// body the separator after it belongs to the expression scan as well.
void assert_statement(bool in_section_body) {
  take();
  lex_push_mode(SCAN_EXPRESSION);
  expect('(');
  expr_node* cond = exp();
  expect(',');
  const char* message = expect_name();
  expect(')');
  // In a section body the separator is mandatory and is read before the pop; elsewhere it is left
  // where it stands, and ifile_p1 takes a ';' as an empty command.
  if (in_section_body) end_of_statement();
  lex_pop_mode();
  lang_add_assign_stmt(xpr_make_assert(cond, message));
}

bool is_statement_anywhere(int t) {
  return t == ENTRY || t == NAME || is_wrapped_assignment(t) || t == ASSERT_K;
}

void statement_anywhere() {
  int t = peek();
  if (t == ENTRY) {
    take();
    expect('(');
    lang_set_entry(expect_name(), false);
    expect(')');
  } else if (t == ASSERT_K) {
    assert_statement(false);
  } else if (t == NAME) {
    const char* name = take().name;
    int next = peek();
    if (next != '=' && !is_assign_op(next)) syntax_error();
    assignment_after_name(name);
    end_of_statement();
  } else {
    wrapped_assignment(t);
    end_of_statement();
  }
}

// EXTERN names: NAME {[,] NAME}, each to `lang_add_undef`.
void extern_name_list() {
  lang_add_undef(expect_name(), false);
  for (;;) {
    bool comma = accept(',');
    if (peek() != NAME) {
      if (comma) syntax_error();
      return;
    }
    lang_add_undef(take().name, false);
  }
}

// INCLUDE filename: the file is scanned in SCAN_WILDCARDS up to its END.
// The scanner closes an included file when it ends, so it never becomes
// the recorded script of the link.
template <typename Body>
void include(Body body) {
  nested guard;
  take();
  // file_open_command_file overwrites both handles, so they are saved here and put back right
  // after the call.
  FILE* user = user_script_handle;
  FILE* previous = previous_script_handle;
  file_open_command_file(expect_name());
  user_script_handle = user;
  previous_script_handle = previous;
  lex_push_mode(SCAN_WILDCARDS);
  body();
  // The body must stop at END without taking it, which the list parsers do because END starts none
  // of their items. The mode is popped before the including file's next token is read.
  expect(END);
  lex_pop_mode();
}

// ---------------------------------------------------------------------------
// Output-section contents.

wildcard_spec plain_wildcard(const char* name) {
  return wildcard_spec{name, nullptr, sort_unset, nullptr};
}

bool is_wildcard_name(int t) { return t == NAME || t == '*' || t == '?'; }

const char* wildcard_name() {
  int t = peek();
  if (t == NAME) return take().name;
  if (t == '*' || t == '?') {
    take();
    return t == '*' ? "*" : "?";
  }
  syntax_error();
}

wildcard_spec wildcard_maybe_exclude() {
  if (!accept(EXCLUDE_FILE)) return plain_wildcard(wildcard_name());
  expect('(');
  name_list* excluded = nullptr;
  // At least one name is required and no commas are taken. EXCLUDE_FILE(a.o b.o) gives the list
  // b.o, a.o, and the pattern after the parenthesis is the one they are excluded from.
  do {
    auto* n = layout_new<name_list>();
    *n = name_list{wildcard_name(), excluded};
    excluded = n;
  } while (peek() != ')');
  take();
  wildcard_spec w = plain_wildcard(wildcard_name());
  w.exclude_files = excluded;
  return w;
}

bool starts_wildcard(int t) { return is_wildcard_name(t) || t == EXCLUDE_FILE; }

// KEYWORD ( w ): w with the sort kind.
wildcard_spec sorted_wildcard(int sort_kind) {
  expect('(');
  wildcard_spec w = wildcard_maybe_exclude();
  expect(')');
  w.sort_kind = sort_kind;
  return w;
}

// The kind is named from the outside in: SORT_BY_NAME(SORT_BY_ALIGNMENT(x)) gives
// sort_by_name_alignment, and the same keyword twice counts as once. Just those two keywords can
// nest; sorted_wildcard reads a plain pattern inside.
wildcard_spec section_name_spec() {
  int t = peek();
  if (t == SORT_BY_NAME || t == SORT_BY_ALIGNMENT) {
    take();
    expect('(');
    int inner = peek();
    if (inner == SORT_BY_NAME || inner == SORT_BY_ALIGNMENT) {
      take();
      int kind;
      if (t == SORT_BY_NAME)
        kind = inner == SORT_BY_ALIGNMENT ? sort_by_name_alignment : sort_by_name;
      else
        kind = inner == SORT_BY_NAME ? sort_by_alignment_name : sort_by_alignment;
      wildcard_spec w = sorted_wildcard(kind);
      expect(')');
      return w;
    }
    wildcard_spec w = wildcard_maybe_exclude();
    expect(')');
    w.sort_kind = t == SORT_BY_NAME ? sort_by_name : sort_by_alignment;
    return w;
  }
  if (t == SORT_NONE) {
    take();
    return sorted_wildcard(sort_none);
  }
  if (t == SORT_BY_INIT_PRIORITY) {
    take();
    return sorted_wildcard(sort_by_init_priority);
  }
  return wildcard_maybe_exclude();
}

bool starts_section_name_spec(int t) {
  return starts_wildcard(t) || t == SORT_BY_NAME || t == SORT_BY_ALIGNMENT || t == SORT_NONE ||
         t == SORT_BY_INIT_PRIORITY;
}

// Section patterns up to `close`, newest first.
section_spec* section_name_list(int close) {
  section_spec* list = nullptr;
  for (;;) {
    wildcard_spec w = section_name_spec();
    auto* s = layout_new<section_spec>();
    *s = section_spec{list, w.name, w.exclude_files, w.sort_kind, w.section_flag_tests};
    list = s;
    if (peek() == close) break;
    // Commas are optional between patterns, but one right before `close` fails the check below. An
    // empty list fails too, because section_name_spec runs before the first look at `close`.
    accept(',');
    if (!starts_section_name_spec(peek())) syntax_error();
  }
  take();
  return list;
}

// INPUT_SECTION_FLAGS(A & !B) becomes the list B (negated), A (plain), newest first. The '!' is
// part of the scanned name and is skipped by pointing one character further in.
section_flags_spec* sect_flags() {
  take();
  expect('(');
  section_flag_item* items = nullptr;
  do {
    const char* name = expect_name();
    auto* item = layout_new<section_flag_item>();
    bool negated = name[0] == '!';
    *item = section_flag_item{negated, negated ? name + 1 : name, 0, items};
    items = item;
  } while (accept('&'));
  expect(')');
  auto* flags_test = layout_new<section_flags_spec>();
  *flags_test = section_flags_spec{0, 0, items, 0};
  return flags_test;
}

// filename_spec: a wildcard, or one inside SORT_BY_NAME or SORT_NONE.
wildcard_spec filename_spec() {
  int t = peek();
  if (t == SORT_BY_NAME || t == SORT_NONE) {
    take();
    return sorted_wildcard(t == SORT_BY_NAME ? sort_by_name : sort_none);
  }
  return wildcard_maybe_exclude();
}

// Reads one input pattern in one of three shapes: [sections] without a file, a bare file name, or
// a file with a parenthesised section list. The keep mark comes from keep_sections, which
// statement() sets around the call for KEEP.
void input_section_spec_no_keep() {
  section_flags_spec* flags = nullptr;
  if (peek() == INPUT_SECTION_FLAGS) flags = sect_flags();
  int t = peek();
  if (t == '[') {
    take();
    section_spec* list = section_name_list(']');
    // Without a file a null spec is passed; when flags were given, a spec with a null name is made
    // just to carry them.
    if (flags == nullptr) {
      lang_add_wildcard_stmt(nullptr, list, keep_sections);
    } else {
      wildcard_spec file{nullptr, nullptr, sort_unset, flags};
      lang_add_wildcard_stmt(&file, list, keep_sections);
    }
    return;
  }
  if (t == NAME) {
    const char* name = take().name;
    if (peek() != '(') {
      wildcard_spec file = plain_wildcard(name);
      file.section_flag_tests = flags;
      lang_add_wildcard_stmt(&file, nullptr, keep_sections);
      return;
    }
    wildcard_spec file = plain_wildcard(name);
    file.section_flag_tests = flags;
    take();
    lang_add_wildcard_stmt(&file, section_name_list(')'), keep_sections);
    return;
  }
  wildcard_spec file = filename_spec();
  file.section_flag_tests = flags;
  expect('(');
  lang_add_wildcard_stmt(&file, section_name_list(')'), keep_sections);
}

bool is_data_length(int t) {
  return t == QUAD || t == SQUAD || t == LONG || t == SHORT || t == BYTE;
}

bool starts_statement(int t) {
  // Must agree with the cases of statement(): a token missing here ends the body early, and one
  // that is listed here but not handled there runs into input_section_spec_no_keep and fails as a
  // bad pattern.
  return t == NAME || is_wrapped_assignment(t) || t == CREATE_OBJECT_SYMBOLS || t == ';' ||
         t == CONSTRUCTORS || t == SORT_BY_NAME || t == SORT_NONE || t == KEEP ||
         t == INPUT_SECTION_FLAGS || t == '[' || t == '*' || t == '?' || t == EXCLUDE_FILE ||
         is_data_length(t) || t == FILL || t == ASSERT_K || t == INCLUDE;
}

void statement_list_opt();

void statement() {
  int t = peek();
  switch (t) {
    case ';':
      take();
      return;
    case CREATE_OBJECT_SYMBOLS:
      take();
      lang_add_simple_stmt(STMT_OBJECT_SYMBOLS);
      return;
    case CONSTRUCTORS:
      take();
      lang_add_simple_stmt(STMT_CONSTRUCTORS);
      return;
    case HIDDEN: case PROVIDE: case PROVIDE_HIDDEN:
      wrapped_assignment(t);
      end_of_statement();
      return;
    case ASSERT_K:
      assert_statement(true);
      return;
    case INCLUDE:
      include(statement_list_opt);
      return;
    case FILL:
      take();
      expect('(');
      lang_add_fill_stmt(fill_exp());
      expect(')');
      return;
    case QUAD: case SQUAD: case LONG: case SHORT: case BYTE: {
      take();
      expect('(');
      expr_node* tree = mustbe_exp();
      expect(')');
      lang_add_data_stmt(t, tree);
      return;
    }
    case KEEP:
      take();
      expect('(');
      // Passed through shared state because the pattern reader takes no keep argument. A pattern
      // cannot itself contain KEEP, so setting 0 afterwards is enough and no old value has to be
      // saved.
      keep_sections = 1;
      input_section_spec_no_keep();
      expect(')');
      keep_sections = 0;
      return;
    case SORT_BY_NAME: {
      // SORT ( CONSTRUCTORS ), or a sorted file name.
      take();
      expect('(');
      // The look inside the parenthesis has to tell CONSTRUCTORS from a file name, so the sorted
      // form of filename_spec is spelled out below instead of being called.
      if (accept(CONSTRUCTORS)) {
        expect(')');
        constructors_sorted = 1;
        lang_add_simple_stmt(STMT_CONSTRUCTORS);
        return;
      }
      wildcard_spec file = wildcard_maybe_exclude();
      expect(')');
      file.sort_kind = sort_by_name;
      expect('(');
      lang_add_wildcard_stmt(&file, section_name_list(')'), keep_sections);
      return;
    }
    case NAME: {
      const char* name = take().name;
      int next = peek();
      if (next == '=' || is_assign_op(next)) {
        assignment_after_name(name);
        end_of_statement();
        return;
      }
      wildcard_spec file = plain_wildcard(name);
      if (next != '(') {
        lang_add_wildcard_stmt(&file, nullptr, keep_sections);
        return;
      }
      take();
      lang_add_wildcard_stmt(&file, section_name_list(')'), keep_sections);
      return;
    }
    default:
      input_section_spec_no_keep();
      return;
  }
}

void statement_list_opt() {
  while (starts_statement(peek())) statement();
}

// ---------------------------------------------------------------------------
// SECTIONS.

expr_node* opt_paren_exp(int keyword) {
  if (!accept(keyword)) return nullptr;
  expect('(');
  expr_node* e = exp();
  expect(')');
  return e;
}

// ( type ) or ( ) after the '(' was read, then the ':'.
bool section_type_in_parens() {
  // Returns false without taking the token, so that opt_exp_with_type can go on to read an
  // expression from it. "( )" sets type 0, and the ')' peeked at is taken by the expect below. The
  // ':' is left to the callers.
  int t = peek();
  switch (t) {
    case NOLOAD: current_section_type = 2; break;
    case DSECT: case COPY: case INFO: case OVERLAY: current_section_type = 3; break;
    case ')': current_section_type = 0; break;
    default: return false;
  }
  if (t != ')') take();
  expect(')');
  return true;
}

void atype_and_colon() {
  current_section_type = 0;
  // After an address nothing but a type may stand in the parentheses, so here a failed type is an
  // error and not the start of another expression.
  if (accept('(') && !section_type_in_parens()) syntax_error();
  expect(':');
}

// The address and type before an output section's ':'.
expr_node* opt_exp_with_type() {
  current_section_type = 0;
  int t = peek();
  if (t == ':') {
    take();
    return nullptr;
  }
  if (t == BIND) {
    take();
    expect('(');
    expr_node* address = exp();
    expect(')');
    if (accept(BLOCK)) {
      expect('(');
      // The BLOCK argument is parsed and its tree dropped.
      exp();
      expect(')');
    }
    atype_and_colon();
    return address;
  }
  if (t == '(') {
    // Either the type of a section without address or a parenthesised
    // start of the address.
    take();
    // For (NOLOAD) : the type is recorded and there is no address. For (4 + 4) * 2 (NOLOAD) : the
    // call takes nothing, inner becomes 8, exp_rest continues to 16, and atype_and_colon picks up
    // the type.
    if (section_type_in_parens()) {
      expect(':');
      return nullptr;
    }
    expr_node* inner;
    {
      nested guard;
      inner = exp();
    }
    expect(')');
    expr_node* address = exp_rest(inner);
    atype_and_colon();
    return address;
  }
  expr_node* address = exp();
  atype_and_colon();
  return address;
}

phdr_name_node* phdr_opt() {
  phdr_name_node* list = nullptr;
  while (accept(':')) {
    auto* n = layout_new<phdr_name_node>();
    *n = phdr_name_node{list, expect_name(), 0};
    list = n;
  }
  return list;
}

struct section_tail {
  const char* region;
  const char* lma_region;
  phdr_name_node* phdrs;
  fill_spec* fill;
};

// > region, AT > region, :phdrs and = fill after the closing brace.
section_tail section_trailer() {
  // "*default*" is passed on when no '>' is written. The clauses are tried in this fixed order, so
  // a :phdr after the = fill is left for the caller, which rejects it.
  section_tail tail{"*default*", nullptr, nullptr, nullptr};
  if (accept('>')) tail.region = expect_name();
  if (accept(AT)) {
    expect('>');
    tail.lma_region = expect_name();
  }
  tail.phdrs = phdr_opt();
  if (accept('=')) tail.fill = fill_exp();
  return tail;
}

void sec_or_group_p1();

void output_section(const char* name) {
  nested guard;
  // The caller has already peeked at the token after the name to rule out an assignment, so that
  // one token was scanned in the outer mode; the new mode applies from the next.
  lex_push_mode(SCAN_EXPRESSION);
  expr_node* address = opt_exp_with_type();
  // Copied at once, before the body is parsed, because current_section_type is shared.
  int sectype = current_section_type;
  expr_node* at = opt_paren_exp(AT);
  expr_node* align = opt_paren_exp(ALIGN_K);
  int align_with_input = accept(ALIGN_WITH_INPUT) ? ALIGN_WITH_INPUT : 0;
  expr_node* subalign = opt_paren_exp(SUBALIGN);
  // Unless SUBALIGN was present, the look for it has already read one more token in expression
  // mode, so the '{' or the constraint word may come from there. What follows the '{' is scanned
  // for wildcards.
  lex_pop_mode();
  lex_push_mode(SCAN_WILDCARDS);
  int constraint = 0;
  int t = peek();
  if (t == ONLY_IF_RO || t == ONLY_IF_RW || t == SPECIAL) constraint = take().token;
  expect('{');
  // The calls that add statements take no section argument, so the section has to be opened before
  // its body is parsed. It is closed after the trailer, since the fill, regions and phdrs stand
  // behind the '}'.
  lang_enter_out_sect(name, address, sectype, align, subalign, at, constraint, align_with_input);
  statement_list_opt();
  expect('}');
  lex_pop_mode();
  lex_push_mode(SCAN_EXPRESSION);
  section_tail tail = section_trailer();
  lex_pop_mode();
  lang_leave_out_sect(tail.fill, tail.region, tail.phdrs, tail.lma_region);
  accept(',');
}

void overlay_member() {
  nested guard;
  const char* name = expect_name();
  lex_push_mode(SCAN_WILDCARDS);
  lang_open_overlay_member(name);
  expect('{');
  statement_list_opt();
  expect('}');
  lex_pop_mode();
  lex_push_mode(SCAN_EXPRESSION);
  phdr_name_node* phdrs = phdr_opt();
  fill_spec* fill = accept('=') ? fill_exp() : nullptr;
  lex_pop_mode();
  lang_close_overlay_member(fill, phdrs);
  accept(',');
}

void overlay() {
  nested guard;
  take();
  lex_push_mode(SCAN_EXPRESSION);
  expr_node* vma = nullptr;
  if (!accept(':')) {
    vma = exp();
    expect(':');
  }
  int nocrossrefs = accept(NOCROSSREFS) ? 1 : 0;
  expr_node* at = opt_paren_exp(AT);
  expr_node* subalign = opt_paren_exp(SUBALIGN);
  lex_pop_mode();
  lex_push_mode(SCAN_WILDCARDS);
  expect('{');
  lang_open_overlay(vma, subalign);
  while (peek() == NAME) overlay_member();
  expect('}');
  lex_pop_mode();
  lex_push_mode(SCAN_EXPRESSION);
  section_tail tail = section_trailer();
  lex_pop_mode();
  lang_close_overlay(at, nocrossrefs, tail.fill, tail.region, tail.phdrs, tail.lma_region);
  accept(',');
}

void section_group() {
  nested guard;
  take();
  lex_push_mode(SCAN_EXPRESSION);
  // A type in the group's header is parsed and then ignored; the address alone has an effect, as
  // an assignment to the location counter.
  expr_node* address = opt_exp_with_type();
  lex_pop_mode();
  // A group without an address leaves the location counter alone.
  if (address != nullptr) lang_add_assign_stmt(xpr_make_assign(".", address, 0));
  expect('{');
  sec_or_group_p1();
  expect('}');
}

void sec_or_group_p1() {
  for (;;) {
    int t = peek();
    // NAME is tested ahead of is_statement_anywhere, which accepts it too, because here a name may
    // also open an output section. Returning on an unknown token leaves the check for '}' or END
    // to the caller, so the same loop serves SECTIONS, GROUP and INCLUDE.
    if (t == NAME) {
      const char* name = take().name;
      int next = peek();
      if (next == '=' || is_assign_op(next)) {
        assignment_after_name(name);
        end_of_statement();
      } else {
        output_section(name);
      }
    } else if (t == OVERLAY) {
      overlay();
    } else if (t == GROUP) {
      section_group();
    } else if (t == INCLUDE) {
      include(sec_or_group_p1);
    } else if (is_statement_anywhere(t)) {
      statement_anywhere();
    } else {
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// MEMORY and PHDRS.

void memory_spec_list_opt();

void memory_spec() {
  if (peek() == INCLUDE) {
    include(memory_spec_list_opt);
    return;
  }
  current_region = lang_lookup_region(expect_name(), true);
  if (accept('(')) {
    do {
      bool inverted = accept('!');
      lang_set_region_attributes(current_region, expect_name(), inverted);
    } while (peek() != ')');
    take();
  }
  expect(':');
  expect(ORIGIN);
  expect('=');
  current_region->origin_tree = mustbe_exp();
  current_region->current = current_region->origin;
  accept(',');
  expect(LENGTH);
  expect('=');
  current_region->length_tree = mustbe_exp();
}

void memory_spec_list_opt() {
  // An empty MEMORY block is accepted. A comma may stand between regions or after the last one,
  // since no region is required after it.
  if (peek() != NAME && peek() != INCLUDE) return;
  memory_spec();
  for (;;) {
    accept(',');
    if (peek() != NAME && peek() != INCLUDE) return;
    memory_spec();
  }
}

struct phdr_type_name {
  const char* name;
  uint32_t value;
};

constexpr phdr_type_name phdr_type_names[] = {
    {"PT_NULL", 0},          {"PT_LOAD", 1},     {"PT_DYNAMIC", 2},
    {"PT_INTERP", 3},        {"PT_NOTE", 4},     {"PT_SHLIB", 5},
    {"PT_PHDR", 6},          {"PT_TLS", 7},      {"PT_KIV_EH_FRAME", 0x6474e550},
    {"PT_KIV_STACK", 0x6474e551},
};

expr_node* phdr_type() {
  expr_node* type = exp();
  // Just a lone name is looked up: PT_LOAD becomes the constant 1, while a number or a larger
  // expression passes through unchanged. An unknown name is reported and replaced by 0, so that
  // parsing can go on and find further errors.
  if (type->expr_class != XC_NAME || type->code != NAME) return type;
  for (const phdr_type_name& p : phdr_type_names)
    if (std::strcmp(p.name, type->name.name) == 0) return xpr_make_int(p.value);
  report_error(zek_tr("%X%P:%pS: unknown phdr type `%s' (try integer literal)\n"), nullptr,
                      type->name.name);
  return xpr_make_int(0);
}

struct phdr_qualifier {
  const char* name;  // none for AT
  // Null when the word had no parentheses; phdr() uses this to reject FLAGS without a value and
  // FILEHDR with one.
  expr_node* value;
};

void phdr() {
  const char* name = expect_name();
  lex_push_mode(SCAN_EXPRESSION);
  expr_node* type = phdr_type();
  std::vector<phdr_qualifier> written;
  for (;;) {
    if (peek() == NAME) {
      const char* q = take().name;
      expr_node* value = nullptr;
      if (accept('(')) {
        value = exp();
        expect(')');
      }
      written.push_back({q, value});
    } else if (peek() == AT) {
      take();
      expect('(');
      written.push_back({nullptr, exp()});
      expect(')');
    } else {
      break;
    }
  }
  // Qualifiers combine from the last written to the first.
  int filehdr = 0, phdrs = 0;
  expr_node *at = nullptr, *flags = nullptr;
  // Later rounds of this loop overwrite earlier ones, so the first written qualifier wins:
  // FLAGS(5) FLAGS(4) sets flags to 4 and then to 5.
  for (auto q = written.rbegin(); q != written.rend(); ++q) {
    if (q->name == nullptr)
      at = q->value;
    else if (std::strcmp(q->name, "FILEHDR") == 0 && q->value == nullptr)
      filehdr = 1;
    else if (std::strcmp(q->name, "PHDRS") == 0 && q->value == nullptr)
      phdrs = 1;
    else if (std::strcmp(q->name, "FLAGS") == 0 && q->value != nullptr)
      flags = q->value;
    else
      report_error(zek_tr("%X%P:%pS: PHDRS syntax error at `%s'\n"), nullptr, q->name);
  }
  lex_pop_mode();
  expect(';');
  lang_add_phdr(name, type, filehdr, phdrs, at, flags);
}

// ---------------------------------------------------------------------------
// Version nodes and dynamic lists.

bool starts_vers_item(int t) {
  return t == VERS_IDENTIFIER || t == NAME || t == GLOBAL || t == LOCAL || t == EXTERN;
}

// "global:" or "local:" opening a part of a node.
bool at_vers_part(int keyword) { return peek() == keyword && peek2() == ':'; }

vers_pattern* vers_item(vers_pattern* list);

// Patterns separated by ';', newest first in front of `list`; a ';' after
// the last one is used up and reported in *semicolon.
vers_pattern* vers_defns(vers_pattern* list, bool* semicolon) {
  list = vers_item(list);
  for (;;) {
    *semicolon = accept(';');
    // global and local are also legal pattern names, so a second token is needed: "global;" is
    // another pattern, while "global:" starts the next part and ends this list.
    if (!*semicolon || !starts_vers_item(peek()) || at_vers_part(GLOBAL) || at_vers_part(LOCAL))
      return list;
    list = vers_item(list);
  }
}

vers_pattern* vers_defns_semicolon() {
  bool semicolon;
  vers_pattern* list = vers_defns(nullptr, &semicolon);
  // Inside a node the last pattern needs its ';', unlike in an extern block, where the report from
  // vers_defns is ignored.
  if (!semicolon) syntax_error();
  return list;
}

// extern "lang" { patterns [;] }, after EXTERN: the block's patterns go in
// front of `list`.
vers_pattern* extern_block(vers_pattern* list) {
  nested guard;
  const char* saved = version_lang;
  // Patterns take their language from version_lang when they are added, so it must be set before
  // the block is read and put back after it. The saved copy makes a nested block return to the
  // outer language.
  version_lang = take().name;
  expect('{');
  bool semicolon;
  vers_pattern* block = vers_defns(nullptr, &semicolon);
  expect('}');
  version_lang = saved;
  // Relies on a block that is not empty, which holds because vers_defns reads at least one
  // pattern. With a already in `list`, extern "C" { b; c; } gives c, b, a.
  vers_pattern* last = block;
  while (last->next != nullptr) last = last->next;
  last->next = list;
  return block;
}

vers_pattern* vers_item(vers_pattern* list) {
  int t = peek();
  switch (t) {
    case VERS_IDENTIFIER:
      return vers_add_pattern(list, take().name, version_lang, false);
    case NAME:
      return vers_add_pattern(list, take().name, version_lang, true);
    case EXTERN:
      // extern followed by a quoted language opens a block; otherwise the word itself is a symbol
      // pattern, like global and local below.
      if (peek2() == NAME) {
        take();
        return extern_block(list);
      }
      [[fallthrough]];
    case GLOBAL:
    case LOCAL:
      take();
      return vers_add_pattern(list, t == GLOBAL ? "global" : t == LOCAL ? "local" : "extern",
                              version_lang, false);
    default:
      syntax_error();
  }
}

// The inside of a node's braces.
version_tree_node* vers_tag() {
  vers_pattern* globals = nullptr;
  vers_pattern* locals = nullptr;
  // The parts may come as global then local, as one alone, or as patterns with no heading, which
  // count as global. local before global fails at the '}' that vers_node expects. Empty braces
  // give a node with two null lists.
  if (at_vers_part(GLOBAL)) {
    take();
    take();
    globals = vers_defns_semicolon();
    if (at_vers_part(LOCAL)) {
      take();
      take();
      locals = vers_defns_semicolon();
    }
  } else if (at_vers_part(LOCAL)) {
    take();
    take();
    locals = vers_defns_semicolon();
  } else if (peek() != '}') {
    globals = vers_defns_semicolon();
  }
  return vers_make_node(globals, locals);
}

void vers_node() {
  const char* tag = nullptr;
  if (peek() != '{') {
    if (peek() != VERS_TAG) syntax_error();
    tag = take().name;
  }
  expect('{');
  version_tree_node* node = vers_tag();
  expect('}');
  version_dep* deps = nullptr;
  // After an untagged node a VERS_TAG is not read as a dependency and fails at the ';' below.
  if (tag != nullptr)
    while (peek() == VERS_TAG) deps = vers_add_dependency(deps, take().name);
  expect(';');
  vers_register_node(tag, node, deps);
}

void vers_nodes() {
  do vers_node();
  while (peek() == '{' || peek() == VERS_TAG);
}

void version_script_file() {
  lex_push_mode(SCAN_VERSION_FILE);
  push_error_context(zek_tr("VERSION script"));
  vers_nodes();
  if (peek() != 0) syntax_error();
  lex_pop_mode();
  pop_error_context();
}

void dynamic_list_file() {
  lex_push_mode(SCAN_VERSION_FILE);
  push_error_context(zek_tr("dynamic list"));
  do {
    expect('{');
    vers_pattern* patterns = vers_defns_semicolon();
    expect('}');
    expect(';');
    vers_append_dynamic_list(patterns);
  } while (peek() == '{');
  if (peek() != 0) syntax_error();
  lex_pop_mode();
  pop_error_context();
}

// ---------------------------------------------------------------------------
// MRI scripts.

// NAME {, NAME}, each to `command`.
void mri_name_list(void (*command)(const char*)) {
  command(expect_name());
  while (accept(',')) command(expect_name());
}

// NAME then an optional '=' or ',' before an expression.
void mri_name_and_exp(void (*command)(const char*, expr_node*), bool separator_required) {
  const char* name = expect_name();
  if (!accept('=') && !accept(',') && separator_required) syntax_error();
  command(name, exp());
}

void mri_command() {
  int t = peek();
  // An empty line: the NEWLINE stays unread because mri_script_file expects one after each
  // command.
  if (t == NEWLINE) return;
  token_value_rec word = take();
  switch (t) {
    case CHIP:
      exp();
      if (accept(',')) exp();
      return;
    case LIST:
      link_opts.map_file_name = "-";
      return;
    case ENDWORD:
      return;
    case TRUNCATE:
      if (peek() != INT) syntax_error();
      mri_cmd_truncate(take().integer);
      return;
    case CASE:
      if (peek() != NAME) return;
      take();
      while (accept(',')) expect_name();
      return;
    case NAME:
      report_error(zek_tr("%F%P: unrecognised keyword in MRI style script '%s'\n"), word.name);
      return;
    case ORDER:
      // Commas and blanks separate names alike; the list ends at the first token that is neither
      // ',' nor a name, such as the end of the line.
      for (;;) {
        if (accept(','))
          mri_cmd_order(expect_name());
        else if (peek() == NAME)
          mri_cmd_order(take().name);
        else
          return;
      }
    case PUBLIC:
      mri_name_and_exp(mri_cmd_public, false);
      return;
    case FORMAT:
      mri_cmd_format(expect_name());
      return;
    case SECT:
      mri_name_and_exp(mri_cmd_sect, false);
      return;
    case ALIGN_K:
      mri_name_and_exp(mri_cmd_align, true);
      return;
    case ALIGNMOD:
      mri_name_and_exp(mri_cmd_alignmod, true);
      return;
    case ABSOLUTE:
      mri_name_list(mri_cmd_absolute);
      return;
    case LOAD:
      mri_name_list(mri_cmd_load);
      return;
    case NAMEWORD:
      mri_cmd_name(expect_name());
      return;
    case ALIAS: {
      const char* alias_of = expect_name();
      expect(',');
      if (peek() == INT)
        mri_cmd_alias(alias_of, nullptr, take().integer);
      else
        mri_cmd_alias(alias_of, expect_name(), 0);
      return;
    }
    case BASE:
      mri_cmd_base(exp());
      return;
    case START:
      lang_set_entry(expect_name(), false);
      return;
    case EXTERN:
      // Read in the line's own mode, so that the end of the line ends the
      // list.
      extern_name_list();
      return;
    default:
      syntax_error();
  }
}

void mri_script_file() {
  lex_push_mode(SCAN_MRI);
  push_error_context(zek_tr("MRI style script"));
  while (peek() != 0) {
    mri_command();
    expect(NEWLINE);
  }
  lex_pop_mode();
  mri_finish();
  pop_error_context();
}

// ---------------------------------------------------------------------------
// Script level.

void input_list1() {
  nested guard;
  for (bool first = true;; first = false) {
    int t = peek();
    // A comma is optional between items but not allowed first, and one just before the ')' runs
    // into the syntax error below.
    if (!first && t == ',') {
      take();
      t = peek();
    }
    if (t == NAME) {
      lang_queue_input_file(take().name, INPUT_SEARCH, nullptr);
    } else if (t == LNAME) {
      lang_queue_input_file(take().name, INPUT_LIB, nullptr);
    } else if (t == AS_NEEDED) {
      take();
      expect('(');
      // Just the as-needed bit is saved and restored, which makes nested lists work: in
      // AS_NEEDED(a AS_NEEDED(b) c) the inner call saves and restores a set bit, so c is still
      // queued as needed, while the outer one goes back to the state before the list.
      uint16_t saved = link_opts.input_flags & input_as_needed;
      link_opts.input_flags |= input_as_needed;
      input_list1();
      expect(')');
      link_opts.input_flags =
          static_cast<uint16_t>((link_opts.input_flags & ~input_as_needed) | saved);
    } else {
      syntax_error();
    }
    t = peek();
    if (t != ',' && t != NAME && t != LNAME && t != AS_NEEDED) return;
  }
}

// ( input_list ): the list is scanned in SCAN_INPUT_LIST.
void input_list() {
  expect('(');
  // The closing ')' is scanned in SCAN_INPUT_LIST, as input_list1 peeks at it to find the end of
  // the list, and is taken after the pop.
  lex_push_mode(SCAN_INPUT_LIST);
  input_list1();
  lex_pop_mode();
  expect(')');
}

const char* paren_name() {
  expect('(');
  const char* name = expect_name();
  expect(')');
  return name;
}

xref_name_node* nocrossref_list() {
  xref_name_node* head = nullptr;
  xref_name_node** tail = &head;
  while (peek() == NAME) {
    auto* n = layout_new<xref_name_node>();
    *n = xref_name_node{nullptr, take().name};
    *tail = n;
    tail = &n->next;
    accept(',');
  }
  return head;
}

void ifile_list();

// HLL ( names ) or SYSLIB ( names ): one hook call per name.
void library_names(void (*hook)(), bool call_when_empty) {
  take();
  expect('(');
  bool any = false;
  // The names themselves are thrown away, as hook takes no argument. A trailing comma is an error.
  while (peek() == NAME) {
    take();
    hook();
    any = true;
    if (accept(',') && peek() != NAME) syntax_error();
  }
  expect(')');
  // HLL ( ) still runs its hook once; SYSLIB ( ) does not.
  if (!any && call_when_empty) hook();
}

void ifile_p1() {
  int t = peek();
  switch (t) {
    case MEMORY:
      take();
      expect('{');
      memory_spec_list_opt();
      expect('}');
      return;
    case SECTIONS:
      take();
      expect('{');
      sec_or_group_p1();
      expect('}');
      return;
    case PHDRS:
      take();
      expect('{');
      while (peek() == NAME) phdr();
      expect('}');
      return;
    case STARTUP:
      take();
      lang_set_startup(paren_name());
      return;
    case HLL:
      library_names(emu_script_hll_cmd, true);
      return;
    case SYSLIB:
      library_names(emu_script_syslib_cmd, false);
      return;
    case FLOAT:
    case NOFLOAT:
      take();
      lang_set_float(t == FLOAT);
      return;
    case ';':
      take();
      return;
    case TARGET_K:
      take();
      lang_add_target_stmt(paren_name());
      return;
    case SEARCH_DIR:
      take();
      file_add_library_dir(paren_name(), false);
      return;
    case OUTPUT:
      take();
      lang_set_output_name(paren_name(), true);
      return;
    case OUTPUT_FORMAT: {
      take();
      expect('(');
      const char* name = expect_name();
      // One name or three are accepted; two fail where the second comma is expected.
      if (accept(',')) {
        const char* big = expect_name();
        expect(',');
        const char* little = expect_name();
        expect(')');
        lang_set_output_format(name, big, little, true);
      } else {
        expect(')');
        lang_set_output_format(name, nullptr, nullptr, true);
      }
      return;
    }
    case OUTPUT_ARCH:
      take();
      file_set_output_machine(paren_name(), 0);
      return;
    case FORCE_COMMON_ALLOCATION:
      take();
      link_opts.force_common_alloc = true;
      return;
    case FORCE_GROUP_ALLOCATION:
      take();
      link_opts.force_group_alloc = true;
      return;
    case INHIBIT_COMMON_ALLOCATION:
      take();
      link_ctx.no_define_common = 1;
      return;
    case INPUT:
      take();
      input_list();
      return;
    case GROUP:
      take();
      lang_open_group();
      // lang_queue_input_file is given no group, so the files must be queued while the group is
      // open.
      input_list();
      lang_close_group();
      return;
    case MAP:
      take();
      lang_add_map_command(paren_name());
      return;
    case INCLUDE:
      include(ifile_list);
      return;
    case NOCROSSREFS:
    case NOCROSSREFS_TO: {
      take();
      expect('(');
      xref_name_node* names = nocrossref_list();
      expect(')');
      if (t == NOCROSSREFS)
        lang_add_nocrossrefs(names);
      else
        lang_add_nocrossrefs_to(names);
      return;
    }
    case EXTERN:
      take();
      expect('(');
      lex_push_mode(SCAN_EXPRESSION);
      extern_name_list();
      lex_pop_mode();
      expect(')');
      return;
    case VERSIONK:
      take();
      lex_push_mode(SCAN_VERSION_OPEN);
      expect('{');
      vers_nodes();
      expect('}');
      lex_pop_mode();
      return;
    case INSERT_K: {
      take();
      int where = peek();
      if (where != AFTER && where != BEFORE) syntax_error();
      take();
      lang_add_insert_stmt(expect_name(), where == BEFORE);
      return;
    }
    case REGION_ALIAS: {
      take();
      expect('(');
      const char* alias = expect_name();
      expect(',');
      const char* region = expect_name();
      expect(')');
      lang_add_region_alias(alias, region);
      return;
    }
    case ZEK_FEATURE:
      take();
      lang_zek_feature(paren_name());
      return;
    default:
      if (!is_statement_anywhere(t)) syntax_error();
      statement_anywhere();
      return;
  }
}

void ifile_list() {
  // Stops at END as well as at the end of input, since include() runs this loop on included files.
  // script_file then rejects a stray END at the top level.
  for (int t = peek(); t != 0 && t != END; t = peek()) ifile_p1();
}

void script_file() {
  lex_push_mode(SCAN_COMMANDS);
  ifile_list();
  if (peek() != 0) syntax_error();
  lex_pop_mode();
}

void defsym_expr() {
  lex_push_mode(SCAN_DEFSYM);
  const char* name = expect_name();
  expect('=');
  expr_node* tree = exp();
  if (peek() != 0) syntax_error();
  lex_pop_mode();
  lang_add_assign_stmt(xpr_make_defsym(name, tree));
}

}  // namespace

int script_parse() {
  // The parser's state lives in file-level variables, so what a previous call for another source
  // left behind is cleared first.
  la = lookahead{};
  la2 = lookahead{};
  nesting = 0;
  keep_sections = 0;
  current_section_type = 0;
  current_region = nullptr;
  version_lang = nullptr;
  // The first token names the language. It is read before a mode is pushed here, and each branch
  // pushes its own mode before reading on.
  int start = peek();
  take();
  switch (start) {
    case INPUT_SCRIPT: script_file(); break;
    case INPUT_MRI_SCRIPT: mri_script_file(); break;
    case INPUT_VERSION_SCRIPT: version_script_file(); break;
    case INPUT_DYNAMIC_LIST: dynamic_list_file(); break;
    case INPUT_DEFSYM: defsym_expr(); break;
    default: syntax_error();
  }
  // Reached on success alone; a syntax error ends the link inside parse_error.
  return 0;
}
