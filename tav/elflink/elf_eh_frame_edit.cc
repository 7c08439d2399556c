// Editing parsed .eh_frame sections: which entries stay, the CIE each kept
// FDE points to (equal CIEs of the whole link merged into one), the new
// offsets and sizes, where an input offset lands afterwards, symbols moved
// with their entries, and the sweep's walk along a code section's FDEs.
#include <cstdlib>
#include <cstring>
#include <new>

#include "support/open_hash.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_sections.h"
#include "tav/elflink/elf_eh_frame.h"
#include "tav/elflink/elf_link_gc.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/base/link_context.h"
#include "tav/section/section.h"
#include "tav/base/tav_alloc.h"

// Runs from 0 to 11. Ten sections get their own message, the next one gets the note that further
// warnings are dropped, and at 11 report_fde_encoding stays silent.
uint32_t eh_frame_hdr_warnings = 0;

namespace {

// While the layout holds an output section's input list, it runs from
// `first_piece` through `next_in_output` to `last_piece`.
bool last_input_of_output(const tav_sect* sect) {
  // During layout the output's piece pointers hold input sections, not link orders, hence the
  // cast. Once link orders replace them this test no longer means anything.
  return sect->out_section != nullptr &&
         reinterpret_cast<const tav_sect*>(sect->out_section->last_piece) == sect;
}

// How far an entry grows. In a CIE each addition costs one letter in the augmentation string and
// one byte in the data, so both additions together make 4. An FDE only gains its augmentation
// length byte. The terminator is not handled here; callers treat it apart.
uint32_t inserted_bytes(const eh_frame_item* item) {
  if (item->is_cie) return 2u * item->add_augmentation_size + 2u * item->u.cie.add_fde_encoding;
  return item->add_augmentation_size;
}

// The item whose bytes hold the offset: the last one starting at or
// before it.
eh_frame_item* item_holding(const eh_frame_section_record* record, uint64_t offset) {
  // Binary search over items sorted by offset, so count must not be 0. With items at 0, 24 and 56,
  // offset 30 tries 24 (lo becomes 1), then 56 (hi becomes 2), and item 1 is returned. An offset
  // past the last item's end still yields the last item.
  uint32_t lo = 0, hi = record->count;
  while (hi - lo > 1) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (record->items[mid].offset <= offset)
      lo = mid;
    else
      hi = mid;
  }
  return &record->items[lo];
}

// A target without the hook allows the change from absolute to pc-relative; only a hook that says
// no prevents it.
bool relative_ok(tav_file* file, link_context* info, tav_sect* sect) {
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  return backend == nullptr || backend->eh_frame_relative_ok == nullptr ||
         backend->eh_frame_relative_ok(file, info, sect);
}

// ---------------------------------------------------------------------------
// CIE merging.

// Fields gathered in hash order, so that a few mixing calls cover them.
class hash_bytes {
 public:
  // There is no bounds check: whatever is added between two mix_into calls has to fit in buffer_,
  // so a new hashed field needs its size in the array bound too.
  void add(const void* bytes, size_t length) {
    std::memcpy(buffer_ + used_, bytes, length);
    used_ += length;
  }
  // Emptying the buffer lets a caller mix in two rounds, as summary_hash does around a global
  // personality's name.
  uint32_t mix_into(uint32_t hash) {
    hash = ohash_mix_hash(buffer_, used_, hash);
    used_ = 0;
    return hash;
  }

 private:
  // Room for every field but a global personality's name.
  uint8_t buffer_[4 + 1 + cie_augmentation_room + 4 * sizeof(uint64_t) + sizeof(eh_personality) +
                  4 + 4 + cie_compared_instructions];
  size_t used_ = 0;
};

// The fields after the personality, mixed on top of `hash` and what `b`
// still holds.
uint32_t summary_hash_tail(const cie_summary* c, uint32_t hash, hash_bytes& b) {
  b.add(&c->output_section_id, 4);
  b.add(&c->per_encoding, 1);
  b.add(&c->lsda_encoding, 1);
  b.add(&c->fde_encoding, 1);
  // Cut to one byte for the hash alone. Counts 3 and 259 then look alike here, but summaries_equal
  // compares the full counts.
  uint8_t count = static_cast<uint8_t>(c->initial_instruction_count);
  b.add(&count, 1);
  // Only the first cie_compared_instructions bytes are kept in a summary, so the length is clamped
  // to avoid reading past them.
  uint32_t compared = c->initial_instruction_count < cie_compared_instructions
                          ? c->initial_instruction_count
                          : cie_compared_instructions;
  b.add(c->initial_instructions, compared);
  return b.mix_into(hash);
}

