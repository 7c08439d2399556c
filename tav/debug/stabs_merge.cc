/*
 * Edits debugging stabs in steps that share a stabs_link_state and one stab_section_info for each
 * input section. Adding a section interns its strings, finds repeated header files and marks
 * removed entries in string_indexes, leaving the input bytes alone. Dropping functions marks more
 * entries there, and writing applies the marks and exclusions to the relocated contents. Adding
 * and dropping shrink the section sizes, so both belong before output layout. The merged strings
 * are written last, because that frees the table whose length the section writes still need.
 */
#include "tav/debug/stabs_merge.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "tav/base/file_alloc.h"
#include "tav/hash/hash.h"
#include "tav/section/section.h"
#include "tav/hash/simple_strtab.h"
#include "tav/base/tav_alloc.h"
#include "tav/base/targets.h"
#include "tav/io/tavio.h"

namespace {

constexpr const char* source_name = "tav/debug/stabs_merge";

constexpr uint64_t entry_size = 12;

// Stab types the merge follows.
constexpr uint8_t n_undf = 0x00;  // unit header: its value is the size of the unit's strings
constexpr uint8_t n_fun = 0x24;
constexpr uint8_t n_stsym = 0x26;
constexpr uint8_t n_lcsym = 0x28;
constexpr uint8_t n_bincl = 0x82;
constexpr uint8_t n_eincl = 0xa2;
constexpr uint8_t n_excl = 0xc2;

// The header scan's buffer grows by this much.
constexpr size_t scan_buffer_step = 32 * 1024;

// The root must stay the first member, because the hash table deals in name_hash_entry pointers
// that are cast back to this type. One name can hold several totals, since a header file can
// expand differently from one input to the next.
struct header_entry {
  name_hash_entry root;
  header_total* totals;
};

// Hash table constructor: a null entry asks for storage, which is taken from the table. The totals
// start empty, so a name just created has nothing to match in note_header.
name_hash_entry* new_header_entry(name_hash_entry* entry, name_hash_table* table, const char*) {
  if (entry == nullptr) {
    entry = static_cast<name_hash_entry*>(tav_hash_allocate(table, sizeof(header_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = tav_hash_base_entry(entry, table);
  if (entry != nullptr) reinterpret_cast<header_entry*>(entry)->totals = nullptr;
  return entry;
}

struct stab_fields {
  uint32_t strx;
  uint8_t type;
  uint32_t value;
};

// A stab holds its string index at byte 0, its type at 4 and its value at 8, the numbers in the
// input target's byte order. Bytes 5 to 7 are not needed by the merge.
stab_fields fields_at(const tav_file* file, const uint8_t* entry) {
  const target_vector* t = file->target;
  return {static_cast<uint32_t>(t->data_read_u32(entry)), entry[4],
          static_cast<uint32_t>(t->data_read_u32(entry + 8))};
}

bool is_discarded(const tav_sect* s) { return s->out_section == tav_abs_section; }

// The string of a stab: inside the section, with its NUL inside too.
const char* string_at(const uint8_t* strings, uint64_t size, uint64_t at) {
  // This test must precede the subtraction below, which would wrap for an `at` beyond the size.
  if (at >= size) return nullptr;
  const auto* s = reinterpret_cast<const char*>(strings + at);
  return std::memchr(s, 0, size - at) != nullptr ? s : nullptr;
}

// Runs once, for the first section accepted. The empty string is interned before any other, so it
// comes first in the merged table.
bool start_link(tav_file* input, stabs_link_state* state) {
  state->strings = _tav_strtab_create();
  if (state->strings == nullptr ||
      _tav_strtab_intern(state->strings, "", true, true) == tav_strtab_no_offset)
    return false;
  auto* table = static_cast<name_hash_table*>(tav_checked_malloc_zeroed(sizeof(name_hash_table)));
  if (table == nullptr) return false;
  if (!tav_hash_table_init(table, new_header_entry, sizeof(header_entry))) {
    std::free(table);
    return false;
  }
  state->header_table = table;
  // The merged section needs a file to hold it, so it is attached to the first input that brings
  // usable stabs.
  state->stabstr = tav_always_create_section_flagged(
      input, ".stabstr", sf_has_contents | sf_read_only | sf_debugging | sf_linker_created);
  return state->stabstr != nullptr;
}

// What the header scan gathers: the characters of the stabs between an
// N_BINCL and its N_EINCL, file numbers left out.
struct header_contents {
  std::string chars;
  uint64_t sum = 0;
};

// Digits right after an opening parenthesis are file numbers, which depend on the order of
// inclusion and would make equal headers look different. "(3,12)=(0,1)" is gathered as
// "(,12)=(,1)"; the type numbers after the comma stay.
void add_stab_string(header_contents& h, const char* s) {
  bool after_paren = false;
  for (; *s != '\0'; ++s) {
    if (after_paren && *s >= '0' && *s <= '9') continue;
    after_paren = *s == '(';
    if (h.chars.size() == h.chars.capacity()) h.chars.reserve(h.chars.size() + scan_buffer_step);
    h.chars += *s;
    // The cast through signed char gives the same sum whether the host's plain char is signed or
    // not: a byte of 0xff adds -1, modulo 2^64.
    h.sum += static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*s)));
  }
}

// One section's merge: its raw stabs and strings and its info.
struct section_merge {
  tav_file* input;
  tav_sect* stab;
  const uint8_t* stabs;
  uint64_t count;
  const uint8_t* strings;
  uint64_t strings_size;
  stab_section_info* info;
  // Where the current unit's strings start; string indexes count from here. It stays 0 until a
  // unit header is met.
  uint64_t unit_offset = 0;
  uint64_t skipped = 0;

  stab_fields at(uint64_t i) const { return fields_at(input, stabs + i * entry_size); }
  const char* string_of(const stab_fields& f) const {
    return string_at(strings, strings_size, unit_offset + f.strx);
  }
  // An entry already marked is not counted again, because the section's new size is computed from
  // `skipped`.
  void remove(uint64_t i) {
    if (info->string_indexes[i] == stab_removed) return;
    info->string_indexes[i] = stab_removed;
    ++skipped;
  }

  // Visits the stabs of the header file whose N_BINCL is at `bincl`: those
  // at its own level, but N_EXCL entries and nested header files, up to its
  // N_EINCL, which goes to `at_end`. A unit header ends the walk too.
  template <typename Visit, typename End>
  void walk_header(uint64_t bincl, Visit visit, End at_end) const {
    // Depth of nested header files. For BINCL, x, BINCL, y, EINCL, z, EINCL the walk from the
    // first entry visits x and z and gives the last EINCL to `at_end`.
    uint32_t nest = 0;
    for (uint64_t j = bincl + 1; j < count; ++j) {
      const stab_fields f = at(j);
      if (f.type == n_undf) return;
      if (f.type == n_bincl) {
        ++nest;
      } else if (f.type == n_eincl) {
        if (nest == 0) {
          at_end(j);
          return;
        }
        --nest;
      } else if (f.type != n_excl && nest == 0) {
        visit(j, f);
      }
    }
  }

  // A string out of range is left out of the contents instead of failing the scan; entries that
  // are kept have their strings checked when the add loop reaches them.
  header_contents scan_header(uint64_t bincl) const {
    header_contents h;
    walk_header(
        bincl,
        [&](uint64_t, const stab_fields& f) {
          if (const char* s = string_of(f)) add_stab_string(h, s);
        },
        [](uint64_t) {});
    return h;
  }

  // The stabs of a header file already given, its N_EINCL with them.
  void remove_header(uint64_t bincl) {
    // Nested header files stay, since the add loop reaches their own N_BINCL later and judges it
    // by its own contents. The entry at `bincl` stays too, as it becomes the N_EXCL.
    walk_header(
        bincl, [&](uint64_t j, const stab_fields&) { remove(j); }, [&](uint64_t j) { remove(j); });
  }

  // Both outcomes record an exclusion: a kept N_BINCL also needs the sum in its value field, so
  // that a later N_EXCL with the same name and sum can be paired with it.
  bool note_header(stabs_link_state* state, uint64_t bincl, const char* name) {
    const header_contents h = scan_header(bincl);
    auto* entry = reinterpret_cast<header_entry*>(
        tav_hash_lookup(state->header_table, name, true, true));
    if (entry == nullptr) return false;
    const header_total* match = nullptr;
    for (const header_total* t = entry->totals; t != nullptr && match == nullptr; t = t->next)
      if (t->sum == h.sum && t->count == h.chars.size() &&
          std::memcmp(t->chars, h.chars.data(), h.chars.size()) == 0)
        match = t;
    auto* exclusion =
        static_cast<stab_exclusion*>(tav_file_alloc(input, sizeof(stab_exclusion)));
    if (exclusion == nullptr) return false;
    *exclusion = {.next = info->exclusions,
                  .offset = bincl * entry_size,
                  .value = h.sum,
                  .type = match != nullptr ? n_excl : n_bincl};
    info->exclusions = exclusion;
    if (match != nullptr) {
      remove_header(bincl);
      return true;
    }
    // Only the first copy of each contents is kept, trimmed to its size.
    auto* total =
        static_cast<header_total*>(tav_hash_allocate(state->header_table, sizeof(header_total)));
    // The extra byte keeps the request above zero for a header file without characters.
    char* chars = static_cast<char*>(tav_hash_allocate(state->header_table, h.chars.size() + 1));
    if (total == nullptr || chars == nullptr) return false;
    std::memcpy(chars, h.chars.data(), h.chars.size());
    *total = {.next = entry->totals, .sum = h.sum, .count = h.chars.size(), .chars = chars};
    entry->totals = total;
    return true;
  }
};

// Entry i of the array: 12 bytes for each stab removed before it.
bool build_skips(tav_file* file, stab_section_info* info, uint64_t count) {
  // The array is made once and refilled when a later pass removes more stabs.
  if (info->cumulative_skips == nullptr) {
    info->cumulative_skips =
        static_cast<uint64_t*>(tav_file_alloc_array(file, count, sizeof(uint64_t)));
    if (info->cumulative_skips == nullptr) return false;
  }
  uint64_t removed = 0;
  // With entries 1 and 2 of five removed, the array becomes 0, 0, 12, 24, 24.
  for (uint64_t i = 0; i < count; ++i) {
    info->cumulative_skips[i] = removed * entry_size;
    if (info->string_indexes[i] == stab_removed) ++removed;
  }
  return true;
}

void hide_when_empty(tav_sect* s) {
  if (s->byte_size == 0) s->sect_flags |= sf_exclude | sf_keep;
}

// The section's size before editing. Stab indexes and input offsets are bounded by this, not by
// byte_size, which shrinks with the removals.
uint64_t raw_size(const tav_sect* s) { return s->orig_size != 0 ? s->orig_size : s->byte_size; }

}  // namespace

// A section left to ordinary copying returns before *info_out is set. The write and map functions
// take a null info to mean an unedited section, so the caller should start with a null pointer
// there.
bool _tav_stabs_add_section(tav_file* input, stabs_link_state* state, tav_sect* stab,
                            tav_sect* stabstr, stab_section_info** info_out,
                            uint64_t* string_offset) {
  if (stab->byte_size == 0 || stabstr->byte_size == 0 || stab->byte_size % entry_size != 0 ||
      (stabstr->sect_flags & sf_relocs) != 0 || is_discarded(stab) || is_discarded(stabstr))
    return true;
  // Must be read before start_link sets the strings. It also decides below whether this section
  // may keep a unit header.
  const bool first_call = state->strings == nullptr;
  if (first_call && !start_link(input, state)) return false;

  const uint64_t count = stab->byte_size / entry_size;
  auto* info = static_cast<stab_section_info*>(tav_file_alloc_zeroed(input, sizeof(stab_section_info)));
  if (info == nullptr) return false;
  // Zeroed because the loop below takes 0 for an entry not handled yet.
  info->string_indexes =
      static_cast<uint64_t*>(tav_file_alloc_array_zeroed(input, count, sizeof(uint64_t)));
  if (info->string_indexes == nullptr) return false;
  *info_out = info;
  // Saved before byte_size shrinks, for raw_size to read back.
  stab->orig_size = stab->byte_size;

  uint8_t* stabs = nullptr;
  uint8_t* strings = nullptr;
  if (!tav_load_whole_section(input, stab, &stabs) ||
      !tav_load_whole_section(input, stabstr, &strings) || stabs == nullptr || strings == nullptr) {
    // One of the two may have been loaded when the other failed, and no owning pointer holds them
    // yet.
    std::free(stabs);
    std::free(strings);
    return false;
  }
  tav_heap_ptr<uint8_t> own_stabs(stabs);
  tav_heap_ptr<uint8_t> own_strings(strings);
  section_merge m{.input = input,
                  .stab = stab,
                  .stabs = stabs,
                  .count = count,
                  .strings = strings,
                  .strings_size = _tav_section_readable_size(input, stabstr),
                  .info = info};

  // Each unit header moves the base on by the size of its unit's strings. With units of 100 and 60
  // bytes the bases are 0 and 100, so index 5 in the second unit means byte 105, and a third would
  // start at 160.
  uint64_t next_unit = string_offset != nullptr ? *string_offset : 0;
  bool header_kept = !first_call;
  for (uint64_t i = 0; i < count; ++i) {
    // Entries that remove_header marked ahead of the loop are passed over, so their strings are
    // not interned on their account.
    if (info->string_indexes[i] != 0) continue;
    const stab_fields f = m.at(i);
    if (f.type == n_undf) {
      m.unit_offset = next_unit;
      next_unit += f.value;
      if (string_offset != nullptr) *string_offset = next_unit;
      // The link keeps the first unit header only.
      if (header_kept) {
        m.remove(i);
        continue;
      }
      header_kept = true;
    }
    const char* s = m.string_of(f);
    if (s == nullptr) {
      _tav_report_error(tav_tr("%pB(%pA+%#lx): stabs entry has invalid string index"), input, stab,
                        static_cast<unsigned long>(i * entry_size));
      tav_set_error(tav_err_bad_input_value);
      return false;
    }
    const uint64_t merged = _tav_strtab_intern(state->strings, s, true, true);
    if (merged == tav_strtab_no_offset) return false;
    info->string_indexes[i] = merged;
    if (f.type == n_bincl && !m.note_header(state, i, s)) return false;
  }

  stab->byte_size = (count - m.skipped) * entry_size;
  hide_when_empty(stab);
  // These strings now live in the merged table, so the input's own string section must not be
  // output as well.
  stabstr->sect_flags |= sf_exclude | sf_keep;
  // Updated after each section, so layout sees the full length once the last input has been added.
  state->stabstr->byte_size = _tav_strtab_length(state->strings);
  // Without removals no offset moves, and _tav_stabs_map_offset takes the absent array to mean
  // just that.
  return m.skipped == 0 || build_skips(input, info, count);
}

bool _tav_stabs_drop_removed_functions(tav_file* input, tav_sect* stab, stab_section_info* info,
                                       stabs_dropped_test dropped, void* cookie) {
  const uint64_t size = raw_size(stab);
  if (stab->byte_size == 0 || size % entry_size != 0 || is_discarded(stab) || info == nullptr)
    return false;
  uint8_t* contents = nullptr;
  if (!tav_load_whole_section(input, stab, &contents) || contents == nullptr) return false;
  tav_heap_ptr<uint8_t> own(contents);
  const uint64_t count = size / entry_size;
  // A named N_FUN opens a function and an N_FUN with string index 0 closes it. Stabs inside a
  // function share its fate; those outside are judged one by one.
  enum class place { outside, kept_function, removed_function } where = place::outside;
  uint64_t removed = 0;
  auto remove = [&](uint64_t i) {
    info->string_indexes[i] = stab_removed;
    ++removed;
  };
  for (uint64_t i = 0; i < count; ++i) {
    // Already missing from byte_size, so counting it again would shrink the section twice.
    if (info->string_indexes[i] == stab_removed) continue;
    const stab_fields f = fields_at(input, contents + i * entry_size);
    // The test is asked about the place of the address, 8 bytes into the entry: for entry 3 that
    // is offset 44.
    const uint64_t value_field = i * entry_size + 8;
    if (f.type == n_fun && f.strx == 0) {
      // The end marker goes with its removed function, and also when no function is open.
      if (where != place::kept_function) remove(i);
      where = place::outside;
    } else if (f.type == n_fun) {
      const bool gone = dropped(value_field, cookie);
      if (gone) remove(i);
      where = gone ? place::removed_function : place::kept_function;
    } else if (where == place::removed_function) {
      remove(i);
    } else if (where == place::outside && (f.type == n_stsym || f.type == n_lcsym) &&
               dropped(value_field, cookie)) {
      // Static variables outside functions have an address of their own to test. Other stabs out
      // here are kept.
      remove(i);
    }
  }
  if (removed == 0) return false;
  stab->byte_size -= removed * entry_size;
  hide_when_empty(stab);
  return build_skips(input, info, count);
}

// With an info, `contents` must hold the whole section at its size before editing, since kept
// stabs are moved toward its front.
bool _tav_stabs_write_section(tav_file* output, stabs_link_state* state, tav_sect* stab,
                              stab_section_info* info, uint8_t* contents) {
  tav_sect* out = stab->out_section;
  if (info == nullptr)
    return tav_write_section_bytes(output, out, contents, stab->out_offset, stab->byte_size);
  tav_file* input = stab->holder_file;
  const target_vector* t = input->target;
  const uint64_t size = raw_size(stab);
  // Applied before the stabs are moved, because exclusion offsets refer to the input layout.
  for (const stab_exclusion* e = info->exclusions; e != nullptr; e = e->next) {
    if (e->offset >= size) {
      _tav_report_assertion(source_name, __LINE__);
      continue;
    }
    t->data_write_32(e->value, contents + e->offset + 8);
    contents[e->offset + 4] = e->type;
  }
  const uint64_t count = size / entry_size;
  uint8_t* to = contents;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t index = info->string_indexes[i];
    if (index == stab_removed) continue;
    uint8_t* from = contents + i * entry_size;
    // `to` never runs ahead of `from`, so no entry is overwritten before it has been read.
    if (from != to) std::memmove(to, from, entry_size);
    t->data_write_32(index, to);
    // The one header kept now speaks for the whole output: its value is the length of all merged
    // strings, and its 16-bit field counts the stabs after it. An output section of 1200 bytes
    // gives 99.
    if (to[4] == n_undf) {
      t->data_write_32(_tav_strtab_length(state->strings), to + 8);
      t->data_write_16(out->byte_size / entry_size - 1, to + 6);
    }
    to += entry_size;
  }
  const auto written = static_cast<uint64_t>(to - contents);
  // The marks and the size left by the earlier passes must agree, as layout reserved room by that
  // size.
  if (written != stab->byte_size) _tav_report_assertion(source_name, __LINE__);
  return tav_write_section_bytes(output, out, contents, stab->out_offset, written);
}

