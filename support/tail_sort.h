// Sorting of byte strings by their bytes read from the end: at the first
// byte that differs the smaller (unsigned) byte comes first; a string that
// is a tail of the other comes first. Strings that end alike thus come out
// next to each other, shorter first, as tail merging of string tables needs.
//
// A radix sort on one byte at a time from the end: each byte of a string
// is read about once, so long shared tails cost what they hold, not once
// per comparison.
#pragma once

#include <cstdint>
#include <span>

struct tail_sort_key {
  const uint8_t* bytes;  // the string; it is not changed
  uint32_t length;       // bytes compared, from `bytes` on
  uint16_t cached;       // the sort's own: the byte being sorted on
  void* item;            // the caller's record, carried along
};

// Sorts `keys` in place. Keys with equal bytes come out next to each other;
// their order among themselves follows from the input order alone.
void tail_sort(std::span<tail_sort_key> keys);
