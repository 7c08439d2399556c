// Input sections that no wildcard placed: symbols-only inputs, discarded
// sections, commons and orphans, which the emulation places first and the
// layout otherwise puts into a statement of their own name.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "zek/zekctx.h"
#include "zek/zekemul.h"
#include "zek/zekexp.h"
#include "zek/zekinput.h"
#include "zek/zeklayout.h"
#include "zek/zekmisc.h"
#include "zek/zekoutsect.h"
#include "zek/zektoken.h"
#include "zek/zekwild.h"

namespace {

// The sections of one kind in a name's list, with suffix folds of their
// flags: `any[i]` and `all[i]` are the OR and the AND from entry i on.
struct kind_suffix {
  uint64_t kind;
  std::vector<uint32_t> entries;  // positions in the name's list, increasing
  std::vector<uint32_t> any;
  std::vector<uint32_t> all;
};

// Which sections of its own file count after an entry, in a file with two
// or more unplaced ones of its name: those its file's section table finds
// after it, less those the placement has passed (before it in the file).
// That is all the file's entries after it, none of them, or some, which
// the asker looks up itself.
enum class own_later : uint8_t { none, all, some };

// The unplaced input sections of one name in link order, with the link
// position of each one's file; kinds and own later sections are sorted out
// on first ask.
struct named_unplaced {
  std::vector<tav_sect*> sections;
  std::vector<uint32_t> file_ordinals;
  std::vector<own_later> own;                              // per entry
  std::unordered_map<const tav_sect*, uint32_t> entry_of;  // in files with two or more
  std::vector<kind_suffix> kinds;
  bool sorted = false;
};

// Made by the first ask during a placement, so that a name's later
// sections are found without a lookup in every later input.
struct unplaced_index {
  std::unordered_map<std::string_view, named_unplaced> by_name;
  std::unordered_map<const tav_file*, uint32_t> file_ordinals;  // files with unplaced sections
};

bool placing;
std::unique_ptr<unplaced_index> index_of_placement;

std::unique_ptr<unplaced_index> make_unplaced_index() {
  auto index = std::make_unique<unplaced_index>();
  uint32_t ordinal = 0;
  for (tav_file* f = link_ctx.input_files; f != nullptr;
       f = static_cast<tav_file*>(f->link_slot), ++ordinal) {
    for (tav_sect* s = f->first_section; s != nullptr; s = s->next_sect) {
      if (s->out_section != nullptr) continue;
      index->file_ordinals.emplace(f, ordinal);
      named_unplaced& named = index->by_name[s->sect_name];
      named.sections.push_back(s);
      named.file_ordinals.push_back(ordinal);
    }
  }
  return index;
}

// The own later sections of entries [lo, hi), one file's, from the order
// in which its table finds the sections of their name.
void sort_own_later(named_unplaced& named, size_t lo, size_t hi) {
  tav_sect* head = named.sections[lo];
  std::unordered_map<const tav_sect*, uint32_t> found_at;
  uint32_t next = 0;
  for (tav_sect* t = tav_find_section_named(head->holder_file, head->sect_name); t != nullptr;
       t = tav_find_next_section_named(nullptr, t))
    found_at.emplace(t, next++);
  // From the file's last entry back, with the least and the greatest place
  // at which the table finds the entries after the one at hand.
  uint32_t least = UINT32_MAX, greatest = 0;
  bool all_found = true;
  for (size_t i = hi; i-- > lo;) {
    tav_sect* entry = named.sections[i];
    named.entry_of.emplace(entry, static_cast<uint32_t>(i));
    auto at = found_at.find(entry);
    all_found = all_found && at != found_at.end();
    if (!all_found) {
      named.own[i] = own_later::some;
      continue;
    }
    const uint32_t place = at->second;
    if (i + 1 == hi || greatest < place)
      named.own[i] = own_later::none;
    else if (least > place)
      named.own[i] = own_later::all;
    else
      named.own[i] = own_later::some;
    least = std::min(least, place);
    greatest = std::max(greatest, place);
  }
}

void sort_named(named_unplaced& named, uint64_t (*kind_of)(const tav_sect*)) {
  const size_t total = named.sections.size();
  named.own.assign(total, own_later::none);
  for (size_t lo = 0, hi; lo < total; lo = hi) {
    for (hi = lo + 1; hi < total && named.file_ordinals[hi] == named.file_ordinals[lo];) ++hi;
    if (hi - lo > 1) sort_own_later(named, lo, hi);
  }

  std::vector<std::pair<uint64_t, uint32_t>> kinds;  // kind, entry
  for (uint32_t i = 0; i < total; ++i)
    if (uint64_t kind = kind_of(named.sections[i]); kind != 0) kinds.emplace_back(kind, i);
  auto by_kind = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(kinds.begin(), kinds.end(), by_kind))
    std::stable_sort(kinds.begin(), kinds.end(), by_kind);
  for (size_t run = 0; run < kinds.size();) {
    kind_suffix& k = named.kinds.emplace_back(
        kind_suffix{.kind = kinds[run].first, .entries = {}, .any = {}, .all = {}});
    for (; run < kinds.size() && kinds[run].first == k.kind; ++run) {
      uint32_t i = kinds[run].second;
      k.entries.push_back(i);
      k.any.push_back(named.sections[i]->sect_flags);
      k.all.push_back(named.sections[i]->sect_flags);
    }
    for (size_t i = k.any.size() - 1; i-- > 0;) {
      k.any[i] |= k.any[i + 1];
      k.all[i] &= k.all[i + 1];
    }
  }
  named.sorted = true;
}

