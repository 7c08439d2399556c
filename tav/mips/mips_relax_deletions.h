// The bytes one relaxation pass deletes from a section, kept in the places
// the section had when the pass began. The pass reads and writes through
// them and everything moves once at its end: moving contents, relocations
// and symbols at each deletion costs the section's size every time.
#pragma once

#include <cstdint>
#include <vector>

class relax_deletions {
 public:
  // Deleted bytes, at a place of the pass's start.
  struct piece {
    uint64_t at;
    uint64_t count;
    bool operator==(const piece&) const = default;
  };

  bool empty() const { return gaps_.empty(); }
  // Bytes deleted at places below `original` (a place where deleted bytes
  // begin does not move).
  uint64_t below(uint64_t original) const;
  // Where a place of the pass's start stands now.
  uint64_t now(uint64_t original) const { return original - below(original); }
  // The place of the pass's start that the byte now at `current` had.
  uint64_t original(uint64_t current) const;
  // Bytes deleted that began in [start, end), counted up to `end`.
  uint64_t within(uint64_t start, uint64_t end) const;
  // The bytes now at [current, current + count) as places of the pass's
  // start; more than one piece where earlier deletions lie between them.
  std::vector<piece> pieces(uint64_t current, uint64_t count) const;
  void erase(uint64_t current, uint64_t count);

  // Moves the `size` bytes the section had at the start down over the
  // deleted ones.
  void compact(uint8_t* contents, uint64_t size) const;
  // A symbol's value and size: it moves down by the bytes deleted below its
  // start and shrinks by those deleted inside it.
  void move_symbol(uint64_t& value, uint64_t& size, bool odd_isa_bit) const;

 private:
  struct gap {
    uint64_t at;
    uint64_t count;
    uint64_t deleted_before;  // by the gaps below this one
  };
  std::vector<gap> gaps_;  // ascending, disjoint
};
