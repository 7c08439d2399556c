// The library's own heap allocation. Unlike the fail-fast allocator these
// report exhaustion: error 6 (memory exhausted) and a null result, so a
// malformed size read from a file fails one operation, not the link.
// Blocks are released with free().
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

void* tav_checked_malloc(uint64_t size);
void* tav_checked_malloc_zeroed(uint64_t size);
void* tav_checked_malloc_array(uint64_t count, uint64_t size);
void* tav_checked_malloc_array_zeroed(uint64_t count, uint64_t size);

// A null block is a fresh allocation. On failure the old block stays valid.
void* tav_checked_realloc(void* block, uint64_t size);
void* tav_checked_realloc_array(void* block, uint64_t count, uint64_t size);

// As tav_checked_realloc, but the old block is freed when growing fails.
void* tav_checked_realloc_or_free(void* block, uint64_t size);

// Owns a block of these functions (or of malloc) and frees it.
struct tav_free_deleter {
  void operator()(void* block) const { std::free(block); }
};
template <typename T>
using tav_heap_ptr = std::unique_ptr<T, tav_free_deleter>;
