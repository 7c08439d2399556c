/* The two interpreters. Errors leave the loop with longjmp to the setjmp in
   the entry point, which reads the machine's state from memory only. */
#include <inttypes.h>
#include <setjmp.h>
#include <string.h>

#include "vm.h"

/* Runs code words on a 64-bit stack machine, either through a switch or through a table of
   handlers. An entry point clears a struct machine, calls setjmp and enters its loop, which counts
   a step, fetches the word at pc and carries it out with helpers that both loops share. A helper
   that finds a bad operand, stack or address calls fail, which jumps back to the entry point, and
   finish then copies out the result. pc moves only once an instruction has succeeded, so after an
   error it still marks the place where the run stopped. */
struct frame {
  size_t ret;
  size_t base;
  int argc;
};

/* All the state of one run. sp is the index of the next free stack slot and fp the number of
   active frames, so both are 0 when empty. Only the table loop reads running. */
struct machine {
  const struct program* prog;
  int64_t stack[VM_STACK];
  size_t sp;
  struct frame frames[VM_FRAMES];
  size_t fp;
  int64_t globals[VM_GLOBALS];
  int64_t memory[VM_MEMORY];
  size_t pc;
  uint64_t steps;
  uint64_t max_steps;
  int echo;
  int running;
  uint64_t trace;
  int printed;
  enum vm_status status;
  jmp_buf fail;
};

static const char* const opcode_names[OP_COUNT] = {
    [OP_HALT] = "halt",   [OP_PUSH] = "push",     [OP_PUSHI] = "pushi",   [OP_POP] = "pop",
    [OP_DUP] = "dup",     [OP_SWAP] = "swap",     [OP_OVER] = "over",     [OP_ROT] = "rot",
    [OP_ADD] = "add",     [OP_SUB] = "sub",       [OP_MUL] = "mul",       [OP_DIV] = "div",
    [OP_MOD] = "mod",     [OP_NEG] = "neg",       [OP_AND] = "and",       [OP_OR] = "or",
    [OP_XOR] = "xor",     [OP_NOT] = "not",       [OP_SHL] = "shl",       [OP_SHR] = "shr",
    [OP_SAR] = "sar",     [OP_EQ] = "eq",         [OP_NE] = "ne",         [OP_LT] = "lt",
    [OP_LE] = "le",       [OP_GT] = "gt",         [OP_GE] = "ge",         [OP_JMP] = "jmp",
    [OP_JZ] = "jz",       [OP_JNZ] = "jnz",       [OP_CALL] = "call",     [OP_RET] = "ret",
    [OP_LOAD] = "load",   [OP_STORE] = "store",   [OP_ARG] = "arg",       [OP_INC] = "inc",
    [OP_DEC] = "dec",     [OP_MIN] = "min",       [OP_MAX] = "max",       [OP_ABS] = "abs",
    [OP_NATIVE] = "native", [OP_PRINT] = "print", [OP_LOADX] = "loadx",   [OP_STOREX] = "storex",
};

const char* opcode_name(int op) {
  if (op < 0 || op >= OP_COUNT) return "?";
  return opcode_names[op];
}

/* Number of words after the opcode. Both loops and disassemble step by 1 plus this count, so it
   must agree with what each instruction reads: OP_CALL has a target and an argument count, and so
   spans 3 words. */
int opcode_operands(int op) {
  switch (op) {
    case OP_PUSH:
    case OP_PUSHI:
    case OP_JMP:
    case OP_JZ:
    case OP_JNZ:
    case OP_LOAD:
    case OP_STORE:
    case OP_ARG:
    case OP_NATIVE:
      return 1;
    case OP_CALL:
      return 2;
    default:
      return 0;
  }
}

const char* vm_status_text(enum vm_status status) {
  switch (status) {
    case VM_OK: return "ok";
    case VM_DIVIDE_BY_ZERO: return "divide by zero";
    case VM_STACK_OVERFLOW: return "stack overflow";
    case VM_STACK_UNDERFLOW: return "stack underflow";
    case VM_BAD_OPCODE: return "bad opcode";
    case VM_BAD_ADDRESS: return "bad address";
    case VM_STEP_LIMIT: return "step limit";
  }
  return "?";
}

