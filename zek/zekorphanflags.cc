// The neighbour an orphan section is placed after: the last statement whose
// section flags resemble the orphan's, by rules per kind of section.
#include "tav/base/tav.h"
#include "zek/zekctx.h"
#include "zek/zekorphan.h"
#include "zek/zekoutsect.h"

namespace {

constexpr uint32_t alloc_code = sf_alloc | sf_code;
constexpr uint32_t alloc_read_only = sf_alloc | sf_read_only;
constexpr uint32_t alloc_thread_local = sf_alloc | sf_thread_local;
constexpr uint32_t alloc_small_data = sf_alloc | sf_small_data;
constexpr uint32_t alloc_contents = sf_alloc | sf_has_contents;
constexpr uint32_t loaded_contents = sf_alloc | sf_load | sf_has_contents;

constexpr uint32_t exact_mask = sf_alloc | sf_load | sf_read_only | sf_code | sf_has_contents |
                                sf_thread_local | sf_small_data;
// Code is compared without the read-only bit: 0x40051b less 0x8 leaves 0x400513, so writable and
// read-only code can be neighbours.
constexpr uint32_t code_mask = exact_mask & ~sf_read_only;
constexpr uint32_t read_only_mask = sf_alloc | sf_load | sf_read_only | sf_has_contents;
constexpr uint32_t small_data_mask = sf_alloc | sf_load | sf_has_contents | sf_thread_local;
constexpr uint32_t contents_mask = small_data_mask | sf_small_data;
static_assert(exact_mask == 0x40051b && code_mask == 0x400513 && read_only_mask == 0x10b &&
              small_data_mask == 0x503 && contents_mask == 0x400503);

// `flags` is passed separately and may differ from the flags on `s`; the tests of the orphan's
// load, contents and debugging bits by kind read `s->sect_flags` instead.
struct flag_search {
  tav_sect* s;
  uint32_t flags;
  out_sect_match_fn match;
};

uint32_t flags_of(const out_sect_stmt* os) {
  return os->section != nullptr ? os->section->sect_flags : os->flags;
}

bool equal_in(uint32_t a, uint32_t b, uint32_t mask) { return ((a ^ b) & mask) == 0; }

// The match function compares real sections, so a statement that has none yet is judged on its
// flags alone.
bool passes(const flag_search& q, const out_sect_stmt* os) {
  if (q.match == nullptr || os->section == nullptr) return true;
  return q.match(link_ctx.output_file, os->section, q.s->holder_file, q.s);
}

// The last statement after "*ABS*" that passes the match test and whose
// flags `fits` accepts.
template <typename Fits>
out_sect_stmt* last_fitting(const flag_search& q, Fits fits) {
  out_sect_stmt* found = nullptr;
  for (out_sect_stmt* os = abs_out_stmt->next_out; os != nullptr; os = os->next_out)
    if (passes(q, os) && fits(flags_of(os))) found = os;
  return found;
}

// Thread-local data goes after the last thread-local section that is
// loaded when the orphan is, else after the last loaded section before
// them.
out_sect_stmt* thread_local_neighbour(const flag_search& q) {
  out_sect_stmt* candidate = nullptr;
  bool in_thread_local = false;
  for (out_sect_stmt* os = abs_out_stmt->next_out; os != nullptr; os = os->next_out) {
    uint32_t f = flags_of(os);
    if ((f & alloc_thread_local) == alloc_thread_local) {
      // With .data, .tdata (loaded), .tbss (not loaded) and .bss in that order, a loaded orphan
      // stops here and goes after .tdata, while an unloaded one runs on and goes after .tbss.
      if ((f & sf_load) == 0 && (q.s->sect_flags & sf_load) != 0) return candidate;
      candidate = os;
      in_thread_local = true;
    } else if (in_thread_local) {
      return candidate;
    } else if ((f & loaded_contents) == loaded_contents) {
      candidate = os;
    }
  }
  return candidate;
}

// The order of the tests matters, since one section can satisfy several: read-only code must meet
// the code rule before the read-only one. The first rule that applies decides, and if it finds
// nothing no weaker rule is tried.
out_sect_stmt* best_by_kind(const flag_search& q) {
  uint32_t flags = q.flags;
  if ((flags & alloc_code) == alloc_code)
    return last_fitting(q, [&](uint32_t f) { return equal_in(f, flags, code_mask); });
  if ((flags & alloc_read_only) == alloc_read_only) {
    // A small-data orphan may follow small or ordinary read-only data, but an ordinary one never
    // follows small data.
    return last_fitting(q, [&](uint32_t f) {
      return equal_in(f, flags, read_only_mask | sf_small_data) ||
             (equal_in(f, flags, read_only_mask) && (f & sf_small_data) == 0);
    });
  }
  // With a match function set, thread-local orphans go on to the rules below, where the small-data
  // and contents masks still compare the thread-local bit.
  if ((flags & alloc_thread_local) == alloc_thread_local && q.match == nullptr)
    return thread_local_neighbour(q);
  if ((flags & alloc_small_data) == alloc_small_data) {
    return last_fitting(q, [&](uint32_t f) {
      return equal_in(f, flags, small_data_mask) ||
             ((f & sf_small_data) != 0 && (q.s->sect_flags & sf_has_contents) == 0);
    });
  }
  if ((flags & alloc_contents) == alloc_contents)
    return last_fitting(q, [&](uint32_t f) { return equal_in(f, flags, contents_mask); });
  if ((flags & sf_alloc) == 0 && q.match == nullptr) {
    return last_fitting(
        q, [&](uint32_t f) { return equal_in(f, q.s->sect_flags, sf_debugging); });
  }
  // Allocated sections without contents, such as .bss, end up here, and only the alloc bit has to
  // agree.
  return last_fitting(q, [&](uint32_t f) { return equal_in(f, flags, sf_alloc); });
}

}  // namespace

// Tries an exact fit, then the rule by kind, and repeats both without `match` only if neither
// found a statement. `*exact` is written by the first step alone and is otherwise left as the
// caller set it.
out_sect_stmt* lang_best_out_sect_for_flags(tav_sect* s, uint32_t flags, out_sect_stmt** exact,
                                            out_sect_match_fn match) {
  flag_search q{s, flags, match};
  auto exact_fit = [&](uint32_t f) { return equal_in(f, flags, exact_mask); };
  out_sect_stmt* found = last_fitting(q, exact_fit);
  if (found != nullptr) {
    if (exact != nullptr) *exact = found;
    return found;
  }
  found = best_by_kind(q);
  if (found != nullptr || match == nullptr) return found;
  // Clearing `match` also opens the thread-local and debugging rules, which are skipped while it
  // is set.
  q.match = nullptr;
  found = last_fitting(q, exact_fit);
  return found != nullptr ? found : best_by_kind(q);
}
