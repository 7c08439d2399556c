/*
 * Exercises how wildcard statements choose input sections, sort them and attach them to output
 * sections. The walker and file tests call walk_wild() with record() as callback, so they see
 * pairs of section and spec in visiting order. Sorting is checked first on bare init_priority()
 * and compare_section() calls, then end to end: Mapping builds input files and output statements,
 * runs lang_map_inputs() and reads the order back from the wildcard's children. Files and
 * statements must exist before mapping runs, and tests with several rounds call SetUp() and
 * TearDown() themselves because link state is global.
 */
#include "zek/zekwild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/case_name.h"
#include "tests/unit/zek/placement_fixture.h"
#include "zek/zekinput.h"
#include "zek/zeklang.h"
#include "zek/zekoutsect.h"

namespace {

// ---------------------------------------------------------------------------
// Walkers: every specialised walker selects what the general one selects.

struct walker_case {
  const char* label;
  std::vector<spec_text> sec_specs;
  // Added to both input files in this order; a repeated name makes two separate sections.
  std::vector<const char*> sections;
  wild_walker_kind expected;
};

using visit = std::pair<const tav_sect*, const section_spec*>;

// Callback for walk_wild(). `data` must point to a std::vector<visit>, since the cast is
// unchecked; the spec is kept beside the section so that a right section found through the wrong
// spec still shows up as a difference.
void record(wild_stmt*, section_spec* sec_spec, tav_sect* s, section_flags_spec*, input_file_stmt*,
            void* data) {
  static_cast<std::vector<visit>*>(data)->emplace_back(s, sec_spec);
}

class Walkers : public PlacementTest, public testing::WithParamInterface<walker_case> {};

TEST_P(Walkers, AgreeWithTheGeneralWalker) {
  const walker_case& c = GetParam();
  // Two files with the same sections show that the walk starts afresh for the second file,
  // including after a fallback in the first.
  for (const char* file_name : {"a.o", "b.o"}) {
    tav_file* f = new_file(file_name);
    for (const char* name : c.sections) add_section(f, name);
    link_file(f, file_name);
  }
  wild_stmt* w = wild(nullptr, c.sec_specs);
  EXPECT_EQ(w->walker, c.expected);

  std::vector<visit> chosen;
  walk_wild(w, record, &chosen);
  // The copy shares the spec list with the original, so the spec pointers in both visit lists can
  // be compared directly; the walker is the one field that differs.
  wild_stmt general = *w;
  general.walker = wild_walk_general;
  std::vector<visit> reference;
  walk_wild(&general, record, &reference);
  EXPECT_EQ(chosen, reference);
  // Two empty lists would also compare equal, so a row whose sections match nothing has to fail
  // here.
  EXPECT_FALSE(reference.empty());
}

// The section lists mix matches with near misses such as .rodat or .textx, and put them out of
// spec order, so a walker that compares too few characters or visits in spec order disagrees with
// the general one.
const walker_case walker_cases[] = {
    {"OneName", {{".data"}}, {".text", ".data", ".bss"}, wild_walk_one_name},
    // Two sections of the one name: the file falls back to the general walk.
    {"OneNameTwiceInAFile", {{".data"}}, {".data", ".text", ".data"}, wild_walk_one_name},
    {"OnePrefix",
     {{".rodata.*"}},
     {".rodata", ".rodata.a", ".rodata.b.c", ".rodat", ".text"},
     wild_walk_one_prefix},
    // The plain name's prefix ends in its NUL; ".text." differs from it at
    // the sixth character.
    {"NameAndItsPrefix",
     {{".text"}, {".text.*"}},
     {".text.b", ".text", ".data", ".text.a", ".textx"},
     wild_walk_name_prefix},
    {"PrefixAndItsName",
     {{".text.*"}, {".text"}},
     {".text", ".text.z", ".text"},
     wild_walk_name_prefix},
    {"NameAndTwoPrefixes",
     {{".sdata"}, {".sbss.*"}, {".scommon.*"}},
     {".sbss.x", ".sdata", ".scommon.1", ".sbss", ".sdata.q"},
     wild_walk_name_two_prefixes},
    {"TwoNamesTwoPrefixes",
     {{".bss"}, {".sbss"}, {".bss.*"}, {".sbss.*"}},
     {".sbss.1", ".bss", ".bss.z", ".sbss", ".data", ".bss.a"},
     wild_walk_two_names_two_prefixes},
    {"TwoNamesTwoPrefixesRepeatedNames",
     {{".bss"}, {".sbss"}, {".bss.*"}, {".sbss.*"}},
     {".sbss", ".bss", ".sbss", ".bss.1"},
     wild_walk_two_names_two_prefixes},
    // Shapes the specialised walkers do not take.
    {"WildcardInsideTheName", {{".t*"}}, {".text", ".tbss"}, wild_walk_general},
    {"TwoPrefixPatterns", {{".text*"}, {".text.*"}}, {".text", ".text.a"}, wild_walk_general},
    {"StarInTheMiddle", {{".text.*a"}}, {".text.ba", ".text.b"}, wild_walk_general},
    {"EscapedCharacter", {{".te\\xt*"}}, {".text", ".te\\xt"}, wild_walk_general},
    {"StarAlone", {{"*"}}, {".text", ".data"}, wild_walk_general},
    {"FiveNames", {{".a"}, {".b"}, {".c"}, {".d"}, {".e"}}, {".c", ".e", ".a"}, wild_walk_general},
};

INSTANTIATE_TEST_SUITE_P(Table, Walkers, testing::ValuesIn(walker_cases), name_by_label());

// Three files with one .text each. The plain file and one archive member are both called foo.o, so
// a pattern can tell them apart only by the archive.
class WildFiles : public PlacementTest {
 protected:
  void SetUp() override {
    PlacementTest::SetUp();
    libc_ = new_file("libc.a");
    libc_->kind = tav_kind_archive;
    plain_ = link_file(with_text(new_file("foo.o")), "foo.o");
    member_ = link_file(with_text(new_file("foo.o", libc_)), "foo.o");
    other_ = link_file(with_text(new_file("bar.o", libc_)), "bar.o");
  }
  // Gives the file the one section that selected() asks for; without it a matching file would
  // leave no visit to record.
  tav_file* with_text(tav_file* f) {
    add_section(f, ".text");
    return f;
  }
  // Which of plain foo.o, libc.a(foo.o) and libc.a(bar.o) the pattern selects.
  std::string selected(const char* file_pattern) {
    // The letters come out in visiting order, which is the link order P, M, O for these files; an
    // empty string means that no file matched.
    std::vector<visit> visits;
    walk_wild(wild(file_pattern, {{".text"}}), record, &visits);
    std::string out;
    for (const visit& v : visits)
      out += v.first->holder_file == plain_->file    ? "P"
             : v.first->holder_file == member_->file ? "M"
                                                     : "O";
    return out;
  }
  tav_file* libc_ = nullptr;
  input_file_stmt* plain_ = nullptr;
  input_file_stmt* member_ = nullptr;
  input_file_stmt* other_ = nullptr;
};

TEST_F(WildFiles, ArchiveMemberPatterns) {
  // An empty part before the colon asks for a file outside any archive, while an empty part after
  // it, as in "libc.a:", takes all members. Without a colon the pattern is held against the
  // member's own name, so "*.o" reaches all three files.
  EXPECT_EQ(selected(":foo.o"), "P");
  EXPECT_EQ(selected("libc.a:"), "MO");
  EXPECT_EQ(selected("libc.a:foo.o"), "M");
  EXPECT_EQ(selected("*.a:b*"), "O");
  EXPECT_EQ(selected("libm.a:"), "");
  EXPECT_EQ(selected("*.o"), "PMO");
}

TEST_F(WildFiles, ExcludeFileLists) {
  // The three flags say whether the entry excludes the plain foo.o, libc.a(foo.o) and
  // libc.a(bar.o), in that order.
  struct {
    const char* entry;
    bool plain, member, other;
  } const cases[] = {
      {"foo.o", true, true, false},   // the file name, member or not
      {"libc.a", false, true, true},  // members by their archive's name
      {":foo.o", true, false, false},
      {"libc.a:bar.o", false, false, true},
      {"*c.a:*", false, true, true},
      {"baz.o", false, false, false},
  };
  for (const auto& c : cases) {
    name_list entry{c.entry, nullptr};
    EXPECT_EQ(file_excluded(&entry, plain_), c.plain) << c.entry;
    EXPECT_EQ(file_excluded(&entry, member_), c.member) << c.entry;
    EXPECT_EQ(file_excluded(&entry, other_), c.other) << c.entry;
  }
}

TEST_F(WildFiles, ExcludeFileInsideASpec) {
  wild_stmt* w = wild(nullptr, {{".text"}});
  name_list entry{"libc.a", nullptr};
  // The list node lives on the stack and is linked in by pointer, so the walk has to run before
  // this test returns.
  w->section_specs->exclude_files = &entry;
  std::vector<visit> visits;
  walk_wild(w, record, &visits);
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].first->holder_file, plain_->file);
}

