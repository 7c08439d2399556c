/*
 * Checks how layout is repeated while sections shrink, and when a new segment must start. The
 * fixture builds .text and .data from a small script and points the input file at a copy of the
 * binary target whose relaxation hook is shrink, so relax_calls counts the trips of
 * lang_relax_until_stable. The split test parses a further script with two memory regions and
 * queries pairs of sections.
 */
#include <gtest/gtest.h>

#include "layout_fixture.h"
#include "zek/zekeval.h"
#include "zek/zeklang.h"
#include "zek/zeklayout.h"
#include "zek/zekregion.h"
#include "zek/zeksize.h"

namespace {

int relax_calls;

// Shrinks a section by 4 bytes a call down to 8 bytes.
bool shrink(tav_file*, tav_sect* s, link_context*, bool* again) {
  ++relax_calls;
  // Leaves again untouched once 8 bytes are reached; that is what ends the loop. From 0x14, or 20,
  // the sizes run 16, 12, 8.
  if (s->byte_size > 8) {
    s->byte_size -= 4;
    *again = true;
  }
  return true;
}

class RelaxTest : public LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    // A copy takes the hook, so binary_vec itself stays unchanged for other tests.
    relaxing = binary_vec;
    relaxing.relax_one_section = shrink;
    in->target = &relaxing;
    relax_calls = 0;
    eval_phase = 0;
    dataseg_state = data_segment_state{};
    parse("SECTIONS { .text 0x100 : { *(.text) } .data : { *(.data) } }");
    text = init_out(".text", loaded_code);
    data = init_out(".data", loaded_data);
    code = in_section(".text", loaded_code, 0x14, 0);
    code->out_section = text;
    // No mapping runs here, so the input section is put under the wildcard by hand; the cast
    // relies on the wildcard being the first child of .text.
    auto* w = stmt_as<wild_stmt>(stmt(".text")->children.head);
    lang_new<input_section_stmt>(STMT_INPUT_SECTION, &w->children)->section = code;
  }
  void TearDown() override {
    in->target = &binary_vec;
    LayoutTest::TearDown();
  }

  target_vector relaxing{};
  tav_sect *text, *data, *code;
};

TEST_F(RelaxTest, SizingRepeatsUntilNothingChanges) {
  link_ctx.relax = relax_asked;
  lang_relax_until_stable(false);
  EXPECT_EQ(code->byte_size, 8u);
  EXPECT_EQ(text->byte_size, 8u);
  EXPECT_EQ(data->vaddr, 0x108u);
  // Three trips changed the section, the fourth found it stable.
  EXPECT_EQ(relax_calls, 4);
  EXPECT_EQ(link_ctx.relax_trip, 3);
  EXPECT_EQ(link_ctx.relax_pass, 1);
  EXPECT_EQ(eval_phase, 2);
}

TEST_F(RelaxTest, EveryPassRelaxesAgain) {
  link_ctx.relax = relax_asked;
  link_ctx.relax_pass = 2;
  lang_relax_until_stable(false);
  // Four calls settle the first pass; the second pass finds nothing to shrink in its one call, and
  // its trip count starts again at 0.
  EXPECT_EQ(relax_calls, 5);
  EXPECT_EQ(link_ctx.relax_pass, 2);
  EXPECT_EQ(link_ctx.relax_trip, 0);
}

TEST_F(RelaxTest, WithoutRelaxationOnlyAnAskedLayoutRuns) {
  link_ctx.relax = relax_not_chosen;
  lang_relax_until_stable(false);
  EXPECT_EQ(text->byte_size, 0u);
  lang_relax_until_stable(true);
  EXPECT_EQ(relax_calls, 0);
  EXPECT_EQ(text->byte_size, 0x14u);
  EXPECT_EQ(data->vaddr, 0x114u);
}

TEST_F(RelaxTest, SegmentSplits) {
  parse(
      "MEMORY { rom : ORIGIN = 0, LENGTH = 0x1000 ram : ORIGIN = 0x8000, LENGTH = 0x1000 }\n"
      "SECTIONS { .rodata : { } > rom .sdata : { } > ram .sbss : { } > ram }");
  tav_sect* rodata = init_out(".rodata", sf_alloc | sf_read_only);
  tav_sect* sdata = init_out(".sdata", loaded_data);
  tav_sect* sbss = init_out(".sbss", sf_alloc);
  tav_sect* orphan = out_section(".orphan", loaded_data, 0, 0);
  // Each row asks whether section must start a new segment after previous. force wins even inside
  // one region, different regions split without it, and separate_code splits where code meets
  // data.
  struct {
    const char* what;
    tav_sect* section;
    tav_sect* previous;
    bool force, separate_code, split;
  } const cases[] = {
      {"forced", sbss, sdata, true, false, true},
      {"no previous section", sdata, nullptr, false, false, false},
      {"different regions", sdata, rodata, false, false, true},
      {"one region", sbss, sdata, false, false, false},
      {"no statement", orphan, sdata, false, false, false},
      {"code after data", text, data, false, true, true},
      {"code after code", text, text, false, true, false},
  };
  for (const auto& c : cases) {
    link_ctx.separate_code = c.separate_code;
    EXPECT_EQ(segment_split_query(&link_ctx, out, c.section, c.previous, c.force), c.split)
        << c.what;
  }
}

}  // namespace
