/*
 * Checks the machine code generated for PLT headers, PLT entries and lazy binding stubs, and the
 * size functions that must agree with it. Code is built as a list of halfword and word units,
 * compared here before any byte order applies; a separate test stores such a list for a
 * little-endian and a big-endian file. The remaining tests cover the sizes by PLT shape and the
 * conditions that select a form, namely the reach of a PC-relative add and whether loads
 * interlock.
 */
#include "tav/mips/mips_plt.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "mips_fixture.h"

namespace {

// Copies only the units in use; the storage behind them can be larger than count.
std::vector<uint32_t> units(const mips_code& c) {
  return std::vector<uint32_t>(c.units.begin(), c.units.begin() + c.count);
}

struct code_case {
  const char* name;
  mips_code code;
  std::vector<uint32_t> expected;
  // Not derivable from the number of units, which differ in width: EntryMips16 has six halfwords
  // and one word, 6 * 2 + 4 = 16.
  uint64_t bytes;
};

// GoogleTest finds this by argument lookup and prints the case name on failure instead of the raw
// bytes of the struct.
void PrintTo(const code_case& c, std::ostream* os) { *os << c.name; }

class PltCode : public ::testing::TestWithParam<code_case> {};

TEST_P(PltCode, UnitsAndSize) {
  const code_case& c = GetParam();
  EXPECT_EQ(units(c.code), c.expected);
  EXPECT_EQ(c.code.bytes(), c.bytes);
}

// .got.plt at 0x10018010: the low half is negative, so the high half rounds up.
constexpr uint64_t gotplt = 0x10018010;
// The slot of an entry.
constexpr uint64_t slot = 0x10018018;

// High halves are rounded: (0x10018010 + 0x8000) >> 16 is 0x1002, and the sign-extended low half
// 0x8010 takes 0x7ff0 off again. The O32 header turns a slot address into an index: 0x10018018 -
// 0x10018010 = 8, shifted right by 2 gives 2, and the final add of -2 gives 0. N64 shifts by 3 for
// its 8-byte slots. MicroMIPS offsets are stored divided by 4: 0xa40008 becomes 0x290002. A stub
// index of 0x8000 needs an unsigned load, since a signed one would make it negative; 0x12345 is
// split into 1 and 0x2345.
const code_case code_cases[] = {
    {"HeaderO32", mips_plt_header_code(mips_plt_abi::o32, gotplt),
     {0x3c1c1002, 0x8f998010, 0x279c8010, 0x031cc023, 0x03e07825, 0x0018c082, 0x0320f809,
      0x2718fffe},
     32},
    {"HeaderN32", mips_plt_header_code(mips_plt_abi::n32, gotplt),
     {0x3c0e1002, 0x8dd98010, 0x25ce8010, 0x030ec023, 0x03e07825, 0x0018c082, 0x0320f809,
      0x2718fffe},
     32},
    {"HeaderN64", mips_plt_header_code(mips_plt_abi::n64, gotplt),
     {0x3c0e1002, 0xddd98010, 0x25ce8010, 0x030ec023, 0x03e07825, 0x0018c0c2, 0x0320f809,
      0x2718fffe},
     32},
    // Offset 0xa40008: 0x29 in the first halfword, 0x0002 in the second.
    {"HeaderMicromips", mips_plt_micromips_header_code(0xa40008),
     {0x79a9, 0x0002, 0xff23, 0x0000, 0x0535, 0x2525, 0x3302, 0xfffe, 0x0dff, 0x45f9, 0x0f83,
      0x0c00},
     24},
    {"HeaderMicromipsBackwards", mips_plt_micromips_header_code(-8),
     {0x79ff, 0xfffe, 0xff23, 0x0000, 0x0535, 0x2525, 0x3302, 0xfffe, 0x0dff, 0x45f9, 0x0f83,
      0x0c00},
     24},
    {"HeaderMicromipsInsn32", mips_plt_micromips_insn32_header_code(gotplt),
     {0x41bc, 0x1002, 0xff3c, 0x8010, 0x339c, 0x8010, 0x0398, 0xc1d0, 0x001f, 0x7a90, 0x0318,
      0x1040, 0x03f9, 0x0f3c, 0x3318, 0xfffe},
     32},
    // MIPS32: the jump comes first, the addiu fills its delay slot.
    {"EntryMips32", mips_plt_entry_code(slot, false, false, true),
     {0x3c0f1002, 0x8df98018, 0x03200008, 0x25f88018},
     16},
    // MIPS I: the load needs a slot of its own before the jump.
    {"EntryMips1", mips_plt_entry_code(slot, false, false, false),
     {0x3c0f1002, 0x8df98018, 0x25f88018, 0x03200008},
     16},
    {"EntryR6", mips_plt_entry_code(slot, false, true, true),
     {0x3c0f1002, 0x8df98018, 0x03200009, 0x25f88018},
     16},
    {"Entry64", mips_plt_entry_code(slot, true, false, true),
     {0x3c0f1002, 0xddf98018, 0x03200008, 0x25f88018},
     16},
    {"EntryMicromips", mips_plt_micromips_entry_code(0xa40008),
     {0x7929, 0x0002, 0xff22, 0x0000, 0x4599, 0x0f02},
     12},
    {"EntryMicromipsInsn32", mips_plt_micromips_insn32_entry_code(slot),
     {0x41af, 0x1002, 0xff2f, 0x8018, 0x0019, 0x0f3c, 0x330f, 0x8018},
     16},
    {"EntryMips16", mips_plt_mips16_entry_code(slot),
     {0xb203, 0x9a60, 0x651a, 0xeb00, 0x653b, 0x6500, 0x10018018},
     16},
    {"StubIndex7fff", mips_lazy_stub_code(0x7fff, false, false, false, false),
     {0x8f998010, 0x03e07825, 0x0320f809, 0x24187fff},
     16},
    {"StubIndex8000", mips_lazy_stub_code(0x8000, false, false, false, false),
     {0x8f998010, 0x03e07825, 0x0320f809, 0x34188000},
     16},
    {"Stub64", mips_lazy_stub_code(5, true, false, false, false),
     {0xdf998010, 0x03e07825, 0x0320f809, 0x64180005},
     16},
    {"StubLarge", mips_lazy_stub_code(0x12345, false, true, false, false),
     {0x8f998010, 0x03e07825, 0x3c180001, 0x0320f809, 0x37182345},
     20},
    {"StubMicromips", mips_lazy_stub_code(5, false, false, true, false),
     {0xff3c, 0x8010, 0x0dff, 0x45d9, 0x3300, 0x0005},
     12},
    {"StubMicromips64", mips_lazy_stub_code(5, true, false, true, false),
     {0xdf3c, 0x8010, 0x0dff, 0x45d9, 0x5f00, 0x0005},
     12},
    {"StubMicromipsIndex8000", mips_lazy_stub_code(0x8000, false, false, true, false),
     {0xff3c, 0x8010, 0x0dff, 0x45d9, 0x5300, 0x8000},
     12},
    {"StubMicromipsLarge", mips_lazy_stub_code(0x12345, false, true, true, false),
     {0xff3c, 0x8010, 0x0dff, 0x41b8, 0x0001, 0x45d9, 0x5318, 0x2345},
     16},
    {"StubMicromipsInsn32", mips_lazy_stub_code(5, false, false, true, true),
     {0xff3c, 0x8010, 0x001f, 0x7a90, 0x03f9, 0x0f3c, 0x3300, 0x0005},
     16},
    {"StubMicromipsInsn32Large", mips_lazy_stub_code(0x12345, false, true, true, true),
     {0xff3c, 0x8010, 0x001f, 0x7a90, 0x41b8, 0x0001, 0x03f9, 0x0f3c, 0x5318, 0x2345},
     20},
};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Forms, PltCode, ::testing::ValuesIn(code_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PltCodeStore, HalfwordsAndWordsTakeTheOutputByteOrder) {
  mips_code code;
  // A word is swapped as a whole, a halfword by itself. A 32-bit microMIPS instruction keeps its
  // upper halfword first in either byte order, which is why the tables above list it as two
  // halfwords, such as 0x79a9, 0x0002.
  code.half(0x7980);
  code.word(0x3c1c1002);
  mips_input little(elf32_littlemips_vec);
  mips_input big(elf32_bigmips_vec, "big.o");
  uint8_t bytes[6];
  mips_code_store(little.get(), code, bytes);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6),
            (std::vector<uint8_t>{0x80, 0x79, 0x02, 0x10, 0x1c, 0x3c}));
  mips_code_store(big.get(), code, bytes);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6),
            (std::vector<uint8_t>{0x79, 0x80, 0x3c, 0x1c, 0x10, 0x02}));
}

