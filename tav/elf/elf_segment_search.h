// The first segment, in program-header order, that holds a section: one
// search per section over a tree of the segments' extents, so a file of
// many segments and many sections is not read in their product.
#pragma once

#include <cstdint>

#include "tav/elf/elf_records.h"
#include "tav/base/tav.h"

struct elf_segment_search;

// A search over `count` segments, in the file's arena; none when the arena fails.
elf_segment_search* elf_make_segment_search(tav_file* file,
                                            const elf_segment_header* const* segments,
                                            uint32_t count);
// The first segment whose memory holds [address, address + size) and, when
// `by_offset`, whose file contents hold [offset, offset + size); none when
// no segment does.
const elf_segment_header* elf_first_holding_segment(const elf_segment_search* search,
                                                    uint64_t address, uint64_t offset,
                                                    uint64_t size, bool by_offset);

// [start, start + size) lies within [base, base + limit).
constexpr bool elf_range_within(uint64_t start, uint64_t size, uint64_t base, uint64_t limit) {
  return start >= base && size <= limit && start - base <= limit - size;
}
