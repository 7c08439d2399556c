/*
 * Checks allocation wrappers that end the process instead of returning null. The ordinary tests
 * look at block contents and release the blocks with std::free; the death tests ask for impossible
 * sizes in a child process and match its exit status and error text. The fixture prepares the
 * environment that child starts with.
 */
#include "support/checked_alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/exit_cleanup.h"

namespace {

TEST(CheckedAlloc, ZeroSizesGiveUsableBlocks) {
  char* a = static_cast<char*>(checked_malloc(0));
  a[0] = 'x';
  unsigned char* b = static_cast<unsigned char*>(checked_calloc(0, 5));
  // A zero count or size still yields at least one zeroed byte, so reading the first is valid.
  EXPECT_EQ(b[0], 0);
  unsigned char* c = static_cast<unsigned char*>(checked_calloc(7, 0));
  EXPECT_EQ(c[0], 0);
  char* d = static_cast<char*>(checked_realloc(nullptr, 0));
  d[0] = 'y';
  std::free(a);
  std::free(b);
  std::free(c);
  std::free(d);
}

TEST(CheckedAlloc, ReallocKeepsContents) {
  char* block = static_cast<char*>(checked_malloc(4));
  std::memcpy(block, "abc", 4);
  block = static_cast<char*>(checked_realloc(block, 1 << 20));
  EXPECT_STREQ(block, "abc");
  std::free(block);
}

TEST(CheckedAlloc, MemdupPaddedZeroFillsTheRest) {
  const char source[] = {'a', 'b', 'c'};
  unsigned char* block = static_cast<unsigned char*>(checked_memdup_padded(source, 3, 8));
  EXPECT_EQ(std::memcmp(block, "abc\0\0\0\0\0", 8), 0);
  std::free(block);
  // A block smaller than the length copies only what fits.
  block = static_cast<unsigned char*>(checked_memdup_padded(source, 3, 2));
  EXPECT_EQ(std::memcmp(block, "ab", 2), 0);
  std::free(block);
}

TEST(CheckedAlloc, StrdupCopies) {
  char* copy = checked_strdup("zek");
  EXPECT_STREQ(copy, "zek");
  std::free(copy);
}

// The sanitizer build's allocator aborts on absurd sizes unless told to
// return null; the death-test child is started afresh with that option.
class CheckedAllocDeath : public testing::Test {
 protected:
  // The threadsafe style runs the test binary again for the child, and the sanitizer reads its
  // options at startup, so the variable must be set before EXPECT_EXIT.
  void SetUp() override {
    saved_style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* old = std::getenv("ASAN_OPTIONS");
    // Tells an unset variable from an empty one, so that TearDown knows whether to restore or
    // remove it.
    had_options_ = old != nullptr;
    saved_options_ = old ? old : "";
    std::string options = had_options_ ? saved_options_ + ":" : std::string();
    setenv("ASAN_OPTIONS", (options + "allocator_may_return_null=1").c_str(), 1);
  }
  void TearDown() override {
    GTEST_FLAG_SET(death_test_style, saved_style_);
    if (had_options_)
      setenv("ASAN_OPTIONS", saved_options_.c_str(), 1);
    else
      unsetenv("ASAN_OPTIONS");
  }

 private:
  std::string saved_style_;
  std::string saved_options_;
  bool had_options_ = false;
};

// 2 to the power 62 is 4611686018427387904, the number in the messages; it fits size_t, so
// calloc's 2^31 times 2^31 reaches it without overflow.
constexpr size_t absurd_size = size_t{1} << 62;

// The sanitizer may print a warning of its own first: no anchor at the start.

void mark_cleanup_ran() { std::fputs("cleanup ran\n", stderr); }

TEST_F(CheckedAllocDeath, OutOfMemoryWithoutProgramName) {
  EXPECT_EXIT(checked_malloc(absurd_size), testing::ExitedWithCode(1),
              "\nout of memory allocating 4611686018427387904 bytes\n$");
}

TEST_F(CheckedAllocDeath, OutOfMemoryNamesTheProgramAndRunsCleanups) {
  // The name and the clean-up are set inside the child, so other tests do not see them.
  EXPECT_EXIT(
      {
        set_alloc_error_program_name("zek");
        register_exit_cleanup(mark_cleanup_ran);
        checked_realloc(nullptr, absurd_size);
      },
      testing::ExitedWithCode(1),
      "\nzek: out of memory allocating 4611686018427387904 bytes\ncleanup ran\n$");
}

TEST_F(CheckedAllocDeath, CallocReportsTheProduct) {
  EXPECT_EXIT(checked_calloc(size_t{1} << 31, size_t{1} << 31), testing::ExitedWithCode(1),
              "out of memory allocating 4611686018427387904 bytes\n$");
  // SIZE_MAX times 2 does not fit size_t, so the message gives the largest size_t value instead of
  // a wrapped product.
  EXPECT_EXIT(checked_calloc(SIZE_MAX, 2), testing::ExitedWithCode(1),
              "out of memory allocating 18446744073709551615 bytes\n$");
}

// This calls the failure exit directly with no huge request, so it needs no sanitizer option and
// the pattern can be anchored at the start.
TEST(CheckedAllocExit, FailureExitPrintsTheRequestedSize) {
  EXPECT_EXIT(
      {
        set_alloc_error_program_name("zek");
        alloc_failure_exit(1024);
      },
      testing::ExitedWithCode(1), "^\nzek: out of memory allocating 1024 bytes\n$");
}

}  // namespace
