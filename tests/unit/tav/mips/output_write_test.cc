/*
 * Checks the last adjustments to a MIPS output: the processor flags and section header links, then
 * the list of program segments. Tests put sections and a hand-built segment map on the fixture's
 * output, run the hook, and read back the headers or the segment types in list order. The rework
 * of segments edits the map in place and may run more than once, so several tests call it twice
 * and expect the second call to change nothing. The count of extra segments is checked separately,
 * since it can differ from the entries really added.
 */
#include "tav/mips/mips_output_write.h"

#include "mips_link_fixture.h"
#include "tav/arch/archures.h"
#include "tav/base/file_alloc.h"
#include "tav/mips/mips_sect_hooks.h"

namespace mips_link_test {
namespace {

class OutputWrite : public MipsLinkFixture {
 protected:
  // Replaces the output and its link table, so it must come before a test adds sections or a map;
  // those made earlier belong to the released file.
  void use(const target_vector* t) {
    TearDown();
    set_up(t);
  }
  tav_sect* out_section(const char* name, uint32_t flags, uint64_t vaddr = 0, uint64_t size = 0) {
    tav_sect* s = add_section(output, name, flags, size);
    s->vaddr = vaddr;
    return s;
  }
  // One zeroed block holds the entry and, right behind it, room for eight section pointers. An
  // entry may therefore take at most eight sections, counting those the code under test might add
  // in place. Zeroing leaves the count at 0, which the loop below relies on.
  elf_segment_map* entry(uint32_t type, std::vector<tav_sect*> sections = {}) {
    auto* m = static_cast<elf_segment_map*>(
        tav_file_alloc_zeroed(output, sizeof(elf_segment_map) + 8 * sizeof(tav_sect*)));
    m->p_type = type;
    m->sections = reinterpret_cast<tav_sect**>(m + 1);
    for (tav_sect* s : sections) m->sections[m->section_count++] = s;
    return m;
  }
  // Chains the entries in the order given and ends the list with null, so the old links of an
  // entry don't matter and an empty vector clears the map.
  void set_map(std::vector<elf_segment_map*> entries) {
    elf_segment_map** link = &elf_tdata(output)->output_data->segment_map;
    for (elf_segment_map* m : entries) {
      *link = m;
      link = &m->next;
    }
    *link = nullptr;
  }
  std::vector<uint32_t> types() {
    std::vector<uint32_t> out;
    for (elf_segment_map* m = elf_tdata(output)->output_data->segment_map; m != nullptr; m = m->next)
      out.push_back(m->p_type);
    return out;
  }
  static constexpr uint32_t loaded = sf_alloc | sf_load | sf_has_contents;
};

TEST_F(OutputWrite, ProcessorFieldComesFromTheMachineWhenEmpty) {
  struct row {
    const char* what;
    uint32_t mach;
    uint32_t e_flags;
    uint32_t want;
  };
  // What decides is the machine part of the flags, not the architecture in the top four bits. In
  // the third row 0x00870000 is set, so machine 33 doesn't turn the leading 1 into 7. In the last
  // row that part is empty, so the leading 5 is replaced by 0. Other bits, such as 0x1000 in the
  // first row, survive.
  const row rows[] = {
      {"MIPS32 release 2", 33, 0x1000, 0x70001000},
      {"VR4120 machine", 4120, 0, 0x20870000},
      {"field already set keeps the architecture", 33, 0x10870000, 0x10870000},
      {"generic machine", 3000, 0x50000000, 0},
  };
  for (const row& r : rows) {
    tav_assign_arch_and_machine(output, tav_arch_mips, r.mach);
    elf_tdata(output)->ehdr.e_flags = r.e_flags;
    _tav_mips_elf_fix_output_headers(output, true);
    EXPECT_EQ(elf_tdata(output)->ehdr.e_flags, r.want) << r.what;
  }
}

TEST_F(OutputWrite, GptabAndContentHeadersLinkToTheirSections) {
  tav_sect* sdata = out_section(".sdata", loaded);
  tav_sect* gptab = out_section(".gptab.sdata", 0);
  tav_sect* text = out_section(".text", loaded);
  tav_sect* content = out_section(".MIPS.content.text", 0);
  elf_section_header hdrs[5] = {};
  elf_section_header* table[5];
  tav_sect* by_index[5] = {nullptr, sdata, gptab, text, content};
  uint32_t types[5] = {0, SHT_PROGBITS, SHT_MIPS_GPTAB, SHT_PROGBITS, SHT_MIPS_CONTENT};
  for (int i = 0; i < 5; ++i) {
    hdrs[i].sh_type = types[i];
    hdrs[i].section = by_index[i];
    // The section number must match the header's index, because the links are stored as indexes:
    // .gptab.sdata points to .sdata at 1, and .MIPS.content.text to .text at 3.
    if (by_index[i] != nullptr) elf_section_data_of(by_index[i])->section_number = i;
    table[i] = &hdrs[i];
  }
  elf_tdata(output)->section_headers = table;
  elf_tdata(output)->section_count = 5;
  _tav_mips_elf_fix_output_headers(output, true);
  EXPECT_EQ(hdrs[2].sh_info, 1u);
  EXPECT_EQ(hdrs[4].sh_link, 3u);
  // The headers are local arrays, so the output must let go of them before TearDown releases it.
  elf_tdata(output)->section_headers = nullptr;
  elf_tdata(output)->section_count = 0;
}

TEST_F(OutputWrite, RegisterAndAbiSegmentsFollowTheLeadingHeaders) {
  out_section(".reginfo", loaded);
  out_section(".MIPS.abiflags", loaded);
  set_map({entry(PT_PHDR), entry(PT_INTERP), entry(PT_LOAD)});
  ASSERT_TRUE(_tav_mips_elf_rework_segments(output, &info));
  // The two new entries go after PT_PHDR and PT_INTERP but before the first PT_LOAD, with the ABI
  // flags ahead of the register information although .reginfo was added first.
  EXPECT_EQ(types(), (std::vector<uint32_t>{PT_PHDR, PT_INTERP, PT_MIPS_ABIFLAGS, PT_MIPS_REGINFO,
                                            PT_LOAD}));
  ASSERT_TRUE(_tav_mips_elf_rework_segments(output, &info));
  EXPECT_EQ(types().size(), 5u);
  EXPECT_EQ(_tav_mips_elf_extra_segment_count(output, &info), 2);
}

TEST_F(OutputWrite, UnloadedAbiFlagsCountAHeaderButGetNoEntry) {
  out_section(".MIPS.abiflags", sf_has_contents);
  set_map({entry(PT_LOAD)});
  // The count goes by the section's presence alone, while the entry also needs sf_load. Space can
  // thus be reserved for a header that is never filled.
  EXPECT_EQ(_tav_mips_elf_extra_segment_count(output, &info), 1);
  ASSERT_TRUE(_tav_mips_elf_rework_segments(output, &info));
  EXPECT_EQ(types(), (std::vector<uint32_t>{PT_LOAD}));
}

TEST_F(OutputWrite, DynamicOutputWithoutIrixConventionsReservesOneNullHeader) {
  use(&elf32_tradlittlemips_vec);
  set_map({entry(PT_LOAD)});
  ASSERT_TRUE(_tav_mips_elf_rework_segments(output, &info));
  EXPECT_EQ(types(), (std::vector<uint32_t>{PT_LOAD}));
  out_section(".dynamic", loaded);
  // The first rework, without .dynamic, added nothing. Of these two calls only the first appends
  // PT_NULL; the second finds it there.
  ASSERT_TRUE(_tav_mips_elf_rework_segments(output, &info));
  ASSERT_TRUE(_tav_mips_elf_rework_segments(output, &info));
  EXPECT_EQ(types(), (std::vector<uint32_t>{PT_LOAD, PT_NULL}));
  EXPECT_EQ(_tav_mips_elf_extra_segment_count(output, &info), 1);
}

TEST_F(OutputWrite, IrixSharedLibraryWithMdebugGetsAnEmptyRtprocAfterDynamic) {
  output->file_flags |= ff_dynamic;
  tav_sect* dynamic = out_section(".dynamic", loaded, 0x100, 0x80);
  out_section(".mdebug", 0);
  set_map({entry(PT_LOAD), entry(PT_DYNAMIC, {dynamic}), entry(PT_NOTE)});
  ASSERT_TRUE(_tav_mips_elf_rework_segments(output, &info));
  EXPECT_EQ(types(), (std::vector<uint32_t>{PT_LOAD, PT_DYNAMIC, PT_MIPS_RTPROC, PT_NOTE}));
  elf_segment_map* rtproc = elf_tdata(output)->output_data->segment_map->next->next;
  EXPECT_EQ(rtproc->section_count, 0u);
  // There is no section to take segment flags from, so the entry states that its flags are given.
  EXPECT_EQ(rtproc->flags_given, 1u);
}

TEST_F(OutputWrite, IrixDynamicSegmentSpansTheDynamicTables) {
  tav_sect* hash = out_section(".hash", loaded, 0x100, 0x40);
  tav_sect* dynsym = out_section(".dynsym", loaded, 0x140, 0x40);
  tav_sect* between = out_section(".rodata", loaded, 0x180, 0x10);
  tav_sect* dynamic = out_section(".dynamic", loaded, 0x190, 0x70);
  out_section(".text", loaded, 0x200, 0x100);
  set_map({entry(PT_LOAD), entry(PT_DYNAMIC, {dynamic})});
  // The span runs from the lowest start to the highest end of the dynamic tables present: .hash
  // starts at 0x100 and .dynamic ends at 0x190 + 0x70 = 0x200. .rodata lies inside and is taken
  // along though it is no dynamic table, while .text starts at 0x200, just past the end, and stays
  // out.
  ASSERT_TRUE(_tav_mips_elf_rework_segments(output, &info));
  elf_segment_map* dyn = elf_tdata(output)->output_data->segment_map->next;
  ASSERT_EQ(dyn->p_type, PT_DYNAMIC);
  ASSERT_EQ(dyn->section_count, 4u);
  EXPECT_EQ(dyn->sections[0], hash);
  EXPECT_EQ(dyn->sections[1], dynsym);
  EXPECT_EQ(dyn->sections[2], between);
  EXPECT_EQ(dyn->sections[3], dynamic);
  // A dynamic segment of several sections is left as it is.
  ASSERT_TRUE(_tav_mips_elf_rework_segments(output, &info));
  EXPECT_EQ(elf_tdata(output)->output_data->segment_map->next, dyn);
}

}  // namespace
}  // namespace mips_link_test
