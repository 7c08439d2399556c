/*
 * Checks how the sections of an ELF output are grouped into segments, and how much room the
 * program headers are reckoned to need. Most tests place sections in a paged_output, build the
 * segment map and compare it with the text that map_summary makes of it. Settings such as relro or
 * separate code arrive through a link_context, which also reports back whether the map was given
 * beforehand. The estimate tests ask for header sizes from the sections alone, without building a
 * map first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elf_output_fixture.h"
#include "tav/base/link_context.h"
#include "tests/unit/case_name.h"

namespace {

using namespace elf_write_test;

struct sect_spec {
  const char* name;
  uint64_t vma;
  uint64_t size;
  uint32_t flags;
  // Rows that only need an alignment have to spell this default out, since the fields are filled
  // by position.
  uint64_t lma = ~uint64_t{0};
  uint32_t align_power = 0;
};

struct map_row {
  const char* label;
  std::vector<sect_spec> sections;
  // One string per segment in header order, with its sections in brackets. FH and PH mark a
  // segment that also covers the file header or the program headers.
  std::vector<std::string> map;
  uint32_t file_flags = executable;
};

class SegmentMapRules : public ::testing::TestWithParam<map_row> {};

// Builds the map without a link_context, so only sections and file flags shape it. The recorded
// size must agree with the map: a 32-bit program header takes 32 bytes.
TEST_P(SegmentMapRules, BuiltMap) {
  const map_row& row = GetParam();
  paged_output out("elf32-little", 0x1000, row.file_flags);
  for (const sect_spec& s : row.sections)
    out.section(s.name, s.vma, s.size, s.flags, s.lma, s.align_power);
  ASSERT_TRUE(_tav_elf_build_segment_map(out.file(), nullptr));
  EXPECT_EQ(map_summary(out.file()), row.map);
  EXPECT_EQ(elf_tdata(out.file())->output_data->phdr_size, 32 * row.map.size());
}

INSTANTIATE_TEST_SUITE_P(
    Maps, SegmentMapRules,
    ::testing::Values(
        map_row{"HeadersRideInFrontOfTheFirstSection",
                {{".text", 0x1100, 0x100, code}},
                {"LOAD[.text] FH PH"}},
        map_row{"NoRoomBelowTheFirstSection", {{".text", 0x10, 0x100, code}}, {"LOAD[.text]"}},
        map_row{"DifferentLoadOffsetsOnOnePageSplit",
                {{".text", 0x1000, 0x100, code}, {".data", 0x1100, 0x10, data, 0x9100}},
                {"LOAD[.text]", "LOAD[.data]"}},
        map_row{"WritableAfterReadOnlyOnAnotherPageSplits",
                {{".text", 0x1000, 0x100, code}, {".data", 0x2000, 0x10, data}},
                {"LOAD[.text]", "LOAD[.data]"}},
        map_row{"ReadOnlyAfterWritableStays",
                {{".data", 0x1000, 0x10, data}, {".rodata", 0x2000, 0x10, rodata}},
                {"LOAD[.data .rodata]"}},
        map_row{"AWholePageOfGapSplits",
                {{".data", 0x1000, 0x10, data}, {".data2", 0x3000, 0x10, data}},
                {"LOAD[.data]", "LOAD[.data2]"}},
        map_row{"ContentsAfterBssOnTheNextPageSplit",
                {{".data", 0x1000, 0x10, data},
                 {".bss", 0x1010, 0xff0, bss},
                 {".sdata", 0x2000, 0x10, data}},
                {"LOAD[.data .bss]", "LOAD[.sdata]"}},
        map_row{"ContentsAfterBssSplitWithoutPaging",
                {{".data", 0x1000, 0x10, data},
                 {".bss", 0x1010, 0x10, bss},
                 {".sdata", 0x1020, 0x10, data}},
                {"LOAD[.data .bss]", "LOAD[.sdata]"},
                ff_executable},
        map_row{"LoneTbssAtTheEndGetsNoLoad",
                {{".data", 0x1000, 0x10, data}, {".tbss", 0x5000, 0x10, tbss}},
                {"LOAD[.data]", "TLS[.tbss]"}},
        map_row{"TbssTakesNoRoomInTheGapTest",
                {{".tdata", 0x1000, 0x10, tdata},
                 {".tbss", 0x1010, 0x2000, tbss},
                 {".data", 0x1010, 0x10, data}},
                {"LOAD[.tdata .tbss .data]", "TLS[.tdata .tbss]"}},
        map_row{"NotesLaidEndToEndShareOneSegment",
                {{".note.a", 0x1000, 6, rodata, ~uint64_t{0}, 2},
                 {".note.b", 0x1008, 4, rodata, ~uint64_t{0}, 2},
                 {".note.c", 0x100c, 4, rodata, ~uint64_t{0}, 2}},
                {"LOAD[.note.a .note.b .note.c]", "NOTE[.note.a .note.b .note.c]"}},
        map_row{"AnEightAlignedNoteHasItsOwn",
                {{".note.a", 0x1000, 4, rodata, ~uint64_t{0}, 2},
                 {".note.b", 0x1008, 4, rodata, ~uint64_t{0}, 3}},
                {"LOAD[.note.a .note.b]", "NOTE[.note.a]", "NOTE[.note.b]"}},
        map_row{"InterpPutsPhdrAndInterpFirst",
                {{".interp", 0x1100, 0x10, rodata}, {".text", 0x1110, 0x10, code}},
                {"PHDR[] PH", "INTERP[.interp]", "LOAD[.interp .text] FH PH"}},
        map_row{"ExcludedSectionsLeaveNoEmptyLoad",
                {{".text", 0x1000, 0x10, code | sf_exclude}, {".data", 0x3000, 0x10, data}},
                {"LOAD[.data]"}}),
    [](const auto& info) { return case_name(info.param.label); });

// One TLS segment must cover all thread-local sections in a row, and .data stands between them.
// The build fails, and the message lists the run from the first to the last thread-local section,
// so the intruder can be seen.
TEST(SegmentMap, TlsSectionsThatAreNotAdjacentFail) {
  captured_messages messages;
  paged_output out("elf32-little", 0x1000, executable);
  out.section(".tdata", 0x1000, 0x10, tdata);
  out.section(".data", 0x1010, 0x10, data);
  out.section(".tbss", 0x1020, 0x10, tbss);
  EXPECT_FALSE(_tav_elf_build_segment_map(out.file(), nullptr));
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  EXPECT_EQ(messages.all(), (std::vector<std::string>{"out.elf: TLS sections are not adjacent:",
                                                      "\t    TLS: .tdata", "\tnon-TLS: .data",
                                                      "\t    TLS: .tbss"}));
}

TEST(SegmentMap, StackSegmentHasTheBackEndsAlignmentAndNoSize) {
  paged_output out("elf64-big", 0x1000, executable);
  out.section(".text", 0x1000, 0x10, code);
  elf_output_data* o = elf_tdata(out.file())->output_data;
  // Nonzero stack flags are what ask for a stack segment; it takes over these permissions.
  o->stack_flags = PF_R | PF_W;
  link_context link{};
  ASSERT_TRUE(_tav_elf_build_segment_map(out.file(), &link));
  EXPECT_EQ(map_summary(out.file()), (std::vector<std::string>{"LOAD[.text]", "STACK[]"}));
  const elf_segment_map* stack = o->segment_map->next;
  EXPECT_EQ(stack->p_flags, PF_R | PF_W);
  EXPECT_TRUE(stack->align_given);
  EXPECT_EQ(stack->p_align, 16u);
  EXPECT_FALSE(stack->size_given);
  // The map was built from the sections, not supplied beforehand.
  EXPECT_FALSE(link.segment_map_given);
  // Two headers of 56 bytes each, the size in the 64-bit class.
  EXPECT_EQ(o->phdr_size, 2u * 56);
}

// Both sections are read-only and .rodata ends on the page before .text, so by default they share
// a segment. Only separate_code makes the change from data to code a reason to split.
TEST(SegmentMap, SeparateCodeSplitsCodeFromDataOnTheNextPage) {
  paged_output out("elf32-little", 0x1000, executable);
  out.section(".rodata", 0x1000, 0x10, rodata);
  out.section(".text", 0x2000, 0x10, code);
  link_context link{};
  ASSERT_TRUE(_tav_elf_build_segment_map(out.file(), &link));
  EXPECT_EQ(map_summary(out.file()), (std::vector<std::string>{"LOAD[.rodata .text]"}));
  // A map that is already there would be taken as given and not built anew.
  elf_tdata(out.file())->output_data->segment_map = nullptr;
  link.separate_code = 1;
  ASSERT_TRUE(_tav_elf_build_segment_map(out.file(), &link));
  EXPECT_EQ(map_summary(out.file()), (std::vector<std::string>{"LOAD[.rodata]", "LOAD[.text]"}));
}

// Segments recorded beforehand are kept as they are, even a PT_LOAD without sections, which a
// built map would not contain. The tidying takes out .comment, which is not allocated and so has
// no place in memory.
TEST(SegmentMap, AGivenMapKeepsItsEmptyLoadAndIsOnlyTidied) {
  paged_output out("elf32-little", 0x1000, executable);
  tav_sect* text = out.section(".text", 0x1000, 0x10, code);
  tav_sect* note = out.section(".comment", 0, 0x10, sf_has_contents);
  tav_sect* both[] = {text, note};
  ASSERT_TRUE(tav_record_phdr(out.file(), PT_LOAD, false, 0, false, 0, false, false, 0, nullptr));
  // Flags and load address each come with a switch that says whether they are given; then follow
  // file header, program headers and the two sections.
  ASSERT_TRUE(tav_record_phdr(out.file(), PT_LOAD, true, PF_R, true, 0x8000, true, true, 2, both));
  link_context link{};
  ASSERT_TRUE(_tav_elf_build_segment_map(out.file(), &link));
  EXPECT_TRUE(link.segment_map_given);
  EXPECT_EQ(map_summary(out.file()), (std::vector<std::string>{"LOAD[]", "LOAD[.text] FH PH"}));
  const elf_segment_map* second = elf_tdata(out.file())->output_data->segment_map->next;
  EXPECT_TRUE(second->paddr_given);
  EXPECT_EQ(second->p_paddr, 0x8000u);
}

struct estimate_row {
  const char* label;
  std::vector<sect_spec> sections;
  // A number of headers, not of bytes.
  uint64_t headers;
};

class ProgramHeaderEstimate : public ::testing::TestWithParam<estimate_row> {};

// The estimate is made from the sections alone, and the total adds the 52 bytes of the 32-bit file
// header.
TEST_P(ProgramHeaderEstimate, CountsHeaders) {
  const estimate_row& row = GetParam();
  paged_output out("elf32-little", 0x1000, executable);
  for (const sect_spec& s : row.sections)
    out.section(s.name, s.vma, s.size, s.flags, s.lma, s.align_power);
  EXPECT_EQ(get_program_header_size(out.file(), nullptr), 32 * row.headers);
  EXPECT_EQ(_tav_elf_header_bytes(out.file(), nullptr), 52 + 32 * row.headers);
}

// Two headers are counted from the start, even for .text alone. .interp adds two and .dynamic one,
// which makes 5. Adjacent notes aligned to 4 share one header, while those aligned to 8 add one
// each, and thread-local data adds one.
INSTANTIATE_TEST_SUITE_P(
    Estimates, ProgramHeaderEstimate,
    ::testing::Values(
        estimate_row{"TextAndData", {{".text", 0x1000, 4, code}}, 2},
        estimate_row{"InterpAndDynamic",
                     {{".interp", 0x1000, 4, rodata}, {".dynamic", 0x1004, 8, data}},
                     5},
        estimate_row{"FourAlignedNotesShareOne",
                     {{".note.a", 0x1000, 4, rodata, ~uint64_t{0}, 2},
                      {".note.b", 0x1004, 4, rodata, ~uint64_t{0}, 2}},
                     3},
        estimate_row{"EightAlignedNotesEachCount",
                     {{".note.a", 0x1000, 4, rodata, ~uint64_t{0}, 3},
                      {".note.b", 0x1008, 4, rodata, ~uint64_t{0}, 3}},
                     4},
        estimate_row{"ThreadLocalData", {{".tdata", 0x1000, 4, tdata}}, 3}),
    [](const auto& info) { return case_name(info.param.label); });

// An object file has no segments, so just the 64 bytes of the 64-bit file header remain.
TEST(ProgramHeaderEstimate, RelocatableLinkHasNone) {
  paged_output out("elf64-little", 0x1000, 0);
  link_context link{};
  link.output_kind = link_output_kind::relocatable;
  EXPECT_EQ(_tav_elf_header_bytes(out.file(), &link), 64u);
}

}  // namespace

namespace {

// .text starts at 0x1000, below the range from 0x3000 to 0x3010, so the RELRO segment is placed
// after the second PT_LOAD. It lists no sections of its own.
TEST(SegmentMap, RelroFollowsTheFirstLoadThatStartsInTheRange) {
  paged_output out("elf32-little", 0x1000, executable);
  out.section(".text", 0x1000, 0x10, code);
  out.section(".data.rel.ro", 0x3000, 0x10, data);
  link_context link{};
  link.relro = 1;
  link.relro_start = 0x3000;
  link.relro_end = 0x3010;
  ASSERT_TRUE(_tav_elf_build_segment_map(out.file(), &link));
  EXPECT_EQ(map_summary(out.file()),
            (std::vector<std::string>{"LOAD[.text]", "LOAD[.data.rel.ro]", "RELRO[]"}));
}

}  // namespace
