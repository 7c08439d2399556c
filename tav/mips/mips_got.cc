/*
 * Collects the GOT entries and page uses that relocations ask for, counts them, and turns the
 * counts into slot indexes, section sizes and dynamic symbol numbers. The scan puts requests into
 * one master record, while each input logs what it used. Layout settles the symbols' GOT areas,
 * then resolves and counts the master; if the result fits the reach, the inputs share it.
 * Otherwise the logs are replayed into per-input records, which are merged into a primary GOT and
 * a chain of secondary ones. Dynamic symbols are numbered after layout, because the numbering
 * reads the areas and counts that layout leaves behind.
 */
#include "tav/mips/mips_got.h"

#include <algorithm>
#include <cstring>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_sections.h"
#include "tav/elflink/elf_link_dynamic.h"
#include "tav/base/file_alloc.h"
#include "tav/link/merge.h"
#include "tav/mips/mips_dyn_relocs.h"
#include "tav/mips/mips_sect_hooks.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace {

constexpr uint32_t got_section_flags =
    sf_alloc | sf_load | sf_has_contents | sf_in_memory | sf_linker_created;
constexpr uint32_t rel_dyn_flags = got_section_flags | sf_read_only;
constexpr uint64_t got_elf_flags = SHF_MIPS_GPREL | 0x3;  // GP-relative, writable, allocated

// An owner together with a negative index means that target.sym is in use; entries of local
// symbols carry a symbol index and target.address instead.
bool is_global_entry(const mips_got_slot* e) { return e->owner != nullptr && e->sym_index < 0; }

bool indirect_or_warning(const mips_link_sym* s) {
  link_sym_kind k = s->elf.root.sym_kind;
  return k == link_sym_kind::indirect || k == link_sym_kind::warning;
}

bool defined_in_section(const mips_link_sym* s) {
  return elf_is_defined(&s->elf) && s->elf.root.def_section != nullptr;
}

mips_link_sym_table* table_of(link_context* info) { return mips_link_table_of(info); }

}  // namespace

// Finds the place for key and reports in *found what is there already. When *found comes back null
// the caller must store its entry in the returned slot. A null return means that memory ran out,
// with the error set.
void** mips_insert_slot(open_hash_table* table, const void* key, void** found) {
  void** slot = ohash_find_slot(table, key, ohash_op::insert);
  if (slot == nullptr) {
    tav_set_error(tav_err_out_of_memory);
    return nullptr;
  }
  *found = *slot == ohash_deleted_slot() ? nullptr : *slot;
  return slot;
}

// Has the same contract as mips_insert_slot, with the hash and comparison named directly.
// Per-input tables are filled through mips_insert_slot and then merged into through this function,
// so the tables' own hash and equality must agree with the ones used here.
void** mips_insert_got_slot(open_hash_table* table, const mips_got_slot* key,
                            mips_got_slot** found) {
  void** slot = ohash_find_slot_with(
      table, key, mips_got_slot_hash_of(key), ohash_op::insert, [](const void* entry, const void* k) {
        return mips_got_slot_same(static_cast<const mips_got_slot*>(entry),
                                  static_cast<const mips_got_slot*>(k));
      });
  if (slot == nullptr) {
    tav_set_error(tav_err_out_of_memory);
    return nullptr;
  }
  *found = *slot == ohash_deleted_slot() ? nullptr : static_cast<mips_got_slot*>(*slot);
  return slot;
}

uint32_t mips_got_entry_size(const tav_file* output) {
  return tav_file_class_bits(output) == 64 ? 8 : 4;
}

// General dynamic and local dynamic entries take a pair of slots, module and offset, and initial
// exec takes one. Kind 0 is an ordinary entry, which has no TLS slots; a kind beyond the array is
// a fatal internal error.
uint32_t mips_tls_got_entries(uint8_t kind) {
  constexpr uint32_t slots[] = {0, 2, 2, 1};
  if (kind > 3) _tav_fatal_internal_error(__FILE__, __LINE__, "mips_tls_got_entries");
  return slots[kind];
}

