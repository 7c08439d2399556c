// The per-file state of the DWARF 2-5 reader: finding and reading the
// debugging sections (also of a separate or an alternate debug file),
// placing the sections of relocatable files, reading units one by one and
// choosing the unit that answers a source-position lookup.
#include "tav/debug/dwarf2.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "tav/section/compress.h"
#include "tav/debug/debug_bytes.h"
#include "tav/debug/dwarf2_records.h"
#include "tav/debug/elf_function_symbols.h"
#include "tav/debug/relocated_contents.h"
#include "tav/debug/debug_files.h"
#include "tav/base/file_alloc.h"
#include "tav/format/format.h"
#include "tav/link/linker.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tav/base/tav_alloc.h"

namespace {

// Answers which source line, file and function an address or symbol belongs to, reading the
// debugging data only as far as a question needs. A lookup first loads or reuses the state behind
// the caller's slot, gives the sections of a relocatable file temporary addresses, asks the units
// already read, and then reads further units until one answers. The temporary addresses are taken
// off again before the lookup returns. Section buffers, the unit list and the read position stay
// in the state between lookups, and a change in the file's section addresses makes the loader
// start afresh.
constexpr const char* source_name = "tav/debug/dwarf2_state";

// Where separate and alternate debug files are looked for.
constexpr char debug_file_dir[] = "C:/mipsel-unknown-elf/lib/debug";

constexpr std::string_view linkonce_info_prefix = ".kiv.linkonce.wi.";

// Symbol lookups after which the name tables take over.
constexpr uint32_t name_table_threshold = 100;

// A section that has been given an output section is addressed through it: with an output section
// at 0x1000 and an offset of 0x40 the base is 0x1040. Without one the section's own address
// counts.
uint64_t section_base(const tav_sect* sect) {
  return sect->out_section != nullptr ? sect->out_section->vaddr + sect->out_offset : sect->vaddr;
}

bool starts_with(const char* name, std::string_view prefix) {
  return name != nullptr && std::string_view(name).starts_with(prefix);
}

// Plain, compressed and link-once names all count as info sections here, while dwarf2_read_section
// looks up only the first two. That difference is why read_all_info has two ways of reading.
bool is_info_name(const debug_section_name* names, const char* name) {
  return name != nullptr &&
         (std::strcmp(name, names[dbg_info].plain) == 0 ||
          std::strcmp(name, names[dbg_info].compressed) == 0 ||
          starts_with(name, linkonce_info_prefix));
}

// The exact names take precedence over a link-once section, even when the link-once section comes
// earlier in the file. Null means the file has no debugging information this reader can start
// from.
tav_sect* first_info_section(tav_file* file, const debug_section_name* names) {
  if (tav_sect* s = tav_find_section_named(file, names[dbg_info].plain)) return s;
  if (tav_sect* s = tav_find_section_named(file, names[dbg_info].compressed)) return s;
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect)
    if (starts_with(s->sect_name, linkonce_info_prefix)) return s;
  return nullptr;
}

// Continues in file order after the given section and accepts any of the three kinds of name, so
// sections that precede the starting one are not visited.
tav_sect* next_info_section(const debug_section_name* names, tav_sect* after) {
  for (tav_sect* s = after->next_sect; s != nullptr; s = s->next_sect)
    if (is_info_name(names, s->sect_name)) return s;
  return nullptr;
}

// The bytes of one `.debug_info` section into `buffer`, relocated.
bool read_info_section(tav_file* file, tav_sect* sect, tav_sym** symbols, uint8_t* buffer) {
  return _tav_relocated_section_contents(file, sect, buffer, symbols) != nullptr;
}

// ---------------------------------------------------------------------------
// Section addresses.

