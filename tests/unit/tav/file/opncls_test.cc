/*
 * Exercises the life of a file handle on real files in scratch directories: opening by path or
 * descriptor, writing, closing and freeing. An output that replaces an existing file is written
 * under another path and takes over the name only when the close succeeds, so several tests
 * compare contents and count directory entries before and after. Output tests use a target whose
 * write-out and close results can be made to fail. The last tests cover handle serials and the
 * per-file allocator.
 */
#include "tav/file/opncls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tav/io/cache.h"
#include "tav/base/file_alloc.h"
#include "tav/format/format.h"
#include "tests/unit/tav/file_test_support.h"

namespace {

// Counting entries shows whether a temporary output was left behind.
size_t entries_in(const std::string& dir) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                           std::filesystem::directory_iterator()));
}

// Returns the permission bits, or 0 if stat fails, which matches none of the modes expected here.
uint32_t mode_of(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Sets the umask for one test and puts the old one back.
class scoped_umask {
 public:
  // umask installs the new mask and returns the previous one, so one call does both. The mask
  // belongs to the whole process and would leak into later tests if it were not put back.
  explicit scoped_umask(mode_t mask) : old_(umask(mask)) {}
  ~scoped_umask() { umask(old_); }

 private:
  mode_t old_;
};

struct mode_case {
  const char* mode;
  uint32_t access;
};

// A plus sign gives update access wherever it stands; without one, r reads while w and a both
// write.
TEST(OpenNamed, AccessFollowsTheMode) {
  scratch_dir dir;
  std::string path = dir.write("f", "contents");
  const mode_case cases[] = {
      {"rb", tav_access_read},   {"r+b", tav_access_update}, {"wb", tav_access_write},
      {"ab", tav_access_write},  {"w+", tav_access_update},  {"a+b", tav_access_update},
  };
  for (const mode_case& c : cases) {
    tav_file* file = tav_open_named(path.c_str(), "binary", c.mode, -1);
    ASSERT_NE(file, nullptr) << c.mode;
    EXPECT_EQ(file->access, c.access) << c.mode;
    EXPECT_TRUE(file->was_opened);
    EXPECT_TRUE(file->reopenable);
    // A different pointer with equal text: the handle keeps its own copy of the path.
    EXPECT_NE(file->path, path.c_str());
    EXPECT_STREQ(file->path, path.c_str());
    EXPECT_TRUE(tav_file_finish(file));
  }
}

TEST(OpenNamed, FailuresSetTheErrorAndCloseTheDescriptor) {
  scratch_dir dir;
  EXPECT_EQ(tav_open_for_reading((dir / "missing").c_str(), "binary"), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_os_call);

  std::string path = dir.write("f", "x");
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(tav_open_descriptor_for_update(path.c_str(), "no-such-target", fd), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_unknown_target);
  // The failed open has taken over the descriptor and closed it, so the caller must not close it
  // again.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST(OpenNamed, ADescriptorIsNotReopenable) {
  scratch_dir dir;
  std::string path = dir.write("f", "abc");
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  tav_file* file = tav_open_descriptor_for_update(path.c_str(), "binary", fd);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->access, tav_access_update);
  // Unlike a handle opened by path, as in AccessFollowsTheMode.
  EXPECT_FALSE(file->reopenable);
  char got[3];
  EXPECT_EQ(tav_file_read(got, 3, file), 3);
  EXPECT_TRUE(tav_file_finish(file));
}

TEST(OpenForWriting, ReplacingAFileLeavesItsOtherNamesAlone) {
  scratch_dir dir;
  std::string path = dir.write("a.out", "old contents");
  std::string other_name = dir / "link";
  // A hard link shares the old file's contents, so writing into that file in place would show up
  // under this name too.
  ASSERT_EQ(link(path.c_str(), other_name.c_str()), 0);

  tav_file* out = open_test_output(path);
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(write_text(out, "new"));
  // Flush first, so that the bytes would be visible under the old name if they had been written
  // there.
  ASSERT_EQ(tav_file_flush(out), 0);
  EXPECT_EQ(file_contents(path), "old contents");  // until the output is complete
  EXPECT_STRNE(tav_file_write_path(out), out->path);
  ASSERT_TRUE(tav_file_close(out));

  EXPECT_EQ(file_contents(path), "new");
  EXPECT_EQ(file_contents(other_name), "old contents");
  // Only a.out and link remain, with no temporary file beside them.
  EXPECT_EQ(entries_in(dir.path()), 2u);
}

