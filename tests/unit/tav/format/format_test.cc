/*
 * Tests how a file's format is recognised when several targets are asked in turn. Four fake
 * targets share one probe template, which leaves state in the file and then answers as the test
 * has scripted. The fixture builds a readable in-memory handle, hands the recognizer an explicit
 * target list and default, and then checks the chosen target, the number of probe calls and the
 * state left in the file. Further tests cover which probe messages are shown, how message holds
 * nest, and how a new output gets its kind.
 */
#include "tav/format/format.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/arena.h"
#include "tav/arch/archures.h"
#include "tav/base/file_alloc.h"
#include "tav/hash/hash.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"
#include "tav/io/tavio.h"
#include "../captured_messages.h"
#include "tav/base/held_messages.h"
#include "tests/unit/case_name.h"

namespace {

constexpr int fake_count = 4;
const char* const fake_names[fake_count] = {"fake-0", "fake-1", "fake-2", "fake-3"};

// How the probe of one fake vector answers.
struct answer {
  bool accept = false;
  tav_err_code error = tav_err_format_mismatch;  // left set after the probe
  int returns = -1;                              // index of the vector returned; -1 itself
};

// The fakes and their answers; a probe finds them through the file's
// client data.
struct fake_world {
  std::array<target_vector, fake_count> vectors{};
  std::array<answer, fake_count> answers{};
  // Call counts reveal what the result alone hides: a winner probed twice, or a scan that ended
  // early.
  std::array<int, fake_count> calls{};
  bool speak = false;  // every probe reports a flaw of the file and its own finding
};

// The text is the same for every probe, so that dropping duplicates can be told apart from
// dropping a probe's own finding.
constexpr const char* flaw_message = "the file has a flaw";
const char* const finding_messages[fake_count] = {"fake-0 read it", "fake-1 read it",
                                                  "fake-2 read it", "fake-3 read it"};

// Every probe builds state first, as a real reader would before it finds
// out that the file is not its format: format data, a flag, a machine and
// a section.
template <int I>
const target_vector* fake_probe(tav_file* file) {
  auto* world = static_cast<fake_world*>(file->client_data);
  ++world->calls[I];
  // The stored index marks whose state this is. The memory comes from the file, so the probe never
  // frees it.
  auto* tag = static_cast<int*>(tav_file_alloc(file, sizeof(int)));
  *tag = I;
  file->format_state = tag;
  file->file_flags |= ff_has_relocs;
  file->machine = &plugin_arch_record;
  EXPECT_NE(tav_create_section(file, fake_names[I]), nullptr);
  if (world->speak) {
    _tav_report_error("%s", flaw_message);
    _tav_report_error("%s", finding_messages[I]);
  }

  const answer& a = world->answers[I];
  // Set after the state is built, so that this is the error the recognizer sees, even beside a
  // match. tav_err_none leaves the current error alone instead of clearing it.
  if (a.error != tav_err_none) tav_set_error(a.error);
  if (!a.accept) return nullptr;
  // An index other than -1 lets one probe answer on behalf of another target.
  return &world->vectors[a.returns < 0 ? I : a.returns];
}

// A probe is a plain function pointer and cannot carry an index, so each fake needs its own
// instance. The pack 0, 1, 2, 3 expands to fake_probe<0> through fake_probe<3>.
template <int... I>
constexpr std::array<const target_vector* (*)(tav_file*), fake_count> make_probes(
    std::integer_sequence<int, I...>) {
  return {fake_probe<I>...};
}
constexpr auto fake_probes = make_probes(std::make_integer_sequence<int, fake_count>());

class Recognition : public testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < fake_count; ++i) {
      target_vector& v = world_.vectors[i];
      // Start from a complete vector, so that hooks the tests do not replace are still filled in.
      v = srec_vec;
      v.target_name = fake_names[i];
      v.twin = nullptr;
      // Accepts the section that each probe creates.
      v.on_new_section = _tav_stub_true;
      // The same probe serves both kinds, so one set of answers works for object and archive
      // tests.
      v.probe_object = fake_probes[i];
      v.probe_archive = fake_probes[i];
    }
    file_ = &file_record_;
    file_->pool = obj_pool_create();
    file_->machine = &arch_unknown_record;
    ASSERT_TRUE(_tav_section_table_init(&file_->section_index, file_->pool));
    // Zeroed, so the memory file starts empty with no buffer.
    mem_ = static_cast<memory_file*>(tav_checked_malloc_zeroed(sizeof(memory_file)));
    file_->stream = mem_;
    file_->io = &memory_file_ops;
    file_->file_flags |= ff_in_memory;
    file_->access = tav_access_read;
    file_->target = &srec_vec;
    // Marks srec_vec as a guess, so that it is not tried ahead of the list. name_target() does the
    // opposite.
    file_->target_guessed = 1;
    file_->client_data = &world_;
    // Section ids come from a global counter, so the checks are made relative to where it stood
    // before the test.
    start_id_ = _tav_section_id_counter;
  }

  void TearDown() override {
    // Still null unless a test supplied a buffer, which free accepts.
    std::free(mem_->buffer);
    std::free(mem_);
    // The section table was set up on the pool, so it is released before the pool is destroyed.
    tav_hash_table_release(&file_->section_index);
    obj_pool_destroy(file_->pool);
  }

  // The first `n` fakes with these ranks and answers, in list order.
  void use(std::vector<uint8_t> ranks, std::vector<answer> answers) {
    // Fakes beyond the given ranks stay out of the list, but another probe can still return them.
    list_.clear();
    for (size_t i = 0; i < ranks.size(); ++i) {
      world_.vectors[i].match_rank = ranks[i];
      world_.answers[i] = answers[i];
      list_.push_back(&world_.vectors[i]);
    }
  }

  // Leaving out the candidate list is more than a convenience: some ties that are settled when a
  // list is requested fail as ambiguous without one.
  bool recognise(tav_file_kind kind, const char*** matching = nullptr) {
    return _tav_probe_format_among(file_, kind, matching, list_, default_);
  }

  const target_vector* fake(int i) const { return &world_.vectors[i]; }

  // The file was opened with this target by name.
  void name_target(const target_vector* v) {
    file_->target = v;
    file_->target_guessed = 0;
  }

  // The file holds exactly what the probe of fake `i` built.
  void expect_state_of(int i) {
    ASSERT_NE(file_->format_state, nullptr);
    EXPECT_EQ(*static_cast<int*>(file_->format_state), i);
    EXPECT_EQ(file_->section_total, 1u);
    ASSERT_NE(file_->first_section, nullptr);
    EXPECT_STREQ(file_->first_section->sect_name, fake_names[i]);
    // The kept section has the first id the test could hand out. Sections of discarded probes must
    // therefore give their ids back, also when the winner is probed a second time.
    EXPECT_EQ(file_->first_section->uid, start_id_);
    EXPECT_EQ(tav_find_section_named(file_, fake_names[i]), file_->first_section);
    EXPECT_EQ(_tav_section_id_counter, start_id_ + 1);
    EXPECT_NE(file_->file_flags & ff_has_relocs, 0u);
  }

  // Nothing any probe built is left.
  void expect_clean(const target_vector* start) {
    EXPECT_EQ(file_->kind, tav_kind_unknown);
    EXPECT_EQ(file_->target, start);
    EXPECT_EQ(file_->format_state, nullptr);
    EXPECT_EQ(file_->section_total, 0u);
    EXPECT_EQ(file_->first_section, nullptr);
    EXPECT_EQ(_tav_section_id_counter, start_id_);
    EXPECT_EQ(file_->file_flags & ff_has_relocs, 0u);
    EXPECT_EQ(file_->machine, &arch_unknown_record);
    // Lookup by name uses the section table, which has to be emptied along with the section list.
    for (const char* name : fake_names) EXPECT_EQ(tav_find_section_named(file_, name), nullptr);
  }

  fake_world world_;
  std::vector<const target_vector*> list_;
  // Not one of the fakes, so no match ends the scan early unless a test changes this.
  const target_vector* default_ = &elf32_littlemips_vec;
  tav_file file_record_{};
  tav_file* file_ = nullptr;
  memory_file* mem_ = nullptr;
  uint32_t start_id_ = 0;
};

