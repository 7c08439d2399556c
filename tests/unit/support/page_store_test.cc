#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "support/page_store.h"
#include "support/sanitizer.h"

namespace {

constexpr size_t block_size = 5000;  // spans two or three pages, shares them with neighbours

uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

unsigned char fill_of(size_t i) { return static_cast<unsigned char>(i % 251 + 1); }

bool holds_fill(const unsigned char* block, size_t size, unsigned char fill) {
  for (size_t i = 0; i < size; ++i)
    if (block[i] != fill) return false;
  return true;
}

// How many of the pages that [from, to) covers wholly are resident, and
// how many there are.
std::pair<size_t, size_t> resident_pages(uintptr_t from, uintptr_t to) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  from = (from + page - 1) / page * page;
  to = to / page * page;
  if (to <= from) return {0, 0};
  std::vector<unsigned char> state((to - from) / page);
  EXPECT_EQ(mincore(reinterpret_cast<void*>(from), to - from, state.data()), 0);
  size_t in = 0;
  for (unsigned char s : state) in += s & 1;
  return {in, state.size()};
}

TEST(PageStore, BlocksAreAlignedDistinctAndKeepTheirBytes) {
  std::vector<unsigned char*> blocks;
  const size_t sizes[] = {0, 1, 15, 16, 17, 4096, 70000, page_store_largest};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    auto* b = static_cast<unsigned char*>(page_store_alloc(sizes[i]));
    ASSERT_NE(b, nullptr) << sizes[i];
    EXPECT_EQ(address(b) % 16, 0u) << sizes[i];
    std::memset(b, fill_of(i), sizes[i] == 0 ? 1 : sizes[i]);
    blocks.push_back(b);
  }
  for (size_t i = 0; i < blocks.size(); ++i)
    EXPECT_TRUE(holds_fill(blocks[i], sizes[i] == 0 ? 1 : sizes[i], fill_of(i))) << sizes[i];
  for (size_t i = 0; i < blocks.size(); ++i) page_store_free(blocks[i], sizes[i]);
  EXPECT_EQ(page_store_alloc(page_store_largest + 1), nullptr);
  page_store_free(nullptr, 0);
}

// Freed in the order made, the blocks' pages go back, but never a page
// that a live block still lies on: the blocks kept stay intact, and so do
// blocks made after the frees.
TEST(PageStore, PagesGoBackOnlyWhenNoLiveBlockLiesOnThem) {
  constexpr size_t count = 2000;  // about 10 MB, so more than one region
  constexpr size_t kept_every = 97;
  std::vector<unsigned char*> blocks(count);
  for (size_t i = 0; i < count; ++i) {
    blocks[i] = static_cast<unsigned char*>(page_store_alloc(block_size));
    ASSERT_NE(blocks[i], nullptr);
    std::memset(blocks[i], fill_of(i), block_size);
  }
  for (size_t i = 0; i < count; ++i)
    if (i % kept_every != 0) page_store_free(blocks[i], block_size);

  std::vector<unsigned char*> later;
  for (size_t i = 0; i < 10; ++i) {
    later.push_back(static_cast<unsigned char*>(page_store_alloc(block_size)));
    ASSERT_NE(later.back(), nullptr);
    std::memset(later.back(), fill_of(i + 7), block_size);
  }

  for (size_t i = 0; i < count; i += kept_every) {
    EXPECT_TRUE(holds_fill(blocks[i], block_size, fill_of(i))) << i;
    auto [in, all] = resident_pages(address(blocks[i]), address(blocks[i]) + block_size);
    EXPECT_EQ(in, all) << i;
  }
  for (size_t i = 0; i < later.size(); ++i)
    EXPECT_TRUE(holds_fill(later[i], block_size, fill_of(i + 7))) << i;
  if (!address_sanitizer_on) {
    // Between two kept blocks, every page is given back.
    auto [in, all] = resident_pages(address(blocks[0]) + block_size, address(blocks[kept_every]));
    EXPECT_GT(all, 100u);
    EXPECT_EQ(in, 0u);
  }
  for (size_t i = 0; i < count; i += kept_every) page_store_free(blocks[i], block_size);
  for (unsigned char* b : later) page_store_free(b, block_size);
}

}  // namespace