static void fail(struct machine* m, enum vm_status status) __attribute__((noreturn));
static void fail(struct machine* m, enum vm_status status) {
  m->status = status;
  /* The 1 makes setjmp return nonzero, so the entry point skips its loop and goes on to finish.
     status has to be stored first, as nothing after longjmp runs. */
  longjmp(m->fail, 1);
}

static void push(struct machine* m, int64_t v) {
  if (m->sp >= VM_STACK) fail(m, VM_STACK_OVERFLOW);
  m->stack[m->sp++] = v;
}

static int64_t pop(struct machine* m) {
  if (m->sp == 0) fail(m, VM_STACK_UNDERFLOW);
  return m->stack[--m->sp];
}

/* Depth 0 is the top itself; depth 1 needs at least two values on the stack. */
static int64_t* peek(struct machine* m, size_t depth) {
  if (m->sp <= depth) fail(m, VM_STACK_UNDERFLOW);
  return &m->stack[m->sp - 1 - depth];
}

/* Counts from the instruction at pc, so it must be called before pc moves. An instruction cut off
   by the end of the code fails instead of reading past length. */
static int32_t operand(struct machine* m, size_t index) {
  size_t at = m->pc + 1 + index;
  if (at >= m->prog->length) fail(m, VM_BAD_ADDRESS);
  return m->prog->code[at];
}

static size_t target(struct machine* m, int32_t where) {
  if (where < 0 || (size_t)where >= m->prog->length) fail(m, VM_BAD_ADDRESS);
  return (size_t)where;
}

static size_t memory_index(struct machine* m, int64_t address) {
  if (address < 0 || address >= VM_MEMORY) fail(m, VM_BAD_ADDRESS);
  return (size_t)address;
}

/* FNV-1a over the value's bytes, least significant first, whatever the
   host's byte order. */
static uint64_t trace_value(uint64_t hash, int64_t value) {
  uint64_t v = (uint64_t)value;
  for (int i = 0; i < 8; ++i) {
    hash ^= (v >> (8 * i)) & 0xff;
    hash *= UINT64_C(0x100000001b3);
  }
  return hash;
}

/* The value goes into trace even when echo is 0, so a silent run can still be compared with one
   that prints. */
static void print_value(struct machine* m, int64_t v) {
  m->trace = trace_value(m->trace, v);
  m->printed++;
  if (m->echo) out("    %" PRId64 "\n", v);
}

static int64_t divide(struct machine* m, int64_t a, int64_t b, int remainder) {
  if (b == 0) fail(m, VM_DIVIDE_BY_ZERO);
  /* INT64_MIN / -1 doesn't fit in 64 bits and is undefined in C, so -1 is handled apart: the
     quotient is a negation that wraps, leaving INT64_MIN as it is, and the remainder is 0. */
  if (b == -1) return remainder ? 0 : (int64_t)(0 - (uint64_t)a);
  return remainder ? a % b : a / b;
}

/* The arguments stay where the caller pushed them and base marks the first: with sp 5 and argc 2,
   base is 3. argc is checked against sp so that the subtraction can't wrap. A full frame table is
   reported as a stack overflow. */
static void call(struct machine* m, size_t where, int argc, size_t ret) {
  if (m->fp >= VM_FRAMES) fail(m, VM_STACK_OVERFLOW);
  if (argc < 0 || (size_t)argc > m->sp) fail(m, VM_STACK_UNDERFLOW);
  m->frames[m->fp++] = (struct frame){.ret = ret, .base = m->sp - (size_t)argc, .argc = argc};
  m->pc = where;
}

/* The result is popped before sp goes back to base, which drops the arguments and what the callee
   left above them; the result then takes their place. With base 3 and sp 7, the caller goes on
   with sp 4. */
static void ret(struct machine* m) {
  if (m->fp == 0) fail(m, VM_BAD_ADDRESS);
  int64_t v = pop(m);
  struct frame f = m->frames[--m->fp];
  m->sp = f.base;
  push(m, v);
  m->pc = f.ret;
}

