/* The compiler of the machine's source language: a scanner that switches on
   characters and a recursive-descent parser that emits code as it goes.

     program   := item*
     item      := "fn" name "(" names? ")" block | statement
     statement := "let" name "=" expr ";" | name "=" expr ";"
                | "mem" "[" expr "]" "=" expr ";" | "print" expr ";"
                | "while" "(" expr ")" block | "if" "(" expr ")" block ("else" (block | if))?
                | "return" expr ";" | expr ";"
     expr      := the C operators from || down to unary - ! ~, calls, mem[e], numbers */
#include <inttypes.h>
#include <setjmp.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "vm.h"

/* Turns source text into stack-machine code in a single pass, without building a tree. The scanner
   keeps one token ready for the parser, whose expression levels run from logical through binary
   and unary to primary and emit operands before the operator that uses them. Forward jumps are
   emitted with an open target and patched once the destination is reached; calls of functions not
   yet defined are queued and filled in after the last token. The parser functions share one
   compiler state, and an error leaves them by longjmp back to compile. */
enum token {
  T_END,
  T_NUMBER,
  T_NAME,
  T_LET,
  T_FN,
  T_PRINT,
  T_WHILE,
  T_IF,
  T_ELSE,
  T_RETURN,
  T_MEM,
  T_LPAREN,
  T_RPAREN,
  T_LBRACE,
  T_RBRACE,
  T_LBRACKET,
  T_RBRACKET,
  T_COMMA,
  T_SEMI,
  T_ASSIGN,
  T_PLUS,
  T_MINUS,
  T_STAR,
  T_SLASH,
  T_PERCENT,
  T_AMP,
  T_PIPE,
  T_CARET,
  T_TILDE,
  T_BANG,
  T_LT,
  T_GT,
  T_LE,
  T_GE,
  T_EQ,
  T_NE,
  T_SHL,
  T_SHR,
  T_ANDAND,
  T_OROR,
  T_BAD
};

static const struct {
  const char* word;
  enum token token;
} keywords[] = {
    {"let", T_LET},     {"fn", T_FN},   {"print", T_PRINT},   {"while", T_WHILE},
    {"if", T_IF},       {"else", T_ELSE}, {"return", T_RETURN}, {"mem", T_MEM},
};

/* MAX_NAME includes the terminator, so a name has at most 31 characters. Names are copied as whole
   arrays of this size. */
enum { MAX_NAME = 32, MAX_FUNCTIONS = 32, MAX_PARAMS = 8, MAX_PENDING = 32 };

/* A call of a function defined further on, patched at the end. */
struct pending_call {
  char name[MAX_NAME];
  /* Index in the code of the call's target word, which holds -1 until it is patched. */
  int32_t at;
  /* Kept because the arity cannot be checked before the definition has been read. */
  int argc;
  int line;
};

struct function {
  char name[MAX_NAME];
  /* Index of the first instruction of the body, just after the jump that skips it. */
  int32_t entry;
  int arity;
};

struct compiler {
  /* Points just past the current token, which has already been scanned into token, number and
     name. */
  const char* at;
  int line;
  enum token token;
  int64_t number;
  /* Overwritten whenever a name or keyword is scanned, so a parser function that needs the name
     later copies it before calling next. */
  char name[MAX_NAME];
  struct program* prog;
  /* The index of a name is its slot, the operand of OP_LOAD and OP_STORE. */
  char globals[VM_GLOBALS][MAX_NAME];
  int nglobals;
  struct function functions[MAX_FUNCTIONS];
  int nfunctions;
  struct pending_call pending[MAX_PENDING];
  int npending;
  /* Parameters of the latest function; the index is the operand of OP_ARG. */
  char params[MAX_PARAMS][MAX_NAME];
  int nparams;
  int in_function;
  char* error;
  size_t error_size;
  jmp_buf fail;
};

static void error(struct compiler* c, const char* fmt, ...) __attribute__((noreturn, format(printf, 2, 3)));
/* Does not return: it writes the message and jumps back to compile, so callers need no cleanup or
   error codes. */
static void error(struct compiler* c, const char* fmt, ...) {
  int n = snprintf(c->error, c->error_size, "line %d: ", c->line);
  va_list ap;
  va_start(ap, fmt);
  /* snprintf returns the length it wanted, so a prefix that did not fit must not be used as an
     offset into the buffer. */
  if (n >= 0 && (size_t)n < c->error_size) vsnprintf(c->error + n, c->error_size - (size_t)n, fmt, ap);
  va_end(ap);
  longjmp(c->fail, 1);
}