// Every field mixed here must also be compared by summaries_equal; otherwise CIEs that compare
// equal could hash differently and would not find each other. The output section and the final
// form of the personality have to be filled in first.
uint32_t summary_hash(const cie_summary* c) {
  hash_bytes b;
  b.add(&c->length, 4);
  b.add(&c->version, 1);
  // The closing null byte is included, so a short string cannot run into the field behind it.
  b.add(c->augmentation, std::strlen(c->augmentation) + 1);
  b.add(&c->code_align, sizeof c->code_align);
  b.add(&c->data_align, sizeof c->data_align);
  b.add(&c->ra_column, sizeof c->ra_column);
  b.add(&c->augmentation_size, sizeof c->augmentation_size);
  // The personality by what it names, never by where its entry lives.
  if (c->per_encoding != dw_eh_pe_omit) {
    if (c->local_personality) {
      b.add(&c->personality.local, sizeof c->personality.local);
    } else if (c->personality.global != nullptr) {
      // The name can have any length, so it bypasses the buffer: the fields gathered so far are
      // mixed first, then the name from its own storage, and the tail continues from that hash.
      uint32_t h = b.mix_into(0);
      const char* name = elf_link_sym_name(c->personality.global);
      return summary_hash_tail(c, ohash_mix_hash(name, std::strlen(name), h), b);
    }
  }
  return summary_hash_tail(c, 0, b);
}

// Looks only at the encoding and the local flag of `a`, so the caller must already have found both
// equal in `b`. summaries_equal does so by the order of its tests.
bool same_personality(const cie_summary* a, const cie_summary* b) {
  if (a->per_encoding == dw_eh_pe_omit) return true;
  if (a->local_personality)
    return a->personality.local.file_id == b->personality.local.file_id &&
           a->personality.local.sym_index == b->personality.local.sym_index;
  // A missing global symbol matches only another missing one, which also keeps null out of the
  // name lookup below.
  if (a->personality.global == nullptr || b->personality.global == nullptr)
    return a->personality.global == b->personality.global;
  return std::strcmp(elf_link_sym_name(a->personality.global),
                     elf_link_sym_name(b->personality.global)) == 0;
}

// The table reads the hash saved in each entry, so it must be set before an entry goes in and stay
// unchanged afterwards.
uint32_t stored_hash(const void* entry) { return static_cast<const cie_summary*>(entry)->hash; }

// Two kinds of CIE do not even equal an identical copy: those with the augmentation "eh", and
// those with more instruction bytes than a summary stores, whose remainder cannot be compared. The
// output section must match because an FDE reaches its CIE by a distance within one section.
int summaries_equal(const void* entry, const void* key) {
  const auto* a = static_cast<const cie_summary*>(entry);
  const auto* b = static_cast<const cie_summary*>(key);
  return a->hash == b->hash && a->length == b->length && a->version == b->version &&
         a->local_personality == b->local_personality &&
         std::strcmp(a->augmentation, b->augmentation) == 0 &&
         std::strcmp(a->augmentation, "eh") != 0 && a->code_align == b->code_align &&
         a->data_align == b->data_align && a->ra_column == b->ra_column &&
         a->augmentation_size == b->augmentation_size && a->per_encoding == b->per_encoding &&
         same_personality(a, b) && a->output_section_id == b->output_section_id &&
         a->lsda_encoding == b->lsda_encoding && a->fde_encoding == b->fde_encoding &&
         a->initial_instruction_count == b->initial_instruction_count &&
         a->initial_instruction_count <= cie_compared_instructions &&
         std::memcmp(a->initial_instructions, b->initial_instructions,
                     a->initial_instruction_count) == 0;
}