bool record_section_addresses(dwarf2_file_state* state, tav_file* file) {
  const uint32_t count = file->section_total;
  auto* addresses = static_cast<uint64_t*>(tav_checked_malloc_array(count, sizeof(uint64_t)));
  // A null result is a failure only when there was something to allocate; a file without sections
  // passes with an empty record.
  if (addresses == nullptr && count != 0) return false;
  uint32_t i = 0;
  // The bound on i keeps the writes inside the array should the list be longer than section_total,
  // and the number really stored is what later comparisons use.
  for (tav_sect* s = file->first_section; s != nullptr && i < count; s = s->next_sect)
    addresses[i++] = section_base(s);
  state->section_addresses = addresses;
  state->section_address_count = i;
  return true;
}

// Compares both the addresses and the number of sections, so an added, removed or moved section
// makes the cached state stale. It has to run while no temporary addresses are set, because the
// record is taken before placement.
bool section_addresses_unchanged(const dwarf2_file_state* state, tav_file* file) {
  uint32_t i = 0;
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect, ++i)
    if (i >= state->section_address_count || state->section_addresses[i] != section_base(s))
      return false;
  return i == state->section_address_count;
}

// Only sections at address 0 qualify, which is what lets unplace_sections restore them by writing
// 0. A section already mapped into another output section keeps its place, unless it is a
// debugging section.
bool is_placement_candidate(const tav_sect* s) {
  return s->vaddr == 0 &&
         (s->out_section == nullptr || s->out_section == s || (s->sect_flags & sf_debugging) != 0);
}

// Gives the sections of a relocatable file distinct addresses, so that the
// addresses in its debugging information tell its functions apart. The
// first call decides; later calls put the same addresses back.
bool place_sections(dwarf2_file_state* state) {
  // A negative count records the decision that nothing needs placing, zero means undecided, and a
  // positive count is the number of saved addresses to put back.
  if (state->placed_count < 0) return true;
  if (state->placed_count > 0) {
    for (int32_t i = 0; i < state->placed_count; ++i)
      state->placed[i].section->vaddr = state->placed[i].address;
    return true;
  }
  tav_file* file = state->file;
  tav_file* debug = state->debug_file;
  tav_file* files[2] = {file, debug != file ? debug : nullptr};
  // From the file itself both info sections and allocated sections are placed; from a separate
  // debug file only the info sections are, since its other sections take their addresses from the
  // file's in the loop further down.
  auto wanted = [&](tav_file* owner, const tav_sect* s) {
    return is_placement_candidate(s) &&
           (is_info_name(state->names, s->sect_name) ||
            (owner == file && (s->sect_flags & sf_alloc) != 0));
  };
  uint64_t count = 0;
  for (tav_file* f : files)
    if (f != nullptr)
      for (tav_sect* s = f->first_section; s != nullptr; s = s->next_sect)
        if (wanted(f, s)) ++count;
  // A single section can stay at 0 because there is nothing to confuse it with. The upper limit
  // exists because placed_count is a signed 32-bit value.
  if (count <= 1 || count > INT32_MAX) {
    state->placed_count = -1;
    return true;
  }
  auto* placed = static_cast<dwarf2_placed_section*>(
      tav_checked_malloc_array(count, sizeof(dwarf2_placed_section)));
  if (placed == nullptr) return false;

  uint64_t info_address = 0;
  uint64_t other_address = 0;
  uint64_t n = 0;
  for (tav_file* f : files) {
    if (f == nullptr) continue;
    for (tav_sect* s = f->first_section; s != nullptr && n < count; s = s->next_sect) {
      if (!wanted(f, s)) continue;
      // The readable size is used here as in read_all_info, so that the addresses and the joined
      // buffer advance by the same amounts.
      const uint64_t size = _tav_section_readable_size(f, s);
      if (is_info_name(state->names, s->sect_name)) {
        // Info sections are packed without alignment, just as their bytes are joined in
        // read_all_info. Two sections of 0x40 and 0x20 bytes get the addresses 0 and 0x40, which
        // are also their offsets in the buffer.
        s->vaddr = info_address;
        info_address += size;
      } else {
        const uint64_t align = s->sect_align_power < 64 ? uint64_t{1} << s->sect_align_power : 0;
        // Rounds up to the section's alignment: with a power of 4, 0x23 becomes 0x30. Powers of 64
        // and above give an align of 0, which skips the rounding and avoids an undefined shift.
        if (align > 1) other_address = (other_address + align - 1) & ~(align - 1);
        s->vaddr = other_address;
        other_address += size;
      }
      placed[n++] = {.section = s, .address = s->vaddr};
    }
  }
  // The separate debug file's copies of the file's sections go where those went.
  if (debug != file) {
    tav_sect* a = file->first_section;
    tav_sect* b = debug->first_section;
    // The two lists advance in step and stop at the debug file's first debugging section. A pair
    // whose names differ or are missing is passed over, so an address is copied only between
    // sections of the same name.
    for (; a != nullptr && b != nullptr && (b->sect_flags & sf_debugging) == 0;
         a = a->next_sect, b = b->next_sect) {
      if (a->sect_name == nullptr || b->sect_name == nullptr ||
          std::strcmp(a->sect_name, b->sect_name) != 0)
        continue;
      b->out_section = a->out_section;
      b->out_offset = a->out_offset;
      b->vaddr = a->vaddr;
    }
  }
  // The array is handed to the state only now that it is complete; release_contents frees it, and
  // later calls replay it instead of computing the layout again.
  state->placed = placed;
  state->placed_count = static_cast<int32_t>(n);
  return true;
}