static int is_name_char(char ch, int first) {
  if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_') return 1;
  return !first && ch >= '0' && ch <= '9';
}

static int digit_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  /* Larger than either base, so a character that is no digit ends the number. */
  return 99;
}

static void scan_number(struct compiler* c) {
  uint64_t value = 0;
  unsigned base = 10;
  if (c->at[0] == '0' && (c->at[1] == 'x' || c->at[1] == 'X')) {
    base = 16;
    c->at += 2;
  }
  int digits = 0;
  for (;;) {
    int d = digit_value(*c->at);
    if (d >= (int)base) break;
    /* Tested before multiplying, as the product would wrap unnoticed. In base 10,
       1844674407370955161 can still take a 5, giving UINT64_MAX, but not a 6. */
    if (value > (UINT64_MAX - (uint64_t)d) / base) error(c, "number too large");
    value = value * base + (uint64_t)d;
    c->at++;
    digits++;
  }
  /* Reached by "0x" with no hexadecimal digit after it. */
  if (digits == 0) error(c, "digits expected");
  /* Literals above INT64_MAX keep their bits and turn negative: 0xffffffffffffffff becomes -1. */
  c->number = (int64_t)value;
  c->token = T_NUMBER;
}

static void scan_name(struct compiler* c) {
  size_t n = 0;
  while (is_name_char(*c->at, n == 0)) {
    /* Leaves room for the terminator written after the loop. */
    if (n + 1 >= MAX_NAME) error(c, "name too long");
    c->name[n++] = *c->at++;
  }
  c->name[n] = 0;
  c->token = T_NAME;
  for (size_t i = 0; i < sizeof keywords / sizeof keywords[0]; ++i)
    if (strcmp(keywords[i].word, c->name) == 0) c->token = keywords[i].token;
}

/* Picks the two-character operator when the next character matches. */
static enum token pair(struct compiler* c, char second, enum token two, enum token one) {
  if (c->at[1] == second) {
    c->at += 2;
    return two;
  }
  c->at++;
  return one;
}

/* '<' and '>': doubled a shift, with '=' a comparison or equal, else alone. */
static enum token angle(struct compiler* c, enum token shift, enum token or_equal, enum token alone) {
  /* A doubled character is tried first, so ">>=" scans as a shift followed by '='. */
  if (c->at[1] == c->at[0]) {
    c->at += 2;
    return shift;
  }
  return pair(c, '=', or_equal, alone);
}

static void next(struct compiler* c) {
  for (;;) {
    char ch = *c->at;
    switch (ch) {
      case '\n':
        c->line++;
        /* fall through */
      case ' ':
      case '\t':
      case '\r':
        c->at++;
        continue;
      case '#':
        while (*c->at && *c->at != '\n') c->at++;
        continue;
      /* The position does not move, so asking again at the end gives T_END again. */
      case 0: c->token = T_END; return;
      case '(': c->at++; c->token = T_LPAREN; return;
      case ')': c->at++; c->token = T_RPAREN; return;
      case '{': c->at++; c->token = T_LBRACE; return;
      case '}': c->at++; c->token = T_RBRACE; return;
      case '[': c->at++; c->token = T_LBRACKET; return;
      case ']': c->at++; c->token = T_RBRACKET; return;
      case ',': c->at++; c->token = T_COMMA; return;
      case ';': c->at++; c->token = T_SEMI; return;
      case '+': c->at++; c->token = T_PLUS; return;
      case '-': c->at++; c->token = T_MINUS; return;
      case '*': c->at++; c->token = T_STAR; return;
      case '/': c->at++; c->token = T_SLASH; return;
      case '%': c->at++; c->token = T_PERCENT; return;
      case '^': c->at++; c->token = T_CARET; return;
      case '~': c->at++; c->token = T_TILDE; return;
      case '=': c->token = pair(c, '=', T_EQ, T_ASSIGN); return;
      case '!': c->token = pair(c, '=', T_NE, T_BANG); return;
      case '&': c->token = pair(c, '&', T_ANDAND, T_AMP); return;
      case '|': c->token = pair(c, '|', T_OROR, T_PIPE); return;
      case '<': c->token = angle(c, T_SHL, T_LE, T_LT); return;
      case '>': c->token = angle(c, T_SHR, T_GE, T_GT); return;
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        scan_number(c);
        return;
      default:
        if (is_name_char(ch, 1)) {
          scan_name(c);
          return;
        }
        error(c, "unexpected character '%c'", ch);
    }
  }
}

