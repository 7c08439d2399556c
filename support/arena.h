// Arena of small blocks carved from large chunks, released all at once or
// rolled back to an earlier block. Every object file's data lives in one.
#pragma once

#include <cstddef>
#include <span>

struct obj_pool_chunk {
  obj_pool_chunk *older;
  char *saved_next_free;  // big chunks: the pool's next free byte when made; small: empty
};

// The handle; callers may take a block inline when bytes_left suffices.
struct obj_pool {
  char *next_free;  // in the current small chunk
  size_t bytes_left;
  obj_pool_chunk *chunks;  // newest first
};

inline constexpr size_t obj_pool_small_room = 4056;  // usable bytes of a small chunk
inline constexpr size_t obj_pool_big_block = 512;    // smallest block that may get its own chunk

// Empty when memory runs out.
obj_pool *obj_pool_create();

// n rounded up to a multiple of 8 (0 counts as 8), 8-aligned; empty when
// memory runs out or the size cannot be represented.
void *obj_pool_alloc(obj_pool *pool, size_t n);

// Frees block and everything allocated after it. Aborts when the block was
// not handed out by this pool.
void obj_pool_release_to(obj_pool *pool, void *block);

// Gives back early those of `blocks` (sorted on the way) that got a chunk of
// their own, in one walk of the chunks; the others share their chunk and
// stay until the pool goes. The count given back.
size_t obj_pool_free_blocks(obj_pool *pool, std::span<void *> blocks);

void obj_pool_destroy(obj_pool *pool);