TEST(OpenForWriting, AnUnfinishedOutputLeavesTheOldFile) {
  scratch_dir dir;
  std::string path = dir.write("a.out", "input bytes");
  // Opening resets both steerable results to true, so a failure has to be set after this call.
  tav_file* out = open_test_output(path);
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(write_text(out, "partial"));

  // Writing out fails: the handle stays and the old file is untouched.
  steerable_target::emit_result = false;
  EXPECT_FALSE(tav_file_close(out));
  EXPECT_EQ(file_contents(path), "input bytes");

  // What the exit handler does after a failed link.
  ASSERT_TRUE(tav_cache_close_every_file());
  // The write path is read from the handle, so this has to come before the handle is freed.
  EXPECT_EQ(std::remove(tav_file_write_path(out)), 0);
  _tav_free_file_object(out);
  EXPECT_EQ(file_contents(path), "input bytes");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(OpenForWriting, ANewPathIsWrittenInPlace) {
  scratch_dir dir;
  std::string path = dir / "fresh";
  tav_file* out = open_test_output(path);
  ASSERT_NE(out, nullptr);
  // With no old file to protect, the output goes straight to its final path.
  EXPECT_STREQ(tav_file_write_path(out), out->path);
  ASSERT_TRUE(write_text(out, "data"));
  ASSERT_TRUE(tav_file_close(out));
  EXPECT_EQ(file_contents(path), "data");
}

struct exec_case {
  mode_t mask;
  uint32_t flags;
  bool existing;
  uint32_t mode;
};

// Under umask 022 a plain file gets 0644, and all three execute bits pass, giving 0755. Under 077
// only the owner's bit passes, giving 0700; under 027 the owner's and group's pass, giving 0750.
TEST(Close, ExecutablesGetTheExecuteBitsTheUmaskAllows) {
  const exec_case cases[] = {
      {022, ff_executable, false, 0755}, {022, ff_dynamic, false, 0755},
      {022, 0, false, 0644},             {077, ff_executable, false, 0700},
      {022, ff_executable, true, 0755},  {027, ff_executable, true, 0750},
  };
  for (const exec_case& c : cases) {
    // Set the mask before anything is created, so that the old file of the existing cases is made
    // under it as well.
    scoped_umask mask(c.mask);
    scratch_dir dir;
    std::string path = c.existing ? dir.write("prog", "old") : dir / "prog";
    tav_file* out = open_test_output(path);
    ASSERT_NE(out, nullptr);
    out->file_flags |= c.flags;
    ASSERT_TRUE(write_text(out, "program"));
    ASSERT_TRUE(tav_file_close(out));
    EXPECT_EQ(mode_of(path), c.mode) << std::oct << c.mask << " " << c.flags << " " << c.existing;
  }
}

TEST(Close, AnUpdatedFileKeepsItsMode) {
  scoped_umask mask(022);
  scratch_dir dir;
  std::string path = dir.write("prog", "old");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  tav_file* file = tav_open_named(path.c_str(), "binary", "r+b", -1);
  ASSERT_NE(file, nullptr);
  file->file_flags |= ff_executable;
  ASSERT_TRUE(tav_file_finish(file));
  // Adding the execute bits that umask 022 allows would have turned 0600 into 0711.
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(Close, AFailingCloseStepKeepsTheFile) {
  scratch_dir dir;
  tav_file* out = open_test_output(dir / "out");
  ASSERT_NE(out, nullptr);
  steerable_target::close_result = false;
  // A failed finish must not free the handle, since the same pointer is finished again below.
  EXPECT_FALSE(tav_file_finish(out));
  steerable_target::close_result = true;
  EXPECT_TRUE(tav_file_finish(out));
}

TEST(FileIds, ReservedIdsCountDownBesideTheOrdinaryOnes) {
  tav_file* a = _tav_new_file_object();
  // The budget covers just the next handle: b gets a negative serial, and c continues right after
  // a as if b had never been made.
  tav_set_reserved_id_budget(1);
  tav_file* b = _tav_new_file_object();
  tav_file* c = _tav_new_file_object();
  ASSERT_TRUE(a && b && c);
  EXPECT_GE(a->serial, 0);
  EXPECT_LT(b->serial, 0);
  EXPECT_EQ(c->serial, a->serial + 1);
  tav_set_reserved_id_budget(1);
  tav_file* d = _tav_new_file_object();
  EXPECT_EQ(d->serial, b->serial - 1);
  for (tav_file* f : {a, b, c, d}) _tav_free_file_object(f);
}

TEST(FileArena, SizesAndRollBack) {
  tav_file* file = _tav_new_file_object();
  ASSERT_NE(file, nullptr);
  auto* first = static_cast<char*>(tav_file_alloc(file, 0));
  auto* second = static_cast<char*>(tav_file_alloc(file, 1));
  ASSERT_TRUE(first && second);
  // A request for 0 bytes still takes 8, so two allocations never share an address.
  EXPECT_EQ(second - first, 8);

  EXPECT_EQ(tav_file_alloc(file, uint64_t{1} << 31), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_out_of_memory);
  // 2^33 times 2^31 is 2^64, which wraps to 0 in 64 bits. Without an overflow check this would
  // pass as a request for no bytes.
  EXPECT_EQ(tav_file_alloc_array(file, uint64_t{1} << 33, uint64_t{1} << 31), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_out_of_memory);

  auto* zeroed = static_cast<uint8_t*>(tav_file_alloc_array_zeroed(file, 10, 100));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(zeroed[i], 0);

  // Rolling back to `second` frees it and everything after, big blocks too.
  void* big = tav_file_alloc(file, 100000);
  ASSERT_NE(big, nullptr);
  tav_file_release_to(file, second);
  // Getting the same address back shows that the released space is used again.
  EXPECT_EQ(tav_file_alloc(file, 16), second);
  _tav_free_file_object(file);
}

}  // namespace