// The context of one section's edit, kept together while its FDEs pick their CIEs. It owns none of
// the pointers; the merge table it fills hangs off hdr_ and outlives it, which is how CIEs of
// different sections meet.
class section_editor {
 public:
  section_editor(tav_file* file, link_context* info, tav_sect* sect, reloc_cookie* cookie,
                 elf_eh_frame_hdr_info* hdr)
      : file_(file), info_(info), sect_(sect), cookie_(cookie), hdr_(hdr) {}

  eh_frame_item* choose_cie(eh_frame_item* cie);

 private:
  // The personality of the candidate as the link names it; false when it
  // cannot be named and the candidate stays unmerged.
  bool name_personality(eh_frame_item* item, cie_summary* cie);

  tav_file* file_;
  link_context* info_;
  tav_sect* sect_;
  reloc_cookie* cookie_;
  elf_eh_frame_hdr_info* hdr_;
};

// On entry the summary knows its personality only as a relocation index, which means nothing
// outside this section. This turns it into a global symbol, or into a file serial plus symbol
// index, so that it can be compared across the link.
bool section_editor::name_personality(eh_frame_item* item, cie_summary* cie) {
  // Read first, because the next line wipes it. Clearing the whole value also keeps stale bytes
  // out of the hash.
  uint64_t reloc_index = cie->personality.reloc_index;
  cie->personality = {};
  uint64_t count = static_cast<uint64_t>(cookie_->end - cookie_->first);
  if (reloc_index >= count) return false;
  uint64_t index = cookie_->first[reloc_index].r_info >> cookie_->sym_shift;
  bool resolves_locally;
  if (reloc_cookie_is_global(cookie_, index)) {
    elf_link_sym* entry = reloc_cookie_global_entry(cookie_, index);
    if (entry == nullptr) return false;
    entry = elf_follow_links(entry);
    cie->personality.global = entry;
    resolves_locally = elf_link_resolves_locally(entry, info_, false);
  } else {
    tav_sect* home = tav_elf_section_of_index(file_, cookie_->local_syms[index].st_shndx);
    if (home == nullptr) return false;
    // A section dropped as a duplicate is judged by the copy that was kept. This affects only the
    // output test below; the identity is still made from this file and symbol index.
    if (home->kept_section != nullptr) home = home->kept_section;
    if (home->out_section == nullptr) return false;
    cie->personality.local.file_id = static_cast<uint32_t>(file_->serial);
    cie->personality.local.sym_index = static_cast<uint32_t>(index);
    cie->local_personality = 1;
    resolves_locally = true;
  }
  // In position-independent output an absolute pointer to a locally resolved symbol would need a
  // run-time relocation. Marking it relative avoids that, and _tav_elf_eh_frame_offset_map then
  // answers eh_offset_no_reloc for the field.
  if (resolves_locally && link_is_pic(*info_) &&
      eh_pe_application(cie->per_encoding) == dw_eh_pe_absptr && relative_ok(file_, info_, sect_)) {
    item->u.cie.make_per_encoding_relative = 1;
    item->u.cie.per_encoding_relative = 1;
  }
  return true;
}

// Called once for each kept FDE; the first call for a CIE settles its fate and later calls return
// the same answer. A CIE arrives marked removed, so one that no kept FDE asks for stays out. Every
// failure here, memory included, just keeps the CIE unmerged, which costs space but not
// correctness.
eh_frame_item* section_editor::choose_cie(eh_frame_item* cie) {
  if (!cie->removed) return cie;
  if (cie->u.cie.merged) return cie->u.cie.state.merged_into;
  // Fetched before `state` is switched to hold the section. From then on the CIE counts as kept,
  // and eh_frame_item_shift uses that section to find where it lies.
  cie_summary* summary = cie->u.cie.state.summary;
  cie->removed = 0;
  cie->u.cie.state.section = sect_;
  if (summary == nullptr) return cie;

  if (summary->per_encoding != dw_eh_pe_omit && !name_personality(cie, summary)) return cie;
  // The output section is part of the key, so it has to be set before hashing.
  summary->output_section_id = sect_->out_section != nullptr ? sect_->out_section->uid : 0;
  summary->hash = summary_hash(summary);
  // Made at the first candidate and shared by all sections of the link. The table owns its entries
  // and releases them with std::free.
  if (hdr_->cie_table == nullptr) {
    hdr_->cie_table = ohash_create(1, stored_hash, summaries_equal, std::free);
    if (hdr_->cie_table == nullptr) return cie;
  }
  void** slot = ohash_find_slot_hashed(hdr_->cie_table, summary, summary->hash, ohash_op::insert);
  if (slot == nullptr) return cie;
  if (*slot == nullptr) {
    // The table stores its own copy since it frees what it holds, while the summary belongs to the
    // parsed record. The copy's `item` still points to the CIE that is kept.
    auto* copy = static_cast<cie_summary*>(tav_checked_malloc(sizeof(cie_summary)));
    if (copy == nullptr) return cie;
    *copy = *summary;
    *slot = copy;
    return cie;
  }
  // An equal CIE was kept earlier, possibly in another input section. This one goes back to
  // removed, and `merged` tells later readers that `state` now holds the replacement.
  eh_frame_item* kept = static_cast<cie_summary*>(*slot)->item;
  cie->removed = 1;
  cie->u.cie.merged = 1;
  cie->u.cie.state.merged_into = kept;
  // FDEs of the merged CIE now consult the kept one for how their LSDA pointers are written, so
  // the need for relative pointers has to move along.
  if (cie->u.cie.make_lsda_relative) kept->u.cie.make_lsda_relative = 1;
  return kept;
}

