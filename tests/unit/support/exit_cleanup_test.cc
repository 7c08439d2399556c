#include "support/exit_cleanup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "scratch_dir.h"

namespace {

template <int N>
void report() {
  std::fprintf(stderr, "%d ", N);
}

template <int... N>
void register_numbered(std::integer_sequence<int, N...>) {
  // A braced list runs the registrations left to right.
  int results[] = {register_exit_cleanup(report<N + 1>)...};
  for (int result : results)
    if (result != 0) std::fputs("registration failed ", stderr);
}

std::string descending_from(int n) {
  std::string text;
  for (int i = n; i >= 1; --i) text += std::to_string(i) + " ";
  return text;
}

// Registrations happen only in the child processes, so the test process
// itself keeps an empty list.
TEST(ExitCleanup, RunInReverseOrderAcrossBlocks) {
  EXPECT_EXIT(
      {
        register_numbered(std::make_integer_sequence<int, 33>());
        exit_with_cleanups(0);
      },
      testing::ExitedWithCode(0), "^" + descending_from(33) + "$");
}

TEST(ExitCleanup, ExitStatusWithoutRegistrations) {
  EXPECT_EXIT(exit_with_cleanups(3), testing::ExitedWithCode(3), "^$");
}

TEST(ExitCleanup, RunExplicitlyRunsEachOnce) {
  EXPECT_EXIT(
      {
        register_numbered(std::make_integer_sequence<int, 2>());
        run_exit_cleanups();
        std::fputs("| ", stderr);
        exit_with_cleanups(5);
      },
      testing::ExitedWithCode(5), "^2 1 \\| $");
}

void exit_again() {
  std::fputs("inner ", stderr);
  exit_with_cleanups(7);
}

// A clean-up that ends the process itself (say, out of memory) does not
// run again, and the older ones still run.
TEST(ExitCleanup, CleanupThatExitsAgain) {
  EXPECT_EXIT(
      {
        register_exit_cleanup(report<1>);
        register_exit_cleanup(exit_again);
        register_exit_cleanup(report<3>);
        exit_with_cleanups(0);
      },
      testing::ExitedWithCode(7), "^3 inner 1 $");
}

// A stop signal removes the registered files that were not forgotten and
// then ends the process itself; forgetting a file without a name (one in
// memory) forgets none of them.
TEST(TemporaryFiles, StopSignalsRemoveThemAndEndTheProcess) {
  for (int stop : {SIGTERM, SIGHUP, SIGINT, SIGPIPE, SIGXFSZ}) {
    SCOPED_TRACE(stop);
    scratch_dir dir;
    std::filesystem::create_directory(dir / "sub");
    const std::string written = dir.write("out.new", "half");
    const std::string nested = dir.write("sub/map.new", "half");
    const std::string finished = dir.write("done.new", "whole");
    EXPECT_EXIT(
        {
          remove_temporaries_on_stop_signals();
          register_temporary_file(written.c_str());
          register_temporary_file(nested.c_str());
          register_temporary_file(finished.c_str());
          forget_temporary_file(finished.c_str());
          forget_temporary_file(nullptr);
          std::raise(stop);
          std::fputs("not stopped", stderr);
          std::exit(0);
        },
        testing::KilledBySignal(stop), "^$");
    EXPECT_FALSE(std::filesystem::exists(written));
    EXPECT_FALSE(std::filesystem::exists(nested));
    EXPECT_TRUE(std::filesystem::exists(finished));
  }
}

// A stop signal that the process was started ignoring stays ignored.
TEST(TemporaryFiles, IgnoredSignalStaysIgnored) {
  scratch_dir dir;
  const std::string written = dir.write("out.new", "half");
  EXPECT_EXIT(
      {
        std::signal(SIGHUP, SIG_IGN);
        remove_temporaries_on_stop_signals();
        register_temporary_file(written.c_str());
        std::raise(SIGHUP);
        std::exit(4);
      },
      testing::ExitedWithCode(4), "^$");
  EXPECT_TRUE(std::filesystem::exists(written));
}

}  // namespace