static int64_t argument(struct machine* m, int32_t index) {
  if (m->fp == 0) fail(m, VM_BAD_ADDRESS);
  const struct frame* f = &m->frames[m->fp - 1];
  if (index < 0 || index >= f->argc) fail(m, VM_BAD_ADDRESS);
  return m->stack[f->base + (size_t)index];
}

static void call_native(struct machine* m, int32_t index) {
  if (index < 0 || (size_t)index >= native_count) fail(m, VM_BAD_OPCODE);
  const struct native* n = &natives[index];
  /* The last argument is on top, so b is popped before a. A native that takes fewer than two gets
     0 for the rest. */
  int64_t b = n->arity > 1 ? pop(m) : 0;
  int64_t a = n->arity > 0 ? pop(m) : 0;
  push(m, n->fn(a, b));
}

static size_t global_slot(struct machine* m, int32_t slot) {
  if (slot < 0 || slot >= VM_GLOBALS) fail(m, VM_BAD_ADDRESS);
  return (size_t)slot;
}

static void step(struct machine* m) {
  if (m->pc >= m->prog->length) fail(m, VM_BAD_ADDRESS);
  /* Tested before the count goes up: a limit of 5000 lets 5000 instructions run and stops the next
     one with steps still 5000. */
  if (m->steps >= m->max_steps) fail(m, VM_STEP_LIMIT);
  m->steps++;
}

static void start(struct machine* m, const struct program* prog, uint64_t max_steps, int echo) {
  /* This also clears the jump buffer, so start has to come before setjmp. Only fail writes status,
     so a run that halts reports the 0 set here. */
  memset(m, 0, sizeof *m);
  m->prog = prog;
  m->max_steps = max_steps;
  m->echo = echo;
  m->running = 1;
  m->trace = UINT64_C(0xcbf29ce484222325);
}

/* Serves halted and failed runs alike. Operands popped before an error are gone, so top is what
   lay below them, or 0 if the stack is empty. */
static struct vm_result finish(const struct machine* m) {
  return (struct vm_result){
      .status = m->status,
      .pc = m->pc,
      .steps = m->steps,
      .top = m->sp > 0 ? m->stack[m->sp - 1] : 0,
      .trace = m->trace,
      .printed = m->printed,
  };
}

