/*
 * Puts a thin layer over malloc, calloc and realloc in which a refused request ends the process
 * instead of reaching the caller. The copying helpers get their memory from checked_malloc, and
 * every failure ends in alloc_failure_exit, which reports the size and runs the registered exit
 * functions.
 */
#include "support/checked_alloc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/exit_cleanup.h"

namespace {
const char* alloc_error_program_name = "";
}

void set_alloc_error_program_name(const char* name) { alloc_error_program_name = name; }

void alloc_failure_exit(size_t size) {
  const char* name = alloc_error_program_name ? alloc_error_program_name : "";
  std::fprintf(stderr, "\n%s%sout of memory allocating %lu bytes\n", name, *name ? ": " : "",
               static_cast<unsigned long>(size));
  exit_with_cleanups(1);
}

void* checked_malloc(size_t size) {
  // malloc may answer a zero-byte request with null, which the test below would take for exhausted
  // memory.
  if (size == 0) size = 1;
  void* block = std::malloc(size);
  if (block == nullptr) alloc_failure_exit(size);
  return block;
}

void* checked_calloc(size_t count, size_t size) {
  if (count == 0 || size == 0) count = size = 1;
  size_t total;
  // A product that does not fit is reported as the largest size there is.
  if (__builtin_mul_overflow(count, size, &total)) alloc_failure_exit(SIZE_MAX);
  void* block = std::calloc(count, size);
  if (block == nullptr) alloc_failure_exit(total);
  return block;
}

void* checked_realloc(void* block, size_t size) {
  if (size == 0) size = 1;
  void* resized = block ? std::realloc(block, size) : std::malloc(size);
  if (resized == nullptr) alloc_failure_exit(size);
  return resized;
}

void* checked_memdup_padded(const void* source, size_t length, size_t block_size) {
  // Never copy past the block, whatever the caller passes.
  size_t copied = length < block_size ? length : block_size;
  char* block = static_cast<char*>(checked_malloc(block_size));
  // A length of 3 and a block_size of 8 copy 3 bytes and clear 5. With length 0 the source is not
  // touched, so it may then be null.
  if (copied) std::memcpy(block, source, copied);
  if (block_size > copied) std::memset(block + copied, 0, block_size - copied);
  return block;
}

char* checked_strdup(const char* text) {
  size_t size = std::strlen(text) + 1;
  return static_cast<char*>(std::memcpy(checked_malloc(size), text, size));
}
