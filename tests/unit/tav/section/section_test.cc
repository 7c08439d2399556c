/*
 * Checks how a file makes, names, finds and forgets its sections, and how their contents are read
 * and written. Making one takes the next uid from a process-wide counter, appends it to the file's
 * list and files its name for lookup, at once or, for deferred sections, later. The standard
 * sections are shared records that belong to no file. Some tests set output_started, the uid
 * counter or the on_new_section hook by hand to reach a state, and put it back where later steps
 * need it.
 */
#include "tav/section/section.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "../section_fixture.h"
#include "tav/hash/hash.h"
#include "tests/unit/case_name.h"

namespace {

// The standard sections are fixed records with uids 0 to 3, each its own output section and each
// with a section symbol that points back to it.
TEST(StandardSections, NamesIdsFlagsAndSymbols) {
  struct row {
    tav_sect* sect;
    const char* name;
    uint32_t uid;
    uint32_t flags;
  };
  const row rows[] = {
      {tav_com_section, "*COM*", 0, sf_common},
      {tav_und_section, "*UND*", 1, 0},
      {tav_abs_section, "*ABS*", 2, 0},
      {tav_ind_section, "*IND*", 3, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(r.sect->sect_name, r.name);
    EXPECT_EQ(r.sect->uid, r.uid);
    EXPECT_EQ(r.sect->sect_flags, r.flags);
    EXPECT_EQ(r.sect->out_section, r.sect);
    EXPECT_EQ(r.sect->gc_mark, 1u);
    EXPECT_EQ(r.sect->holder_file, nullptr);
    ASSERT_NE(r.sect->sect_symbol, nullptr);
    // sym_slot holds the address of the section's own symbol field, so code going through the slot
    // sees the current symbol.
    EXPECT_EQ(r.sect->sym_slot, &r.sect->sect_symbol);
    EXPECT_STREQ(r.sect->sect_symbol->sym_name, r.name);
    EXPECT_EQ(r.sect->sect_symbol->sym_flags, symf_section);
    EXPECT_EQ(r.sect->sect_symbol->home_section, r.sect);
    EXPECT_EQ(tav_standard_section_named(r.name), r.sect);
    EXPECT_TRUE(tav_is_standard_section(r.sect));
  }
  EXPECT_EQ(tav_standard_section_named(".text"), nullptr);
}

// Asking a file for a standard name gives the shared record and adds nothing to the file.
TEST(StandardSections, FoundNeverMadeInTheFile) {
  const tav_sym* constant_symbol = tav_abs_section->sect_symbol;
  {
    fixture_file f;
    EXPECT_EQ(tav_find_or_create_section(f.get(), "*ABS*"), tav_abs_section);
    EXPECT_EQ(tav_find_or_create_section(f.get(), "*UND*"), tav_und_section);
    EXPECT_EQ(f.get()->section_total, 0u);
    // The plain lookup searches only the file's own sections, so it misses the name that the call
    // above resolved.
    EXPECT_EQ(tav_find_section_named(f.get(), "*ABS*"), nullptr);
    tav_set_error(tav_err_none);
    // Making a section with a standard name gives null but sets no error, so a caller cannot tell
    // this refusal by the error code.
    EXPECT_EQ(tav_create_section(f.get(), "*COM*"), nullptr);
    EXPECT_EQ(tav_last_error(), tav_err_none);
  }
  // The file and its arena are gone; the shared record must not point into it.
  EXPECT_EQ(tav_abs_section->sect_symbol, constant_symbol);
  EXPECT_EQ(tav_abs_section->sect_format_data, nullptr);
}

TEST(Sections, CreationGivesIdsOrdinalsListAndSectionSymbol) {
  fixture_file f;
  tav_sect* text = tav_create_section_flagged(f.get(), ".text", sf_code | sf_alloc);
  tav_sect* data = tav_create_section(f.get(), ".data");
  ASSERT_NE(text, nullptr);
  ASSERT_NE(data, nullptr);
  // The counter runs on across files and tests, so only the lower bound and the step of one can be
  // checked. Ordinals, in contrast, start at 0 in each file.
  EXPECT_GE(text->uid, tav_first_section_uid);
  EXPECT_EQ(data->uid, text->uid + 1);
  // The counter holds the uid that the next section will get.
  EXPECT_EQ(_tav_section_id_counter, data->uid + 1);
  EXPECT_EQ(text->ordinal, 0u);
  EXPECT_EQ(data->ordinal, 1u);
  EXPECT_EQ(text->sect_flags, sf_code | sf_alloc);
  EXPECT_EQ(text->holder_file, f.get());
  EXPECT_EQ(f.get()->first_section, text);
  EXPECT_EQ(f.get()->last_section, data);
  EXPECT_EQ(text->next_sect, data);
  EXPECT_EQ(data->prev_sect, text);
  EXPECT_EQ(f.get()->section_total, 2u);

  ASSERT_NE(text->sect_symbol, nullptr);
  EXPECT_STREQ(text->sect_symbol->sym_name, ".text");
  EXPECT_EQ(text->sect_symbol->sym_flags, symf_section);
  EXPECT_EQ(text->sect_symbol->home_section, text);
  EXPECT_EQ(text->sect_symbol->owner_file, f.get());
  EXPECT_EQ(text->sym_slot, &text->sect_symbol);
}

// Plays through trying a file and starting over: sections made on the way are forgotten and the
// counter goes back, so the next section gets the same uid as if nothing had been tried.
TEST(Sections, RecognitionRestoresTheIdCounter) {
  fixture_file f;
  const uint32_t saved = _tav_section_id_counter;
  tav_sect* probe = tav_create_section(f.get(), ".probe");
  tav_forget_all_sections(f.get());
  // The counter is put back by hand after the sections are forgotten, so that no listed section
  // shares a uid with a new one.
  _tav_section_id_counter = saved;
  tav_sect* kept = tav_create_section(f.get(), ".kept");
  EXPECT_EQ(kept->uid, probe->uid);
  EXPECT_EQ(kept->ordinal, 0u);
  EXPECT_EQ(tav_find_section_named(f.get(), ".probe"), nullptr);
}

TEST(Sections, FailedSetUpLeavesNoSection) {
  fixture_file f;
  // Makes the target's set-up hook refuse. The uid, the list and the name entry must then all be
  // as before, or the file would hold a half-made section.
  f.vec().on_new_section = [](tav_file*, tav_sect*) { return false; };
  const uint32_t counter = _tav_section_id_counter;
  EXPECT_EQ(tav_create_section(f.get(), ".text"), nullptr);
  EXPECT_EQ(_tav_section_id_counter, counter);
  EXPECT_EQ(f.get()->section_total, 0u);
  EXPECT_EQ(tav_find_section_named(f.get(), ".text"), nullptr);
  f.vec().on_new_section = _tav_generic_on_new_section;
  // The same name works once the hook succeeds, which shows that the failed try left no entry that
  // would count as a duplicate.
  EXPECT_NE(tav_create_section(f.get(), ".text"), nullptr);
}

// Three ways to ask for a taken name: tav_create_section gives null without an error,
// tav_find_or_create_section gives the existing section, and tav_always_create_section makes
// another.
TEST(Sections, DuplicatesAreFoundInTurn) {
  fixture_file f;
  tav_sect* first = tav_create_section(f.get(), ".text");
  tav_set_error(tav_err_none);
  EXPECT_EQ(tav_create_section(f.get(), ".text"), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_none);
  EXPECT_EQ(tav_find_or_create_section(f.get(), ".text"), first);

  tav_sect* second = tav_always_create_section(f.get(), ".text");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(tav_find_section_named(f.get(), ".text"), first);
  // With a null file the search stays among the sections of the same file, starting after the one
  // given.
  EXPECT_EQ(tav_find_next_section_named(nullptr, first), second);
  EXPECT_EQ(tav_find_next_section_named(nullptr, second), nullptr);

  tav_sect* third = tav_always_create_section(f.get(), ".text");
  std::vector<tav_sect*> seen;
  for (tav_sect* s = tav_find_section_named(f.get(), ".text"); s != nullptr;
       s = tav_find_next_section_named(nullptr, s))
    seen.push_back(s);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], first);
  // The section made first has to come first; the order of the later duplicates is left open, so
  // both orders pass.
  EXPECT_TRUE((seen[1] == second && seen[2] == third) || (seen[1] == third && seen[2] == second));
}