bool is_symbols_only_input(const tav_file* f) {
  const auto* s = static_cast<const input_file_stmt*>(f->client_data);
  return s != nullptr && (s->flags & input_just_syms) != 0;
}

bool matches_unique_pattern(const char* name) {
  for (const unique_pattern_node* p = unique_patterns; p != nullptr; p = p->next)
    if (name_match(p->pattern, name) == 0) return true;
  return false;
}

void attach(tav_sect* s, out_sect_stmt* os) {
  lang_attach_input_section(&os->children, s, nullptr, os);
}

// A statement made for an orphan gets address 0 where addresses mean
// nothing.
out_sect_stmt* orphan_stmt(const char* name, int constraint, const tav_sect* s) {
  out_sect_stmt* os = lang_find_out_sect_stmt(name, constraint, true);
  if (os->addr_tree == nullptr &&
      (link_is_relocatable(link_ctx) || (s->sect_flags & (sf_alloc | sf_load)) == 0))
    os->addr_tree = xpr_make_int(0);
  return os;
}

void place_common(tav_sect* s) {
  if (link_is_relocatable(link_ctx) && !link_opts.force_common_alloc) return;
  out_sect_stmt* os = common_out_stmt;
  if (os == nullptr) os = lang_find_out_sect_stmt(".bss", 0, true);
  attach(s, os);
}

void place_orphan(tav_sect* s) {
  const char* name = s->sect_name;
  if (link_opts.orphan_handling == orphan_mode::discard) {
    attach(s, orphan_stmt("/DISCARD/", 0, s));
    return;
  }
  if (link_opts.orphan_handling == orphan_mode::error)
    report_error(zek_tr("%X%P: error: unplaced orphan section `%pA' from `%pB'\n"), s,
                 s->holder_file);
  int constraint = link_opts.unique_orphans || matches_unique_pattern(name) ? tok::SPECIAL : 0;
  out_sect_stmt* os = emu_orphan_placer(s, name, constraint);
  if (os == nullptr) {
    os = orphan_stmt(name, constraint, s);
    attach(s, os);
  }
  if (link_opts.orphan_handling == orphan_mode::warn)
    report_error(zek_tr("%P: warning: orphan section `%pA' from `%pB' being placed in section "
                        "`%s'\n"),
                 s, s->holder_file, os->name);
}

}  // namespace

later_unplaced lang_later_unplaced_flags(const tav_sect* s,
                                         uint64_t (*kind_of)(const tav_sect*)) {
  if (!placing) return {.kinds = {}, .own_file_left = true};
  if (index_of_placement == nullptr) index_of_placement = make_unplaced_index();
  unplaced_index& index = *index_of_placement;
  auto file = index.file_ordinals.find(s->holder_file);
  auto found = index.by_name.find(s->sect_name);
  if (file == index.file_ordinals.end() || found == index.by_name.end())
    return {.kinds = {}, .own_file_left = true};
  named_unplaced& named = found->second;
  if (!named.sorted) sort_named(named, kind_of);

  // From the entry after `s` when all of its file's later entries count,
  // else from the file's end.
  const std::vector<uint32_t>& ordinals = named.file_ordinals;
  auto lo = std::lower_bound(ordinals.begin(), ordinals.end(), file->second) - ordinals.begin();
  auto hi = std::upper_bound(ordinals.begin(), ordinals.end(), file->second) - ordinals.begin();
  later_unplaced later{.kinds = {}, .own_file_left = false};
  size_t from = static_cast<size_t>(hi);
  if (hi - lo > 1) {
    auto entry = named.entry_of.find(s);
    own_later own = entry != named.entry_of.end() ? named.own[entry->second] : own_later::some;
    if (own == own_later::all) from = entry->second + size_t{1};
    later.own_file_left = own == own_later::some;
  } else if (lo == hi || named.sections[static_cast<size_t>(lo)] != s) {
    later.own_file_left = true;
  }
  for (const kind_suffix& k : named.kinds) {
    auto at = std::lower_bound(k.entries.begin(), k.entries.end(), from);
    if (at == k.entries.end()) continue;
    size_t i = static_cast<size_t>(at - k.entries.begin());
    later.kinds.push_back(unplaced_kind_flags{.kind = k.kind, .any = k.any[i], .all = k.all[i]});
  }
  return later;
}

void lang_place_unplaced_sections() {
  struct placement_scope {
    placement_scope() { placing = true; }
    ~placement_scope() {
      placing = false;
      index_of_placement.reset();
    }
  } scope;
  for (tav_file* f = link_ctx.input_files; f != nullptr; f = static_cast<tav_file*>(f->link_slot)) {
    for (tav_sect* s = f->first_section; s != nullptr; s = s->next_sect) {
      if (s->out_section != nullptr) continue;
      if (is_symbols_only_input(f))
        f->target->link_symbols_only(s, &link_ctx);
      else if (lang_discard_decision(s->sect_flags))
        s->out_section = tav_abs_section;
      else if (std::strcmp(s->sect_name, "COMMON") == 0)
        place_common(s);
      else
        place_orphan(s);
    }
  }
}
