#include "tav/text/data_pieces.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/unit/tav/text_format_support.h"

namespace {

struct arrival {
  uint64_t address;
  char tag;
};

// The tags of the pieces in the order the writers take them.
std::string order_of(const std::vector<arrival>& arrivals) {
  memory_output out("srec");
  data_piece_list list{};
  for (const arrival& a : arrivals) {
    const uint8_t byte = static_cast<uint8_t>(a.tag);
    EXPECT_TRUE(_tav_keep_data_piece(out.get(), &list, &byte, a.address, 1));
  }
  std::string tags;
  for (const srec_data_piece* p = _tav_data_pieces_in_order(&list); p != nullptr; p = p->next)
    tags += static_cast<char>(p->bytes[0]);
  const srec_data_piece* last = list.head;
  while (last != nullptr && last->next != nullptr) last = last->next;
  EXPECT_EQ(list.tail, last) << "the tail is the last piece";
  return tags;
}

// A piece goes after the pieces before it when it is not below any of them,
// else before the first piece that is not below it: among pieces of one
// address, those that came below an earlier one go first, the latest first.
TEST(DataPieces, AddressOrderAndTheOrderOfEqualAddresses) {
  struct row {
    const char* what;
    std::vector<arrival> arrivals;
    const char* order;
  };
  const row rows[] = {
      {"rising", {{1, 'a'}, {2, 'b'}, {3, 'c'}}, "abc"},
      {"falling", {{3, 'c'}, {2, 'b'}, {1, 'a'}}, "abc"},
      {"one address, each not below the last", {{5, 'a'}, {5, 'b'}, {5, 'c'}}, "abc"},
      {"one address below a higher piece", {{5, 'a'}, {9, 'x'}, {5, 'b'}}, "bax"},
      {"below twice, then at the highest",
       {{5, 'a'}, {9, 'x'}, {5, 'b'}, {5, 'c'}, {9, 'y'}},
       "cbaxy"},
      {"appended, then below", {{5, 'a'}, {5, 'b'}, {9, 'x'}, {5, 'c'}}, "cabx"},
      {"between others", {{1, 'a'}, {10, 'z'}, {4, 'd'}, {3, 'c'}, {7, 'g'}, {2, 'b'}}, "abcdgz"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(order_of(r.arrivals), r.order);
  }
}

// Sections written in falling address order, each rising within, far above
// many lower pieces: every piece used to walk the list from its head.
TEST(DataPieces, ManyPiecesInFallingOrderAreOrderedOnce) {
  constexpr uint64_t count = 100000;
  memory_output out("srec");
  data_piece_list list{};
  const uint8_t byte = 0;
  for (uint64_t i = 0; i < count; ++i)
    ASSERT_TRUE(_tav_keep_data_piece(out.get(), &list, &byte, i, 1));
  for (uint64_t section = 10; section-- > 0;) {
    for (uint64_t i = 0; i < count / 10; ++i)
      ASSERT_TRUE(
          _tav_keep_data_piece(out.get(), &list, &byte, 0x100000 * (section + 1) + i, 1));
  }
  uint64_t seen = 0;
  uint64_t previous = 0;
  for (const srec_data_piece* p = _tav_data_pieces_in_order(&list); p != nullptr; p = p->next) {
    if (seen++ != 0) ASSERT_LT(previous, p->address);
    previous = p->address;
  }
  EXPECT_EQ(seen, 2 * count);
}

}  // namespace