// Writing 0 gives back the original address, since is_placement_candidate accepted nothing else. A
// count of 0 or -1 makes the loop do nothing, so this may be called whether or not anything was
// placed.
void unplace_sections(dwarf2_file_state* state) {
  for (int32_t i = 0; i < state->placed_count; ++i) state->placed[i].section->vaddr = 0;
}

// ---------------------------------------------------------------------------
// Loading.

void free_buffer(dwarf2_section_buffer* buffer) {
  // Clearing the buffer along with the free matters because a null data pointer is what tells
  // dwarf2_read_section to load the section again.
  std::free(buffer->data);
  *buffer = {};
}

// Frees what the state holds outside the file's arena.
void release_contents(dwarf2_file_state* state) {
  // The units are walked before the debug file is closed, because dwarf2_read_unit allocates them
  // from that file's arena. Closing first would leave this list pointing at released memory.
  for (dwarf2_unit* u = state->units; u != nullptr; u = u->next) dwarf2_free_unit_records(u);
  dwarf2_free_name_tables(state);
  free_buffer(&state->abbrev);
  free_buffer(&state->line);
  free_buffer(&state->str);
  free_buffer(&state->line_str);
  free_buffer(&state->ranges);
  free_buffer(&state->info);
  // Only a debug file opened by the loader is closed; one passed in by the caller, or the file
  // itself, stays with its owner.
  if (state->close_debug_file && state->debug_file != nullptr) tav_file_close(state->debug_file);
  free_buffer(&state->alt_str);
  free_buffer(&state->alt_info);
  std::free(state->section_addresses);
  std::free(state->placed);
  if (state->alt_file != nullptr) tav_file_close(state->alt_file);
}

// A separate debug file: named after the file's build-id, else by its
// debug link. It must hold `.debug_info` and symbols.
tav_file* open_separate_debug_file(tav_file* file, const debug_section_name* names) {
  // The path belongs to this function and is freed after the open. The caller takes over the
  // returned file and must mark it for closing, as _tav_dwarf2_load does with close_debug_file.
  char* path = tav_find_buildid_debug_file(file, debug_file_dir);
  if (path == nullptr) path = tav_find_debuglink_file(file, debug_file_dir);
  if (path == nullptr) return nullptr;
  tav_file* debug = tav_open_for_reading(path, nullptr);
  std::free(path);
  if (debug == nullptr) return nullptr;
  debug->file_flags |= ff_decompress;
  // Symbols are required because the loader switches to this file's own symbol table for
  // relocating its sections. Any failed test closes the file again and counts as having found
  // none.
  if (!tav_probe_format(debug, tav_kind_object) || first_info_section(debug, names) == nullptr ||
      !tav_generic_load_symbols(debug)) {
    tav_file_close(debug);
    return nullptr;
  }
  return debug;
}

