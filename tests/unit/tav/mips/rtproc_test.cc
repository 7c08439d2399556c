// The runtime procedure table: entry 0 empty, one 40-byte record per
// procedure, the end record, then the names after the one that stands for
// unnamed procedures, in the output's byte order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mips_fixture.h"
#include "tav/mips/mips_final_mdebug.h"

namespace {

TEST(RtProc, RecordsFramedByEmptyAndEndEntriesThenTheNames) {
  mips_input out(elf32_bigmips_vec, "out");
  const mips_rtproc_entry procs[] = {
      {0x400100, 0x80000000, 0xfffffffc, 0, 0, 24, 29, 31, "main"},
      {0x400200, 0, 0, 0, 0, 8, 29, 31, ""},
  };
  const uint64_t size = mips_rtproc_size(procs, 2);
  // 4 records, then "static procedure (no name)", "main" and "" with NULs.
  EXPECT_EQ(size, (4 * 40 + 27 + 5 + 1 + 15) & ~uint64_t{15});
  std::vector<uint8_t> bytes(size, 0xaa);
  std::fill(bytes.begin(), bytes.begin() + 4 * 40, 0);
  mips_rtproc_encode(out.get(), procs, 2, bytes.data());
  auto word = [&](uint64_t at) {
    return uint32_t{bytes[at]} << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
  };
  EXPECT_EQ(word(0), 0u);
  EXPECT_EQ(word(40), 0x400100u);
  EXPECT_EQ(word(44), 0x80000000u);
  EXPECT_EQ(word(48), 0xfffffffcu);
  EXPECT_EQ(word(60), 24u);
  EXPECT_EQ(word(64), (29u << 16) | 31u);
  EXPECT_EQ(word(68), 26u + 1) << "the first name follows the unnamed one";
  EXPECT_EQ(word(80), 0x400200u);
  EXPECT_EQ(word(108), 26u + 1 + 5);
  EXPECT_EQ(word(120), 0xffffffffu);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[160])), "static procedure (no name)");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[160 + 27])), "main");
}

}  // namespace
