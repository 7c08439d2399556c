/*
 * Checks the sizing of output sections: addresses, load addresses, padding, data statements,
 * region limits and the page rounding of the data segment. A test parses a script with script(),
 * hangs input sections of chosen size and alignment under it with place(), runs size_all() and
 * compares the sections and the messages. No files are mapped, so place() stands in for that step
 * and must follow script(). Sizing the same statements a second time needs lang_reset_for_sizing()
 * in between.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout_fixture.h"
#include "zek/zekeval.h"
#include "zek/zeklang.h"
#include "zek/zekoutlayout.h"
#include "zek/zeksize.h"

namespace {

class SizingTest : public LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    // Sizing reads and writes these globals; without the reset the data segment phase or relro
    // marks of one test would carry over into the next.
    eval_phase = 0;
    dataseg_state = data_segment_state{};
    relro_start_stmt = nullptr;
    relro_end_stmt = nullptr;
    data_segment_align_node = nullptr;
    data_segment_relro_end_node = nullptr;
  }

  // Parses the script and gives every statement its output section.
  void script(const char* text, uint32_t flags = loaded_data) {
    parse(text);
    for (out_sect_stmt* os = out_sect_list; os != nullptr; os = os->next_out)
      if (os != abs_out_stmt) init_out(os->name, flags);
    lang_eval_regions();
  }

  // An input section placed by the first wildcard of the statement, as
  // mapping would place it.
  tav_sect* place(const char* os_name, uint64_t size, uint32_t power,
                  uint32_t flags = loaded_data) {
    out_sect_stmt* os = stmt(os_name);
    // Without a wildcard the input section goes straight into the statement.
    stmt_list* list = &os->children;
    for (script_stmt* s = os->children.head; s != nullptr; s = s->next)
      if (s->kind == STMT_WILD) {
        list = &stmt_as<wild_stmt>(s)->children;
        break;
      }
    tav_sect* i = in_section(os_name, flags, size, power);
    tav_sect* o = os->section;
    // Flags are only added, and script() already gave loaded_data unless told otherwise. A test
    // that wants an output section without load flags has to overwrite sect_flags after this call,
    // as the .tbss and .note tests do.
    o->sect_flags |= flags;
    if (o->sect_align_power < power) o->sect_align_power = power;
    i->out_section = o;
    lang_new<input_section_stmt>(STMT_INPUT_SECTION, list)->section = i;
    return i;
  }

  std::string size_all() {
    return messages_of([] { lang_size_sections(nullptr, true); });
  }

  // Looks among the direct children and one level down inside wildcards, in list order. The
  // pointers lead into the statement lists, so collect them anew after another sizing run.
  static std::vector<const padding_stmt*> paddings(const out_sect_stmt* os) {
    std::vector<const padding_stmt*> found;
    for (script_stmt* s = os->children.head; s != nullptr; s = s->next) {
      if (s->kind == STMT_PADDING) found.push_back(stmt_as<padding_stmt>(s));
      if (s->kind == STMT_WILD)
        for (script_stmt* c = stmt_as<wild_stmt>(s)->children.head; c != nullptr; c = c->next)
          if (c->kind == STMT_PADDING) found.push_back(stmt_as<padding_stmt>(c));
    }
    return found;
  }
};

struct placed {
  const char* name;
  uint64_t vma, lma, size;
};

void expect_layout(tav_file* out, std::initializer_list<placed> sections) {
  for (const placed& p : sections) {
    // A missing section leaves this helper early, but the calling test goes on after it.
    const tav_sect* s = tav_find_section_named(out, p.name);
    ASSERT_NE(s, nullptr) << p.name;
    EXPECT_EQ(s->vaddr, p.vma) << p.name;
    EXPECT_EQ(s->load_addr, p.lma) << p.name;
    EXPECT_EQ(s->byte_size, p.size) << p.name;
  }
}

TEST_F(SizingTest, SectionsFillTheirRegionInOrder) {
  script(
      "MEMORY { ram (rwx) : ORIGIN = 0x1000, LENGTH = 0x100 }\n"
      "SECTIONS { .text : { *(.text) } > ram .data : { *(.data) } > ram }");
  tav_sect* a = place(".text", 0x12, 2, loaded_code);
  tav_sect* b = place(".data", 0x20, 4);
  tav_sect* c = place(".data", 0x8, 3);
  EXPECT_EQ(size_all(), "");
  // 0x1000 + 0x12 = 0x1012, rounded up to 16 gives 0x1020 for .data. Its inputs take 0x20 + 8 =
  // 0x28 bytes, so the region stands at 0x1048 afterwards.
  expect_layout(out, {{".text", 0x1000, 0x1000, 0x12}, {".data", 0x1020, 0x1020, 0x28}});
  EXPECT_EQ(a->out_offset, 0u);
  EXPECT_EQ(b->out_offset, 0u);
  EXPECT_EQ(c->out_offset, 0x20u);
  EXPECT_EQ(lang_lookup_region("ram", false)->current, 0x1048u);
}

TEST_F(SizingTest, ASectionThatPassesTheRegionEnd) {
  script(
      "MEMORY { ram : ORIGIN = 0x1000, LENGTH = 0x20 }\n"
      "SECTIONS { .text : { *(.text) } > ram .data : { *(.data) } > ram "
      ".more : { *(.more) } > ram }");
  place(".text", 0x18, 0);
  place(".data", 0x10, 0);
  place(".more", 0x10, 0);
  // .data would end at 0x1028, past 0x1020. .more passes the end as well but is not reported a
  // second time; it still counts in the overflow, 0x18 + 0x10 + 0x10 - 0x20 = 0x18, or 24 bytes.
  EXPECT_EQ(size_all(), "zek: out.bin section `.data' will not fit in region `ram'\n");
  EXPECT_FALSE(link_opts.make_executable);
  EXPECT_EQ(messages_of(lang_report_region_overflows),
            "zek: region `ram' overflowed by 24 bytes\n");
}

TEST_F(SizingTest, ASectionEndingAtTheRegionEndFits) {
  script(
      "MEMORY { ram : ORIGIN = 0x1000, LENGTH = 0x20 }\nSECTIONS { .data : { *(.data) } > ram }");
  place(".data", 0x20, 0);
  EXPECT_EQ(size_all(), "");
}

TEST_F(SizingTest, LoadRegions) {
  script(
      "MEMORY { rom (rx) : ORIGIN = 0, LENGTH = 0x1000\n"
      "         ram (rw) : ORIGIN = 0x8000, LENGTH = 0x1000 }\n"
      "SECTIONS {\n"
      "  .text : { *(.text) } > rom\n"
      "  .data : { *(.data) } > ram AT> rom\n"
      "  .sdata : { *(.sdata) } > ram AT> rom\n"
      "  .bss : { *(.bss) } > ram\n"
      "}");
  place(".text", 0x10, 2, loaded_code);
  place(".data", 0x20, 3);
  place(".sdata", 0x8, 3);
  place(".bss", 0x40, 3, sf_alloc);
  EXPECT_EQ(size_all(), "");
  expect_layout(out, {
                         {".text", 0, 0, 0x10},
                         // Loaded after .text in rom.
                         {".data", 0x8000, 0x10, 0x20},
                         {".sdata", 0x8020, 0x30, 0x8},
                         // No load region and no predecessor in ram.
                         {".bss", 0x8028, 0x8028, 0x40},
                     });
  // Load copies use up rom as well: 0x10 of .text, 0x20 of .data and 8 of .sdata end at 0x38.
  EXPECT_EQ(lang_lookup_region("rom", false)->current, 0x38u);
}

TEST_F(SizingTest, LoadAddressesFollowTheSectionBefore) {
  script(
      "SECTIONS {\n"
      "  .tail 0x9000 : AT(0x100) { *(.tail) }\n"
      "  .follow : { *(.follow) }\n"
      "  .note 0 : AT(0x700) { *(.note) }\n"
      "}");
  place(".tail", 0x20, 0);
  place(".follow", 0x10, 0);
  place(".note", 0x10, 0, sf_has_contents);
  // place() only adds flags, so the ones that came from script() are removed here.
  stmt(".note")->section->sect_flags = sf_has_contents;
  EXPECT_EQ(size_all(), "");
  // .tail lies 0x9000 - 0x100 = 0x8f00 above its load address; .follow keeps that, 0x9020 - 0x8f00
  // = 0x120.
  expect_layout(out, {
                         {".tail", 0x9000, 0x100, 0x20},
                         // Keeps the distance of the section before it.
                         {".follow", 0x9020, 0x120, 0x10},
                         // An explicit load address counts, allocated or not.
                         {".note", 0, 0x700, 0x10},
                     });
}

TEST_F(SizingTest, AssignmentsToDotInsideASectionPadWithItsFill) {
  script("SECTIONS { .text 0x1000 : { *(.a) . = 0x100; *(.b) . = 0x205; *(.c) } =0x11223344 }");
  place(".text", 0x10, 0);  // first wildcard
  out_sect_stmt* os = stmt(".text");
  // Finds a wildcard by its position from 0; nth counts down at wildcards alone, because the kind
  // is tested first.
  auto wild = [&](int nth) {
    for (script_stmt* s = os->children.head; s != nullptr; s = s->next)
      if (s->kind == STMT_WILD && nth-- == 0) return stmt_as<wild_stmt>(s);
    return static_cast<wild_stmt*>(nullptr);
  };
  auto add = [&](wild_stmt* w, uint64_t size, uint32_t power) {
    tav_sect* i = in_section(".text", loaded_data, size, power);
    i->out_section = os->section;
    lang_new<input_section_stmt>(STMT_INPUT_SECTION, &w->children)->section = i;
    return i;
  };
  tav_sect* b = add(wild(1), 0x8, 3);
  tav_sect* c = add(wild(2), 0x4, 3);
  // The second pass sizes the same statements again: three paddings must come out once more, not
  // three added to those of the first pass.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) lang_reset_for_sizing();
    EXPECT_EQ(size_all(), "");
    std::vector<const padding_stmt*> pads = paddings(os);
    ASSERT_EQ(pads.size(), 3u) << pass;
    // The first input ends at 0x10, so the gap up to 0x100 is 0xf0. The second ends at 0x108, and
    // 0x205 - 0x108 = 0xfd. The third needs 8-byte alignment, so 3 bytes lead from 0x205 to 0x208,
    // and its 4 bytes end the section at 0x20c.
    EXPECT_EQ(pads[0]->output_offset, 0x10u);
    EXPECT_EQ(pads[0]->size, 0xf0u);
    ASSERT_EQ(pads[0]->fill->size, 4u);
    EXPECT_EQ(pads[0]->fill->bytes[0], 0x11);
    // The gap of the second assignment and the alignment of .c after it
    // stay two pieces.
    EXPECT_EQ(pads[1]->output_offset, 0x108u);
    EXPECT_EQ(pads[1]->size, 0xfdu);
    EXPECT_EQ(pads[2]->output_offset, 0x205u);
    EXPECT_EQ(pads[2]->size, 3u);
    EXPECT_EQ(b->out_offset, 0x100u);
    EXPECT_EQ(c->out_offset, 0x208u);
    EXPECT_EQ(os->section->byte_size, 0x20cu);
  }
}

TEST_F(SizingTest, AlignmentOfInputSectionsInsertsPadding) {
  script("SECTIONS { .data 0x100 : { *(.data) } }");
  place(".data", 0x3, 0);
  tav_sect* b = place(".data", 0x8, 4);
  EXPECT_EQ(size_all(), "");
  EXPECT_EQ(b->out_offset, 0x10u);
  std::vector<const padding_stmt*> pads = paddings(stmt(".data"));
  ASSERT_EQ(pads.size(), 1u);
  EXPECT_EQ(pads[0]->output_offset, 3u);
  EXPECT_EQ(pads[0]->size, 0xdu);
  EXPECT_EQ(pads[0]->fill->size, 0u);  // no fill given
  EXPECT_EQ(stmt(".data")->section->sect_align_power, 4u);
}

TEST_F(SizingTest, SubalignSetsTheAlignmentOfEveryInput) {
  script("SECTIONS { .text 0x100 : SUBALIGN(16) { *(.text) } }");
  tav_sect* big = place(".text", 0x4, 5);
  tav_sect* small = place(".text", 0x4, 0);
  EXPECT_EQ(size_all(), "");
  // 16 is power 4: the 5 of the first input is lowered and the 0 of the second raised.
  EXPECT_EQ(big->sect_align_power, 4u);
  EXPECT_EQ(small->sect_align_power, 4u);
  EXPECT_EQ(small->out_offset, 0x10u);
  // Not an exact value, as place() had already raised the output section to 5 for the first input.
  EXPECT_GE(stmt(".text")->section->sect_align_power, 4u);
}

TEST_F(SizingTest, ThreadLocalSectionsWithoutContentsTakeNoRoom) {
  script(
      "MEMORY { ram : ORIGIN = 0x1000, LENGTH = 0x1000 }\n"
      "SECTIONS { .tbss : { *(.tbss) } > ram .bss : { *(.bss) } > ram }");
  place(".tbss", 0x40, 3, sf_alloc | sf_thread_local);
  stmt(".tbss")->section->sect_flags = sf_alloc | sf_thread_local;
  place(".bss", 0x20, 3, sf_alloc);
  EXPECT_EQ(size_all(), "");
  // .tbss reports its 0x40 bytes, yet .bss starts at the same address.
  expect_layout(out, {{".tbss", 0x1000, 0x1000, 0x40}, {".bss", 0x1000, 0x1000, 0x20}});
}

TEST_F(SizingTest, DataStatements) {
  script("SECTIONS { .data 0x100 : { LONG(0x12345678) SHORT(1) BYTE(2) QUAD(3) } }");
  EXPECT_EQ(size_all(), "");
  std::vector<uint64_t> offsets;
  for (script_stmt* s = stmt(".data")->children.head; s != nullptr; s = s->next)
    if (s->kind == STMT_DATA) offsets.push_back(stmt_as<data_stmt>(s)->output_offset);
  // The items follow one another unaligned: 4, 2 and 1 bytes put the 8 bytes of QUAD at 7, and the
  // end at 0xf.
  EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 4, 6, 7}));
  EXPECT_EQ(stmt(".data")->section->byte_size, 0xfu);
  lang_do_assignments(4);
  script_stmt* first = stmt(".data")->children.head;
  ASSERT_EQ(first->kind, STMT_DATA);
  EXPECT_EQ(stmt_as<data_stmt>(first)->value, 0x12345678u);
}

TEST_F(SizingTest, AlignedAddressExpressionsWarn) {
  script("SECTIONS { .text 0x1001 : ALIGN(4) { *(.text) } .data 0x2001 : ALIGN(2) { } }");
  place(".text", 4, 0);
  EXPECT_EQ(size_all(),
            "zek: warning: changing start of section .text by 3 bytes\n"
            "zek: warning: changing start of section .data by 1 byte\n");
  EXPECT_EQ(stmt(".text")->section->vaddr, 0x1004u);
}

TEST_F(SizingTest, LoadableSectionsNeedARegionOnceRegionsExist) {
  script("MEMORY { rom (rx) : ORIGIN = 0, LENGTH = 0x1000 }\nSECTIONS { .data : { *(.data) } }");
  place(".data", 0x10, 0);
  link_opts.check_sections = 0;
  EXPECT_EQ(size_all(), "zek: warning: no memory region specified for loadable section `.data'\n");
  // Checking counts as on unless it was switched off.
  link_opts.check_sections = check_sections_not_chosen;
  // The run above already sized the section, so that is undone first. EXPECT_EXIT runs the fatal
  // call in a child process, which leaves this one alive.
  lang_reset_for_sizing();
  EXPECT_EXIT(lang_size_sections(nullptr, true), testing::ExitedWithCode(1),
              "zek: error: no memory region specified for loadable section `.data'");
}

TEST_F(SizingTest, DataSegmentSavesAPageWhenItsPartialPagesFitInOne) {
  struct {
    uint64_t text_size, data_size;
    int phase;
    uint64_t data_vma;
  } const cases[] = {
      // 0x100 bytes before and after the page boundary: one page is saved.
      {0xf00, 0x200, ds_phase_adjusted, 0x12000},
      // 0x800 and 0xc00 bytes need two pages anyway.
      {0x800, 0x400, ds_phase_done, 0x11800},
  };
  // In the first case .text ends at 0x1f00 and .data would run from 0x11f00 to 0x12100, across a
  // page boundary. Its 0x100 + 0x100 bytes fit in one page, so it moves up to 0x12000. In the
  // second case .text ends at 0x1800 and the start stays at 0x11800.
  script(
      "SECTIONS { .text 0x1000 : { *(.text) }\n"
      "  . = DATA_SEGMENT_ALIGN(0x10000, 0x1000);\n"
      "  .data : { *(.data) }\n"
      "  . = DATA_SEGMENT_END(.); }");
  tav_sect* text = place(".text", 0, 0, loaded_code);
  tav_sect* data = place(".data", 0, 0);
  for (const auto& c : cases) {
    text->byte_size = c.text_size;
    data->byte_size = c.data_size;
    lang_reset_for_sizing();
    EXPECT_EQ(size_all(), "");
    EXPECT_EQ(dataseg_state.ds_phase, c.phase) << c.text_size;
    EXPECT_EQ(stmt(".data")->section->vaddr, c.data_vma) << c.text_size;
  }
}

TEST_F(SizingTest, RelroEndsOnAPageBoundary) {
  link_ctx.relro = 1;
  script(
      "SECTIONS { .text 0x1000 : { *(.text) }\n"
      "  . = DATA_SEGMENT_ALIGN(0x10000, 0x1000);\n"
      "  .data.rel.ro : { *(.data.rel.ro) }\n"
      "  . = DATA_SEGMENT_RELRO_END(0, .);\n"
      "  .data : { *(.data) }\n"
      "  . = DATA_SEGMENT_END(.); }");
  place(".text", 0x100, 0, loaded_code);
  place(".data.rel.ro", 0x80, 3);
  place(".data", 0x40, 3);
  EXPECT_EQ(size_all(), "");
  EXPECT_NE(relro_start_stmt, nullptr);
  EXPECT_NE(relro_end_stmt, nullptr);
  // The 0x80 bytes must end at the page boundary 0x12000, hence the start at 0x12000 - 0x80 =
  // 0x11f80. Plain .data then begins on the boundary, outside the range from relro_start to
  // relro_end.
  EXPECT_EQ(stmt(".data.rel.ro")->section->vaddr, 0x11f80u);
  EXPECT_EQ(stmt(".data")->section->vaddr, 0x12000u);
  EXPECT_EQ(link_ctx.relro_start, 0x11f80u);
  EXPECT_EQ(link_ctx.relro_end, 0x12000u);
}

}  // namespace
