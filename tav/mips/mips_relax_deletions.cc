/*
 * Keeps a sorted list of deleted byte ranges, in original offsets, so that offsets can be
 * translated while the contents stay unmoved. Each gap carries the total deleted before it, which
 * lets lookups use binary search. Erasures arrive in current offsets and are mapped back through
 * the gaps already recorded; compaction finally closes them all.
 */
#include "tav/mips/mips_relax_deletions.h"

#include <algorithm>
#include <cstring>

uint64_t relax_deletions::below(uint64_t original) const {
  auto it = std::lower_bound(gaps_.begin(), gaps_.end(), original,
                             [](const gap& g, uint64_t at) { return g.at < at; });
  if (it == gaps_.begin()) return 0;
  --it;
  return it->deleted_before + it->count;
}

// An offset where a gap was closed maps past it: with 4 bytes deleted at 8, current 8 gives 12.
uint64_t relax_deletions::original(uint64_t current) const {
  // A gap's current place, at - deleted_before, ascends with the gaps.
  auto it = std::upper_bound(gaps_.begin(), gaps_.end(), current,
                             [](uint64_t c, const gap& g) { return c < g.at - g.deleted_before; });
  if (it == gaps_.begin()) return current;
  --it;
  return current + it->deleted_before + it->count;
}

uint64_t relax_deletions::within(uint64_t start, uint64_t end) const {
  if (end <= start) return 0;
  uint64_t count = below(end) - below(start);
  auto last = std::lower_bound(gaps_.begin(), gaps_.end(), end,
                               [](const gap& g, uint64_t at) { return g.at < at; });
  if (last != gaps_.begin()) {
    --last;
    // A gap may run past the end; only its part inside counts. For 4..10 and 4 bytes deleted at 8,
    // the count drops from 4 to 2.
    if (last->at >= start && last->count > end - last->at) count -= last->count - (end - last->at);
  }
  return count;
}

std::vector<relax_deletions::piece> relax_deletions::pieces(uint64_t current,
                                                            uint64_t count) const {
  std::vector<piece> out;
  while (count > 0) {
    const uint64_t at = original(current);
    auto next = std::upper_bound(gaps_.begin(), gaps_.end(), at,
                                 [](uint64_t a, const gap& g) { return a < g.at; });
    const uint64_t run = next == gaps_.end() ? count : std::min(count, next->at - at);
    out.push_back({at, run});
    current += run;
    count -= run;
  }
  return out;
}

void relax_deletions::erase(uint64_t current, uint64_t count) {
  // The pieces are original offsets, so they stay valid as gaps are inserted.
  for (const piece& p : pieces(current, count)) {
    auto it = std::lower_bound(gaps_.begin(), gaps_.end(), p.at,
                               [](const gap& g, uint64_t at) { return g.at < at; });
    it = gaps_.insert(it, {p.at, p.count, below(p.at)});
    for (++it; it != gaps_.end(); ++it) it->deleted_before += p.count;
  }
}

// `size` is the original size; bytes past the compacted end are left as they were.
void relax_deletions::compact(uint8_t* contents, uint64_t size) const {
  if (gaps_.empty()) return;
  uint64_t to = gaps_.front().at;
  for (size_t i = 0; i < gaps_.size(); ++i) {
    const uint64_t from = gaps_[i].at + gaps_[i].count;
    const uint64_t until = i + 1 < gaps_.size() ? gaps_[i + 1].at : size;
    std::memmove(contents + to, contents + from, until - from);
    to += until - from;
  }
}

void relax_deletions::move_symbol(uint64_t& value, uint64_t& size, bool odd_isa_bit) const {
  // With the ISA bit kept, a gap starting at the symbol itself would wrongly count as below it.
  const uint64_t start = odd_isa_bit ? value & ~uint64_t{1} : value;
  const uint64_t end = size > UINT64_MAX - start ? UINT64_MAX : start + size;
  size -= within(start, end);
  value -= below(start);
}