// Every `.debug_info` section of the debug file, end to end in one buffer.
bool read_all_info(dwarf2_file_state* state) {
  tav_file* debug = state->debug_file;
  const debug_section_name* names = state->names;
  tav_sect* first = first_info_section(debug, names);
  if (first == nullptr) return false;
  tav_sect* second = next_info_section(names, first);
  const bool named = first->sect_name != nullptr &&
                     (std::strcmp(first->sect_name, names[dbg_info].plain) == 0 ||
                      std::strcmp(first->sect_name, names[dbg_info].compressed) == 0);
  // One section with a regular name can go through the common reader. A lone link-once section
  // cannot, as that reader would not find it by name, so it takes the joining path below.
  if (second == nullptr && named)
    return dwarf2_read_section(state, debug, dbg_info, state->symbols, 0, &state->info);

  uint64_t total = 0;
  for (tav_sect* s = first; s != nullptr; s = next_info_section(names, s)) {
    const uint64_t size = _tav_section_readable_size(debug, s);
    // Leaves room for the sum and for the extra byte allocated below, so neither addition can wrap
    // around to a small buffer.
    if (size > UINT64_MAX - 1 - total) return false;
    total += size;
  }
  auto* buffer = static_cast<uint8_t*>(tav_checked_malloc(total + 1));
  if (buffer == nullptr) return false;
  uint64_t at = 0;
  // The second pass must visit the same sections with the same sizes as the first, since the
  // buffer was measured from them. Each section's bytes start where the previous ones ended.
  for (tav_sect* s = first; s != nullptr; s = next_info_section(names, s)) {
    const uint64_t size = _tav_section_readable_size(debug, s);
    if (size == 0) continue;
    if (!read_info_section(debug, s, state->symbols, buffer + at)) {
      std::free(buffer);
      return false;
    }
    at += size;
  }
  // The extra byte is not counted in the size; it ends a string that would otherwise run past the
  // last section.
  buffer[total] = 0;
  state->info = {.data = buffer, .size = total};
  return true;
}

// ---------------------------------------------------------------------------
// Units.

// The next unit from the read position, put at the head of the list; null
// when the contents end or the unit cannot be read.
dwarf2_unit* read_next_unit(dwarf2_file_state* state) {
  tav_file* file = state->debug_file;
  const uint8_t* const end = state->info_end;
  while (state->info_ptr != nullptr && state->info_ptr < end) {
    const uint8_t* const start = state->info_ptr;
    const uint8_t* p = start;
    // The first word selects the format. 0xffffffff announces a 64-bit length, and 0 announces a
    // 32-bit length with 8-byte offsets; any other value is itself the length, with 4-byte
    // offsets.
    uint64_t length = dbg_read_u32(file, p, end);
    uint8_t offset_size = 4;
    if (length == 0xffffffff) {
      length = dbg_read_u64(file, p, end);
      offset_size = 8;
    } else if (length == 0) {
      length = dbg_read_u32(file, p, end);
      offset_size = 8;
    }
    // The position must stand just after the length before dwarf2_read_unit is called, because
    // that function takes its starting point from the state. An empty unit is thereby passed over
    // too.
    state->info_ptr = p;
    if (length == 0) continue;
    if (length > bytes_left(p, end)) {
      // Nothing after a unit that runs past the contents can be trusted.
      state->info_ptr = end;
      return nullptr;
    }
    dwarf2_unit* unit = dwarf2_read_unit(state, length, start, offset_size);
    if (unit == nullptr) {
      // No unit after one that cannot be read is read, in this lookup or a
      // later one; nor is the unit itself read again.
      state->info_ptr = end;
      return nullptr;
    }
    // The length counts from after the length field: a unit at 0 with a 4-byte field holding 0x2c
    // ends at 0x30, where the next one starts. This holds however much of the unit was parsed.
    state->info_ptr = p + length;
    // New units go to the front, so walks along next run from the latest unit to the earliest,
    // while last_unit stays on the first one read.
    unit->next = state->units;
    if (state->units != nullptr) state->units->prev = unit;
    state->units = unit;
    if (state->last_unit == nullptr) state->last_unit = unit;
    return unit;
  }
  return nullptr;
}

