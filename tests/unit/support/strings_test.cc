/*
 * Checks joining strings into a buffer the caller frees, and copying that can be chained.
 */
#include "support/strings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Strings, JoinNew) {
  char* joined = strjoin_new({"a", "bc", "", "d"});
  EXPECT_STREQ(joined, "abcd");
  std::free(joined);
  joined = strjoin_new({});
  EXPECT_STREQ(joined, "");
  std::free(joined);
}

TEST(Strings, CopyToEndReturnsTheTerminator) {
  char buffer[16] = "xxxxxxxxxxxxxxx";
  char* end = copy_string_to_end(buffer, "");
  EXPECT_EQ(end, buffer);
  EXPECT_EQ(buffer[0], '\0');
  // The inner call returns the address of its terminator, where "cde" then starts: 2 + 3 = 5.
  end = copy_string_to_end(copy_string_to_end(buffer, "ab"), "cde");
  EXPECT_EQ(end, buffer + 5);
  EXPECT_STREQ(buffer, "abcde");
}

}  // namespace