// One letter before a colon counts as a drive, so the search goes on behind it: in "c:lib.a:x.o"
// the separator is the colon at offset 7. A digit, two letters or nothing before the colon make it
// a separator at once.
TEST(ArchiveSeparator, DriveLettersAreNoMembers) {
  // This test has no fixture, so it resets the global context itself, before and after.
  link_ctx = link_context{};
  struct {
    const char* name;
    int offset;  // -1: none
  } const cases[] = {
      {"c:foo.o", -1}, {"c:lib.a:x.o", 7}, {"ab:x", 2}, {":x", 0}, {"1:x", 1}, {"plain", -1},
  };
  for (const auto& c : cases) {
    const char* sep = archive_member_separator(c.name);
    EXPECT_EQ(sep == nullptr ? -1 : static_cast<int>(sep - c.name), c.offset) << c.name;
  }
  link_ctx.path_separator = '\0';
  EXPECT_EQ(archive_member_separator("a:b"), nullptr);
  link_ctx = link_context{};
}

// ---------------------------------------------------------------------------
// Sorting.

TEST(InitPriority, Table) {
  // For .ctors and .dtors the number counts down from 65535, so .ctors.00100 gives 65535 - 100 =
  // 65435. A missing number, trailing text, a minus sign or an unrelated section name gives 0, and
  // a number too large for int is held at INT_MAX before that subtraction.
  struct {
    const char* name;
    int priority;
  } const cases[] = {
      {".init_array.00100", 100},  {".fini_array.65000", 65000}, {".ctors.00100", 65435},
      {".dtors.65535", 0},         {".init_array", 0},           {".init_array.1x", 0},
      {".ctors.-5", 0},            {".text.00100", 0},
      {".init_array.99999999999999999999", INT_MAX},
      {".ctors.99999999999999999999", 65535 - INT_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(init_priority(c.name), c.priority) << c.name;
}

TEST(CompareSection, Table) {
  // Zeroed sections are enough because the comparison is given the alignments as arguments and the
  // loop fills in the names.
  tav_sect a{}, b{};
  // Alignment sorts downwards: 2 against 3 gives 1, so the larger one goes first. In the last row
  // the priorities are INT_MAX and 65535 - INT_MAX, whose difference does not fit an int, so the
  // order cannot come from subtracting them.
  struct {
    int kind;
    const char* a_name;
    uint32_t a_align;
    const char* b_name;
    uint32_t b_align;
    int sign;
  } const cases[] = {
      {sort_by_name, ".a", 0, ".b", 9, -1},
      {sort_by_alignment, ".a", 2, ".b", 3, 1},
      {sort_by_alignment, ".b", 3, ".a", 3, 0},
      {sort_by_name_alignment, ".a", 2, ".a", 3, 1},
      {sort_by_name_alignment, ".a", 2, ".b", 3, -1},
      {sort_by_alignment_name, ".b", 3, ".a", 3, 1},
      {sort_by_alignment_name, ".b", 4, ".a", 3, -1},
      {sort_by_init_priority, ".init_array.00100", 0, ".init_array.65000", 0, -1},
      {sort_by_init_priority, ".ctors.00100", 0, ".ctors.65000", 0, 1},
      // Without a priority on both sides the names decide.
      {sort_by_init_priority, ".init_array", 0, ".init_array.00005", 0, -1},
      {sort_by_init_priority, ".init_array.9", 0, ".init_array.10", 0, -1},
      {sort_by_init_priority, ".init_array.99999999999", 0, ".ctors.99999999999", 0, 1},
  };
  for (const auto& c : cases) {
    a.sect_name = c.a_name;
    b.sect_name = c.b_name;
    int order = compare_section(c.kind, &a, c.a_align, &b, c.b_align);
    // Reduces the result to -1, 0 or 1, as its sign is all that the table fixes.
    EXPECT_EQ((order > 0) - (order < 0), c.sign) << c.kind << " " << c.a_name << " " << c.b_name;
  }
}

class Mapping : public PlacementTest {
 protected:
  // Maps one input file's sections through `sec_specs` in an output section.
  std::vector<std::string> map(const std::vector<std::pair<const char*, uint32_t>>& sections,
                               const std::vector<spec_text>& sec_specs, bool files_sorted = false) {
    tav_file* f = new_file("in.o");
    for (const auto& [name, align] : sections) add_section(f, name, sf_alloc | sf_has_contents,
                                                           align);
    link_file(f, "in.o");
    wild_stmt* w = nullptr;
    // The wildcard is created inside the body so that it becomes a child of .out; `w` is set once
    // out_section() has run that body.
    out_section(".out", [&] { w = wild(files_sorted ? "*" : nullptr, sec_specs,
                                                           files_sorted); });
    lang_map_inputs(top_stmt_list.head, nullptr, nullptr);
    // Sorted sections may wait in a tree during the walk; by the end it must have been emptied
    // into the children.
    EXPECT_EQ(w->sort_tree, nullptr);
    return placed(w->children);
  }
};

using names = std::vector<std::string>;

TEST_F(Mapping, InitPriorityOrder) {
  EXPECT_EQ(map({{".init_array.65000", 0}, {".init_array.00100", 0}, {".init_array", 0}},
                {{".init_array*", sort_by_init_priority}}),
            (names{".init_array", ".init_array.00100", ".init_array.65000"}));
  // Priorities 65435 and 535 turn the numeric order round. Sections from the first call are still
  // in the link, but .ctors.* does not match them.
  EXPECT_EQ(map({{".ctors.00100", 0}, {".ctors.65000", 0}}, {{".ctors.*", sort_by_init_priority}}),
            (names{".ctors.65000", ".ctors.00100"}));
}

TEST_F(Mapping, AlignmentSortKeepsInputOrderOnTies) {
  // Alignment 3 goes before 2, and within each pair the input order stays.
  EXPECT_EQ(map({{".a", 2}, {".b", 3}, {".c", 2}, {".d", 3}}, {{"*", sort_by_alignment}}),
            (names{".b", ".d", ".a", ".c"}));
}

TEST_F(Mapping, NameSortThroughTheTree) {
  // SORT(.text.*) takes the tree; equal names keep their input order.
  auto out = map({{".text.z", 0}, {".text.a", 1}, {".text.m", 0}, {".text.a", 2}},
                 {{".text.*", sort_by_name}});
  EXPECT_EQ(out, (names{".text.a", ".text.a", ".text.m", ".text.z"}));
}

TEST_F(Mapping, SortNoneInTheTreeStaysInInputOrder) {
  auto out = map({{".text.b", 0}, {".text", 0}, {".text.a", 0}},
                 {{".text", sort_by_name}, {".text.*", sort_none}});
  // Plain input order would start with .text.b, and a name sort of everything would put .text.a
  // second; this result shows each spec's own rule at work.
  EXPECT_EQ(out, (names{".text", ".text.b", ".text.a"}));
}

TEST_F(Mapping, LargeSortsMatchAStableSort) {
  // The fixed seed keeps the input the same on every run. With 40 names and 4 alignments over 300
  // sections, ties are plentiful, which is what tests stability.
  std::mt19937 random(7);
  std::vector<std::pair<std::string, uint32_t>> input;
  for (int i = 0; i < 300; ++i)
    input.emplace_back(".s." + std::to_string(random() % 40), static_cast<uint32_t>(random() % 4));
  // Ascending and descending runs exercise the ends of the tree.
  for (int i = 0; i < 50; ++i) input.emplace_back(".s.a" + std::to_string(100 + i), 1);
  for (int i = 0; i < 50; ++i) input.emplace_back(".s." + std::to_string(50 - i), 2);

  for (int kind : {sort_by_name, sort_by_alignment, sort_by_name_alignment,
                   sort_by_alignment_name}) {
    SetUp();
    std::vector<std::pair<const char*, uint32_t>> sections;
    // These pointers refer to strings in `input`, which must stay unchanged while the sections are
    // in use; the reference sort therefore works on a copy.
    for (const auto& [name, align] : input) sections.emplace_back(name.c_str(), align);
    std::vector<std::string> got = map(sections, {{".s.*", kind}});

    // Uses the same comparison as the mapping, so this test checks tree building and tie order,
    // not the comparison itself.
    auto order = [&](const auto& a, const auto& b) {
      tav_sect sa{}, sb{};
      sa.sect_name = a.first.c_str();
      sb.sect_name = b.first.c_str();
      return compare_section(kind, &sa, a.second, &sb, b.second) < 0;
    };
    auto expected = input;
    std::stable_sort(expected.begin(), expected.end(), order);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i].first) << kind << " " << i;
    TearDown();
  }
  // The last round left the fixture torn down, and the framework will call TearDown() once more
  // after the body.
  SetUp();
}

