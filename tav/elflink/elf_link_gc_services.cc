// Helpers that the section sweep, the back ends and the final link use on
// relocations and link entries.
#include <algorithm>
#include <vector>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_sections.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/section/section.h"

namespace {

// Answers whether a relocation's symbol was dropped from the link, passes used vtable slots from
// parents to children, and gives global symbols their GOT offsets. The two drop tests read a
// reloc_cookie, and the search by offset moves its cursor forward from call to call. The other two
// functions are link-table walk callbacks that return true throughout, so a walk visits the whole
// table.
bool section_is_dropped(const tav_sect* sect) {
  return sect != nullptr && (sect->kept_section != nullptr || elf_section_discarded(sect));
}

}  // namespace

bool elf_link_reloc_target_dropped(const elf_reloc_rec* rel, const reloc_cookie* cookie) {
  uint64_t index = rel->r_info >> cookie->sym_shift;
  if (index == 0) return true;
  // The range test comes first and keeps local_syms from being read past its end.
  bool global =
      index >= cookie->local_count || elf_st_bind(cookie->local_syms[index].st_info) != STB_LOCAL;
  if (global) {
    // Global entries are counted from ext_sym_offset: with an offset of 10, index 12 is slot 2. An
    // index below the offset wraps round here and is rejected on the next line.
    uint64_t slot = index - cookie->ext_sym_offset;
    if (index < cookie->ext_sym_offset || slot >= cookie->global_count) return false;
    elf_link_sym* entry = cookie->global_entries[slot];
    if (entry == nullptr) return false;
    entry = elf_follow_links(entry);
    if (!elf_is_defined(entry)) return false;
    tav_sect* sect = entry->root.def_section;
    // A definition held by another file means that this file's own copy was not the one chosen.
    return sect->holder_file != cookie->file || section_is_dropped(sect);
  }
  tav_sect* sect = tav_elf_section_of_index(cookie->file, cookie->local_syms[index].st_shndx);
  return section_is_dropped(sect);
}

bool elf_link_reloc_symbol_dropped(uint64_t offset, reloc_cookie* cookie) {
  // The cursor is kept between calls, so offsets must be asked for in rising order. With a bad
  // symbol table that order is not relied on, and each search starts over.
  if (cookie->bad_symtab) cookie->current = cookie->first;
  for (; cookie->current < cookie->end; ++cookie->current) {
    const elf_reloc_rec* rel = cookie->current;
    if (rel->r_offset != offset) {
      if (!cookie->bad_symtab && rel->r_offset > offset) return false;
      continue;
    }
    return elf_link_reloc_target_dropped(rel, cookie);
  }
  return false;
}

bool elf_link_gc_propagate_vtable(link_sym* raw, void*) {
  auto* entry = reinterpret_cast<elf_link_sym*>(raw);
  // The union holds a vtable record just when marks_section is clear, so that flag is tested
  // first.
  auto usable = [](const elf_link_sym* e) {
    return !e->marks_section && e->vtable_or_section.vtable != nullptr;
  };
  auto has_parent = [](const elf_vtable_record* v) {
    return v->parent != nullptr && v->parent != elf_vtable_no_parent();
  };
  // The chain up to the first vtable with nothing left to take, walked from
  // the top; a cycle among the parents ends the chain where it repeats.
  std::vector<elf_link_sym*> chain;
  for (elf_link_sym* e = entry; usable(e);) {
    elf_vtable_record* v = e->vtable_or_section.vtable;
    // Element 0 of used is a marker for a finished vtable, not a slot.
    if (!has_parent(v) || (v->used != nullptr && v->used[0] != 0)) break;
    bool repeated = false;
    for (elf_link_sym* seen : chain) repeated |= seen == e;
    if (repeated) break;
    chain.push_back(e);
    e = v->parent;
  }
  // Ancestors come first, so each child takes over slots its parent has already inherited.
  for (size_t i = chain.size(); i-- > 0;) {
    elf_vtable_record* v = chain[i]->vtable_or_section.vtable;
    elf_link_sym* parent_entry = v->parent;
    if (!usable(parent_entry)) continue;
    const elf_vtable_record* parent = parent_entry->vtable_or_section.vtable;
    // A vtable without a record of its own shares its parent's array; nothing is copied.
    if (v->used == nullptr) {
      v->used = parent->used;
      v->size = parent->size;
      continue;
    }
    v->used[0] = 1;
    if (parent->used == nullptr || !elf_is_defined(chain[i])) continue;
    const elf_backend_hooks* backend =
        tav_elf_file_backend(chain[i]->root.def_section->holder_file);
    uint32_t shift = backend != nullptr ? backend->class_sizes->log2_file_align : 2;
    // Slot k is kept at used[k]. Sizes of 32 and 48 with a shift of 3 give 4 slots, elements 1 to
    // 4.
    uint64_t slots = std::min(parent->size, v->size) >> shift;
    for (uint64_t k = 1; k <= slots; ++k)
      if (parent->used[k] != 0) v->used[k] = 1;
  }
  return true;
}

bool elf_link_gc_assign_got_offset(link_sym* raw, void* data) {
  auto* entry = reinterpret_cast<elf_link_sym*>(raw);
  auto* walk = static_cast<elf_got_offset_walk*>(data);
  // A positive reference count becomes an offset, and anything else becomes -1 for no entry.
  if (entry->got_slot > 0) {
    entry->got_slot = static_cast<int64_t>(walk->offset);
    const elf_backend_hooks* backend = elf_link_output_backend(walk->info);
    walk->offset += backend != nullptr && backend->got_entry_size != nullptr
                        ? backend->got_entry_size(walk->info->output_file)
                        : elf_link_default_got_entry_size(walk->info->output_file);
  } else {
    entry->got_slot = -1;
  }
  return true;
}
