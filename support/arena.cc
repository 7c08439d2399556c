#include "support/arena.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <cstdlib>

#include "support/host/host.h"
#include "support/sanitizer.h"

namespace {

constexpr size_t header_size = sizeof(obj_pool_chunk);
constexpr size_t small_chunk_size = header_size + obj_pool_small_room;

char *data_of(obj_pool_chunk *c) { return reinterpret_cast<char *>(c + 1); }
bool is_small(const obj_pool_chunk *c) { return c->saved_next_free == nullptr; }
uintptr_t address(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// Small chunks come from large slabs that every arena of the process shares,
// not from one malloc each: a link's many small records then lie together
// on few large pages, which costs far fewer page faults and TLB misses.
// Chunks given back wait in a list for the next arena. Under
// AddressSanitizer each chunk stays a block of its own.
constexpr bool chunks_of_their_own = address_sanitizer_on;

constexpr size_t slab_size = size_t{8} << 20;
constexpr size_t large_page = size_t{2} << 20;

struct slab_store {
  char *next;  // the newest slab's first unused byte
  char *end;
  obj_pool_chunk *given_back;  // linked through `older`
};
slab_store store;

obj_pool_chunk *take_small_chunk() {
  if (chunks_of_their_own) return static_cast<obj_pool_chunk *>(malloc(small_chunk_size));
  if (obj_pool_chunk *c = store.given_back) {
    store.given_back = c->older;
    return c;
  }
  if (static_cast<size_t>(store.end - store.next) < small_chunk_size) {
    auto slab = static_cast<char *>(host_reserve_memory(slab_size, large_page));
    if (slab == nullptr) return nullptr;
    store.next = slab;
    store.end = slab + slab_size;
  }
  auto c = reinterpret_cast<obj_pool_chunk *>(store.next);
  store.next += small_chunk_size;
  return c;
}

void give_back(obj_pool_chunk *c) {
  if (chunks_of_their_own || !is_small(c)) {
    free(c);
    return;
  }
  c->older = store.given_back;
  store.given_back = c;
}

obj_pool_chunk *new_small_chunk(obj_pool_chunk *older) {
  obj_pool_chunk *c = take_small_chunk();
  if (c) *c = {older, nullptr};
  return c;
}

obj_pool_chunk *new_big_chunk(size_t room, obj_pool_chunk *older, char *saved_next_free) {
  auto c = static_cast<obj_pool_chunk *>(malloc(header_size + room));
  if (c) *c = {older, saved_next_free};
  return c;
}

void start_small_chunk(obj_pool *pool, obj_pool_chunk *c, char *next_free) {
  pool->next_free = next_free;
  pool->bytes_left = address(c) + small_chunk_size - address(next_free);
}

bool chunk_holds(obj_pool_chunk *c, uintptr_t block) {
  if (is_small(c)) return address(c) < block && block < address(c) + small_chunk_size;
  return block == address(data_of(c));
}

}  // namespace

obj_pool *obj_pool_create() {
  auto pool = static_cast<obj_pool *>(malloc(sizeof(obj_pool)));
  if (!pool) return nullptr;
  obj_pool_chunk *c = new_small_chunk(nullptr);
  if (!c) {
    free(pool);
    return nullptr;
  }
  pool->chunks = c;
  start_small_chunk(pool, c, data_of(c));
  return pool;
}

void *obj_pool_alloc(obj_pool *pool, size_t n) {
  if (n > SIZE_MAX - header_size - 7) return nullptr;
  n = n == 0 ? 8 : (n + 7) & ~size_t{7};
  if (n <= pool->bytes_left) {
    char *block = pool->next_free;
    pool->next_free += n;
    pool->bytes_left -= n;
    return block;
  }
  // A big block keeps the current chunk's room for later small ones.
  if (n >= obj_pool_big_block) {
    obj_pool_chunk *c = new_big_chunk(n, pool->chunks, pool->next_free);
    if (!c) return nullptr;
    pool->chunks = c;
    return data_of(c);
  }
  obj_pool_chunk *c = new_small_chunk(pool->chunks);
  if (!c) return nullptr;
  pool->chunks = c;
  start_small_chunk(pool, c, data_of(c) + n);
  return data_of(c);
}

void obj_pool_release_to(obj_pool *pool, void *block) {
  uintptr_t b = address(block);
  obj_pool_chunk *holder = pool->chunks;
  while (holder && !chunk_holds(holder, b)) holder = holder->older;
  if (!holder) abort();

  if (is_small(holder)) {
    // Everything newer goes, except big chunks made while this chunk was
    // current and before the block: their saved position lies in this
    // chunk, at or below the block.
    obj_pool_chunk **link = &pool->chunks;
    while (*link != holder) {
      obj_pool_chunk *c = *link;
      uintptr_t saved = address(c->saved_next_free);
      if (!is_small(c) && address(holder) < saved && saved <= b) {
        link = &c->older;
        continue;
      }
      *link = c->older;
      give_back(c);
    }
    start_small_chunk(pool, holder, static_cast<char *>(block));
    return;
  }

  char *resume = holder->saved_next_free;
  obj_pool_chunk *keep = holder->older;
  for (obj_pool_chunk *c = pool->chunks; c != keep;) {
    obj_pool_chunk *older = c->older;
    give_back(c);
    c = older;
  }
  pool->chunks = keep;
  obj_pool_chunk *current = keep;
  while (!is_small(current)) current = current->older;
  start_small_chunk(pool, current, resume);
}

size_t obj_pool_free_blocks(obj_pool *pool, std::span<void *> blocks) {
  if (blocks.empty()) return 0;
  std::sort(blocks.begin(), blocks.end(), std::less<>());
  size_t freed = 0;
  for (obj_pool_chunk **link = &pool->chunks; *link != nullptr;) {
    obj_pool_chunk *c = *link;
    if (is_small(c) || !std::binary_search(blocks.begin(), blocks.end(),
                                           static_cast<void *>(data_of(c)), std::less<>())) {
      link = &c->older;
      continue;
    }
    *link = c->older;
    give_back(c);
    ++freed;
  }
  return freed;
}

void obj_pool_destroy(obj_pool *pool) {
  for (obj_pool_chunk *c = pool->chunks; c;) {
    obj_pool_chunk *older = c->older;
    give_back(c);
    c = older;
  }
  free(pool);
}