TEST_F(Mapping, FilesSortedByArchiveThenMember) {
  tav_file* lib = new_file("libz.a");
  lib->kind = tav_kind_archive;
  for (const char* path : {"z.o", "m.o", "a.o"}) {
    tav_file* f = new_file(path, std::string(path) == "z.o" ? nullptr : lib);
    add_section(f, path);
    link_file(f, path);
  }
  tav_file* f = new_file("b.o");
  add_section(f, "b.o");
  link_file(f, "b.o");
  wild_stmt* w = nullptr;
  // With no section specs the wildcard takes every section of the files it matches.
  out_section(".out", [&] { w = wild("*", {}, true); });
  lang_map_inputs(top_stmt_list.head, nullptr, nullptr);
  EXPECT_EQ(placed(w->children), (names{"b.o", "a.o", "m.o", "z.o"}));
}

TEST_F(Mapping, SortSectionOption) {
  wild_stmt *text = nullptr, *init = nullptr;
  out_section(".text", [&] {
    text = wild(nullptr, {{".text.*", sort_by_name}, {".a*", sort_by_alignment},
                          {".b*", sort_unset}, {".c*", sort_none}});
  });
  out_section(".init", [&] { init = wild(nullptr, {{".init.*", sort_by_name}}); });
  // The option adds alignment as a second key to a name sort and fills in an unset kind. An
  // alignment sort stays as it is, sort_none holds it off, and the .init statement keeps its plain
  // name sort.
  link_opts.sort_section = sort_by_alignment;
  lang_apply_sort_section(top_stmt_list.head);
  std::vector<int> kinds;
  for (section_spec* s = text->section_specs; s != nullptr; s = s->next) kinds.push_back(s->sort_kind);
  EXPECT_EQ(kinds, (std::vector<int>{sort_by_name_alignment, sort_by_alignment, sort_by_alignment,
                                     sort_none}));
  EXPECT_EQ(init->section_specs->sort_kind, sort_by_name);
}

