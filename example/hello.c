/*
 * Prints one fixed line to standard output and returns success.
 */
#include <stdio.h>

int main(void) {
  printf("hello from a MIPS program linked by zek\n");
  return 0;
}