// One unusable FDE rules out the search table for the whole link: _tav_elf_size_eh_frame_hdr then
// sizes the header at 8 bytes.
void report_fde_encoding(tav_file* file, tav_sect* sect, elf_eh_frame_hdr_info* hdr) {
  hdr->table_possible = false;
  if (eh_frame_hdr_warnings < 10) {
    _tav_report_error(tav_tr("FDE encoding in %pB(%pA) prevents .eh_frame_hdr table being created"),
                      file, sect);
    ++eh_frame_hdr_warnings;
  } else if (eh_frame_hdr_warnings == 10) {
    _tav_report_error(
        tav_tr("further warnings about FDE encoding preventing .eh_frame_hdr generation dropped"));
    ++eh_frame_hdr_warnings;
  }
}

// A symbol on a merged CIE goes where the kept CIE lies: in another input
// section, whose place the layout settles only after the edit.
bool on_merged_cie(uint64_t offset, const tav_sect* sect) {
  const eh_frame_section_record* record = eh_frame_record_of(sect);
  if (record == nullptr || record->count == 0) return false;
  const eh_frame_item* item = item_holding(record, offset);
  return item->removed && item->is_cie && item->u.cie.merged;
}

// Leaves the symbol to the final link; false when memory ran out.
bool defer_move(elf_eh_frame_hdr_info* hdr, const eh_frame_late_symbol& symbol) {
  // On false nothing was recorded, and both callers then shift the symbol at once with the offsets
  // known so far.
  if (hdr == nullptr) return false;
  if (hdr->late_count == hdr->late_allocated) {
    // Room goes 4, 8, 16 and so on. Should doubling wrap around, `room` is no longer larger and
    // the request counts as failed instead of shrinking the array.
    const uint32_t room = hdr->late_allocated == 0 ? 4 : hdr->late_allocated * 2;
    auto* grown = room > hdr->late_allocated
                      ? static_cast<eh_frame_late_symbol*>(tav_checked_realloc_array(
                            hdr->late_symbols, room, sizeof(eh_frame_late_symbol)))
                      : nullptr;
    if (grown == nullptr) return false;
    hdr->late_symbols = grown;
    hdr->late_allocated = room;
  }
  hdr->late_symbols[hdr->late_count++] = symbol;
  return true;
}