TEST_F(Mapping, KeepMarksSelectedSections) {
  tav_file* f = new_file("in.o");
  tav_sect* kept = add_section(f, ".init");
  tav_sect* other = add_section(f, ".fini");
  link_file(f, "in.o");
  out_section(".out", [&] { wild(nullptr, {{".init"}}, false, 1); wild(nullptr, {{".fini"}}); });
  // Marking works on the input sections directly and needs no mapping first; only the wildcard
  // created with the keep argument 1 passes the flag on.
  lang_mark_kept_sections(top_stmt_list.head);
  EXPECT_NE(kept->sect_flags & sf_keep, 0u);
  EXPECT_EQ(other->sect_flags & sf_keep, 0u);
}

TEST_F(Mapping, OnlyIfReadOnlyRejectsWritableInputs) {
  tav_file* f = new_file("in.o");
  // Lacks sf_read_only, so it counts as writable and breaks the read-only constraint.
  tav_sect* eh = add_section(f, ".eh_frame", sf_alloc | sf_load | sf_has_contents);
  link_file(f, "in.o");
  out_sect_stmt* ro =
      out_section(".eh_frame", [] { wild(nullptr, {{".eh_frame"}}); }, tok::ONLY_IF_RO);
  out_sect_stmt* rw =
      out_section(".eh_frame", [] { wild(nullptr, {{".eh_frame"}}); }, tok::ONLY_IF_RW);
  // Same name but different constraints must give two statements, or rejecting one would reject
  // the other.
  ASSERT_NE(ro, rw);
  lang_map_inputs(top_stmt_list.head, nullptr, nullptr);
  EXPECT_EQ(ro->constraint, constraint_rejected);
  EXPECT_EQ(rw->constraint, tok::ONLY_IF_RW);
  EXPECT_EQ(eh->out_section, rw->section);
  // A lookup by name passes over the rejected statement although it comes first.
  EXPECT_EQ(lang_find_out_sect_stmt(".eh_frame", 0, false), rw);
}

