// .eh_frame_hdr: the header that locates .eh_frame and, in the search form,
// the table of kept FDEs sorted by code address; in the compact form the
// .eh_frame_entry sections of the inputs sorted by code address behind an
// 8-byte header, with terminators where code has no entries.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/open_hash.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elflink/elf_eh_frame.h"
#include "tav/elflink/elf_link_gc.h"
#include "tav/base/link_context.h"
#include "tav/link/linkorder.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"

namespace {

constexpr const char* source_name = "tav/elflink/eh_frame_hdr";

tav_file* next_input(const tav_file* file) { return static_cast<tav_file*>(file->link_slot); }

// A file is judged by its first section alone: if that one supplies only symbols, the whole file
// is passed over.
bool is_elf_with_sections(const tav_file* file) {
  return file->target != nullptr && file->target->family == tav_flavour_elf &&
         tav_elf_file_data(file) != nullptr && file->first_section != nullptr &&
         file->first_section->info_kind != sect_info_symbols_only;
}

// Compares the 15 characters of the prefix, so names with a suffix such as ".eh_frame_entry.text"
// count too.
bool is_entry_name(const char* name) { return std::strncmp(name, ".eh_frame_entry", 15) == 0; }

// Gives 0 for a section without output, which is the same as a real address 0; callers that must
// tell them apart have to check first.
uint64_t output_address(const tav_sect* sect) {
  return sect->out_section != nullptr ? sect->out_section->vaddr + sect->out_offset : 0;
}

// The link is set by _tav_elf_read_eh_frame_entry_section. Sections in `entries` have it, so the
// sort uses the result without a null test.
tav_sect* code_of(const tav_sect* entry) {
  const elf_section_data* d = elf_section_data_of(entry);
  return d != nullptr ? static_cast<tav_sect*>(d->info_data) : nullptr;
}

// While the layout holds an output section's input list, it runs from
// `first_piece` through `next_in_output`.
bool any_input_larger_than(const tav_sect* out, uint64_t size) {
  for (const tav_sect* in = reinterpret_cast<const tav_sect*>(out->first_piece); in != nullptr;
       in = in->next_in_output)
    if (in->byte_size > size) return true;
  return false;
}

// Looks at names and flags only, so it does not depend on the entry sections having been parsed.
bool entry_inputs_exist(link_context* info) {
  for (tav_file* file = info->input_files; file != nullptr; file = next_input(file)) {
    if (!is_elf_with_sections(file)) continue;
    for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect)
      if (is_entry_name(s->sect_name) && (s->sect_flags & sf_exclude) == 0 &&
          s->out_section != tav_abs_section)
        return true;
  }
  return false;
}

// Returns the encoding byte and stores the number that goes with it in `value`. The two belong
// together, so a target's hook replaces both.
uint8_t encode_address(tav_file* output, link_context* info, tav_sect* target,
                       uint64_t target_offset, tav_sect* place, uint64_t place_offset,
                       uint64_t* value) {
  const elf_backend_hooks* backend = tav_elf_file_backend(output);
  if (backend != nullptr && backend->encode_eh_address != nullptr)
    return backend->encode_eh_address(output, info, target, target_offset, place, place_offset,
                                      value);
  return _tav_elf_default_encode_eh_addr(output, info, target, target_offset, place, place_offset,
                                         value);
}

// The 8 bytes are a version of 2, the target's encoding, two zero bytes and the entry count. The
// size must have been set by _tav_elf_size_eh_frame_hdr; any other size is an internal error.
bool write_compact_eh_frame_hdr(tav_file* output, link_context* info, tav_sect* hdr_sect) {
  if (hdr_sect->byte_size != 8)
    _tav_fatal_internal_error(source_name, __LINE__, "write_compact_eh_frame_hdr");
  const elf_backend_hooks* backend = tav_elf_file_backend(output);
  uint8_t bytes[8] = {2, 0, 0, 0};
  if (backend == nullptr || backend->compact_eh_encoding == nullptr)
    _tav_report_assertion(source_name, __LINE__);
  else
    bytes[1] = static_cast<uint8_t>(backend->compact_eh_encoding(info));
  const tav_sect* out = hdr_sect->out_section;
  // The count is derived from the output size, so it includes terminators: 40 bytes are the header
  // and (40 - 8) / 8 = 4 entries.
  uint64_t entries = out != nullptr && out->byte_size >= 8 ? (out->byte_size - 8) / 8 : 0;
  output->target->data_write_32(entries, bytes + 4);
  return tav_write_section_bytes(output, hdr_sect->out_section, bytes, hdr_sect->out_offset, 8);
}

}  // namespace

