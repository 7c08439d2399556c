#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/arena.h"

namespace {

std::vector<obj_pool_chunk *> chunk_list(const obj_pool *pool) {
  std::vector<obj_pool_chunk *> v;
  for (obj_pool_chunk *c = pool->chunks; c; c = c->older) v.push_back(c);
  return v;
}

bool is_big(const obj_pool_chunk *c) { return c->saved_next_free != nullptr; }

class ObjPool : public testing::Test {
protected:
  obj_pool *pool = obj_pool_create();
  void TearDown() override { obj_pool_destroy(pool); }

  char *alloc(size_t n) {
    auto p = static_cast<char *>(obj_pool_alloc(pool, n));
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    memset(p, 0xab, n);
    return p;
  }
};

TEST_F(ObjPool, SizesRoundUpToEight) {
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->bytes_left, obj_pool_small_room);
  char *a = alloc(0), *b = alloc(1), *c = alloc(8), *d = alloc(9);
  EXPECT_EQ(b - a, 8);
  EXPECT_EQ(c - b, 8);
  EXPECT_EQ(d - c, 8);
  EXPECT_EQ(pool->bytes_left, obj_pool_small_room - 40);
}

TEST_F(ObjPool, AFreshChunkHoldsExactly4056Bytes) {
  alloc(4056);
  EXPECT_EQ(pool->bytes_left, 0u);
  EXPECT_EQ(chunk_list(pool).size(), 1u);
}

TEST_F(ObjPool, BigBlocksKeepTheCurrentChunk) {
  alloc(4056 - 496);
  char *room = pool->next_free;

  // 505 rounds to 512: a chunk of its own; the small chunk's room stays in use.
  alloc(505);
  auto chunks = chunk_list(pool);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_TRUE(is_big(chunks[0]));
  EXPECT_EQ(pool->bytes_left, 496u);
  EXPECT_EQ(alloc(8), room);

  // 504 does not fit the 488 left and is small: a new small chunk.
  char *small = alloc(504);
  chunks = chunk_list(pool);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_FALSE(is_big(chunks[0]));
  EXPECT_EQ(pool->bytes_left, obj_pool_small_room - 504);
  EXPECT_NE(small, room + 8);
}

TEST_F(ObjPool, RollBackToTheFirstBlock) {
  char *first = alloc(16);
  for (int i = 0; i < 20; ++i) alloc(i % 3 ? 1000 : 3000);
  EXPECT_GT(chunk_list(pool).size(), 5u);
  obj_pool_release_to(pool, first);
  EXPECT_EQ(chunk_list(pool).size(), 1u);
  EXPECT_EQ(pool->bytes_left, obj_pool_small_room);
  EXPECT_EQ(alloc(4056), first);
}

TEST_F(ObjPool, RollBackToABigBlockResumesWhereItWasMade) {
  char *keep = alloc(3900);
  char *resume = pool->next_free;
  char *big = alloc(1000);  // too big for the 152 bytes left
  alloc(200);               // a new small chunk
  alloc(3800);
  alloc(1000);              // big, made from the second small chunk
  alloc(200);               // a third small chunk
  ASSERT_EQ(chunk_list(pool).size(), 5u);
  obj_pool_release_to(pool, big);
  EXPECT_EQ(chunk_list(pool).size(), 1u);
  EXPECT_EQ(pool->next_free, resume);
  EXPECT_EQ(pool->bytes_left, obj_pool_small_room - 3904);
  EXPECT_EQ(alloc(8), resume);
  EXPECT_EQ(static_cast<unsigned char>(keep[3899]), 0xab);
}

TEST_F(ObjPool, RollBackInAnEarlierChunkKeepsOlderBigBlocks) {
  alloc(3800);
  char *old_big = alloc(1000);  // made before the roll-back point
  char *point = alloc(24);
  alloc(2000);                  // made after it
  alloc(300);                   // a second small chunk
  alloc(3700);
  alloc(1000);                  // big, made from the second small chunk
  alloc(200);                   // a third small chunk
  ASSERT_EQ(chunk_list(pool).size(), 6u);
  obj_pool_release_to(pool, point);

  auto chunks = chunk_list(pool);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_TRUE(is_big(chunks[0]));
  EXPECT_EQ(reinterpret_cast<char *>(chunks[0] + 1), old_big);
  EXPECT_FALSE(is_big(chunks[1]));
  EXPECT_EQ(pool->next_free, point);
  EXPECT_EQ(pool->bytes_left, obj_pool_small_room - 3800);
  EXPECT_EQ(static_cast<unsigned char>(old_big[999]), 0xab);
  EXPECT_EQ(alloc(24), point);

  // The kept big block still rolls back to its own position.
  obj_pool_release_to(pool, old_big);
  EXPECT_EQ(chunk_list(pool).size(), 1u);
  EXPECT_EQ(pool->next_free, point);
}

TEST_F(ObjPool, BigBlocksCanGoBackEarly) {
  char *small = alloc(3900);
  char *first_big = alloc(600);  // none of the big ones fits the 156 bytes left
  char *second_big = alloc(2000);
  char *third_big = alloc(700);
  char *fourth_big = alloc(900);
  char *after = alloc(100);
  ASSERT_EQ(chunk_list(pool).size(), 5u);
  // Neighbours in the chunk list, the newest among them; a small block and
  // a pointer into a big block are not given back.
  std::vector<void *> blocks = {third_big, small, first_big, second_big + 8, fourth_big};
  EXPECT_EQ(obj_pool_free_blocks(pool, blocks), 3u);
  std::vector<void *> again = {first_big};
  EXPECT_EQ(obj_pool_free_blocks(pool, again), 0u) << "given back once";
  EXPECT_EQ(obj_pool_free_blocks(pool, {}), 0u);
  auto chunks = chunk_list(pool);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(reinterpret_cast<char *>(chunks[0] + 1), second_big);
  EXPECT_EQ(static_cast<unsigned char>(second_big[1999]), 0xab);
  EXPECT_EQ(after, small + 3904);

  // Rolling back past the gaps still frees what came after the block.
  obj_pool_release_to(pool, small);
  EXPECT_EQ(chunk_list(pool).size(), 1u);
  EXPECT_EQ(alloc(8), small);
}

TEST_F(ObjPool, ChunksOfADestroyedPoolServeTheNext) {
  for (int i = 0; i < 50; ++i) alloc(4000);
  obj_pool_destroy(pool);
  pool = obj_pool_create();
  ASSERT_NE(pool, nullptr);
  for (int i = 0; i < 50; ++i) alloc(4000);  // every chunk whole and writable
  EXPECT_EQ(chunk_list(pool).size(), 50u);
}

TEST_F(ObjPool, UnrepresentableSizesFail) {
  EXPECT_EQ(obj_pool_alloc(pool, SIZE_MAX), nullptr);
  EXPECT_EQ(obj_pool_alloc(pool, SIZE_MAX - 7), nullptr);
  EXPECT_EQ(pool->bytes_left, obj_pool_small_room);
}

TEST(ObjPoolDeathTest, ReleasingAForeignBlockAborts) {
  obj_pool *pool = obj_pool_create();
  obj_pool_alloc(pool, 4000);
  char *big = static_cast<char *>(obj_pool_alloc(pool, 1000));
  int outside;
  EXPECT_DEATH(obj_pool_release_to(pool, &outside), "");
  EXPECT_DEATH(obj_pool_release_to(pool, big + 8), "");  // not the start of a big block
  obj_pool_destroy(pool);
}

}  // namespace
