#include "support/tail_sort.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace {

// Bucket 0 holds the strings that end before the byte sorted on; byte b
// goes to bucket b + 1.
constexpr size_t bucket_count = 257;
// Below this many keys an insertion sort costs less than a pass over the
// buckets.
constexpr size_t insertion_limit = 24;

uint16_t bucket_at(const tail_sort_key& k, uint32_t depth) {
  return depth < k.length ? static_cast<uint16_t>(k.bytes[k.length - 1 - depth] + 1) : 0;
}

// Whether `a` sorts after `b`, both ending in the same `depth` bytes.
bool goes_after(const tail_sort_key& a, const tail_sort_key& b, uint32_t depth) {
  const uint32_t common = std::min(a.length, b.length);
  const uint8_t* pa = a.bytes + (a.length - depth);
  const uint8_t* pb = b.bytes + (b.length - depth);
  for (uint32_t i = depth; i < common; ++i) {
    const uint8_t ca = *--pa;
    const uint8_t cb = *--pb;
    if (ca != cb) return ca > cb;
  }
  return a.length > b.length;
}

void insertion_sort(std::span<tail_sort_key> keys, uint32_t depth) {
  for (size_t i = 1; i < keys.size(); ++i) {
    const tail_sort_key k = keys[i];
    size_t j = i;
    for (; j > 0 && goes_after(keys[j - 1], k, depth); --j) keys[j] = keys[j - 1];
    keys[j] = k;
  }
}

// Sorts keys that end in the same `depth` bytes. The largest bucket goes
// on in the loop and the others by recursion; none of those holds more
// than half the keys, so the recursion is at most log2 of the count deep.
void sort_from(std::span<tail_sort_key> keys, uint32_t depth) {
  while (keys.size() > insertion_limit) {
    // Only the buckets from `low` to `high` are used: names use few bytes.
    std::array<size_t, bucket_count> ends{};
    size_t low = bucket_count;
    size_t high = 0;
    for (tail_sort_key& k : keys) {
      const uint16_t b = k.cached = bucket_at(k, depth);
      ++ends[b];
      low = std::min<size_t>(low, b);
      high = std::max<size_t>(high, b + 1);
    }
    const auto used = std::span(ends).subspan(low, high - low);
    const size_t largest = low + static_cast<size_t>(std::ranges::max_element(used) - used.begin());
    if (ends[largest] == keys.size()) {
      // All strings end here (they are equal) or share this byte too.
      if (largest == 0) return;
      ++depth;
      continue;
    }
    // Counts to ends, and where each bucket fills next.
    std::array<size_t, bucket_count> next;
    size_t at = 0;
    for (size_t b = low; b < high; ++b) {
      next[b] = at;
      at += ends[b];
      ends[b] = at;
    }
    // Each key goes to its bucket in place, the one it displaces on in turn.
    for (size_t b = low; b < high; ++b) {
      while (next[b] < ends[b]) {
        tail_sort_key k = keys[next[b]];
        while (k.cached != b) std::swap(k, keys[next[k.cached]++]);
        keys[next[b]++] = k;
      }
    }

    // Bucket 0 holds equal strings.
    size_t start = 0;
    for (size_t b = low; b < high; ++b) {
      const size_t count = ends[b] - start;
      if (b != 0 && b != largest && count > 1) sort_from(keys.subspan(start, count), depth + 1);
      start = ends[b];
    }
    if (largest == 0) return;
    const size_t first = largest == low ? 0 : ends[largest - 1];
    keys = keys.subspan(first, ends[largest] - first);
    ++depth;
  }
  insertion_sort(keys, depth);
}

}  // namespace

void tail_sort(std::span<tail_sort_key> keys) {
  if (keys.size() < 2) return;
  sort_from(keys, 0);
}