// The target is an output section, used with its own address, while the place is an input section
// reached through its output. With .eh_frame at 0x2000 and a header at 0x1000 whose field is at 4,
// the value is 0x2000 - 0x1004 = 0xffc.
uint8_t _tav_elf_default_encode_eh_addr(tav_file*, link_context*, tav_sect* target_sect,
                                        uint64_t target_offset, tav_sect* place_sect,
                                        uint64_t place_offset, uint64_t* value) {
  *value = target_sect->vaddr + target_offset - (output_address(place_sect) + place_offset);
  return dw_eh_pe_pcrel | dw_eh_pe_sdata4;
}

// Ties an entry section to the code it describes, in both directions, and lists it for sorting.
// True also covers sections that are rightly skipped; false means that no code section could be
// found.
bool _tav_elf_read_eh_frame_entry_section(link_context* info, tav_sect* sect,
                                          reloc_cookie* cookie) {
  // Handling a section changes its kind, so a second call stops here and does not list it twice.
  if (sect->byte_size == 0 || sect->info_kind != sect_info_ordinary ||
      sect->out_section == tav_abs_section)
    return true;
  elf_section_data* esd = elf_section_data_of(sect);
  // The first relocation is what names the code, so a section without any cannot be placed.
  if (esd == nullptr || cookie->first == cookie->end) return false;
  uint64_t index = cookie->first->r_info >> cookie->sym_shift;
  // Index 0 is the null symbol and stands for no section.
  if (index == 0) return false;
  tav_sect* code = reloc_cookie_dropped_section(cookie, index, false);
  if (code == nullptr || elf_section_data_of(code) == nullptr) return false;
  elf_section_data_of(code)->eh_frame_entry = sect;
  // An index for discarded code must not be output. The section is still listed;
  // sort_eh_frame_entry_sections takes it out.
  if (elf_section_discarded(code)) sect->sect_flags |= sf_exclude;
  sect->info_kind = sect_info_unwind_index;
  esd->info_data = code;

  elf_eh_frame_hdr_info* hdr = elf_link_eh_frame_info(info);
  if (hdr == nullptr) return true;
  if (hdr->array_count == hdr->allocated) {
    uint32_t room = hdr->allocated == 0 ? 2 : hdr->allocated * 2;
    // Capacity goes 2, 4, 8 and so on; a doubling that wraps around is treated like a failed
    // allocation, and the old array stays valid.
    auto* grown = room > hdr->allocated ? static_cast<tav_sect**>(tav_checked_realloc_array(
                                              hdr->entries, room, sizeof(tav_sect*)))
                                        : nullptr;
    if (grown == nullptr) {
      _tav_report_assertion(source_name, __LINE__);
      return true;
    }
    hdr->entries = grown;
    hdr->allocated = room;
  }
  hdr->entries[hdr->array_count++] = sect;
  // One listed section switches the link to the compact form, which the sort, the placing and the
  // header writer test.
  hdr->is_compact = true;
  return true;
}