const answer yes{true, tav_err_none};
// The default answer: a refusal with tav_err_format_mismatch, the error that lets the scan go on.
const answer no{};

struct rank_case {
  const char* label;
  std::vector<uint8_t> ranks;
  std::vector<answer> answers;
  int chosen;
  int chosen_probes;  // a chosen vector that is not the last match is probed again
};

class RankChoice : public Recognition, public testing::WithParamInterface<rank_case> {};

TEST_P(RankChoice, LowestRankWinsAndKeepsOnlyItsState) {
  const rank_case& c = GetParam();
  use(c.ranks, c.answers);
  ASSERT_TRUE(recognise(tav_kind_object));
  EXPECT_EQ(file_->kind, tav_kind_object);
  EXPECT_EQ(file_->target, fake(c.chosen));
  // With ranks 1 and 2, fake 0 wins, but the file holds what fake 1 built last, so fake 0 runs
  // twice. With ranks 2 and 1 the winner's state is already in place and one call is enough.
  EXPECT_EQ(world_.calls[c.chosen], c.chosen_probes);
  expect_state_of(c.chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RankChoice,
    testing::Values(rank_case{"LaterLowerRank", {2, 1}, {yes, yes}, 1, 1},
                    rank_case{"EarlierLowerRankIsProbedAgain", {1, 2}, {yes, yes}, 0, 2},
                    rank_case{"RefusingVectorDoesNotCount", {0, 2, 1}, {no, yes, yes}, 2, 1},
                    rank_case{"FirstOfFourWins", {1, 3, 2, 2}, {yes, yes, no, yes}, 0, 2},
                    rank_case{"SingleMatch", {5}, {yes}, 0, 1}),
    name_by_label());

TEST_F(Recognition, ReturnedVectorIsRankedAndChosen) {
  // Fake 0 answers with vector 2, so the rank compared is that vector's 1, not the 200 of fake 0.
  // Fake 1 matches afterwards, and the state of the winner is then built by vector 2's own probe,
  // which is not in the list.
  use({200, 5}, {answer{true, tav_err_none, 2}, yes});
  world_.vectors[2].match_rank = 1;
  world_.answers[2] = yes;
  ASSERT_TRUE(recognise(tav_kind_object));
  EXPECT_EQ(file_->target, fake(2));
  EXPECT_EQ(world_.calls[2], 1);
  expect_state_of(2);
}

TEST_F(Recognition, DefaultTargetEndsTheScan) {
  // The default target has the worst rank of the three and still wins; fake 2, with the best rank,
  // is never asked.
  use({2, 3, 1}, {yes, yes, yes});
  default_ = fake(1);
  ASSERT_TRUE(recognise(tav_kind_object));
  EXPECT_EQ(file_->target, fake(1));
  EXPECT_EQ(world_.calls[2], 0);
  expect_state_of(1);
}

TEST_F(Recognition, EqualRanksAreAmbiguous) {
  use({1, 1, 0}, {yes, yes, no});
  const char** names = nullptr;
  EXPECT_FALSE(recognise(tav_kind_object, &names));
  EXPECT_EQ(tav_last_error(), tav_err_ambiguous);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "fake-0");
  EXPECT_STREQ(names[1], "fake-1");
  EXPECT_EQ(names[2], nullptr);
  // The caller frees the array, but not the names in it, which belong to the targets.
  std::free(names);
  expect_clean(&srec_vec);

  EXPECT_FALSE(recognise(tav_kind_object));
  EXPECT_EQ(tav_last_error(), tav_err_ambiguous);
  expect_clean(&srec_vec);
}

