#include "support/system_helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
  EXPECT_EQ(remove_if_regular_file(sub.c_str()), 1);
  EXPECT_TRUE(std::filesystem::is_directory(sub));

  std::string missing = dir / "missing";
  EXPECT_EQ(remove_if_regular_file(missing.c_str()), 1);

  std::string file = dir.write("out", "data");
  EXPECT_EQ(remove_if_regular_file(file.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(file));

  EXPECT_EQ(remove_if_regular_file("/dev/null"), 1);
}

// The directory is read only in child processes, so each child begins with
// nothing cached.
TEST(CachedWorkingDir, ReadOnceAndKept) {
  scratch_dir dir;
  std::string canonical = std::filesystem::canonical(dir.path()).string();
  EXPECT_EXIT(
      {
        if (chdir(canonical.c_str()) != 0) std::_Exit(2);
        const char* first = cached_working_dir();
        if (first == nullptr || canonical != first) std::_Exit(3);
        if (chdir("/") != 0) std::_Exit(2);
        std::_Exit(cached_working_dir() == first && canonical == first ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
}

TEST(CachedWorkingDir, LongerThanAWindowsPath) {
  scratch_dir dir;
  std::string deep = std::filesystem::canonical(dir.path()).string();
  for (int i = 0; i < 12; ++i) deep += "/" + std::string(40, 'a' + i);
  std::filesystem::create_directories(deep);
  EXPECT_EXIT(
      {
        if (chdir(deep.c_str()) != 0) std::_Exit(2);
        const char* cwd = cached_working_dir();
        std::_Exit(cwd != nullptr && deep == cwd ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ProcessTime, SixtyFourBitsAndAdvancing) {
  static_assert(std::is_same_v<decltype(process_time_usec()), int64_t>);
  int64_t start = process_time_usec();
  ASSERT_GE(start, 0);
  volatile uint64_t sink = 0;
  while (process_time_usec() - start < 20000) sink = sink + 1;
  EXPECT_GE(process_time_usec() - start, 20000);
}

}  // namespace