static const char* token_text(enum token t) {
  switch (t) {
    case T_END: return "end of input";
    case T_NUMBER: return "number";
    case T_NAME: return "name";
    case T_LPAREN: return "'('";
    case T_RPAREN: return "')'";
    case T_LBRACE: return "'{'";
    case T_RBRACE: return "'}'";
    case T_RBRACKET: return "']'";
    case T_SEMI: return "';'";
    case T_ASSIGN: return "'='";
    default: return "operator";
  }
}

static void expect(struct compiler* c, enum token t) {
  /* Checks before advancing, so the error still carries the line and text of the token that was
     found. */
  if (c->token != t) error(c, "expected %s, found %s", token_text(t), token_text(c->token));
  next(c);
}

static int32_t here(struct compiler* c) { return (int32_t)c->prog->length; }

static void emit(struct compiler* c, int32_t word) {
  if (c->prog->length >= sizeof c->prog->code / sizeof c->prog->code[0]) error(c, "program too long");
  c->prog->code[c->prog->length++] = word;
}

static void emit1(struct compiler* c, enum opcode op, int32_t a) {
  emit(c, op);
  emit(c, a);
}

/* Emits a jump with its target left open; returns where to patch it. */
static int32_t emit_jump(struct compiler* c, enum opcode op) {
  emit1(c, op, -1);
  /* The operand is the last word emitted, so its index is one less than the current length. */
  return here(c) - 1;
}

/* The target is the next instruction to be emitted, so this must be called right where the jump
   should land. */
static void patch(struct compiler* c, int32_t at) { c->prog->code[at] = here(c); }

static void emit_number(struct compiler* c, int64_t v) {
  /* Values that fit a code word travel in the instruction; larger ones, such as 1 << 40, go
     through the constant pool. */
  if (v >= INT32_MIN && v <= INT32_MAX) {
    emit1(c, OP_PUSHI, (int32_t)v);
    return;
  }
  /* Equal constants share one pool entry, which saves places in a table of fixed size. */
  for (size_t i = 0; i < c->prog->nconsts; ++i)
    if (c->prog->consts[i] == v) {
      emit1(c, OP_PUSH, (int32_t)i);
      return;
    }
  if (c->prog->nconsts >= VM_CONSTS) error(c, "too many constants");
  c->prog->consts[c->prog->nconsts] = v;
  emit1(c, OP_PUSH, (int32_t)c->prog->nconsts++);
}

static int find_global(struct compiler* c, const char* name) {
  for (int i = 0; i < c->nglobals; ++i)
    if (strcmp(c->globals[i], name) == 0) return i;
  return -1;
}

static int find_param(struct compiler* c, const char* name) {
  /* The names of the last function stay in the table after its end; this test hides them from
     top-level code. */
  if (!c->in_function) return -1;
  for (int i = 0; i < c->nparams; ++i)
    if (strcmp(c->params[i], name) == 0) return i;
  return -1;
}

static int find_native(const char* name) {
  for (size_t i = 0; i < native_count; ++i)
    if (strcmp(natives[i].name, name) == 0) return (int)i;
  return -1;
}

static int find_function(struct compiler* c, const char* name) {
  for (int i = 0; i < c->nfunctions; ++i)
    if (strcmp(c->functions[i].name, name) == 0) return i;
  return -1;
}

static void expression(struct compiler* c);

/* Starts on the '(' with the name already read. The arguments are compiled left to right, leaving
   their values on the stack in that order. name must be a full MAX_NAME array that is separate
   from c->name, since the arguments overwrite that. */
static void call_expression(struct compiler* c, const char* name) {
  int argc = 0;
  next(c);
  if (c->token != T_RPAREN) {
    for (;;) {
      expression(c);
      argc++;
      if (c->token != T_COMMA) break;
      next(c);
    }
  }
  expect(c, T_RPAREN);
  /* Natives are looked up first; function refuses their names, so a program cannot redefine one. */
  int native = find_native(name);
  if (native >= 0) {
    if (natives[native].arity != argc)
      error(c, "%s takes %d arguments, not %d", name, natives[native].arity, argc);
    emit1(c, OP_NATIVE, native);
    return;
  }
  int f = find_function(c, name);
  if (f >= 0 && c->functions[f].arity != argc)
    error(c, "%s takes %d arguments, not %d", name, c->functions[f].arity, argc);
  emit(c, OP_CALL);
  /* An unknown function gets -1 for now. A function is registered before its body is compiled, so
     a recursive call already finds its entry. */
  emit(c, f >= 0 ? c->functions[f].entry : -1);
  emit(c, argc);
  if (f >= 0) return;
  if (c->npending >= MAX_PENDING) error(c, "too many calls ahead of their functions");
  struct pending_call* p = &c->pending[c->npending++];
  memcpy(p->name, name, MAX_NAME);
  /* The call takes three words. If they sit at 10, 11 and 12, here gives 13 and the target word is
     11. */
  p->at = here(c) - 2;
  p->argc = argc;
  p->line = c->line;
}

