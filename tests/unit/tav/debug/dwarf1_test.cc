// Version 1 DWARF: units and functions of ".debug", line tables of ".line".
#include "tav/debug/dwarf1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug_fixture.h"
#include "tests/unit/case_name.h"

namespace {

constexpr uint16_t tag_cu = 0x0011;
constexpr uint16_t tag_subroutine = 0x0014;
constexpr uint16_t tag_global_subroutine = 0x0006;
constexpr uint16_t tag_variable = 0x0034;
// As in version 1 DWARF, the low four bits of an attribute's number give the form of its value, so
// no separate form is written: 1 is an address, 2 a reference, 3 a block with a 2-byte length, 6
// four bytes of data, 8 a string.
constexpr uint16_t at_sibling = 0x0012;
constexpr uint16_t at_stmt_list = 0x0106;
constexpr uint16_t at_low_pc = 0x0111;
constexpr uint16_t at_high_pc = 0x0121;
constexpr uint16_t at_name = 0x0038;
constexpr uint16_t at_block2 = 0x0203;

// DIEs written one after another; begin() gives a DIE's offset, which
// later DIEs may name as their sibling.
class debug1_writer {
 public:
  // Writes a length of 0 that end() fills in. One start is remembered, so a DIE must be ended
  // before the next one begins.
  size_t begin(uint16_t tag) {
    start_ = w.size();
    w.u32(0).u16(tag);
    return start_;
  }
  debug1_writer& name(const char* n) {
    w.u16(at_name).str(n);
    return *this;
  }
  debug1_writer& range(uint32_t low, uint32_t high) {
    w.u16(at_low_pc).u32(low).u16(at_high_pc).u32(high);
    return *this;
  }
  debug1_writer& lines(uint32_t offset) {
    w.u16(at_stmt_list).u32(offset);
    return *this;
  }
  // The sibling's offset, patched by sibling_is() once it is known.
  size_t sibling() {
    w.u16(at_sibling);
    const size_t at = w.size();
    w.u32(0);
    return at;
  }
  void sibling_is(size_t field, size_t offset) { w.patch(field, offset, 4); }
  // The length counts from the DIE's start and so includes its own 4 bytes.
  void end() { w.patch(start_, w.size() - start_, 4); }
  // An entry of just a length and zeros. With a length of 4 or 5 it has no room for a full tag,
  // and a reader has to step over it.
  void padding(uint32_t length) {
    w.u32(length);
    for (uint32_t i = 4; i < length; ++i) w.u8(0);
  }
  byte_writer w;

 private:
  size_t start_ = 0;
};

struct line_row {
  uint32_t line;
  uint32_t offset;
};

// The size field covers the 8-byte header and 10 bytes per row, and row offsets count from `base`.
// `declared_extra` raises the declared size without adding bytes.
std::vector<uint8_t> line_table(uint32_t base, const std::vector<line_row>& rows,
                                uint32_t declared_extra = 0) {
  byte_writer w;
  w.u32(8 + 10 * rows.size() + declared_extra).u32(base);
  for (const line_row& r : rows) w.u32(r.line).u16(0).u32(r.offset);
  return w.bytes();
}

// a.c [0x100, 0x200) with f [0x100, 0x150) and g [0x150, 0x200), then
// padding, then b.c [0x200, 0x300), then nolines.c [0x300, 0x400)
// without a line table.
class Dwarf1Units : public testing::Test {
 protected:
  void SetUp() override {
    debug1_writer d;
    d.begin(tag_cu);
    d.name("a.c").range(0x100, 0x200).lines(0);
    // The unit's sibling is the next unit, past f, v and g, so its offset is known only after
    // those are written.
    const size_t cu_sibling = d.sibling();
    d.end();
    d.begin(tag_global_subroutine);
    d.name("f").range(0x100, 0x150);
    const size_t f_sibling = d.sibling();
    d.end();
    const size_t var = d.begin(tag_variable);
    d.name("v");
    // A block of 2 bytes ahead of the sibling field: the reader must skip it by its length to find
    // the way from v to g.
    d.w.u16(at_block2).u16(2).u16(0);
    const size_t v_sibling = d.sibling();
    d.end();
    d.sibling_is(f_sibling, var);
    const size_t g = d.begin(tag_subroutine);
    d.name("g").range(0x150, 0x200);
    d.end();
    d.sibling_is(v_sibling, g);
    const size_t second = d.w.size();
    d.sibling_is(cu_sibling, second);
    d.begin(tag_cu);
    // The first line table has four rows, 8 + 10 * 4 = 48 bytes, so the second starts at 48.
    d.name("b.c").range(0x200, 0x300).lines(48);
    d.end();
    d.padding(4);
    d.padding(5);
    d.begin(tag_cu);
    d.name("nolines.c").range(0x300, 0x400);
    d.end();
    obj_.debug(".debug", d.w.bytes());
    byte_writer line;
    line.raw(line_table(0x100, {{10, 0}, {11, 0x50}, {12, 0x80}, {0, 0x100}}));
    line.raw(line_table(0x200, {{20, 0}, {0, 0x40}}));
    obj_.debug(".line", line.bytes());
    text_ = obj_.code(".text", 0x100, 0x300);
  }

