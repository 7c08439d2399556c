/* Compiles a set of programs, runs each with both interpreters and prints
   what they did; the output is the same on every machine. */
#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "vm.h"

/* Runs a set of programs through both interpreters and checks that they end in the same state.
   Compiled sources and hand-written code arrays are put into the one shared prog, which is run
   twice and compared field by field; sources that ought to be refused just have their error
   printed. All text but the last line goes through out, which also folds it into output_hash, so
   one number stands for the whole output. main adds up the disagreements and returns 1 if there
   are any. */
static uint64_t output_hash = UINT64_C(0xcbf29ce484222325);

/* Text longer than 511 characters is cut by vsnprintf, and the hash and stdout both get the cut
   text. A formatting error prints and hashes nothing. */
void out(const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  for (const char* p = text; *p; ++p) {
    output_hash ^= (unsigned char)*p;
    output_hash *= UINT64_C(0x100000001b3);
  }
  fputs(text, stdout);
}

uint64_t out_hash(void) { return output_hash; }

static int64_t n_gcd(int64_t a, int64_t b) {
  /* Magnitudes are unsigned because -INT64_MIN doesn't fit in int64_t. */
  uint64_t x = a < 0 ? 0 - (uint64_t)a : (uint64_t)a;
  uint64_t y = b < 0 ? 0 - (uint64_t)b : (uint64_t)b;
  /* gcd(1071, 462) goes through the remainders 147, 21 and 0 and gives 21. If x is the smaller,
     the first round just swaps the two. */
  while (y != 0) {
    uint64_t t = x % y;
    x = y;
    y = t;
  }
  return (int64_t)x;
}

