// .eh_frame_hdr: kept or dropped, its size, the sorted search table, the
// overlap report; and the compact form's .eh_frame_entry sections.
#include <algorithm>
#include <cstdio>
#include <string>

#include "eh_frame_fixture.h"
#include "tav/elf/elf_section_data.h"

namespace eh_test {
namespace {

// Safe to build during static initialization: zr_cie_body is a pointer to a literal, set before
// any dynamic initializer runs.
const std::string cie = cie_source();

std::string fde(const std::string& label, const std::string& code, int range) {
  return fde_source(label, code, range);
}

// The closing zero word is the section's terminator. Text appended to the result therefore lands
// behind the terminator, which one test below uses to make the section unparsable.
std::string object(const std::string& fdes, const std::string& with_cie = cie) {
  return std::string(" .text\na: jr $ra\n nop\n .section .eh_frame,\"a\",@progbits\n") +
         with_cie + fdes + " .4byte 0\n";
}

class EhFrameHdr : public EhFrameLink {
 protected:
  // The base comes first because out_vec and info are made there. The addresses are fixed so that
  // expected offsets can be computed: .text at 0x400000, the header at 0x400800, .eh_frame at
  // 0x401000.
  void SetUp() override {
    EhFrameLink::SetUp();
    info.eh_frame_hdr_kind = eh_frame_hdr_mode::search_table;
    holder = link_test::make_file("holder", &out_vec);
    hdr_in = link_test::make_section(holder, ".eh_frame_hdr", sf_alloc | sf_has_contents, 0);
    hdr_in->sect_align_power = 2;
    hdr_out = output_section(".eh_frame_hdr", 0x400800);
    text = output_section(".text", 0x400000);
    eh = output_section(".eh_frame", 0x401000);
    place(hdr_in, hdr_out);
    hdr()->hdr_section = hdr_in;
  }
  // The holder is not among the link's inputs, so the base class does not close it.
  void TearDown() override {
    EhFrameLink::TearDown();
    link_test::free_file(holder);
  }
  // The ASSERT leaves just this method, so after a failed assembly the test goes on without that
  // file in `files`.
  void add(const std::string& fdes, const std::string& with_cie = cie) {
    tav_file* file = assemble(object(fdes, with_cie));
    ASSERT_NE(file, nullptr);
    place(section(file, ".text"), text);
    place(section(file, ".eh_frame"), eh);
    files.push_back(file);
  }
  // Edits every input, sizes the header, writes everything.
  bool run() {
    // The order matters: edits settle the entry sizes, the header is sized after them, and both
    // layouts must follow before any address is written. The result is that of the header write
    // alone, which is false for overlapping FDEs.
    for (tav_file* f : files) edit(f);
    EXPECT_TRUE(_tav_elf_size_eh_frame_hdr(output, &info));
    layout(eh);
    layout(hdr_out);
    for (tav_file* f : files) EXPECT_TRUE(write(f));
    return _tav_elf_write_eh_frame_hdr_section(output, &info);
  }
  // Signed, because table values are relative to the header and may be negative: location 0x40
  // against 0x400800 is stored as -0x4007c0.
  int32_t word(uint64_t at) {
    return static_cast<int32_t>(output->target->data_read_s32(&bytes(hdr_out)[at]));
  }

