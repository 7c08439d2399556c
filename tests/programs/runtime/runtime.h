/* The runtime program's files: thread-local data, sorting and searching. */
#ifndef RUNTIME_H
#define RUNTIME_H

#include <stdint.h>

extern __thread int tls_counter;
extern __thread uint64_t tls_big;
extern __thread int tls_zero;
extern __thread char tls_name[16];

int* tls_counter_address(void);
uint64_t tls_local_summary(void);
void tls_local_bump(int by);
/* Starts the workers, each checking and changing its own copies; prints
   what each saw. Returns the number of workers that saw a wrong value. */
int tls_threads(void);

void sorting(void);

#endif