TEST(Sections, LookupSurvivesTableGrowth) {
  fixture_file f;
  // A deque does not move its elements when it grows at the end, so the kept pointers stay good. A
  // vector would move its strings, and with them the characters of short names.
  std::deque<std::string> names;  // sections keep the name pointers
  for (int i = 0; i < 200; ++i) names.push_back(".s" + std::to_string(i));
  std::vector<tav_sect*> made;
  for (const std::string& n : names) made.push_back(tav_create_section(f.get(), n.c_str()));
  // Made between the two batches, so the duplicate pair has to come through the table growth
  // caused by the second one.
  tav_sect* again = tav_always_create_section(f.get(), ".s7");
  for (int i = 200; i < 400; ++i) {
    names.push_back(".s" + std::to_string(i));
    tav_create_section(f.get(), names.back().c_str());
  }
  // Confirms that the table did grow; otherwise the lookups below would prove nothing about it.
  EXPECT_GT(f.get()->section_index.bucket_total, tav_section_table_buckets);
  for (size_t i = 0; i < made.size(); ++i)
    EXPECT_EQ(tav_find_section_named(f.get(), names[i].c_str()), made[i]);
  EXPECT_EQ(tav_find_next_section_named(nullptr, made[7]), again);
}

// Sections made without their hash are found, in turn, as if each had
// been filed when it was made: by lookups answered before the file's table
// is searched, by the ones after, across a failed set-up and a rename.
TEST(Sections, DeferredSectionsAreFoundAsIfFiledAtOnce) {
  // Static, so that the lambda below needs no capture and can be stored as a plain function
  // pointer.
  static int refusals = 0;  // on_new_section fails while this is above 0
  auto refusing = [](tav_file* file, tav_sect* sect) {
    if (refusals > 0) {
      --refusals;
      return false;
    }
    return _tav_generic_on_new_section(file, sect);
  };
  std::deque<std::string> names;
  // Every third name is .text and the others are spread over .t0 to .t6, so the files hold many
  // duplicates. For example i = 10 gives .t3.
  for (int i = 0; i < 40; ++i) names.push_back(i % 3 == 0 ? ".text" : ".t" + std::to_string(i % 7));
  fixture_file eager;
  fixture_file deferred;
  eager.vec().on_new_section = refusing;
  deferred.vec().on_new_section = refusing;

  // The ordinal of each section a lookup finds in turn, -1 for a miss.
  auto found = [](tav_file* f, const char* name) {
    std::vector<int> ordinals;
    for (tav_sect* s = tav_find_section_named(f, name); s != nullptr;
         s = tav_find_next_section_named(nullptr, s))
      ordinals.push_back(static_cast<int>(s->ordinal));
    if (ordinals.empty()) ordinals.push_back(-1);
    return ordinals;
  };
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    const char* name = names[i].c_str();
    // The first .t1 and the third .text are never made.
    refusals = i == 1 || i == 6 ? 1 : 0;
    tav_sect* e = tav_always_create_section(eager.get(), name);
    // The eager call has used up the refusal, so it is set again to make the deferred file fail at
    // the same step.
    refusals = i == 1 || i == 6 ? 1 : 0;
    tav_sect* d = tav_always_create_section_deferred(deferred.get(), name);
    ASSERT_EQ(e == nullptr, d == nullptr);
    if (d != nullptr) EXPECT_EQ(d->ordinal, e->ordinal);
    EXPECT_TRUE(tav_section_name_may_exist(name));
    // The filters must know a name as soon as the section is made, even while it is not filed for
    // lookup.
    EXPECT_TRUE(tav_file_section_head_may_exist(deferred.get(), name, std::strlen(name)));
    // Plain lookups now and then, each of them from the unfiled sections
    // until the file has answered a few; a walk of the duplicates files them.
    if (i % 5 == 2) {
      EXPECT_EQ(tav_find_section_named(deferred.get(), name) != nullptr,
                tav_find_section_named(eager.get(), name) != nullptr);
      EXPECT_EQ(tav_find_section_named(deferred.get(), ".absent"), nullptr);
    }
    // Walking the duplicates halfway files what is waiting, so the sections made later are
    // deferred on top of a table already in use.
    if (i == 20) EXPECT_EQ(found(deferred.get(), ".text"), found(eager.get(), ".text"));
  }
  // Some sections must still be unfiled at this point, or the lookups below would not test the
  // deferred path.
  ASSERT_NE(deferred.get()->section_index.deferred, nullptr);
  for (const char* name : {".t1", ".text", ".t2", ".t6", ".absent"}) {
    SCOPED_TRACE(name);
    // Only whether something is found is compared here, because a walk of the deferred file would
    // file its sections.
    EXPECT_EQ(tav_find_section_named(deferred.get(), name) == nullptr,
              found(eager.get(), name)[0] < 0);
  }
  for (int i = 0; i < 7; ++i) {
    const std::string name = ".t" + std::to_string(i);
    EXPECT_EQ(found(deferred.get(), name.c_str()), found(eager.get(), name.c_str())) << name;
  }
  EXPECT_EQ(found(deferred.get(), ".text"), found(eager.get(), ".text"));
  // The walks above have filed everything, so the deferred list is empty before the rename is
  // tried.
  EXPECT_EQ(deferred.get()->section_index.deferred, nullptr);

  // Renames a section that is still unfiled. It has to be found under the new name, while .t3 has
  // to lead to an older section such as the one made at i = 10.
  tav_sect* renamed = tav_always_create_section_deferred(deferred.get(), ".t3");
  tav_give_section_new_name(deferred.get(), renamed, ".t3.renamed");
  EXPECT_EQ(tav_find_section_named(deferred.get(), ".t3.renamed"), renamed);
  EXPECT_NE(tav_find_section_named(deferred.get(), ".t3"), renamed);
  // Forgetting has to drop waiting sections too, or a later lookup would bring .gone back.
  tav_always_create_section_deferred(deferred.get(), ".gone");
  tav_forget_all_sections(deferred.get());
  EXPECT_EQ(tav_find_section_named(deferred.get(), ".gone"), nullptr);
}

