/*
 * Checks where input sections go that no script statement has taken. The tests add sections to the
 * input file, run lang_place_unplaced_sections and look for them with holds() or through their
 * out_section. The outcome depends on link_opts, on the emulation's orphan hook and on the globals
 * common_out_stmt and unique_patterns, which the fixture clears before and after each test.
 */
#include <gtest/gtest.h>

#include <string>

#include "layout_fixture.h"
#include "zek/zekemul.h"
#include "zek/zekexp.h"
#include "zek/zekinput.h"
#include "zek/zekoutlayout.h"
#include "zek/zeklayout.h"
#include "zek/zektoken.h"
#include "zek/zekwild.h"

namespace {

class UnplacedTest : public LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    common_out_stmt = nullptr;
    unique_patterns = nullptr;
  }
  void TearDown() override {
    common_out_stmt = nullptr;
    // May still point at a pattern on the stack of the test that just ended.
    unique_patterns = nullptr;
    LayoutTest::TearDown();
  }

  // Looks at the direct children alone, not inside wildcards.
  static bool holds(const out_sect_stmt* os, const tav_sect* s) {
    for (const script_stmt* c = os->children.head; c != nullptr; c = c->next)
      if (c->kind == STMT_INPUT_SECTION &&
          reinterpret_cast<const input_section_stmt*>(c)->section == s)
        return true;
    return false;
  }

};

TEST_F(UnplacedTest, OrphansGoToAStatementOfTheirName) {
  tav_sect* s = in_section(".orphan", loaded_data, 0x10, 2);
  tav_sect* note = in_section(".note.x", sf_has_contents, 0x10, 2);
  EXPECT_EQ(messages_of(lang_place_unplaced_sections), "");
  out_sect_stmt* os = stmt(".orphan");
  ASSERT_NE(os, nullptr);
  EXPECT_TRUE(holds(os, s));
  EXPECT_EQ(os->addr_tree, nullptr);
  EXPECT_EQ(s->out_section, os->section);
  // Neither allocated nor loaded: placed at 0.
  ASSERT_NE(stmt(".note.x")->addr_tree, nullptr);
  EXPECT_EQ(stmt(".note.x")->addr_tree->value.value, 0u);
  EXPECT_EQ(note->out_section, stmt(".note.x")->section);
}

TEST_F(UnplacedTest, OrphanHandling) {
  struct {
    orphan_mode mode;
    const char* messages;
  } const cases[] = {
      {orphan_mode::warn,
       "zek: warning: orphan section `.o1' from `in.o' being placed in section `.o1'\n"},
      {orphan_mode::error, "zek: error: unplaced orphan section `.o2' from `in.o'\n"},
  };
  // The names differ because the first section is already placed when the second round runs; it
  // must not be reported again.
  const char* names[] = {".o1", ".o2"};
  for (size_t i = 0; i < 2; ++i) {
    link_opts.orphan_handling = cases[i].mode;
    link_opts.make_executable = true;
    tav_sect* s = in_section(names[i], loaded_data, 0x10, 0);
    EXPECT_EQ(messages_of(lang_place_unplaced_sections), cases[i].messages);
    // An orphan in error mode is reported and stops the link from making an executable, but it is
    // still placed.
    EXPECT_EQ(link_opts.make_executable, cases[i].mode != orphan_mode::error);
    EXPECT_TRUE(holds(stmt(names[i]), s));
  }
}

TEST_F(UnplacedTest, DiscardedOrphans) {
  link_opts.orphan_handling = orphan_mode::discard;
  tav_sect* s = in_section(".orphan", loaded_data, 0x10, 0);
  lang_place_unplaced_sections();
  // A discarded section gets the absolute section as its output, and no statement of its own name
  // is made.
  EXPECT_EQ(s->out_section, tav_abs_section);
  EXPECT_NE(stmt("/DISCARD/"), nullptr);
  EXPECT_EQ(stmt(".orphan"), nullptr);
}