TEST_F(Recognition, TieWithAWorseMatchNeedsTheCandidateList) {
  // Three targets match and two share the best rank. Without a candidate list that is an error;
  // with one, the first of the two is taken.
  use({1, 1, 2}, {yes, yes, yes});
  EXPECT_FALSE(recognise(tav_kind_object));
  EXPECT_EQ(tav_last_error(), tav_err_ambiguous);

  // Start from a non-null pointer, so that the null afterwards proves the call cleared it on
  // success.
  const char* unset[1] = {};
  const char** names = unset;
  ASSERT_TRUE(recognise(tav_kind_object, &names));
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(file_->target, fake(0));
  expect_state_of(0);
}

TEST_F(Recognition, ArchiveWithoutIndexIsAnArchiveOnlyMatch) {
  // has_index is 0 in the zeroed handle, so the match says only that this is an archive. It is
  // enough when nothing better turns up.
  use({2, 1}, {yes, no});
  ASSERT_TRUE(recognise(tav_kind_archive));
  EXPECT_EQ(file_->kind, tav_kind_archive);
  EXPECT_EQ(file_->target, fake(0));
  expect_state_of(0);
}

TEST_F(Recognition, SeveralArchiveOnlyMatchesTakeTheFirstWithAList) {
  // Fake 1 has the lower rank, yet fake 0 is taken: among archive-only matches list order decides,
  // not rank.
  use({2, 1}, {yes, yes});
  EXPECT_FALSE(recognise(tav_kind_archive));
  EXPECT_EQ(tav_last_error(), tav_err_ambiguous);

  const char** names = nullptr;
  ASSERT_TRUE(recognise(tav_kind_archive, &names));
  EXPECT_EQ(file_->target, fake(0));
  expect_state_of(0);
}