// The reader's own test: a unit whose ranges are not known yet may hold anything.
bool unit_may_hold(const dwarf2_unit* unit, uint64_t address) {
  return unit->ranges.high == 0 || dwarf2_unit_may_hold(unit, address);
}

// Asks the known units first, through the name tables or one by one, and then reads new units
// until one knows the symbol. Ranges describe code, so they rule out units only for function
// symbols; for data symbols every unit is asked.
bool symbol_lookup(dwarf2_file_state* state, tav_sym* symbol, uint64_t address,
                   const char** file_name, uint32_t* line) {
  // The count from before this call decides, so the first 100 lookups see 0 to 99 and the 101st is
  // the first to build the tables. The counter stops at its maximum instead of wrapping.
  const uint32_t seen = state->symbol_lookups;
  if (state->symbol_lookups != UINT32_MAX) ++state->symbol_lookups;
  if (state->table_status == dwarf2_table_status::off && seen >= name_table_threshold)
    state->table_status =
        dwarf2_update_name_tables(state) ? dwarf2_table_status::on : dwarf2_table_status::disabled;
  else if (state->table_status == dwarf2_table_status::on && !dwarf2_update_name_tables(state))
    state->table_status = dwarf2_table_status::disabled;

  const bool is_function = (symbol->sym_flags & symf_function) != 0;
  if (state->table_status == dwarf2_table_status::on) {
    if (dwarf2_fast_symbol_line(state, symbol, address, file_name, line)) return true;
  } else {
    for (dwarf2_unit* u = state->units; u != nullptr; u = u->next)
      if ((!is_function || unit_may_hold(u, address)) &&
          dwarf2_unit_symbol_line(u, symbol, address, file_name, line, state))
        return true;
  }
  while (dwarf2_unit* u = read_next_unit(state))
    if ((!is_function || unit_may_hold(u, address)) &&
        dwarf2_unit_symbol_line(u, symbol, address, file_name, line, state))
      return true;
  return false;
}

// All units already read compete for the answer, but while reading on, the first new unit that
// answers ends the search. The outputs must be cleared by the caller, as only found values are
// written.
bool address_lookup(dwarf2_file_state* state, uint64_t address, const char** file_name,
                    dwarf2_func_info** function, uint32_t* line, uint32_t* discriminator) {
  // Starts at the largest value so that the first unit with a nonzero length is accepted. With
  // lengths 0x80, 0x20 and 0x30, the answer of the second unit stands.
  uint64_t best = ~uint64_t{0};
  for (dwarf2_unit* u = state->units; u != nullptr; u = u->next) {
    if (!unit_may_hold(u, address)) continue;
    const char* name = nullptr;
    dwarf2_func_info* func = nullptr;
    uint32_t at_line = 0;
    uint32_t at_discriminator = 0;
    const uint64_t length =
        dwarf2_unit_nearest_line(u, address, &name, &func, &at_line, &at_discriminator, state);
    // The shortest sequence wins; on equal length the unit read earlier.
    if (length == 0 || length > best) continue;
    best = length;
    if (name != nullptr) *file_name = name;
    if (func != nullptr) *function = func;
    if (at_discriminator != 0) *discriminator = at_discriminator;
    if (at_line != 0) *line = at_line;
  }
  // A line number is what counts as an answer here. A unit that matched but gave no line does not
  // end the search, and unread units are tried next.
  if (*line != 0) return true;
  while (dwarf2_unit* u = read_next_unit(state)) {
    if (!unit_may_hold(u, address)) continue;
    if (dwarf2_unit_nearest_line(u, address, file_name, function, line, discriminator, state) != 0)
      return true;
  }
  return false;
}

