/*
 * Checks how sections are matched to the program headers a script declares and how the result
 * reaches an ELF output. Each test parses a script, gives the named statements their sections, and
 * then runs lang_check_phdr_names, which reads both. A section without a header list of its own
 * takes the list of a neighbour.
 */
#include <gtest/gtest.h>

#include "layout_fixture.h"
#include "tav/elf/elf_file_data.h"
#include "zek/zeklayout.h"

namespace {

using PhdrTest = LayoutTest;

TEST_F(PhdrTest, HeaderNamesNoEntryDeclaresAreReported) {
  // Here .rodata takes over the list of .text, and :NONE is accepted without being declared. The
  // name ghost is the one left unmatched.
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
  // Matching marks the entry in the section's own list as used, and names without that mark are
  // what gets reported.
  EXPECT_EQ(stmt(".text")->phdrs->used, 1);
}

TEST_F(PhdrTest, AnAllocatedSectionBeforeAnyHeaderListTakesTheNextOne) {
  // Nothing precedes .first from which it could take a list, so it looks ahead to :text, and no
  // message results.
  parse("PHDRS { text PT_LOAD; }\nSECTIONS { .first : { } .text : { } :text }");
  init_out(".first", loaded_code);
  init_out(".text", loaded_code);
  EXPECT_EQ(messages_of(lang_check_phdr_names), "");
}

TEST_F(PhdrTest, NoHeaderListAtAll) {
  parse("PHDRS { text PT_LOAD; }\nSECTIONS { .text : { } }");
  init_out(".text", loaded_code);
  // With headers declared but no list on any section there is nothing to take over, so this is
  // fatal rather than a warning.
  EXPECT_EXIT(lang_check_phdr_names(), testing::ExitedWithCode(1),
              "zek: no sections assigned to phdrs");
}

TEST_F(PhdrTest, EachEntryIsRecordedInTheElfOutputWithItsSections) {
  parse(
      "PHDRS { text PT_LOAD FILEHDR PHDRS FLAGS(5); data PT_LOAD AT(0x2000); note PT_NOTE; }\n"
      "SECTIONS { .text : { *(.text) } :text\n"
      "  .rodata : { *(.rodata) }\n"
      "  .data : { *(.data) } :data :note }");
  // The template serves only to hand its target to the new file, which makes the output a real ELF
  // object with room for a segment map.
  tav_file templ_elf{};
  templ_elf.target = &elf32_littlemips_vec;
  tav_file* elf_out = tav_new_detached_object("out.elf", &templ_elf);
  ASSERT_NE(elf_out, nullptr);
  tav_file* saved_out = link_ctx.output_file;
  // The fixture's own output file is set aside before the sections are made, so that they belong
  // to the ELF file; it is put back before that file is finished.
  link_ctx.output_file = elf_out;
  tav_sect* text = init_out(".text", loaded_code);
  tav_sect* rodata = init_out(".rodata", loaded_data);
  tav_sect* data = init_out(".data", loaded_data);
  EXPECT_EQ(messages_of(lang_check_phdr_names), "");

  // The map is a chain in the order the headers are declared, walked below one entry at a time.
  const elf_segment_map* map = elf_tdata(elf_out)->output_data->segment_map;
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->p_type, 1u);
  EXPECT_EQ(map->flags_given, 1u);
  EXPECT_EQ(map->p_flags, 5u);
  EXPECT_EQ(map->has_file_header, 1u);
  EXPECT_EQ(map->has_phdrs, 1u);
  ASSERT_EQ(map->section_count, 2u);  // .rodata follows the list before it
  EXPECT_EQ(map->sections[0], text);
  EXPECT_EQ(map->sections[1], rodata);
  map = map->next;
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->paddr_given, 1u);
  EXPECT_EQ(map->p_paddr, 0x2000u);
  // No FLAGS were written for this entry, so the map must say that p_flags was not given.
  EXPECT_EQ(map->flags_given, 0u);
  ASSERT_EQ(map->section_count, 1u);
  EXPECT_EQ(map->sections[0], data);
  map = map->next;
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->p_type, 4u);
  // A section may be in several segments: .data names both :data and :note and is counted in each.
  EXPECT_EQ(map->section_count, 1u);
  EXPECT_EQ(map->next, nullptr);
  link_ctx.output_file = saved_out;
  tav_file_finish(elf_out);
}

}  // namespace
