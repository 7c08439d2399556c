/*
 * Allocates from a file's pool, turning every refusal into a null result with the out-of-memory
 * error set; the array and zeroing forms all go through `tav_file_alloc`.
 */
#include "tav/base/file_alloc.h"

#include <cstring>

#include "support/arena.h"

namespace {

constexpr uint64_t largest_block = uint64_t{1} << 31;

}  // namespace

void* tav_file_alloc(tav_file* file, uint64_t n) {
  // A file without a pool fails just as an oversized request does.
  void* block = n < largest_block && file->pool != nullptr
                    ? obj_pool_alloc(file->pool, static_cast<size_t>(n))
                    : nullptr;
  if (block == nullptr) tav_set_error(tav_err_out_of_memory);
  return block;
}

void* tav_file_alloc_zeroed(tav_file* file, uint64_t n) {
  void* block = tav_file_alloc(file, n);
  if (block != nullptr) std::memset(block, 0, n);
  return block;
}

void* tav_file_alloc_array(tav_file* file, uint64_t n, uint64_t m) {
  uint64_t bytes;
  // Without this check 2^33 times 2^31 would wrap to 0 and yield a tiny block.
  if (__builtin_mul_overflow(n, m, &bytes)) {
    tav_set_error(tav_err_out_of_memory);
    return nullptr;
  }
  return tav_file_alloc(file, bytes);
}

void* tav_file_alloc_array_zeroed(tav_file* file, uint64_t n, uint64_t m) {
  void* block = tav_file_alloc_array(file, n, m);
  // The product cannot wrap here, since a block was returned.
  if (block != nullptr) std::memset(block, 0, n * m);
  return block;
}

void tav_file_release_to(tav_file* file, void* block) { obj_pool_release_to(file->pool, block); }

void tav_file_free_blocks(tav_file* file, std::span<void*> blocks) {
  if (file->pool != nullptr) obj_pool_free_blocks(file->pool, blocks);
}
