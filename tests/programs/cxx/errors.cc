// Functions that throw, for the main file to catch by base class; guards
// count the destructors that unwinding runs.
#include <cctype>

#include "cxx.h"

namespace {
// Throws exceptions from nested calls and adds up the weights of the guards destroyed on the way
// out. The guards use different powers of ten, so the digits of the total show which scopes ended
// and how often; a normal return counts too.
int destroyed = 0;

struct Guard {
  explicit Guard(int weight) : weight(weight) {}
  ~Guard() { destroyed += weight; }
  int weight;
};
}  // namespace

int guards_destroyed() { return destroyed; }

long parse_number(const std::string& text) {
  Guard g(1);
  if (text.empty()) throw ParseError(text, 0);
  std::size_t i = 0;
  bool negative = text[0] == '-';
  if (negative) i = 1;
  long value = 0;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) throw ParseError(text, i);
    value = value * 10 + (text[i] - '0');
  }
  // A lone '-' skips the loop, so it has to be rejected here, at position 1.
  if (negative && text.size() == 1) throw ParseError(text, 1);
  return negative ? -value : value;
}

long checked_sum(const std::vector<std::string>& items, long limit) {
  Guard g(10);
  long sum = 0;
  for (const std::string& item : items) {
    Guard inner(100);
    // For the items "1" and "x" the second call throws, and the total grows by 10 + 2 * 100 + 2 *
    // 1 = 212.
    sum += parse_number(item);
    if (sum > limit) throw LimitError(sum);
  }
  return sum;
}

[[gnu::noinline]] void throw_int(int v) {
  Guard g(1000);
  throw v;
}

void throw_through(void (*callback)(int), int v) {
  Guard g(10000);
  callback(v);
}

void wrap_and_throw(const std::string& text) {
  try {
    parse_number(text);
  } catch (const AppError& e) {
    throw std::logic_error(std::string("wrapped ") + e.kind() + ": " + e.what());
  }
}