// Local symbols of the file defined in the edited section move with their
// entries; the moved table becomes the file's cached one.
void move_local_symbols(tav_file* file, tav_sect* sect, reloc_cookie* cookie,
                        elf_eh_frame_hdr_info* hdr) {
  if (cookie->local_syms == nullptr || cookie->local_count == 0) return;
  // The cookie's copy is edited; the file keeps it once a symbol moved.
  auto* syms = const_cast<elf_symbol_rec*>(cookie->local_syms);
  bool moved = false;
  // Starts at 1 because entry 0 of an ELF symbol table is the reserved null symbol.
  for (uint64_t i = 1; i < cookie->local_count; ++i) {
    elf_symbol_rec& sym = syms[i];
    if (sym.st_info > 1) continue;  // local binding, no type or an object
    if (tav_elf_section_of_index(file, sym.st_shndx) != sect) continue;
    // A deferred symbol keeps its input offset, which _tav_elf_move_merged_cie_symbols needs later
    // to find the item again.
    if (!on_merged_cie(sym.st_value, sect) ||
        !defer_move(hdr, {.global = nullptr, .file = file, .local_index = i}))
      sym.st_value += static_cast<uint64_t>(eh_frame_item_shift(sym.st_value, sect));
    // Set for deferred symbols as well: the late move looks them up in the file's cached table, so
    // that table must exist.
    moved = true;
  }
  if (!moved) return;
  elf_link_cache_local_syms(file, syms, cookie->local_count);
  elf_link_note_local_syms_edited(file);
}

}  // namespace

// One record per link, made on first use and zeroed so that counts and pointers start empty.
// Callers must expect null: there may be no link, no ELF symbol table or no memory.
elf_eh_frame_hdr_info* elf_link_eh_frame_info(link_context* info) {
  elf_link_sym_table* table = info != nullptr ? elf_link_table_of(info) : nullptr;
  if (table == nullptr) return nullptr;
  if (table->eh_frame_hdr_info == nullptr)
    table->eh_frame_hdr_info = static_cast<elf_eh_frame_hdr_info*>(
        tav_checked_malloc_zeroed(sizeof(elf_eh_frame_hdr_info)));
  return table->eh_frame_hdr_info;
}

// Destroying the table frees the summaries in it, while `entries` is only an array of borrowed
// section pointers. Clearing the table's pointer makes a second call harmless.
void elf_link_eh_frame_info_free(elf_link_sym_table* table) {
  elf_eh_frame_hdr_info* hdr = table->eh_frame_hdr_info;
  if (hdr == nullptr) return;
  if (hdr->cie_table != nullptr) ohash_destroy(hdr->cie_table);
  std::free(hdr->rows);
  std::free(hdr->entries);
  std::free(hdr->late_symbols);
  std::free(hdr);
  table->eh_frame_hdr_info = nullptr;
}

