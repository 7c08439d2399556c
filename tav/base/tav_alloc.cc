/*
 * Allocates and resizes heap blocks under one size limit and reports failure as an out-of-memory
 * error with a null result. The array forms multiply with an overflow check, then go through the
 * single-block forms. Null can also come back without an error when zero bytes are asked for, so a
 * caller must look at the size before taking null as failure.
 */
#include "tav/base/tav_alloc.h"

#include <cstdlib>

#include "tav/base/tav.h"

namespace {

// No single library block reaches 2 GiB; a larger request is a corrupt size.
constexpr uint64_t max_block = uint64_t{1} << 31;

void* fail() {
  tav_set_error(tav_err_out_of_memory);
  return nullptr;
}

bool array_bytes(uint64_t count, uint64_t size, uint64_t* total) {
  // A wrapped product could slip under the size limit: 2^33 items of 2^31 bytes make 2^64, which
  // wraps to 0.
  if (__builtin_mul_overflow(count, size, total)) {
    tav_set_error(tav_err_out_of_memory);
    return false;
  }
  return true;
}

}  // namespace

void* tav_checked_malloc(uint64_t size) {
  if (size >= max_block) return fail();
  void* block = std::malloc(size);
  if (block == nullptr && size != 0) return fail();
  return block;
}

void* tav_checked_malloc_zeroed(uint64_t size) {
  if (size >= max_block) return fail();
  void* block = std::calloc(size, 1);
  if (block == nullptr && size != 0) return fail();
  return block;
}

void* tav_checked_malloc_array(uint64_t count, uint64_t size) {
  uint64_t total;
  if (!array_bytes(count, size, &total)) return nullptr;
  return tav_checked_malloc(total);
}

void* tav_checked_malloc_array_zeroed(uint64_t count, uint64_t size) {
  uint64_t total;
  if (!array_bytes(count, size, &total)) return nullptr;
  return tav_checked_malloc_zeroed(total);
}

void* tav_checked_realloc(void* block, uint64_t size) {
  if (block == nullptr) return tav_checked_malloc(size);
  if (size >= max_block) return fail();
  if (size == 0) {
    // Shrinking to nothing releases the block, as the platform's realloc does.
    std::free(block);
    return nullptr;
  }
  void* grown = std::realloc(block, size);
  if (grown == nullptr) return fail();
  return grown;
}

void* tav_checked_realloc_array(void* block, uint64_t count, uint64_t size) {
  uint64_t total;
  if (!array_bytes(count, size, &total)) return nullptr;
  return tav_checked_realloc(block, total);
}

void* tav_checked_realloc_or_free(void* block, uint64_t size) {
  void* grown = tav_checked_realloc(block, size);
  // With size 0 the realloc has already released the block, so freeing it here would be a double
  // free.
  if (grown == nullptr && size != 0) std::free(block);
  return grown;
}