bool _tav_stabs_write_strings(tav_file* output, stabs_link_state* state) {
  tav_sect* stabstr = state->stabstr;
  // With nothing to write the state is not released here, nor is it when writing fails below, so
  // the caller still has to release it.
  if (stabstr == nullptr || stabstr->out_section == nullptr || is_discarded(stabstr)) return true;
  tav_sect* out = stabstr->out_section;
  const uint64_t length = _tav_strtab_length(state->strings);
  if (stabstr->out_offset + length > out->byte_size) _tav_report_assertion(source_name, __LINE__);
  if (tav_file_seek(output, static_cast<int64_t>(out->file_offset + stabstr->out_offset),
                    SEEK_SET) != 0 ||
      !_tav_strtab_write_out(output, state->strings))
    return false;
  _tav_stabs_release(state);
  return true;
}

// The pointers are cleared, so calling this again, or after the strings were written, does
// nothing.
void _tav_stabs_release(stabs_link_state* state) {
  if (state->strings != nullptr) _tav_strtab_destroy(state->strings);
  state->strings = nullptr;
  if (state->header_table != nullptr) {
    tav_hash_table_release(state->header_table);
    std::free(state->header_table);
  }
  state->header_table = nullptr;
}

uint64_t _tav_stabs_map_offset(const tav_sect* stab, const stab_section_info* info,
                               uint64_t offset) {
  if (info == nullptr) return offset;
  const uint64_t size = raw_size(stab);
  // At or past the end, an offset keeps its distance from the end of the section.
  if (offset >= size) return offset - size + stab->byte_size;
  if (info->cumulative_skips == nullptr) return offset;
  const uint64_t i = offset / entry_size;
  if (info->string_indexes[i] == stab_removed) return stab_removed;
  // With entry 1 removed, offset 40 lies 4 bytes into entry 3, whose skip is 12, and maps to 28, 4
  // bytes into output entry 2.
  return offset - info->cumulative_skips[i];
}
