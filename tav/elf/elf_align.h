// Alignments as powers of two.
#pragma once

#include <cstdint>

// The smallest n with 2^n >= align; 64 when no 64-bit power reaches it.
constexpr uint32_t elf_alignment_power(uint64_t align) {
  uint32_t n = 0;
  while (n < 64 && (uint64_t{1} << n) < align) ++n;
  return n;
}

inline constexpr uint32_t elf_largest_alignment_power = 63;
