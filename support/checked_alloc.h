// Fail-fast allocation: these never return null. When the platform refuses
// memory they print "out of memory allocating N bytes" and leave through
// `exit_with_cleanups` with status 1. Blocks are released with free().
#pragma once

#include <cstddef>

void* checked_malloc(size_t size);                // 0 is taken as 1
void* checked_calloc(size_t count, size_t size);  // zero-filled; a 0 makes it 1 x 1
void* checked_realloc(void* block, size_t size);  // null block: a new one; 0 is taken as 1
// A block of `block_size` bytes: `length` bytes of the source, the rest zero.
void* checked_memdup_padded(const void* source, size_t length, size_t block_size);
char* checked_strdup(const char* text);

// The program name that starts the out-of-memory message; the text is kept,
// not copied. Empty until set.
void set_alloc_error_program_name(const char* name);

// Prints the out-of-memory message for `size` and exits with status 1.
[[noreturn]] void alloc_failure_exit(size_t size);