// The instruction holds a signed 23-bit count of words, so it reaches from -0x1000000 up to just
// below 0x1000000 bytes. The four values sit on either side of both limits. The check is on range
// only: 0xffffff passes although it is no multiple of 4.
TEST(PltCodeRange, AddiupcReachesTwentyFiveSignedBits) {
  EXPECT_TRUE(mips_addiupc_reaches(0xffffff));
  EXPECT_FALSE(mips_addiupc_reaches(0x1000000));
  EXPECT_TRUE(mips_addiupc_reaches(-0x1000000));
  EXPECT_FALSE(mips_addiupc_reaches(-0x1000001));
}

// Without an interlock, the instruction after a load can't use the loaded value, so the PLT entry
// must put another one between load and jump. Flags of 0 mean MIPS I, where only the R3900 machine
// bits change the answer.
TEST(PltCodeRange, LoadsInterlockOutsideMipsOneAndOnTheR3900) {
  EXPECT_FALSE(mips_loads_interlock(0));
  EXPECT_TRUE(mips_loads_interlock(EF_MIPS_MACH_R3900));
  EXPECT_TRUE(mips_loads_interlock(0x50000000));  // MIPS32
}

struct size_case {
  const char* name;
  mips_plt_shape shape;
  bool compressed_header;
  // Sizes in bytes; a compressed entry size of 0 means the shape has no such entry.
  uint64_t header, mips_entry, comp_entry;
};

