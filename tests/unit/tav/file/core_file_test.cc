/*
 * Tests the core-file queries and the check that a core belongs to a program, on hand-built
 * handles with no file on disk. The fixture copies a real target vector and swaps in stub hooks,
 * so the public calls pass through the target while the answers stay fixed. The generic name
 * comparison sits in the same vector and is reached both through the public call and directly.
 */
#include "tav/file/core_file.h"

#include <gtest/gtest.h>

#include "tav/base/targets.h"
#include "tests/unit/case_name.h"

namespace {

// The hook signature has no room for test data, so the command travels through this global. It
// keeps its value between tests, so a test that depends on it sets it first.
const char* recorded_command = nullptr;

const char* fake_command(tav_file*) { return recorded_command; }
int fake_signal(tav_file*) { return 11; }
int fake_pid(tav_file*) { return 4242; }

class CoreFile : public testing::Test {
 protected:
  void SetUp() override {
    // Work on a copy, so that replacing hooks leaves the shared srec_vec as it was.
    vec_ = srec_vec;
    vec_.core_command = fake_command;
    vec_.core_signal = fake_signal;
    vec_.core_process_id = fake_pid;
    vec_.core_matches_program = _tav_generic_core_matches_program;
    core_.target = &vec_;
    core_.kind = tav_kind_core;
    program_.target = &vec_;
    program_.kind = tav_kind_object;
  }

  target_vector vec_{};
  tav_file core_{};
  tav_file program_{};
};

TEST_F(CoreFile, QueriesNeedACore) {
  recorded_command = "prog";
  EXPECT_STREQ(tav_core_file_command(&core_), "prog");
  EXPECT_EQ(tav_core_file_signal(&core_), 11);
  EXPECT_EQ(tav_core_file_pid(&core_), 4242);

  core_.kind = tav_kind_object;
  // Clear the error, so that the next check proves the refused query set it.
  tav_set_error(tav_err_none);
  EXPECT_EQ(tav_core_file_command(&core_), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
  // A handle that is not a core answers 0, which the stubs' nonzero values cannot be mistaken for.
  EXPECT_EQ(tav_core_file_signal(&core_), 0);
  EXPECT_EQ(tav_core_file_pid(&core_), 0);
}

TEST_F(CoreFile, MatchingNeedsACoreAndAnObject) {
  recorded_command = "prog";
  char path[] = "prog";
  program_.path = path;
  EXPECT_TRUE(tav_core_matches_program(&core_, &program_));

  // The core is still valid here, so the refusal comes from the program's kind alone. The last
  // part swaps the roles.
  program_.kind = tav_kind_archive;
  tav_set_error(tav_err_none);
  EXPECT_FALSE(tav_core_matches_program(&core_, &program_));
  EXPECT_EQ(tav_last_error(), tav_err_format_mismatch);

  program_.kind = tav_kind_object;
  core_.kind = tav_kind_object;
  EXPECT_FALSE(tav_core_matches_program(&core_, &program_));
  EXPECT_EQ(tav_last_error(), tav_err_format_mismatch);
}

struct name_case {
  const char* label;
  const char* command;
  const char* program_path;
  bool matches;
};

class GenericCoreMatch : public CoreFile, public testing::WithParamInterface<name_case> {};

// Directories are ignored and letter case is folded: /usr/bin/prog and build/prog both reduce to
// prog. The suffix still counts, so prog and prog.exe differ.
TEST_P(GenericCoreMatch, ComparesBaseNames) {
  const name_case& c = GetParam();
  recorded_command = c.command;
  program_.path = const_cast<char*>(c.program_path);
  EXPECT_EQ(_tav_generic_core_matches_program(&core_, &program_), c.matches);
}

INSTANTIATE_TEST_SUITE_P(Cases, GenericCoreMatch,
                         testing::Values(name_case{"DirectoriesDiffer", "/usr/bin/prog",
                                                   "build/prog", true},
                                         name_case{"SameName", "prog", "prog", true},
                                         name_case{"CaseIsFolded", "PROG", "dir/prog", true},
                                         name_case{"OtherName", "/bin/prog", "/bin/other", false},
                                         name_case{"SuffixCounts", "prog", "prog.exe", false},
                                         // Nothing to compare: taken as a match.
                                         name_case{"NoRecordedCommand", nullptr, "prog", true},
                                         name_case{"NoProgramPath", "prog", nullptr, true}),
                         name_by_label());

TEST_F(CoreFile, MissingFilesMatch) {
  // A missing handle on either side is treated like a missing name.
  EXPECT_TRUE(_tav_generic_core_matches_program(nullptr, &program_));
  EXPECT_TRUE(_tav_generic_core_matches_program(&core_, nullptr));
}

}  // namespace