static int64_t n_isqrt(int64_t a, int64_t b) {
  (void)b;
  if (a <= 0) return 0;
  /* bit is lowered to the largest power of 4 not above x, and each round then settles one bit of
     the root. For a = 10, bit 4 turns x into 6 and r into 4; then bit 1 finds 6 >= 5 and turns x
     into 1 and r into 3, the result. */
  uint64_t x = (uint64_t)a, r = 0, bit = UINT64_C(1) << 62;
  while (bit > x) bit >>= 2;
  while (bit != 0) {
    if (x >= r + bit) {
      x -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return (int64_t)r;
}

static int64_t n_popcount(int64_t a, int64_t b) {
  (void)b;
  return __builtin_popcountll((unsigned long long)a);
}

static int64_t n_clz(int64_t a, int64_t b) {
  (void)b;
  /* __builtin_clzll is undefined for 0, so that case is answered here. */
  return a == 0 ? 64 : __builtin_clzll((unsigned long long)a);
}

static int64_t n_rotl(int64_t a, int64_t b) {
  unsigned n = (unsigned)b & 63;
  uint64_t x = (uint64_t)a;
  /* With n = 0 the right shift would be by 64, which C leaves undefined. Rotating
     0x8000000000000001 by 4 gives 0x10 | 0x8, which is 0x18. */
  return (int64_t)(n == 0 ? x : (x << n) | (x >> (64 - n)));
}

static int64_t n_udiv(int64_t a, int64_t b) {
  /* Both values are taken as unsigned, so udiv(-1, 10) gives 1844674407370955161. A zero divisor
     gives 0, unlike OP_DIV, which stops the run. */
  return b == 0 ? 0 : (int64_t)((uint64_t)a / (uint64_t)b);
}

/* The operand of OP_NATIVE is an index into this table. The number is how many values call_native
   pops; functions with 1 still have a parameter b, so that all share one signature. */
const struct native natives[] = {
    {"gcd", 2, n_gcd},   {"isqrt", 1, n_isqrt}, {"popcount", 1, n_popcount},
    {"clz", 1, n_clz},   {"rotl", 2, n_rotl},   {"udiv", 2, n_udiv},
};
const size_t native_count = sizeof natives / sizeof natives[0];

struct source {
  const char* name;
  const char* text;
  int echo;
  uint64_t max_steps; /* 0: the default */
};

/* In fib_loop a ends as the 90th Fibonacci number, 2880067194370816120, which still fits in 64
   bits. In quicksort qs calls halves before its definition, so the compiler has to accept forward
   calls. The last four have echo 0, so what they print shows only in trace and the printed count;
   spin has no end of its own and a limit of 5000 steps. */
static const struct source sources[] = {
    {"fib_loop",
     "let n = 90; let a = 0; let b = 1;\n"
     "while (n > 0) { let t = a + b; a = b; b = t; n = n - 1; }\n"
     "print a;\n",
     1, 0},
    {"fib_rec",
     "fn fib(n) { if (n < 2) { return n; } return fib(n - 1) + fib(n - 2); }\n"
     "print fib(15);\n",
     1, 0},
    {"sieve",
     "let limit = 400; let i = 2;\n"
     "while (i < limit) { mem[i] = 1; i = i + 1; }\n"
     "i = 2;\n"
     "while (i * i < limit) {\n"
     "  if (mem[i]) { let j = i * i; while (j < limit) { mem[j] = 0; j = j + i; } }\n"
     "  i = i + 1;\n"
     "}\n"
     "let count = 0; let sum = 0; i = 2;\n"
     "while (i < limit) { if (mem[i]) { count = count + 1; sum = sum + i; } i = i + 1; }\n"
     "print count; print sum;\n",
     1, 0},
    {"collatz",
     "let best = 0; let best_start = 0; let start = 1;\n"
     "while (start < 200) {\n"
     "  let x = start; let len = 1;\n"
     "  while (x != 1) { if (x % 2 == 0) { x = x / 2; } else { x = 3 * x + 1; } len = len + 1; }\n"
     "  if (len > best) { best = len; best_start = start; }\n"
     "  start = start + 1;\n"
     "}\n"
     "print best_start; print best;\n",
     1, 0},
    {"natives",
     "print gcd(1071, 462); print gcd(-48, 180); print isqrt(1000000007);\n"
     "print isqrt(0x7fffffffffffffff); print popcount(0xdeadbeefcafef00d);\n"
     "print clz(1); print clz(0x00f0000000000000); print rotl(0x8000000000000001, 4);\n"
     "print udiv(-1, 10); print udiv(0xfedcba9876543210, 0x12345);\n",
     1, 0},
    {"powmod",
     "fn powmod(b, e, m) {\n"
     "  let r = 1; let x = b % m; let k = e;\n"
     "  while (k > 0) { if (k & 1) { r = r * x % m; } x = x * x % m; k = k >> 1; }\n"
     "  return r;\n"
     "}\n"
     "print powmod(3, 200, 1000000007); print powmod(2, 62, 1000000009);\n"
     "print powmod(7, 0, 13); print powmod(123456789, 987654321, 998244353);\n",
     1, 0},
    {"hash",
     "let x = 0x853c49e6748fea9b; let i = 0; let acc = 0;\n"
     "while (i < 300) {\n"
     "  x = x * 6364136223846793005 + 1442695040888963407;\n"
     "  acc = acc ^ (x >> 17) ^ (x << 5); i = i + 1;\n"
     "}\n"
     "print x; print acc; print (acc >> 60) & 15; print -acc % 1000003; print acc / -977;\n",
     1, 0},
    {"logic",
     "let a = 5; let b = 0; let calls = 0;\n"
     "fn bump(v) { calls = calls + 1; return v; }\n"
     "print a && bump(b); print b && bump(a); print a || bump(0); print b || bump(7);\n"
     "print calls; print !a; print !b; print ~a; print -a / 2; print -a % 3;\n"
     "print (1 << 40) | 3; print -1 >> 70; print 6 ^ 3; print 12 & 10 | 1;\n"
     "print 3 < 4 == 1; print 2 >= 3; print 0x7fffffffffffffff + 1;\n",
     1, 0},
    {"quicksort",
     "let seed = 12345; let n = 120; let i = 0;\n"
     "while (i < n) { seed = (seed * 1103515245 + 12345) % 2147483648; mem[i] = seed % 10000; i = i + 1; }\n"
     "fn part(lo, hi) {\n"
     "  let pivot = mem[(lo + hi) / 2]; let pi = lo - 1; let pj = hi + 1;\n"
     "  while (1) {\n"
     "    pi = pi + 1; while (mem[pi] < pivot) { pi = pi + 1; }\n"
     "    pj = pj - 1; while (mem[pj] > pivot) { pj = pj - 1; }\n"
     "    if (pi >= pj) { return pj; }\n"
     "    let tmp = mem[pi]; mem[pi] = mem[pj]; mem[pj] = tmp;\n"
     "  }\n"
     "}\n"
     "fn qs(lo, hi) { if (lo < hi) { halves(lo, hi, part(lo, hi)); } return 0; }\n"
     "fn halves(lo, hi, m) { qs(lo, m); qs(m + 1, hi); return 0; }\n"
     "qs(0, n - 1);\n"
     "let sorted = 1; let check = 0; i = 1;\n"
     "while (i < n) { if (mem[i - 1] > mem[i]) { sorted = 0; } check = check + mem[i] * i; i = i + 1; }\n"
     "print sorted; print mem[0]; print mem[n - 1]; print check;\n",
     1, 0},
    {"divide_by_zero", "let z = 0; print 10 / (z * 3);\n", 0, 0},
    {"runaway", "fn f(n) { return f(n + 1); }\nprint f(0);\n", 0, 0},
    {"spin", "let k = 0;\nwhile (1) { k = k + 1; }\n", 0, 5000},
    {"bad_memory", "print 1; print mem[600];\n", 0, 0},
};

struct broken_source {
  const char* name;
  const char* text;
};

/* If compile accepts one of these, only the printed line changes: run_broken doesn't add to the
   disagreements, so the exit status stays the same. */
static const struct broken_source broken[] = {
    {"missing_expression", "let x = ;\n"},
    {"unknown_variable", "let a = 1;\n\nprint a + y;\n"},
    {"wrong_arguments", "fn f(a) { return a; }\nprint f(1, 2);\n"},
    {"unclosed_block", "while (1) { print 1;\n"},
    {"huge_number", "let x = 99999999999999999999;\n"},
    {"bad_character", "let x = 1 $ 2;\n"},
    {"return_outside", "return 3;\n"},
    {"native_arguments", "print gcd(4);\n"},
    {"undefined_function", "print 1;\nprint g(2);\n"},
    {"late_arguments", "print h(1);\nfn h(a, b) { return a + b; }\n"},
};

enum { MAX_STEPS = 200000 };

/* pc and steps count too, so after an error both loops must have stopped at the same instruction. */
static int same(const struct vm_result* a, const struct vm_result* b) {
  return a->status == b->status && a->pc == b->pc && a->steps == b->steps && a->top == b->top &&
         a->trace == b->trace && a->printed == b->printed;
}

static void report(const char* how, const struct vm_result* r) {
  out("  %-6s %-15s pc=%zu steps=%" PRIu64 " top=%" PRId64 " printed=%d trace=%016" PRIx64 "\n", how,
      vm_status_text(r->status), r->pc, r->steps, r->top, r->printed, r->trace);
}

/* Overwritten by each compile and by run_assembled; run_both runs whatever was put here last. */
static struct program prog;

/* Runs prog with both interpreters and reports; returns 1 when they
   disagree. */
static int run_both(uint64_t limit, int echo) {
  struct vm_result s = vm_run_switch(&prog, limit, echo);
  /* Echo is 0 here so that printed values appear once; trace and printed still cover them. */
  struct vm_result t = vm_run_table(&prog, limit, 0);
  report("switch", &s);
  if (same(&s, &t)) return 0;
  report("table", &t);
  out("  the interpreters disagree\n");
  return 1;
}

static int run_sources(void) {
  int disagreements = 0;
  for (size_t i = 0; i < sizeof sources / sizeof sources[0]; ++i) {
    char error[128];
    out("program %s\n", sources[i].name);
    if (compile(sources[i].text, &prog, error, sizeof error) != 0) {
      out("  compile error: %s\n", error);
      /* A source that fails to compile counts as a disagreement, so main returns 1. */
      disagreements++;
      continue;
    }
    out("  code %zu words, %zu constants\n", prog.length, prog.nconsts);
    uint64_t limit = sources[i].max_steps != 0 ? sources[i].max_steps : MAX_STEPS;
    disagreements += run_both(limit, sources[i].echo);
  }
  return disagreements;
}

static void run_broken(void) {
  for (size_t i = 0; i < sizeof broken / sizeof broken[0]; ++i) {
    char error[128];
    int status = compile(broken[i].text, &prog, error, sizeof error);
    out("broken %s: %s\n", broken[i].name, status == 0 ? "compiled" : error);
  }
}

/* Programs the compiler cannot write: the stack shuffles and a bad opcode. */
static int run_assembled(void) {
  /* Prints 7, 31, -6, 4611686018427387900 and -4, then halts with 1 on top. At the start 7 -3 11
     is rotated to -3 11 7, OVER pushes 11, SWAP puts 7 on top, and MIN of 11 and 7 leaves 7. */
  static const int32_t shuffle[] = {
      OP_PUSHI, 7,   OP_PUSHI, -3,  OP_PUSHI, 11, OP_ROT,   OP_OVER,  OP_SWAP,  OP_MIN,
      OP_PRINT, OP_MAX, OP_PUSHI, -20, OP_ABS, OP_ADD, OP_PRINT, OP_PUSHI, -5, OP_INC,
      OP_DEC,   OP_DEC, OP_PRINT, OP_PUSHI, -16, OP_PUSHI, 2, OP_SHR, OP_PRINT, OP_PUSHI,
      -16,      OP_PUSHI, 2, OP_SAR, OP_PRINT, OP_PUSHI, 1, OP_HALT,
  };
  /* Stops at word 5, where 99 is no opcode, after 4 steps and with 3 on top. */
  static const int32_t bad[] = {OP_PUSHI, 1, OP_PUSHI, 2, OP_ADD, 99, OP_HALT};
  /* ADD pops the 1 and fails on its second pop, so the stack is empty and top is reported as 0. */
  static const int32_t underflow[] = {OP_PUSHI, 1, OP_ADD, OP_HALT};
  /* The jump is taken, but 5000 is past the 5 words of code, so pc stays at 2. */
  static const int32_t wild_jump[] = {OP_PUSHI, 0, OP_JZ, 5000, OP_HALT};
  static const struct {
    const char* name;
    const int32_t* code;
    size_t length;
  } assembled[] = {
      {"shuffle", shuffle, sizeof shuffle / sizeof shuffle[0]},
      {"bad_opcode", bad, sizeof bad / sizeof bad[0]},
      {"underflow", underflow, sizeof underflow / sizeof underflow[0]},
      {"wild_jump", wild_jump, sizeof wild_jump / sizeof wild_jump[0]},
  };
  int disagreements = 0;
  for (size_t i = 0; i < sizeof assembled / sizeof assembled[0]; ++i) {
    /* Drops the constants of the program before, as these arrays bring none. */
    memset(&prog, 0, sizeof prog);
    memcpy(prog.code, assembled[i].code, assembled[i].length * sizeof prog.code[0]);
    prog.length = assembled[i].length;
    out("assembled %s\n", assembled[i].name);
    disagreements += run_both(MAX_STEPS, 1);
  }
  return disagreements;
}

/* Mixed variadic arguments: ints, 64-bit integers, doubles, strings. */
static uint64_t mix_list(const char* types, va_list ap) {
  uint64_t h = 0x9e3779b97f4a7c15u;
  for (const char* t = types; *t; ++t) {
    uint64_t v = 0;
    /* Each letter has to name the type the argument has after promotion: a char passed to a
       variadic function arrives as int. */
    switch (*t) {
      case 'i': v = (uint64_t)(int64_t)va_arg(ap, int); break;
      case 'l': v = (uint64_t)va_arg(ap, long long); break;
      case 'd': {
        double d = va_arg(ap, double);
        /* 2.5 becomes 2500. The step through int64_t is needed because converting a negative
           double straight to an unsigned type is undefined. */
        v = (uint64_t)(int64_t)(d * 1000.0);
        break;
      }
      case 's':
        for (const char* s = va_arg(ap, const char*); *s; ++s) v = v * 31 + (unsigned char)*s;
        break;
      case 'c': v = (unsigned char)va_arg(ap, int); break;
      default: return 0;
    }
    h = (h ^ v) * UINT64_C(0xbf58476d1ce4e5b9);
    h ^= h >> 31;
  }
  return h;
}

static uint64_t mix(const char* types, ...) {
  va_list ap, again;
  va_start(ap, types);
  /* The copy has to be made before the first walk, because mix_list uses up ap. Both walks must
     give the same hash, or the result is 0. */
  va_copy(again, ap);
  uint64_t first = mix_list(types, ap);
  uint64_t second = mix_list(types, again);
  va_end(again);
  va_end(ap);
  return first == second ? first : 0;
}

static void run_varargs(void) {
  out("varargs %016" PRIx64 "\n", mix("ildsc", -7, (long long)1 << 40, 2.5, "text", 'z'));
  out("varargs %016" PRIx64 "\n", mix("dldldi", 0.125, -1LL, -3.75, 0x123456789abLL, 1e6, 42));
  /* Nine values after the type string are more than the usual 64-bit calling conventions pass in
     registers, so the last ones come from the stack. */
  out("varargs %016" PRIx64 "\n", mix("iiiiiiiil", 1, 2, 3, 4, 5, 6, 7, 8, 9LL));
  /* Gives [   42] [-42  ] [003.1] [beef] [q] [str] [%] [-1234567890123]. */
  out("format [%5d] [%-5d] [%05.1f] [%x] [%c] [%s] [%%] [%lld]\n", 42, -42, 3.14159, 0xbeefu, 'q', "str",
      -1234567890123LL);
}

int main(void) {
  int disagreements = run_sources();
  disagreements += run_assembled();
  run_broken();
  run_varargs();
  char error[128];
  /* Compiled again because prog no longer holds fib_rec after the other runs. The index depends on
     the order of sources. */
  if (compile(sources[1].text, &prog, error, sizeof error) == 0) {
    out("disassembly of %s\n", sources[1].name);
    disassemble(&prog, 12);
  }
  out("disagreements %d\n", disagreements);
  /* Goes through printf rather than out, so this line isn't part of the hash it shows. */
  printf("output hash %016" PRIx64 "\n", out_hash());
  return disagreements == 0 ? 0 : 1;
}