// Prepares one cookie per file and gives it each entry section's relocations in turn. Only a
// cookie that cannot be set up makes it fail; a section that cannot be read or tied to code is
// passed over.
bool tav_elf_parse_eh_frame_entries(tav_file*, link_context* info) {
  for (tav_file* file = info->input_files; file != nullptr; file = next_input(file)) {
    if (!is_elf_with_sections(file)) continue;
    reloc_cookie cookie;
    if (!reloc_cookie_init(&cookie, info, file)) return false;
    for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
      if (!is_entry_name(s->sect_name)) continue;
      elf_reloc_rec* relocs = nullptr;
      if (s->reloc_total != 0) {
        relocs = elf_link_load_section_relocs(file, s, nullptr, nullptr, info->keep_memory);
        if (relocs == nullptr) continue;
      }
      cookie.first = cookie.current = relocs;
      // Without relocations both ends are null, which the reader sees as an empty range.
      cookie.end = relocs != nullptr ? relocs + elf_link_internal_reloc_count(file, s) : nullptr;
      _tav_elf_read_eh_frame_entry_section(info, s, &cookie);
      elf_link_free_section_relocs(s, relocs);
      // The relocations may be gone after the call above, so the cookie must not keep pointing at
      // them.
      cookie.first = cookie.current = cookie.end = nullptr;
    }
    reloc_cookie_release(&cookie, nullptr);
  }
  return true;
}

// Needs the final addresses and sizes of the code sections, and must run once, since every call
// would add terminator room again. Returns false when the link has no compact index.
bool sort_eh_frame_entry_sections(link_context* info) {
  elf_eh_frame_hdr_info* hdr = elf_link_eh_frame_info(info);
  if (hdr == nullptr || !hdr->is_compact) return false;
  tav_sect** entries = hdr->entries;
  uint32_t kept = 0;
  // Excluded sections are squeezed out in place and the order of the others is kept.
  for (uint32_t i = 0; i < hdr->array_count; ++i)
    if ((entries[i]->sect_flags & sf_exclude) == 0) entries[kept++] = entries[i];
  hdr->array_count = kept;
  if (kept == 0) return true;
  // Stable, so sections whose code has the same address stay in input order and the output is
  // repeatable.
  std::stable_sort(entries, entries + kept, [](const tav_sect* a, const tav_sect* b) {
    return output_address(code_of(a)) < output_address(code_of(b));
  });
  // Adds room for one 8-byte terminator. The size before it is saved, because
  // _tav_elf_write_eh_frame_entry_section recognises the terminator by the difference.
  auto grow = [](tav_sect* s) {
    if (s->orig_size == 0) s->orig_size = s->byte_size;
    s->byte_size += 8;
  };
  for (uint32_t i = 0; i + 1 < kept; ++i) {
    const tav_sect* code = code_of(entries[i]);
    // An entry covers code up to the next entry's start, so a gap needs a terminator. Code at
    // 0x1000 of size 0x40 followed by code at 0x1040 needs none; followed by 0x1050 it does.
    if (output_address(code) + code->byte_size != output_address(code_of(entries[i + 1])))
      grow(entries[i]);
  }
  // Nothing follows the last entry to end its range, so it gets a terminator in any case.
  grow(entries[kept - 1]);
  return true;
}

