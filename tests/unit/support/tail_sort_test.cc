#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../case_name.h"
#include "support/tail_sort.h"

namespace {

// The order by bytes from the end, shorter first at equal tails.
bool reversed_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend(),
                                      [](char x, char y) {
                                        return static_cast<uint8_t>(x) < static_cast<uint8_t>(y);
                                      });
}

// Sorts the strings and gives their input positions in sorted order.
std::vector<size_t> sorted_positions(const std::vector<std::string>& strings) {
  std::vector<tail_sort_key> keys(strings.size());
  std::vector<tail_sort_key> scratch(strings.size());
  std::vector<size_t> positions(strings.size());
  for (size_t i = 0; i < strings.size(); ++i) {
    positions[i] = i;
    keys[i] = {.bytes = reinterpret_cast<const uint8_t*>(strings[i].data()),
               .length = static_cast<uint32_t>(strings[i].size()),
               .cached = 0,
               .item = &positions[i]};
  }
  tail_sort(keys, scratch);
  std::vector<size_t> order;
  for (const tail_sort_key& k : keys) order.push_back(*static_cast<size_t*>(k.item));
  return order;
}

// What a stable comparison sort gives.
std::vector<size_t> expected_positions(const std::vector<std::string>& strings) {
  std::vector<size_t> order(strings.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return reversed_less(strings[a], strings[b]); });
  return order;
}

struct order_case {
  const char* label;
  std::vector<std::string> strings;
  std::vector<size_t> order;  // input positions, sorted
};

const order_case order_cases[] = {
    {"nothing", {}, {}},
    {"one string", {"abc"}, {0}},
    {"last bytes decide", {"xb", "ya", "zc"}, {1, 0, 2}},
    {"tail before the strings it ends", {"foobar", "bar", "ar", "r"}, {3, 2, 1, 0}},
    {"tails of two runs", {"bar", "foobar", "ar", "baz", "az"}, {2, 0, 1, 4, 3}},
    {"empty string first", {"a", "", "b"}, {1, 0, 2}},
    {"equal strings keep their order", {"ab", "b", "ab", "b", "ab"}, {1, 3, 0, 2, 4}},
    {"equal empty strings keep their order", {"", "a", ""}, {0, 2, 1}},
    {"bytes are unsigned", {"a\xff", "a\x01", "a\x80"}, {1, 2, 0}},
    {"a zero byte is a byte", {std::string("a\0", 2), "a", std::string("\0", 1)}, {2, 0, 1}},
    {"first difference from the end decides", {"zab", "aab", "abb"}, {1, 0, 2}},
};

class TailSortOrder : public testing::TestWithParam<order_case> {};

TEST_P(TailSortOrder, GivesTheOrderOfBytesFromTheEnd) {
  const order_case& c = GetParam();
  EXPECT_EQ(sorted_positions(c.strings), c.order);
  EXPECT_EQ(expected_positions(c.strings), c.order);  // the case itself is right
}

INSTANTIATE_TEST_SUITE_P(Cases, TailSortOrder, testing::ValuesIn(order_cases), name_by_label{});

// Sets large enough for the radix passes: few distinct bytes, so that tails
// are shared and strings repeat; zero and 0xff bytes; a long tail that all
// strings share.
struct generated_case {
  const char* label;
  size_t count;
  size_t max_length;
  size_t shared_tail;
};

const generated_case generated_cases[] = {
    {"just above the insertion sort", 25, 4, 0},
    {"hundreds of short strings", 300, 6, 0},
    {"thousands with many repeats", 5000, 3, 0},
    {"thousands of longer strings", 5000, 24, 0},
    {"a long tail shared by all", 400, 8, 300},
};

class TailSortGenerated : public testing::TestWithParam<generated_case> {};

TEST_P(TailSortGenerated, MatchesAStableComparisonSort) {
  const generated_case& c = GetParam();
  std::mt19937 rng(static_cast<uint32_t>(c.count * 31 + c.max_length));
  const char alphabet[] = {'\0', 'a', 'b', '\xff'};
  const std::string tail(c.shared_tail, 'q');
  std::vector<std::string> strings;
  for (size_t i = 0; i < c.count; ++i) {
    std::string s;
    for (size_t n = rng() % (c.max_length + 1); n != 0; --n) s += alphabet[rng() % 4];
    strings.push_back(s + tail);
  }
  EXPECT_EQ(sorted_positions(strings), expected_positions(strings));
}

INSTANTIATE_TEST_SUITE_P(Cases, TailSortGenerated, testing::ValuesIn(generated_cases),
                         name_by_label{});

// Strings that differ only far from their end: the sort walks the shared
// bytes in a loop, not one call deeper per byte.
TEST(TailSort, LongSharedTailsNeedNoDeepRecursion) {
  constexpr size_t count = 40;
  constexpr size_t shared = 100'000;
  std::vector<std::string> strings;
  for (size_t i = 0; i < count; ++i)
    strings.push_back(std::string(1, static_cast<char>('a' + (i * 7) % count)) +
                      std::string(shared, 'x'));
  EXPECT_EQ(sorted_positions(strings), expected_positions(strings));
}

}  // namespace
