/*
 * Checks error texts, file removal limited to regular files, and a process clock, using real files
 * and the real clock.
 */
#include "support/system_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <type_traits>

#include "scratch_dir.h"

namespace {

TEST(ErrnoText, PlatformTextAndFallback) {
  EXPECT_STREQ(errno_text(ENOENT), "No such file or directory");
  EXPECT_STREQ(errno_text(99999), "undocumented error #99999");
  EXPECT_STREQ(errno_text(-4), "undocumented error #-4");
}

TEST(RemoveIfRegularFile, OnlyOrdinaryFilesGo) {
  scratch_dir dir;
  std::string sub = dir / "sub";
  std::filesystem::create_directory(sub);
  // A result of 1 means nothing was removed, whether the path is a directory, is missing or, as
  // below, is a device.
  EXPECT_EQ(remove_if_regular_file(sub.c_str()), 1);
  EXPECT_TRUE(std::filesystem::is_directory(sub));

  std::string missing = dir / "missing";
  EXPECT_EQ(remove_if_regular_file(missing.c_str()), 1);

  std::string file = dir.write("out", "data");
  EXPECT_EQ(remove_if_regular_file(file.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(file));

  EXPECT_EQ(remove_if_regular_file("/dev/null"), 1);
}

TEST(ProcessTime, SixtyFourBitsAndAdvancing) {
  static_assert(std::is_same_v<decltype(process_time_usec()), int64_t>);
  int64_t start = process_time_usec();
  ASSERT_GE(start, 0);
  // The volatile writes cannot be optimised away, so the process keeps working until the clock has
  // moved on by 20000.
  volatile uint64_t sink = 0;
  while (process_time_usec() - start < 20000) sink = sink + 1;
  EXPECT_GE(process_time_usec() - start, 20000);
}

}  // namespace
