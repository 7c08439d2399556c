/*
 * Tests an object stack that carves objects out of a chain of chunks, from first fit through
 * growth to release. Most cases use the fixture, whose stack has 1000-byte chunks and takes them
 * from counting functions, so a test can see which sizes were requested and how many chunks are
 * still held. Objects are laid out one after another, and releasing one also drops those allocated
 * after it. The closing tests cover allocators with an argument and the process exits on failure.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/object_stack.h"

namespace {

// Chunk functions that record the sizes asked for and the chunks given back.
std::vector<size_t> chunk_sizes;
// Goes up with an allocation and down with a free, so zero at the end of a test means that no
// chunk leaked.
int live_chunks;

void *counting_alloc(size_t size) {
  chunk_sizes.push_back(size);
  ++live_chunks;
  return malloc(size);
}
void counting_free(void *p) {
  --live_chunks;
  free(p);
}
void *refusing_alloc(size_t) { return nullptr; }

// Walks from the newest chunk back through prev to the oldest.
size_t chunk_count(const object_stack &s) {
  size_t n = 0;
  for (const object_stack_chunk *c = s.chunk; c; c = c->prev) ++n;
  return n;
}

class ObjectStack : public testing::Test {
protected:
  object_stack s;
  void SetUp() override {
    // The counters are reset before the init call because that call already allocates the first
    // chunk; it is therefore chunk_sizes[0], and the first chunk added later is chunk_sizes[1].
    chunk_sizes.clear();
    live_chunks = 0;
    object_stack_init(&s, 1000, 0, counting_alloc, counting_free);
  }
  void TearDown() override {
    // A null address gives back the whole chain. This also runs after a test that has already
    // released everything, so a second release must do no harm.
    object_stack_release_to(&s, nullptr);
    EXPECT_EQ(live_chunks, 0);
  }
};

TEST_F(ObjectStack, DefaultsAndAlignment) {
  object_stack d;
  object_stack_init(&d, 0, 0, counting_alloc, counting_free);
  EXPECT_EQ(object_stack_bytes_in_use(&d), 4064u);
  // An alignment of 0 selects the default of 8, kept as the mask 8 - 1 = 7.
  EXPECT_EQ(d.alignment_mask, 7u);
  object_stack_release_to(&d, nullptr);

  object_stack_init(&d, 0, 32, counting_alloc, counting_free);
  for (size_t n : {1, 7, 33, 0, 5}) {
    void *p = object_stack_alloc(&d, n);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u) << n;
  }
  object_stack_release_to(&d, nullptr);
}

TEST_F(ObjectStack, ObjectsFollowEachOtherRoundedToTheAlignment) {
  auto a = static_cast<char *>(object_stack_alloc(&s, 3));
  auto b = static_cast<char *>(object_stack_alloc(&s, 8));
  auto c = static_cast<char *>(object_stack_alloc(&s, 9));
  // The 3-byte object is rounded up to 8, the 8-byte one stays at 8, and the 9-byte one moves the
  // free position on by 16.
  EXPECT_EQ(b - a, 8);
  EXPECT_EQ(c - b, 8);
  EXPECT_EQ(s.next_free - c, 16);
  EXPECT_EQ(chunk_count(s), 1u);
}

TEST_F(ObjectStack, ABigObjectGetsAChunkOfItsOwnAndTheEmptyChunkGoes) {
  // 2000 bytes cannot fit the 1000-byte chunk. That chunk holds no object yet, so it is freed once
  // the new one is in place, leaving one live chunk out of two requested.
  object_stack_alloc(&s, 2000);
  ASSERT_EQ(chunk_sizes.size(), 2u);
  EXPECT_EQ(chunk_sizes[1], 2107u);  // 0 + 2000 + 7 + 0 / 8 + 100
  EXPECT_EQ(object_stack_bytes_in_use(&s), 2107u);
  EXPECT_EQ(live_chunks, 1);
}

TEST_F(ObjectStack, AnEmptyObjectKeepsItsChunk) {
  // A zero-size object leaves the free position where it was, so the chunk looks unused.
  // maybe_empty_object records that an address in it has been handed out, and so the chunk
  // survives the next growth, unlike in the test before.
  void *empty = object_stack_alloc(&s, 0);
  EXPECT_TRUE(object_stack_owns(&s, empty));
  EXPECT_TRUE(s.maybe_empty_object);
  object_stack_alloc(&s, 2000);
  EXPECT_EQ(object_stack_bytes_in_use(&s), 1000u + 2107u);
  EXPECT_TRUE(object_stack_owns(&s, empty));
  EXPECT_FALSE(s.maybe_empty_object);
}

TEST_F(ObjectStack, AGrowingObjectMovesWholeAndOldObjectsStay) {
  auto first = static_cast<unsigned char *>(object_stack_alloc(&s, 100));
  // A fixed pattern, so that a later move of the growing object over this one would show.
  for (int i = 0; i < 100; ++i) first[i] = 0xee;

  // Grow one object byte by byte far past the chunk size, as callers do.
  for (int i = 0; i < 5000; ++i) {
    // With no room left, the unfinished object is copied into a new chunk. Its address changes, so
    // the bytes are written through s.next_free and no pointer to the object is kept while it
    // grows.
    if (s.chunk_limit == s.next_free) object_stack_grow_chunk(&s, 1);
    *s.next_free++ = static_cast<char>(i);
  }
  // Asking for zero more bytes finishes the object and returns its start.
  auto grown = static_cast<unsigned char *>(object_stack_alloc(&s, 0));
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(grown[i], static_cast<unsigned char>(i)) << i;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(first[i], 0xee);

  // Chunks that held only the moving object were given back on the way.
  EXPECT_EQ(chunk_count(s), 2u);
  EXPECT_TRUE(object_stack_owns(&s, first));
  EXPECT_TRUE(object_stack_owns(&s, grown + 4999));
  EXPECT_EQ(object_stack_bytes_in_use(&s), chunk_sizes.front() + chunk_sizes.back());
}

TEST_F(ObjectStack, ReleaseAcrossChunks) {
  void *x1 = object_stack_alloc(&s, 600);
  void *x2 = object_stack_alloc(&s, 600);  // second chunk
  void *x3 = object_stack_alloc(&s, 900);  // third chunk
  // Two 600-byte objects cannot share 1000 bytes, and the third object does not fit behind the
  // second, so the three lie in separate chunks.
  ASSERT_EQ(chunk_count(s), 3u);

  object_stack_release_to(&s, x2);
  EXPECT_EQ(chunk_count(s), 2u);
  EXPECT_EQ(s.next_free, x2);
  // After a release the stack can't tell whether an empty object ends at this address, so it has
  // to assume that one may.
  EXPECT_TRUE(s.maybe_empty_object);
  EXPECT_FALSE(object_stack_owns(&s, x3));
  EXPECT_EQ(object_stack_alloc(&s, 16), x2);

  // Back to the first object: one chunk, empty, the same address next.
  object_stack_release_to(&s, x1);
  EXPECT_EQ(chunk_count(s), 1u);
  EXPECT_EQ(object_stack_bytes_in_use(&s), 1000u);
  EXPECT_EQ(object_stack_alloc(&s, 8), x1);

  // Inside the current chunk only the positions move.
  void *y = object_stack_alloc(&s, 8);
  object_stack_alloc(&s, 8);
  object_stack_release_to(&s, y);
  EXPECT_EQ(s.object_base, y);
  EXPECT_EQ(object_stack_alloc(&s, 8), y);
}

TEST_F(ObjectStack, ReleasingEverything) {
  object_stack_alloc(&s, 600);
  object_stack_alloc(&s, 600);
  object_stack_release_to(&s, nullptr);
  EXPECT_EQ(live_chunks, 0);
  EXPECT_EQ(object_stack_bytes_in_use(&s), 0u);
}

struct arena_arg {
  int allocs = 0;
  int frees = 0;
};
void *arg_alloc(void *arg, size_t size) {
  ++static_cast<arena_arg *>(arg)->allocs;
  return malloc(size);
}
void arg_free(void *arg, void *p) {
  ++static_cast<arena_arg *>(arg)->frees;
  free(p);
}

TEST(ObjectStackArg, FunctionsReceiveTheArgument) {
  arena_arg arg;
  object_stack s;
  EXPECT_EQ(object_stack_init_with_arg(&s, 1000, 0, arg_alloc, arg_free, &arg), 1);
  object_stack_alloc(&s, 600);
  object_stack_alloc(&s, 600);
  EXPECT_EQ(arg.allocs, 2);
  object_stack_release_to(&s, nullptr);
  EXPECT_EQ(arg.frees, 2);
}

TEST(ObjectStackDeathTest, ChunkFailureAndForeignRelease) {
  object_stack s;
  // The first chunk is requested during init, so a refusal ends the process there. The statement
  // runs in a child process, and s in this process is still uninitialised afterwards.
  EXPECT_EXIT(object_stack_init(&s, 1000, 0, refusing_alloc, free), testing::ExitedWithCode(1),
              "^memory exhausted\n$");

  object_stack_init(&s, 1000, 0, malloc, free);
  // Swapped in after the first chunk was obtained, so the refusal now hits a later growth.
  s.chunk_alloc.plain = refusing_alloc;
  EXPECT_EXIT(object_stack_alloc(&s, 5000), testing::ExitedWithCode(1), "memory exhausted");
  // Rounding up a size this close to SIZE_MAX would overflow, since SIZE_MAX - 3 + 7 wraps to 3.
  // The outcome must be the same exit.
  EXPECT_EXIT(object_stack_grow_chunk(&s, SIZE_MAX - 3), testing::ExitedWithCode(1),
              "memory exhausted");

  int outside;
  // The address lies in none of the chunks, so the search runs off the end of the chain and the
  // process must die.
  EXPECT_DEATH(object_stack_release_to(&s, &outside), "");
  object_stack_release_to(&s, nullptr);
}

}  // namespace
