/*
 * Checks that a stream recorded by files_read_note is later found through the identity of the file
 * behind a path, not through the spelling of the path. The record outlives a single test, so both
 * tests start with files_read_clear to drop whatever was noted before them.
 */
#include "support/files_read.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "scratch_dir.h"

namespace {

// A file read is found under any name of it, and only that file.
TEST(FilesRead, FoundByIdentityUnderEveryName) {
  files_read_clear();
  scratch_dir dir;
  std::string read = dir.write("read.ld", "x");
  // The contents equal those of the read file, so a match on size or text would wrongly find this
  // one too.
  std::string other = dir.write("other.ld", "x");
  ASSERT_EQ(link(read.c_str(), (dir / "hard.ld").c_str()), 0);
  ASSERT_EQ(symlink(read.c_str(), (dir / "soft.ld").c_str()), 0);
  FILE* stream = std::fopen(read.c_str(), "r");
  ASSERT_NE(stream, nullptr);
  files_read_note(stream, "read.ld");
  std::fclose(stream);

  for (const std::string& name : {read, dir / "hard.ld", dir / "soft.ld", dir / "./read.ld"}) {
    SCOPED_TRACE(name);
    ASSERT_NE(files_read_find(name.c_str()), nullptr);
    EXPECT_STREQ(files_read_find(name.c_str()), "read.ld");
  }
  EXPECT_EQ(files_read_find(other.c_str()), nullptr);
  EXPECT_EQ(files_read_find((dir / "missing.ld").c_str()), nullptr);
  EXPECT_EQ(files_read_find(nullptr), nullptr);
  files_read_clear();
  EXPECT_EQ(files_read_find(read.c_str()), nullptr);
}

// Devices and pipes are not files a link could replace.
TEST(FilesRead, OnlyOrdinaryFilesAreRecorded) {
  files_read_clear();
  FILE* null_device = std::fopen("/dev/null", "r");
  ASSERT_NE(null_device, nullptr);
  files_read_note(null_device, "/dev/null");
  std::fclose(null_device);
  // A null stream just has to be tolerated here; "none" is not looked up afterwards.
  files_read_note(nullptr, "none");
  EXPECT_EQ(files_read_find("/dev/null"), nullptr);
}

}  // namespace