TEST_F(Mapping, CommonAndDiscard) {
  tav_file* f = new_file("in.o");
  tav_sect* note = add_section(f, ".note");
  link_file(f, "in.o");
  out_sect_stmt* discard = out_section("/DISCARD/", [] { wild(nullptr, {{".note"}}); });
  out_sect_stmt* bss = out_section(".bss", [] { wild(nullptr, {{".bss"}, {"COMMON"}}); });
  lang_map_inputs(top_stmt_list.head, nullptr, nullptr);
  // Discarded input is pointed at the absolute section, and /DISCARD/ itself gets no output
  // section.
  EXPECT_EQ(note->out_section, tav_abs_section);
  EXPECT_EQ(discard->section, nullptr);
  // No input has common symbols here: the COMMON spec alone makes .bss the statement for them.
  EXPECT_EQ(common_out_stmt, bss);
}

// ---------------------------------------------------------------------------
// Attaching: the flags an input section gives its output section.

TEST_F(Mapping, MergeFlagsNeedEqualEntrySizes) {
  tav_file* f = new_file("in.o");
  constexpr uint32_t merged = sf_alloc | sf_load | sf_has_contents | sf_merge | sf_strings;
  tav_sect* first = add_section(f, ".rodata.str", merged | sf_read_only);
  tav_sect* second = add_section(f, ".rodata.str", merged);
  first->entry_size = 8;
  second->entry_size = 4;
  out_sect_stmt* os = out_section(".rodata");
  lang_attach_input_section(&os->children, first, nullptr, os);
  tav_sect* o = os->section;
  EXPECT_EQ(o->sect_flags, merged | sf_read_only);
  EXPECT_EQ(o->entry_size, 8u);
  lang_attach_input_section(&os->children, second, nullptr, os);
  // Entry sizes 8 and 4 differ, so the merge and strings flags go; read-only goes too because the
  // second input is writable.
  EXPECT_EQ(o->sect_flags, sf_alloc | sf_load | sf_has_contents);
  EXPECT_EQ(placed(os->children), (names{".rodata.str", ".rodata.str"}));
  EXPECT_EQ(first->next_in_output, second);
}

