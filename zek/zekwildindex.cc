/*
 * Answers wildcard walks from selections made in one pass over the linked inputs, instead of one
 * pass per wildcard. The constructor files each section pattern in a character tree under its
 * literal head. select then follows every section name through that tree and stores the matches as
 * picks of the wildcards whose file tests pass, and walk replays them. A changed end of the input
 * list makes walk select again. Wildcards that name a plain file, or were not given to the
 * constructor, go to walk_wild.
 */
#include "zek/zekwildindex.h"

#include <algorithm>
#include <cstring>

#include "support/shell_pattern.h"
#include "zek/zekinput.h"

namespace {

// The backslash is included because the character after it is escaped, so the pattern's text stops
// being the name's text there.
constexpr const char* pattern_specials = "?*[\\";

// Up to the first character that is special to the shell-pattern matcher.
size_t literal_head_length(const char* pattern) { return std::strcspn(pattern, pattern_specials); }

// Nodes with this many children find them by character in a row of 128
// (the names' characters are ASCII as a rule); the others search their list.
constexpr uint32_t row_children = 6;
constexpr uint32_t row_width = 128;

}  // namespace

wild_index::wild_index(std::span<wild_stmt* const> wilds) {
  // Node 0 is the root and never a child, so index 0 can mean "none" in child, sibling and row
  // slots.
  nodes_.push_back(node{'\0', 0, 0, 0, {}});
  for (wild_stmt* w : wilds) {
    if (slots_.contains(w) || is_plain_file_pattern(w->file_pattern)) continue;
    auto slot = static_cast<uint32_t>(wilds_.size());
    wilds_.push_back(w);
    slots_.emplace(w, slot);
    // A wildcard that can select nothing keeps its slot without entries, so its walks find an
    // empty list and do not fall back to walk_wild.
    if (!may_select_any(w)) continue;
    if (w->section_specs == nullptr) add_entry(slot, nullptr);
    for (section_spec* section_pattern = w->section_specs; section_pattern != nullptr;
         section_pattern = section_pattern->next)
      add_entry(slot, section_pattern);
  }
  make_rows();
  picks_.resize(wilds_.size());
  tested_at_.resize(wilds_.size());
  chosen_.resize(wilds_.size());
}

// Ids grow in script order within a wildcard, which find_claims relies on. ".text.*" is filed
// under ".text." as head, ".a*.b" under ".a" as head_tail with tail ".b", and ".a?b" under ".a" as
// pattern. The tail points into the pattern's own text, which must outlive the index.
void wild_index::add_entry(uint32_t slot, section_spec* section_pattern) {
  auto id = static_cast<uint32_t>(entries_.size());
  const char* name = section_pattern != nullptr ? section_pattern->name : nullptr;
  if (name == nullptr) {
    entries_.push_back({slot, match::any, section_pattern, {}});
    any_.push_back(id);
    return;
  }
  match kind = match::exact;
  size_t head = std::strlen(name);
  std::string_view tail;
  if (is_shell_pattern(name)) {
    head = literal_head_length(name);
    const char* after = name + head + 1;
    if (name[head] != '*')
      kind = match::pattern;
    else if (*after == '\0')
      kind = match::head;
    else if (after[literal_head_length(after)] == '\0')
      kind = match::head_tail, tail = after;
    else
      kind = match::pattern;
  }
  entries_.push_back({slot, kind, section_pattern, tail});
  nodes_[node_for({name, head})].entries.push_back(id);
}

uint32_t wild_index::node_for(std::string_view head) {
  uint32_t n = 0;
  for (char ch : head) {
    uint32_t c = nodes_[n].child;
    while (c != 0 && nodes_[c].ch != ch) c = nodes_[c].sibling;
    if (c == 0) {
      c = static_cast<uint32_t>(nodes_.size());
      // Adding a node can move the whole vector, so nodes are addressed by index and read afresh,
      // never held by reference.
      nodes_.push_back(node{ch, 0, nodes_[n].child, 0, {}});
      nodes_[n].child = c;
    }
    n = c;
  }
  return n;
}

void wild_index::make_rows() {
  for (node& n : nodes_) {
    uint32_t count = 0;
    for (uint32_t c = n.child; c != 0; c = nodes_[c].sibling) ++count;
    if (count < row_children) continue;
    // Stored plus one so that 0 means no row: the second row gets 129 and begins at rows_[128].
    // Children outside ASCII get no place in it, and child searches the list for them.
    n.row = static_cast<uint32_t>(rows_.size()) + 1;
    rows_.resize(rows_.size() + row_width);
    for (uint32_t c = n.child; c != 0; c = nodes_[c].sibling) {
      auto u = static_cast<unsigned char>(nodes_[c].ch);
      if (u < row_width) rows_[n.row - 1 + u] = c;
    }
  }
}