// Works in passes whose order matters: choose the FDEs and through them the CIEs, assign offsets
// and the new size, then move local symbols, which need both. Returns true when an offset or the
// size changed. A section is edited once; a repeated call returns false and leaves it alone.
bool _tav_elf_edit_eh_frame_section(tav_file* file, link_context* info, tav_sect* sect,
                                    eh_dropped_test dropped, reloc_cookie* cookie) {
  eh_frame_section_record* record = eh_frame_record_of(sect);
  elf_eh_frame_hdr_info* hdr = elf_link_eh_frame_info(info);
  if (record == nullptr || record->edited || hdr == nullptr) return false;
  record->edited = true;
  const uint32_t address_size = elf_eh_frame_address_size(file, sect);
  // Such a section has no relocations to ask `dropped` about, so its FDEs are judged by their
  // contents.
  const bool linker_made_unrelocated =
      (sect->sect_flags & sf_linker_created) != 0 && cookie->first == cookie->end;
  const uint64_t reloc_count = static_cast<uint64_t>(cookie->end - cookie->first);
  section_editor editor(file, info, sect, cookie, hdr);

  for (uint32_t i = 0; i < record->count; ++i) {
    eh_frame_item* item = &record->items[i];
    if (item->is_cie) continue;
    // A bare length word is the zero terminator. A reader stops there, so one in the middle of the
    // output would hide all later entries; only the last input may keep it.
    if (item->size == 4) {
      item->removed = last_input_of_output(sect) ? 0 : 1;
      continue;
    }
    if (item->u.fde.cie_link == nullptr) continue;
    uint32_t width = eh_encoded_width(item->fde_encoding, address_size);
    bool keep;
    if (linker_made_unrelocated) {
      const uint8_t* contents = sect->mem_contents;
      // Reads the address range, which follows the 8 bytes of length and CIE pointer and the start
      // address. For an FDE at 24 with 4-byte addresses that is offset 36. A range of 0 covers no
      // code, so the FDE goes.
      keep = contents != nullptr && width != 0 &&
             read_encoded_value(file, contents + item->offset + 8 + width, width,
                                (item->fde_encoding & dw_eh_pe_signed) != 0) != 0;
    } else {
      if (item->reloc_index > reloc_count) continue;
      // Relocations of type 0 may come before the one at the location.
      const uint64_t location = uint64_t{item->offset} + 8;
      // `dropped` judges by the cookie's position, so it is moved to the start address's
      // relocation first. The scan relies on relocations sorted by offset.
      cookie->current = cookie->first + item->reloc_index;
      while (cookie->current < cookie->end && cookie->current->r_offset < location)
        ++cookie->current;
      keep = !dropped(location, cookie);
    }
    if (!keep) continue;
    uint8_t application = eh_pe_application(item->fde_encoding);
    // These start addresses are completed only at run time, so the linker could not sort a table
    // by them. Only kept FDEs are tested; a dropped one cannot prevent the table.
    if (link_is_pic(*info) &&
        ((application == dw_eh_pe_absptr && !item->make_relative) ||
         application == dw_eh_pe_aligned))
      report_fde_encoding(file, sect, hdr);
    item->removed = 0;
    // This count later sizes the search table, at 8 bytes for each FDE.
    ++hdr->fde_count;
    // Asked only for kept FDEs, so a CIE survives only when something uses it. The link may now
    // lead into another section's record.
    item->u.fde.cie_link = editor.choose_cie(item->u.fde.cie_link);
  }

  record->cies = nullptr;  // they stay in the file's arena
  for (uint32_t i = 0; i < record->count; ++i) {
    eh_frame_item* item = &record->items[i];
    // Merged CIEs are left out because their `state` holds the replacement, which
    // eh_frame_item_shift still needs.
    if (item->is_cie && item->removed && !item->u.cie.merged) item->u.cie.state.summary = nullptr;
  }

  bool changed = false;
  uint64_t offset = 0;
  for (uint32_t i = 0; i < record->count; ++i) {
    eh_frame_item* item = &record->items[i];
    if (item->removed) continue;
    uint64_t align = 4;
    if (item->is_cie) {
      if (item->u.cie.per_encoding_aligned8) align = 8;
    } else if (item->size != 4) {
      uint32_t width = eh_encoded_width(item->fde_encoding, address_size);
      // An FDE is aligned to its address width when that exceeds 4. After a 20-byte CIE, an FDE
      // with 8-byte addresses starts at (20 + 7) & ~7 = 24.
      if (width > align) align = width;
    }
    offset = (offset + align - 1) & ~(align - 1);
    item->new_offset = static_cast<uint32_t>(offset);
    if (item->new_offset != item->offset) changed = true;
    // The terminator stays at its 4 bytes; other entries also take the bytes inserted into them,
    // so the next offset leaves room for those.
    offset += item->size == 4 && !item->is_cie ? 4 : uint64_t{item->size} + inserted_bytes(item);
  }
  uint64_t new_size = (offset + 3) & ~uint64_t{3};
  // The input size is saved before it is replaced, since _tav_elf_eh_frame_offset_map needs it to
  // recognise offsets past the old end.
  if (sect->orig_size == 0) sect->orig_size = sect->byte_size;
  if (new_size != sect->byte_size) changed = true;
  sect->byte_size = new_size;
  if (changed) move_local_symbols(file, sect, cookie, hdr);
  return changed;
}