static void resolve_pending(struct compiler* c) {
  for (int i = 0; i < c->npending; ++i) {
    const struct pending_call* p = &c->pending[i];
    /* Errors report c->line, which by now is at the end of the source; the saved line points to
       the call instead. */
    c->line = p->line;
    int f = find_function(c, p->name);
    if (f < 0) error(c, "unknown function %s", p->name);
    if (c->functions[f].arity != p->argc)
      error(c, "%s takes %d arguments, not %d", p->name, c->functions[f].arity, p->argc);
    c->prog->code[p->at] = c->functions[f].entry;
  }
}

/* "mem" "[" expr "]": leaves the address on the stack. */
static void memory_address(struct compiler* c) {
  next(c);
  expect(c, T_LBRACKET);
  expression(c);
  expect(c, T_RBRACKET);
}

static void primary(struct compiler* c) {
  switch (c->token) {
    case T_NUMBER:
      emit_number(c, c->number);
      next(c);
      return;
    case T_LPAREN:
      next(c);
      expression(c);
      expect(c, T_RPAREN);
      return;
    case T_MEM:
      memory_address(c);
      emit(c, OP_LOADX);
      return;
    case T_NAME: {
      char name[MAX_NAME];
      /* The copy is needed because next may scan another name into c->name. */
      memcpy(name, c->name, sizeof name);
      next(c);
      if (c->token == T_LPAREN) {
        call_expression(c, name);
        return;
      }
      /* Parameters are searched before globals, so a parameter hides a variable of the same name. */
      int p = find_param(c, name);
      if (p >= 0) {
        emit1(c, OP_ARG, p);
        return;
      }
      int g = find_global(c, name);
      if (g < 0) error(c, "unknown variable %s", name);
      emit1(c, OP_LOAD, g);
      return;
    }
    default:
      error(c, "expected an expression, found %s", token_text(c->token));
  }
}

static void unary(struct compiler* c) {
  switch (c->token) {
    /* The operand is compiled by recursion before the operator is emitted, so -~x becomes x,
       OP_NOT, OP_NEG. */
    case T_MINUS: next(c); unary(c); emit(c, OP_NEG); return;
    case T_TILDE: next(c); unary(c); emit(c, OP_NOT); return;
    case T_BANG:
      next(c);
      unary(c);
      /* !x is compiled as x == 0. */
      emit1(c, OP_PUSHI, 0);
      emit(c, OP_EQ);
      return;
    default: primary(c);
  }
}

/* Binary operators by precedence level, tightest last. */
static const struct binary_op {
  enum token token;
  /* '>>' maps to OP_SAR and not to OP_SHR. */
  enum opcode op;
  /* Must not exceed TIGHTEST, or binary would never look for the operator. */
  int level;
} binary_ops[] = {
    {T_PIPE, OP_OR, 1},  {T_CARET, OP_XOR, 2}, {T_AMP, OP_AND, 3},  {T_EQ, OP_EQ, 4},
    {T_NE, OP_NE, 4},    {T_LT, OP_LT, 5},     {T_LE, OP_LE, 5},    {T_GT, OP_GT, 5},
    {T_GE, OP_GE, 5},    {T_SHL, OP_SHL, 6},   {T_SHR, OP_SAR, 6},  {T_PLUS, OP_ADD, 7},
    {T_MINUS, OP_SUB, 7}, {T_STAR, OP_MUL, 8}, {T_SLASH, OP_DIV, 8}, {T_PERCENT, OP_MOD, 8},
};
enum { TIGHTEST = 8 };

static const struct binary_op* binary_at(enum token t, int level) {
  for (size_t i = 0; i < sizeof binary_ops / sizeof binary_ops[0]; ++i)
    if (binary_ops[i].token == t && binary_ops[i].level == level) return &binary_ops[i];
  return NULL;
}