// Has to run while output sections still hold their input lists, and before .eh_frame is edited:
// it sets table_possible, which the edit may clear and which would otherwise be set again.
bool _tav_elf_keep_or_drop_eh_frame_hdr(link_context* info) {
  elf_eh_frame_hdr_info* hdr = elf_link_eh_frame_info(info);
  if (hdr == nullptr || hdr->hdr_section == nullptr) return true;
  tav_sect* hdr_sect = hdr->hdr_section;
  bool drop = hdr_sect->out_section == tav_abs_section;
  switch (info->eh_frame_hdr_kind) {
    case eh_frame_hdr_mode::none: drop = true; break;
    case eh_frame_hdr_mode::search_table: {
      const tav_sect* out = tav_find_section_named(info->output_file, ".eh_frame");
      // An input of 8 bytes or less cannot hold an FDE, so an output made up only of terminators
      // and scraps gets no header.
      if (out == nullptr || !any_input_larger_than(out, 8)) drop = true;
      break;
    }
    case eh_frame_hdr_mode::compact:
      if (!entry_inputs_exist(info)) drop = true;
      break;
  }
  if (drop) {
    hdr_sect->sect_flags |= sf_exclude;
    // With the pointer cleared, the later sizing, placing and writing steps find no header and
    // leave it alone.
    hdr->hdr_section = nullptr;
    return true;
  }
  // The symbol marks the header's first byte. It is made hidden and local, so it serves the output
  // itself and is not exported.
  link_sym* entry = nullptr;
  if (!_tav_generic_link_add_one_symbol(info, hdr_sect->holder_file, "__KIV_EH_FRAME_HDR",
                                        symf_local, hdr_sect, 0, nullptr, false, false, &entry) ||
      entry == nullptr)
    return false;
  if (elf_link_table_of(info) != nullptr) {
    auto* e = reinterpret_cast<elf_link_sym*>(entry);
    e->def_by_object = 1;
    // Only the visibility bits are replaced; the other bits of the field are kept.
    e->elf_other = static_cast<uint8_t>((e->elf_other & ~elf_visibility_mask) | STV_HIDDEN);
    elf_link_hide(info, e, true);
  }
  if (info->eh_frame_hdr_kind == eh_frame_hdr_mode::search_table) hdr->table_possible = true;
  return true;
}

// Must follow the last .eh_frame edit, since it uses the final FDE count and ends CIE merging.
// False means there is no header to size.
bool _tav_elf_size_eh_frame_hdr(tav_file* output, link_context* info) {
  elf_eh_frame_hdr_info* hdr = elf_link_eh_frame_info(info);
  if (hdr == nullptr) return false;
  if (info->eh_frame_hdr_kind == eh_frame_hdr_mode::search_table && hdr->cie_table != nullptr) {
    ohash_destroy(hdr->cie_table);
    hdr->cie_table = nullptr;
  }
  tav_sect* hdr_sect = hdr->hdr_section;
  if (hdr_sect == nullptr) return false;
  // Without a table only the fixed 8 bytes remain. With one, 4 bytes for the count and 8 for each
  // FDE follow: 3 FDEs give 12 + 24 = 36.
  if (info->eh_frame_hdr_kind == eh_frame_hdr_mode::compact || !hdr->table_possible)
    hdr_sect->byte_size = 8;
  else
    hdr_sect->byte_size = 12 + 8 * uint64_t{hdr->fde_count};
  elf_file_data* data = tav_elf_file_data(output);
  if (data != nullptr && data->output_data != nullptr) data->output_data->eh_frame_hdr = hdr_sect;
  return true;
}

// Lays the sorted entry sections one after another behind the header. It must follow the sort,
// which settles both their order and their sizes with terminators. Without a compact index it
// succeeds and changes nothing.
bool _tav_elf_fixup_eh_frame_hdr(link_context* info) {
  elf_eh_frame_hdr_info* hdr = elf_link_eh_frame_info(info);
  if (hdr == nullptr || !hdr->is_compact || hdr->hdr_section == nullptr || hdr->array_count == 0)
    return true;
  tav_sect* out = hdr->entries[0]->out_section;
  // The first 8 bytes belong to the header.
  uint64_t offset = 8;
  for (uint32_t i = 0; i < hdr->array_count; ++i) {
    tav_sect* entry = hdr->entries[i];
    if (entry->out_section != out) {
      _tav_report_error(tav_tr("invalid output section for .eh_frame_entry: %pA"),
                        entry->out_section);
      return false;
    }
    entry->out_offset = offset;
    offset += entry->byte_size;
  }
  uint64_t pieces = 0;
  for (link_order_item* p = out != nullptr ? out->first_piece : nullptr; p != nullptr;
       p = p->next_piece) {
    if (p->piece_kind != link_piece_kind::input_section)
      _tav_fatal_internal_error(source_name, __LINE__, "_tav_elf_fixup_eh_frame_hdr");
    // The link orders carry offsets of their own, which have to follow the sections just moved.
    p->out_offset = p->piece_section->out_offset;
    ++pieces;
  }
  // The output may hold only the listed entries and the header, hence the one extra. Any other
  // piece would overlap the offsets given out above.
  if (pieces != uint64_t{hdr->array_count} + 1) {
    _tav_report_error(tav_tr("invalid contents in %pA section"), out);
    return false;
  }
  return true;
}

