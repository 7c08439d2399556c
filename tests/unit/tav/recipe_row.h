// Recipe rows for relocation tests: a field of the given width, bits and
// masks, named "test".
#pragma once

#include <cstdint>

#include "tav/reloc/reloc.h"

constexpr tav_howto recipe_row(int8_t width, uint8_t bits, uint8_t shift, uint8_t pos,
                               tav_overflow_rule rule, uint64_t src, uint64_t dst) {
  tav_howto r{};
  r.width_code = width;
  r.bit_count = bits;
  r.right_shift = shift;
  r.bit_pos = pos;
  r.overflow_rule = rule;
  r.src_bits = src;
  r.dst_bits = dst;
  r.recipe_name = "test";
  return r;
}