TEST_F(Mapping, AttachFlagsByStatementKind) {
  // Relocation flags survive in relocatable output, and sf_link_once survives on a group. sectype
  // 2 trades load and contents for sf_never_load; sectype 3 drops sf_alloc.
  struct {
    int sectype;
    bool relocatable;
    uint32_t in;
    uint32_t out;
  } const cases[] = {
      {0, false, sf_alloc | sf_never_load | sf_relocs | sf_link_once, sf_alloc},
      {0, true, sf_alloc | sf_never_load | sf_relocs, sf_alloc | sf_relocs},
      {0, false, sf_group | sf_link_once | sf_relocs | sf_dup_one_only,
       sf_group | sf_link_once},
      {2, false, sf_alloc | sf_load | sf_has_contents, sf_alloc | sf_never_load},
      {3, false, sf_alloc | sf_has_contents, sf_has_contents},
  };
  for (const auto& c : cases) {
    // A fresh link for each row keeps flags of an earlier .x from mixing into the next.
    SetUp();
    link_ctx.output_kind = c.relocatable ? link_output_kind::relocatable
                                         : link_output_kind::executable;
    tav_file* f = new_file("in.o");
    tav_sect* s = add_section(f, ".x", c.in);
    out_sect_stmt* os = out_section(".x");
    os->sectype = c.sectype;
    lang_attach_input_section(&os->children, s, nullptr, os);
    EXPECT_EQ(os->section->sect_flags, c.out) << c.sectype << " " << c.in;
    EXPECT_EQ(s->out_section, os->section);
    TearDown();
  }
  SetUp();
}

