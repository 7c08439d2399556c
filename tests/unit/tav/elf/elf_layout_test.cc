/*
 * Checks how the layout step turns sections and segment records into file offsets, addresses and
 * program headers. A test places sections in an output held in memory, may record segments by
 * hand, runs the layout and reads the results back through hdr and phdr. Where no segment is
 * recorded, the map is derived from the sections. A page size of 1 lets contents follow the
 * headers directly, so 32-bit offsets add up from 52 bytes of file header and 32 for each program
 * header. The compression tests go on through the writer, because a compressed section gets its
 * name, size and offset only there.
 */
#include "tav/elf/elf_layout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../link_fixture.h"
#include "elf_output_fixture.h"
#include "tav/section/section.h"
#include "tav/base/link_context.h"

namespace {

using namespace elf_write_test;

// The header is filled in by the layout and, for a compressed section, again by the writer, so
// read it after the step under test.
const elf_section_header& hdr(tav_sect* s) { return elf_section_data_of(s)->own_header; }
const elf_segment_header& phdr(tav_file* f, uint32_t i) { return elf_tdata(f)->segment_headers[i]; }

// Records carry no explicit flags or load address, so the layout has to work those out from the
// sections. `headers` sets the file header and program header flags together.
bool record(tav_file* f, uint32_t type, std::vector<tav_sect*> sections, bool headers = false) {
  return tav_record_phdr(f, type, false, 0, false, 0, headers, headers,
                         static_cast<uint32_t>(sections.size()), sections.data());
}

// Room is forced for five program headers while three segments exist. The first section therefore
// starts at 52 + 160 = 212 and the third at 212 + 4 + 4 = 220. The count stays 3, and the two
// spare entries must read as PT_NULL.
TEST(FileLayout, AForcedProgramHeaderSizeLeavesItsRoomBeforeTheFirstSection) {
  paged_output out("elf32-little", 1, ff_executable);
  tav_file* f = out.file();
  tav_sect* a = out.section(".a", 0x1000, 4, data);
  tav_sect* b = out.section(".b", 0x2000, 4, data);
  tav_sect* c = out.section(".c", 0x3000, 4, data);
  ASSERT_TRUE(record(f, PT_LOAD, {a}) && record(f, PT_LOAD, {b}) && record(f, PT_LOAD, {c}));
  elf_tdata(f)->output_data->phdr_size = 5 * 32;
  link_context link{};
  ASSERT_TRUE(_tav_elf_layout_file(f, &link));
  EXPECT_EQ(elf_tdata(f)->ehdr.e_phnum, 3u);
  EXPECT_EQ(hdr(a).sh_offset, 52u + 5 * 32);
  EXPECT_EQ(phdr(f, 0).p_offset, 52u + 5 * 32);
  EXPECT_EQ(phdr(f, 2).p_offset, 52u + 5 * 32 + 8);
  EXPECT_EQ(phdr(f, 3).p_type, PT_NULL);
  EXPECT_EQ(phdr(f, 4).p_type, PT_NULL);
}

// No segment is recorded, so the layout builds the map itself. With 0x1000 pages an offset must
// equal its address modulo the page: .text ends at 0x1010 in the file, so the next offset that
// suits address 0x2000 is 0x2000. The .bss segment uses no bytes there, which leaves the same
// offset free for .data at 0x3000.
TEST(FileLayout, ASegmentOfOnlyBssTakesNoFileSpace) {
  paged_output out("elf32-little", 0x1000, executable);
  tav_file* f = out.file();
  tav_sect* text = out.section(".text", 0x1000, 0x10, code);
  tav_sect* bss_sect = out.section(".bss", 0x2000, 0x100, bss);
  tav_sect* data_sect = out.section(".data", 0x3000, 0x10, data);
  ASSERT_TRUE(_tav_elf_layout_file(f, nullptr));
  ASSERT_EQ(map_summary(f), (std::vector<std::string>{"LOAD[.text]", "LOAD[.bss]", "LOAD[.data]"}));
  EXPECT_EQ(hdr(text).sh_offset, 0x1000u);
  EXPECT_EQ(phdr(f, 1).p_offset, 0x2000u);
  EXPECT_EQ(phdr(f, 1).p_filesz, 0u);
  EXPECT_EQ(phdr(f, 1).p_memsz, 0x100u);
  EXPECT_EQ(hdr(bss_sect).sh_type, SHT_NOBITS);
  EXPECT_EQ(hdr(data_sect).sh_offset, 0x2000u);
  EXPECT_EQ(phdr(f, 2).p_offset, 0x2000u);
}

TEST(FileLayout, BssBetweenContentsIsWrittenAsZeros) {
  paged_output out("elf32-big", 1, ff_executable);
  tav_file* f = out.file();
  tav_sect* d = out.out().section(".data", 0x1000, {1, 2, 3, 4});
  tav_sect* b = out.section(".bss", 0x1004, 8, bss);
  tav_sect* s = out.out().section(".sdata", 0x100c, {5, 6});
  ASSERT_TRUE(record(f, PT_LOAD, {d, b, s}));
  std::string bytes;
  ASSERT_TRUE(out.out().emit(&bytes));
  const uint64_t start = hdr(d).sh_offset;
  EXPECT_EQ(start, 52u + 32);
  EXPECT_EQ(hdr(s).sh_offset, start + 12);
  EXPECT_EQ(phdr(f, 0).p_filesz, 14u);
  EXPECT_EQ(phdr(f, 0).p_memsz, 14u);
  EXPECT_EQ(bytes.substr(start, 14), std::string("\1\2\3\4\0\0\0\0\0\0\0\0\5\6", 14));
}

// Section .a is loaded at 0x1000 to 0x1010, so the load address 0x1008 asked for .b would overlap
// it. The layout still succeeds: it moves .b up to the end of .a, reports the change, and the
// segment spans 0x10 + 0x10 bytes.
TEST(FileLayout, ALoadAddressBelowTheSegmentEndIsMoved) {
  captured_messages messages;
  paged_output out("elf32-little", 1, ff_executable);
  tav_file* f = out.file();
  tav_sect* a = out.section(".a", 0x1000, 0x10, data);
  tav_sect* b = out.section(".b", 0x1010, 0x10, data, 0x1008);
  ASSERT_TRUE(record(f, PT_LOAD, {a, b}));
  ASSERT_TRUE(_tav_elf_layout_file(f, nullptr));
  EXPECT_EQ(b->load_addr, 0x1010u);
  EXPECT_EQ(messages.only(), "out.elf: section .b lma 0x1008 adjusted to 0x1010");
  EXPECT_EQ(phdr(f, 0).p_memsz, 0x20u);
}

// .tbss and .data share address 0x1010, because .tbss takes no room in the load segment. That
// segment is 0x10 + 8 = 0x18 bytes in memory, while the TLS segment counts .tbss as well, 0x10 +
// 0x20 = 0x30, with only .tdata in the file.
TEST(FileLayout, TbssCountsOnlyInTheTlsSegment) {
  paged_output out("elf64-little", 1, ff_executable);
  tav_file* f = out.file();
  tav_sect* t = out.section(".tdata", 0x1000, 0x10, tdata);
  out.section(".tbss", 0x1010, 0x20, tbss);
  tav_sect* d = out.section(".data", 0x1010, 0x8, data);
  ASSERT_TRUE(_tav_elf_layout_file(f, nullptr));
  ASSERT_EQ(map_summary(f),
            (std::vector<std::string>{"LOAD[.tdata .tbss .data]", "TLS[.tdata .tbss]"}));
  EXPECT_EQ(phdr(f, 0).p_memsz, 0x18u);
  EXPECT_EQ(phdr(f, 1).p_memsz, 0x30u);
  EXPECT_EQ(phdr(f, 1).p_filesz, 0x10u);
  EXPECT_EQ(hdr(d).sh_offset, hdr(t).sh_offset + 0x10);
}

// The first load segment holds no headers, so the PT_PHDR address has to come from the later one
// that does. The text offset is 52 + 96 + 4 = 152, which puts the start of that segment at 0x1100
// - 152 = 0x1068 and the program headers 52 bytes on, at 0x109c.
TEST(FileLayout, APhdrSegmentIsCoveredByAnyLoadSegment) {
  paged_output out("elf32-little", 1, ff_executable);
  tav_file* f = out.file();
  tav_sect* far = out.section(".far", 0x9000, 4, data);
  tav_sect* text = out.section(".text", 0x1100, 4, code);
  ASSERT_TRUE(tav_record_phdr(f, PT_PHDR, false, 0, false, 0, false, true, 0, nullptr));
  ASSERT_TRUE(record(f, PT_LOAD, {far}));
  ASSERT_TRUE(record(f, PT_LOAD, {text}, true));
  ASSERT_TRUE(_tav_elf_layout_file(f, nullptr));
  // .far took its 4 bytes of the file before the headers' segment was laid out.
  const uint64_t text_offset = 52 + 3 * 32 + 4;
  EXPECT_EQ(phdr(f, 2).p_vaddr, 0x1100u - text_offset);
  EXPECT_EQ(phdr(f, 0).p_vaddr, 0x1100u - text_offset + 52);
}

// The file type follows the base address here: with the lowest section at 0x400000 the result is
// ET_EXEC, despite the pie output kind and the ff_dynamic flag.
TEST(FileLayout, PositionIndependentExecutableAtANonzeroBaseIsAnExecutable) {
  paged_output out("elf32-little", 1, ff_executable | ff_dynamic);
  out.section(".text", 0x400000, 4, code);
  link_context link{};
  link.output_kind = link_output_kind::pie;
  ASSERT_TRUE(_tav_elf_build_segment_map(out.file(), &link));
  ASSERT_TRUE(_tav_elf_layout_file(out.file(), &link));
  EXPECT_EQ(elf_tdata(out.file())->ehdr.e_type, ET_EXEC);
}

// The section holds 4 bytes, so 4 bytes at offset 2 run past its end. Offset ~0 with count 2 wraps
// round to 1 when added, so comparing the plain sum with the size would let it through. A count of
// zero succeeds even at offset 9, outside the section.
TEST(SectionContents, AWriteOutsideTheSectionIsRefused) {
  paged_output out("elf32-little", 1, ff_executable);
  tav_sect* d = out.section(".data", 0x1000, 4, data);
  const uint8_t bytes[8] = {};
  EXPECT_TRUE(_tav_elf_set_section_contents(out.file(), d, bytes, 0, 4));
  EXPECT_FALSE(_tav_elf_set_section_contents(out.file(), d, bytes, 2, 4));
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  EXPECT_FALSE(_tav_elf_set_section_contents(out.file(), d, bytes, ~uint64_t{0}, 2));
  EXPECT_TRUE(_tav_elf_set_section_contents(out.file(), d, bytes, 9, 0));
}

}  // namespace