/* The switch interpreter: one dense switch over every opcode. */
static void __attribute__((noinline)) loop_switch(struct machine* m) {
  for (;;) {
    step(m);
    int32_t op = m->prog->code[m->pc];
    /* The default successor. A taken jump replaces it, and for OP_CALL it is the return address,
       pc + 3. */
    size_t next = m->pc + 1 + (size_t)(op >= 0 && op < OP_COUNT ? opcode_operands(op) : 0);
    int64_t a, b, c;
    switch (op) {
      case OP_HALT:
        return;
      case OP_PUSH: {
        int32_t k = operand(m, 0);
        if (k < 0 || (size_t)k >= m->prog->nconsts) fail(m, VM_BAD_ADDRESS);
        push(m, m->prog->consts[k]);
        break;
      }
      case OP_PUSHI: push(m, operand(m, 0)); break;
      case OP_POP: pop(m); break;
      case OP_DUP: push(m, *peek(m, 0)); break;
      case OP_SWAP: {
        int64_t* x = peek(m, 0);
        int64_t* y = peek(m, 1);
        c = *x; *x = *y; *y = c;
        break;
      }
      case OP_OVER: push(m, *peek(m, 1)); break;
      case OP_ROT:
        /* Brings the third value to the top: 1 2 3, with 3 on top, becomes 2 3 1. */
        c = pop(m); b = pop(m); a = pop(m);
        push(m, b); push(m, c); push(m, a);
        break;
      /* Arithmetic that can overflow goes through uint64_t, because signed overflow is undefined
         in C while unsigned wraps: 0x7fffffffffffffff + 1 gives INT64_MIN. */
      case OP_ADD: b = pop(m); a = pop(m); push(m, (int64_t)((uint64_t)a + (uint64_t)b)); break;
      case OP_SUB: b = pop(m); a = pop(m); push(m, (int64_t)((uint64_t)a - (uint64_t)b)); break;
      case OP_MUL: b = pop(m); a = pop(m); push(m, (int64_t)((uint64_t)a * (uint64_t)b)); break;
      case OP_DIV: b = pop(m); a = pop(m); push(m, divide(m, a, b, 0)); break;
      case OP_MOD: b = pop(m); a = pop(m); push(m, divide(m, a, b, 1)); break;
      case OP_NEG: a = pop(m); push(m, (int64_t)(0 - (uint64_t)a)); break;
      case OP_AND: b = pop(m); a = pop(m); push(m, a & b); break;
      case OP_OR: b = pop(m); a = pop(m); push(m, a | b); break;
      case OP_XOR: b = pop(m); a = pop(m); push(m, a ^ b); break;
      case OP_NOT: a = pop(m); push(m, ~a); break;
      /* Only the low six bits of the count are used, since C leaves a shift by 64 or more
         undefined: a count of 70 shifts by 6. */
      case OP_SHL: b = pop(m); a = pop(m); push(m, (int64_t)((uint64_t)a << (b & 63))); break;
      /* The unsigned shift brings in zeros, the signed one in OP_SAR copies of the sign bit: -16
         by 2 gives 4611686018427387900 here and -4 there. */
      case OP_SHR: b = pop(m); a = pop(m); push(m, (int64_t)((uint64_t)a >> (b & 63))); break;
      case OP_SAR: b = pop(m); a = pop(m); push(m, a >> (b & 63)); break;
      case OP_EQ: b = pop(m); a = pop(m); push(m, a == b); break;
      case OP_NE: b = pop(m); a = pop(m); push(m, a != b); break;
      case OP_LT: b = pop(m); a = pop(m); push(m, a < b); break;
      case OP_LE: b = pop(m); a = pop(m); push(m, a <= b); break;
      case OP_GT: b = pop(m); a = pop(m); push(m, a > b); break;
      case OP_GE: b = pop(m); a = pop(m); push(m, a >= b); break;
      case OP_JMP: next = target(m, operand(m, 0)); break;
      case OP_JZ:
        /* The value is popped either way, but the target is checked only when the jump is taken. */
        if (pop(m) == 0) next = target(m, operand(m, 0));
        break;
      case OP_JNZ:
        if (pop(m) != 0) next = target(m, operand(m, 0));
        break;
      case OP_CALL:
        /* Both operand reads fail with the same status, so the order in which C evaluates the
           arguments doesn't matter. call sets pc itself, hence continue: a break would overwrite
           it with next. */
        call(m, target(m, operand(m, 0)), operand(m, 1), next);
        continue;
      case OP_RET:
        ret(m);
        continue;
      case OP_LOAD: push(m, m->globals[global_slot(m, operand(m, 0))]); break;
      case OP_STORE: m->globals[global_slot(m, operand(m, 0))] = pop(m); break;
      case OP_ARG: push(m, argument(m, operand(m, 0))); break;
      case OP_INC: a = pop(m); push(m, (int64_t)((uint64_t)a + 1)); break;
      case OP_DEC: a = pop(m); push(m, (int64_t)((uint64_t)a - 1)); break;
      case OP_MIN: b = pop(m); a = pop(m); push(m, a < b ? a : b); break;
      case OP_MAX: b = pop(m); a = pop(m); push(m, a > b ? a : b); break;
      case OP_ABS: a = pop(m); push(m, a < 0 ? (int64_t)(0 - (uint64_t)a) : a); break;
      case OP_NATIVE: call_native(m, operand(m, 0)); break;
      case OP_PRINT: print_value(m, pop(m)); break;
      case OP_LOADX: a = pop(m); push(m, m->memory[memory_index(m, a)]); break;
      case OP_STOREX:
        b = pop(m); a = pop(m);
        m->memory[memory_index(m, a)] = b;
        break;
      default:
        fail(m, VM_BAD_OPCODE);
    }
    m->pc = next;
  }
}

struct vm_result vm_run_switch(const struct program* prog, uint64_t max_steps, int echo) {
  struct machine m;
  start(&m, prog, max_steps, echo);
  /* setjmp returns 0 at first and 1 when fail jumps back; both ways end in finish. */
  if (setjmp(m.fail) == 0) loop_switch(&m);
  return finish(&m);
}

