// The first segment that holds a section, against a plain walk of the
// segments in order.
#include "tav/elf/elf_segment_search.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/unit/tav/text_format_support.h"

namespace {

// Reference answer for the search. The memory range must fit in both modes, and the file range is
// tested only when by_offset is set. Null means that no segment in the list qualifies.
const elf_segment_header* first_by_walk(const std::vector<const elf_segment_header*>& segments,
                                        uint64_t address, uint64_t offset, uint64_t size,
                                        bool by_offset) {
  for (const elf_segment_header* p : segments)
    if (elf_range_within(address, size, p->p_vaddr, p->p_memsz) &&
        (!by_offset || elf_range_within(offset, size, p->p_offset, p->p_filesz)))
      return p;
  return nullptr;
}

class SegmentSearch : public ::testing::Test {
 protected:
  SegmentSearch() : file_(memory_input("", "elf32-little")) {}
  ~SegmentSearch() override { tav_file_finish(file_); }
  elf_segment_search* search_of(const std::vector<elf_segment_header>& headers) {
    // pointers_ keeps the order of headers and is refilled on each call. It holds addresses into
    // the caller's vector, so that vector must neither go away nor grow while results are compared
    // with its elements.
    pointers_.clear();
    for (const elf_segment_header& h : headers) pointers_.push_back(&h);
    return elf_make_segment_search(file_, pointers_.data(),
                                   static_cast<uint32_t>(pointers_.size()));
  }
  tav_file* file_;
  std::vector<const elf_segment_header*> pointers_;
};

TEST_F(SegmentSearch, FirstHolderInProgramHeaderOrder) {
  const std::vector<elf_segment_header> headers = {
      {PT_LOAD, 0, 0x0, 0x1000, 0, 0x100, 0x100, 0},     // memory only for NOBITS
      {PT_LOAD, 0, 0x200, 0x1000, 0, 0x100, 0x100, 0},   // file and memory
      {PT_LOAD, 0, 0x200, 0x1000, 0, 0x200, 0x2000, 0},  // the same start, larger
      {PT_LOAD, 0, 0, ~uint64_t{0} - 15, 0, 0, 32, 0},   // memory that wraps
  };
  const elf_segment_search* search = search_of(headers);
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(elf_first_holding_segment(search, 0x1010, 0x210, 0x10, true), &headers[1]);
  EXPECT_EQ(elf_first_holding_segment(search, 0x1010, 0x210, 0x10, false), &headers[0]);
  // The section from 0x1100 to 0x1200 starts where the first two segments end, so neither holds
  // it. The third does, and its file range, 0x200 to 0x400, ends exactly where the section's does.
  EXPECT_EQ(elf_first_holding_segment(search, 0x1100, 0x300, 0x100, true), &headers[2]);
  EXPECT_EQ(elf_first_holding_segment(search, 0x1100, 0x500, 0x100, true), nullptr);
  // The start lies 14 bytes into the 32-byte segment, and 14 + 4 = 18 fits, although both ranges
  // pass the top of the address space.
  EXPECT_EQ(elf_first_holding_segment(search, ~uint64_t{0} - 1, 0, 4, false), &headers[3]);
  EXPECT_EQ(elf_first_holding_segment(search, 0x900, 0, 0, false), nullptr);
  EXPECT_EQ(elf_first_holding_segment(search_of({}), 0, 0, 0, false), nullptr);
}

TEST_F(SegmentSearch, AgreesWithAWalkOverRandomSegments) {
  std::mt19937_64 random(7);
  // Values from 0 to 63 make the 300 segments overlap heavily, so the order of the holders
  // matters. The fixed seed repeats the same data in each run.
  auto small = [&] { return random() % 64; };
  std::vector<elf_segment_header> headers(300);
  for (elf_segment_header& h : headers) h = {PT_LOAD, 0, small(), small(), 0, small(), small(), 0};
  const elf_segment_search* search = search_of(headers);
  ASSERT_NE(search, nullptr);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t address = small(), offset = small(), size = small() % 8;
    const bool by_offset = (i & 1) != 0;
    ASSERT_EQ(elf_first_holding_segment(search, address, offset, size, by_offset),
              first_by_walk(pointers_, address, offset, size, by_offset))
        << address << " " << offset << " " << size;
  }
}

}  // namespace