  tav_file* holder = nullptr;
  tav_sect* hdr_in = nullptr;
  tav_sect* hdr_out = nullptr;
  tav_sect* text = nullptr;
  tav_sect* eh = nullptr;
  std::vector<tav_file*> files;
};

TEST_F(EhFrameHdr, TableRowsAreSortedByInitialLocation) {
  // The locations are out of order within one input and across the two, so neither input order nor
  // a sort per file would give the expected rows. They may lie beyond the code, since only the
  // addends count here.
  add(fde("f1", "a+0x100", 16) + fde("f2", "a+0x40", 8));
  add(fde("f3", "a+0x80", 8));
  ASSERT_TRUE(_tav_elf_keep_or_drop_eh_frame_hdr(&info));
  EXPECT_TRUE(hdr()->table_possible);
  EXPECT_NE(tav_link_hash_lookup(info.link_table, "__KIV_EH_FRAME_HDR", false, false, false),
            nullptr);
  ASSERT_TRUE(run());
  // Twelve bytes come before the table: four of version and encodings, the .eh_frame pointer and
  // the row count. Three rows of two words make 36.
  EXPECT_EQ(hdr_in->byte_size, 12u + 3 * 8);
  const std::vector<uint8_t>& b = bytes(hdr_out);
  EXPECT_EQ(b[0], 1u);
  // Pointer encodings: 0x1b is PC-relative and 0x3b relative to the header, both signed 4-byte;
  // 0x03 is an unsigned 4-byte count.
  EXPECT_EQ(b[1], 0x1bu);
  EXPECT_EQ(b[2], 0x03u);
  EXPECT_EQ(b[3], 0x3bu);
  // Relative to the pointer's own field at offset 4: 0x401000 - 0x400804 = 0x7fc.
  EXPECT_EQ(word(4), static_cast<int32_t>(eh->vaddr - (hdr_out->vaddr + 4)));
  EXPECT_EQ(word(8), 3);
  // Unrelocated, each location is its addend. The FDEs are at 20 and 40 of
  // the first input and at the start of the second, whose CIE merged into
  // the first one's.
  const int32_t base = static_cast<int32_t>(hdr_out->vaddr);
  const int32_t second = static_cast<int32_t>(section(files[1], ".eh_frame")->out_offset);
  const int32_t expected[3][2] = {{0x40, 40}, {0x80, second}, {0x100, 20}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(word(12 + 8 * i), expected[i][0] - base) << i;
    // For the first row, 0x401000 + 40 - 0x400800 = 0x828.
    EXPECT_EQ(word(16 + 8 * i), static_cast<int32_t>(eh->vaddr) + expected[i][1] - base) << i;
  }
}

TEST_F(EhFrameHdr, OverlappingFdesAreReportedAndStillWritten) {
  // f1 covers a to a+16 and f2 starts at a+8, inside it.
  add(fde("f1", "a", 16) + fde("f2", "a+8", 8));
  ASSERT_TRUE(_tav_elf_keep_or_drop_eh_frame_hdr(&info));
  EXPECT_FALSE(run());
  EXPECT_NE(std::find(messages().begin(), messages().end(),
                      ".eh_frame_hdr refers to overlapping FDEs"),
            messages().end());
  EXPECT_EQ(word(8), 2);
}

TEST_F(EhFrameHdr, OnlyTerminatorsDropTheHeader) {
  tav_file* file = assemble(" .section .eh_frame,\"a\",@progbits\n .4byte 0\n");
  ASSERT_NE(file, nullptr);
  place(section(file, ".eh_frame"), eh);
  ASSERT_TRUE(_tav_elf_keep_or_drop_eh_frame_hdr(&info));
  EXPECT_NE(hdr_in->sect_flags & sf_exclude, 0u);
  // The pointer is cleared as well as the section excluded, so later steps find no header to size
  // or write.
  EXPECT_EQ(hdr()->hdr_section, nullptr);
  EXPECT_EQ(tav_link_hash_lookup(info.link_table, "__KIV_EH_FRAME_HDR", false, false, false),
            nullptr);
}

TEST_F(EhFrameHdr, UnparsableInputLeavesAnEightByteHeaderWithoutTable) {
  add(fde("f1", "a", 16));
  tav_file* bad = assemble(object(fde("f2", "a", 8)) + " .4byte 5\n");
  ASSERT_NE(bad, nullptr);
  // Its .text is left unplaced: the extra word after the terminator already makes the parse fail,
  // and one such input costs the whole link its table, even though f1 is well formed.
  place(section(bad, ".eh_frame"), eh);
  files.push_back(bad);
  ASSERT_TRUE(_tav_elf_keep_or_drop_eh_frame_hdr(&info));
  EXPECT_TRUE(run());
  EXPECT_EQ(hdr_in->byte_size, 8u);
  // 0xff is the encoding for an omitted value, here both the count and the table. What remains is
  // the four leading bytes and the .eh_frame pointer.
  EXPECT_EQ(bytes(hdr_out)[2], 0xffu);
  EXPECT_EQ(bytes(hdr_out)[3], 0xffu);
}

// FDE locations relative to text or data give no address for the table:
// the header is written without one, and a data-relative one without a GOT
// is reported, not followed.
class UnplaceableLocations : public EhFrameHdr,
                             public ::testing::WithParamInterface<uint8_t> {};

TEST_P(UnplaceableLocations, GiveUpTheTable) {
  std::string with_cie = cie;
  char encoding[16];
  std::snprintf(encoding, sizeof encoding, " .byte 0x%02x", GetParam());
  // The searched text is 11 characters long. It occurs once in the CIE, as the FDE encoding, so
  // the other fields keep their values.
  with_cie.replace(with_cie.find(" .byte 0x0b"), 11, encoding);
  add(fde("f1", "a+4", 8), with_cie);
  ASSERT_TRUE(_tav_elf_keep_or_drop_eh_frame_hdr(&info));
  EXPECT_TRUE(run());
  EXPECT_EQ(bytes(hdr_out)[2], 0xffu);
  EXPECT_EQ(bytes(hdr_out)[3], 0xffu);
  bool reported = std::find(messages().begin(), messages().end(),
                            "DW_EH_PE_datarel unspecified for this architecture") !=
                  messages().end();
  // Both encodings lose the table, but only the data-relative one is reported.
  EXPECT_EQ(reported, GetParam() == 0x3b);
}

INSTANTIATE_TEST_SUITE_P(Encodings, UnplaceableLocations, ::testing::Values(0x2b, 0x3b),
                         [](const auto& info) {
                           return std::string(info.param == 0x2b ? "TextRelative"
                                                                 : "DataRelativeWithoutGot");
                         });

// Compact unwind entries: one .eh_frame_entry section per code section.
class CompactEntries : public EhFrameLink {
 protected:
  void SetUp() override {
    EhFrameLink::SetUp();
    info.eh_frame_hdr_kind = eh_frame_hdr_mode::compact;
    text = output_section(".text", 0x400000);
  }
  tav_sect* text = nullptr;
};

// Each entry section is 8 bytes, a relocated reference to its code and one more word. The growth
// expected below is measured against that size.
constexpr const char* entries_source = R"(
 .section .text.a,"ax",@progbits
a: .4byte 0, 0
 .section .text.b,"ax",@progbits
b: .4byte 0, 0
 .section .text.c,"ax",@progbits
c: .4byte 0, 0
 .section .eh_frame_entry.a,"a",@progbits
 .4byte a
 .4byte 1
 .section .eh_frame_entry.b,"a",@progbits
 .4byte b
 .4byte 2
 .section .eh_frame_entry.c,"a",@progbits
 .4byte c
 .4byte 3
)";

TEST_F(CompactEntries, OnlySectionsBeforeAGapAndTheLastGrow) {
  tav_file* file = assemble(entries_source);
  ASSERT_NE(file, nullptr);
  // c first, then a and b without a gap, then a gap... laid out as b, a, gap, c.
  place(section(file, ".text.b"), text);
  place(section(file, ".text.a"), text);
  text->byte_size += 8;
  place(section(file, ".text.c"), text);
  // Must follow the last place(), which lays all inputs out afresh. c was put at 16, right behind
  // a, and now starts at 24, which leaves the gap.
  section(file, ".text.c")->out_offset += 8;
  ASSERT_TRUE(tav_elf_parse_eh_frame_entries(nullptr, &info));
  ASSERT_TRUE(hdr()->is_compact);
  ASSERT_EQ(hdr()->array_count, 3u);
  ASSERT_TRUE(sort_eh_frame_entry_sections(&info));
  EXPECT_EQ(hdr()->entries[0], section(file, ".eh_frame_entry.b"));
  EXPECT_EQ(hdr()->entries[1], section(file, ".eh_frame_entry.a"));
  EXPECT_EQ(hdr()->entries[2], section(file, ".eh_frame_entry.c"));
  // b keeps its 8 bytes because a follows it directly. a grows by 8 for the gap after it, c
  // because nothing follows.
  EXPECT_EQ(section(file, ".eh_frame_entry.b")->byte_size, 8u);
  EXPECT_EQ(section(file, ".eh_frame_entry.a")->byte_size, 16u);
  EXPECT_EQ(section(file, ".eh_frame_entry.c")->byte_size, 16u);
}

TEST_F(CompactEntries, EntrySectionOfDiscardedCodeIsExcluded) {
  tav_file* file = assemble(entries_source);
  ASSERT_NE(file, nullptr);
  place(section(file, ".text.a"), text);
  place(section(file, ".text.b"), text);
  // Has to come before the entries are parsed, since that step looks at where each code section
  // went and excludes the entry section of discarded code.
  discard(section(file, ".text.c"));
  ASSERT_TRUE(tav_elf_parse_eh_frame_entries(nullptr, &info));
  EXPECT_NE(section(file, ".eh_frame_entry.c")->sect_flags & sf_exclude, 0u);
  ASSERT_TRUE(sort_eh_frame_entry_sections(&info));
  EXPECT_EQ(hdr()->array_count, 2u);
  EXPECT_EQ(elf_section_data_of(section(file, ".text.a"))->eh_frame_entry,
            section(file, ".eh_frame_entry.a"));
}

}  // namespace
}  // namespace eh_test