/* The table interpreter: one handler per opcode, each moving pc itself. */
typedef void (*handler)(struct machine* m);

/* Reads the opcode at pc to learn its length, so a handler calls it last, and not at all if it has
   set pc itself. */
static void advance(struct machine* m) {
  m->pc += 1 + (size_t)opcode_operands(m->prog->code[m->pc]);
}

/* expr may use m, a and b. C runs the two initializers in order, so b, the right operand, comes
   off first, as in loop_switch. A failing expr, such as a division by zero, never reaches advance. */
#define BINARY(name, expr)                    \
  static void name(struct machine* m) {       \
    int64_t b = pop(m), a = pop(m);           \
    push(m, (expr));                          \
    advance(m);                               \
  }
#define UNARY(name, expr)                     \
  static void name(struct machine* m) {       \
    int64_t a = pop(m);                       \
    push(m, (expr));                          \
    advance(m);                               \
  }

BINARY(h_add, (int64_t)((uint64_t)a + (uint64_t)b))
BINARY(h_sub, (int64_t)((uint64_t)a - (uint64_t)b))
BINARY(h_mul, (int64_t)((uint64_t)a * (uint64_t)b))
BINARY(h_div, divide(m, a, b, 0))
BINARY(h_mod, divide(m, a, b, 1))
BINARY(h_and, a & b)
BINARY(h_or, a | b)
BINARY(h_xor, a ^ b)
BINARY(h_shl, (int64_t)((uint64_t)a << (b & 63)))
BINARY(h_shr, (int64_t)((uint64_t)a >> (b & 63)))
BINARY(h_sar, a >> (b & 63))
BINARY(h_eq, a == b)
BINARY(h_ne, a != b)
BINARY(h_lt, a < b)
BINARY(h_le, a <= b)
BINARY(h_gt, a > b)
BINARY(h_ge, a >= b)
BINARY(h_min, a < b ? a : b)
BINARY(h_max, a > b ? a : b)
UNARY(h_neg, (int64_t)(0 - (uint64_t)a))
UNARY(h_not, ~a)
UNARY(h_inc, (int64_t)((uint64_t)a + 1))
UNARY(h_dec, (int64_t)((uint64_t)a - 1))
UNARY(h_abs, a < 0 ? (int64_t)(0 - (uint64_t)a) : a)
UNARY(h_loadx, m->memory[memory_index(m, a)])

static void h_halt(struct machine* m) { m->running = 0; }
static void h_push(struct machine* m) {
  int32_t k = operand(m, 0);
  if (k < 0 || (size_t)k >= m->prog->nconsts) fail(m, VM_BAD_ADDRESS);
  push(m, m->prog->consts[k]);
  advance(m);
}
static void h_pushi(struct machine* m) { push(m, operand(m, 0)); advance(m); }
static void h_pop(struct machine* m) { pop(m); advance(m); }
static void h_dup(struct machine* m) { push(m, *peek(m, 0)); advance(m); }
static void h_over(struct machine* m) { push(m, *peek(m, 1)); advance(m); }
static void h_swap(struct machine* m) {
  int64_t* x = peek(m, 0);
  int64_t* y = peek(m, 1);
  int64_t t = *x;
  *x = *y;
  *y = t;
  advance(m);
}
static void h_rot(struct machine* m) {
  int64_t c = pop(m), b = pop(m), a = pop(m);
  push(m, b);
  push(m, c);
  push(m, a);
  advance(m);
}
static void h_jmp(struct machine* m) { m->pc = target(m, operand(m, 0)); }
/* A taken jump must not advance as well, as that would add the length of whatever stands at the
   target. */