// Translates an input offset, usually a relocation's, into the edited section. Besides offsets it
// returns two markers: eh_offset_removed for bytes of a dropped entry, and eh_offset_no_reloc for
// a field that became pc-relative.
uint64_t _tav_elf_eh_frame_offset_map(tav_file*, link_context*, tav_sect* sect, uint64_t offset) {
  const eh_frame_section_record* record = eh_frame_record_of(sect);
  if (record == nullptr || record->count == 0) return offset;
  const uint64_t raw = sect->orig_size != 0 ? sect->orig_size : sect->byte_size;
  // Offsets at or past the old end keep their distance from it: with 100 bytes shrunk to 80,
  // offset 104 becomes 84.
  if (offset >= raw) return offset - raw + sect->byte_size;
  const eh_frame_item* item = item_holding(record, offset);
  if (item->removed) return eh_offset_removed;
  const uint64_t fields = uint64_t{item->offset} + 8;
  if (item->is_cie) {
    if (item->u.cie.make_per_encoding_relative && offset == fields + item->u.cie.personality_offset)
      return eh_offset_no_reloc;
  } else if (item->size != 4) {
    if (item->make_relative && offset == fields) return eh_offset_no_reloc;
    // This is the CIE chosen by the edit, so a merged CIE's need for relative LSDA pointers is
    // seen through its replacement.
    const eh_frame_item* cie = item->u.fde.cie_link;
    if (cie != nullptr && cie->u.cie.make_lsda_relative && offset == fields + item->lsda_offset)
      return eh_offset_no_reloc;
    // The first element is the count, and the positions after it are measured from `fields`.
    if (item->set_loc != nullptr && item->make_relative)
      for (uint32_t i = 1; i <= item->set_loc[0]; ++i)
        if (offset == fields + item->set_loc[i]) return eh_offset_no_reloc;
  }
  // An item moved from 40 to 24 with one byte inserted takes offset 60 to 60 + 24 - 40 + 1 = 45.
  return offset + item->new_offset - item->offset + inserted_bytes(item);
}

// The signed distance to add to a symbol's value. Unlike the offset map it has an answer for
// removed entries too, because a symbol must end up somewhere.
int64_t eh_frame_item_shift(uint64_t offset, tav_sect* sect) {
  const eh_frame_section_record* record = eh_frame_record_of(sect);
  if (record == nullptr || record->count == 0) return 0;
  const eh_frame_item* item = item_holding(record, offset);
  const eh_frame_item* shape = item;
  int64_t delta;
  if (!item->removed) {
    delta = int64_t{item->new_offset} - int64_t{item->offset};
  } else if (item->is_cie && item->u.cie.merged) {
    // The symbol will sit on the kept CIE's bytes, so that CIE's string and data lengths decide
    // which insertions lie before it.
    shape = item->u.cie.state.merged_into;
    const tav_sect* kept_sect = shape->u.cie.state.section;
    // The value stays relative to the symbol's own section, so both output offsets enter. From
    // offset 40 in a section placed at 200 to a kept CIE at output offset 0 the shift is -240; 200
    // + 40 - 240 gives 0. Both placements must be final by then.
    delta = static_cast<int64_t>(shape->new_offset + kept_sect->out_offset - item->offset -
                                 sect->out_offset);
  } else {
    // A symbol in a dropped entry goes to the start of the next kept entry of this section,
    // wherever in the entry it pointed, or to the section's end when none follows.
    const eh_frame_item* last = record->items + record->count;
    for (const eh_frame_item* next = item + 1; next < last; ++next)
      if (!next->removed) return int64_t{next->new_offset} - static_cast<int64_t>(offset);
    return static_cast<int64_t>(sect->byte_size - offset);
  }
  const uint64_t within = offset - item->offset;
  if (shape->is_cie) {
    // `n` bytes go in at the end of the augmentation string and `n` more at the end of its data.
    // The 9 covers length, id and version, so with a 3-byte string offsets from 12 on move by n,
    // and those past the data by 2n.
    uint32_t n = shape->add_augmentation_size + shape->u.cie.add_fde_encoding;
    if (within >= 9u + shape->u.cie.aug_str_len + shape->u.cie.aug_data_len)
      delta += 2 * n;
    else if (within >= 9u + shape->u.cie.aug_str_len)
      delta += n;
  } else if (shape->add_augmentation_size) {
    uint32_t width = eh_encoded_width(shape->fde_encoding,
                                      elf_eh_frame_address_size(sect->holder_file, sect));
    // The added length byte follows the start address and range: with 4-byte addresses, offsets
    // from 16 on move by one.
    if (within >= 8 + 2 * uint64_t{width}) delta += 1;
  }
  return delta;
}

// Visits one global symbol and returns true on every path, so a symbol that needs no move does not
// end the walk. The section must have been edited already, as `edited` is what admits its symbols.
bool _tav_elf_move_eh_frame_global_symbol(link_sym* raw, void* hdr) {
  auto* entry = reinterpret_cast<elf_link_sym*>(raw);
  if (!elf_is_defined(entry)) return true;
  tav_sect* sect = entry->root.def_section;
  const eh_frame_section_record* record = sect != nullptr ? eh_frame_record_of(sect) : nullptr;
  if (record == nullptr || !record->edited) return true;
  if (on_merged_cie(entry->root.def_value, sect) &&
      defer_move(static_cast<elf_eh_frame_hdr_info*>(hdr),
                 {.global = entry, .file = nullptr, .local_index = 0}))
    return true;
  entry->root.def_value += static_cast<uint64_t>(eh_frame_item_shift(entry->root.def_value, sect));
  return true;
}

