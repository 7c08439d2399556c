/* A small stack machine: its instruction set, the two interpreters (a
   switch and a table of handlers) and the compiler of its source language. */
#ifndef VM_H
#define VM_H

#include <stddef.h>
#include <stdint.h>

enum opcode {
  OP_HALT,
  OP_PUSH,   /* operand: index into the constant pool */
  OP_PUSHI,  /* operand: small immediate */
  OP_POP,
  OP_DUP,
  OP_SWAP,
  OP_OVER,
  OP_ROT,
  OP_ADD,
  OP_SUB,
  OP_MUL,
  OP_DIV,
  OP_MOD,
  OP_NEG,
  OP_AND,
  OP_OR,
  OP_XOR,
  OP_NOT,
  OP_SHL,
  OP_SHR,
  OP_SAR,
  OP_EQ,
  OP_NE,
  OP_LT,
  OP_LE,
  OP_GT,
  OP_GE,
  OP_JMP,    /* operand: target */
  OP_JZ,     /* operand: target */
  OP_JNZ,    /* operand: target */
  OP_CALL,   /* operands: target, argument count */
  OP_RET,
  OP_LOAD,   /* operand: global slot */
  OP_STORE,  /* operand: global slot */
  OP_ARG,    /* operand: argument index in the current frame */
  OP_INC,
  OP_DEC,
  OP_MIN,
  OP_MAX,
  OP_ABS,
  OP_NATIVE, /* operand: native function index */
  OP_PRINT,
  OP_LOADX,  /* indexed load from the array memory */
  OP_STOREX, /* indexed store: address, value */
  OP_COUNT
};

enum vm_status {
  VM_OK,
  VM_DIVIDE_BY_ZERO,
  VM_STACK_OVERFLOW,
  VM_STACK_UNDERFLOW,
  VM_BAD_OPCODE,
  VM_BAD_ADDRESS,
  VM_STEP_LIMIT
};

enum { VM_STACK = 256, VM_FRAMES = 64, VM_GLOBALS = 64, VM_MEMORY = 512, VM_CONSTS = 64 };

struct program {
  const char* name;
  int32_t code[1024];
  size_t length;
  int64_t consts[VM_CONSTS];
  size_t nconsts;
};

struct vm_result {
  enum vm_status status;
  size_t pc;      /* where it stopped */
  uint64_t steps; /* instructions executed */
  int64_t top;    /* value on top of the stack at the end, 0 if none */
  uint64_t trace; /* hash of every value printed */
  int printed;    /* how many values were printed */
};

typedef int64_t (*native_fn)(int64_t a, int64_t b);

struct native {
  const char* name;
  int arity;
  native_fn fn;
};

extern const struct native natives[];
extern const size_t native_count;

const char* opcode_name(int op);
int opcode_operands(int op);
const char* vm_status_text(enum vm_status status);

/* Both run the program from its first instruction for at most max_steps
   instructions; they must agree on every program. */
struct vm_result vm_run_switch(const struct program* prog, uint64_t max_steps, int echo);
struct vm_result vm_run_table(const struct program* prog, uint64_t max_steps, int echo);

/* Compiles source text into prog; returns 0, or -1 with a message in error. */
int compile(const char* source, struct program* prog, char* error, size_t error_size);

/* Formats into the shared output log and adds the text to its hash. */
void out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
uint64_t out_hash(void);

void disassemble(const struct program* prog, size_t limit);

#endif
