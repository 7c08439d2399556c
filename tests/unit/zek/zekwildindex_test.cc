/*
 * Checks that walking a statement through a wild_index makes the same callbacks, in the same
 * order, as walk_wild does. The tests build inputs and statements with the fixture, construct an
 * index over a list of statements, and then walk them one at a time. Both kinds of walk report
 * through record into a vector of visits, so whole results can be compared with ==. The table and
 * the hand-built tests also spell out the expected visits as text, while the random test relies on
 * walk_wild alone for its answer.
 */
#include "zek/zekwildindex.h"

#include <gtest/gtest.h>

#include <deque>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tests/unit/case_name.h"
#include "tests/unit/zek/placement_fixture.h"
#include "zek/zekinput.h"

namespace {

// What a walk calls back with, in order.
using visit = std::tuple<const tav_sect*, const section_spec*, const input_file_stmt*>;

// The data pointer must be the address of a std::vector<visit>, as walk_of and reference_walk pass
// it. Visits hold bare pointers, so two are equal only if they name the very same section, pattern
// and input.
void record(wild_stmt*, section_spec* sec_spec, tav_sect* s, section_flags_spec*,
            input_file_stmt* file, void* data) {
  static_cast<std::vector<visit>*>(data)->emplace_back(s, sec_spec, file);
}

std::vector<visit> walk_of(wild_index& index, wild_stmt* w) {
  std::vector<visit> visits;
  index.walk(w, record, &visits);
  return visits;
}

std::vector<visit> reference_walk(wild_stmt* w) {
  std::vector<visit> visits;
  walk_wild(w, record, &visits);
  return visits;
}

// "file:section" for each visit.
std::string claims(const std::vector<visit>& visits) {
  // The text leaves out which pattern matched, and a member foo.o reads the same as a plain foo.o.
  // That is why tests that need the distinction compare the visits too. No visits give an empty
  // string.
  std::string out;
  for (const auto& [s, section_pattern, file] : visits) {
    if (!out.empty()) out += ' ';
    out += std::string(file->file_name) + ":" + s->sect_name;
  }
  return out;
}

// An empty specs list makes a statement without section patterns, which takes every section. The
// two exclude members default to null, so most rows can omit them.
struct stmt_text {
  const char* file;  // none: any file
  std::vector<const char*> specs;
  const char* exclude = nullptr;       // EXCLUDE_FILE before the file pattern
  const char* spec_exclude = nullptr;  // EXCLUDE_FILE inside the first section pattern
};

struct file_text {
  const char* name;
  bool member;  // of libc.a
  std::vector<const char*> sections;
};

// The expected strings pair with stmts by index, and an empty string means the statement takes
// nothing.
struct claim_case {
  const char* label;
  std::vector<file_text> files;
  std::vector<stmt_text> stmts;
  std::vector<const char*> expected;  // per statement
};

class Claims : public PlacementTest, public testing::WithParamInterface<claim_case> {
 protected:
  wild_stmt* make(const stmt_text& t) {
    std::vector<spec_text> specs;
    for (const char* name : t.specs) specs.push_back({name});
    wild_stmt* w = wild(t.file, specs);
    if (t.exclude != nullptr) w->exclude_files = layout_list(t.exclude);
    // This follows the head of the statement's pattern list, so a row that sets spec_exclude needs
    // at least one entry in specs.
    if (t.spec_exclude != nullptr) w->section_specs->exclude_files = layout_list(t.spec_exclude);
    return w;
  }
  static name_list* layout_list(const char* name) {
    auto* n = layout_new<name_list>();
    *n = name_list{name, nullptr};
    return n;
  }
};

TEST_P(Claims, AsEveryStatementWalkingEveryInput) {
  const claim_case& c = GetParam();
  // The archive is made for every case but is never linked itself. Members are linked as inputs of
  // their own and only refer to it as their archive, which is what patterns such as "libc.a:" are
  // matched against.
  tav_file* libc = new_file("libc.a");
  libc->kind = tav_kind_archive;
  for (const file_text& f : c.files) {
    tav_file* file = new_file(f.name, f.member ? libc : nullptr);
    for (const char* name : f.sections) add_section(file, name);
    link_file(file, f.name);
  }
  std::vector<wild_stmt*> wilds;
  for (const stmt_text& t : c.stmts) wilds.push_back(make(t));
  // One index serves all the statements of a case, so each walk must yield its own statement's
  // visits and none of the others'.
  wild_index index(wilds);
  // Stops the test on a row of uneven length, before the loop could read past the end of expected.
  ASSERT_EQ(wilds.size(), c.expected.size());
  for (size_t i = 0; i < wilds.size(); ++i) {
    std::vector<visit> got = walk_of(index, wilds[i]);
    EXPECT_EQ(claims(got), c.expected[i]) << "statement " << i;
    EXPECT_EQ(got, reference_walk(wilds[i])) << "statement " << i;
  }
}

// Worked examples: ".x_*_u" has a head of three characters and a tail of two, so it needs at least
// five, and ".x_u" with four is no match. In OneSectionTwicePerStatement, ".text" matches all
// three patterns and ".text.a" matches ".text*" and ".t*", which makes five visits. In the last
// row of ExcludeFileLists, b.o falls to the statement's list and foo.o to the pattern's, leaving
// a.o.
const claim_case claim_cases[] = {
    {"PatternKinds",
     {{"a.o", false, {".text", ".text.a", ".text.b_unlikely", ".textx", ".tixt.q", ".data"}}},
     {{nullptr, {".text"}},
      {nullptr, {".text.*"}},
      {nullptr, {".text.*_unlikely"}},
      {nullptr, {".t?xt*"}},
      {nullptr, {".[dt]ata"}},
      {nullptr, {"*"}},
      {nullptr, {}}},
     {"a.o:.text", "a.o:.text.a a.o:.text.b_unlikely", "a.o:.text.b_unlikely",
      "a.o:.text a.o:.text.a a.o:.text.b_unlikely a.o:.textx a.o:.tixt.q", "a.o:.data",
      "a.o:.text a.o:.text.a a.o:.text.b_unlikely a.o:.textx a.o:.tixt.q a.o:.data",
      "a.o:.text a.o:.text.a a.o:.text.b_unlikely a.o:.textx a.o:.tixt.q a.o:.data"}},
    // The tail of "head*tail" may not overlap the head; it may follow it at once.
    {"HeadAndTail",
     {{"a.o", false, {".x_u", ".x._u", ".x.k_u", ".x.u", ".x._uu"}}},
     {{nullptr, {".x.*_u"}}, {nullptr, {".x*u"}}, {nullptr, {".x_*_u"}}},
     {"a.o:.x._u a.o:.x.k_u", "a.o:.x_u a.o:.x._u a.o:.x.k_u a.o:.x.u a.o:.x._uu", ""}},
    // A plain name is compared whole, backslash and all; in a pattern the
    // backslash escapes.
    {"Backslashes",
     {{"a.o", false, {".te\\xt", ".text", ".textra"}}},
     {{nullptr, {".te\\xt"}}, {nullptr, {".te\\xt*"}}, {nullptr, {".te\\\\xt*"}}},
     {"a.o:.te\\xt", "a.o:.text a.o:.textra", "a.o:.te\\xt"}},
    // Patterns of one statement that match one section: once each, in order.
    {"OneSectionTwicePerStatement",
     {{"a.o", false, {".text", ".text.a"}}},
     {{nullptr, {".text*", ".text", ".t*"}}},
     {"a.o:.text a.o:.text a.o:.text a.o:.text.a a.o:.text.a"}},
    // Sections in file order, files in link order, whatever the pattern order.
    {"InputOrder",
     {{"a.o", false, {".b", ".a"}}, {"b.o", false, {".a", ".c", ".b"}}},
     {{nullptr, {".c", ".b", ".a"}}},
     {"a.o:.b a.o:.a b.o:.a b.o:.c b.o:.b"}},
    {"FilePatterns",
     {{"a.o", false, {".text"}},
      {"foo.o", true, {".text"}},
      {"bar.o", true, {".text"}},
      {"foo.o", false, {".text"}}},
     {{"*.o", {".text"}},
      {"libc.a:", {".text"}},
      {":foo.o", {".text"}},
      {"*c.a:b*", {".text"}},
      {"f*", {".text"}},
      {"?.o", {".text"}}},
     {"a.o:.text foo.o:.text bar.o:.text foo.o:.text", "foo.o:.text bar.o:.text", "foo.o:.text",
      "bar.o:.text", "foo.o:.text foo.o:.text", "a.o:.text"}},
    {"ExcludeFileLists",
     {{"a.o", false, {".text", ".data"}},
      {"foo.o", true, {".text", ".data"}},
      {"b.o", false, {".text", ".data"}}},
     {{nullptr, {".text", ".data"}, "libc.a"},
      {nullptr, {".text", ".data"}, nullptr, "a.o"},
      {"*.o", {".data"}, "b.o", "foo.o"}},
     {"a.o:.text a.o:.data b.o:.text b.o:.data", "a.o:.data foo.o:.text foo.o:.data b.o:.text b.o:.data",
      "a.o:.data"}},
    // Named plainly, the file is looked up by walk_wild, not taken from the index.
    {"PlainFileName",
     {{"a.o", false, {".text"}}, {"b.o", false, {".text"}}},
     {{"b.o", {".text"}}, {nullptr, {".text"}}},
     {"b.o:.text", "a.o:.text b.o:.text"}},
    {"NoSuchSection",
     {{"a.o", false, {".text"}}},
     {{nullptr, {".zz_never_made"}}, {nullptr, {".zz_never_made.*"}}},
     {"", ""}},
};

INSTANTIATE_TEST_SUITE_P(Table, Claims, testing::ValuesIn(claim_cases), name_by_label());

class Index : public PlacementTest {
 protected:
  // A member and not a local of the test, because the archive's target still points at it when
  // TearDown runs, after the test body has returned.
  target_vector archive_vec_{};
};

TEST_F(Index, StatementsMayRepeatAndJustSymbolsInputsAreLeftOut) {
  tav_file* a = new_file("a.o");
  add_section(a, ".text");
  link_file(a, "a.o");
  tav_file* syms = new_file("syms.o");
  add_section(syms, ".text");
  link_file(syms, "syms.o")->flags |= input_just_syms;
  wild_stmt* w = wild(nullptr, {{".text"}});
  // The same statement is listed twice, yet its walk must report the section once.
  std::vector<wild_stmt*> twice{w, w};
  wild_index index(twice);
  EXPECT_EQ(claims(walk_of(index, w)), "a.o:.text");
  // A second walk gives the same answer, so walking must not use up what the index holds.
  EXPECT_EQ(claims(walk_of(index, w)), "a.o:.text");
}

TEST_F(Index, InputsThatJoinLaterAndStatementsMadeLater) {
  tav_file* a = new_file("a.o");
  add_section(a, ".text");
  link_file(a, "a.o");
  wild_stmt* indexed = wild(nullptr, {{".text"}});
  std::vector<wild_stmt*> wilds{indexed};
  wild_index index(wilds);
  // Walking before b.o exists matters: whatever the index gathered by now has to be extended when
  // an input joins afterwards.
  EXPECT_EQ(claims(walk_of(index, indexed)), "a.o:.text");
  tav_file* b = new_file("b.o");
  add_section(b, ".text");
  link_file(b, "b.o");
  EXPECT_EQ(claims(walk_of(index, indexed)), "a.o:.text b.o:.text");
  // This statement was not in the list given to the index, and walking it must still give the full
  // result.
  wild_stmt* later = wild(nullptr, {{".text"}});
  EXPECT_EQ(claims(walk_of(index, later)), "a.o:.text b.o:.text");
}

// An archive's own input on the linked list: its members are walked; the
// file pattern and the statement's EXCLUDE_FILE go by the archive's input,
// the section pattern's EXCLUDE_FILE by the member's.
TEST_F(Index, ArchiveInputOnTheLinkedList) {
  archive_vec_ = vec_;
  // Follows the iteration protocol for archives: a null previous asks for the first member, and a
  // null result ends the run.
  archive_vec_.next_member = [](tav_file* archive, tav_file* previous) {
    return previous == nullptr ? archive->first_member : previous->sibling;
  };
  tav_file* libc = new_file("libc.a");
  libc->kind = tav_kind_archive;
  libc->target = &archive_vec_;
  tav_file* previous = nullptr;
  for (const char* name : {"foo.o", "bar.o", "syms.o"}) {
    tav_file* m = new_file(name, libc);
    add_section(m, ".text");
    (previous == nullptr ? libc->first_member : previous->sibling) = m;
    previous = m;
    // Each member gets an input statement, reachable through client_data, but is not passed to
    // link_file. Only the archive is, so the members can be found just by going through it.
    input_file_stmt* stmt = lang_make_input_stmt(name, INPUT_FILE, nullptr, false);
    stmt->file = m;
    m->client_data = stmt;
    // Marks one member as symbols only. It has a .text like the others, but appears in none of the
    // expected strings.
    if (std::string(name) == "syms.o") stmt->flags |= input_just_syms;
  }
  link_file(libc, "libc.a");
  name_list foo{"foo.o", nullptr};
  wild_stmt* any = wild(nullptr, {{".text"}});
  wild_stmt* by_archive = wild("lib*.a", {{".text"}});
  wild_stmt* by_member = wild("*.o", {{".text"}});
  wild_stmt* wild_excludes = wild(nullptr, {{".text"}});
  wild_excludes->exclude_files = &foo;
  wild_stmt* spec_excludes = wild(nullptr, {{".text"}});
  spec_excludes->section_specs->exclude_files = &foo;
  std::vector<wild_stmt*> wilds{any, by_archive, by_member, wild_excludes, spec_excludes};
  wild_index index(wilds);
  // "*.o" takes nothing because it is tried against libc.a, not against the members. For the same
  // reason excluding foo.o on the whole statement removes nothing, while excluding it on the
  // section pattern leaves only bar.o.
  const char* expected[] = {"foo.o:.text bar.o:.text", "foo.o:.text bar.o:.text", "",
                            "foo.o:.text bar.o:.text", "bar.o:.text"};
  for (size_t i = 0; i < wilds.size(); ++i) {
    std::vector<visit> got = walk_of(index, wilds[i]);
    EXPECT_EQ(claims(got), expected[i]) << "statement " << i;
    EXPECT_EQ(got, reference_walk(wilds[i])) << "statement " << i;
  }
}

// Random names and patterns over a small alphabet, so that heads, tails
// and brackets meet often.
TEST_F(Index, RandomPatternsAsWalkWild) {
  // The fixed seed makes a failure repeatable. The generator's sequence is set by the C++
  // standard, and plain remainders keep it so, whereas the library's distributions may differ
  // between implementations.
  std::mt19937 random(35);
  auto pick = [&](std::initializer_list<const char*> parts) {
    return std::string(*(parts.begin() + random() % parts.size()));
  };
  // Gives one to six characters: a leading dot three times in four, then one to five letters or
  // dots. With so few choices, names can repeat within a file.
  auto name = [&] {
    std::string n = random() % 4 == 0 ? "" : ".";
    for (int i = 0, len = 1 + static_cast<int>(random() % 5); i < len; ++i) n += pick({"a", "b", "."});
    return n;
  };
  // Joins zero to four parts after an optional dot, so the empty pattern can occur. The parts
  // include an unclosed bracket and an escape, and "*" is listed twice to make it twice as likely.
  auto pattern = [&] {
    std::string p = random() % 3 == 0 ? "" : ".";
    for (int i = 0, len = static_cast<int>(random() % 5); i < len; ++i)
      p += pick({"a", "b", ".", "*", "?", "[ab]", "[!a]", "[a", "\\a", "*"});
    return p;
  };
  for (const char* f : {"a.o", "b.o", "c.o"}) {
    tav_file* file = new_file(f);
    for (int i = 0; i < 12; ++i) add_section(file, name().c_str());
    link_file(file, f);
  }
  static const char* const file_patterns[] = {nullptr, "*", "?.o", "[ab].o", "c.o", "*.o"};
  // The patterns keep pointers into these strings. A deque leaves its elements in place as it
  // grows at the end, while a vector would move them and leave pointers to short strings dangling.
  std::deque<std::string> texts;
  std::vector<wild_stmt*> wilds;
  for (int i = 0; i < 200; ++i) {
    std::vector<spec_text> specs;
    for (int j = 0, n = 1 + static_cast<int>(random() % 3); j < n; ++j)
      specs.push_back({texts.emplace_back(pattern()).c_str()});
    wilds.push_back(wild(file_patterns[random() % std::size(file_patterns)], specs));
  }
  wild_index index(wilds);
  for (wild_stmt* w : wilds) {
    std::vector<visit> got = walk_of(index, w);
    std::string patterns;
    for (section_spec* section_pattern = w->section_specs; section_pattern != nullptr;
         section_pattern = section_pattern->next)
      patterns += std::string(section_pattern->name) + " ";
    // Stops at the first difference and prints the statement's section patterns, since the random
    // text appears nowhere in the source.
    ASSERT_EQ(got, reference_walk(w)) << patterns;
  }
}

}  // namespace
