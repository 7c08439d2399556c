/* Thread-local variables, initialised and zero, visible to other files and
   private to this one, and threads that each get fresh copies. */
#include <pthread.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "runtime.h"

__thread int tls_counter = 100;
__thread uint64_t tls_big = UINT64_C(0x1122334455667788);
__thread int tls_zero;
__thread char tls_name[16] = "main";
static __thread int tls_local_init = 7;
static __thread long long tls_local_zero[4];

int* tls_counter_address(void) { return &tls_counter; }

uint64_t tls_local_summary(void) {
  uint64_t h = (uint64_t)tls_local_init;
  for (int i = 0; i < 4; ++i) h = h * 1000003 + (uint64_t)tls_local_zero[i];
  return h;
}

void tls_local_bump(int by) {
  tls_local_init += by;
  for (int i = 0; i < 4; ++i) tls_local_zero[i] += by * (i + 1);
}

static int local_fresh(void) {
  if (tls_local_init != 7) return 0;
  for (int i = 0; i < 4; ++i)
    if (tls_local_zero[i] != 0) return 0;
  return 1;
}

enum { WORKERS = 3 };

struct worker {
  int index;
  int wrong;
  char report[160];
};

static void* work(void* arg) {
  struct worker* w = arg;
  /* A new thread starts from the initial values, whatever main changed. */
  if (tls_counter != 100 || tls_big != UINT64_C(0x1122334455667788) || tls_zero != 0 ||
      strcmp(tls_name, "main") != 0 || !local_fresh())
    w->wrong = 1;
  snprintf(tls_name, sizeof tls_name, "worker%d", w->index);
  for (int i = 0; i <= w->index * 10; ++i) tls_counter += i;
  tls_zero = -w->index;
  tls_big ^= (uint64_t)w->index << 40;
  tls_local_bump(w->index + 1);
  snprintf(w->report, sizeof w->report, "%s counter %d zero %d big %016" PRIx64 " local %" PRIu64, tls_name,
           tls_counter, tls_zero, tls_big, tls_local_summary());
  return NULL;
}

int tls_threads(void) {
  struct worker workers[WORKERS];
  pthread_t threads[WORKERS];
  int wrong = 0;
  for (int i = 0; i < WORKERS; ++i) {
    workers[i] = (struct worker){.index = i};
    if (pthread_create(&threads[i], NULL, work, &workers[i]) != 0) {
      printf("thread %d not started\n", i);
      return WORKERS;
    }
    /* One at a time, so that the reports come in order. */
    pthread_join(threads[i], NULL);
    printf("  %s%s\n", workers[i].report, workers[i].wrong ? " (saw changed initial values)" : "");
    wrong += workers[i].wrong;
  }
  return wrong;
}
