#include "tav/mips/mips_relax_deletions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace {

using piece = relax_deletions::piece;

// Deletions made one after another, each at the place it has after the
// ones before, as a pass makes them: 4 bytes at 8, then 2 at 4 (below
// the first), then 2 at 10 (original 16, past the first).
relax_deletions three_deletions() {
  relax_deletions d;
  d.erase(8, 4);
  d.erase(4, 2);
  d.erase(10, 2);
  return d;
}

TEST(RelaxDeletions, PlacesMoveByTheBytesDeletedBelowThem) {
  const relax_deletions d = three_deletions();
  struct row {
    uint64_t original;
    uint64_t now;
  };
  // A place where deleted bytes begin stays; one inside them moves by all
  // of them, as the deletion moves whatever lies after its start.
  for (const row r : {row{0, 0}, {4, 4}, {6, 4}, {8, 6}, {10, 4}, {12, 6}, {16, 10}, {18, 10},
                      {20, 12}, {100, 92}})
    EXPECT_EQ(d.now(r.original), r.now) << r.original;
}

TEST(RelaxDeletions, SurvivingBytesMapBackToTheirPlaces) {
  const relax_deletions d = three_deletions();
  // The 24 bytes of the start less the 8 deleted: 0-3, 6-7, 12-15, 18-23.
  std::vector<uint64_t> surviving;
  for (uint64_t at = 0; at < 16; ++at) surviving.push_back(d.original(at));
  EXPECT_EQ(surviving,
            (std::vector<uint64_t>{0, 1, 2, 3, 6, 7, 12, 13, 14, 15, 18, 19, 20, 21, 22, 23}));
  for (uint64_t at = 0; at < 16; ++at) EXPECT_EQ(d.now(d.original(at)), at);
}

TEST(RelaxDeletions, ADeletionAcrossEarlierOnesIsSplit) {
  relax_deletions d;
  d.erase(6, 2);
  // Now 4..8 holds the bytes that were at 4, 5, 8, 9.
  EXPECT_EQ(d.pieces(4, 4), (std::vector<piece>{{4, 2}, {8, 2}}));
  d.erase(4, 4);
  EXPECT_EQ(d.now(10), 4u);
  EXPECT_EQ(d.original(4), 10u);
  EXPECT_EQ(d.below(12), 6u);
}

TEST(RelaxDeletions, WithinCountsWhatBeganInsideUpToTheEnd) {
  const relax_deletions d = three_deletions();
  struct row {
    uint64_t start;
    uint64_t end;
    uint64_t deleted;
  };
  for (const row r : {row{0, 24, 8}, {4, 12, 6}, {5, 12, 4}, {8, 10, 2}, {0, 4, 0},
                      {12, 12, 0}, {16, 17, 1}, {17, 30, 0}})
    EXPECT_EQ(d.within(r.start, r.end), r.deleted) << r.start << ".." << r.end;
}

TEST(RelaxDeletions, CompactClosesTheGaps) {
  const relax_deletions d = three_deletions();
  std::vector<uint8_t> bytes(24);
  std::iota(bytes.begin(), bytes.end(), 0);
  d.compact(bytes.data(), bytes.size());
  bytes.resize(16);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 1, 2, 3, 6, 7, 12, 13, 14, 15, 18, 19, 20, 21, 22,
                                         23}));
}

TEST(RelaxDeletions, SymbolsMoveAndShrink) {
  const relax_deletions d = three_deletions();
  struct row {
    const char* what;
    uint64_t value;
    uint64_t size;
    bool odd_isa_bit;
    uint64_t moved_value;
    uint64_t moved_size;
  };
  for (const row& r : {
           row{"function over everything", 0, 24, false, 0, 16},
           row{"compressed function over everything", 1, 24, true, 1, 16},
           row{"starts where bytes went", 8 | 1, 8, true, 6 | 1, 4},
           row{"past the deletions", 20, 4, false, 12, 4},
           row{"label with no size", 12, 0, false, 6, 0},
           row{"ends inside a deletion", 0, 10, false, 0, 6},
           row{"size reaching past the end of addresses", 16, UINT64_MAX, false, 10,
               UINT64_MAX - 2},
       }) {
    uint64_t value = r.value;
    uint64_t size = r.size;
    d.move_symbol(value, size, r.odd_isa_bit);
    EXPECT_EQ(value, r.moved_value) << r.what;
    EXPECT_EQ(size, r.moved_size) << r.what;
  }
}

TEST(RelaxDeletions, NothingDeletedChangesNothing) {
  const relax_deletions d;
  EXPECT_TRUE(d.empty());
  EXPECT_EQ(d.now(40), 40u);
  EXPECT_EQ(d.original(40), 40u);
  EXPECT_EQ(d.pieces(8, 4), (std::vector<piece>{{8, 4}}));
}

}  // namespace