// The function symbol at the place stands in for a function name that is
// not the one the symbol table uses; asked once per function.
void settle_function_name(tav_file* file, tav_sym** symbols, tav_sect* section, uint64_t offset,
                          dwarf2_func_info* func, const char** file_name) {
  // Leaving early does not mark the function as settled, so a later lookup that does bring symbols
  // can still correct the name.
  if (func->is_linkage || symbols == nullptr || file->target->family != tav_flavour_elf) return;
  const char* symbol_name = nullptr;
  // The symbol search may fill in the file name only when the debugging information gave none.
  tav_sym* sym = _tav_elf_function_by_symbols(file, symbols, section, offset,
                                              *file_name == nullptr ? file_name : nullptr,
                                              &symbol_name);
  // The name is replaced only when the symbol starts exactly where the function does. A symbol at
  // 0x20 in a section based at 0x1000 fits a function whose low address is 0x1020, and no other.
  if (sym != nullptr && sym->sym_value + section_base(section) == func->ranges.low)
    func->name = sym->sym_name;
  func->is_linkage = true;
}

}  // namespace

// Loads a section on first use and afterwards only checks the offset against the kept buffer. The
// buffer belongs to the state, and strings returned to callers point into it, so it must outlive
// them.
bool dwarf2_read_section(dwarf2_file_state* state, tav_file* file, uint32_t row,
                         tav_sym** symbols, uint64_t offset, dwarf2_section_buffer* buffer) {
  const debug_section_name& name = state->names[row];
  if (buffer->data == nullptr) {
    tav_sect* sect = tav_find_section_named(file, name.plain);
    if (sect == nullptr) sect = tav_find_section_named(file, name.compressed);
    if (sect == nullptr) {
      dwarf2_error("DWARF error: can't find %s section.", name.plain);
      return false;
    }
    const uint64_t size = _tav_section_readable_size(file, sect);
    auto* data = static_cast<uint8_t*>(tav_checked_malloc(size + 1));
    if (data == nullptr) return false;
    uint8_t* filled = data;
    // With symbols the contents are relocated as they are read; without them the raw contents are
    // taken. The alternate debug file is read in the second way.
    const bool ok = symbols != nullptr
                        ? _tav_relocated_section_contents(file, sect, data, symbols) != nullptr
                        : tav_get_full_section_contents(file, sect, &filled);
    if (!ok) {
      std::free(data);
      return false;
    }
    // The byte past the end stays out of the size and guarantees that a string starting at any
    // valid offset is terminated inside the buffer.
    data[size] = 0;
    *buffer = {.data = data, .size = size};
  }
  // Offset 0 passes even for an empty section, so callers that go on to read must check the size
  // themselves. For a size of 0x20, 0x1f is accepted and 0x20 is refused.
  if (offset != 0 && offset >= buffer->size) {
    dwarf2_error("DWARF error: offset (%I64u) greater than or equal to %s size (%I64u)", offset,
                 name.plain, buffer->size);
    return false;
  }
  return true;
}

// The search is made once per state: alt_tried is set before the attempt, so a missing or unusable
// file is not looked for again at every string that refers to it.
tav_file* dwarf2_alt_file(dwarf2_file_state* state) {
  if (state->alt_file != nullptr || state->alt_tried) return state->alt_file;
  state->alt_tried = true;
  char* path = tav_find_debugaltlink_file(state->debug_file, debug_file_dir);
  if (path == nullptr) return nullptr;
  tav_file* alt = tav_open_for_reading(path, nullptr);
  std::free(path);
  if (alt == nullptr) return nullptr;
  if (!tav_probe_format(alt, tav_kind_object)) {
    tav_file_close(alt);
    return nullptr;
  }
  state->alt_file = alt;
  return alt;
}

