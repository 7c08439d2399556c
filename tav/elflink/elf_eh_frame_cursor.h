// Reading call-frame records byte by byte within a bounded range: bytes,
// LEB128 numbers and call-frame instructions. Every read that would pass
// the end fails, and a failed skip leaves the cursor at the end.
#pragma once

#include <cstdint>

struct eh_cursor {
  const uint8_t* at;
  const uint8_t* end;

  uint64_t left() const { return static_cast<uint64_t>(end - at); }
};

inline bool eh_read_byte(eh_cursor& c, uint8_t* out) {
  if (c.at >= c.end) return false;
  *out = *c.at++;
  return true;
}

inline bool eh_skip(eh_cursor& c, uint64_t count) {
  if (count > c.left()) {
    c.at = c.end;
    return false;
  }
  c.at += count;
  return true;
}

bool eh_skip_leb128(eh_cursor& c);
bool eh_read_uleb128(eh_cursor& c, uint64_t* out);
bool eh_read_sleb128(eh_cursor& c, int64_t* out);

inline constexpr uint8_t dw_cfa_set_loc = 0x01;

// Steps over one instruction; `pointer_width` is that of a DW_CFA_set_loc
// operand. False for an opcode this code does not know or one cut short.
bool eh_skip_cfa_op(eh_cursor& c, uint32_t pointer_width);
