// After the last symbol of an input: hidden-version definitions of a
// regular object take over bare names defined at the same place, and the
// weak data definitions of a shared library find the strong definitions
// they alias.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elflink/elf_link_dynamic.h"
#include "tav/elflink/elf_link_input.h"

// Settles the link-table entries of one input from two lists gathered in its elf_symbol_input,
// `nondefault` and `weaks`. The first pass turns a bare entry into an indirect link to its
// versioned twin, then patches global_sym_entries so that later lookups by symbol index reach the
// versioned entry directly. The second sorts the file's defined non-function entries by place,
// searches them for each weak definition and links a match into a ring through alias_next. That
// field also chains the `weaks` list, so the list is taken apart as the rings are built.
void elf_link_bind_nondefault_versions(elf_symbol_input* in) {
  std::unordered_map<elf_link_sym*, elf_link_sym*> replaced;
  for (elf_link_sym* h : in->nondefault) {
    if (!elf_is_defined(h)) continue;
    const char* name = elf_link_sym_name(h);
    const char* at = std::strchr(name, '@');
    if (at == nullptr) continue;
    std::string base(name, static_cast<size_t>(at - name));
    auto* bare = reinterpret_cast<elf_link_sym*>(
        tav_link_hash_lookup(in->info->link_table, base.c_str(), false, false, false));
    // Kind, value and section must all agree: foo@V1 and foo at different addresses stay separate
    // symbols.
    if (bare == nullptr || bare->root.sym_kind != h->root.sym_kind ||
        bare->root.def_value != h->root.def_value || bare->root.def_section != h->root.def_section)
      continue;
    // The bare entry is hidden while it is still a definition; the next two statements make it a
    // mere link to h.
    elf_link_hide(in->info, bare, true);
    bare->root.sym_kind = link_sym_kind::indirect;
    bare->root.link_target = &h->root;
    elf_link_copy_indirect(in->info, h, bare);
    replaced[bare] = h;
  }
  if (replaced.empty()) return;
  // Slots in global_sym_entries start at first_global: 240 bytes of 24-byte symbols with
  // first_global 4 give 10 - 4 = 6 slots.
  uint64_t count = in->symtab->sh_size / in->backend->class_sizes->sym_size - in->first_global;
  for (uint64_t i = 0; i < count; ++i) {
    auto found = replaced.find(in->data->global_sym_entries[i]);
    if (found != replaced.end()) in->data->global_sym_entries[i] = found->second;
  }
}

namespace {

struct alias_candidate {
  elf_link_sym* entry;
  uint64_t order;  // its symbol index, the last key
};

// Value and section uid must lead, in the same signed order as same_place, or equal_range would
// search an unsorted range. Size comes next so that a backward walk meets the largest entry first.
bool weak_order(const alias_candidate& a, const alias_candidate& b) {
  const link_sym& x = a.entry->root;
  const link_sym& y = b.entry->root;
  auto vx = static_cast<int64_t>(x.def_value);
  auto vy = static_cast<int64_t>(y.def_value);
  if (vx != vy) return vx < vy;
  if (x.def_section->uid != y.def_section->uid) return x.def_section->uid < y.def_section->uid;
  if (a.entry->sym_size != b.entry->sym_size) return a.entry->sym_size < b.entry->sym_size;
  return a.order < b.order;
}

// Joins the weak entry to the ring of its strong alias.
void join_ring(elf_link_sym* weak, elf_link_sym* strong) {
  // With strong S and weak A the ring is S, A, S; adding B gives S, B, A, S. Only the weak side
  // gets is_alias.
  weak->is_alias = 1;
  if (strong->alias_next == nullptr) {
    strong->alias_next = weak;
    weak->alias_next = strong;
  } else {
    weak->alias_next = strong->alias_next;
    strong->alias_next = weak;
  }
}

}  // namespace

bool elf_link_find_weak_aliases(elf_symbol_input* in) {
  elf_link_sym* const end = elf_weak_list_end();
  if (in->weaks == end) return true;
  uint64_t count = in->symtab->sh_size / in->backend->class_sizes->sym_size - in->first_global;
  std::vector<alias_candidate> defined;
  for (uint64_t i = 0; i < count; ++i) {
    elf_link_sym* h = in->data->global_sym_entries[i];
    if (h == nullptr || h->root.sym_kind != link_sym_kind::defined ||
        elf_type_is_function(in->backend, h->elf_type))
      continue;
    defined.push_back({h, i});
  }
  std::sort(defined.begin(), defined.end(), weak_order);

  elf_link_sym* weak = in->weaks;
  // The list head is cleared because the loop below reuses the links that hold the list together.
  in->weaks = end;
  while (weak != end) {
    // Read ahead of join_ring, which overwrites alias_next.
    elf_link_sym* next = weak->alias_next;
    weak->alias_next = nullptr;
    if (elf_is_defined(weak)) {
      alias_candidate key{weak, 0};
      // The run of entries at the weak one's value and section, largest
      // size first.
      auto same_place = [](const alias_candidate& a, const alias_candidate& b) {
        const link_sym& x = a.entry->root;
        const link_sym& y = b.entry->root;
        if (x.def_value != y.def_value)
          return static_cast<int64_t>(x.def_value) < static_cast<int64_t>(y.def_value);
        return x.def_section->uid < y.def_section->uid;
      };
      auto [first, last] = std::equal_range(defined.begin(), defined.end(), key, same_place);
      for (auto it = last; it != first;) {
        --it;
        elf_link_sym* strong = it->entry;
        // An entry can be in both lists; joining it to itself would make a ring of one.
        if (strong == weak) continue;
        join_ring(weak, strong);
        // If just one of the pair has a dynamic index, the other is entered too, so both are
        // dynamic or neither is.
        if ((weak->dyn_index == -1) != (strong->dyn_index == -1)) {
          elf_link_sym* missing = weak->dyn_index == -1 ? weak : strong;
          if (!elf_link_enter_dynsym(in->info, missing)) return false;
        }
        break;
      }
    }
    weak = next;
  }
  return true;
}
