// Reading call-frame records byte by byte within a bounded range: bytes,
// LEB128 numbers and call-frame instructions. Every read that would pass
// the end fails, and a failed skip leaves the cursor at the end.
#pragma once

#include <array>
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

inline constexpr uint8_t dw_cfa_set_loc = 0x01;

// Inline: the parse runs them for every byte of every entry's instructions.
namespace eh_cursor_detail {

// Steps over a LEB128 number, giving its first and last bytes; at the end
// of the range when it runs past it.
inline bool leb128_bytes(eh_cursor& c, const uint8_t** first, const uint8_t** last) {
  for (const uint8_t* p = c.at; p < c.end; ++p) {
    if ((*p & 0x80) == 0) {
      *first = c.at;
      *last = p;
      c.at = p + 1;
      return true;
    }
  }
  c.at = c.end;
  return false;
}

// Seven bits per byte from the last byte back; bits beyond 64 fall away.
inline uint64_t leb128_value(const uint8_t* first, const uint8_t* last) {
  uint64_t value = 0;
  for (const uint8_t* p = last + 1; p-- > first;) value = (value << 7) | (*p & 0x7f);
  return value;
}

}  // namespace eh_cursor_detail

inline bool eh_skip_leb128(eh_cursor& c) {
  const uint8_t *first, *last;
  return eh_cursor_detail::leb128_bytes(c, &first, &last);
}

inline bool eh_read_uleb128(eh_cursor& c, uint64_t* out) {
  const uint8_t *first, *last;
  if (!eh_cursor_detail::leb128_bytes(c, &first, &last)) return false;
  *out = eh_cursor_detail::leb128_value(first, last);
  return true;
}

inline bool eh_read_sleb128(eh_cursor& c, int64_t* out) {
  const uint8_t *first, *last;
  if (!eh_cursor_detail::leb128_bytes(c, &first, &last)) return false;
  uint64_t value = eh_cursor_detail::leb128_value(first, last);
  uint64_t bits = 7 * static_cast<uint64_t>(last - first + 1);
  if ((*last & 0x40) != 0 && bits < 64) value |= ~uint64_t{0} << bits;
  *out = static_cast<int64_t>(value);
  return true;
}

// Steps over one instruction; `pointer_width` is that of a DW_CFA_set_loc
// operand. False for an opcode this code does not know or one cut short.
bool eh_skip_cfa_op_any(eh_cursor& c, uint32_t pointer_width);

namespace eh_cursor_detail {

// The instruction forms that fill most call-frame programs.
enum class cfa_form : uint8_t { other, opcode_only, one_leb128 };

constexpr cfa_form form_of(uint32_t op) {
  switch (op < 0x40 ? op : op & 0xc0) {
    case 0x00: case 0x0a: case 0x0b: case 0x2d: case 0x40: case 0xc0:
      return cfa_form::opcode_only;
    case 0x06: case 0x07: case 0x08: case 0x0d: case 0x0e: case 0x13: case 0x2e: case 0x80:
      return cfa_form::one_leb128;
    default:
      return cfa_form::other;
  }
}

inline constexpr auto cfa_forms = [] {
  std::array<cfa_form, 256> forms{};
  for (uint32_t op = 0; op < forms.size(); ++op) forms[op] = form_of(op);
  return forms;
}();

}  // namespace eh_cursor_detail

// The same, with an opcode alone or one followed by a one-byte LEB128
// operand stepped over here.
inline bool eh_skip_cfa_op(eh_cursor& c, uint32_t pointer_width) {
  using eh_cursor_detail::cfa_form;
  if (c.at < c.end) {
    switch (eh_cursor_detail::cfa_forms[*c.at]) {
      case cfa_form::opcode_only:
        ++c.at;
        return true;
      case cfa_form::one_leb128:
        if (c.end - c.at >= 2 && (c.at[1] & 0x80) == 0) {
          c.at += 2;
          return true;
        }
        break;
      case cfa_form::other:
        break;
    }
  }
  return eh_skip_cfa_op_any(c, pointer_width);
}