// Writes the input's entries, checks that they ascend and stay within the code, and adds the
// terminator if the sort made room for one. `contents` must already be relocated, as the checks
// read final values.
bool _tav_elf_write_eh_frame_entry_section(tav_file* output, link_context* info, tav_sect* sect,
                                           uint8_t* contents) {
  // A section that never grew has no saved size; setting it here makes the comparison for a
  // terminator below come out equal.
  if (sect->orig_size == 0) sect->orig_size = sect->byte_size;
  if (sect->info_kind != sect_info_unwind_index) _tav_report_assertion(source_name, __LINE__);
  tav_sect* code = code_of(sect);
  if ((sect->sect_flags & sf_exclude) != 0 || code == nullptr ||
      (code->sect_flags & sf_exclude) != 0)
    return true;
  const uint64_t raw = sect->orig_size;
  if (!tav_write_section_bytes(output, sect->out_section, contents, sect->out_offset, raw))
    return false;

  const target_vector* t = output->target;
  uint64_t previous = 0;
  uint64_t last_start = 0;
  for (uint64_t k = 0; k + 8 <= raw; k += 8) {
    // Each value is relative to its own place, so adding k makes it relative to the section start
    // and comparable with the others: 0x100 stored at 8 means 0x108.
    uint64_t start = static_cast<uint64_t>(t->data_read_s32(contents + k)) + k;
    if (k != 0 && start <= previous) {
      _tav_report_error(tav_tr("%pB: %pA not in order"), sect->holder_file, sect);
      return false;
    }
    previous = last_start = start;
  }
  const uint64_t code_end = (output_address(code) + code->byte_size) & ~uint64_t{1};
  // The distance from the terminator's place to the end of the code. With the section at 0x1000,
  // 16 bytes of entries and code ending at 0x5040, it is 0x5040 - 0x1010 = 0x4030.
  const uint64_t a = code_end - (output_address(sect) + raw);
  if ((a & 1) != 0) {
    _tav_report_error(tav_tr("%pB: %pA invalid input section size"), sect->holder_file, sect);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  // Adding `raw` turns that distance into one from the section start, the base `last_start` uses.
  // An entry starting exactly at the code's end is already too far.
  if (raw >= 8 && last_start >= a + raw) {
    _tav_report_error(tav_tr("%pB: %pA points past end of text section"), sect->holder_file,
                      sect);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  if (sect->byte_size == raw) return true;
  const elf_backend_hooks* backend = tav_elf_file_backend(output);
  // The sort adds exactly 8 bytes, so any other growth is unexpected. A target without the opcode
  // cannot end the range either.
  if (sect->byte_size != raw + 8 || backend == nullptr || backend->cant_unwind_opcode == nullptr) {
    _tav_report_assertion(source_name, __LINE__);
    return true;
  }
  uint8_t terminator[8];
  t->data_write_32(a, terminator);
  t->data_write_32(backend->cant_unwind_opcode(info), terminator + 4);
  return tav_write_section_bytes(output, sect->out_section, terminator, sect->out_offset + raw, 8);
}

// Runs after the FDEs have been written and their rows gathered. Having no header counts as
// success, but a missing .eh_frame output section fails.
bool _tav_elf_write_eh_frame_hdr_section(tav_file* output, link_context* info) {
  elf_eh_frame_hdr_info* hdr = elf_link_eh_frame_info(info);
  if (info->eh_frame_hdr_kind == eh_frame_hdr_mode::none || hdr == nullptr ||
      hdr->hdr_section == nullptr)
    return true;
  tav_sect* hdr_sect = hdr->hdr_section;
  if (hdr->is_compact) return write_compact_eh_frame_hdr(output, info, hdr_sect);

  // A table that lacks some FDEs would mislead a search, so the rows must match the count exactly;
  // otherwise the header says the table is omitted. In this form array_count counts the rows, not
  // the entry sections.
  const bool with_table = hdr->rows != nullptr && hdr->array_count == hdr->fde_count &&
                          hdr_sect->byte_size >= 12 + 8 * uint64_t{hdr->fde_count};
  tav_sect* eh_frame = tav_find_section_named(output, ".eh_frame");
  if (eh_frame == nullptr) return false;
  // Zero-filled, so space reserved for a table that is then left out does not hold stray bytes.
  std::vector<uint8_t> bytes(hdr_sect->byte_size < 8 ? 8 : hdr_sect->byte_size, 0);
  const target_vector* t = output->target;
  uint64_t value = 0;
  bytes[0] = 1;
  // The 4 is where the value is stored in the header, the place a pc-relative value is measured
  // from.
  bytes[1] = encode_address(output, info, eh_frame, 0, hdr_sect, 4, &value);
  bytes[2] = with_table ? dw_eh_pe_udata4 : dw_eh_pe_omit;
  bytes[3] = with_table ? dw_eh_pe_datarel | dw_eh_pe_sdata4 : dw_eh_pe_omit;
  t->data_write_32(value, &bytes[4]);

  bool ok = true;
  if (with_table) {
    const uint32_t n = hdr->fde_count;
    t->data_write_32(n, &bytes[8]);
    hdr_search_row* rows = hdr->rows;
    // Readers search the table by halving, so it must ascend by start address. The range breaks
    // ties, which puts an empty FDE before a longer one at the same address.
    std::sort(rows, rows + n, [](const hdr_search_row& a, const hdr_search_row& b) {
      return a.initial_loc != b.initial_loc ? a.initial_loc < b.initial_loc : a.range < b.range;
    });
    // The table's values are relative to the start of the header's output section, as the encoding
    // written above says.
    const uint64_t base = hdr_sect->out_section != nullptr ? hdr_sect->out_section->vaddr : 0;
    const bool elf64 = tav_elf_file_data(output) != nullptr &&
                       tav_elf_file_data(output)->ehdr.e_ident[EI_CLASS] == ELFCLASS64;
    bool overflow = false, overlap = false;
    for (uint32_t i = 0; i < n; ++i) {
      uint64_t loc = rows[i].initial_loc - base;
      uint64_t fde = rows[i].fde - base;
      // Cutting to 32 bits and extending the sign must give the same number back. A distance of
      // 0x80000000 comes back negative and counts as overflow. In 32-bit files addresses wrap at
      // that width anyway, so the test is skipped.
      if (elf64 && (static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(loc))) != loc ||
                    static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(fde))) != fde))
        overflow = true;
      // With sorted rows, comparing neighbours is enough: after a range of 0x20 at 0x1000, a start
      // at 0x1010 overlaps and one at 0x1020 does not.
      if (i != 0 && rows[i].initial_loc < rows[i - 1].initial_loc + rows[i - 1].range)
        overlap = true;
      t->data_write_32(loc, &bytes[12 + 8 * uint64_t{i}]);
      t->data_write_32(fde, &bytes[16 + 8 * uint64_t{i}]);
    }
    if (overflow) _tav_report_error(tav_tr(".eh_frame_hdr entry overflow"));
    if (overlap) _tav_report_error(tav_tr(".eh_frame_hdr refers to overlapping FDEs"));
    // Reported after the loop, so many bad rows give one message of each kind. The section is
    // still written, but the result is false.
    if (overflow || overlap) {
      tav_set_error(tav_err_bad_input_value);
      ok = false;
    }
  }
  if (!tav_write_section_bytes(output, hdr_sect->out_section, bytes.data(), hdr_sect->out_offset,
                               hdr_sect->byte_size))
    ok = false;
  // The rows are used up here; clearing the pointer keeps elf_link_eh_frame_info_free from freeing
  // them again.
  std::free(hdr->rows);
  hdr->rows = nullptr;
  return ok;
}