// Finishes the moves set aside by defer_move. It must run after input sections have their output
// offsets, because the shift to a CIE in another section is computed from them.
void _tav_elf_move_merged_cie_symbols(link_context* info) {
  elf_link_sym_table* table = elf_link_table_of(info);
  elf_eh_frame_hdr_info* hdr = table != nullptr ? table->eh_frame_hdr_info : nullptr;
  if (hdr == nullptr) return;
  for (uint32_t i = 0; i < hdr->late_count; ++i) {
    const eh_frame_late_symbol& late = hdr->late_symbols[i];
    if (late.global != nullptr) {
      uint64_t& value = late.global->root.def_value;
      value += static_cast<uint64_t>(eh_frame_item_shift(value, late.global->root.def_section));
      continue;
    }
    // The edit keeps the file's moved table until its input is written.
    elf_symbol_rec* syms = elf_link_cached_local_syms(late.file, late.local_index + 1);
    if (syms == nullptr) continue;
    elf_symbol_rec& sym = syms[late.local_index];
    tav_sect* sect = tav_elf_section_of_index(late.file, sym.st_shndx);
    sym.st_value += static_cast<uint64_t>(eh_frame_item_shift(sym.st_value, sect));
  }
  // The list is emptied because the values are now output positions; moving them again would shift
  // them twice.
  std::free(hdr->late_symbols);
  hdr->late_symbols = nullptr;
  hdr->late_count = 0;
  hdr->late_allocated = 0;
}

// Marks what one entry refers to, starting at its first relocation and stopping at the entry's
// end, which needs relocations sorted by offset. An index beyond the list means there is nothing
// to mark and counts as success.
bool gc_mark_item_relocs(link_context* info, tav_sect* frame, eh_frame_item* item,
                         elf_gc_mark_hook hook, reloc_cookie* cookie) {
  const uint64_t count = static_cast<uint64_t>(cookie->end - cookie->first);
  if (item->reloc_index > count) return true;
  const uint64_t end = uint64_t{item->offset} + item->size;
  for (cookie->current = cookie->first + item->reloc_index;
       cookie->current < cookie->end && cookie->current->r_offset < end; ++cookie->current)
    if (!elf_link_gc_mark_reloc(info, frame, hook, cookie)) return false;
  return true;
}

// Keeps alive what the unwind entries of a kept code section refer to, following the chain of FDEs
// hung on that section. False means that marking failed, not that nothing was found.
bool _tav_elf_gc_mark_frame_entries(link_context* info, tav_sect* code, tav_sect* frame,
                                    elf_gc_mark_hook hook, reloc_cookie* cookie) {
  const elf_section_data* code_data = elf_section_data_of(code);
  const eh_frame_section_record* record = eh_frame_record_of(frame);
  if (code_data == nullptr || record == nullptr) return true;
  // Compared as integers because ordering pointers into different arrays has no defined result in
  // C++.
  const auto first = reinterpret_cast<uintptr_t>(record->items);
  const auto last = reinterpret_cast<uintptr_t>(record->items + record->count);
  for (eh_frame_item* fde = code_data->fde_chain; fde != nullptr; fde = fde->u.fde.next_for_code) {
    // FDEs of another .eh_frame section of the file were marked with it.
    const auto at = reinterpret_cast<uintptr_t>(fde);
    if (at < first || at >= last) continue;
    if (!gc_mark_item_relocs(info, frame, fde, hook, cookie)) return false;
    eh_frame_item* cie = fde->u.fde.cie_link;
    // Many FDEs can share a CIE; the flag has its relocations marked only the first time.
    if (cie != nullptr && !cie->u.cie.gc_mark) {
      cie->u.cie.gc_mark = 1;
      if (!gc_mark_item_relocs(info, frame, cie, hook, cookie)) return false;
    }
  }
  return true;
}