uint32_t wild_index::child(uint32_t n, char ch) const {
  const node& parent = nodes_[n];
  auto u = static_cast<unsigned char>(ch);
  if (parent.row != 0 && u < row_width) return rows_[parent.row - 1 + u];
  uint32_t c = parent.child;
  while (c != 0 && nodes_[c].ch != ch) c = nodes_[c].sibling;
  return c;
}

void wild_index::select() {
  for (std::vector<pick>& p : picks_) p.clear();
  // Input numbers start at 1, so 0 marks a wildcard as not yet tested.
  std::fill(tested_at_.begin(), tested_at_.end(), 0);
  linked_number_ = 0;
  struct visit {
    wild_index* index;
    input_file_stmt* linked;
  };
  for (input_file_stmt* f = linked_file_list; f != nullptr; f = f->next_linked) {
    ++linked_number_;
    visit v{this, f};
    for_each_walked_file(
        f,
        [](input_file_stmt* walked, tav_file* file, void* data) {
          auto* v = static_cast<visit*>(data);
          v->index->select_file(v->linked, walked, file);
        },
        &v);
  }
  selected_tail_ = linked_file_tail;
}

// The wildcard's own file tests go by the linked input, an archive for its
// members; the EXCLUDE_FILE list of a section pattern by the walked file.
void wild_index::select_file(input_file_stmt* linked, input_file_stmt* walked, tav_file* file) {
  size_t position = 0;
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    for (uint32_t id : claims_of(s->sect_name, position++)) {
      const entry& e = entries_[id];
      if (!file_chosen(e.slot, linked)) continue;
      if (e.section_pattern != nullptr && file_excluded(e.section_pattern->exclude_files, walked))
        continue;
      // Picks gather in link order, then section order, then pattern order, the same order in
      // which walk_wild calls back.
      picks_[e.slot].push_back({e.section_pattern, s, walked});
    }
  }
}

// Inputs made alike list the same sections in the same order, so the
// claims of a name are kept by its place in the file's list: the next file
// mostly needs only the name compared.
const std::vector<uint32_t>& wild_index::claims_of(const char* name, size_t position) {
  if (name == nullptr) {
    find_claims(name);
    return claims_;
  }
  if (position >= claims_by_position_.size()) claims_by_position_.resize(position + 1);
  known_name& known = claims_by_position_[position];
  // Claims depend on the name alone and entries are fixed after construction, so they stay usable
  // across files and later selections.
  if (!known.valid || known.name != name) {
    find_claims(name);
    known.name = name;
    known.claims = claims_;
    known.valid = true;
  }
  return known.claims;
}

// The entries whose pattern matches the name, in entry order.
void wild_index::find_claims(const char* name) {
  claims_.clear();
  if (!any_.empty()) claims_.insert(claims_.end(), any_.begin(), any_.end());
  if (name == nullptr) return;
  uint32_t n = 0;
  // At each node the characters before p equal the head of its entries, and p is the rest of the
  // name.
  for (const char* p = name;; ++p) {
    for (uint32_t id : nodes_[n].entries) {
      const entry& e = entries_[id];
      bool matched = false;
      switch (e.kind) {
        case match::any: break;
        case match::exact: matched = *p == '\0'; break;
        case match::head: matched = true; break;
        case match::head_tail: {
          // Testing only the rest keeps head and tail from sharing characters: "ab*bc" does not
          // match "abc", whose rest is "c".
          matched = std::string_view(p).ends_with(e.tail);
          break;
        }
        case match::pattern:
          matched = shell_pattern_match(e.section_pattern->name, name, 0) == 0;
          break;
      }
      if (matched) claims_.push_back(id);
    }
    if (*p == '\0') break;
    n = child(n, *p);
    if (n == 0) break;
  }
  // The tree yields short heads first. With ".text.hot" as id 0 and ".text.*" as id 1, the name
  // ".text.hot" meets 1 before 0, and sorting restores pattern order.
  if (claims_.size() > 1) std::sort(claims_.begin(), claims_.end());
}

bool wild_index::file_chosen(uint32_t slot, const input_file_stmt* linked) {
  // The result is kept for the current linked input, so all members of an archive share one test
  // per wildcard.
  if (tested_at_[slot] != linked_number_) {
    const wild_stmt* w = wilds_[slot];
    tested_at_[slot] = linked_number_;
    chosen_[slot] =
        wild_file_pattern_match(w->file_pattern, linked) && !file_excluded(w->exclude_files, linked);
  }
  return chosen_[slot];
}

void wild_index::walk(wild_stmt* w, wild_callback callback, void* data) {
  auto found = slots_.find(w);
  if (found == slots_.end()) {
    walk_wild(w, callback, data);
    return;
  }
  // Selected at the first walk, and again when inputs have joined the link since.
  if (linked_file_tail != selected_tail_) select();
  // The callback must not add linked inputs and walk this index again, because select would clear
  // the list being read here.
  for (const pick& p : picks_[found->second])
    callback(w, p.section_pattern, p.section, w->file_flag_tests, p.file, data);
}
