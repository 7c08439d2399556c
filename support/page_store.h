// Blocks packed one after another in large anonymous regions, each page of
// which goes back to the system once no live block lies on it. Blocks that
// are freed in about the order they were made then stop counting against
// the process as they go, where the heap would keep every page that a freed
// block shares with a live neighbour.
#pragma once

#include <cstddef>

inline constexpr size_t page_store_largest = size_t{1} << 20;  // largest block

// A 16-aligned block of `size` bytes (0 counts as 1); null when `size`
// exceeds page_store_largest or memory runs out.
void* page_store_alloc(size_t size);

// Frees a block that page_store_alloc gave for the same `size`.
void page_store_free(void* block, size_t size);