bool _tav_dwarf2_load(tav_file* file, tav_file* debug_file, const debug_section_name* names,
                      tav_sym** symbols, dwarf2_file_state** slot, bool place) {
  dwarf2_file_state* state = *slot;
  // The cached state is reused only for the same file with unmoved sections. A null debug_file
  // then means that an earlier search found no debugging information, and the search is not
  // repeated.
  if (state != nullptr && state->file == file && section_addresses_unchanged(state, file)) {
    if (state->debug_file == nullptr) return false;
    return !place || place_sections(state);
  }
  // The old contents are released before the structure is cleared, since clearing loses the
  // pointers. The structure itself is kept and refilled, so the caller's slot stays valid.
  if (state != nullptr) {
    release_contents(state);
    *state = {};
  } else {
    state = static_cast<dwarf2_file_state*>(tav_file_alloc_zeroed(file, sizeof(dwarf2_file_state)));
    if (state == nullptr) return false;
    *slot = state;
  }
  state->file = file;
  state->names = names;
  state->symbols = symbols;
  if (!record_section_addresses(state, file)) return false;

  tav_file* debug = debug_file != nullptr ? debug_file : file;
  if (first_info_section(debug, names) == nullptr) {
    debug = open_separate_debug_file(file, names);
    if (debug == nullptr) return false;
    // Relocations in a separate debug file refer to that file's symbols, so the caller's table is
    // replaced for all section reads of this state.
    state->symbols = debug->out_symbols;
    state->close_debug_file = true;
  }
  state->debug_file = debug;
  // Placement comes before the info sections are read, because reading relocates them against the
  // addresses the sections have at that moment.
  if (place && !place_sections(state)) return false;
  if (!read_all_info(state)) return false;
  state->info_ptr = state->info.data;
  state->info_end = state->info.data + state->info.size;
  return true;
}

// Works in two ways: given a symbol it finds where that symbol is declared, and given a section
// and offset it finds the line and function there. Outputs are cleared first, so a failed lookup
// leaves no values from an earlier call.
bool _tav_dwarf2_nearest_source_line(tav_file* file, tav_sym** symbols, tav_sym* symbol,
                                     tav_sect* section, uint64_t offset, const char** file_name,
                                     const char** function_name, uint32_t* line,
                                     uint32_t* discriminator, const debug_section_name* names,
                                     uint32_t default_addr_size, dwarf2_file_state** slot) {
  *file_name = nullptr;
  if (function_name != nullptr) *function_name = nullptr;
  *line = 0;
  if (discriminator != nullptr) *discriminator = 0;

  bool symbol_mode = symbol != nullptr;
  if (symbol_mode) {
    if (section != nullptr || offset != 0 || function_name != nullptr)
      _tav_report_assertion(source_name, __LINE__);
    section = symbol->home_section;
    offset = symbol->sym_value;
  } else if (section == nullptr || function_name == nullptr) {
    _tav_report_assertion(source_name, __LINE__);
  }
  if (section == nullptr) return false;
  if (default_addr_size != 0 && default_addr_size != 4 && default_addr_size != 8)
    _tav_report_assertion(source_name, __LINE__);

  // Executable and dynamic files already have distinct section addresses; other files get
  // temporary ones for the length of this call.
  const bool place = (file->file_flags & (ff_executable | ff_dynamic)) == 0;
  const bool loaded = _tav_dwarf2_load(file, nullptr, names, symbols, slot, place);
  dwarf2_file_state* state = *slot;
  bool found = false;
  // The buffer is tested as well because a load that failed while reading leaves a state with its
  // debug file set, which the next load accepts as cached.
  if (loaded && state->info.data != nullptr) {
    // Must follow the load, since placement may just have changed the section's address that this
    // sum includes.
    const uint64_t address = offset + section_base(section);
    // A data reference at a symbol is looked up as that symbol.
    if (!symbol_mode && symbols != nullptr && (section->sect_flags & sf_code) == 0) {
      // A global symbol at the exact offset ends the scan at once; without one the last match in
      // the table is used. Section symbols are skipped because they name no object of their own.
      for (tav_sym** s = symbols; *s != nullptr; ++s) {
        tav_sym* sym = *s;
        if (sym->owner_file != file || sym->home_section != section || sym->sym_value != offset ||
            (sym->sym_flags & symf_section) != 0)
          continue;
        symbol = sym;
        if ((sym->sym_flags & symf_global) != 0) break;
      }
      symbol_mode = symbol != nullptr;
    }
    // Clears the chain of the previous lookup, so that a following request for inline callers
    // cannot continue from an unrelated address.
    state->inliner_chain = nullptr;
    if (symbol_mode) {
      found = symbol_lookup(state, symbol, address, file_name, line);
    } else {
      dwarf2_func_info* function = nullptr;
      uint32_t local_discriminator = 0;
      found = address_lookup(state, address, file_name, &function, line,
                             discriminator != nullptr ? discriminator : &local_discriminator);
      if (function != nullptr) {
        settle_function_name(file, symbols, section, offset, function, file_name);
        if (function_name != nullptr) *function_name = function->name;
      }
    }
  }
  // Also runs after a failed load, which may have placed the sections before it gave up. Leaving
  // the addresses in place would make the next comparison with the recorded ones fail.
  if (place && state != nullptr) unplace_sections(state);
  return found;
}

