// Stepping over call-frame instructions: the inline forms must agree with
// the general decoder on every result and every cursor position.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tav/elflink/elf_eh_frame_cursor.h"
#include "tests/unit/case_name.h"

namespace {

// Two decoders step over one call-frame instruction from equal cursors, and must agree on success
// and on where the cursor stops, even after a failure. The table covers instructions without
// operands, with ULEB128 operands, with a fixed-width address and with a counted block, and input
// that ends too early.
struct cfa_case {
  const char* label;
  std::vector<uint8_t> bytes;
  bool ok;
  uint32_t consumed;  // on success
};

class CfaSkip : public ::testing::TestWithParam<cfa_case> {};

TEST_P(CfaSkip, InlineFormsMatchGeneralDecoder) {
  const cfa_case& k = GetParam();
  const uint8_t* data = k.bytes.data();
  eh_cursor fast{data, data + k.bytes.size()};
  // Copied before the first decoder moves its cursor, so both start at the same byte.
  eh_cursor general = fast;
  const uint32_t address_width = 4;
  const bool fast_ok = eh_skip_cfa_op(fast, address_width);
  EXPECT_EQ(fast_ok, k.ok);
  EXPECT_EQ(eh_skip_cfa_op_any(general, address_width), fast_ok);
  EXPECT_EQ(fast.at, general.at);
  if (k.ok) EXPECT_EQ(fast.at - data, k.consumed);
}

// The opcode byte is counted: set loc is 1 + 4 address bytes, and the expression block is opcode,
// length and two bytes, 4 in all. A ULEB128 byte with its top bit set needs a successor, so 0x9f
// 0x80 is unterminated.
INSTANTIATE_TEST_SUITE_P(
    Forms, CfaSkip,
    ::testing::Values(
        cfa_case{"nop", {0x00}, true, 1},
        cfa_case{"remember state", {0x0a, 0x99}, true, 1},
        cfa_case{"advance loc", {0x44}, true, 1},
        cfa_case{"restore", {0xc5}, true, 1},
        cfa_case{"offset one byte operand", {0x9f, 0x01, 0x00}, true, 2},
        cfa_case{"offset two byte operand", {0x9f, 0x81, 0x01}, true, 3},
        cfa_case{"offset operand missing", {0x9f}, false, 0},
        cfa_case{"offset operand unterminated", {0x9f, 0x80}, false, 0},
        cfa_case{"def cfa offset one byte", {0x0e, 0x10}, true, 2},
        cfa_case{"def cfa offset three bytes", {0x0e, 0x90, 0x80, 0x01}, true, 4},
        cfa_case{"def cfa two operands", {0x0c, 0x1d, 0x00}, true, 3},
        cfa_case{"set loc", {0x01, 1, 2, 3, 4}, true, 5},
        cfa_case{"set loc cut short", {0x01, 1, 2}, false, 0},
        cfa_case{"expression block", {0x0f, 0x02, 0xaa, 0xbb}, true, 4},
        cfa_case{"unknown opcode", {0x3f, 0x00}, false, 0},
        cfa_case{"empty range", {}, false, 0}),
    [](const auto& info) { return case_name(info.param.label); });

}  // namespace
