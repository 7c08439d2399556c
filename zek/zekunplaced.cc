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

#include "tav/section.h"
#include "tav/targets.h"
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
  std::vector<uint32_t> file_ordinals;  // non-decreasing
  std::vector<uint32_t> any;
  std::vector<uint32_t> all;
};

// The unplaced input sections of one name in link order, with the link
// position of each one's file; their kinds are sorted out on first ask.
struct named_unplaced {
  std::vector<tav_sect*> sections;
  std::vector<uint32_t> file_ordinals;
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

void sort_into_kinds(named_unplaced& named, uint64_t (*kind_of)(const tav_sect*)) {
  std::vector<std::pair<uint64_t, size_t>> kinds;  // kind, entry
  for (size_t i = 0; i < named.sections.size(); ++i)
    if (uint64_t kind = kind_of(named.sections[i]); kind != 0) kinds.emplace_back(kind, i);
  std::stable_sort(kinds.begin(), kinds.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t run = 0; run < kinds.size();) {
    kind_suffix& k = named.kinds.emplace_back(
        kind_suffix{.kind = kinds[run].first, .file_ordinals = {}, .any = {}, .all = {}});
    for (; run < kinds.size() && kinds[run].first == k.kind; ++run) {
      size_t i = kinds[run].second;
      k.file_ordinals.push_back(named.file_ordinals[i]);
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

std::vector<unplaced_kind_flags> lang_later_unplaced_flags(const tav_sect* s,
                                                          uint64_t (*kind_of)(const tav_sect*)) {
  if (!placing) return {};
  if (index_of_placement == nullptr) index_of_placement = make_unplaced_index();
  unplaced_index& index = *index_of_placement;
  auto file = index.file_ordinals.find(s->holder_file);
  auto named = index.by_name.find(s->sect_name);
  if (file == index.file_ordinals.end() || named == index.by_name.end()) return {};
  if (!named->second.sorted) sort_into_kinds(named->second, kind_of);
  std::vector<unplaced_kind_flags> later;
  for (const kind_suffix& k : named->second.kinds) {
    auto at = std::upper_bound(k.file_ordinals.begin(), k.file_ordinals.end(), file->second);
    if (at == k.file_ordinals.end()) continue;
    size_t i = static_cast<size_t>(at - k.file_ordinals.begin());
    later.push_back(unplaced_kind_flags{.kind = k.kind, .any = k.any[i], .all = k.all[i]});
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