void PrintTo(const size_case& c, std::ostream* os) { *os << c.name; }

class PltSizes : public ::testing::TestWithParam<size_case> {};

TEST_P(PltSizes, HeaderAndEntries) {
  const size_case& c = GetParam();
  EXPECT_EQ(mips_plt_header_size(c.shape, c.compressed_header), c.header);
  EXPECT_EQ(mips_plt_mips_entry_size(c.shape), c.mips_entry);
  EXPECT_EQ(mips_plt_comp_entry_size(c.shape), c.comp_entry);
}

// The header flag is a request that the shape can override: NewAbiMicromips asks for a compressed
// header and still gets the 32-byte standard one. It doesn't affect the entries, as
// MicromipsStandardHeader keeps its 12-byte compressed entry. Where the code cases above build the
// same form, the sizes must match theirs, for example 24 and 12 for microMIPS and 16 for the
// MIPS16 entry under O32.
const size_case size_cases[] = {
    {"O32", {false, false, false, false, false}, false, 32, 16, 16},
    {"NewAbi", {false, false, true, false, false}, false, 32, 16, 0},
    {"NewAbiMicromips", {false, false, true, true, false}, true, 32, 16, 0},
    {"MicromipsHeader", {false, false, false, true, false}, true, 24, 16, 12},
    {"MicromipsStandardHeader", {false, false, false, true, false}, false, 32, 16, 12},
    {"MicromipsInsn32", {false, false, false, true, true}, true, 32, 16, 16},
    {"VxWorksExecutable", {true, false, false, false, false}, false, 24, 32, 0},
    {"VxWorksShared", {true, true, false, false, false}, false, 24, 8, 0},
};

INSTANTIATE_TEST_SUITE_P(Shapes, PltSizes, ::testing::ValuesIn(size_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The flags are large index, microMIPS and 32-bit instructions only. A large index costs 4 more
// bytes in each form, for the instruction that loads its upper half. The results must equal the
// byte counts of the stubs built above, or stubs laid out by size would overlap or leave gaps.
TEST(LazyStubSize, ByDynamicSymbolCountAndIsa) {
  EXPECT_EQ(mips_lazy_stub_size(false, false, false), 16u);
  EXPECT_EQ(mips_lazy_stub_size(true, false, false), 20u);
  EXPECT_EQ(mips_lazy_stub_size(false, true, true), 16u);
  EXPECT_EQ(mips_lazy_stub_size(true, true, true), 20u);
  EXPECT_EQ(mips_lazy_stub_size(false, true, false), 12u);
  EXPECT_EQ(mips_lazy_stub_size(true, true, false), 16u);
}

}  // namespace
