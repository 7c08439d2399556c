// The link table: what each incoming symbol does to an existing entry, the
// undefined list, lookups and walks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../link_fixture.h"
#include "tav/section/section.h"
#include "tests/unit/case_name.h"

namespace link_test {
namespace {

// The table never sees these values. arrive() turns each one into the section and flags that make
// add() behave as that class of symbol.
enum class in { und, und_weak, def, def_weak, com, ind, warn, ctor };

struct arrival {
  in cls;
  // Read for def, def_weak and ctor as the definition value and for com as the size; arrive()
  // ignores it for the other classes.
  uint64_t value = 0;
  // The target name for ind or the message text for warn; it stays null for the rest.
  const char* string = nullptr;
};

struct action_case {
  const char* label;
  std::vector<arrival> arrivals;  // all for the name "sym"
  link_sym_kind kind;             // of the entry "sym" stands for at the end
  // Compared just for defined, defined_weak and common results, so the 0 in rows that end
  // undefined or new_entry is filler.
  uint64_t value;                 // its definition value or common size
  // The exact reports in order; an empty list asserts that the table stayed silent.
  std::vector<std::string> events;
};

class ActionTable : public LinkFixture, public ::testing::WithParamInterface<action_case> {
 protected:
  // Feeds one step of a row to the table. The return after the switch is reached only by a value
  // outside the enum, and it fails the row through ASSERT_TRUE.
  bool arrive(const arrival& a) {
    switch (a.cls) {
      case in::und:
        return add("sym", 0, tav_und_section);
      case in::und_weak:
        return add("sym", symf_weak, tav_und_section);
      case in::def:
        return add("sym", symf_global, text, a.value);
      case in::def_weak:
        return add("sym", symf_weak, text, a.value);
      case in::com:
        // A common symbol has no address yet, so its size travels in the value argument.
        return add("sym", symf_global, tav_com_section, a.value);
      case in::ind:
        return add("sym", symf_global | symf_indirect, tav_ind_section, 0, a.string);
      case in::warn:
        return add("sym", symf_warning, text, 0, a.string);
      case in::ctor:
        return add("sym", symf_global | symf_constructor, text, a.value);
    }
    return false;
  }
};

// Replays the arrivals in order, then checks what is left under "sym" and what was reported on the
// way. Each step must succeed even when it causes a report: a multiple definition is an event
// here, not a failed add.
TEST_P(ActionTable, FinalEntryAndReports) {
  const action_case& c = GetParam();
  for (const arrival& a : c.arrivals) ASSERT_TRUE(arrive(a));
  // The final true makes the lookup follow links. In DefinitionOfWarnedSymbol it therefore ends at
  // the definition and not at the warning entry in front of it.
  link_sym* entry = tav_link_hash_lookup(info.link_table, "sym", false, false, true);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->sym_kind, c.kind);
  if (c.kind == link_sym_kind::defined || c.kind == link_sym_kind::defined_weak)
    EXPECT_EQ(entry->def_value, c.value);
  if (c.kind == link_sym_kind::common) EXPECT_EQ(entry->common_size, c.value);
  EXPECT_EQ(events, c.events);
}

// A "multiple" event ends with the newcomer's value while the entry keeps the old one: after def 1
// and def 2 the entry holds 1 and the event says 2. In a "common" event the last number is the
// size of the arriving common, or 0 when a definition arrives, and the number before it is 5 for
// an arriving common and 3 for a definition.
const action_case action_cases[] = {
    {"UndefinedThenDefined", {{in::und}, {in::def, 4}}, link_sym_kind::defined, 4, {}},
    {"SecondStrongDefinitionIsReported",
     {{in::def, 1}, {in::def, 2}},
     link_sym_kind::defined,
     1,
     {"multiple sym 2"}},
    {"StrongReplacesWeakSilently",
     {{in::def_weak, 1}, {in::def, 2}},
     link_sym_kind::defined,
     2,
     {}},
    {"FirstWeakStays", {{in::def_weak, 1}, {in::def_weak, 2}}, link_sym_kind::defined_weak, 1, {}},
    {"WeakAfterStrongIsIgnored", {{in::def, 1}, {in::def_weak, 2}}, link_sym_kind::defined, 1, {}},
    {"LargerCommonGrows",
     {{in::com, 8}, {in::com, 16}},
     link_sym_kind::common,
     16,
     {"common sym 5 16"}},
    {"SmallerCommonKeepsSize",
     {{in::com, 16}, {in::com, 8}},
     link_sym_kind::common,
     16,
     {"common sym 5 8"}},
    {"DefinitionOverridesCommon",
     {{in::com, 8}, {in::def, 3}},
     link_sym_kind::defined,
     3,
     {"common sym 3 0"}},
    {"CommonAfterDefinitionIsReported",
     {{in::def, 3}, {in::com, 8}},
     link_sym_kind::defined,
     3,
     {"common sym 5 8"}},
    {"WeakReferenceThenStrong", {{in::und_weak}, {in::und}}, link_sym_kind::undefined, 0, {}},
    {"StrongReferenceThenWeak", {{in::und}, {in::und_weak}}, link_sym_kind::undefined, 0, {}},
    {"ReferenceToCommonKeepsIt", {{in::com, 8}, {in::und}}, link_sym_kind::common, 8, {}},
    {"CommonAfterWeakDefinitionWins",
     {{in::def_weak, 1}, {in::com, 8}},
     link_sym_kind::common,
     8,
     {}},
    {"SetElementIsReported", {{in::ctor, 5}}, link_sym_kind::new_entry, 0, {"set sym 555"}},
    {"IndirectOverDefinitionIsMultiple",
     {{in::def, 1}, {in::ind, 0, "other"}},
     link_sym_kind::defined,
     1,
     {"multiple sym 0"}},
    {"DefinitionOfWarnedSymbol",
     {{in::warn, 0, "beware"}, {in::def, 7}},
     link_sym_kind::defined,
     7,
     {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ActionTable, ::testing::ValuesIn(action_cases), name_by_label());

using LinkTable = LinkFixture;

// The alignment is a power of two derived from the size. Size 8 gives 3, as 2^3 is 8. Size 100
// would need 7 to be covered, but the power stops at 4, which is 16 bytes. The second add also
// shows that growing a common recomputes its alignment.
TEST_F(LinkTable, CommonAlignmentFollowsSizeUpToSixteen) {
  ASSERT_TRUE(add("c", symf_global, tav_com_section, 8));
  EXPECT_EQ(lookup("c")->common_info->align_power, 3u);
  ASSERT_TRUE(add("c", symf_global, tav_com_section, 100));
  EXPECT_EQ(lookup("c")->common_info->align_power, 4u);
}

// tav_com_section belongs to no single input, so the entry has to be given a section of the file
// that brought the symbol. That section is named COMMON and carries sf_alloc, so it takes up space
// in the output.
TEST_F(LinkTable, CommonOfTheSharedSectionGoesToTheFilesCommonSection) {
  ASSERT_TRUE(add("c", symf_global, tav_com_section, 4));
  tav_sect* home = lookup("c")->common_info->common_section;
  ASSERT_NE(home, nullptr);
  EXPECT_STREQ(home->sect_name, "COMMON");
  EXPECT_EQ(home->holder_file, input);
  EXPECT_NE(home->sect_flags & sf_alloc, 0u);
}

// A section flagged sf_common that already belongs to the input is kept as the home of the symbol,
// and nothing is redirected to COMMON.
TEST_F(LinkTable, CommonInTheFilesOwnSectionStaysThere) {
  tav_sect* scommon = make_section(input, ".scommon", sf_common);
  ASSERT_TRUE(add("c", symf_global, scommon, 4));
  EXPECT_EQ(lookup("c")->common_info->common_section, scommon);
}

// Defining "a" changes its kind but does not unlink it, so code that walks the list must check the
// kind of each entry. A weak reference is not put on the list at all.
TEST_F(LinkTable, UndefinedListKeepsOrderAndDefinedEntries) {
  ASSERT_TRUE(add("a", 0, tav_und_section));
  ASSERT_TRUE(add("b", 0, tav_und_section));
  ASSERT_TRUE(add("a", symf_global, text, 1));
  ASSERT_TRUE(add("w", symf_weak, tav_und_section));
  EXPECT_EQ(undefined_list(), (std::vector<const link_sym*>{lookup("a"), lookup("b")}));
  EXPECT_EQ(lookup("a")->sym_kind, link_sym_kind::defined);
  // A null link alone does not prove absence, because the last listed entry has one too; the list
  // comparison above is what shows that "w" is not there.
  EXPECT_EQ(lookup("w")->undef_next, nullptr);
}

// An entry whose undef_next points to itself is referenced but not on the undefined list. A walk
// must never start from such an entry, since it would not end.
TEST_F(LinkTable, ReferenceToDefinedEntryMarksItReferenced) {
  ASSERT_TRUE(add("d", symf_global, text, 1));
  EXPECT_EQ(lookup("d")->undef_next, nullptr);
  ASSERT_TRUE(add("d", 0, tav_und_section));
  EXPECT_EQ(lookup("d")->undef_next, lookup("d"));
  EXPECT_TRUE(undefined_list().empty());
}

// The kinds are set by hand to reach states in which a listed entry is stale. Pruning drops
// new_entry and undefined_weak, while the defined "b" stays, in line with the list keeping defined
// entries.
TEST_F(LinkTable, PruneDropsEntriesThatAreNoLongerUndefined) {
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(add(name, 0, tav_und_section));
  lookup("a")->sym_kind = link_sym_kind::new_entry;
  lookup("b")->sym_kind = link_sym_kind::defined;
  lookup("c")->sym_kind = link_sym_kind::undefined_weak;
  tav_link_prune_undefined_list(info.link_table);
  EXPECT_EQ(undefined_list(), std::vector<const link_sym*>{lookup("b")});
  // The old tail "c" was dropped, so the tail has to move back to "b"; otherwise the next append
  // would hang on an entry outside the list.
  EXPECT_EQ(info.link_table->undef_tail, lookup("b"));
  // A dropped entry gets its link cleared, so it no longer looks listed or referenced.
  EXPECT_EQ(lookup("a")->undef_next, nullptr);
}

// Head and tail must both become null. A tail left behind would make the next append miss the
// head.
TEST_F(LinkTable, PruneOfTheOnlyEntryEmptiesTheList) {
  ASSERT_TRUE(add("a", 0, tav_und_section));
  lookup("a")->sym_kind = link_sym_kind::undefined_weak;
  tav_link_prune_undefined_list(info.link_table);
  EXPECT_EQ(info.link_table->undef_head, nullptr);
  EXPECT_EQ(info.link_table->undef_tail, nullptr);
}

// An indirect symbol counts as a reference to its target: "b" is created, becomes undefined and
// joins the list, while "a" itself does not. Following the link from "a" then gives "b".
TEST_F(LinkTable, IndirectToUnknownNameMakesItUndefined) {
  ASSERT_TRUE(add("a", symf_global | symf_indirect, tav_ind_section, 0, "b"));
  EXPECT_EQ(lookup("a")->sym_kind, link_sym_kind::indirect);
  EXPECT_EQ(lookup("a")->link_target, lookup("b"));
  EXPECT_EQ(lookup("b")->sym_kind, link_sym_kind::undefined);
  EXPECT_EQ(undefined_list(), std::vector<const link_sym*>{lookup("b")});
  EXPECT_EQ(tav_link_hash_lookup(info.link_table, "a", false, false, true), lookup("b"));
}

// Repeating the same link is harmless and silent. Only a different target conflicts, and it is
// reported under the name "a" with value 0.
TEST_F(LinkTable, RepeatedIndirectIsMultipleOnlyForAnotherTarget) {
  ASSERT_TRUE(add("a", symf_global | symf_indirect, tav_ind_section, 0, "b"));
  ASSERT_TRUE(add("a", symf_global | symf_indirect, tav_ind_section, 0, "b"));
  EXPECT_TRUE(events.empty());
  ASSERT_TRUE(add("a", symf_global | symf_indirect, tav_ind_section, 0, "c"));
  EXPECT_EQ(events, std::vector<std::string>{"multiple a 0"});
}

// "a" was referenced before it became a link, so that reference now counts for "b". As "b" is
// already defined, it gets the self-link that marks a referenced entry.
TEST_F(LinkTable, IndirectOverUndefinedPassesTheReferenceOn) {
  ASSERT_TRUE(add("a", 0, tav_und_section));
  ASSERT_TRUE(add("b", symf_global, text, 2));
  ASSERT_TRUE(add("a", symf_global | symf_indirect, tav_ind_section, 0, "b"));
  EXPECT_EQ(lookup("a")->sym_kind, link_sym_kind::indirect);
  EXPECT_EQ(lookup("b")->undef_next, lookup("b"));
}

struct loop_case {
  const char* label;
  std::vector<std::pair<const char*, const char*>> links;  // name -> target, the last closes it
};

class IndirectLoops : public LinkFixture, public ::testing::WithParamInterface<loop_case> {};

// Every link but the last must be accepted, and the last one, which closes the circle, must be
// refused with an error and a message.
TEST_P(IndirectLoops, AreRefusedWithInvalidOperation) {
  const auto& links = GetParam().links;
  // For Self this runs zero times, so the very first link added is the one that must be refused.
  for (size_t i = 0; i + 1 < links.size(); ++i)
    ASSERT_TRUE(add(links[i].first, symf_indirect, tav_ind_section, 0, links[i].second));
  message_log log;
  // Clears any error left by earlier calls, so the code checked below can come only from the
  // refused add.
  tav_set_error(tav_err_none);
  EXPECT_FALSE(add(links.back().first, symf_indirect, tav_ind_section, 0, links.back().second));
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
  // The log keeps the raw format string, so the placeholders are compared unexpanded.
  EXPECT_EQ(log.formats, std::vector<std::string>{"%pB: indirect symbol `%s' to `%s' is a loop"});
  // Lookups that follow links still end.
  EXPECT_NE(tav_link_hash_lookup(info.link_table, links[0].first, false, false, true), nullptr);
}

// In Pair, "b" to "a" is accepted while "a" is still a plain name, and "a" to "b" is then refused.
// ThreeNames needs the check to follow more than one link.
const loop_case loop_cases[] = {
    {"Pair", {{"b", "a"}, {"a", "b"}}},
    {"Self", {{"a", "a"}}},
    {"ThreeNames", {{"a", "b"}, {"b", "c"}, {"c", "a"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, IndirectLoops, ::testing::ValuesIn(loop_cases), name_by_label());

// The warning entry stands in front and link_target holds the real symbol, which starts as
// new_entry. The first reference reports the text and the second adds no event. Both act on the
// symbol behind, so that one becomes undefined.
TEST_F(LinkTable, WarningIsGivenOnceAtTheFirstReference) {
  ASSERT_TRUE(add("w", symf_warning, text, 0, "beware of w"));
  link_sym* front = lookup("w");
  ASSERT_EQ(front->sym_kind, link_sym_kind::warning);
  EXPECT_EQ(front->link_target->sym_kind, link_sym_kind::new_entry);
  ASSERT_TRUE(add("w", 0, tav_und_section));
  ASSERT_TRUE(add("w", 0, tav_und_section));
  // The event lists the warning text, the symbol name and the referring file.
  EXPECT_EQ(events, std::vector<std::string>{"warning beware of w w in.o"});
  EXPECT_EQ(front->link_target->sym_kind, link_sym_kind::undefined);
}

// A reference from a file flagged ff_plugin neither gives the warning nor uses it up. The next
// reference from the ordinary input still triggers it.
TEST_F(LinkTable, WarningIsKeptForAReferenceFromAPluginFile) {
  tav_file* plugin = make_file("claimed.o");
  extra_files.push_back(plugin);
  plugin->file_flags |= ff_plugin;
  ASSERT_TRUE(add("w", symf_warning, text, 0, "beware"));
  ASSERT_TRUE(add("w", 0, tav_und_section, 0, nullptr, plugin));
  EXPECT_TRUE(events.empty());
  ASSERT_TRUE(add("w", 0, tav_und_section));
  EXPECT_EQ(events, std::vector<std::string>{"warning beware w in.o"});
}

// The reference came first, so there is no later one to wait for. The lookup without following
// links shows the plain undefined entry, with no warning entry put in front.
TEST_F(LinkTable, WarningForAReferencedSymbolIsGivenAtOnce) {
  ASSERT_TRUE(add("w", 0, tav_und_section));
  ASSERT_TRUE(add("w", symf_warning, text, 0, "beware"));
  EXPECT_EQ(events, std::vector<std::string>{"warning beware w in.o"});
  EXPECT_EQ(lookup("w")->sym_kind, link_sym_kind::undefined);
}

TEST_F(LinkTable, ScriptDefinedSymbolYieldsToAnObjectDefinition) {
  ASSERT_TRUE(add("s", symf_global, tav_abs_section, 100));
  // Set by hand, as a linker script would have it. Without this mark the second strong definition
  // would be reported as multiple, as in SecondStrongDefinitionIsReported.
  lookup("s")->script_defined = 1;
  ASSERT_TRUE(add("s", symf_global, text, 4));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(lookup("s")->def_section, text);
  // The mark goes away along with the old section, since the definition now comes from an object.
  EXPECT_EQ(lookup("s")->script_defined, 0u);
}

struct ctor_case {
  const char* label;
  const char* name;
  const char* expected;  // the report, or "" for none
};

class ConstructorNames : public LinkFixture, public ::testing::WithParamInterface<ctor_case> {};

// The second true asks for constructor names to be reported. The add succeeds whether or not the
// name matches, so the events alone tell the cases apart.
TEST_P(ConstructorNames, AreReportedWhenAsked) {
  link_sym* entry = nullptr;
  ASSERT_TRUE(_tav_generic_link_add_one_symbol(&info, input, GetParam().name, symf_global, text, 0,
                                               nullptr, true, true, &entry));
  std::string expected = GetParam().expected;
  EXPECT_EQ(events,
            expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected});
}

const ctor_case ctor_cases[] = {
    {"DotInitialiser", "_GLOBAL_.I.init", "ctor _GLOBAL_.I.init"},
    {"DollarFinaliser", "__GLOBAL_$D$fini", "dtor __GLOBAL_$D$fini"},
    {"MixedMarkers", "_GLOBAL_.I$mixed", ""},
    {"OtherLetter", "_GLOBAL_.X.other", ""},
    {"MarkerWithoutLetter", "_GLOBAL_.", ""},
    {"NoMarker", "_GLOBAL_", ""},
    {"NoLeadingUnderscore", "GLOBAL_.I.noscore", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConstructorNames, ::testing::ValuesIn(ctor_cases), name_by_label());

struct lto_case {
  const char* label;
  const char* name;
  link_output_kind output;
  bool reported;
};

class LtoMarker : public LinkFixture, public ::testing::WithParamInterface<lto_case> {};

// The message does not stop the add: the marker still enters the table as a common symbol.
TEST_P(LtoMarker, CommonMarkerAsksForThePlugin) {
  info.output_kind = GetParam().output;
  message_log log;
  ASSERT_TRUE(add(GetParam().name, symf_global, tav_com_section, 1));
  EXPECT_EQ(lookup(GetParam().name)->sym_kind, link_sym_kind::common);
  EXPECT_EQ(log.formats, GetParam().reported
                             ? std::vector<std::string>{"%pB: plugin needed to handle lto object"}
                             : std::vector<std::string>{});
}

// Two or three leading underscores match but four do not, and the rest of the name must match to
// its end. Relocatable output stays silent even for an exact match.
const lto_case lto_cases[] = {
    {"Executable", "__kiv_lto_slim", link_output_kind::executable, true},
    {"OneMoreUnderscoreShared", "___kiv_lto_slim", link_output_kind::shared, true},
    {"NotForRelocatableOutput", "__kiv_lto_slim", link_output_kind::relocatable, false},
    {"TwoMoreUnderscores", "____kiv_lto_slim", link_output_kind::executable, false},
    {"LongerName", "__kiv_lto_slimmer", link_output_kind::executable, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, LtoMarker, ::testing::ValuesIn(lto_cases), name_by_label());

// The last argument works both ways. When it is null, the name is looked up and the entry found or
// made is stored there. When it is set, that entry is used as given, so "other" is never entered.
TEST_F(LinkTable, GivenEntryIsUsedAndTheChosenOneStoredBack) {
  link_sym* entry = nullptr;
  ASSERT_TRUE(_tav_generic_link_add_one_symbol(&info, input, "g", symf_global, text, 3, nullptr,
                                               true, false, &entry));
  EXPECT_EQ(entry, lookup("g"));
  link_sym* again = entry;
  ASSERT_TRUE(_tav_generic_link_add_one_symbol(&info, input, "other", 0, tav_und_section, 0,
                                               nullptr, true, false, &again));
  EXPECT_EQ(again, entry);
  EXPECT_EQ(lookup("other"), nullptr);
}

// Only names found in trace_names give a notice, so "u" passes silently. info holds just a pointer
// to the table, so names must outlive both adds.
TEST_F(LinkTable, TracedNamesAreNoticed) {
  name_table names({"t"});
  info.trace_names = &names.table;
  ASSERT_TRUE(add("t", 0, tav_und_section));
  ASSERT_TRUE(add("u", 0, tav_und_section));
  EXPECT_EQ(events, std::vector<std::string>{"notice t"});
}

// The table holds "w" as a warning in front of its real entry, and the callback must get the real
// one. The callbacks capture nothing, so their state travels through the data pointer.
TEST_F(LinkTable, WalkPassesWarningEntriesAsTheirTargetAndStopsOnFalse) {
  ASSERT_TRUE(add("w", symf_warning, text, 0, "beware"));
  ASSERT_TRUE(add("d", symf_global, text, 1));
  std::vector<const link_sym*> seen;
  tav_link_hash_walk(
      info.link_table,
      [](link_sym* entry, void* data) {
        static_cast<std::vector<const link_sym*>*>(data)->push_back(entry);
        return true;
      },
      &seen);
  ASSERT_EQ(seen.size(), 2u);
  for (const link_sym* entry : seen) EXPECT_NE(entry->sym_kind, link_sym_kind::warning);
  int calls = 0;
  // The first call raises the count to 1, and 1 > 5 is false, so the walk must end there although
  // two names are stored.
  tav_link_hash_walk(
      info.link_table, [](link_sym*, void* data) { return ++*static_cast<int*>(data) > 5; },
      &calls);
  EXPECT_EQ(calls, 1);
  // no_grow must be off again even after a walk that was cut short, or later adds could not
  // enlarge the table.
  EXPECT_FALSE(info.link_table->table.no_grow);
}

// Creation is asked for in both calls, yet a missing table or name still gives null.
TEST_F(LinkTable, LookupRefusesMissingTableOrName) {
  EXPECT_EQ(tav_link_hash_lookup(nullptr, "x", true, true, false), nullptr);
  EXPECT_EQ(tav_link_hash_lookup(info.link_table, nullptr, true, true, false), nullptr);
}

// The assertion is logged but does not abort, so a second table is still returned and has to be
// destroyed here.
TEST_F(LinkTable, SecondTableOnOneOutputIsAnAssertion) {
  link_sym_table* second;
  {
    assertion_log log;
    second = _tav_generic_create_link_table(output);
    // These are the source lines of the failed assertions, so the number has to follow when that
    // assertion moves.
    EXPECT_EQ(log.lines, std::vector<int>{469});
  }
  ASSERT_NE(second, nullptr);
  // The output now owns the second one; put the first back for tear-down.
  _tav_generic_destroy_link_table(output);
  // The destroy call reaches the table through the output, so both the flag and the slot are
  // needed to make the output own the first table again.
  output->is_link_output = 1;
  output->link_slot = info.link_table;
}

// "b" is the hard case: as the tail it has a null undef_next, just like an unlisted entry.
// Appending it again would link it to itself and make the list endless. The two calls together log
// one assertion.
TEST_F(LinkTable, NotingAListedEntryAgainKeepsTheListIntact) {
  ASSERT_TRUE(add("a", 0, tav_und_section));
  ASSERT_TRUE(add("b", 0, tav_und_section));
  assertion_log log;
  tav_link_note_undefined(info.link_table, lookup("a"));
  tav_link_note_undefined(info.link_table, lookup("b"));
  EXPECT_EQ(log.lines, std::vector<int>{669});
  EXPECT_EQ(undefined_list(), (std::vector<const link_sym*>{lookup("a"), lookup("b")}));
  EXPECT_EQ(lookup("b")->undef_next, nullptr);
}

// "d" arrives with the self-link that marks it referenced. Joining the list must replace that with
// a null link, or a walk would go round "d" for ever.
TEST_F(LinkTable, ReferencedEntryNotedAsUndefinedJoinsTheList) {
  ASSERT_TRUE(add("d", symf_global, text, 1));
  ASSERT_TRUE(add("d", 0, tav_und_section));
  assertion_log log;
  tav_link_note_undefined(info.link_table, lookup("d"));
  EXPECT_EQ(undefined_list(), std::vector<const link_sym*>{lookup("d")});
  EXPECT_EQ(lookup("d")->undef_next, nullptr);
}

}  // namespace
}  // namespace link_test