  struct result {
    bool found;
    std::string file;
    std::string function;
    uint32_t line;
  };
  result at(uint64_t address) {
    const char* file = nullptr;
    const char* function = nullptr;
    result r{};
    // The lookup takes an offset in the section, and .text starts at 0x100.
    r.found = _tav_dwarf1_nearest_source_line(obj_.get(), nullptr, text_, address - 0x100, &file,
                                              &function, &r.line);
    r.file = file != nullptr ? file : "(none)";
    r.function = function != nullptr ? function : "(none)";
    return r;
  }

  debug_object obj_;
  tav_sect* text_ = nullptr;
};

TEST_F(Dwarf1Units, AddressesGiveUnitFunctionAndLine) {
  struct expected {
    uint64_t address;
    bool found;
    const char* file;
    const char* function;
    uint32_t line;
  };
  static constexpr expected cases[] = {
      {0x100, true, "a.c", "f", 10},
      {0x14f, true, "a.c", "f", 10},
      {0x160, true, "a.c", "g", 11},
      {0x1ff, true, "a.c", "g", 12},
      // The high address belongs to the next unit.
      {0x200, true, "b.c", "(none)", 20},
      // A unit without a line table never answers.
      {0x310, false, "(none)", "(none)", 0},
      {0x500, false, "(none)", "(none)", 0},
  };
  for (const expected& c : cases) {
    const result r = at(c.address);
    EXPECT_EQ(r.found, c.found) << std::hex << c.address;
    EXPECT_EQ(r.file, c.file) << std::hex << c.address;
    EXPECT_EQ(r.function, c.function) << std::hex << c.address;
    EXPECT_EQ(r.line, c.line) << std::hex << c.address;
  }
}

struct malformed_case {
  const char* label;
  std::vector<uint8_t> debug;
  std::vector<uint8_t> line;
  bool found;
  uint32_t line_number;
};

std::vector<uint8_t> one_unit(uint32_t sibling_field) {
  debug1_writer d;
  d.begin(tag_cu);
  d.name("a.c").range(0x100, 0x200).lines(0);
  // 0 means no sibling field, so 1 stands for a sibling at offset 0, the unit's own start.
  // Following it would go round forever.
  if (sibling_field != 0) d.sibling_is(d.sibling(), sibling_field == 1 ? 0 : sibling_field);
  d.end();
  return d.w.bytes();
}

std::vector<malformed_case> malformed_cases() {
  const std::vector<uint8_t> rows = line_table(0x100, {{10, 0}, {0, 0x100}});
  byte_writer zero;
  // A good unit follows the empty DIE, but a length of 0 gives no way to move on to it.
  zero.u32(0).raw(one_unit(0));
  byte_writer late;
  late.raw(one_unit(0));
  late.patch(0, 0x1000, 4);
  byte_writer overlong;
  overlong.raw(line_table(0x100, {{10, 0}, {11, 0x80}}, 1000));
  overlong.u32(12).u16(0);  // a cut entry
  return {
      {"sibling that does not move forward", one_unit(1), rows, false, 0},
      {"line table shorter than its header", one_unit(0), {8, 0, 0, 0, 0, 1}, false, 0},
      {"line table declaring more entries than the section holds", one_unit(0),
       overlong.bytes(), true, 10},
      {"DIE of length 0", zero.bytes(), rows, false, 0},
      {"DIE running past the section", late.bytes(), rows, false, 0},
      {"no line section", one_unit(0), {}, false, 0},
  };
}

class Dwarf1Malformed : public testing::TestWithParam<malformed_case> {};

TEST_P(Dwarf1Malformed, AnswersNotFoundWithoutMessages) {
  const malformed_case& c = GetParam();
  debug_object obj;
  obj.debug(".debug", c.debug);
  // An empty vector stands for a file without the section, not for an empty section.
  if (!c.line.empty()) obj.debug(".line", c.line);
  tav_sect* text_sect = obj.code(".text", 0x100, 0x100);
  captured_messages messages;
  const char* file = nullptr;
  const char* function = nullptr;
  uint32_t line = 0;
  // Asked twice, so that a lookup after the first one has dealt with the bad data must give the
  // same answer.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(_tav_dwarf1_nearest_source_line(obj.get(), nullptr, text_sect, 0x10, &file,
                                              &function, &line),
              c.found);
    EXPECT_EQ(line, c.line_number);
  }
  EXPECT_TRUE(messages.all().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Dwarf1Malformed, testing::ValuesIn(malformed_cases()),
                         name_by_label());

TEST(Dwarf1Sections, FileWithoutDebugAnswersNotFound) {
  debug_object obj;
  tav_sect* text_sect = obj.code(".text", 0, 0x10);
  // The results start with other values to show that a failed lookup clears them.
  const char* file = "x";
  const char* function = "y";
  uint32_t line = 9;
  EXPECT_FALSE(
      _tav_dwarf1_nearest_source_line(obj.get(), nullptr, text_sect, 0, &file, &function, &line));
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(function, nullptr);
  EXPECT_EQ(line, 0u);
}

}  // namespace
