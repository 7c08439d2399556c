/*
 * Builds small .stab and .stabstr sections in memory and checks which file, function and line an
 * address is traced to. Most tests load the unit from two_functions, or a small one of their own,
 * into the fixture's file and then call lookup. The lookup info is handed back in on each call, so
 * later questions run against what the first one set up. A second, table-driven suite spoils the
 * same unit in one way per case and expects a calm "not found". The return value reports failure
 * to read, and a separate flag reports whether the address was found.
 */
#include "tav/debug/stab_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../section_fixture.h"
#include "../stab_builder.h"
#include "tav/base/byte_order.h"
#include "tests/unit/case_name.h"

namespace {

// One compilation unit: /src/a.c with main (0x100) and helper (0x120), the
// latter partly from the included inc.h.
stab_builder two_functions() {
  stab_builder b;
  // The directory ends in a slash because the expected names are the two parts joined: "/src/" and
  // "a.c" give "/src/a.c".
  const uint32_t dir = b.str("/src/");
  const uint32_t file = b.str("a.c");
  const uint32_t main_fn = b.str("main:F1");
  const uint32_t helper_fn = b.str("helper:f2");
  const uint32_t inc = b.str("inc.h");
  b.add(0, stab_strings_switch, 0, 0);  // size patched below
  // Two source stabs in a row at one address are the directory and then the file in it.
  b.add(dir, stab_source_file, 0, 0x100);
  b.add(file, stab_source_file, 0, 0x100);
  b.add(main_fn, stab_function, 0, 0x100);
  // Inside a function, line stabs count from the function's start, so 0x8 in main stands for
  // 0x108.
  b.add(0, stab_text_line, 10, 0x0);
  b.add(0, stab_text_line, 11, 0x8);
  b.add(0, stab_text_line, 12, 0x10);
  b.add(helper_fn, stab_function, 0, 0x120);
  b.add(0, stab_text_line, 20, 0x0);
  // From 0x128 on, lines belong to inc.h; the next line stab is at 0x120 + 0x8, exactly that
  // address.
  b.add(inc, stab_included_file, 0, 0x128);
  b.add(0, stab_text_line, 30, 0x8);
  // A source stab without a name closes the unit, which therefore covers 0x100 up to 0x140.
  b.add(0, stab_source_file, 0, 0x140);
  // The value field is at byte 8 of the first entry. It can be filled in only now, when all
  // strings have been added.
  tav_store_le32(b.strings.size(), b.stabs.data() + 8);
  return b;
}

struct answer {
  bool ok = false;
  bool found = false;
  std::string file;
  std::string function;
  uint32_t line = 0;
};

answer find_line(tav_file* f, tav_sect* text, uint64_t offset, stab_lookup_info** info) {
  answer a;
  const char* file = nullptr;
  const char* function = nullptr;
  // Starts at a line no stab uses, so a test can see that a failed search sets it to 0.
  a.line = 99;
  a.ok = _tav_stabs_find_line(f, nullptr, text, offset, &a.found, &file, &function, &a.line, info);
  // Null names become text, since a std::string must not be built from a null pointer.
  a.file = file != nullptr ? file : "(null)";
  a.function = function != nullptr ? function : "(null)";
  return a;
}

class StabLines : public testing::Test {
 protected:
  // The flags are a parameter so that a test can mark .stab as having relocations.
  void load(const stab_builder& b, uint32_t stab_flags = sf_has_contents | sf_debugging) {
    f_.add(".stab", b.stabs, stab_flags);
    f_.add(".stabstr", b.string_bytes());
  }
  answer lookup(uint64_t offset) { return find_line(f_.get(), text_, offset, &info_); }

  fixture_file f_;
  // The initialiser uses f_, so f_ has to be declared before it.
  tav_sect* text_ = tav_create_section_flagged(f_.get(), ".text", sf_code | sf_alloc);
  stab_lookup_info* info_ = nullptr;
};

TEST_F(StabLines, FunctionsLinesAndIncludedFiles) {
  load(two_functions());
  struct line_case {
    uint64_t address;
    const char* file;
    const char* function;
    uint32_t line;
  };
  const line_case cases[] = {
      {0x100, "/src/a.c", "main", 10},     {0x104, "/src/a.c", "main", 10},
      {0x10c, "/src/a.c", "main", 11},     {0x114, "/src/a.c", "main", 12},
      {0x120, "/src/a.c", "helper", 20},   {0x12c, "/src/inc.h", "helper", 30},
      {0x108, "/src/a.c", "main", 11},     {0x100, "/src/a.c", "main", 10},
  };
  for (const line_case& c : cases) {
    const answer a = lookup(c.address);
    SCOPED_TRACE(c.address);
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(a.found);
    EXPECT_EQ(a.file, c.file);
    EXPECT_EQ(a.function, c.function);
    EXPECT_EQ(a.line, c.line);
  }
  ASSERT_NE(info_, nullptr);
  EXPECT_EQ(info_->index_count, 3u);  // two functions and the sentinel
}

// The offset is relative to the section: 0x100 + 0x20 = 0x120, where helper starts.
TEST_F(StabLines, SectionAddressIsAdded) {
  load(two_functions());
  text_->vaddr = 0x100;
  const answer a = lookup(0x20);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.function, "helper");
}

