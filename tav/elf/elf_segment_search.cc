/*
 * Finds the first segment holding a range by means of a binary tree kept in an array, each node
 * bounding the segments below it. elf_make_segment_search fills the leaves and merges upwards;
 * elf_first_holding_segment descends left first and skips subtrees whose bounds rule the range
 * out. The caller's segment array is referenced, not copied, so it must outlive the search and
 * stay unchanged.
 */
#include "tav/elf/elf_segment_search.h"

#include "tav/base/file_alloc.h"

namespace {

// What every segment below a node covers at most: a segment can hold a
// range only when its node's extents do.
struct extent {
  uint64_t lowest_address;
  uint64_t highest_address_end;
  uint64_t lowest_offset;
  uint64_t highest_offset_end;
};

uint64_t saturated_end(uint64_t start, uint64_t size) {
  uint64_t end = 0;
  return __builtin_add_overflow(start, size, &end) ? UINT64_MAX : end;
}

extent merged(const extent& a, const extent& b) {
  return {
      a.lowest_address < b.lowest_address ? a.lowest_address : b.lowest_address,
      a.highest_address_end > b.highest_address_end ? a.highest_address_end : b.highest_address_end,
      a.lowest_offset < b.lowest_offset ? a.lowest_offset : b.lowest_offset,
      a.highest_offset_end > b.highest_offset_end ? a.highest_offset_end : b.highest_offset_end};
}

// Leaves any extent unchanged when merged with it, so padding leaves do not widen their parents.
constexpr extent nothing = {UINT64_MAX, 0, UINT64_MAX, 0};

}  // namespace

struct elf_segment_search {
  const elf_segment_header* const* segments;
  uint32_t count;
  uint32_t leaves;  // a power of two, at least `count`
  extent* nodes;    // 2 * leaves of them; node 1 is the root, leaf i is node leaves + i
};

elf_segment_search* elf_make_segment_search(tav_file* file,
                                            const elf_segment_header* const* segments,
                                            uint32_t count) {
  auto* search = static_cast<elf_segment_search*>(tav_file_alloc(file, sizeof(elf_segment_search)));
  if (search == nullptr) return nullptr;
  // Beyond this the arena could not hold the tree anyway.
  constexpr uint64_t most_leaves = uint64_t{1} << 26;
  // Five segments give 8 leaves and 16 node slots, with segment 0 at node 8 and nodes 13 to 15 as
  // padding.
  uint64_t leaves = 1;
  while (leaves < count) leaves *= 2;
  if (leaves > most_leaves) {
    tav_set_error(tav_err_out_of_memory);
    return nullptr;
  }
  search->segments = segments;
  search->count = count;
  search->leaves = static_cast<uint32_t>(leaves);
  search->nodes = static_cast<extent*>(tav_file_alloc_array(file, 2 * leaves, sizeof(extent)));
  if (search->nodes == nullptr) return nullptr;
  for (uint32_t i = 0; i < search->leaves; ++i) {
    extent& e = search->nodes[leaves + i];
    if (i >= count) {
      e = nothing;
      continue;
    }
    const elf_segment_header* p = segments[i];
    e = {p->p_vaddr, saturated_end(p->p_vaddr, p->p_memsz), p->p_offset,
         saturated_end(p->p_offset, p->p_filesz)};
  }
  // Runs downwards so that both children are ready before their parent. With a single leaf the
  // loop does not run, as node 1 is that leaf.
  for (uint32_t n = search->leaves - 1; n >= 1; --n)
    search->nodes[n] = merged(search->nodes[2 * n], search->nodes[2 * n + 1]);
  return search;
}

const elf_segment_header* elf_first_holding_segment(const elf_segment_search* search,
                                                    uint64_t address, uint64_t offset,
                                                    uint64_t size, bool by_offset) {
  if (search->count == 0) return nullptr;
  const uint64_t address_end = saturated_end(address, size);
  const uint64_t offset_end = saturated_end(offset, size);
  // Passing is necessary but not sufficient: segments at 0x1000-0x2000 and 0x5000-0x6000 merge to
  // bounds that include 0x3000, which neither holds.
  auto may_hold = [&](const extent& e) {
    return e.lowest_address <= address && e.highest_address_end >= address_end &&
           (!by_offset || (e.lowest_offset <= offset && e.highest_offset_end >= offset_end));
  };
  // Leftmost first; the path is at most the tree's height deep.
  uint32_t stack[64];
  uint32_t depth = 0;
  stack[depth++] = 1;
  while (depth > 0) {
    const uint32_t node = stack[--depth];
    if (!may_hold(search->nodes[node])) continue;
    if (node >= search->leaves) {
      const elf_segment_header* p = search->segments[node - search->leaves];
      // The leaf is checked against the segment itself, since saturated ends can hide an overflow.
      if (elf_range_within(address, size, p->p_vaddr, p->p_memsz) &&
          (!by_offset || elf_range_within(offset, size, p->p_offset, p->p_filesz)))
        return p;
      continue;
    }
    // The right child is pushed first so that the left is popped first, which keeps program-header
    // order.
    stack[depth++] = 2 * node + 1;
    stack[depth++] = 2 * node;
  }
  return nullptr;
}
