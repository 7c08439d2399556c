/*
 * Checks which output section section_for_dot() picks for a given walk state. The fixture parses
 * one script, creates its output sections and clears last_alloc_os, dot_assigned_at_top and
 * current_assignment. The tests then set these globals by hand and edit section flags or links to
 * steer the answer.
 */
#include <gtest/gtest.h>

#include "layout_fixture.h"
#include "zek/zeklang.h"
#include "zek/zeksize.h"

namespace {

class SectionForDotTest : public LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    parse(
        "SECTIONS { .text : { } .data : { } after_data = .; .tbss : { } .bss : { } "
        "after_bss = .; .comment : { } }");
    text = init_out(".text", loaded_code);
    data = init_out(".data", loaded_data);
    tbss = init_out(".tbss", sf_alloc | sf_thread_local);
    bss = init_out(".bss", sf_alloc);
    comment = init_out(".comment", sf_has_contents);
    last_alloc_os = nullptr;
    dot_assigned_at_top = false;
    current_assignment = nullptr;
  }

  // Other statement kinds leave nth alone because the kind is tested first, so 0 finds after_data
  // and 1 finds after_bss.
  static assign_stmt* assignment(int nth) {
    for (script_stmt* s = top_stmt_list.head; s != nullptr; s = s->next)
      if (s->kind == STMT_ASSIGN && nth-- == 0) return stmt_as<assign_stmt>(s);
    return nullptr;
  }

  tav_sect *text, *data, *tbss, *bss, *comment;
};

TEST_F(SectionForDotTest, AfterAnAllocatedSectionItIsThatSection) {
  last_alloc_os = stmt(".bss");
  EXPECT_EQ(section_for_dot(), bss);
  // A removed section gives way to the allocated one before it.
  bss->sect_flags |= sf_exclude;
  tbss->next_sect = comment;
  comment->prev_sect = tbss;
  EXPECT_EQ(section_for_dot(), data);
}

TEST_F(SectionForDotTest, AfterDotMovedAtTopTheNextStatementDecides) {
  last_alloc_os = stmt(".data");
  dot_assigned_at_top = true;
  current_assignment = assignment(0);
  // .tbss follows; thread-local sections are passed over backwards.
  EXPECT_EQ(section_for_dot(), data);
  current_assignment = assignment(1);
  // Only .comment follows, which is not allocated.
  EXPECT_EQ(section_for_dot(), bss);
}

TEST_F(SectionForDotTest, AStatementAfterEndStopsTheWalk) {
  dot_assigned_at_top = true;
  current_assignment = assignment(0);
  // With no allocated section recorded, .tbss still decides and the backward step reaches .data;
  // once last_alloc_os is set, it wins over a statement marked after_end.
  stmt(".tbss")->after_end = 1;
  EXPECT_EQ(section_for_dot(), data);
  last_alloc_os = stmt(".text");
  EXPECT_EQ(section_for_dot(), text);
}

TEST_F(SectionForDotTest, NothingAllocatedGivesTheAbsoluteSection) {
  // .comment was created without sf_alloc, so no candidate is left.
  for (tav_sect* s : {text, data, tbss, bss}) s->sect_flags &= ~sf_alloc;
  EXPECT_EQ(section_for_dot(), tav_abs_section);
}

}  // namespace