static void binary(struct compiler* c, int level) {
  if (level > TIGHTEST) {
    unary(c);
    return;
  }
  binary(c, level + 1);
  const struct binary_op* b;
  while ((b = binary_at(c->token, level)) != NULL) {
    next(c);
    /* The right operand is parsed one level tighter, which makes operators group to the left: 10 -
       3 - 2 emits 10, 3, OP_SUB, 2, OP_SUB and gives 5. */
    binary(c, level + 1);
    emit(c, b->op);
  }
}

/* a || b and a && b give 0 or 1 and evaluate b only when a does not decide
   the result: || is decided by a true operand, && by a false one. */
static const struct logical_op {
  enum token token;
  enum opcode decides; /* the jump taken when an operand decides */
  int32_t decided;     /* the result then */
} logical_ops[] = {{T_OROR, OP_JNZ, 1}, {T_ANDAND, OP_JZ, 0}};
enum { LOGICAL_LEVELS = sizeof logical_ops / sizeof logical_ops[0] };

/* The level indexes logical_ops, so '||' at 0 binds looser than '&&' at 1; past the table the
   binary operators take over. */
static void logical(struct compiler* c, size_t level) {
  if (level == LOGICAL_LEVELS) {
    binary(c, 1);
    return;
  }
  const struct logical_op* op = &logical_ops[level];
  logical(c, level + 1);
  while (c->token == op->token) {
    next(c);
    /* a || b becomes: a, OP_JNZ to T, b, OP_JNZ to T, push 0, jump to the end, T: push 1. No
       OP_POP is emitted for a, so the jump itself has to consume it. */
    int32_t first = emit_jump(c, op->decides);
    logical(c, level + 1);
    int32_t second = emit_jump(c, op->decides);
    emit1(c, OP_PUSHI, !op->decided);
    int32_t done = emit_jump(c, OP_JMP);
    /* Both operands decide the result the same way, so their jumps share one landing place. */
    patch(c, first);
    patch(c, second);
    emit1(c, OP_PUSHI, op->decided);
    /* Either path leaves one value, which serves as the left operand if another operator of this
       level follows. */
    patch(c, done);
  }
}

static void expression(struct compiler* c) { logical(c, 0); }

static void statement(struct compiler* c);

static void block(struct compiler* c) {
  expect(c, T_LBRACE);
  while (c->token != T_RBRACE) {
    /* Without this test the missing brace would be reported as a missing expression. */
    if (c->token == T_END) error(c, "expected %s, found %s", token_text(T_RBRACE), token_text(T_END));
    statement(c);
  }
  next(c);
}

static void if_statement(struct compiler* c) {
  next(c);
  expect(c, T_LPAREN);
  expression(c);
  expect(c, T_RPAREN);
  int32_t skip = emit_jump(c, OP_JZ);
  block(c);
  if (c->token != T_ELSE) {
    patch(c, skip);
    return;
  }
  next(c);
  /* Emitted before skip is patched, so that a false condition lands behind this jump, at the start
     of the else part. */
  int32_t done = emit_jump(c, OP_JMP);
  patch(c, skip);
  if (c->token == T_IF) {
    /* An "else if" is a nested if; once it is compiled, the patch below sends the outer true
       branch past the whole chain. */
    if_statement(c);
  } else {
    block(c);
  }
  patch(c, done);
}

static void assignment(struct compiler* c, const char* name, int declare) {
  int g = find_global(c, name);
  /* A second "let" of a known name reuses its slot and acts as an assignment. Variables live in
     one table, so a "let" inside a function creates a global too. */
  if (declare && g < 0) {
    if (c->nglobals >= VM_GLOBALS) error(c, "too many variables");
    /* The slot exists before the right side is compiled, so the new name can already appear there. */
    g = c->nglobals++;
    memcpy(c->globals[g], name, MAX_NAME);
  }
  if (g < 0) error(c, "unknown variable %s", name);
  expect(c, T_ASSIGN);
  expression(c);
  expect(c, T_SEMI);
  /* Comes after the expression, whose value it takes from the stack. */
  emit1(c, OP_STORE, g);
}

