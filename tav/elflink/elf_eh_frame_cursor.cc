// Bytes, LEB128 numbers, call-frame instructions and encoded pointers of
// .eh_frame records.
#include "tav/elflink/elf_eh_frame_cursor.h"

#include "tav/elflink/elf_eh_frame.h"
#include "tav/base/targets.h"

// Steps over one call-frame instruction by the shape of its operands, without interpreting it, and
// converts encoded pointers between file byte order and 64-bit values. The skipper is the general
// path that eh_skip_cfa_op falls back on when its table lookup does not settle the instruction.
// Pointer reads and writes take a bare address, so the caller must already know that `width` bytes
// are there.
bool eh_skip_cfa_op_any(eh_cursor& c, uint32_t pointer_width) {
  uint8_t op;
  if (!eh_read_byte(c, &op)) return false;
  // From 0x40 up, the top two bits are the opcode and the low six an operand: 0x8e becomes 0x80,
  // followed by one LEB128.
  if (op >= 0x40) op &= 0xc0;
  switch (op) {
    case 0x00: case 0x0a: case 0x0b: case 0x2d: case 0x40: case 0xc0:
      return true;
    case dw_cfa_set_loc:
      return eh_skip(c, pointer_width);
    case 0x02: return eh_skip(c, 1);
    case 0x03: return eh_skip(c, 2);
    case 0x04: return eh_skip(c, 4);
    case 0x1d: return eh_skip(c, 8);
    case 0x06: case 0x07: case 0x08: case 0x0d: case 0x0e: case 0x13: case 0x2e: case 0x80:
      return eh_skip_leb128(c);
    case 0x05: case 0x09: case 0x0c: case 0x11: case 0x12: case 0x14: case 0x15: case 0x2f:
      return eh_skip_leb128(c) && eh_skip_leb128(c);
    case 0x0f: {
      uint64_t length;
      return eh_read_uleb128(c, &length) && eh_skip(c, length);
    }
    case 0x10: case 0x16: {
      uint64_t length;
      return eh_skip_leb128(c) && eh_read_uleb128(c, &length) && eh_skip(c, length);
    }
    default:
      return false;
  }
}

uint64_t read_encoded_value(tav_file* file, const uint8_t* at, uint32_t width, bool is_signed) {
  const target_vector* t = file->target;
  switch (width) {
    // Signed 0xfffc widens to 0xfffffffffffffffc, so adding it to an address steps back by 4.
    case 2: return is_signed ? static_cast<uint64_t>(t->data_read_s16(at)) : t->data_read_u16(at);
    case 4: return is_signed ? static_cast<uint64_t>(t->data_read_s32(at)) : t->data_read_u32(at);
    case 8: return t->data_read_u64(at);
    default:
      _tav_report_assertion("tav/elflink/eh_frame", __LINE__);
      return 0;
  }
}

void write_encoded_value(tav_file* file, uint8_t* at, uint32_t width, uint64_t value) {
  const target_vector* t = file->target;
  switch (width) {
    case 2: t->data_write_16(value, at); break;
    case 4: t->data_write_32(value, at); break;
    case 8: t->data_write_64(value, at); break;
    default: _tav_report_assertion("tav/elflink/eh_frame", __LINE__);
  }
}
