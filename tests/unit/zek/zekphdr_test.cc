#include <gtest/gtest.h>

#include "layout_fixture.h"
#include "zek/zeklayout.h"

namespace {

using PhdrTest = LayoutTest;

TEST_F(PhdrTest, HeaderNamesNoEntryDeclaresAreReported) {
  parse(
      "PHDRS { text PT_LOAD; data PT_LOAD; interp PT_INTERP; }\n"
      "SECTIONS { .text : { *(.text) } :text\n"
      "  .rodata : { *(.rodata) }\n"
      "  .data : { *(.data) } :data :ghost\n"
      "  .bss : { *(.bss) } :NONE }");
  for (const char* name : {".text", ".rodata", ".data", ".bss"}) init_out(name, loaded_data);
  EXPECT_EQ(messages_of(lang_check_phdr_names),
            "zek: section `.data' assigned to non-existent phdr `ghost'\n");
  EXPECT_FALSE(link_opts.make_executable);
  EXPECT_EQ(stmt(".text")->phdrs->used, 1);
}

TEST_F(PhdrTest, AnAllocatedSectionBeforeAnyHeaderListTakesTheNextOne) {
  parse("PHDRS { text PT_LOAD; }\nSECTIONS { .first : { } .text : { } :text }");
  init_out(".first", loaded_code);
  init_out(".text", loaded_code);
  EXPECT_EQ(messages_of(lang_check_phdr_names), "");
}

TEST_F(PhdrTest, NoHeaderListAtAll) {
  parse("PHDRS { text PT_LOAD; }\nSECTIONS { .text : { } }");
  init_out(".text", loaded_code);
  EXPECT_EXIT(lang_check_phdr_names(), testing::ExitedWithCode(1),
              "zek: no sections assigned to phdrs");
}

}  // namespace
