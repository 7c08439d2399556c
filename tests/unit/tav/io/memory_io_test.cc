/*
 * Drives output files held in memory through the ordinary write, seek, read and tell calls, and
 * compares the results with the size recorded in the stream behind the file. The fixture gives a
 * new file object its target before switching it to memory, and each fixture test starts from that
 * empty, write-only output. Later tests change the access mode, directly or by reopening, since
 * the same seek grows an output but fails on a readable file. The last test builds a detached
 * object from a template instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/tav/file_test_support.h"
#include "tav/io/tavio.h"

namespace {

class MemoryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    file = _tav_new_file_object();
    ASSERT_NE(file, nullptr);
    file->target = steerable_target::get();
    ASSERT_TRUE(tav_switch_to_memory_output(file));
  }
  void TearDown() override { EXPECT_TRUE(tav_file_finish(file)); }

  uint64_t size() const { return static_cast<memory_file*>(file->stream)->size; }

  // Seeks from the start, then trims the text to the bytes actually read, so a short read shows as
  // a shorter string and a failed one as an empty string. It leaves the file position after the
  // bytes read.
  std::string read_at(int64_t position, uint64_t count) {
    EXPECT_EQ(tav_file_seek(file, position, 0), 0);
    std::string text(count, '?');
    int64_t got = tav_file_read(text.data(), count, file);
    text.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return text;
  }

  tav_file* file = nullptr;
};

TEST_F(MemoryFile, WritesGrowTheContentsAndReadBack) {
  std::string block(129, 'x');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(write_text(file, block.substr(0, 100)));
  ASSERT_TRUE(write_text(file, block.substr(100)));
  EXPECT_EQ(size(), 129u);
  EXPECT_EQ(tav_file_tell(file), 129);
  EXPECT_EQ(read_at(0, 129), block);
  EXPECT_EQ(tav_file_size_by_stat(file), 129u);

  // An overwrite inside the contents keeps the size.
  ASSERT_EQ(tav_file_seek(file, 10, 0), 0);
  ASSERT_TRUE(write_text(file, "XYZ"));
  EXPECT_EQ(size(), 129u);
  // Offsets 9 and 13 still hold 'j' and 'n', so the five bytes are "jXYZn".
  EXPECT_EQ(read_at(9, 5), block.substr(9, 1) + "XYZ" + block.substr(13, 1));
}

TEST_F(MemoryFile, SeekPastTheEndOfAnOutputGrowsItWithZeros) {
  ASSERT_TRUE(write_text(file, "head"));
  ASSERT_EQ(tav_file_seek(file, 1000, 0), 0);
  // The seek alone grows the contents, before anything is written there. The gap from 4 to 1000 is
  // the 996 zeros expected below.
  EXPECT_EQ(size(), 1000u);
  ASSERT_TRUE(write_text(file, "tail"));
  EXPECT_EQ(size(), 1004u);
  EXPECT_EQ(read_at(0, 1004), "head" + std::string(996, '\0') + "tail");
}

TEST_F(MemoryFile, ReadPastTheEndIsShort) {
  ASSERT_TRUE(write_text(file, "0123456789"));
  // Ten bytes are asked for at offset 6 of 10, so four come back and the position stops at 10.
  EXPECT_EQ(read_at(6, 10), "6789");
  EXPECT_EQ(tav_last_error(), tav_err_truncated);
  EXPECT_EQ(tav_file_tell(file), 10);
  EXPECT_EQ(read_at(10, 1), "");
}

TEST_F(MemoryFile, SeekPastTheEndOfAReadableFileStopsAtTheEnd) {
  ASSERT_TRUE(write_text(file, "0123456789"));
  // Setting the access by hand keeps the stream and its contents, and leaves the mode as the one
  // difference from the growing case.
  file->access = tav_access_read;
  EXPECT_EQ(tav_file_seek(file, 11, 0), -1);
  EXPECT_EQ(tav_last_error(), tav_err_truncated);
  EXPECT_EQ(tav_file_tell(file), 10);
  EXPECT_EQ(size(), 10u);
}

TEST_F(MemoryFile, NegativeTargetFailsAndRewinds) {
  ASSERT_TRUE(write_text(file, "0123456789"));
  // Whence 1 counts from the current position: 10 - 11 is -1, before the start. The position
  // becomes 0, so the next relative seek of 4 lands on 4.
  EXPECT_EQ(tav_file_seek(file, -11, 1), -1);
  EXPECT_EQ(tav_file_tell(file), 0);
  EXPECT_EQ(tav_file_seek(file, 4, 1), 0);
  EXPECT_EQ(tav_file_tell(file), 4);
}

TEST_F(MemoryFile, OnlyAFreshFileSwitchesToMemory) {
  EXPECT_FALSE(tav_switch_to_memory_output(file));
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
}

TEST_F(MemoryFile, AWrittenFileReopensForReading) {
  file->kind = tav_kind_object;
  ASSERT_TRUE(write_text(file, "contents"));
  ASSERT_TRUE(tav_reopen_memory_for_reading(file));
  EXPECT_EQ(file->access, tav_access_read);
  EXPECT_TRUE(file->target_guessed);
  EXPECT_EQ(file->section_total, 0u);

  // The formats recognition tried have read the file; its data are intact.
  char got[8];
  ASSERT_EQ(tav_file_seek(file, 0, 0), 0);
  ASSERT_EQ(tav_file_read(got, 8, file), 8);
  EXPECT_EQ(std::string(got, 8), "contents");
  EXPECT_EQ(tav_file_seek(file, 9, 0), -1);  // no longer grows
  // Only a write-only in-memory file can be reopened.
  EXPECT_FALSE(tav_reopen_memory_for_reading(file));
  EXPECT_EQ(tav_last_error(), tav_err_not_supported);
}

TEST_F(MemoryFile, AFailedWriteOutKeepsTheOutput) {
  file->kind = tav_kind_object;
  steerable_target::emit_result = false;
  EXPECT_FALSE(tav_reopen_memory_for_reading(file));
  EXPECT_EQ(file->access, tav_access_write);
}

TEST(DetachedObject, TakesTheTemplatesTargetAndIsAnObject) {
  tav_file* templ = _tav_new_file_object();
  ASSERT_NE(templ, nullptr);
  templ->target = steerable_target::get();
  tav_file* dummy = tav_new_detached_object("dummy (symbol from plugin)", templ);
  ASSERT_NE(dummy, nullptr);
  EXPECT_EQ(dummy->target, templ->target);
  EXPECT_EQ(dummy->kind, tav_kind_object);
  EXPECT_EQ(dummy->access, tav_access_none);
  EXPECT_STREQ(dummy->path, "dummy (symbol from plugin)");
  EXPECT_TRUE(tav_switch_to_memory_output(dummy));
  EXPECT_TRUE(tav_file_finish(dummy));
  // The template never got a stream here, so it is freed directly instead of being finished like
  // the dummy.
  _tav_free_file_object(templ);
}

}  // namespace
