// Wrapping, common allocation, start/stop symbols, link-once sections,
// dropped output sections, version nodes and the byte-order check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../link_fixture.h"
#include "support/shell_pattern.h"
#include "tav/section/section.h"
#include "tav/symbol/symver.h"
#include "tav/base/targets.h"
#include "tests/unit/case_name.h"

namespace link_test {
namespace {

// ---------------------------------------------------------------------------
// Wrapping.

target_vector underscore_vec = [] {
  target_vector v = test_vector();
  // Just the leading character differs from the test format, so any change in the result comes
  // from how the prefix is handled.
  v.symbol_prefix_char = '_';
  return v;
}();

struct wrap_case {
  const char* label;
  bool underscore_target;
  const char* name;
  bool undefined;        // an undefined reference, else a definition
  const char* resolved;  // the entry the symbol lands in
};

class Wrapping : public LinkFixture, public ::testing::WithParamInterface<wrap_case> {};

TEST_P(Wrapping, ResolvesWrappedNames) {
  const wrap_case& c = GetParam();
  // The table holds the bare name, without a target's leading character. The link info just
  // borrows the table, so the pointer is cleared at the end, before this local goes away.
  name_table wrapped({"foo"});
  info.wrap_names = &wrapped.table;
  tav_file* from = input;
  if (c.underscore_target) {
    from = make_file("under.o", &underscore_vec);
    extra_files.push_back(from);
  }
  link_sym* entry = nullptr;
  // An undefined case is entered with no flags in the undefined section, a definition as a global
  // in .text. The entry handed back is the one the name was resolved to, after any renaming.
  ASSERT_TRUE(_tav_generic_link_add_one_symbol(&info, from, c.name, c.undefined ? 0 : symf_global,
                                               c.undefined ? tav_und_section : text, 0, nullptr,
                                               false, false, &entry));
  EXPECT_STREQ(link_sym_name(entry), c.resolved);
  info.wrap_names = nullptr;
}

// References are renamed and definitions are not. With the leading character '_', "_foo" is looked
// up as "foo" and becomes '_' plus "__wrap_foo". In the same way "___real_foo" loses its '_', then
// "__real_", and gets the '_' back. "__real_bar" stays as it is because "bar" is not in the table.
const wrap_case wrap_cases[] = {
    {"ReferenceGoesToWrapper", false, "foo", true, "__wrap_foo"},
    {"RealReferenceGoesToOriginal", false, "__real_foo", true, "foo"},
    {"DefinitionStays", false, "foo", false, "foo"},
    {"OtherNamesStay", false, "bar", true, "bar"},
    {"RealOfUnwrappedNameStays", false, "__real_bar", true, "__real_bar"},
    {"LeadingCharacterIsKept", true, "_foo", true, "___wrap_foo"},
    {"LeadingCharacterOfRealIsKept", true, "___real_foo", true, "_foo"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Wrapping, ::testing::ValuesIn(wrap_cases), name_by_label());

using LinkServices = LinkFixture;

TEST_F(LinkServices, UnwrapGivesTheOriginalEntry) {
  name_table wrapped({"foo"});
  info.wrap_names = &wrapped.table;
  ASSERT_TRUE(add("foo", symf_global, text, 1));
  // The definition above made the entry "foo"; this reference goes to "__wrap_foo" and so creates
  // the wrapper entry that is unwrapped below. An entry that is not a wrapper comes back
  // unchanged.
  ASSERT_TRUE(add("foo", 0, tav_und_section));
  link_sym* wrapper = lookup("__wrap_foo");
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(tav_link_unwrap_entry(&info, input, wrapper), lookup("foo"));
  EXPECT_EQ(tav_link_unwrap_entry(&info, input, lookup("foo")), lookup("foo"));
  info.wrap_names = nullptr;
}

// ---------------------------------------------------------------------------
// Commons and start/stop symbols.

TEST_F(LinkServices, CommonsAreLaidOutByAlignment) {
  ASSERT_TRUE(add("a", symf_global, tav_com_section, 10));
  ASSERT_TRUE(add("b", symf_global, tav_com_section, 4));
  link_sym* a = lookup("a");
  link_sym* b = lookup("b");
  tav_sect* common = a->common_info->common_section;
  // Both must share one section, or the second offset would not depend on the first symbol.
  ASSERT_EQ(common, b->common_info->common_section);
  // Set by hand so that the offsets do not depend on the alignment derived from the size. Symbol a
  // takes 0 to 10; b needs a multiple of 4, so it starts at 12 and ends at 16. The section keeps
  // the larger power, 3.
  a->common_info->align_power = 3;
  b->common_info->align_power = 2;

  ASSERT_TRUE(_tav_generic_allocate_common_symbol(output, &info, a));
  EXPECT_EQ(a->sym_kind, link_sym_kind::defined);
  EXPECT_EQ(a->def_section, common);
  EXPECT_EQ(a->def_value, 0u);
  EXPECT_EQ(common->byte_size, 10u);
  ASSERT_TRUE(_tav_generic_allocate_common_symbol(output, &info, b));
  EXPECT_EQ(b->def_value, 12u);
  EXPECT_EQ(common->byte_size, 16u);
  EXPECT_EQ(common->sect_align_power, 3u);
  // Once a symbol has been placed, the section is ordinary allocated space and no longer a common
  // one.
  EXPECT_EQ(common->sect_flags & sf_common, 0u);
  EXPECT_NE(common->sect_flags & sf_alloc, 0u);
}

TEST_F(LinkServices, CommonThatWouldPassTheAddressSpaceFails) {
  ASSERT_TRUE(add("big", symf_global, tav_com_section, ~uint64_t{0} - 2));
  link_sym* big = lookup("big");
  // The size is 2^64 - 3, so from offset 8 the end would be 2^64 + 5, which wraps to 5. Without an
  // overflow check the section would seem to shrink.
  big->common_info->common_section->byte_size = 8;
  tav_set_error(tav_err_none);
  EXPECT_FALSE(_tav_generic_allocate_common_symbol(output, &info, big));
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
}

// A 32-bit input's alignment of 0xfffffff8, sign-extended, asks for 2^64.
TEST_F(LinkServices, CommonAlignedPastTheAddressSpaceFails) {
  ASSERT_TRUE(add("wide", symf_global, tav_com_section, 4));
  link_sym* wide = lookup("wide");
  // Shifting a 64-bit value by 64 is undefined in C++, so the power has to be refused before an
  // alignment is computed from it. The empty log shows that this is reported as bad input and not
  // as a failed internal assertion.
  wide->common_info->align_power = 64;
  assertion_log log;
  tav_set_error(tav_err_none);
  EXPECT_FALSE(_tav_generic_allocate_common_symbol(output, &info, wide));
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  EXPECT_TRUE(assertion_log::lines.empty());
}

TEST_F(LinkServices, StartStopSymbolsAreDefinedOnlyWhenReferenced) {
  ASSERT_TRUE(add("__start_sec", 0, tav_und_section));
  ASSERT_TRUE(add("__stop_sec", symf_global, text, 5));
  // An undefined reference becomes a definition at the start of the section, and its entry is
  // returned. A symbol that the program defined itself keeps its value 5, and a name without an
  // entry is not created; both of these give null.
  EXPECT_EQ(_tav_generic_provide_start_stop(&info, "__start_sec", text), lookup("__start_sec"));
  EXPECT_EQ(lookup("__start_sec")->sym_kind, link_sym_kind::defined);
  EXPECT_EQ(lookup("__start_sec")->def_value, 0u);
  EXPECT_EQ(_tav_generic_provide_start_stop(&info, "__stop_sec", text), nullptr);
  EXPECT_EQ(lookup("__stop_sec")->def_value, 5u);
  EXPECT_EQ(_tav_generic_provide_start_stop(&info, "__start_none", text), nullptr);
}

// ---------------------------------------------------------------------------
// Link-once sections.

struct once_case {
  const char* label;
  // One of the sf_dup_ flags, used for both copies.
  uint32_t rule;
  std::vector<uint8_t> kept_bytes;
  std::vector<uint8_t> new_bytes;
  // The raw message formats, with %pB and %pA unexpanded, since the fixture records formats and
  // not finished text.
  std::vector<std::string> reports;
};

class LinkOnce : public LinkFixture, public ::testing::WithParamInterface<once_case> {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    // The record of sections seen so far is shared by the library, so it is set up and torn down
    // for each test; otherwise a ".once" of one test would count as a duplicate in the next.
    ASSERT_TRUE(_tav_already_linked_setup());
    second = make_file("second.o");
    extra_files.push_back(second);
  }
  void TearDown() override {
    // Goes first because the table still points to sections of files that the base fixture
    // releases.
    _tav_already_linked_teardown();
    LinkFixture::TearDown();
  }
  tav_sect* once_section(tav_file* file, uint32_t rule, const std::vector<uint8_t>& bytes) {
    // The fixed name is what makes two calls produce duplicates. The size follows the bytes, so an
    // empty vector gives a section without contents to compare.
    tav_sect* s = make_section(file, ".once", sf_link_once | rule | sf_has_contents, bytes.size());
    bytes_of(s) = bytes;
    return s;
  }
  tav_file* second = nullptr;
};

TEST_P(LinkOnce, SecondCopyIsDiscarded) {
  const once_case& c = GetParam();
  tav_sect* kept = once_section(input, c.rule, c.kept_bytes);
  tav_sect* copy = once_section(second, c.rule, c.new_bytes);
  // The order of the two checks decides which copy survives: the first section seen is recorded
  // and kept, and a later one is compared with it.
  EXPECT_FALSE(_tav_generic_check_duplicate_section(input, kept, &info));
  EXPECT_TRUE(_tav_generic_check_duplicate_section(second, copy, &info));
  // The discarded copy is parked in the absolute section and remembers the survivor, whatever the
  // rule reported.
  EXPECT_EQ(copy->out_section, tav_abs_section);
  EXPECT_EQ(copy->kept_section, kept);
  std::vector<std::string> expected;
  for (const std::string& r : c.reports) expected.push_back("report " + r);
  EXPECT_EQ(events, expected);
}

// A rule changes just what is reported, never whether the copy goes. One-only warns even for
// identical bytes. Same-size accepts {1, 2} against {3, 4}, since the contents are not its
// concern. Same-contents looks at the size first, so {1, 2} against {1} is reported as a
// difference in size.
const once_case once_cases[] = {
    {"DiscardRuleIsSilent", sf_dup_discard, {1, 2}, {3}, {}},
    {"OneOnlyWarns", sf_dup_one_only, {1}, {1}, {"%pB: ignoring duplicate section `%pA'\n"}},
    {"SameSizeWithOtherSize",
     sf_dup_same_size,
     {1, 2},
     {1, 2, 3},
     {"%pB: duplicate section `%pA' has different size\n"}},
    {"SameSizeWithEqualSize", sf_dup_same_size, {1, 2}, {3, 4}, {}},
    {"SameContentsWithOtherSize",
     sf_dup_same_contents,
     {1, 2},
     {1},
     {"%pB: duplicate section `%pA' has different size\n"}},
    {"SameContentsWithOneByteDifferent",
     sf_dup_same_contents,
     {1, 2, 3},
     {1, 2, 4},
     {"%pB: duplicate section `%pA' has different contents\n"}},
    {"SameContentsEqual", sf_dup_same_contents, {1, 2, 3}, {1, 2, 3}, {}},
    {"SameContentsBothEmpty", sf_dup_same_contents, {}, {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, LinkOnce, ::testing::ValuesIn(once_cases), name_by_label());

TEST_F(LinkOnce, GroupMembersAndOrdinarySectionsAreNeverDuplicates) {
  tav_sect* grouped = make_section(input, ".g", sf_link_once | sf_group);
  tav_sect* plain = make_section(input, ".p", 0);
  EXPECT_FALSE(_tav_generic_check_duplicate_section(input, grouped, &info));
  EXPECT_FALSE(_tav_generic_check_duplicate_section(input, plain, &info));
  // The section was not even recorded, so a later link-once section of this name would not be
  // measured against a group member.
  EXPECT_EQ(tav_already_linked_find(".g")->kept_list, nullptr);
}

TEST_F(LinkOnce, OptimisedCodeReplacesThePluginsStandIn) {
  // The first copy comes from a plugin's file and the second from the file that holds the
  // optimised result. Neither check asks for a discard; the second replaces the recorded section,
  // so later copies are compared with the real code.
  input->file_flags |= ff_plugin;
  second->lto_result = 1;
  tav_sect* stand_in = once_section(input, sf_dup_discard, {1});
  tav_sect* real = once_section(second, sf_dup_discard, {2});
  EXPECT_FALSE(_tav_generic_check_duplicate_section(input, stand_in, &info));
  EXPECT_FALSE(_tav_generic_check_duplicate_section(second, real, &info));
  EXPECT_EQ(tav_already_linked_find(".once")->kept_list->section, real);
}

// ---------------------------------------------------------------------------
// Dropped output sections.

constexpr uint32_t text_flags = sf_alloc | sf_load | sf_read_only | sf_code;
// The four kinds differ by one flag at a time: without code, text becomes rodata; without
// read-only, data; without load, bss. Each case can thus turn on a single property.
constexpr uint32_t data_flags = sf_alloc | sf_load;
constexpr uint32_t rodata_flags = sf_alloc | sf_load | sf_read_only;
constexpr uint32_t bss_flags = sf_alloc;

struct neighbour_case {
  const char* label;
  uint32_t before, dropped, after;
  uint64_t address;
  char expected;  // 'P' the section before, 'N' the one after
};

class ClosestKept : public LinkFixture, public ::testing::WithParamInterface<neighbour_case> {
 protected:
  // Unlinks the section from the output's list; its own links stay.
  void remove_from_output(tav_sect* s) {
    // Needs a neighbour on both sides, as neither pointer is tested for null. The removed section
    // keeps its own links because they are how its former neighbours are found.
    s->prev_sect->next_sect = s->next_sect;
    s->next_sect->prev_sect = s->prev_sect;
  }
};

TEST_P(ClosestKept, ChoosesTheNeighbourOfTheSameKind) {
  const neighbour_case& c = GetParam();
  tav_sect* before = make_section(output, ".before", c.before);
  tav_sect* gone = make_section(output, ".gone", c.dropped | sf_exclude);
  tav_sect* after = make_section(output, ".after", c.after);
  // The addresses matter just when the flags cannot decide between the neighbours.
  before->vaddr = 0x100;
  gone->vaddr = 0x200;
  after->vaddr = 0x300;
  remove_from_output(gone);
  EXPECT_EQ(_tav_closest_kept_section(output, gone, c.address), c.expected == 'P' ? before : after);
}

// Flags come before addresses. A loaded neighbour is preferred even for a dropped bss section
// whose other neighbour matches it exactly. When both neighbours are of the same kind, the address
// decides: below the next section's start of 0x300 the earlier one is chosen, so 0x2ff gives 'P'
// and 0x300 gives 'N'.
const neighbour_case neighbour_cases[] = {
    {"DataNextToDataBeforeReadOnly", data_flags, data_flags, rodata_flags, 0x204, 'P'},
    {"ReadOnlyNextToReadOnly", data_flags, rodata_flags, rodata_flags, 0x204, 'N'},
    {"LoadedBeforeBss", data_flags, data_flags, bss_flags, 0x204, 'P'},
    {"LoadedSectionBeforeIsPreferred", data_flags, bss_flags, bss_flags, 0x204, 'P'},
    {"LoadedSectionAfterIsPreferred", bss_flags, bss_flags, data_flags, 0x204, 'N'},
    {"AllocatedSectionIsPreferred", bss_flags, bss_flags, 0, 0x204, 'P'},
    {"CodeNextToCode", text_flags, text_flags, rodata_flags, 0x204, 'P'},
    {"SameKindBelowNext", data_flags, data_flags, data_flags, 0x2ff, 'P'},
    {"SameKindAtNext", data_flags, data_flags, data_flags, 0x300, 'N'},
};

INSTANTIATE_TEST_SUITE_P(Cases, ClosestKept, ::testing::ValuesIn(neighbour_cases), name_by_label());

TEST_F(LinkServices, SymbolsMoveOffADroppedSectionKeepingTheirAddress) {
  tav_sect* data = make_section(output, ".data", data_flags);
  tav_sect* gone = make_section(output, ".gone", data_flags | sf_exclude);
  tav_sect* rodata = make_section(output, ".rodata", rodata_flags);
  data->vaddr = 0x200;
  gone->vaddr = 0x300;
  rodata->vaddr = 0x400;
  // Takes .gone out of the list by hand, while its own links still lead to .data and .rodata.
  data->next_sect = rodata;
  rodata->prev_sect = data;
  tav_sect* piece = make_section(input, ".piece", data_flags);
  piece->out_section = gone;
  piece->out_offset = 8;
  ASSERT_TRUE(add("moved", symf_global, piece, 4));
  ASSERT_TRUE(add("stays", symf_global, text, 4));

  _tav_move_syms_off_dropped_sections(output, &info);
  EXPECT_EQ(lookup("moved")->def_section, data);
  // The address was 0x300 + 8 + 4 = 0x30c. Both neighbours are loaded, but .data is writable like
  // the dropped section, so it is chosen, and the value becomes 0x30c - 0x200 = 0x10c.
  EXPECT_EQ(lookup("moved")->def_value, 0x10cu);
  EXPECT_EQ(lookup("stays")->def_section, text);
}

TEST_F(LinkServices, WithoutKeptSectionsTheAbsoluteSectionRemains) {
  tav_sect* gone = make_section(output, ".gone", data_flags | sf_exclude);
  // Empties the list, so there is no section left to choose and the search must end in its
  // fallback instead of returning null.
  output->first_section = output->last_section = nullptr;
  EXPECT_EQ(_tav_closest_kept_section(output, gone, 0), tav_abs_section);
}

// ---------------------------------------------------------------------------
// Version nodes.

vers_pattern* test_matcher(vers_expr_head* head, vers_pattern* previous, const char* name) {
  // Resumes after the previous match, or starts at the head when there is none, so repeated calls
  // go through all of the matches in list order. The glob matcher returns 0 for a match, like
  // strcmp.
  for (vers_pattern* p = previous != nullptr ? previous->next : head->list; p != nullptr;
       p = p->next) {
    if (p->literal ? std::strcmp(p->pattern, name) == 0
                   : shell_pattern_match(p->pattern, name, 0) == 0)
      return p;
  }
  return nullptr;
}

struct version_script {
  // Patterns are literal unless they hold a '*'; a leading '@' marks one
  // that carries a version already.
  explicit version_script(
      std::vector<std::pair<std::vector<const char*>, std::vector<const char*>>> node_patterns) {
    // The nodes get their final number before any address is taken for the next links.
    nodes.resize(node_patterns.size());
    // List links point into this vector, so it must not reallocate. A script may hold at most 64
    // patterns in total; more would leave the earlier links dangling. Copying the struct would
    // leave the copy pointing into the original.
    patterns.reserve(64);
    for (size_t i = 0; i < node_patterns.size(); ++i) {
      version_tree_node& node = nodes[i];
      node.next = i + 1 < node_patterns.size() ? &nodes[i + 1] : nullptr;
      node.matcher = test_matcher;
      node.globals.list = chain(node_patterns[i].first);
      node.locals.list = chain(node_patterns[i].second);
    }
  }
  vers_pattern* chain(const std::vector<const char*>& texts) {
    vers_pattern* head = nullptr;
    // Runs from the last text to the first and puts each in front, so the list keeps the written
    // order. No texts give a null list.
    for (size_t i = texts.size(); i-- > 0;) {
      const char* text = texts[i];
      vers_pattern& p = patterns.emplace_back();
      p.versioned = text[0] == '@';
      if (p.versioned) ++text;
      p.literal = std::strchr(text, '*') == nullptr;
      p.pattern = text;
      p.next = head;
      head = &p;
    }
    return head;
  }
  std::vector<version_tree_node> nodes;
  std::vector<vers_pattern> patterns;
};

struct version_case {
  const char* label;
  std::vector<std::pair<std::vector<const char*>, std::vector<const char*>>> script;
  int expected_node;  // -1: none
  bool hide;
};

class SymbolVersion : public ::testing::TestWithParam<version_case> {};

TEST_P(SymbolVersion, ChoosesTheNode) {
  const version_case& c = GetParam();
  version_script script(c.script);
  bool hide = false;
  version_tree_node* found = tav_match_symbol_version(&script.nodes[0], "foo", &hide);
  // Without a match there is no node to compare, and the hide flag is not checked either.
  if (c.expected_node < 0) {
    EXPECT_EQ(found, nullptr);
    return;
  }
  EXPECT_EQ(found, &script.nodes[c.expected_node]);
  EXPECT_EQ(hide, c.hide);
  // The shorter query has to agree with the flag from the full match.
  EXPECT_EQ(tav_symbol_hidden_by_version(&script.nodes[0], "foo"), c.hide);
}

// Every case looks up "foo". A literal match outranks a wildcard, even one in an earlier node, and
// an ordinary wildcard such as "fo*" outranks a lone "*". Between equals, a global beats a local.
// If two nodes match in the same role, the later one is returned, so "f*" followed by "fo*" gives
// node 1. A global pattern that carries a version already selects its node but hides the plain
// name.
const version_case version_cases[] = {
    {"LiteralLocalBeatsEarlierWildcardGlobal", {{{"fo*"}, {}}, {{}, {"foo"}}}, 1, true},
    {"LiteralGlobalEndsTheSearch", {{{"foo"}, {}}, {{}, {"foo"}}}, 0, false},
    {"WildcardGlobalBeforeWildcardLocal", {{{"f*"}, {}}, {{}, {"fo*"}}}, 0, false},
    {"LocalBeatsGlobalStar", {{{"*"}, {}}, {{}, {"fo*"}}}, 1, true},
    {"GlobalStarBeatsLocalStar", {{{}, {"*"}}, {{"*"}, {}}}, 1, false},
    {"LocalStarAlone", {{{"bar"}, {"*"}}}, 0, true},
    {"VersionedGlobalHides", {{{"@foo"}, {}}}, 0, true},
    {"LastNodeOfARoleWins", {{{"f*"}, {}}, {{"fo*"}, {}}}, 1, false},
    {"NothingMatches", {{{"bar"}, {"baz"}}}, -1, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SymbolVersion, ::testing::ValuesIn(version_cases), name_by_label());

TEST(SymbolVersionMarks, MatchedGlobalPatternsAreMarkedUsed) {
  version_script script({{{"bar", "fo*"}, {}}});
  bool hide = false;
  tav_match_symbol_version(&script.nodes[0], "foo", &hide);
  // The list keeps the script's order, so "bar" is the head and "fo*" follows. Just the pattern
  // that matched is marked, not the whole list it belongs to.
  vers_pattern* bar = script.nodes[0].globals.list;
  EXPECT_EQ(bar->used, 0u);
  EXPECT_EQ(bar->next->used, 1u);
}

// ---------------------------------------------------------------------------
// Byte order.

target_vector with_order(tav_byte_order order) {
  target_vector v = test_vector();
  v.data_order = order;
  return v;
}

// Named objects rather than temporaries, because the case table stores their addresses.
target_vector big_vec = with_order(tav_order_big);
target_vector little_vec = with_order(tav_order_little);
target_vector unknown_vec = with_order(tav_order_unknown);

struct order_case {
  const char* label;
  const target_vector* input;
  const target_vector* output;
  const char* message;  // NULL when the orders go together
};

class ByteOrder : public LinkFixture, public ::testing::WithParamInterface<order_case> {};

TEST_P(ByteOrder, InputMustMatchOutput) {
  const order_case& c = GetParam();
  input->target = c.input;
  output->target = c.output;
  message_log log;
  tav_set_error(tav_err_none);
  bool ok = _tav_check_byte_order_match(input, &info);
  // The targets go back before the results are checked, so the fixture is torn down with its own
  // format whatever the outcome.
  input->target = output->target = &test_vec;
  EXPECT_EQ(ok, c.message == nullptr);
  if (c.message == nullptr) {
    EXPECT_TRUE(log.formats.empty());
  } else {
    // The format is compared unexpanded, so %pB stays in the expected text.
    EXPECT_EQ(log.formats, std::vector<std::string>{c.message});
    EXPECT_EQ(tav_last_error(), tav_err_format_mismatch);
  }
}

// Just two known and opposite orders clash, with the input's order named first in the message. An
// unknown order on either side goes with anything and must log nothing.
const order_case order_cases[] = {
    {"BigIntoLittle", &big_vec, &little_vec,
     "%pB: compiled for a big endian system and target is little endian"},
    {"LittleIntoBig", &little_vec, &big_vec,
     "%pB: compiled for a little endian system and target is big endian"},
    {"SameOrder", &big_vec, &big_vec, nullptr},
    {"UnknownInput", &unknown_vec, &big_vec, nullptr},
    {"UnknownOutput", &little_vec, &unknown_vec, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, ByteOrder, ::testing::ValuesIn(order_cases), name_by_label());

}  // namespace
}  // namespace link_test