// Script walks skip statements by these filters, so a name a file holds
// must never be reported absent: made, duplicated or renamed.
TEST(Sections, NameFilterHoldsEveryNameAndHead) {
  fixture_file f;
  tav_sect* renamed = tav_create_section(f.get(), ".before.rename");
  ASSERT_NE(renamed, nullptr);
  ASSERT_NE(tav_create_section(f.get(), ".text.filtered_function"), nullptr);
  ASSERT_NE(tav_always_create_section(f.get(), ".text.filtered_function"), nullptr);
  tav_give_section_new_name(f.get(), renamed, ".data.after_rename");
  // The name given up by the rename is asked for as well: a filter may say yes for a name no
  // longer held, but never no for one that is.
  for (const char* name : {".before.rename", ".text.filtered_function", ".data.after_rename"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(tav_section_name_may_exist(name));
    // Tries every head from the empty one to the full name, both process-wide and for this file.
    for (size_t n = 0; n <= std::strlen(name); ++n) {
      EXPECT_TRUE(tav_section_head_may_exist(name, n));
      EXPECT_TRUE(tav_file_section_head_may_exist(f.get(), name, n));
    }
  }
}

// Chains the inputs a, b, c through link_slot. A null file keeps the search within the section's
// own file, while a given file lets it go on down the chain.
TEST(Sections, NextOfTheNameInLaterLinkInputs) {
  fixture_file a;
  fixture_file b;
  fixture_file c;
  a.get()->link_slot = b.get();
  b.get()->link_slot = c.get();
  tav_sect* in_a = tav_create_section(a.get(), ".data");
  tav_create_section(b.get(), ".text");
  tav_sect* in_c = tav_create_section(c.get(), ".data");
  EXPECT_EQ(tav_find_next_section_named(nullptr, in_a), nullptr);
  // b has no .data section and is passed over, so the answer comes from c.
  EXPECT_EQ(tav_find_next_section_named(a.get(), in_a), in_c);
  EXPECT_EQ(tav_find_next_section_named(c.get(), in_c), nullptr);
}

TEST(Sections, LinkerMadeAndPredicateLookups) {
  fixture_file f;
  tav_sect* plain = tav_create_section(f.get(), ".got");
  // Has the same name as the plain section made before it, so a lookup that stopped at the first
  // .got would return the wrong one.
  tav_sect* made = tav_always_create_section_flagged(f.get(), ".got", sf_linker_created);
  tav_create_section_flagged(f.get(), ".bss", sf_alloc);
  EXPECT_EQ(tav_find_linker_made_section(f.get(), ".got"), made);
  // .bss exists, but without sf_linker_created it counts as not found.
  EXPECT_EQ(tav_find_linker_made_section(f.get(), ".bss"), nullptr);
  // The last argument reaches the predicate as d; it rejects the plain section, so the search has
  // to move on to the duplicate.
  EXPECT_EQ(tav_find_section_named_matching(
                f.get(), ".got", [](tav_file*, tav_sect* s, void* d) { return s != d; }, plain),
            made);
  EXPECT_EQ(tav_first_section_matching(
                f.get(), [](tav_file*, tav_sect* s, void*) { return (s->sect_flags & sf_alloc) != 0; },
                nullptr)
                ->sect_name,
            std::string(".bss"));

  std::vector<std::string> order;
  tav_map_over_sections(
      f.get(),
      [](tav_file*, tav_sect* s, void* d) {
        static_cast<std::vector<std::string>*>(d)->push_back(s->sect_name);
      },
      &order);
  // The walk goes in the order of creation and visits duplicates of a name separately.
  EXPECT_EQ(order, (std::vector<std::string>{".got", ".got", ".bss"}));
}

TEST(Sections, RefusedArguments) {
  fixture_file f;
  tav_set_error(tav_err_none);
  EXPECT_EQ(tav_create_section_flagged(nullptr, ".text", 0), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
  tav_set_error(tav_err_none);
  EXPECT_EQ(tav_create_section_flagged(f.get(), nullptr, 0), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
}

TEST(Sections, NothingIsMadeOrResizedOnceOutputStarted) {
  using make_fn = tav_sect* (*)(tav_file*);
  // The last maker would only return the shared section and make nothing, yet it is refused like
  // the others once output has started.
  const make_fn makers[] = {
      [](tav_file* f) { return tav_find_or_create_section(f, ".new"); },
      [](tav_file* f) { return tav_create_section(f, ".new"); },
      [](tav_file* f) { return tav_always_create_section(f, ".new"); },
      [](tav_file* f) { return tav_find_or_create_section(f, "*ABS*"); },
  };
  fixture_file f(tav_access_write);
  tav_sect* text = tav_create_section(f.get(), ".text");
  // Set by hand here; a successful tav_write_section_bytes sets it as well.
  f.get()->output_started = 1;
  for (make_fn make : makers) {
    tav_set_error(tav_err_none);
    EXPECT_EQ(make(f.get()), nullptr);
    EXPECT_EQ(tav_last_error(), tav_err_not_supported);
  }
  tav_set_error(tav_err_none);
  EXPECT_FALSE(tav_assign_section_size(f.get(), text, 8));
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
  // A refused call must leave the size unchanged.
  EXPECT_EQ(text->byte_size, 0u);
  f.get()->output_started = 0;
  EXPECT_TRUE(tav_assign_section_size(f.get(), text, 8));
  EXPECT_EQ(text->byte_size, 8u);
}

TEST(Sections, UniqueNames) {
  fixture_file f;
  tav_create_section(f.get(), ".text");
  tav_create_section(f.get(), ".text.1");
  // The counter is the first number to try: 1 is taken by .text.1, so 2 is used and the counter is
  // left at 3 for the next call.
  int counter = 1;
  char* name = tav_get_unique_section_name(f.get(), ".text", &counter);
  EXPECT_STREQ(name, ".text.2");
  EXPECT_EQ(counter, 3);
  // Without a counter the search starts from 1 again. It gives .text.2 a second time because no
  // section of that name has been made yet.
  EXPECT_STREQ(tav_get_unique_section_name(f.get(), ".text", nullptr), ".text.2");
  tav_create_section(f.get(), name);
  EXPECT_STREQ(tav_get_unique_section_name(f.get(), ".text", &counter), ".text.3");
  EXPECT_EQ(counter, 4);
}

// A renamed section must leave its old key: the old name finds nothing and the new one finds the
// same section.
TEST(Sections, RenameMovesTheLookupKey) {
  fixture_file f;
  tav_sect* s = tav_create_section(f.get(), ".zdebug_info");
  tav_give_section_new_name(f.get(), s, ".debug_info");
  EXPECT_STREQ(s->sect_name, ".debug_info");
  EXPECT_EQ(tav_find_section_named(f.get(), ".zdebug_info"), nullptr);
  EXPECT_EQ(tav_find_section_named(f.get(), ".debug_info"), s);
}

// The kept hash is the one the name tables compute for the name the
// section has now, however it got it.
TEST(Sections, NameHashFollowsTheCurrentName) {
  // The sections get their names in different ways: made, renamed, set directly, deferred or
  // standard.
  fixture_file f;
  tav_sect* made = tav_create_section(f.get(), ".gcc_except_table._ZN1a1bEv");
  tav_sect* renamed = tav_create_section(f.get(), ".zdebug_line");
  tav_give_section_new_name(f.get(), renamed, ".debug_line");
  tav_sect* set = tav_create_section(f.get(), ".gptab.sdata");
  // The lookup code is not told about this change, so a hash kept from .gptab.sdata would be
  // wrong; the result has to follow the present name.
  set->sect_name = ".gptab.data";  // named without renaming
  tav_sect* unfiled = tav_always_create_section_deferred(f.get(), ".text._ZN1a1cEv");
  for (const tav_sect* s : {made, renamed, set, unfiled, tav_abs_section, tav_und_section}) {
    SCOPED_TRACE(s->sect_name);
    EXPECT_EQ(tav_section_name_hash(s), tav_hash_string(s->sect_name));
  }
}

TEST(Sections, ForgetAllEmptiesListAndTable) {
  fixture_file f;
  tav_create_section(f.get(), ".text");
  tav_create_section(f.get(), ".data");
  tav_forget_all_sections(f.get());
  EXPECT_EQ(f.get()->first_section, nullptr);
  EXPECT_EQ(f.get()->last_section, nullptr);
  EXPECT_EQ(f.get()->section_total, 0u);
  EXPECT_EQ(f.get()->section_index.entry_total, 0u);
  EXPECT_EQ(tav_find_section_named(f.get(), ".text"), nullptr);
  // The name can be made again, so no old entry is left to make it a duplicate.
  EXPECT_NE(tav_create_section(f.get(), ".text"), nullptr);
}

// ---------------------------------------------------------------------------
// Contents.

struct read_case {
  const char* what;
  uint32_t access;
  uint32_t flags;
  uint64_t byte_size;
  uint64_t orig_size;
  uint64_t offset;
  uint64_t count;
  tav_err_code error;  // tav_err_none: the read succeeds
  bool zeros;          // the bytes read are zeros rather than the stored ones
};

class SectionReads : public testing::TestWithParam<read_case> {};

TEST_P(SectionReads, RangesAndContents) {
  const read_case& c = GetParam();
  fixture_file f(c.access);
  std::vector<uint8_t> stored(64);
  // Values run from 1 to 64, so no stored byte can be mistaken for a zero that the reader filled
  // in.
  for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<uint8_t>(i + 1);
  tav_sect* s = f.add(".data", stored, c.flags);
  // Set after the contents are stored, so the recorded size, not the amount of data, decides
  // whether a read is in range.
  s->byte_size = c.byte_size;
  s->orig_size = c.orig_size;

  // Cases with a huge count get no buffer, since they have to be refused before any byte is
  // written. The fill value 0xee is neither zero nor a stored value, so a byte left untouched
  // shows.
  std::vector<uint8_t> out(c.count < 64 ? c.count : 0, 0xee);
  tav_set_error(tav_err_none);
  const bool ok = tav_read_section_bytes(f.get(), s, out.data(), c.offset, c.count);
  EXPECT_EQ(ok, c.error == tav_err_none);
  if (!ok) {
    EXPECT_EQ(tav_last_error(), c.error);
    return;
  }
  for (size_t i = 0; i < out.size(); ++i)
    EXPECT_EQ(out[i], c.zeros ? 0 : stored[c.offset + i]) << "byte " << i;
}

// The limit is byte_size, or orig_size when it is set and the file is readable: 24 + 8 passes
// against 32 but not against 16. The wrapping offset is 2^64 - 2, which plus 4 gives 2, so a check
// on the sum alone would let it through. An empty read may start at 16, the end, but not at 17.
// With sf_zero_contents the range is not checked at all: 30 + 8 succeeds on 4 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, SectionReads,
    testing::Values(read_case{"stored", tav_access_read, sf_has_contents, 16, 0, 4, 8, tav_err_none,
                              false},
                    read_case{"no contents", tav_access_read, 0, 16, 0, 0, 4, tav_err_none, true},
                    read_case{"no contents past end", tav_access_read, 0, 16, 0, 14, 4,
                              tav_err_bad_input_value, false},
                    read_case{"zero contents ignore range", tav_access_read,
                              sf_has_contents | sf_zero_contents, 4, 0, 30, 8, tav_err_none, true},
                    read_case{"to the end", tav_access_read, sf_has_contents, 16, 0, 12, 4,
                              tav_err_none, false},
                    read_case{"one past the end", tav_access_read, sf_has_contents, 16, 0, 13, 4,
                              tav_err_bad_input_value, false},
                    read_case{"size before relaxation", tav_access_read, sf_has_contents, 16, 32,
                              24, 8, tav_err_none, false},
                    read_case{"write-only uses byte_size", tav_access_write, sf_has_contents, 16,
                              32, 24, 8, tav_err_bad_input_value, false},
                    read_case{"offset wraps", tav_access_read, sf_has_contents, 16, 0,
                              ~uint64_t{0} - 1, 4, tav_err_bad_input_value, false},
                    read_case{"count of 2^32", tav_access_read, 0, ~uint64_t{0}, 0, 0,
                              uint64_t{1} << 32, tav_err_bad_input_value, false},
                    read_case{"empty read past the end", tav_access_read, sf_has_contents, 16, 0,
                              17, 0, tav_err_bad_input_value, false},
                    read_case{"empty read at the end", tav_access_read, sf_has_contents, 16, 0, 16,
                              0, tav_err_none, false}),
    [](const auto& info) { return case_name(info.param.what); });

TEST(SectionContents, InMemorySections) {
  fixture_file f;
  uint8_t held[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  tav_sect* s = tav_create_section_flagged(f.get(), ".data", sf_has_contents | sf_in_memory);
  s->byte_size = sizeof held;
  s->mem_contents = held;
  uint8_t out[3] = {};
  // Offset 5 of the held bytes gives 6, 7, 8; the fixture file has no stored bytes for this
  // section.
  ASSERT_TRUE(tav_read_section_bytes(f.get(), s, out, 5, 3));
  EXPECT_EQ(out[0], 6);
  EXPECT_EQ(out[2], 8);

  // The flag promises memory contents that are not there. The read fails and also clears the flag,
  // so later calls do not take the section for one held in memory.
  s->mem_contents = nullptr;
  tav_set_error(tav_err_none);
  EXPECT_FALSE(tav_read_section_bytes(f.get(), s, out, 0, 3));
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
  EXPECT_EQ(s->sect_flags & sf_in_memory, 0u);
}

TEST(SectionContents, Writes) {
  struct write_case {
    const char* what;
    uint32_t access;
    uint32_t flags;
    uint64_t offset;
    uint64_t count;
    tav_err_code error;
  };
  const write_case cases[] = {
      {"fits", tav_access_write, sf_has_contents, 4, 4, tav_err_none},
      {"no contents", tav_access_write, 0, 0, 4, tav_err_no_section_data},
      {"past the end", tav_access_write, sf_has_contents, 6, 4, tav_err_bad_input_value},
      {"read-only file", tav_access_read, sf_has_contents, 0, 4, tav_err_not_supported},
  };
  const uint8_t data[4] = {9, 8, 7, 6};
  for (const write_case& c : cases) {
    SCOPED_TRACE(c.what);
    fixture_file f(c.access);
    tav_sect* s = f.add(".data", std::vector<uint8_t>(8), c.flags);
    // A write goes to the file, and to the memory copy as well when there is one, so the two
    // cannot drift apart.
    uint8_t memory[8] = {};
    s->mem_contents = memory;
    tav_set_error(tav_err_none);
    const bool ok = tav_write_section_bytes(f.get(), s, data, c.offset, c.count);
    EXPECT_EQ(ok, c.error == tav_err_none);
    // Only a successful write marks the output as started; a refused one leaves sections free to
    // be made and resized.
    EXPECT_EQ(f.get()->output_started, ok ? 1u : 0u);
    if (!ok) {
      EXPECT_EQ(tav_last_error(), c.error);
      continue;
    }
    EXPECT_EQ(std::memcmp(fixture_file::stored(s).data() + c.offset, data, 4), 0);
    EXPECT_EQ(std::memcmp(memory + c.offset, data, 4), 0);
  }
}

TEST(SectionContents, LoadWholeSection) {
  fixture_file f;
  tav_sect* s = f.add(".data", {1, 2, 3, 4, 5});
  // A non-null junk value shows that the call replaces the pointer and does not take it as a
  // buffer to fill.
  uint8_t* whole = reinterpret_cast<uint8_t*>(1);
  ASSERT_TRUE(tav_load_whole_section(f.get(), s, &whole));
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(whole, whole + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  std::free(whole);

  // An empty section is a success with a null pointer, so callers have to look at the result and
  // not at the pointer.
  tav_sect* empty = f.add(".bss", {}, sf_alloc);
  ASSERT_TRUE(tav_load_whole_section(f.get(), empty, &whole));
  EXPECT_EQ(whole, nullptr);

  // Without sf_has_contents there is nothing to read from the file, but the size still counts: the
  // load gives 16 zero bytes, which the caller frees.
  tav_sect* zeros = tav_create_section_flagged(f.get(), ".sbss", sf_alloc);
  zeros->byte_size = 16;
  ASSERT_TRUE(tav_load_whole_section(f.get(), zeros, &whole));
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(whole, whole + 16), std::vector<uint8_t>(16, 0));
  std::free(whole);
}

}  // namespace