TEST_F(Recognition, IndexedArchiveOfForeignMembersLosesToAFullMatch) {
  file_->has_index = 1;
  // Fake 0 has the better rank, but its error says the members are of another format. That demotes
  // it to an archive-only match, and fake 1 wins with rank 2.
  use({0, 2}, {answer{true, tav_err_member_format_mismatch}, yes});
  ASSERT_TRUE(recognise(tav_kind_archive));
  EXPECT_EQ(file_->target, fake(1));
  expect_state_of(1);
}

TEST_F(Recognition, DefaultTargetStaysTheArchiveOnlyChoice) {
  // Three archive-only matches without a candidate list would be ambiguous; the default target
  // settles it.
  use({2, 2, 2}, {yes, yes, yes});
  default_ = fake(1);
  ASSERT_TRUE(recognise(tav_kind_archive));
  EXPECT_EQ(file_->target, fake(1));
  expect_state_of(1);
}

struct failure_case {
  const char* label;
  std::vector<answer> answers;
  // The total over all fakes, which shows that nothing was probed after the error.
  int probes_run;
};

class ProbeFailure : public Recognition, public testing::WithParamInterface<failure_case> {};

// A match found earlier does not save the file: in AfterAMatch fake 0 accepts, fake 1 reports
// truncation, fake 2 is never asked, and the state fake 0 built is discarded.
TEST_P(ProbeFailure, AnErrorOtherThanWrongFormatEndsRecognition) {
  const failure_case& c = GetParam();
  use(std::vector<uint8_t>(c.answers.size(), 1), c.answers);
  EXPECT_FALSE(recognise(tav_kind_object));
  EXPECT_EQ(tav_last_error(), tav_err_truncated);
  int run = 0;
  for (int calls : world_.calls) run += calls;
  EXPECT_EQ(run, c.probes_run);
  expect_clean(&srec_vec);
}

const answer truncated{false, tav_err_truncated};

INSTANTIATE_TEST_SUITE_P(Cases, ProbeFailure,
                         testing::Values(failure_case{"FirstProbe", {truncated, yes}, 1},
                                         failure_case{"AfterARefusal", {no, truncated, yes}, 2},
                                         failure_case{"AfterAMatch", {yes, truncated, yes}, 2}),
                         name_by_label());

// Only the probe whose reading is kept speaks; when none is kept, each
// distinct message of any probe is said once.
struct message_case {
  const char* label;
  std::vector<uint8_t> ranks;
  std::vector<answer> answers;
  int default_index;  // -1: none of the fakes is the default target
  bool recognised;
  std::vector<std::string> messages;
};

class ProbeMessages : public Recognition, public testing::WithParamInterface<message_case> {};

const answer truncated_answer{false, tav_err_truncated};

