/*
 * Checks three operations on the ELF data of a file: printing it, copying header fields and
 * attributes to another file, and carrying the segments of an input over to an output. Inputs with
 * segments are made by writing an executable and reopening it. For the segment copy,
 * mirror_sections must first link the input sections to output sections, and the resulting segment
 * map is then compared as text through map_summary.
 */
#include "tav/elf/elf_private.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "elf_output_fixture.h"
#include "tav/elf/elf_attributes.h"
#include "tav/section/section.h"
#include "tav/elflink/elf_generic_records.h"

namespace {

using namespace elf_write_test;

// The buffer and size of the memory stream are final only after fclose, and the buffer is the
// caller's to free, so the text is copied between the two.
std::string printed(tav_file* f, bool* ok) {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  *ok = _tav_elf_print_private(f, stream);
  std::fclose(stream);
  std::string out(text, size);
  std::free(text);
  return out;
}

TEST(PrivatePrint, ProgramHeaderFlagsAndDynamicTags) {
  memory_output out("elf32-little", "dyn.elf");
  tav_file* f = out.get();
  f->file_flags |= ff_executable;
  tav_sect* text = out.empty_section(".text", 0x1000, 4, code);
  // NEEDED "libc.so", then a tag the generic back end has no name for.
  tav_sect* dyn = tav_always_create_section(f, ".dynamic");
  dyn->sect_flags = data;
  dyn->vaddr = dyn->load_addr = 0x1004;
  dyn->byte_size = 24;
  tav_sect* strings = tav_always_create_section(f, ".dynstr");
  strings->sect_flags = rodata;
  strings->vaddr = strings->load_addr = 0x101c;
  strings->byte_size = 9;
  tav_sect* both[] = {text, dyn, strings};
  // The three sections lie back to back from 0x1000 to 0x1025, which gives the load segment its
  // 0x25 bytes. Of the flags 0x80000005, the low bits print as r-x and the rest as 80000000.
  ASSERT_TRUE(tav_record_phdr(f, PT_LOAD, true, 0x80000005, false, 0, false, false, 3, both));
  ASSERT_TRUE(tav_record_phdr(f, PT_DYNAMIC, true, PF_R | PF_W, false, 0, false, false, 1, &dyn));
  ASSERT_TRUE(out.write(text, 0, {0, 0, 0, 0}));
  // Three entries of two 4-byte words: tag 1 with the name at offset 1 of .dynstr, tag 0x6ffffef7
  // with value 5, and a null entry that ends the list.
  ASSERT_TRUE(out.write(dyn, 0, {1, 0, 0, 0, 1, 0, 0, 0, 0xf7, 0xfe, 0xff, 0x6f, 5, 0, 0, 0,
                                 0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(out.write(strings, 0, {0, 'l', 'i', 'b', 'c', '.', 's', 'o', 0}));
  tav_file* in = out.reopen();
  ASSERT_NE(in, nullptr);
  bool ok = false;
  EXPECT_EQ(printed(in, &ok),
            "\nProgram Header:\n"
            "    LOAD off    0x00000074 vaddr 0x00001000 paddr 0x00001000 align 2**0\n"
            "         filesz 0x00000025 memsz 0x00000025 flags r-x 80000000\n"
            " DYNAMIC off    0x00000078 vaddr 0x00001004 paddr 0x00001004 align 2**0\n"
            "         filesz 0x00000018 memsz 0x00000018 flags rw-\n"
            "\nDynamic Section:\n"
            "  NEEDED               libc.so\n"
            "  0x6ffffef7           0x00000005\n");
  EXPECT_TRUE(ok);
}

// While flags_set is true, the 0x55 in the output survives, yet the ABI bytes, the gp value and
// the attributes are copied all the same.
TEST(PrivateCopy, FlagsAlreadySetStayAndTheRestIsCopied) {
  memory_output in_out("elf32-little", "in.o");
  memory_output out("elf32-little", "out.o");
  elf_file_data* id = elf_tdata(in_out.get());
  elf_file_data* od = elf_tdata(out.get());
  id->ehdr.e_flags = 0x1234;
  id->ehdr.e_ident[EI_OSABI] = 9;
  id->ehdr.e_ident[EI_ABIVERSION] = 2;
  id->gp_value = 0x8000;
  tav_elf_attr_set_int(in_out.get(), obj_attr_vendor_kiv, 4, 3);
  tav_elf_add_obj_attr_string(in_out.get(), obj_attr_vendor_kiv, 129, "late");
  od->ehdr.e_flags = 0x55;
  od->output_data->flags_set = true;
  EXPECT_TRUE(_tav_elf_copy_file_private(in_out.get(), out.get()));
  EXPECT_EQ(od->ehdr.e_flags, 0x55u);
  EXPECT_EQ(od->ehdr.e_ident[EI_OSABI], 9);
  EXPECT_EQ(od->ehdr.e_ident[EI_ABIVERSION], 2);
  EXPECT_EQ(od->gp_value, 0x8000u);
  EXPECT_EQ(tav_elf_attr_int_value(out.get(), obj_attr_vendor_kiv, 4), 3u);
  ASSERT_NE(od->obj_attr_lists[obj_attr_vendor_kiv], nullptr);
  EXPECT_STREQ(od->obj_attr_lists[obj_attr_vendor_kiv]->attr.s, "late");
  // Once the mark is cleared, the second copy takes over 0x1234 and sets the mark itself.
  od->output_data->flags_set = false;
  EXPECT_TRUE(_tav_elf_copy_file_private(in_out.get(), out.get()));
  EXPECT_EQ(od->ehdr.e_flags, 0x1234u);
  EXPECT_TRUE(od->output_data->flags_set);
}

// An executable of the given segments, read back as an input.
struct linked_input {
  memory_output out{"elf32-little", "linked.elf"};
  // Stays null if the written file cannot be reopened, so the tests check it before use.
  tav_file* file = nullptr;
  explicit linked_input(const std::vector<std::vector<std::pair<const char*, uint64_t>>>& loads) {
    out.get()->file_flags |= ff_executable;
    for (const auto& load : loads) {
      std::vector<tav_sect*> sections;
      // Each section holds 4 bytes, so one at 0x1004 follows directly on one at 0x1000.
      for (const auto& [name, address] : load)
        sections.push_back(out.section(name, address, {1, 2, 3, 4}));
      tav_record_phdr(out.get(), PT_LOAD, false, 0, false, 0, false, false,
                      static_cast<uint32_t>(sections.size()), sections.data());
    }
    file = out.reopen();
  }
};

// Output sections of the input's sections, placed as they are.
std::vector<tav_sect*> mirror_sections(tav_file* in, memory_output& out) {
  std::vector<tav_sect*> made;
  for (tav_sect* s = in->first_section; s != nullptr; s = s->next_sect) {
    tav_sect* o = out.empty_section(s->sect_name, s->vaddr, s->byte_size, s->sect_flags);
    o->load_addr = s->load_addr;
    o->sect_align_power = s->sect_align_power;
    // This link ties an input section to its copy, so it has to be in place before the headers are
    // copied.
    s->out_section = o;
    made.push_back(o);
  }
  return made;
}

// Addresses, sizes and alignments all match, so the segments are taken over as they stand, and the
// alignment counts as given along with the flags and the physical address.
TEST(PrivateHeaderCopy, UnchangedSectionsGetTheSegmentsRecordForRecord) {
  linked_input input({{{".a", 0x1000}}, {{".b", 0x2000}}});
  ASSERT_NE(input.file, nullptr);
  memory_output out("elf32-little", "copy.elf");
  mirror_sections(input.file, out);
  ASSERT_TRUE(_tav_elf_copy_header_private(input.file, out.get()));
  EXPECT_EQ(map_summary(out.get()), (std::vector<std::string>{"LOAD[.a]", "LOAD[.b]"}));
  const elf_segment_map* m = elf_tdata(out.get())->output_data->segment_map;
  EXPECT_TRUE(m->flags_given);
  EXPECT_TRUE(m->align_given);
  EXPECT_TRUE(m->paddr_given);
  EXPECT_EQ(m->p_paddr, 0x1000u);
}

// One output section that comes from no input section is enough to have the segments rebuilt. The
// segments look the same, but align_given is now false, and .extra joins none of them.
TEST(PrivateHeaderCopy, AnOutputSectionWithoutInputForcesTheRewrite) {
  linked_input input({{{".a", 0x1000}}, {{".b", 0x2000}}});
  ASSERT_NE(input.file, nullptr);
  memory_output out("elf32-little", "copy.elf");
  mirror_sections(input.file, out);
  out.empty_section(".extra", 0x3000, 4, data);
  ASSERT_TRUE(_tav_elf_copy_header_private(input.file, out.get()));
  EXPECT_EQ(map_summary(out.get()), (std::vector<std::string>{"LOAD[.a]", "LOAD[.b]"}));
  const elf_segment_map* m = elf_tdata(out.get())->output_data->segment_map;
  EXPECT_TRUE(m->flags_given);
  EXPECT_FALSE(m->align_given);
}

struct rewrite_row {
  const char* label;
  std::vector<elf_segment_header> phdrs;
  std::vector<std::string> map;
  std::vector<std::string> messages;
};

class PrivateHeaderRewrite : public ::testing::TestWithParam<rewrite_row> {};

TEST_P(PrivateHeaderRewrite, RepairsTheInputTable) {
  const rewrite_row& row = GetParam();
  captured_messages messages;
  linked_input input({{{".a", 0x1000}}, {{".b", 0x1004}}});
  ASSERT_NE(input.file, nullptr);
  elf_file_data* id = elf_tdata(input.file);
  // The input's own table, replaced by the row's.
  id->segment_headers = const_cast<elf_segment_header*>(row.phdrs.data());
  id->ehdr.e_phnum = static_cast<uint32_t>(row.phdrs.size());
  memory_output out("elf32-little", "rewritten.elf");
  mirror_sections(input.file, out);
  out.empty_section(".extra", 0x8000, 4, data);  // no copy: the headers are rewritten
  // The back end record is shared, so a page size changed during the rewrite must be back in place
  // afterwards.
  const uint64_t page = elf32_generic_backend.largest_page_size;
  EXPECT_TRUE(_tav_elf_copy_header_private(input.file, out.get()));
  EXPECT_EQ(elf32_generic_backend.largest_page_size, page);
  EXPECT_EQ(map_summary(out.get()), row.map);
  EXPECT_EQ(messages.all(), row.messages);
  // The table belongs to the row, so the file lets go of it before it is closed.
  id->segment_headers = nullptr;
  id->ehdr.e_phnum = 0;
}

constexpr elf_segment_header load(uint64_t offset, uint64_t vaddr, uint64_t paddr, uint64_t size,
                                  uint64_t align = 1) {
  return {PT_LOAD, PF_R, offset, vaddr, paddr, size, size, align};
}

// In the first row the segment from 0x1000 ends at 0x1006, past the next start 0x1004, in both
// address kinds, so the two merge. In the second the physical addresses are far apart: no merge,
// the first segment takes both sections, and the second is left empty with a warning. The last
// row's empty segment has no file bytes, only memory, and so draws no warning. An alignment of 2
// to the 63rd is reported but does not make the copy fail.
INSTANTIATE_TEST_SUITE_P(
    Tables, PrivateHeaderRewrite,
    ::testing::Values(
        rewrite_row{"OverlapInBothAddressesMerges",
                    {load(0x74, 0x1000, 0x1000, 6), load(0x78, 0x1004, 0x1004, 4)},
                    {"LOAD[.a .b]"},
                    {}},
        rewrite_row{"OverlapInAddressOnlyStaysApart",
                    {load(0x74, 0x1000, 0x1000, 8), load(0x78, 0x1004, 0x9004, 4)},
                    {"LOAD[.a .b]", "LOAD[]"},
                    {"linked.elf: warning: empty loadable segment detected at vaddr=0x1004, "
                     "is this intentional?"}},
        rewrite_row{"HugeAlignmentIsIgnored",
                    {load(0x74, 0x1000, 0x1000, 8, 0x8000000000000000)},
                    {"LOAD[.a .b]"},
                    {"linked.elf: warning: segment alignment of 0x8000000000000000 is too large"}},
        rewrite_row{"EmptyLoadWithoutFileBytesIsQuiet",
                    {load(0x74, 0x1000, 0x1000, 8),
                     {PT_LOAD, PF_R, 0x7c, 0x5000, 0x5000, 0, 0x1000, 1}},
                    {"LOAD[.a .b]", "LOAD[]"},
                    {}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
