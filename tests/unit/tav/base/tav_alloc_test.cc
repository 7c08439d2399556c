/*
 * Checks the checked allocation calls: a size of 2 GiB or more, or an overflowing product, must
 * give null and tav_err_out_of_memory, while small requests succeed. A failed resize leaves the
 * old block usable, except in the variant that frees it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tav/base/tav.h"
#include "tav/base/tav_alloc.h"

namespace {

constexpr uint64_t two_gib = uint64_t{1} << 31;

void expect_out_of_memory(void* block) {
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_out_of_memory);
  // Clears the error so that the next refused call has to set it itself.
  tav_set_error(tav_err_none);
}

TEST(CheckedAlloc, RefusesHugeAndOverflowingSizes) {
  tav_set_error(tav_err_none);
  expect_out_of_memory(tav_checked_malloc(two_gib));
  expect_out_of_memory(tav_checked_malloc_zeroed(~uint64_t{0}));
  expect_out_of_memory(tav_checked_malloc_array(uint64_t{1} << 32, 2));
  // 2^33 * 2^33 is 2^66, which wraps to 0 in 64 bits, so a check of the product alone would let it
  // pass.
  expect_out_of_memory(tav_checked_malloc_array(uint64_t{1} << 33, uint64_t{1} << 33));
  expect_out_of_memory(tav_checked_malloc_array_zeroed(uint64_t{1} << 40, uint64_t{1} << 30));
}

TEST(CheckedAlloc, ZeroedAndArrayBlocks) {
  auto* block = static_cast<uint8_t*>(tav_checked_malloc_array_zeroed(16, 4));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0);
  std::free(block);
}

TEST(CheckedRealloc, FailureKeepsOrFreesTheOldBlock) {
  auto* block = static_cast<char*>(tav_checked_realloc(nullptr, 8));
  ASSERT_NE(block, nullptr);
  std::strcpy(block, "keep");
  expect_out_of_memory(tav_checked_realloc(block, two_gib));
  EXPECT_STREQ(block, "keep");
  expect_out_of_memory(tav_checked_realloc_array(block, uint64_t{1} << 62, 8));
  block = static_cast<char*>(tav_checked_realloc_array(block, 4, 16));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "keep");
  // The sanitizer build reports a leak if the old block were kept here.
  expect_out_of_memory(tav_checked_realloc_or_free(block, two_gib));
}

}  // namespace
