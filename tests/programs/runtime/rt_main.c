/* Thread-local data, exit handlers, sorting callbacks and floating-point
   formatting; prints the same on every machine. */
#include <errno.h>
#include <float.h>
#include <inttypes.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime.h"

/* Runs the checks in a fixed order and prints their results as text to compare. main registers the
   exit handlers first, then exercises thread-local data, sorting and number formatting; the
   handlers run after it returns. They share exit_order and exit_count, from which the last one to
   run judges the order. */
static int exit_order[4];
static int exit_count;

static void record_exit(int which) {
  exit_order[exit_count++] = which;
  printf("exit handler %d\n", which);
}
static void on_exit_1(void) {
  record_exit(1);
  /* Registered first, so run last: its own call has already raised exit_count to 3, after handlers
     3 and 2 filled the first two places. */
  printf("exit handlers in reverse order %d\n", exit_count == 3 && exit_order[0] == 3 && exit_order[1] == 2);
}
static void on_exit_2(void) { record_exit(2); }
static void on_exit_3(void) { record_exit(3); }

static void thread_locals(void) {
  printf("-- thread-local\n");
  printf("main counter %d big %016" PRIx64 " zero %d name %s local %" PRIu64 "\n", tls_counter, tls_big, tls_zero,
         tls_name, tls_local_summary());
  *tls_counter_address() += 5;
  tls_zero = 9;
  strcpy(tls_name, "changed");
  tls_local_bump(2);
  /* The counter is now 105. The address comparison checks that a function in another file reaches
     this thread's copy and not a different one. */
  printf("main counter %d zero %d name %s local %" PRIu64 " same address %d\n", tls_counter, tls_zero, tls_name,
         tls_local_summary(), tls_counter_address() == &tls_counter);
  int wrong = tls_threads();
  printf("workers that saw wrong values %d\n", wrong);
  /* The workers change variables of the same names, but main must still see its own values:
     counter 105, zero 9 and name "changed". */
  printf("main after workers counter %d zero %d name %s local %" PRIu64 "\n", tls_counter, tls_zero, tls_name,
         tls_local_summary());
}

/* Values whose text is exact in every format below. */
static volatile double values[] = {
    0.1, 1.0 / 3.0, 2.0 / 3.0, 1e-310, DBL_MAX, DBL_MIN, -0.0, 123456789.125, 5e-324, 1e22, 0.5, -2.75, 100.0,
};

static void formatting(void) {
  printf("-- formatting\n");
  for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
    double v = values[i];
    /* %.3f would write DBL_MAX with over 300 digits, so values from 1e100 up are replaced by 0.0
       in that column. */
    printf("%.17g | %.6e | %.3f | %a | %g | %10.4g|\n", v, v, v < 1e100 ? v : 0.0, v, v, v);
  }
  printf("inf %f %e %g; nan %f; signs %+d %+.1f % d\n", HUGE_VAL, -HUGE_VAL, HUGE_VAL, fabs(NAN), 5, 2.25, 7);
  printf("isnan %d isinf %d signbit(-0) %d fpclassify subnormal %d\n", isnan(NAN), isinf(-HUGE_VAL),
         signbit(-0.0) != 0, fpclassify(1e-310) == FP_SUBNORMAL);

  static const char* const texts[] = {"0.1", "1e-5", "0x1.8p3", "-12.5e2", "inf", "1e400", "2.2250738585072011e-308",
                                      "12abc", "  +7.5"};
  for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
    char* end;
    /* strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
       leak into the next line. */
    errno = 0;
    double d = strtod(texts[i], &end);
    printf("strtod %-24s %a rest '%s' %s\n", texts[i], d, end, errno == ERANGE ? "range" : "ok");
  }

  float f = 1.1f;
  float g = f * 3.0f;
  /* 1.1f * 3.0f lies halfway between two floats and rounds to the even one, a step above 3.3f, so
     the comparison gives 0. */
  printf("float %.9g %.9g %a %d\n", (double)f, (double)g, (double)g, g == 3.3f);

  /* This is -(2^53 + 1), which a double cannot hold; it rounds to -9007199254740992. ubig is 2^64
     - 1024 and rounds up to 2^64. Volatile keeps these conversions at run time. */
  volatile int64_t big = INT64_C(-9007199254740993);
  volatile uint64_t ubig = UINT64_C(18446744073709550592);
  /* Just below 2^63, so both the negated signed conversion and the unsigned one are in range. */
  volatile double dd = 9.2233720368547e18;
  printf("convert %.1f %.1f %" PRId64 " %" PRIu64 " %.9g\n", (double)big, (double)ubig, (int64_t)-dd,
         (uint64_t)dd, (double)(float)ubig);

  volatile double s = 2.0;
  printf("sqrt %.17g floor %.1f ceil %.1f trunc %.1f round %.1f fmod %.17g\n", sqrt(s), floor(-2.5), ceil(-2.5),
         trunc(-2.5), round(-2.5), fmod(10.0, 3.3));
  int e;
  /* 1536 splits into 0.75 and exponent 11; ldexp(0.75, 11) below puts it together again. */
  double m = frexp(1536.0, &e);
  printf("frexp %.17g %d ldexp %.17g %a\n", m, e, ldexp(0.75, 11), ldexp(1.0, -1074));
  printf("exp %.10g log %.10g sin %.10g cos %.10g pow %.10g atan2 %.10g hypot %.12g\n", exp(1.0), log(10.0),
         sin(1.0), cos(2.0), pow(2.0, 0.5), atan2(1.0, -1.0), hypot(3.0, 4.0));

  long double ld = 1;
  /* 1.5 to the tenth is 57.6650390625, exact in a long double and in ten decimals. */
  for (int i = 0; i < 10; ++i) ld = ld * 3 / 2;
  printf("long double %.10Lf %.3Lf\n", ld, ld / 7 * 7);

  char buf[64];
  int n = snprintf(buf, sizeof buf, "%*d|%-*s|%.*f", 6, -42, 5, "ab", 2, 3.14159);
  printf("snprintf %d '%s'\n", n, buf);
  /* Room for four characters and the terminator: buf holds "over", while n is 11, the length of
     the whole text. */
  n = snprintf(buf, 5, "%s", "overflowing");
  printf("snprintf truncated %d '%s'\n", n, buf);
}

int main(void) {
  if (atexit(on_exit_1) != 0 || atexit(on_exit_2) != 0 || atexit(on_exit_3) != 0) return 1;
  thread_locals();
  printf("-- sorting\n");
  sorting();
  formatting();
  printf("end of main\n");
  return 0;
}