// Each call moves one caller outwards. For C inlined into B inlined into A, starting at C, the
// first call reports B with the place of the call to C, the second reports A, and the third
// returns false and leaves the outputs alone.
bool _tav_dwarf2_inline_caller_info(tav_file*, const char** file_name, const char** function_name,
                                    uint32_t* line, dwarf2_file_state** slot) {
  dwarf2_file_state* state = slot != nullptr ? *slot : nullptr;
  if (state == nullptr) return false;
  dwarf2_func_info* chain = state->inliner_chain;
  if (chain == nullptr || chain->caller == nullptr) return false;
  *file_name = chain->call_file;
  *line = chain->call_line;
  *function_name = chain->caller->name;
  state->inliner_chain = chain->caller;
  return true;
}

// The slot keeps pointing at the cleared structure, which lives in the file's arena. A later load
// sees that its file no longer matches and fills it again.
void _tav_dwarf2_release(tav_file* file, dwarf2_file_state** slot) {
  if (file == nullptr || slot == nullptr || *slot == nullptr) return;
  release_contents(*slot);
  **slot = {};
}

// Finds how far the debugging information is shifted against the symbol table by taking the first
// function known to both. Only units already read are considered, and 0 is also the answer when
// nothing matches.
int64_t dwarf2_symbol_bias(tav_sym** symbols, dwarf2_file_state** slot) {
  dwarf2_file_state* state = slot != nullptr ? *slot : nullptr;
  if (state == nullptr || symbols == nullptr) return 0;
  std::unordered_map<std::string_view, const tav_sym*> functions;
  for (tav_sym** s = symbols; *s != nullptr; ++s)
    if (((*s)->sym_flags & symf_function) != 0 && (*s)->home_section != nullptr &&
        (*s)->sym_name != nullptr)
      functions.emplace((*s)->sym_name, *s);
  // When several function symbols share a name, emplace has kept the first of them, so the result
  // depends on the order of the symbol table.
  for (dwarf2_unit* u = state->units; u != nullptr; u = u->next) {
    if (u->function_count == 0) dwarf2_unit_prepare(u, state);
    for (dwarf2_func_info* f = u->functions; f != nullptr; f = f->prev) {
      if (f->name == nullptr || f->ranges.low == 0) continue;
      auto it = functions.find(f->name);
      if (it == functions.end()) continue;
      const tav_sym* sym = it->second;
      // A function at 0x401200 whose symbol has value 0x200 in a section at 0x1000 gives 0x400000.
      // The unsigned difference turns negative in the cast when the symbol lies higher.
      return static_cast<int64_t>(f->ranges.low - (sym->sym_value + sym->home_section->vaddr));
    }
  }
  return 0;
}
