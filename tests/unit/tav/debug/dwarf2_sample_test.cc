// The fuzz targets' sample unit reads as written: its seeds start from
// debugging information that answers.
#include <gtest/gtest.h>

#include "dwarf2_lookups.h"
#include "tests/fuzz/dwarf_sample.h"

namespace {

// Installs the sample's sections in one object and looks up offsets that reach a plain function,
// an inlined one and one described by ranges. All lookups share the object's state, and the inline
// caller is asked for between them, so their order matters. The whole run must pass without a
// message.
TEST(DwarfSample, EveryKindOfRecordAnswers) {
  const dwarf_sample s = dwarf_sample_sections();
  debug_object obj;
  tav_sect* text_sect = install(obj, s.abbrev, s.info, s.line, 0x200);
  obj.debug(".debug_str", s.str);
  obj.debug(".debug_line_str", s.line_str);
  obj.debug(".debug_ranges", s.ranges);
  captured_messages messages;
  const position main_fn = at(obj, text_sect, 0x4);
  EXPECT_EQ(main_fn.function, "main");
  EXPECT_EQ(main_fn.file, "/src/lines.c");
  EXPECT_EQ(main_fn.line, 7u);
  const position inlined = at(obj, text_sect, 0x24);
  EXPECT_EQ(inlined.function, "_Z4declv");
  EXPECT_EQ(inlined.file, "/src/inc.h");
  const char* file = nullptr;
  const char* caller = nullptr;
  uint32_t line = 0;
  // This call takes no address: it answers for the latest lookup, so it has to come right after
  // the one at 0x24.
  ASSERT_TRUE(_tav_dwarf2_inline_caller_info(obj.get(), &file, &caller, &line,
                                             &obj.elf()->dwarf2_state));
  EXPECT_EQ(text(caller), "main");
  EXPECT_EQ(line, 9u);
  EXPECT_EQ(at(obj, text_sect, 0x84).function, "_Z4declv");
  EXPECT_EQ(at(obj, text_sect, 0x104).function, "ranged");
  EXPECT_TRUE(messages.all().empty());
}

}  // namespace
