// Source positions from DWARF 2-5: the unit walk, the line programs and the
// function records answering for section offsets and for symbols.
#include <gtest/gtest.h>

#include <string>

#include "c_unit.h"
#include "dwarf2_lookups.h"
#include "tav/debug/dwarf2.h"
#include "tests/unit/case_name.h"

namespace {

// Checks one small C unit in DWARF versions 2 to 5, expecting the same answers from each. One test
// asks by section offset, which uses the line rows and function ranges; the other asks by symbol,
// which uses the declarations.
struct offset_case {
  uint64_t offset;
  const char* function;
  uint32_t line;
};

class CUnitByVersion : public testing::TestWithParam<uint32_t> {};

TEST_P(CUnitByVersion, OffsetsGiveFileFunctionAndLine) {
  debug_object obj;
  add_c_unit(obj, c_unit(GetParam()));
  tav_sect* text_sect = tav_find_section_named(obj.get(), ".text");
  captured_messages messages;
  static constexpr offset_case cases[] = {
      {0x00, "main", 3},    {0x0c, "main", 4},    {0x1f, "main", 5},
      {0x20, "helper", 10}, {0x2f, "helper", 10}, {0x3f, "helper", 11},
  };
  for (const offset_case& c : cases) {
    const position p = at(obj, text_sect, c.offset);
    EXPECT_TRUE(p.found) << c.offset;
    EXPECT_EQ(p.file, "/w/a.c") << c.offset;
    EXPECT_EQ(p.function, c.function) << c.offset;
    EXPECT_EQ(p.line, c.line) << c.offset;
  }
  // The end of the last sequence belongs to no row.
  const position end = at(obj, text_sect, 0x40);
  EXPECT_FALSE(end.found);
  EXPECT_EQ(end.line, 0u);
  EXPECT_TRUE(messages.all().empty());
}

TEST_P(CUnitByVersion, SymbolsGiveTheirDeclaration) {
  debug_object obj;
  add_c_unit(obj, c_unit(GetParam()));
  tav_sym* main_sym =
      obj.symbol("main", tav_find_section_named(obj.get(), ".text"), 0, symf_global | symf_function);
  // A static variable has a local symbol, and it must be found like a global one.
  tav_sym* counter = obj.symbol("counter", tav_find_section_named(obj.get(), ".data"), 0, symf_local);
  const position f = of_symbol(obj, main_sym);
  EXPECT_TRUE(f.found);
  EXPECT_EQ(f.file, "/w/a.c");
  EXPECT_EQ(f.line, 2u);
  const position v = of_symbol(obj, counter);
  EXPECT_TRUE(v.found);
  EXPECT_EQ(v.line, 1u);
}

INSTANTIATE_TEST_SUITE_P(Versions, CUnitByVersion, testing::Values(2u, 3u, 4u, 5u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                           // Names the cases dwarf2 to dwarf5 in place of gtest's running numbers.
                           return "dwarf" + std::to_string(info.param);
                         });

}  // namespace