namespace {

// `shrinks` picks the contents as well as the expected result, and `name` is the section name
// expected after writing, not the one it is created with.
struct compress_row {
  const char* label;
  uint32_t file_flags;
  bool shrinks;
  const char* name;
};

class CompressedOnOutput : public ::testing::TestWithParam<compress_row> {};

// Layout cannot know the final size or name, so it marks the section with ~0 as its name offset
// and elf_unplaced as its position. The writer then compresses, names and places it. Data that
// does not get smaller stays as it was, under its old name.
TEST_P(CompressedOnOutput, NamedAfterTheCompressionAndPlacedLast) {
  const compress_row& row = GetParam();
  memory_output out("elf32-little", "out.o");
  tav_file* f = out.get();
  f->file_flags |= ff_compress | row.file_flags;
  tav_sect* s = tav_always_create_section(f, ".debug_info");
  s->sect_flags = sf_debugging | sf_has_contents;
  std::vector<uint8_t> bytes(row.shrinks ? 256 : 8);
  // 256 zeros compress well. Eight differing bytes (0, 37, 74 and so on, cut to 8 bits) are too
  // few to gain anything once compression adds its own overhead.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = row.shrinks ? 0 : static_cast<uint8_t>(37 * i);
  s->byte_size = bytes.size();
  link_context link{};
  link.output_kind = link_output_kind::relocatable;
  link.compress_debug = compress_debug_zlib_kiv;
  ASSERT_TRUE(_tav_elf_layout_file(f, &link));
  // Held by reference, so the checks after the write see the values the writer stored in the same
  // header.
  elf_section_header& h = elf_section_data_of(s)->own_header;
  EXPECT_NE(s->sect_flags & sf_compress_on_output, 0u);
  EXPECT_EQ(h.sh_name, ~uint32_t{0});
  EXPECT_EQ(h.sh_offset, elf_unplaced);
  // Held in memory until the writer compresses it, as the final link leaves it.
  s->mem_contents = static_cast<uint8_t*>(std::malloc(bytes.size()));
  ASSERT_TRUE(_tav_elf_set_section_contents(f, s, bytes.data(), 0, bytes.size()));
  ASSERT_TRUE(_tav_elf_write_object(f));
  EXPECT_STREQ(s->sect_name, row.name);
  EXPECT_EQ(h.sh_size < bytes.size(), row.shrinks);
  EXPECT_NE(h.sh_offset, elf_unplaced);
  // The flag needs both a smaller result and the ELF compression header. The form without that
  // header is marked by the .zdebug name instead.
  EXPECT_EQ((h.sh_flags & SHF_COMPRESSED) != 0,
            row.shrinks && (row.file_flags & ff_elf_compress_header) != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CompressedOnOutput,
    ::testing::Values(compress_row{"WithoutTheElfHeader", 0, true, ".zdebug_info"},
                      compress_row{"WithTheElfHeader", ff_elf_compress_header, true, ".debug_info"},
                      compress_row{"NotShrinking", 0, false, ".debug_info"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

namespace {

// The range 0x8000 to 0x9000 lies wholly above .data, which ends at 0x1004. The layout still
// returns true, but it logs one assertion and clears the header, so no stale relro address reaches
// the output.
TEST(FileLayout, ARelroRangeThatMatchesNoSectionGivesAZeroHeader) {
  link_test::assertion_log log;
  paged_output out("elf32-little", 1, ff_executable);
  tav_file* f = out.file();
  tav_sect* d = out.section(".data", 0x1000, 4, data);
  ASSERT_TRUE(record(f, PT_LOAD, {d}));
  ASSERT_TRUE(tav_record_phdr(f, PT_KIV_RELRO, false, 0, false, 0, false, false, 0, nullptr));
  link_context link{};
  link.relro = 1;
  link.relro_start = 0x8000;
  link.relro_end = 0x9000;
  ASSERT_TRUE(_tav_elf_layout_file(f, &link));
  const elf_segment_header& relro = phdr(f, 1);
  EXPECT_EQ(relro.p_type, PT_NULL);
  EXPECT_EQ(relro.p_vaddr, 0u);
  EXPECT_EQ(relro.p_memsz, 0u);
  EXPECT_EQ(link_test::assertion_log::lines.size(), 1u);
}

// The relro record lists no sections; its place comes from the range in the link context. 0x1000
// to 0x1010 is exactly .data.rel.ro, so .data stays outside, and the header takes the offset of
// that first section. Its flags are read-only although the section itself is writable.
TEST(FileLayout, ARelroRangeCoversItsFirstSection) {
  paged_output out("elf32-little", 1, ff_executable);
  tav_file* f = out.file();
  tav_sect* d = out.section(".data.rel.ro", 0x1000, 0x10, data);
  tav_sect* e = out.section(".data", 0x1010, 0x10, data);
  ASSERT_TRUE(record(f, PT_LOAD, {d, e}));
  ASSERT_TRUE(tav_record_phdr(f, PT_KIV_RELRO, false, 0, false, 0, false, false, 0, nullptr));
  link_context link{};
  link.relro = 1;
  link.relro_start = 0x1000;
  link.relro_end = 0x1010;
  ASSERT_TRUE(_tav_elf_layout_file(f, &link));
  const elf_segment_header& relro = phdr(f, 1);
  EXPECT_EQ(relro.p_type, PT_KIV_RELRO);
  EXPECT_EQ(relro.p_vaddr, 0x1000u);
  EXPECT_EQ(relro.p_offset, hdr(d).sh_offset);
  EXPECT_EQ(relro.p_memsz, 0x10u);
  EXPECT_EQ(relro.p_filesz, 0x10u);
  EXPECT_EQ(relro.p_flags, PF_R);
  EXPECT_EQ(relro.p_align, 1u);
}

}  // namespace