TEST_F(Mapping, PlacedSectionsAreNotPlacedTwice) {
  tav_file* f = new_file("in.o");
  add_section(f, ".text.a");
  add_section(f, ".text.b");
  link_file(f, "in.o");
  wild_stmt *first = nullptr, *sorted = nullptr;
  out_section(".text", [&] {
    first = wild(nullptr, {{".text.b"}});
    // Also matches .text.b, but the earlier statement has claimed it by then.
    sorted = wild("*", {{".text.*", sort_by_name}}, true);
  });
  lang_map_inputs(top_stmt_list.head, nullptr, nullptr);
  EXPECT_EQ(placed(first->children), (names{".text.b"}));
  EXPECT_EQ(placed(sorted->children), (names{".text.a"}));
}

TEST_F(Mapping, GroupMembersAreLeftForOrphanPlacement) {
  tav_file* f = new_file("in.o");
  tav_sect* grouped = add_section(f, ".text.g", sf_alloc | sf_group);
  link_file(f, "in.o");
  wild_stmt* w = nullptr;
  out_section(".text", [&] { w = wild(nullptr, {{".text.*"}}); });
  lang_map_inputs(top_stmt_list.head, nullptr, nullptr);
  EXPECT_EQ(w->children.head, nullptr);
  EXPECT_EQ(grouped->out_section, nullptr);
  EXPECT_TRUE(is_unique_section(grouped, nullptr));
  out_sect_stmt* discard = out_section("/DISCARD/");
  // A group member stands apart from ordinary statements, yet /DISCARD/ may still take it.
  EXPECT_FALSE(is_unique_section(grouped, discard));

  unique_pattern_node unique{nullptr, ".u*"};
  // The global now points at a local node, so it must be cleared before the test returns.
  unique_patterns = &unique;
  tav_sect* u = add_section(f, ".unique");
  EXPECT_TRUE(is_unique_section(u, nullptr));
  unique_patterns = nullptr;
}

}  // namespace
