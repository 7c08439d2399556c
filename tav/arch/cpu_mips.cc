// The MIPS architecture records.
#include <array>
#include <cstddef>
#include <utility>

#include "tav/arch/archures.h"

namespace {

// The two widths are separate fields because they can differ: the 5900 row has 64-bit words but
// 32-bit addresses.
struct mips_machine {
  uint32_t mach_code;
  const char* long_name;
  uint32_t word_bits;
  uint32_t addr_bits;
};

// Row order matters. mips_record links the rows in this order and marks row 0 as preferred, so the
// generic "mips" row has to stay first. A row beyond mips_arch_record_count does not compile, but
// a missing one leaves a zeroed row with a null long_name.
constexpr std::array<mips_machine, mips_arch_record_count> mips_machines = {{
    {0, "mips", 32, 32},
    {3000, "mips:3000", 32, 32},
    {3900, "mips:3900", 32, 32},
    {4000, "mips:4000", 64, 64},
    {4010, "mips:4010", 32, 32},
    {4100, "mips:4100", 64, 64},
    {4111, "mips:4111", 64, 64},
    {4120, "mips:4120", 64, 64},
    {4300, "mips:4300", 64, 64},
    {4400, "mips:4400", 64, 64},
    {4600, "mips:4600", 64, 64},
    {4650, "mips:4650", 64, 64},
    {5000, "mips:5000", 64, 64},
    {5400, "mips:5400", 64, 64},
    {5500, "mips:5500", 64, 64},
    {5900, "mips:5900", 64, 32},
    {6000, "mips:6000", 32, 32},
    {7000, "mips:7000", 64, 64},
    {8000, "mips:8000", 64, 64},
    {9000, "mips:9000", 64, 64},
    {10000, "mips:10000", 64, 64},
    {12000, "mips:12000", 64, 64},
    {14000, "mips:14000", 64, 64},
    {16000, "mips:16000", 64, 64},
    {16, "mips:16", 64, 64},
    {5, "mips:mips5", 64, 64},
    {32, "mips:isa32", 32, 32},
    {33, "mips:isa32r2", 32, 32},
    {34, "mips:isa32r3", 32, 32},
    {36, "mips:isa32r5", 32, 32},
    {37, "mips:isa32r6", 32, 32},
    {64, "mips:isa64", 64, 64},
    {65, "mips:isa64r2", 64, 64},
    {66, "mips:isa64r3", 64, 64},
    {68, "mips:isa64r5", 64, 64},
    {69, "mips:isa64r6", 64, 64},
    {12310201, "mips:sb1", 64, 64},
    {3001, "mips:loongson_2e", 64, 64},
    {3002, "mips:loongson_2f", 64, 64},
    {3003, "mips:loongson_3a", 64, 64},
    {6501, "mips:octeon", 64, 64},
    {6601, "mips:octeon+", 64, 64},
    {6502, "mips:octeon2", 64, 64},
    {6503, "mips:octeon3", 64, 64},
    {887682, "mips:xlr", 64, 64},
    {736550, "mips:interaptiv-mr2", 32, 32},
    {96, "mips:micromips", 64, 64},
}};

// Takes the address of the next element of mips_arch_records while that array is still being
// built; this is allowed in a constant expression because nothing is read through it. Record 0
// points to record 1, and the last one, where i + 1 equals the count, ends the chain with null.
constexpr arch_record mips_record(size_t i) {
  const mips_machine& m = mips_machines[i];
  return {
      .word_bits = m.word_bits,
      .addr_bits = m.addr_bits,
      .byte_bits = 8,
      .arch_code = tav_arch_mips,
      .mach_code = m.mach_code,
      .short_name = "mips",
      .long_name = m.long_name,
      .sect_align_pow = 3,
      .preferred = i == 0,
      .is_compatible = mips_arch_compat_test,
      .parses_name = tav_default_scan_name,
      .fill_pattern = tav_default_fill_pattern,
      .next_record = i + 1 < mips_arch_record_count ? &mips_arch_records[i + 1] : nullptr,
  };
}

// Expands the index pack into one mips_record call per row, so the array is complete at compile
// time.
template <size_t... I>
constexpr std::array<arch_record, sizeof...(I)> mips_chain(std::index_sequence<I...>) {
  return {{mips_record(I)...}};
}

}  // namespace

// constinit rejects any run-time initialisation, so code running in other static initialisers
// already finds the chain complete.
constinit const std::array<arch_record, mips_arch_record_count> mips_arch_records =
    mips_chain(std::make_index_sequence<mips_arch_record_count>{});

// Only arch_code is compared, so "mips:3000" and "mips:4000" count as compatible despite their
// different widths. The result is the first argument, not the more capable of the two.
const arch_record* mips_arch_compat_test(const arch_record* a, const arch_record* b) {
  return a->arch_code == b->arch_code ? a : nullptr;
}