static void statement(struct compiler* c) {
  switch (c->token) {
    case T_LET: {
      next(c);
      if (c->token != T_NAME) error(c, "expected %s, found %s", token_text(T_NAME), token_text(c->token));
      char name[MAX_NAME];
      memcpy(name, c->name, sizeof name);
      next(c);
      assignment(c, name, 1);
      return;
    }
    case T_PRINT:
      next(c);
      expression(c);
      expect(c, T_SEMI);
      emit(c, OP_PRINT);
      return;
    case T_WHILE: {
      next(c);
      /* Taken before the condition, so that each round evaluates it again. */
      int32_t top = here(c);
      expect(c, T_LPAREN);
      expression(c);
      expect(c, T_RPAREN);
      int32_t exit = emit_jump(c, OP_JZ);
      block(c);
      emit1(c, OP_JMP, top);
      patch(c, exit);
      return;
    }
    case T_IF:
      if_statement(c);
      return;
    case T_RETURN:
      if (!c->in_function) error(c, "return outside a function");
      next(c);
      expression(c);
      expect(c, T_SEMI);
      emit(c, OP_RET);
      return;
    case T_MEM:
      /* The address is pushed before the value, the order OP_STOREX expects. */
      memory_address(c);
      expect(c, T_ASSIGN);
      expression(c);
      expect(c, T_SEMI);
      emit(c, OP_STOREX);
      return;
    case T_NAME: {
      /* An assignment, or an expression statement starting with a name. */
      const char* save_at = c->at;
      int save_line = c->line;
      char name[MAX_NAME];
      memcpy(name, c->name, sizeof name);
      next(c);
      if (c->token == T_ASSIGN) {
        assignment(c, name, 0);
        return;
      }
      /* One token of lookahead cannot tell "x = 1;" from "x + 1;". Scanning emits no code, so
         restoring the position, line, name and token is enough to parse the name again as an
         expression. */
      c->at = save_at;
      c->line = save_line;
      memcpy(c->name, name, sizeof name);
      c->token = T_NAME;
      expression(c);
      expect(c, T_SEMI);
      /* Drops the unused value, so that the stack does not grow with each such statement. */
      emit(c, OP_POP);
      return;
    }
    default:
      expression(c);
      expect(c, T_SEMI);
      emit(c, OP_POP);
  }
}

static void function(struct compiler* c) {
  if (c->in_function) error(c, "nested function");
  next(c);
  if (c->token != T_NAME) error(c, "expected %s, found %s", token_text(T_NAME), token_text(c->token));
  if (find_function(c, c->name) >= 0 || find_native(c->name) >= 0) error(c, "%s defined twice", c->name);
  if (c->nfunctions >= MAX_FUNCTIONS) error(c, "too many functions");
  /* The body is placed in line with the top-level code, which has to jump over it. */
  int32_t skip = emit_jump(c, OP_JMP);
  struct function* f = &c->functions[c->nfunctions++];
  memcpy(f->name, c->name, MAX_NAME);
  f->entry = here(c);
  f->arity = 0;
  next(c);
  expect(c, T_LPAREN);
  c->nparams = 0;
  while (c->token == T_NAME) {
    if (c->nparams >= MAX_PARAMS) error(c, "too many parameters");
    memcpy(c->params[c->nparams++], c->name, MAX_NAME);
    next(c);
    if (c->token != T_COMMA) break;
    next(c);
  }
  /* Set before the body is compiled, so that recursive calls are checked against the right number. */
  f->arity = c->nparams;
  expect(c, T_RPAREN);
  c->in_function = 1;
  block(c);
  c->in_function = 0;
  /* A body that runs to its end without "return" gives 0; after a final "return" these two
     instructions are not reached. */
  emit1(c, OP_PUSHI, 0);
  emit(c, OP_RET);
  patch(c, skip);
}

int compile(const char* source, struct program* prog, char* error_text, size_t error_size) {
  /* Static storage keeps this large state off the stack and its values defined after longjmp. It
     is shared between calls, so one compilation must end before another starts. */
  static struct compiler c;
  memset(&c, 0, sizeof c);
  c.at = source;
  c.line = 1;
  c.prog = prog;
  c.error = error_text;
  c.error_size = error_size;
  prog->length = 0;
  prog->nconsts = 0;
  /* Must precede the first scan, which can already fail. On failure prog holds whatever was
     emitted so far and should not be run. */
  if (setjmp(c.fail) != 0) return -1;
  next(&c);
  while (c.token != T_END) {
    if (c.token == T_FN) function(&c);
    else statement(&c);
  }
  emit(&c, OP_HALT);
  /* Runs after the last token, when a function defined anywhere in the source is known; names
     still missing are errors. */
  resolve_pending(&c);
  return 0;
}