// The MIPS16 and microMIPS forms map to the same kind as the standard ones, so compressed and
// standard code can share an entry. A result of 0 means an ordinary, non-TLS entry to the callers.
uint8_t mips_elf_tls_kind_of_reloc(uint32_t r_type) {
  switch (r_type) {
    case R_MIPS_TLS_GD: case R_MIPS16_TLS_GD: case R_MICROMIPS_TLS_GD:
      return static_cast<uint8_t>(mips_tls_kind::gd);
    case R_MIPS_TLS_LDM: case R_MIPS16_TLS_LDM: case R_MICROMIPS_TLS_LDM:
      return static_cast<uint8_t>(mips_tls_kind::ldm);
    case R_MIPS_TLS_GOTTPREL: case R_MIPS16_TLS_GOTTPREL: case R_MICROMIPS_TLS_GOTTPREL:
      return static_cast<uint8_t>(mips_tls_kind::ie);
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Sections.

tav_sect* mips_elf_rel_dyn_section(link_context* info, bool create) {
  mips_link_sym_table* table = table_of(info);
  if (table == nullptr || table->elf.dyn_holder == nullptr) return nullptr;
  tav_file* holder = table->elf.dyn_holder;
  // The remembered section counts only for the holder it was found in; after a change of holder
  // the search by name runs again.
  if (table->rel_dyn_sect != nullptr && table->rel_dyn_holder == holder) return table->rel_dyn_sect;
  const char* name = table->vxworks ? ".rela.dyn" : ".rel.dyn";
  tav_sect* sect = tav_find_section_named(holder, name);
  // Only the section that the name finds first is kept: sections are never
  // renamed or removed from the holder's index, and one of the same name
  // made later goes behind it.
  const bool first_of_name = sect == nullptr;
  // A section that merely has the right name, but was not made by the linker, does not qualify.
  if (sect != nullptr && (sect->sect_flags & sf_linker_created) != 0) {
    table->rel_dyn_holder = holder;
    table->rel_dyn_sect = sect;
    return sect;
  }
  if (!create) return nullptr;
  sect = tav_always_create_section_flagged(holder, name, rel_dyn_flags);
  if (sect == nullptr) return nullptr;
  // The power is an exponent: 3 aligns 64-bit output to 8 bytes and 2 aligns 32-bit output to 4.
  sect->sect_align_power = tav_file_class_bits(info->output_file) == 64 ? 3 : 2;
  if (first_of_name) {
    table->rel_dyn_holder = holder;
    table->rel_dyn_sect = sect;
  }
  return sect;
}

// Adds room for n relocations to the dynamic relocation section, which must exist by now because
// it is looked up without being created.
void mips_elf_reserve_dynamic_relocs(tav_file*, link_context* info, uint64_t n) {
  tav_sect* sect = mips_elf_rel_dyn_section(info, false);
  if (sect == nullptr) {
    _tav_report_assertion(__FILE__, __LINE__);
    return;
  }
  const elf_backend_hooks* backend = tav_elf_file_backend(info->output_file);
  const elf_class_sizes* sizes = backend->class_sizes;
  // VxWorks output uses records with an explicit addend and gets no leading null record.
  if (table_of(info)->vxworks) {
    sect->byte_size += n * sizes->rela_size;
    return;
  }
  // The first reservation also pays for a null record at the front. With 8-byte records, reserving
  // 3 in an empty section makes it 32 bytes, and reserving 2 more makes it 48.
  if (sect->byte_size == 0) {
    sect->byte_size += sizes->rel_size;
    ++sect->reloc_total;
  }
  sect->byte_size += n * sizes->rel_size;
}

// Makes .got, the _GLOBAL_OFFSET_TABLE_ symbol at its start, the master record and .got.plt. Once
// got_section is set, further calls return true without making anything.
bool mips_elf_create_got_section(tav_file* holder, link_context* info) {
  mips_link_sym_table* table = table_of(info);
  if (table == nullptr) return false;
  if (table->elf.got_section != nullptr) return true;
  tav_sect* got = tav_always_create_section_flagged(holder, ".got", got_section_flags);
  if (got == nullptr) return false;
  // The power is an exponent, so the section is aligned to 16 bytes.
  got->sect_align_power = 4;
  link_sym* entry = nullptr;
  if (!_tav_generic_link_add_one_symbol(info, holder, "_GLOBAL_OFFSET_TABLE_", symf_global, got, 0,
                                        nullptr, false, false, &entry))
    return false;
  auto* sym = reinterpret_cast<mips_link_sym*>(entry);
  sym->elf.elf_type = STT_OBJECT;
  sym->elf.def_by_object = 1;
  sym->elf.not_from_elf = 0;
  // Only the visibility bits are replaced; the other bits of elf_other stay as they were.
  sym->elf.elf_other = static_cast<uint8_t>((sym->elf.elf_other & ~elf_visibility_mask) | STV_HIDDEN);
  // Being hidden, it is made local: written as a local symbol, not exported.
  if (link_is_pic(*info) && !elf_link_enter_dynsym(info, &sym->elf)) return false;
  table->elf.got_symbol = &sym->elf;
  table->got_master = mips_elf_new_got_record(holder);
  if (table->got_master == nullptr) return false;
  elf_section_data_of(got)->own_header.sh_flags |= got_elf_flags;
  // This is set after the symbol and the master record exist, since a non-null got_section tells
  // other code, and a repeated call, that both are there.
  table->elf.got_section = got;
  tav_sect* got_plt = tav_always_create_section_flagged(holder, ".got.plt", got_section_flags);
  if (got_plt == nullptr) return false;
  elf_section_data_of(got_plt)->own_header.sh_flags |= got_elf_flags;
  table->elf.got_plt_section = got_plt;
  return true;
}

// ---------------------------------------------------------------------------
// Recording entries.

namespace {

// The input's own GOT record, made on first use.
mips_got_record* own_record(tav_file* input, mips_got_recent* recent) {
  if (recent == nullptr) return mips_elf_file_got(input, true);
  // The remembered record is returned without comparing it with the input, so one mips_got_recent
  // must not be carried over from one input to another.
  if (recent->own == nullptr) recent->own = mips_elf_file_got(input, true);
  return recent->own;
}

}  // namespace

// The scan records into the master GOT only; each input logs what it used,
// for the case that the link needs several GOTs.
bool mips_elf_record_got_entry(link_context* info, tav_file* input, const mips_got_slot* key,
                               mips_got_recent* recent) {
  // Finds or makes the master entry equal to key, then logs that entry for the input. The key
  // itself may live on the caller's stack, because its contents are copied.
  mips_link_sym_table* table = table_of(info);
  if (table == nullptr || table->got_master == nullptr) {
    _tav_report_assertion(__FILE__, __LINE__);
    return false;
  }
  open_hash_table* entries = table->got_master->entries;
  // The recent entries form a cache with one cell per hash remainder. Different entries can fall
  // into the same cell, so a hit needs the full comparison below, and a miss overwrites the cell.
  mips_got_slot** seen =
      recent != nullptr ? &recent->entries[mips_got_slot_hash_of(key) % mips_got_recent::size]
                        : nullptr;
  mips_got_slot* entry = nullptr;
  if (seen != nullptr && *seen != nullptr && mips_got_slot_same(*seen, key)) {
    // The table holds it: its search would only have grown the table.
    if (!ohash_make_room(entries)) {
      tav_set_error(tav_err_out_of_memory);
      return false;
    }
    entry = *seen;
  } else {
    void** slot = mips_insert_got_slot(entries, key, &entry);
    if (slot == nullptr) return false;
    if (entry == nullptr) {
      entry = static_cast<mips_got_slot*>(tav_file_alloc(input, sizeof(mips_got_slot)));
      if (entry == nullptr) return false;
      *entry = *key;
      // A new entry has no logger and no place in the GOT yet. Layout relies on the -1: a positive
      // index would mean that some GOT has already placed the entry.
      entry->logged_by = mips_got_no_logger;
      entry->tls_done = 0;
      entry->index = -1;
      *slot = entry;
    }
    if (seen != nullptr) *seen = entry;
  }
  // The log receives the master's entry, not a copy. Per-input tables built from the logs
  // therefore share entries with the master, which is why mips_elf_set_got_index may have to copy
  // one.
  mips_got_record* own = own_record(input, recent);
  return own != nullptr &&
         mips_got_log_record(input, &own->entry_log, entry, &entry->logged_by);
}

// Records a use of a local symbol, which is identified by its input, symbol index and addend
// together. The relocation type matters only through its TLS kind.
bool mips_elf_record_local_got(tav_file* input, int32_t sym_index, uint64_t addend,
                               link_context* info, uint32_t r_type, mips_got_recent* recent) {
  mips_got_slot key{};
  key.owner = input;
  key.sym_index = sym_index;
  key.target.address = addend;
  key.tls_kind = mips_elf_tls_kind_of_reloc(r_type);
  return mips_elf_record_got_entry(info, input, &key, recent);
}

// Records a use of a global symbol. Besides the entry, it prepares the symbol for layout by giving
// it a dynamic index and, for ordinary uses, the normal GOT area.
bool mips_elf_record_global_got(mips_link_sym* sym, tav_file* input, link_context* info,
                                bool calls_only, uint32_t r_type, mips_got_recent* recent) {
  // The flag is only cleared here, so a single use that is not a call is enough to end the
  // calls-only treatment for the whole link.
  if (!calls_only) sym->got_calls_only = 0;
  // An index of -1 means that the symbol is not yet dynamic. Symbols of local visibility are
  // hidden before they are entered, so that entering sees their final state.
  if (sym->elf.dyn_index == -1) {
    if (elf_visibility_is_local(sym->elf.elf_other)) elf_link_hide(info, &sym->elf, true);
    if (!elf_link_enter_dynsym(info, &sym->elf)) return false;
  }
  uint8_t kind = mips_elf_tls_kind_of_reloc(r_type);
  // A TLS use leaves the area alone, because TLS slots lie behind the global entries and do not
  // take part in the ordering by dynamic symbol.
  if (kind == 0 && mips_sym_got_area(sym) != mips_got_area::normal)
    mips_set_got_area(sym, mips_got_area::normal);
  mips_got_slot key{};
  key.owner = input;
  key.sym_index = -1;
  key.target.sym = sym;
  key.tls_kind = kind;
  return mips_elf_record_got_entry(info, input, &key, recent);
}

// Records that an input needs a page entry for a symbol plus addend. Only the request is kept
// here; its section and address are worked out in mips_elf_resolve_got_entries, when symbols are
// settled.
bool mips_elf_record_page_use(link_context* info, tav_file* input, int32_t sym_index,
                              mips_link_sym* sym, uint64_t addend, mips_got_recent* recent) {
  mips_link_sym_table* table = table_of(info);
  if (table == nullptr || table->got_master == nullptr) {
    _tav_report_assertion(__FILE__, __LINE__);
    return false;
  }
  mips_got_page_use key{};
  // An index of -1 tells that owner holds a symbol; otherwise it holds the input file whose symbol
  // table the index refers to.
  key.sym_index = sym != nullptr ? -1 : sym_index;
  if (sym != nullptr)
    key.owner.sym = sym;
  else
    key.owner.file = input;
  key.addend = addend;
  open_hash_table* uses = table->got_master->page_uses;
  // The hash is computed once and serves both the cache cell and the table search.
  const uint32_t hash = mips_got_page_use_hash_of(&key);
  mips_got_page_use** seen =
      recent != nullptr ? &recent->page_uses[hash % mips_got_recent::size] : nullptr;
  mips_got_page_use* use = nullptr;
  if (seen != nullptr && *seen != nullptr && mips_got_page_use_same(*seen, &key)) {
    if (!ohash_make_room(uses)) {
      tav_set_error(tav_err_out_of_memory);
      return false;
    }
    use = *seen;
  } else {
    void** slot = ohash_find_slot_with(uses, &key, hash, ohash_op::insert,
                                       [](const void* entry, const void* k) {
                                         return mips_got_page_use_same(
                                             static_cast<const mips_got_page_use*>(entry),
                                             static_cast<const mips_got_page_use*>(k));
                                       });
    if (slot == nullptr) {
      tav_set_error(tav_err_out_of_memory);
      return false;
    }
    use = *slot == ohash_deleted_slot() ? nullptr : static_cast<mips_got_page_use*>(*slot);
    if (use == nullptr) {
      use = static_cast<mips_got_page_use*>(tav_file_alloc(input, sizeof(mips_got_page_use)));
      if (use == nullptr) return false;
      *use = key;
      use->logged_by = mips_got_no_logger;
      *slot = use;
    }
    if (seen != nullptr) *seen = use;
  }
  mips_got_record* own = own_record(input, recent);
  return own != nullptr && mips_got_log_record(input, &own->page_use_log, use, &use->logged_by);
}

// ---------------------------------------------------------------------------
// Counting.

namespace {

// Dynamic relocations the TLS slots of an entry need.
uint32_t tls_reloc_count(link_context* info, const mips_got_slot* e) {
  const bool pic = link_is_pic(*info);
  const uint8_t kind = e->tls_kind;
  // An entry of a local symbol has an offset known at link time, so a position-independent output
  // needs at most one relocation for it, and a fixed executable none.
  if (!is_global_entry(e)) return pic ? 1 : 0;
  const mips_link_sym* s = e->target.sym;
  const elf_link_sym_table* table = elf_link_table_of(info);
  // This is the dynamic symbol that the relocations would name, with 0 for one that resolves
  // inside the output. Its only effect on the count is to choose between one and two relocations
  // for general dynamic.
  int64_t d = 0;
  bool needed = true;
  if (!table->dyn_made) {
    needed = pic;
  } else if (!pic) {
    // In a fixed executable, a symbol that is local or not dynamic has TLS values the linker can
    // fill in itself.
    if (s->elf.made_local || s->elf.dyn_index == -1 || s->elf.dyn_index == 0)
      needed = false;
    else
      d = s->elf.dyn_index;
  } else if ((s->elf.dyn_index == -1 && !s->elf.made_local) ||
             elf_link_resolves_locally(&s->elf, info, false)) {
    d = 0;
  } else {
    d = s->elf.dyn_index;
  }
  if (!needed) return 0;
  // An undefined weak symbol that cannot be seen from outside resolves to zero, so nothing is left
  // for the dynamic linker.
  if (elf_visibility(s->elf.elf_other) != STV_DEFAULT &&
      s->elf.root.sym_kind == link_sym_kind::undefined_weak)
    return 0;
  switch (static_cast<mips_tls_kind>(kind)) {
    // With d at 12 the dynamic linker must supply both module and offset, which makes 2. With d at
    // 0 the offset is known and only the module is missing, which makes 1.
    case mips_tls_kind::gd: return d != 0 ? 2 : 1;
    case mips_tls_kind::ie: return 1;
    case mips_tls_kind::ldm: return pic ? 1 : 0;
    default: return 0;
  }
}

}  // namespace

// Adds one entry to the counters of g. Symbol areas must be settled first, and an entry must be
// counted once per GOT, or the size no longer matches the indexes handed out later.
void mips_elf_count_got_entry(link_context* info, mips_got_record* g, const mips_got_slot* e) {
  if (e->tls_kind == 0) {
    // A global symbol whose area is none has been moved to the local part and takes a local slot.
    if (!is_global_entry(e) || mips_sym_got_area(e->target.sym) == mips_got_area::none)
      ++g->local_count;
    else
      ++g->global_count;
    return;
  }
  // TLS counts are in slots rather than entries: one general dynamic entry adds 2. Only TLS
  // relocations are added here; those for ordinary slots are worked out during layout.
  g->tls_count += mips_tls_got_entries(e->tls_kind);
  g->dyn_reloc_count += tls_reloc_count(info, e);
}

// True when the symbol can do without a slot in the global part, the part that the dynamic linker
// pairs with the tail of the dynamic symbol table. The last test applies to executables only.
bool mips_elf_symbol_uses_local_got(link_context* info, mips_link_sym* sym) {
  if (sym->elf.dyn_index == -1) return true;
  if (elf_link_resolves_locally(&sym->elf, info, sym->got_calls_only != 0)) return true;
  return !link_is_not_executable(*info) && sym->has_static_reloc;
}

namespace {

struct settle_state {
  link_context* info;
  mips_link_sym_table* table;
};

// Visits each hash table symbol before entries are counted and decides whether it keeps its place
// in the global part. It returns true throughout so that the walk reaches the end.
bool settle_got_area(link_sym* entry, void* data) {
  auto* state = static_cast<settle_state*>(data);
  auto* s = reinterpret_cast<mips_link_sym*>(entry);
  if (mips_sym_got_area(s) == mips_got_area::none) return true;
  mips_plt_rec* plt = mips_sym_plt(s);
  // On VxWorks, a symbol that is only called and has a PLT entry also gives up its global slot.
  if (mips_elf_symbol_uses_local_got(state->info, s) ||
      (state->table->vxworks && s->got_calls_only && plt != nullptr &&
       plt->mips_offset != mips_plt_none)) {
    mips_set_got_area(s, mips_got_area::none);
  } else if (mips_sym_got_area(s) == mips_got_area::reloc_only) {
    // Symbols of the normal area are counted through their table entries, so adding them here
    // would count them twice. Those needed for relocations only are counted at this point.
    ++state->table->got_master->reloc_only_count;
    ++state->table->got_master->global_count;
  }
  return true;
}

// Holds the counters while a counting pass runs, so that a pass abandoned halfway leaves no
// partial sums behind.
struct got_counters {
  uint32_t global_count, reloc_only_count, tls_count, local_count, dyn_reloc_count;
};

got_counters save(const mips_got_record* g) {
  return {g->global_count, g->reloc_only_count, g->tls_count, g->local_count, g->dyn_reloc_count};
}

void restore(mips_got_record* g, const got_counters& c) {
  g->global_count = c.global_count;
  g->reloc_only_count = c.reloc_only_count;
  g->tls_count = c.tls_count;
  g->local_count = c.local_count;
  g->dyn_reloc_count = c.dyn_reloc_count;
}

// Global entries of indirect symbols are replaced by entries of the symbols
// they stand for, and the table is rebuilt without duplicates.
bool rebuild_without_indirects(link_context* info, tav_file* arena_owner, mips_got_record* g) {
  open_hash_table* fresh = ohash_create_with_arg_alloc(
      g->entries->size, g->entries->hash, g->entries->eq, nullptr, arena_owner,
      g->entries->alloc_with_arg, g->entries->free_with_arg);
  if (fresh == nullptr) {
    tav_set_error(tav_err_out_of_memory);
    return false;
  }
  bool ok = mips_for_each_slot(g->entries, [&](void** slot) {
    auto* e = static_cast<mips_got_slot*>(*slot);
    if (is_global_entry(e) && indirect_or_warning(e->target.sym)) {
      mips_link_sym* s = e->target.sym;
      // An indirect symbol can lead to another one, so the links are followed until a real symbol
      // is reached.
      while (indirect_or_warning(s)) {
        if (mips_sym_got_area(s) != mips_got_area::none) _tav_report_assertion(__FILE__, __LINE__);
        s = reinterpret_cast<mips_link_sym*>(s->elf.root.link_target);
      }
      // The entry is copied before it is redirected, because the log of an input still points to
      // the original.
      auto* copy = static_cast<mips_got_slot*>(tav_file_alloc(e->owner, sizeof(mips_got_slot)));
      if (copy == nullptr) return false;
      *copy = *e;
      copy->target.sym = s;
      e = copy;
    }
    mips_got_slot* found = nullptr;
    void** to = mips_insert_got_slot(fresh, e, &found);
    if (to == nullptr) return false;
    // If an alias and its real symbol both had an entry of the same kind, the second one finds the
    // first here and is dropped, so the pair takes and counts as one.
    if (found == nullptr) {
      *to = e;
      mips_elf_count_got_entry(info, g, e);
    }
    return true;
  });
  // The new table takes over even when the walk failed and left it partial; the false result then
  // makes the caller give up.
  ohash_destroy(g->entries);
  g->entries = fresh;
  return ok;
}

// The section and address of a page use; false when it names nothing the
// GOT can serve, with *ignored for a global reference that needs no page.
// *repeatable unless working it out said something (a merged section may
// report a place beyond its end), which each GOT that asks must say again.
bool page_use_target(link_context* info, const mips_got_page_use* use, tav_sect** sect,
                     int64_t* address, bool* ignored, bool* repeatable) {
  *ignored = false;
  *repeatable = true;
  // A symbol that may resolve outside the output is reached through its own global entry, so it
  // needs no page and is reported as ignored rather than as a failure.
  if (use->sym_index < 0) {
    const mips_link_sym* s = use->owner.sym;
    if (!elf_link_resolves_locally(&s->elf, info, false) || !defined_in_section(s)) {
      *ignored = true;
      return true;
    }
    *sect = s->elf.root.def_section;
    *address = static_cast<int64_t>(s->elf.root.def_value + use->addend);
    return true;
  }
  tav_file* file = use->owner.file;
  mips_link_sym_table* table = mips_link_table_of(info);
  const elf_symbol_rec* sym = tav_elf_cached_local_symbol(
      &table->local_sym_cache, file, static_cast<uint32_t>(use->sym_index));
  if (sym == nullptr) return false;
  // Reserved section indexes, such as those for absolute and common symbols, name no section and
  // so give no page.
  tav_sect* home = sym->st_shndx < SHN_LORESERVE ? tav_elf_section_of_index(file, sym->st_shndx)
                                                 : nullptr;
  if (home == nullptr) return false;
  uint64_t value = sym->st_value;
  const elf_section_data* esd = elf_section_data_of(home);
  if ((home->sect_flags & sf_merge) != 0 && esd != nullptr && esd->merge_data != nullptr) {
    *repeatable = false;
    // For a section symbol the addend selects the piece, so it is added before the mapping: value
    // 0 with addend 0x40 maps offset 0x40. For a named symbol at 0x40 with addend 4, 0x40 is
    // mapped and 4 is added to the result.
    if (elf_st_type(sym->st_info) == STT_SECTION)
      value = _tav_merged_section_offset(info->output_file, &home, esd->merge_data,
                                         value + use->addend);
    else
      value = _tav_merged_section_offset(info->output_file, &home, esd->merge_data, value) +
              use->addend;
  } else {
    value += use->addend;
  }
  *sect = home;
  *address = static_cast<int64_t>(value);
  return true;
}

// Gives the most 64 KiB pages a range can need wherever the section ends up. A single address
// needs 1, a span of 1 needs 2 because it may straddle a boundary, and a span of 0x10001 needs 3.
int64_t range_pages(const mips_got_page_range* r) {
  return (r->max_addend - r->min_addend + 0x1ffff) >> 16;
}

}  // namespace

// Adds an address to the page ranges of its section and updates the page totals of both group and
// GOT. The ranges of a group stay sorted, with more than 0xffff between neighbours; nearer
// addresses share a range.
bool mips_elf_add_page_range(tav_file* arena_owner, mips_got_record* g, tav_sect* sect,
                             int64_t address) {
  mips_got_page_group key{};
  key.sect = sect;
  void* found = nullptr;
  void** slot = mips_insert_slot(g->page_groups, &key, &found);
  if (slot == nullptr) return false;
  auto* group = static_cast<mips_got_page_group*>(found);
  if (group == nullptr) {
    group = static_cast<mips_got_page_group*>(
        tav_file_alloc_zeroed(arena_owner, sizeof(mips_got_page_group)));
    if (group == nullptr) return false;
    group->sect = sect;
    *slot = group;
  }
  // Holding a pointer to the link, not to the range, lets a new range go in at the head or in the
  // middle by the same assignment. Ranges that end too far below the address are skipped.
  mips_got_page_range** link = &group->ranges;
  while (*link != nullptr && address > (*link)->max_addend + 0xffff) link = &(*link)->next;
  mips_got_page_range* range = *link;
  // The address is too far below this range as well, so it gets a range of its own in front, which
  // counts as one page.
  if (range == nullptr || address < range->min_addend - 0xffff) {
    auto* fresh = static_cast<mips_got_page_range*>(
        tav_file_alloc(arena_owner, sizeof(mips_got_page_range)));
    if (fresh == nullptr) return false;
    *fresh = {range, address, address};
    *link = fresh;
    ++group->page_count;
    ++g->page_count;
    return true;
  }
  int64_t before = range_pages(range);
  // Growing downwards cannot reach the previous range, since the search passed it for lying more
  // than 0xffff below the address.
  if (address < range->min_addend) {
    range->min_addend = address;
  } else if (address > range->max_addend) {
    mips_got_page_range* next = range->next;
    // The address can close the gap to the next range. With ranges at 0 and 0x18000, adding 0xc000
    // joins them into 0 to 0x18000, and the count goes from 1 + 1 to 3.
    if (next != nullptr && next->min_addend - 0xffff <= address) {
      before += range_pages(next);
      range->max_addend = next->max_addend;
      range->next = next->next;
    } else {
      range->max_addend = address;
    }
  } else {
    return true;
  }
  // The change can be negative, hence the signed arithmetic. Ranges 0 to 1 and 0x10001 to 0x10002
  // count 2 pages each; adding 2 joins them into a range of 3 pages, a change of -1.
  int64_t grown = range_pages(range) - before;
  group->page_count += grown;
  g->page_count = static_cast<uint32_t>(static_cast<int64_t>(g->page_count) + grown);
  return true;
}

// Counts the entries of a GOT and turns its page uses into page groups. Counters are added to, not
// reset, so the reserved slots that the master already holds are kept.
bool mips_elf_resolve_got_entries(link_context* info, mips_got_record* g) {
  if (mips_link_sym_table* table = table_of(info)) table->recent_input = nullptr;
  got_counters saved = save(g);
  // The common case counts in place. The first indirect symbol stops the walk, and the counters
  // are then put back, because the rebuild counts the entries again from the start.
  bool stopped = !mips_for_each_slot(g->entries, [&](void** slot) {
    auto* e = static_cast<mips_got_slot*>(*slot);
    if (is_global_entry(e) && indirect_or_warning(e->target.sym)) return false;
    mips_elf_count_got_entry(info, g, e);
    return true;
  });
  tav_file* output = info->output_file;
  if (stopped) {
    restore(g, saved);
    if (!rebuild_without_indirects(info, output, g)) return false;
  }
  g->page_groups = mips_elf_arena_table(output, mips_got_page_group_hash, mips_got_page_group_eq);
  if (g->page_groups == nullptr) return false;
  mips_for_each_slot(g->page_uses, [&](void** slot) {
    auto* use = static_cast<mips_got_page_use*>(*slot);
    tav_sect* sect = use->target_sect;
    int64_t address = use->target_address;
    // A null section with any other address means that the use is still unresolved; with
    // mips_page_use_no_page it was resolved before and needs no page. Later GOTs holding the same
    // use can thus skip the work.
    if (sect == nullptr && address != mips_page_use_no_page) {
      bool ignored = false;
      bool repeatable = true;
      if (!page_use_target(info, use, &sect, &address, &ignored, &repeatable)) return false;
      if (ignored) {
        sect = nullptr;
        address = mips_page_use_no_page;
      }
      if (repeatable) {
        use->target_sect = sect;
        use->target_address = address;
      }
    }
    return sect == nullptr || mips_elf_add_page_range(output, g, sect, address);
  });
  return true;
}

// ---------------------------------------------------------------------------
// Layout.

bool mips_elf_set_got_index(void** slot_ref, int32_t byte_index) {
  auto* e = static_cast<mips_got_slot*>(*slot_ref);
  // GOTs share entries, so one with a positive index has already been placed, perhaps in another
  // GOT. This table then gets its own copy. Testing for more than 0 is enough, because reserved
  // slots keep real entries from index 0.
  if (e->index > 0) {
    tav_file* arena = e->owner;
    auto* copy = static_cast<mips_got_slot*>(
        arena != nullptr ? tav_file_alloc(arena, sizeof(mips_got_slot)) : nullptr);
    if (copy == nullptr) {
      tav_set_error(tav_err_out_of_memory);
      return false;
    }
    *copy = *e;
    *slot_ref = copy;
    e = copy;
  }
  e->index = byte_index;
  return true;
}

namespace {

// Page entries estimated from the size of every allocated input section.
uint64_t page_estimate(link_context* info) {
  // The estimate rounds each allocated section up to 16 bytes, then takes one page per 64 KiB and
  // 5 spare. A total of 0x28000 bytes gives 2 + 5 = 7.
  uint64_t bytes = 0;
  for (tav_file* f = info->input_files; f != nullptr; f = static_cast<tav_file*>(f->link_slot))
    for (tav_sect* s = f->first_section; s != nullptr; s = s->next_sect)
      if ((s->sect_flags & sf_alloc) != 0) bytes += (s->byte_size + 15) & ~uint64_t{15};
  return (bytes >> 16) + 5;
}

// tls_next must already stand at the first TLS slot. It counts slots while indexes are in bytes:
// with 4-byte slots, 20 gives index 80, and a general dynamic entry moves it on to 22.
bool assign_tls_indexes(mips_got_record* g, uint32_t entry_size) {
  return mips_for_each_slot(g->entries, [&](void** slot) {
    auto* e = static_cast<mips_got_slot*>(*slot);
    if (e->tls_kind == 0) return true;
    if (!mips_elf_set_got_index(slot, static_cast<int32_t>(g->tls_next * entry_size)))
      return false;
    g->tls_next += mips_tls_got_entries(e->tls_kind);
    return true;
  });
}

// Symbols of area none are passed over, since they were settled as local and must not return to
// the global part.
void set_global_areas(mips_got_record* g, mips_got_area area) {
  mips_for_each_slot(g->entries, [&](void** slot) {
    auto* e = static_cast<mips_got_slot*>(*slot);
    if (is_global_entry(e) && mips_sym_got_area(e->target.sym) != mips_got_area::none)
      mips_set_got_area(e->target.sym, area);
    return true;
  });
}

struct multi_got {
  link_context* info;
  mips_link_sym_table* table;
  mips_got_record* master;
  uint64_t pages;    // the link's page estimate
  uint64_t max;      // entries one GOT may hold
  uint32_t globals;  // every global entry of the link
  // The primary is the first input's record that fits on its own. current is the secondary GOT
  // still being filled, and also the head of the list of secondaries.
  mips_got_record* primary = nullptr;
  mips_got_record* current = nullptr;
};

// Gives the slots needed if from joined to, or stood alone when to is null. Entries that both hold
// are counted twice, so it can exceed the real need.
uint64_t record_estimate(const multi_got& m, const mips_got_record* to, const mips_got_record* from) {
  uint64_t pages = from->page_count + (to != nullptr ? to->page_count : 0);
  uint64_t e = std::min<uint64_t>(m.pages, pages) + from->local_count + from->tls_count;
  if (to != nullptr) e += to->local_count + to->tls_count;
  // The primary GOT ends up holding the link's global entries in front of its TLS slots, so with
  // TLS present they are charged in full to keep those slots in reach. With 3000 globals, 100
  // locals, 2 TLS slots and 4 pages, the estimate is 3106.
  bool tls = from->tls_count != 0 || (to != nullptr && to->tls_count != 0);
  if (tls && (to == nullptr || to == m.primary))
    e += m.globals;
  else
    e += from->global_count + (to != nullptr ? to->global_count : 0);
  return e;
}

// 1 merged, 0 failure, -1 too big.
int merge_got_into(multi_got& m, tav_file* input, mips_got_record* from, mips_got_record* to) {
  if (record_estimate(m, to, from) > m.max) return -1;
  bool ok = mips_for_each_slot(from->entries, [&](void** slot) {
    auto* e = static_cast<mips_got_slot*>(*slot);
    mips_got_slot* found = nullptr;
    void** dest = mips_insert_got_slot(to->entries, e, &found);
    if (dest == nullptr) return false;
    // An entry that both GOTs hold stays single and is counted once. A new one is shared by
    // pointer with the source record, not copied.
    if (found == nullptr) {
      *dest = e;
      mips_elf_count_got_entry(m.info, to, e);
    }
    return true;
  });
  if (ok)
    ok = mips_for_each_slot(from->page_groups, [&](void** slot) {
      void* found = nullptr;
      void** dest = mips_insert_slot(to->page_groups, *slot, &found);
      if (dest == nullptr) return false;
      if (found == nullptr) {
        *dest = *slot;
        to->page_count += static_cast<uint32_t>(static_cast<mips_got_page_group*>(*slot)->page_count);
      }
      return true;
    });
  if (!ok) return 0;
  // The input is switched to the merged GOT only after both tables were taken over.
  mips_elf_replace_file_got(input, to);
  return 1;
}

// An input's own table, inserted into as the scan recorded: the same slots
// as recording into it directly. A record of an entry the table has changes
// nothing but may grow the table, which the next insertion does as well;
// only a growth after the last one is left to do.
bool fill_from_log(open_hash_table* table, const mips_got_log& log) {
  void* last = nullptr;
  auto insert = [&](void* item) {
    void* found = nullptr;
    void** slot = mips_insert_slot(table, item, &found);
    if (slot == nullptr) return false;
    if (found == nullptr) *slot = item;
    last = item;
    return true;
  };
  if (!mips_got_log_walk(log, insert)) return false;
  return !log.repeated || insert(last);
}

// A count of zero must not reach the reservation, which would add the leading null record to an
// empty section and turn it into one with contents.
bool reserve_if_any(link_context* info, uint64_t count) {
  if (count == 0) return true;
  mips_elf_reserve_dynamic_relocs(mips_link_table_of(info)->elf.dyn_holder, info, count);
  return true;
}

// Splits the GOT when a single one would exceed the reach. It builds a record per input, packs the
// records together, numbers the slots of the resulting GOTs one after another in .got, and
// reserves their dynamic relocations.
bool lay_out_multi_got(tav_file* output, multi_got& m) {
  mips_link_sym_table* table = m.table;
  mips_got_record* g = m.master;
  const uint32_t esize = mips_got_entry_size(output);
  const uint32_t reserved = table->reserved_got_entries;
  m.max = mips_got_reach / esize - reserved;
  // The total is taken before the master's counters are rewritten below, and record_estimate
  // depends on it.
  m.globals = g->global_count;
  link_context* info = m.info;
  for (tav_file* f = info->input_files; f != nullptr; f = static_cast<tav_file*>(f->link_slot)) {
    mips_got_record* in = mips_elf_file_got(f, false);
    if (in == nullptr) continue;
    // During the scan only the logs were written, so the input's tables are filled now and then
    // resolved and counted like the master's.
    if (!fill_from_log(in->entries, in->entry_log) ||
        !fill_from_log(in->page_uses, in->page_use_log) ||
        !mips_elf_resolve_got_entries(info, in))
      return false;
    uint64_t e = record_estimate(m, nullptr, in);
    int merged = -1;
    // Each input is tried with the primary first and then with the current secondary. One that is
    // too big even alone still gets a GOT of its own at the end of the loop.
    if (e <= m.max) {
      if (m.primary == nullptr) {
        m.primary = in;
        continue;
      }
      merged = merge_got_into(m, f, in, m.primary);
      if (merged == 0) return false;
      if (merged == 1) continue;
    }
    if (m.current != nullptr) {
      merged = merge_got_into(m, f, in, m.current);
      if (merged == 0) return false;
      if (merged == 1) continue;
    }
    // The new record becomes the current one; earlier secondaries are not tried again for later
    // inputs.
    in->next = m.current;
    m.current = in;
  }
  // Without a suitable input record, an empty one becomes the primary, because the global entries
  // need a GOT to live in.
  if (m.primary == nullptr) {
    m.primary = mips_elf_new_got_record(output);
    if (m.primary == nullptr) return false;
    m.primary->page_groups =
        mips_elf_arena_table(output, mips_got_page_group_hash, mips_got_page_group_eq);
    if (m.primary->page_groups == nullptr) return false;
  }
  mips_got_record* primary = m.primary;
  g->next = primary;
  primary->next = m.current;
  mips_elf_tdata(output)->got = primary;

  // The primary makes room for global entries it does not use itself. With 500 in the link and 380
  // in the primary, 120 become relocation-only and the primary's count rises to 500.
  g->reloc_only_count = g->global_count - primary->global_count;
  primary->global_count = g->global_count;
  // The order matters: the master's global symbols are first set to relocation-only, and then
  // those the primary uses are set back to normal.
  set_global_areas(g, mips_got_area::reloc_only);
  set_global_areas(primary, mips_got_area::normal);

  // The negative value wraps, so the master's local and global counts add up to 0 and it claims no
  // slots beyond those of the GOTs chained to it.
  g->local_count = static_cast<uint32_t>(-static_cast<int64_t>(primary->global_count));
  g->global_count = primary->global_count;
  g->tls_count = 0;
  mips_got_record* chain = g->next;
  // The loop below moves each GOT to the front of a ring that starts and ends at the master. Slots
  // are handed out from the primary onwards, while the ring ends up with the last secondary first
  // and the primary last.
  g->next = g;
  uint64_t a = 0;
  while (chain != nullptr) {
    mips_got_record* gg = chain;
    chain = gg->next;
    a += reserved;
    gg->low_next = static_cast<uint32_t>(a);
    // From here local_count is a position in .got, not a size. With 2 reserved slots, 30 locals, 4
    // pages, 100 globals and 6 TLS slots, the first GOT gets low_next 2, local_count 36, TLS slots
    // from 136, and ends at 142; the next one's low_next is 144.
    gg->local_count += static_cast<uint32_t>(a + std::min<uint64_t>(m.pages, gg->page_count));
    gg->high_next = gg->local_count - 1;
    a = uint64_t{gg->local_count} + gg->global_count + gg->tls_count;
    gg->next = g->next;
    g->next = gg;
    gg->tls_next = gg->local_count + gg->global_count;
    if (!assign_tls_indexes(gg, esize)) return false;
    if (gg->tls_next != a) _tav_report_assertion(__FILE__, __LINE__);
    // No lazy-binding stubs for symbols that secondary GOTs reach.
    if (chain != nullptr)
      mips_for_each_slot(chain->entries, [&](void** slot) {
        auto* e = static_cast<mips_got_slot*>(*slot);
        // Clearing the flag along with the total keeps a symbol found in several secondary GOTs
        // from being subtracted twice.
        if (is_global_entry(e) && e->target.sym->wants_lazy_stub) {
          e->target.sym->wants_lazy_stub = 0;
          --table->lazy_stub_total;
        }
        return true;
      });
  }
  // This replaces the size computed for a single GOT.
  table->elf.got_section->byte_size = a * esize;

  const bool pic = link_is_pic(*info);
  // The primary contributes only its TLS relocations; its other entries are covered by the dynamic
  // linker's built-in treatment of the first GOT. Secondary GOTs need explicit relocations.
  uint64_t relocs = primary->dyn_reloc_count;
  // The relocations of secondary GOT entries that the finish writes with
  // their `.compact_rel` twins; TLS slots have none.
  uint64_t slot_relocs = 0;
  for (mips_got_record* gg = g->next; gg != primary; gg = gg->next) {
    // low_next serves for a moment as the cursor through the global slots, starting right behind
    // the locals, and gets its old value back afterwards for handing out local slots.
    uint32_t kept = gg->low_next;
    gg->low_next = gg->local_count;
    bool ok = mips_for_each_slot(gg->entries, [&](void** slot) {
      auto* e = static_cast<mips_got_slot*>(*slot);
      if (!is_global_entry(e) || e->tls_kind != 0 ||
          mips_sym_got_area(e->target.sym) == mips_got_area::none)
        return true;
      if (!mips_elf_set_got_index(slot, static_cast<int32_t>(gg->low_next * esize))) return false;
      ++gg->low_next;
      const elf_link_sym& s = e->target.sym->elf;
      // Outside position-independent output, only a symbol defined by a shared library and by no
      // input object needs a run-time relocation.
      if (pic || (table->elf.dyn_made && s.def_by_shared && !s.def_by_object)) {
        ++gg->dyn_reloc_count;
        ++slot_relocs;
      }
      return true;
    });
    if (!ok) return false;
    if (gg->low_next != gg->local_count + gg->global_count)
      _tav_report_assertion(__FILE__, __LINE__);
    gg->low_next = kept;
    // The local and page slots of a secondary GOT hold addresses that move with the load address,
    // so each gets a relocation. With local_count 180 and low_next 144 that makes 36.
    if (pic) {
      const uint32_t locals = gg->local_count - gg->low_next;
      gg->dyn_reloc_count += locals;
      slot_relocs += locals;
    }
    relocs += gg->dyn_reloc_count;
  }
  mips_elf_reserve_compact_rels(output, info, slot_relocs);
  return reserve_if_any(info, relocs);
}

}  // namespace

// Sizes .got and decides between one GOT and several. It adds to the master's counters and to the
// section size, so it is meant to run once per link, after the scan has recorded its entries.
bool mips_elf_lay_out_got(tav_file* output, link_context* info) {
  mips_link_sym_table* table = table_of(info);
  if (table == nullptr || table->elf.got_section == nullptr) return true;
  mips_got_record* g = table->got_master;
  table->reserved_got_entries = table->vxworks ? 3 : 2;
  if (g->low_next != 0) _tav_report_assertion(__FILE__, __LINE__);
  g->local_count += table->reserved_got_entries;
  g->low_next = table->reserved_got_entries;

  // Areas are settled before the entries are counted, because the count sorts global symbols into
  // the local or global part by their area.
  settle_state settle{info, table};
  tav_link_hash_walk(&table->elf.root, settle_got_area, &settle);
  if (!mips_elf_resolve_got_entries(info, g)) return false;

  uint64_t pages = table->vxworks ? 0 : page_estimate(info);
  // Both figures are upper bounds, so the smaller one is enough: an estimate of 7 pages and ranges
  // asking for 12 give 7.
  pages = std::min<uint64_t>(pages, g->page_count);
  g->local_count += static_cast<uint32_t>(pages);
  // Page slots belong to the local part, and high_next is the last slot of that part.
  g->high_next = g->local_count - 1;
  const uint32_t esize = mips_got_entry_size(output);
  tav_sect* got = table->elf.got_section;
  got->byte_size += (uint64_t{g->global_count} + g->tls_count + g->local_count) * esize;

  if (!table->vxworks && got->byte_size > mips_got_reach) {
    // The two zeros, the slot limit and the global count, are filled in at the start of
    // lay_out_multi_got.
    multi_got m{info, table, g, pages, 0, 0};
    return lay_out_multi_got(output, m);
  }
  // With a single GOT, each input that had a record of its own now points to the master, so
  // lookups by file lead to the same place.
  for (tav_file* f = info->input_files; f != nullptr; f = static_cast<tav_file*>(f->link_slot))
    if (mips_elf_file_got(f, false) != nullptr) mips_elf_replace_file_got(f, g);
  mips_elf_replace_file_got(output, g);
  // The slots run in the order reserved and local, global, TLS, so the TLS part begins after the
  // first two counts.
  g->tls_next = g->global_count + g->local_count;
  if (!assign_tls_indexes(g, esize)) return false;
  if (g->tls_next != g->global_count + g->local_count + g->tls_count)
    _tav_report_assertion(__FILE__, __LINE__);
  // A position-independent VxWorks output relocates each ordinary slot except the reserved ones:
  // 10 globals and 20 locals, 3 of them reserved, give 27.
  if (table->vxworks && link_is_pic(*info))
    g->dyn_reloc_count += g->global_count + g->local_count - table->reserved_got_entries;
  return reserve_if_any(info, g->dyn_reloc_count);
}

// ---------------------------------------------------------------------------
// Dynamic symbols by GOT area.

uint32_t mips_elf_count_section_dynsyms(tav_file* output, link_context* info) {
  elf_link_sym_table* table = elf_link_table_of(info);
  // Section symbols enter the dynamic table only for position-independent output or when the link
  // asks for them; the count shifts the numbers of the symbols behind them.
  if (table == nullptr || (!link_is_pic(*info) && !table->section_dynsyms)) return 0;
  const elf_backend_hooks* backend = tav_elf_file_backend(output);
  uint32_t count = 0;
  for (tav_sect* s = output->first_section; s != nullptr; s = s->next_sect) {
    if ((s->sect_flags & sf_alloc) == 0 || (s->sect_flags & sf_exclude) != 0) continue;
    if (!table->has_dyn_relocs) continue;
    if (backend->skip_section_dynsym != nullptr && backend->skip_section_dynsym(output, info, s))
      continue;
    ++count;
  }
  return count;
}

namespace {

// Holds the cursors for dynamic symbol numbers. Local symbols and those outside the GOT count up
// from the front. The GOT symbols form the tail: normal ones count down from a border, and
// relocation-only ones count up from it to the end.
struct numbering {
  int64_t lowest_got;
  int64_t highest_unref;
  int64_t local_next;
  int64_t nongot_next;
  mips_link_sym* first_got = nullptr;
};

bool number_one(link_sym* entry, void* data) {
  auto* n = static_cast<numbering*>(data);
  auto* s = reinterpret_cast<mips_link_sym*>(entry);
  if (s->elf.dyn_index == -1) return true;
  switch (mips_sym_got_area(s)) {
    case mips_got_area::none:
      s->elf.dyn_index = static_cast<int32_t>(s->elf.made_local ? n->local_next++ : n->nongot_next++);
      break;
    case mips_got_area::normal:
      // Each normal symbol takes the lowest number so far, so the last one visited is the first in
      // the GOT part.
      s->elf.dyn_index = static_cast<int32_t>(--n->lowest_got);
      n->first_got = s;
      break;
    case mips_got_area::reloc_only:
      // The two cursors are equal only before the first GOT symbol is numbered. A relocation-only
      // symbol therefore stays first just when no normal one turns up later.
      if (n->highest_unref == n->lowest_got) n->first_got = s;
      s->elf.dyn_index = static_cast<int32_t>(n->highest_unref++);
      break;
  }
  return true;
}

}  // namespace

// Orders the dynamic symbols so that those with global GOT slots come last. It needs the areas and
// counts left by the layout, and a total that already covers the symbols it numbers.
void mips_elf_number_dynamic_symbols(tav_file* output, link_context* info) {
  mips_link_sym_table* table = table_of(info);
  if (table == nullptr || table->got_master == nullptr) return;
  // The count holds the null symbol too.
  const int64_t count = static_cast<int64_t>(table->elf.dynsym_count);
  if (count <= 1) return;
  numbering n{};
  // The border lies below the relocation-only symbols. With 100 symbols, 40 global entries and 10
  // of them relocation-only, it is 90: normal symbols get 89 down to 60, and the others 90 to 99.
  n.lowest_got = n.highest_unref = count - table->got_master->reloc_only_count;
  n.local_next = mips_elf_count_section_dynsyms(output, info) + 1;
  n.nongot_next = static_cast<int64_t>(table->elf.local_dynsym_count) + 1;
  tav_link_hash_walk(&table->elf.root, number_one, &n);
  // The walk must fill its ranges exactly: the front cursors stay within theirs, and the tail
  // reaches the end and is as long as the global part of the GOT, 100 - 60 = 40 in the example
  // above.
  if (n.local_next > static_cast<int64_t>(table->elf.local_dynsym_count) + 1 ||
      n.nongot_next > n.lowest_got || n.highest_unref != count ||
      count - n.lowest_got != static_cast<int64_t>(table->got_master->global_count))
    _tav_report_assertion(__FILE__, __LINE__);
  // This stays null when no symbol has a global slot.
  table->first_global_got_sym = n.first_got;
}
