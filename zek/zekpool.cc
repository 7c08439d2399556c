#include "zek/zekpool.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Chunks are chained from the newest, so everything stays reachable from
// `newest_chunk` until the process ends.
struct pool_chunk {
  pool_chunk* older;
};

constexpr size_t chunk_data_size = 1000;
constexpr size_t pool_align = 8;

pool_chunk* newest_chunk;
unsigned char* next_free;
unsigned char* chunk_limit;

unsigned char* new_chunk(size_t data_bytes) {
  size_t header = (sizeof(pool_chunk) + pool_align - 1) & ~(pool_align - 1);
  void* raw = std::malloc(header + data_bytes);
  if (raw == nullptr) {
    std::fprintf(stderr, "%s\n", "memory exhausted");
    std::exit(1);
  }
  auto* chunk = static_cast<pool_chunk*>(raw);
  chunk->older = newest_chunk;
  newest_chunk = chunk;
  return static_cast<unsigned char*>(raw) + header;
}

}  // namespace

void* layout_alloc(size_t n) {
  size_t rounded = (n + pool_align - 1) & ~(pool_align - 1);
  if (rounded < n) {
    std::fprintf(stderr, "%s\n", "memory exhausted");
    std::exit(1);
  }
  if (static_cast<size_t>(chunk_limit - next_free) < rounded || next_free == nullptr) {
    size_t size = rounded > chunk_data_size ? rounded : chunk_data_size;
    next_free = new_chunk(size);
    chunk_limit = next_free + size;
  }
  void* block = next_free;
  next_free += rounded;
  return block;
}

char* layout_strdup(std::string_view text) {
  char* copy = static_cast<char*>(layout_alloc(text.size() + 1));
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}