TEST_P(ProbeMessages, ComeFromTheProbeThatCounts) {
  const message_case& c = GetParam();
  use(c.ranks, c.answers);
  if (c.default_index >= 0) default_ = fake(c.default_index);
  world_.speak = true;
  captured_messages captured;
  EXPECT_EQ(recognise(tav_kind_object), c.recognised);
  // In NoMatch three probes make six reports. The flaw is the same text each time and is said
  // once, which leaves four. A winner that is read again speaks once, not twice.
  EXPECT_EQ(captured.all(), c.messages);
  // A hold left active would go on catching reports made after recognition.
  EXPECT_EQ(tav_message_hold::active(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeMessages,
    testing::Values(
        message_case{"LastMatchKept", {2, 1}, {yes, yes}, -1, true, {flaw_message, "fake-1 read it"}},
        message_case{"EarlierMatchReadAgain",
                     {1, 2},
                     {yes, yes},
                     -1,
                     true,
                     {flaw_message, "fake-0 read it"}},
        message_case{"DefaultTarget", {2, 3, 1}, {yes, yes, yes}, 1, true,
                     {flaw_message, "fake-1 read it"}},
        message_case{"NoMatch",
                     {1, 1, 1},
                     {no, no, no},
                     -1,
                     false,
                     {flaw_message, "fake-0 read it", "fake-1 read it", "fake-2 read it"}},
        message_case{"Ambiguous", {1, 1}, {yes, yes}, -1, false,
                     {flaw_message, "fake-0 read it", "fake-1 read it"}},
        message_case{"ErrorEndsTheScan", {1, 1, 1}, {no, truncated_answer, yes}, -1, false,
                     {flaw_message, "fake-0 read it", "fake-1 read it"}}),
    name_by_label());

TEST(MessageHold, InnerHoldPassesItsMessagesToTheOuterOne) {
  captured_messages captured;
  {
    tav_message_hold outer;
    // Messages are filed under the hold's current source, and release_from() lets through those of
    // one source only.
    outer.set_source(&srec_vec);
    {
      tav_message_hold inner;
      inner.set_source(&ihex_vec);
      _tav_report_error("%s", "inner kept");
      inner.set_source(&tekhex_vec);
      _tav_report_error("%s", "inner dropped");
      // Passes on the ihex message alone. The one filed under tekhex is lost when the inner hold
      // ends.
      inner.release_from(&ihex_vec);
    }
    // The released message has reached the outer hold, not the output. There it counts as
    // srec_vec's, so the later release shows it ahead of "outer kept".
    EXPECT_TRUE(captured.all().empty());
    _tav_report_error("%s", "outer kept");
    outer.release_from(&srec_vec);
  }
  EXPECT_EQ(captured.all(), (std::vector<std::string>{"inner kept", "outer kept"}));
  // With both holds gone, a report goes straight out again.
  _tav_report_error("%s", "after");
  EXPECT_EQ(captured.all().back(), "after");
}

TEST_F(Recognition, NoMatch) {
  use({1, 1}, {no, no});
  EXPECT_FALSE(recognise(tav_kind_object));
  // The format mismatch of the single probes is replaced by one error for the whole scan.
  EXPECT_EQ(tav_last_error(), tav_err_unrecognized);
  expect_clean(&srec_vec);
}

TEST_F(Recognition, NamedTargetIsTriedFirst) {
  // Equal ranks would be ambiguous in a scan, but a match by the named target ends recognition
  // before fake 0 is asked.
  use({1, 1}, {yes, yes});
  name_target(fake(1));
  ASSERT_TRUE(recognise(tav_kind_object));
  EXPECT_EQ(file_->target, fake(1));
  EXPECT_EQ(world_.calls[0], 0);
  expect_state_of(1);
}

TEST_F(Recognition, RefusingNamedTargetIsNotTriedAgain) {
  use({1, 1}, {yes, no});
  // A name is only a first try: after the refusal the list is scanned, and the named target is
  // skipped there.
  name_target(fake(1));
  ASSERT_TRUE(recognise(tav_kind_object));
  EXPECT_EQ(file_->target, fake(0));
  EXPECT_EQ(world_.calls[1], 1);
  expect_state_of(0);
}

TEST_F(Recognition, BinaryArchiveIsRefusedWithoutAScan) {
  use({1}, {yes});
  name_target(&binary_vec);
  EXPECT_FALSE(recognise(tav_kind_archive));
  EXPECT_EQ(tav_last_error(), tav_err_unrecognized);
  // Fake 0 would have accepted, so its zero count shows that the list was not scanned.
  EXPECT_EQ(world_.calls[0], 0);
  EXPECT_EQ(file_->target, &binary_vec);
}

TEST_F(Recognition, BinaryIsNeverGuessed) {
  use({1}, {no});
  // With the fake refusing, binary is the only candidate left, and it is passed over all the same.
  list_.push_back(&binary_vec);
  EXPECT_FALSE(recognise(tav_kind_object));
  EXPECT_EQ(tav_last_error(), tav_err_unrecognized);
}

TEST_F(Recognition, KnownKindIsOnlyCompared) {
  use({1}, {yes});
  // Once the kind is set, the answer comes from comparing it with the requested one, and no probe
  // runs.
  file_->kind = tav_kind_object;
  EXPECT_FALSE(recognise(tav_kind_archive));
  EXPECT_TRUE(recognise(tav_kind_object));
  EXPECT_EQ(world_.calls[0], 0);
  EXPECT_EQ(file_->kind, tav_kind_object);
}

TEST_F(Recognition, NeedsReadAccessAndAValidKind) {
  use({1}, {yes});
  // The valid kinds are 0 to 3, so 4 is the first value out of range.
  EXPECT_FALSE(recognise(static_cast<tav_file_kind>(4)));
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
  file_->access = tav_access_write;
  EXPECT_FALSE(recognise(tav_kind_object));
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
  EXPECT_EQ(world_.calls[0], 0);
}

TEST_F(Recognition, UpdateAccessStartsOutput) {
  use({1}, {yes});
  file_->access = tav_access_update;
  ASSERT_TRUE(recognise(tav_kind_object));
  EXPECT_EQ(file_->output_started, 1u);
}

TEST_F(Recognition, FailedSeekEndsRecognition) {
  use({1}, {yes});
  // Without an I/O table the seek made before the first probe cannot succeed.
  file_->io = nullptr;
  EXPECT_FALSE(recognise(tav_kind_object));
  EXPECT_EQ(world_.calls[0], 0);
  file_->io = &memory_file_ops;
}

TEST_F(Recognition, LibraryListFindsNothingInGarbage) {
  // The buffer is a whole granule, though only 64 bytes count as contents. TearDown frees it.
  mem_->buffer = static_cast<uint8_t*>(tav_checked_malloc_zeroed(memory_file_granule));
  mem_->size = 64;
  std::memset(mem_->buffer, 'z', mem_->size);
  file_->target = tav_default_target();
  EXPECT_FALSE(tav_probe_format(file_, tav_kind_object));
  EXPECT_EQ(tav_last_error(), tav_err_unrecognized);
  EXPECT_EQ(file_->target, tav_default_target());
}

// ---------------------------------------------------------------------------

bool prepared = false;
// The assignment is intended: it records the call and returns true.
bool prepare_ok(tav_file*) { return prepared = true; }
bool prepare_fails(tav_file*) {
  tav_set_error(tav_err_out_of_memory);
  return false;
}

TEST(PrepareFormat, SetsTheKindOfANewOutput) {
  target_vector v = srec_vec;
  v.prepare_object = prepare_ok;
  v.prepare_archive = prepare_fails;
  tav_file out{};
  out.target = &v;
  out.access = tav_access_write;

  EXPECT_FALSE(tav_prepare_format(&out, tav_kind_archive));
  EXPECT_EQ(tav_last_error(), tav_err_out_of_memory);
  // The failed hook must leave the kind unknown, or the object request below would be refused as a
  // change of kind.
  EXPECT_EQ(out.kind, tav_kind_unknown);

  EXPECT_TRUE(tav_prepare_format(&out, tav_kind_object));
  EXPECT_TRUE(prepared);
  EXPECT_EQ(out.kind, tav_kind_object);
  // Asking again for the same kind succeeds; asking for another one fails.
  EXPECT_TRUE(tav_prepare_format(&out, tav_kind_object));
  EXPECT_FALSE(tav_prepare_format(&out, tav_kind_archive));

  tav_file in{};
  in.target = &v;
  in.access = tav_access_read;
  EXPECT_FALSE(tav_prepare_format(&in, tav_kind_object));
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
  // Back to unknown, so that the invalid kind itself is tested and not a mismatch with the kind
  // already set.
  out.kind = tav_kind_unknown;
  EXPECT_FALSE(tav_prepare_format(&out, static_cast<tav_file_kind>(4)));
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
}

TEST(FormatKindName, Names) {
  EXPECT_STREQ(tav_format_kind_name(0), "unknown");
  EXPECT_STREQ(tav_format_kind_name(1), "object");
  EXPECT_STREQ(tav_format_kind_name(2), "archive");
  EXPECT_STREQ(tav_format_kind_name(3), "core");
  // Numbers past the last kind give a fixed name, up to the largest 32-bit value.
  EXPECT_STREQ(tav_format_kind_name(4), "invalid");
  EXPECT_STREQ(tav_format_kind_name(0xffffffffu), "invalid");
}

}  // namespace