TEST_F(StabLines, AddressOutsideEveryUnit) {
  load(two_functions());
  // The address lies below the unit's start at 0x100. Nothing is found, but the file is still
  // filled in, with the object's name.
  const answer a = lookup(0x50);
  EXPECT_TRUE(a.ok);
  EXPECT_FALSE(a.found);
  EXPECT_EQ(a.file, "t.o");
}

TEST_F(StabLines, DirectoryAndFileWithOneFunctionMakeOneEntry) {
  stab_builder b;
  b.add(b.str("/d/"), stab_source_file, 0, 0x10);
  b.add(b.str("x.c"), stab_source_file, 0, 0x10);
  b.add(b.str("f:F1"), stab_function, 0, 0x10);
  b.add(0, stab_text_line, 4, 0);
  load(b);
  const answer a = lookup(0x10);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.file, "/d/x.c");
  EXPECT_EQ(a.line, 4u);
  // One function and the sentinel; the two source stabs add no entries of their own.
  EXPECT_EQ(info_->index_count, 2u);
}

TEST_F(StabLines, FileWithoutFunctions) {
  stab_builder b;
  b.add(b.str("/abs/only.s"), stab_source_file, 0, 0x40);
  b.add(0, stab_text_line, 7, 0x40);
  b.add(0, stab_text_line, 8, 0x44);
  b.add(0, stab_source_file, 0, 0x50);
  load(b);
  const answer a = lookup(0x46);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.file, "/abs/only.s");
  EXPECT_EQ(a.function, "(null)");
  EXPECT_EQ(a.line, 8u);
}

// With .stab but no .stabstr the lookup succeeds and finds nothing. The info is still set, and a
// second call with it must succeed as well.
TEST_F(StabLines, NoStabSections) {
  f_.add(".stab", two_functions().stabs);
  const answer a = lookup(0x100);
  EXPECT_TRUE(a.ok);
  EXPECT_FALSE(a.found);
  EXPECT_NE(info_, nullptr);
  EXPECT_TRUE(lookup(0x100).ok);
}

TEST_F(StabLines, UnreadableSectionsFail) {
  stab_builder b = two_functions();
  load(b);
  // Only the stored bytes shrink, to a single entry, so reading the section fails. This gives
  // false, unlike an address that is merely not found.
  fixture_file::stored(tav_find_section_named(f_.get(), ".stab")).resize(12);
  EXPECT_FALSE(lookup(0x100).ok);
}

// Each case breaks the well-formed unit in one way; all must answer "not found".
struct malformed_case {
  const char* what;
  // A plain function pointer is enough, because the lambdas in the table capture nothing.
  void (*spoil)(stab_builder& b);
};

class MalformedStabs : public testing::TestWithParam<malformed_case> {};

TEST_P(MalformedStabs, AnswerNotFound) {
  stab_builder b = two_functions();
  GetParam().spoil(b);
  fixture_file f;
  tav_sect* text = tav_create_section_flagged(f.get(), ".text", sf_code);
  f.add(".stab", b.stabs);
  f.add(".stabstr", b.string_bytes());
  stab_lookup_info* info = nullptr;
  // One address in main, one in the included part and one outside the unit, all asked with the
  // same info, so later lookups also face the spoiled data.
  for (uint64_t address : {0x100, 0x12c, 0x50}) {
    const answer a = find_line(f.get(), text, address, &info);
    EXPECT_TRUE(a.ok);
    EXPECT_FALSE(a.found) << address;
    EXPECT_EQ(a.line, 0u);
  }
}

// The string index is the first word of an entry. Entries count from 0 with the string table
// switch first, so 2 is a.c, 3 is main and 9 is inc.h.
void set_strx(stab_builder& b, size_t entry, uint32_t strx) {
  tav_store_le32(strx, b.stabs.data() + entry * stab_entry_size);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedStabs,
    testing::Values(malformed_case{"function name past the strings",
                                   [](stab_builder& b) { set_strx(b, 3, 0x7fffffff); }},
                    malformed_case{"source name past the strings",
                                   [](stab_builder& b) { set_strx(b, 2, b.strings.size()); }},
                    malformed_case{"included name past the strings",
                                   [](stab_builder& b) { set_strx(b, 9, 0xffffffff); }},
                    malformed_case{"no final NUL", [](stab_builder& b) { b.strings += "tail"; }},
                    malformed_case{"empty string table",
                                   [](stab_builder& b) { b.strings.clear(); }},
                    malformed_case{"string table switch past the strings",
                                   [](stab_builder& b) {
                                     // This switch announces 0x1000 bytes of strings that the
                                     // table does not have, so the strings of the next switch
                                     // would begin past its end.
                                     b.add(0, stab_strings_switch, 0, 0x1000);
                                     b.add(0, stab_strings_switch, 0, 0);
                                   }}),
    [](const auto& info) { return case_name(info.param.what); });

TEST_F(StabLines, RelocationsOfATargetWithoutAnyLeaveTheStabsAsStored) {
  load(two_functions(), sf_has_contents | sf_debugging | sf_relocs);
  const answer a = lookup(0x108);
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.line, 11u);
}

TEST_F(StabLines, PartialEntryAtTheEndIsIgnored) {
  stab_builder b = two_functions();
  // Seven bytes are less than a 12-byte entry, so the count of whole entries is unchanged.
  b.stabs.resize(b.stabs.size() + 7, 0x64);
  load(b);
  const answer a = lookup(0x114);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.line, 12u);
}

}  // namespace
