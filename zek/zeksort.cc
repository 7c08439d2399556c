// The orders of SORT_BY_NAME, SORT_BY_ALIGNMENT, their combinations and
// SORT_BY_INIT_PRIORITY.
#include <climits>
#include <cstring>
#include <string_view>

#include "support/char_class.h"
#include "tav/base/tav.h"
#include "zek/zekmisc.h"
#include "zek/zekwild.h"

namespace {

// Compares in 64 bits instead of subtracting, so a small unsigned alignment less a larger one
// cannot wrap. The alignment order swaps the operands: 4 against 2 gives -1, which puts the 4
// first.
int sign_of_difference(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

int by_name(const tav_sect* a, const tav_sect* b) { return std::strcmp(a->sect_name, b->sect_name); }

// Larger alignment first.
int by_alignment(uint32_t a_align, uint32_t b_align) { return sign_of_difference(b_align, a_align); }

// The decimal number that makes up the rest of the name, saturating at
// INT_MAX; -1 when anything but digits follows.
int64_t trailing_number(std::string_view digits) {
  int64_t value = 0;
  for (char c : digits) {
    if (!char_class::is_digit(static_cast<unsigned char>(c))) return -1;
    // The test comes before the multiplication, so value is below INT_MAX there and the product
    // fits in 64 bits. Once saturated, later characters are still checked for being digits.
    if (value < INT_MAX) value = value * 10 + (c - '0');
  }
  return value < INT_MAX ? value : INT_MAX;
}

}  // namespace

// A result of 0 stands for no priority, which is also what a malformed number gives.
int init_priority(const char* name) {
  std::string_view n = name;
  if (n.starts_with(".init_array.") || n.starts_with(".fini_array.")) {
    int64_t number = trailing_number(n.substr(12));
    return number < 0 ? 0 : static_cast<int>(number);
  }
  // Counting down from 65535 puts both naming schemes on one ascending scale: .ctors.65000 gives
  // 535, the same as .init_array.00535.
  if (n.starts_with(".ctors.") || n.starts_with(".dtors.")) {
    int64_t number = trailing_number(n.substr(7));
    return number < 0 ? 0 : static_cast<int>(65535 - number);
  }
  return 0;
}

int compare_section(int kind, const tav_sect* a, uint32_t a_align, const tav_sect* b,
                    uint32_t b_align) {
  switch (kind) {
    case sort_by_name: return by_name(a, b);
    case sort_by_alignment: return by_alignment(a_align, b_align);
    case sort_by_name_alignment: {
      int order = by_name(a, b);
      return order != 0 ? order : by_alignment(a_align, b_align);
    }
    case sort_by_alignment_name: {
      int order = by_alignment(a_align, b_align);
      return order != 0 ? order : by_name(a, b);
    }
    case sort_by_init_priority: {
      int pa = init_priority(a->sect_name);
      int pb = init_priority(b->sect_name);
      // Priorities decide only when both are nonzero and differ; otherwise the names do.
      if (pa != 0 && pb != 0 && pa != pb) return sign_of_difference(pa, pb);
      return by_name(a, b);
    }
    default:
      report_abort("zek/zeksort", __LINE__, "compare_section");
  }
}