TEST_F(UnplacedTest, TheEmulationPlacesOrphansFirst) {
  // The hook has to attach the section itself. It returns the statement it used, and the warning
  // names that one as the output section.
  hooks.orphan_placer = [](tav_sect* s, const char*, int) {
    out_sect_stmt* os = lang_find_out_sect_stmt(".data", 0, true);
    lang_attach_input_section(&os->children, s, nullptr, os);
    return os;
  };
  emu_use(&hooks);
  link_opts.orphan_handling = orphan_mode::warn;
  tav_sect* s = in_section(".orphan", loaded_data, 0x10, 0);
  EXPECT_EQ(messages_of(lang_place_unplaced_sections),
            "zek: warning: orphan section `.orphan' from `in.o' being placed in section "
            "`.data'\n");
  EXPECT_TRUE(holds(stmt(".data"), s));
  EXPECT_EQ(stmt(".orphan"), nullptr);
}

TEST_F(UnplacedTest, UniqueOrphansGetStatementsOfTheirOwn) {
  parse("SECTIONS { .uniq : { } }");
  unique_pattern_node pattern{nullptr, ".uniq"};
  unique_patterns = &pattern;
  in_section(".uniq", loaded_data, 0x10, 0);
  lang_place_unplaced_sections();
  out_sect_stmt* first = stmt(".uniq");
  // The script's own .uniq stays the first; the orphan lands in a second statement of the same
  // name marked tok::SPECIAL.
  out_sect_stmt* special = lang_next_same_name_out_sect(first, tok::SPECIAL);
  ASSERT_NE(special, nullptr);
  EXPECT_NE(special, first);
  EXPECT_EQ(special->children.head->kind, STMT_INPUT_SECTION);
}

TEST_F(UnplacedTest, CommonsDiscardsAndSymbolsOnlyInputs) {
  tav_sect* common = in_section("COMMON", sf_alloc, 0x10, 0);
  tav_sect* dropped = in_section(".gone", loaded_data | sf_exclude, 0x10, 0);
  EXPECT_EQ(messages_of(lang_place_unplaced_sections), "");
  EXPECT_TRUE(holds(stmt(".bss"), common));
  EXPECT_EQ(dropped->out_section, tav_abs_section);

  tav_file* syms = tav_new_detached_object("syms.o", &templ);
  input_file_stmt syms_stmt{};
  syms_stmt.flags = input_just_syms;
  syms->client_data = &syms_stmt;
  // Chains a second input file behind in, so the next placing run sees it. It is marked as giving
  // symbols alone, so its section goes to the absolute section with its address 0x4000 as offset.
  in->link_slot = syms;
  tav_sect* s = tav_always_create_section(syms, ".text");
  s->vaddr = 0x4000;
  lang_place_unplaced_sections();
  EXPECT_EQ(s->info_kind, sect_info_symbols_only);
  EXPECT_EQ(s->out_section, tav_abs_section);
  EXPECT_EQ(s->out_offset, 0x4000u);
  // Unchained before it is finished, so in does not keep a pointer to a closed file.
  in->link_slot = nullptr;
  tav_file_finish(syms);
}

TEST_F(UnplacedTest, CommonsGoWhereAWildcardNamedThem) {
  parse("SECTIONS { .sbss : { *(COMMON) } }");
  init_out(".sbss", sf_alloc);
  common_out_stmt = stmt(".sbss");
  tav_sect* common = in_section("COMMON", sf_alloc, 0x10, 0);
  link_ctx.output_kind = link_output_kind::relocatable;
  lang_place_unplaced_sections();
  // A relocatable link leaves commons unplaced, so the same section is still free for the second
  // run, where force_common_alloc has it placed.
  EXPECT_EQ(common->out_section, nullptr);
  link_opts.force_common_alloc = true;
  lang_place_unplaced_sections();
  EXPECT_TRUE(holds(stmt(".sbss"), common));
}

}  // namespace