static void h_jz(struct machine* m) {
  if (pop(m) == 0) m->pc = target(m, operand(m, 0));
  else advance(m);
}
static void h_jnz(struct machine* m) {
  if (pop(m) != 0) m->pc = target(m, operand(m, 0));
  else advance(m);
}
static void h_call(struct machine* m) {
  /* The return address lies past the opcode and its two operands, the same value as next in
     loop_switch. */
  call(m, target(m, operand(m, 0)), operand(m, 1), m->pc + 3);
}
static void h_ret(struct machine* m) { ret(m); }
static void h_load(struct machine* m) {
  push(m, m->globals[global_slot(m, operand(m, 0))]);
  advance(m);
}
static void h_store(struct machine* m) {
  m->globals[global_slot(m, operand(m, 0))] = pop(m);
  advance(m);
}
static void h_arg(struct machine* m) { push(m, argument(m, operand(m, 0))); advance(m); }
static void h_native(struct machine* m) { call_native(m, operand(m, 0)); advance(m); }
static void h_print(struct machine* m) { print_value(m, pop(m)); advance(m); }
static void h_storex(struct machine* m) {
  int64_t b = pop(m), a = pop(m);
  m->memory[memory_index(m, a)] = b;
  advance(m);
}

/* Indexed by opcode. Every slot has to be filled, because loop_table checks only the range and
   would call a null pointer at a gap. */
static const handler handlers[OP_COUNT] = {
    [OP_HALT] = h_halt,   [OP_PUSH] = h_push,     [OP_PUSHI] = h_pushi,   [OP_POP] = h_pop,
    [OP_DUP] = h_dup,     [OP_SWAP] = h_swap,     [OP_OVER] = h_over,     [OP_ROT] = h_rot,
    [OP_ADD] = h_add,     [OP_SUB] = h_sub,       [OP_MUL] = h_mul,       [OP_DIV] = h_div,
    [OP_MOD] = h_mod,     [OP_NEG] = h_neg,       [OP_AND] = h_and,       [OP_OR] = h_or,
    [OP_XOR] = h_xor,     [OP_NOT] = h_not,       [OP_SHL] = h_shl,       [OP_SHR] = h_shr,
    [OP_SAR] = h_sar,     [OP_EQ] = h_eq,         [OP_NE] = h_ne,         [OP_LT] = h_lt,
    [OP_LE] = h_le,       [OP_GT] = h_gt,         [OP_GE] = h_ge,         [OP_JMP] = h_jmp,
    [OP_JZ] = h_jz,       [OP_JNZ] = h_jnz,       [OP_CALL] = h_call,     [OP_RET] = h_ret,
    [OP_LOAD] = h_load,   [OP_STORE] = h_store,   [OP_ARG] = h_arg,       [OP_INC] = h_inc,
    [OP_DEC] = h_dec,     [OP_MIN] = h_min,       [OP_MAX] = h_max,       [OP_ABS] = h_abs,
    [OP_NATIVE] = h_native, [OP_PRINT] = h_print, [OP_LOADX] = h_loadx,   [OP_STOREX] = h_storex,
};

static void __attribute__((noinline)) loop_table(struct machine* m) {
  /* Only h_halt ends the loop this way, leaving pc on the halt instruction as loop_switch does;
     errors leave by longjmp. */
  while (m->running) {
    step(m);
    int32_t op = m->prog->code[m->pc];
    if (op < 0 || op >= OP_COUNT) fail(m, VM_BAD_OPCODE);
    handlers[op](m);
  }
}

struct vm_result vm_run_table(const struct program* prog, uint64_t max_steps, int echo) {
  struct machine m;
  start(&m, prog, max_steps, echo);
  if (setjmp(m.fail) == 0) loop_table(&m);
  return finish(&m);
}

/* limit counts instructions, not words. Nothing is executed, so an unknown opcode is shown as ?
   without operands and the walk goes on at the next word. */
void disassemble(const struct program* prog, size_t limit) {
  size_t pc = 0;
  for (size_t n = 0; n < limit && pc < prog->length; ++n) {
    int32_t op = prog->code[pc];
    int count = op >= 0 && op < OP_COUNT ? opcode_operands(op) : 0;
    out("    %04zu %-6s", pc, opcode_name(op));
    for (int i = 0; i < count && pc + 1 + (size_t)i < prog->length; ++i)
      out(" %" PRId32, prog->code[pc + 1 + (size_t)i]);
    out("\n");
    pc += 1 + (size_t)count;
  }
}
