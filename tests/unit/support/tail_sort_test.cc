/*
 * Checks tail_sort, which orders strings by their bytes read from the end. The helper sorted
 * builds one key per string, runs the sort and turns the keys back into strings, checking on the
 * way that no key was lost or doubled. Small cases spell out their order by hand, while larger
 * generated sets are compared with a standard library sort that uses reversed_less. Keys point
 * into the caller's strings, which must therefore stay in place until the results are read.
 */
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
  // Reverse iterators make the last byte count first, and a string that is the tail of another
  // sorts before it: "ar", then "bar", then "foobar".
  return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend(),
                                      [](char x, char y) {
                                        // Plain char may be signed, which would put 0x80 before
                                        // 0x01.
                                        return static_cast<uint8_t>(x) < static_cast<uint8_t>(y);
                                      });
}

// Sorts the strings; every key must come out once, carrying its own string.
std::vector<std::string> sorted(const std::vector<std::string>& strings) {
  // Each key's item points at its own string, which is how the result is traced back afterwards.
  // The cast only fits the type of item; the string is just read.
  std::vector<tail_sort_key> keys(strings.size());
  for (size_t i = 0; i < strings.size(); ++i)
    keys[i] = {.bytes = reinterpret_cast<const uint8_t*>(strings[i].data()),
               .length = static_cast<uint32_t>(strings[i].size()),
               .cached = 0,
               .item = const_cast<std::string*>(&strings[i])};
  tail_sort(keys);
  std::vector<bool> seen(strings.size());
  std::vector<std::string> out;
  for (const tail_sort_key& k : keys) {
    const auto* s = static_cast<const std::string*>(k.item);
    // The distance from the first string is the input index. There are as many keys as strings, so
    // if no index comes twice, none is missing.
    const size_t at = static_cast<size_t>(s - strings.data());
    EXPECT_FALSE(seen[at]) << "key " << at << " twice";
    seen[at] = true;
    // Catches a sort that moves some fields of a key without the others.
    EXPECT_EQ(k.bytes, reinterpret_cast<const uint8_t*>(s->data()));
    EXPECT_EQ(k.length, s->size());
    out.push_back(*s);
  }
  return out;
}

std::vector<std::string> expected(std::vector<std::string> strings) {
  // Equal strings cannot be told apart by value, so the comparison does not depend on how
  // tail_sort orders them among themselves.
  std::stable_sort(strings.begin(), strings.end(), reversed_less);
  return strings;
}

struct order_case {
  const char* label;
  std::vector<std::string> strings;
  std::vector<std::string> order;
};

// Strings with a zero byte are built with an explicit length, since a plain literal would end at
// that byte.
const order_case order_cases[] = {
    {"nothing", {}, {}},
    {"one string", {"abc"}, {"abc"}},
    {"last bytes decide", {"xb", "ya", "zc"}, {"ya", "xb", "zc"}},
    {"tail before the strings it ends", {"foobar", "bar", "ar", "r"}, {"r", "ar", "bar", "foobar"}},
    {"tails of two runs",
     {"bar", "foobar", "ar", "baz", "az"},
     {"ar", "bar", "foobar", "az", "baz"}},
    {"empty string first", {"a", "", "b"}, {"", "a", "b"}},
    {"equal strings side by side", {"ab", "b", "ab", "b", "ab"}, {"b", "b", "ab", "ab", "ab"}},
    {"bytes are unsigned", {"a\xff", "a\x01", "a\x80"}, {"a\x01", "a\x80", "a\xff"}},
    {"a zero byte is a byte",
     {std::string("a\0", 2), "a", std::string("\0", 1)},
     {std::string("\0", 1), std::string("a\0", 2), "a"}},
    {"first difference from the end decides", {"zab", "aab", "abb"}, {"aab", "zab", "abb"}},
};

class TailSortOrder : public testing::TestWithParam<order_case> {};

TEST_P(TailSortOrder, GivesTheOrderOfBytesFromTheEnd) {
  const order_case& c = GetParam();
  EXPECT_EQ(sorted(c.strings), c.order);
  EXPECT_EQ(expected(c.strings), c.order);  // the case itself is right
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

TEST_P(TailSortGenerated, MatchesAComparisonSort) {
  const generated_case& c = GetParam();
  // The seed comes from the case itself, for example 25 * 31 + 4 = 779, so each case draws the
  // same strings on every run.
  std::mt19937 rng(static_cast<uint32_t>(c.count * 31 + c.max_length));
  const char alphabet[] = {'\0', 'a', 'b', '\xff'};
  const std::string tail(c.shared_tail, 'q');
  std::vector<std::string> strings;
  for (size_t i = 0; i < c.count; ++i) {
    std::string s;
    // Lengths run from 0 to max_length inclusive. With at most 3 bytes out of 4 values there are
    // only 1 + 4 + 16 + 64 = 85 different strings, so 5000 draws are bound to repeat.
    for (size_t n = rng() % (c.max_length + 1); n != 0; --n) s += alphabet[rng() % 4];
    strings.push_back(s + tail);
  }
  EXPECT_EQ(sorted(strings), expected(strings));
}

INSTANTIATE_TEST_SUITE_P(Cases, TailSortGenerated, testing::ValuesIn(generated_cases),
                         name_by_label{});

// Strings that differ only far from their end: the sort walks the shared
// bytes in a loop, not one call deeper per byte.
TEST(TailSort, LongSharedTailsNeedNoDeepRecursion) {
  // The first byte alone decides the order, after 100000 equal ones. As 7 and 40 share no factor,
  // the 40 first bytes all differ and arrive out of order, with offsets 0, 7, 14, 21, 28, 35, 2
  // and so on. The highest is 97 + 39 = 136, so unsigned comparison matters here too.
  constexpr size_t count = 40;
  constexpr size_t shared = 100'000;
  std::vector<std::string> strings;
  for (size_t i = 0; i < count; ++i)
    strings.push_back(std::string(1, static_cast<char>('a' + (i * 7) % count)) +
                      std::string(shared, 'x'));
  EXPECT_EQ(sorted(strings), expected(strings));
}

}  // namespace
