/*
 * Checks the bookkeeping of memory regions: which region takes a section by its flags, when an
 * address falls outside its region, how overflows are reported and how origins and lengths are
 * evaluated. The tests set the fields of a region by hand instead of running a whole layout.
 * Results show in three places: the region itself, the text caught by messages_of, and
 * link_opts.make_executable, which a reported error clears.
 */
#include "zek/zekregion.h"

#include <gtest/gtest.h>

#include <string>

#include "layout_fixture.h"
#include "zek/zekexp.h"
#include "zek/zekoutsect.h"

namespace {

using RegionTest = LayoutTest;

TEST_F(RegionTest, SectionsGoToTheFirstRegionAcceptingTheirFlags) {
  mem_region* rom = region("rom", 0, 0x1000);
  lang_set_region_attributes(rom, "rx", false);
  mem_region* ram = region("ram", 0x8000, 0x1000);
  lang_set_region_attributes(ram, "rw", false);
  struct {
    const char* what;
    uint32_t flags;
    mem_region* expected;
  } const cases[] = {
      {".text", loaded_code, rom},
      {".rodata", sf_alloc | sf_load | sf_read_only | sf_has_contents, rom},
      // Allocated, neither read-only nor code: counts as data.
      {".data", sf_alloc | sf_load | sf_has_contents, ram},
      {".bss", sf_alloc, ram},
  };
  for (const auto& c : cases) EXPECT_EQ(lang_region_for_flags(c.flags), c.expected) << c.what;
}

TEST_F(RegionTest, ARefusingRegionAloneAcceptsNothing) {
  mem_region* r = region("norx", 0, 0x1000);
  // The last argument turns the letters into a list of refusals. The section is neither read-only
  // nor code, so nothing refuses it, yet refusals alone do not make a region take a section. The
  // search ends in the default region, which is linked in behind r.
  lang_set_region_attributes(r, "rx", true);
  mem_region* chosen = lang_region_for_flags(sf_alloc | sf_load | sf_has_contents);
  EXPECT_TRUE(lang_is_default_region(chosen));
  EXPECT_EQ(r->next, chosen);
  EXPECT_EQ(lang_default_region(), chosen);
}

TEST_F(RegionTest, ChecksOfTheCurrentAddress) {
  tav_sect* text = out_section(".text", loaded_code, 0x100, 0x10);
  out_sect_stmt s{};
  s.section = text;
  struct {
    const char* what;
    uint64_t current;
    bool with_tree;
    const char* expected;
  } const cases[] = {
      {"inside", 0x180, false, ""},
      {"at the very end", 0x200, false, ""},
      {"past the end", 0x201, false,
       "zek: out.bin section `.text' will not fit in region `mem'\n"},
      {"past the end, reported once", 0x300, false, ""},
      {"below the origin, with an address", 0xff, true,
       "zek: address 0xff of out.bin section `.text' is not within region `mem'\n"},
      {"past the end, with an address", 0x201, true,
       "zek: address 0x201 of out.bin section `.text' is not within region `mem'\n"},
  };
  // Covers 0x100 up to 0x200. The end itself passes, because current is the next free address and
  // 0x200 means exactly full.
  mem_region* r = region("mem", 0x100, 0x100);
  expr_node tree{};
  // The order of the cases matters: 0x201 sets had_full_message, which silences 0x300, while a
  // check with an address tree still reports.
  for (const auto& c : cases) {
    r->current = c.current;
    link_opts.make_executable = true;
    std::string got =
        messages_of([&] { region_check(&s, r, c.with_tree ? &tree : nullptr, 0x100); });
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_EQ(link_opts.make_executable, got.empty()) << c.what;
  }
  EXPECT_EQ(r->had_full_message, 1);
}

TEST_F(RegionTest, OverflowAmountsOfFullRegions) {
  mem_region* one = region("one", 0, 0x10);
  // 0x11 lies 1 past the end at 0x10; for many, 0x200 - (0x100 + 0x10) = 0xf0, or 240 bytes.
  one->current = 0x11;
  one->had_full_message = 1;
  mem_region* many = region("many", 0x100, 0x10);
  many->current = 0x200;
  many->had_full_message = 1;
  mem_region* fine = region("fine", 0x1000, 0x10);
  fine->current = 0x2000;  // over, but never reported full
  EXPECT_EQ(messages_of(lang_report_region_overflows),
            "zek: region `one' overflowed by 1 byte\n"
            "zek: region `many' overflowed by 240 bytes\n");
  EXPECT_FALSE(link_opts.make_executable);
}

TEST_F(RegionTest, OriginAndLengthTakeTheirValues) {
  mem_region* r = lang_lookup_region("ram", true);
  r->origin_tree = xpr_make_int(0x8000);
  r->length_tree = xpr_make_int(0x400);
  mem_region* used = nullptr;
  // Looking up an undeclared name prints a message but still yields a region, here from 0 with the
  // largest length.
  EXPECT_NE(messages_of([&] { used = lang_lookup_region("undeclared", false); }), "");
  lang_eval_regions();
  EXPECT_EQ(r->origin, 0x8000u);
  EXPECT_EQ(r->current, 0x8000u);
  EXPECT_EQ(r->length, 0x400u);
  EXPECT_EQ(used->origin, 0u);
  EXPECT_EQ(used->length, ~uint64_t{0});
}

}  // namespace
