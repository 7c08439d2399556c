/*
 * Finds the source file, function and line of a 32-bit address by reading the relocated .debug
 * section step by step and keeping what was read in a per-file state. A lookup first tries the
 * units recorded so far, then resumes the walk over top-level DIEs where the last call stopped,
 * until a unit's low-high range holds the address. That unit loads its line table and function
 * list once, on first need, and both are searched. Units, functions and tables lie in the file's
 * arena, so nothing is freed here.
 */
#include "tav/debug/dwarf1.h"

#include <algorithm>
#include <cstring>

#include "tav/debug/debug_bytes.h"
#include "tav/debug/relocated_contents.h"
#include "tav/elf/elf_file_data.h"
#include "tav/base/file_alloc.h"
#include "tav/section/section.h"

namespace {

// Tags.
constexpr uint16_t tag_compile_unit = 0x0011;
constexpr uint16_t tag_entry_point = 0x0003;
constexpr uint16_t tag_global_subroutine = 0x0006;
constexpr uint16_t tag_subroutine = 0x0014;
constexpr uint16_t tag_inlined_subroutine = 0x001d;

// Attributes; the low four bits are the form.
constexpr uint16_t at_sibling = 0x0012;
constexpr uint16_t at_stmt_list = 0x0106;
constexpr uint16_t at_low_pc = 0x0111;
constexpr uint16_t at_high_pc = 0x0121;
constexpr uint16_t at_name = 0x0038;

// An attribute's low four bits select one of these: at_low_pc 0x0111 ends in 1, a four-byte
// address, and at_name 0x0038 ends in 8, a string.
enum form : uint16_t {
  form_addr = 1,
  form_ref = 2,
  form_block2 = 3,
  form_block4 = 4,
  form_data2 = 5,
  form_data4 = 6,
  form_data8 = 7,
  form_string = 8,
};

constexpr uint32_t line_header_size = 8;
// An entry is a four-byte line, two skipped bytes and a four-byte offset from the table's base
// address.
constexpr uint32_t line_entry_size = 10;

struct line_entry {
  uint32_t address;
  uint32_t line;
};

struct dwarf1_func {
  dwarf1_func* prev;
  const char* name;
  uint32_t low;
  uint32_t high;
};

// A failure is kept like a success, so a unit whose tables could not be loaded is not tried again.
enum class details : uint8_t { not_loaded, loaded, failed };

struct dwarf1_unit {
  dwarf1_unit* prev;
  const char* name;
  uint32_t low;
  uint32_t high;
  bool has_lines;
  uint32_t line_offset;
  const uint8_t* first_child;
  uint64_t line_count;
  line_entry* lines;
  dwarf1_func* functions;
  details loaded;
};

// Attributes a DIE lacks stay zero, so one without low and high has an empty range that holds no
// address. The two flags tell a missing sibling or line offset from a real offset of 0.
struct die_info {
  const uint8_t* end;
  uint16_t tag;
  bool has_sibling;
  uint32_t sibling;
  const char* name;
  uint32_t low;
  uint32_t high;
  bool has_lines;
  uint32_t line_offset;
};

bool is_function_tag(uint16_t tag) {
  return tag == tag_entry_point || tag == tag_global_subroutine || tag == tag_subroutine ||
         tag == tag_inlined_subroutine;
}

}  // namespace

struct dwarf1_file_state {
  tav_file* file;
  tav_sym** symbols;
  dwarf1_unit* units;  // newest first
  // Stays null when the section is absent or could not be read; later lookups then fail at once.
  const uint8_t* debug;
  const uint8_t* debug_end;
  const uint8_t* line;
  const uint8_t* line_end;
  bool line_tried;
  // DIEs before this one have been walked, and the compilation units among them are in `units`.
  const uint8_t* next_die;
};

namespace {

// The section's relocated contents in the file's arena, a NUL after them.
const uint8_t* read_section(dwarf1_file_state* state, tav_sect* sect, const uint8_t** end) {
  tav_file* file = state->file;
  const uint64_t size = _tav_section_readable_size(file, sect);
  // The buffer takes the larger of the two sizes, while *end follows the readable one: with 100
  // readable bytes and a byte_size of 120, 121 bytes are allocated and *end lies at 100.
  const uint64_t room = std::max(size, sect->byte_size);
  auto* buffer = static_cast<uint8_t*>(tav_file_alloc(file, room + 1));
  if (buffer == nullptr ||
      _tav_relocated_section_contents(file, sect, buffer, state->symbols) == nullptr)
    return nullptr;
  buffer[size] = 0;
  *end = buffer + size;
  return buffer;
}

// One DIE at p; false for a bad one. A DIE shorter than its tag is padding.
bool read_die(const tav_file* file, const uint8_t* p, const uint8_t* end, die_info* die) {
  *die = {};
  const uint8_t* q = p;
  const uint32_t length = dbg_read_u32(file, q, end);
  // The length counts its own four bytes. Zero is refused because the walk would then stay on the
  // same DIE.
  if (bytes_left(p, end) < 4 || length == 0 || length > bytes_left(p, end)) return false;
  const uint8_t* const die_end = p + length;
  die->end = die_end;
  // The tag stays 0, which matches no tag looked for, and the caller steps on to die->end.
  if (length < 6) return true;
  die->tag = dbg_read_u16(file, q, die_end);
  while (bytes_left(q, die_end) >= 2) {
    const uint16_t attr = dbg_read_u16(file, q, die_end);
    uint32_t width = 0;
    switch (attr & 0xf) {
      case form_addr:
      case form_ref:
      case form_data4: width = 4; break;
      case form_data2: width = 2; break;
      case form_data8: width = 8; break;
      case form_block2:
      case form_block4: {
        const uint32_t n = (attr & 0xf) == form_block2 ? 2 : 4;
        // A block that overruns the DIE makes the whole DIE bad, whereas a cut-off fixed-width
        // value further down just ends it and keeps the attributes read so far.
        if (bytes_left(q, die_end) < n) return false;
        const uint64_t size = dbg_read_u(file, q, die_end, n);
        if (size > bytes_left(q, die_end)) return false;
        q += size;
        continue;
      }
      case form_string: {
        const uint64_t room = bytes_left(q, die_end);
        const void* nul = std::memchr(q, 0, room);
        // A name without its NUL inside the DIE is no name.
        if (attr == at_name && nul != nullptr) die->name = reinterpret_cast<const char*>(q);
        q = nul != nullptr ? static_cast<const uint8_t*>(nul) + 1 : die_end;
        continue;
      }
      default: continue;
    }
    if (bytes_left(q, die_end) < width) {
      q = die_end;
      continue;
    }
    const uint64_t value = dbg_read_u(file, q, die_end, width);
    // The whole attribute is compared, form included, so a known attribute in another form is
    // skipped by its width and not stored.
    switch (attr) {
      case at_sibling:
        die->has_sibling = true;
        die->sibling = static_cast<uint32_t>(value);
        break;
      case at_stmt_list:
        die->has_lines = true;
        die->line_offset = static_cast<uint32_t>(value);
        break;
      case at_low_pc: die->low = static_cast<uint32_t>(value); break;
      case at_high_pc: die->high = static_cast<uint32_t>(value); break;
      default: break;
    }
  }
  return true;
}

// The position of a DIE's sibling; null when it would not move forward.
const uint8_t* sibling_of(const dwarf1_file_state* state, const uint8_t* die_start,
                          const die_info& die) {
  // Sibling offsets count from the start of .debug. In a section of 0x200 bytes, a sibling of
  // 0x200 or more ends the walk, while a DIE at 0x40 with a sibling of 0x40 or 0x10 gives null.
  if (die.sibling >= bytes_left(state->debug, state->debug_end)) return state->debug_end;
  const uint8_t* next = state->debug + die.sibling;
  return next > die_start ? next : nullptr;
}

bool load_lines(dwarf1_file_state* state, dwarf1_unit* unit) {
  if (!state->line_tried) {
    // Set before the attempt, so that a missing or unreadable .line is looked for once per file.
    state->line_tried = true;
    if (tav_sect* sect = tav_find_section_named(state->file, ".line"))
      state->line = read_section(state, sect, &state->line_end);
  }
  if (state->line == nullptr) return false;
  const tav_file* file = state->file;
  if (unit->line_offset > bytes_left(state->line, state->line_end)) return false;
  const uint8_t* p = state->line + unit->line_offset;
  // A table shorter than its header cannot be read.
  if (bytes_left(p, state->line_end) < line_header_size) return false;
  const uint32_t length = dbg_read_u32(file, p, state->line_end);
  const uint32_t base = dbg_read_u32(file, p, state->line_end);
  // The length includes the header: 48 gives (48 - 8) / 10 = 4 entries. Without the test, a length
  // below 8 would wrap round to a huge count.
  const uint64_t declared = length >= line_header_size ? (length - line_header_size) / line_entry_size : 0;
  // No more entries than the section holds.
  const uint64_t count = std::min<uint64_t>(declared, bytes_left(p, state->line_end) / line_entry_size);
  // An empty table is no failure; the unit's functions can still answer.
  if (count == 0) return true;
  auto* entries = static_cast<line_entry*>(
      tav_file_alloc_array(state->file, count, sizeof(line_entry)));
  if (entries == nullptr) return false;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t line = dbg_read_u32(file, p, state->line_end);
    dbg_skip(p, state->line_end, 2);
    entries[i] = {.address = base + dbg_read_u32(file, p, state->line_end), .line = line};
  }
  unit->lines = entries;
  unit->line_count = count;
  return true;
}

// Follows the sibling chain from the unit's first child, so functions nested inside other DIEs are
// not entered. A null first_child gives an empty list and success.
bool load_functions(dwarf1_file_state* state, dwarf1_unit* unit) {
  const uint8_t* p = unit->first_child;
  while (p != nullptr && p < state->debug_end) {
    die_info die;
    if (!read_die(state->file, p, state->debug_end, &die)) return false;
    if (is_function_tag(die.tag)) {
      auto* func =
          static_cast<dwarf1_func*>(tav_file_alloc_zeroed(state->file, sizeof(dwarf1_func)));
      if (func == nullptr) return false;
      *func = {.prev = unit->functions, .name = die.name, .low = die.low, .high = die.high};
      unit->functions = func;
    }
    if (!die.has_sibling) break;
    const uint8_t* next = sibling_of(state, p, die);
    if (next == nullptr) return false;
    p = next;
  }
  return true;
}

bool answer(dwarf1_file_state* state, dwarf1_unit* unit, uint32_t address,
            const char** file_name, const char** function_name, uint32_t* line) {
  // Without a line table offset the unit answers nothing, not even a function name.
  if (!unit->has_lines) return false;
  if (unit->loaded == details::not_loaded)
    unit->loaded = load_lines(state, unit) && load_functions(state, unit) ? details::loaded
                                                                         : details::failed;
  if (unit->loaded != details::loaded) return false;
  bool found = false;
  // An entry covers the addresses up to the next one's, so the last entry serves as an end mark
  // and its own line is never returned.
  for (uint64_t i = 0; i + 1 < unit->line_count; ++i) {
    if (unit->lines[i].address <= address && unit->lines[i + 1].address > address) {
      *line = unit->lines[i].line;
      *file_name = unit->name;
      found = true;
      break;
    }
  }
  for (const dwarf1_func* f = unit->functions; f != nullptr; f = f->prev) {
    if (f->low <= address && address < f->high) {
      *function_name = f->name;
      found = true;
      break;
    }
  }
  return found;
}

bool holds(const dwarf1_unit* unit, uint32_t address) {
  return unit->low <= address && address < unit->high;
}

}  // namespace

bool _tav_dwarf1_nearest_source_line(tav_file* file, tav_sym** symbols, tav_sect* section,
                                     uint64_t offset, const char** file_name,
                                     const char** function_name, uint32_t* line) {
  *file_name = nullptr;
  *function_name = nullptr;
  *line = 0;
  elf_file_data* data = tav_elf_file_data(file);
  if (data == nullptr) return false;
  dwarf1_file_state* state = data->dwarf1_state;
  if (state == nullptr) {
    state = static_cast<dwarf1_file_state*>(tav_file_alloc_zeroed(file, sizeof(dwarf1_file_state)));
    if (state == nullptr) return false;
    // Stored before anything is read, so that a failed first attempt is remembered and not
    // repeated.
    data->dwarf1_state = state;
    state->file = file;
    state->symbols = symbols;
    tav_sect* debug = tav_find_section_named(file, ".debug");
    if (debug == nullptr) return false;
    state->debug = read_section(state, debug, &state->debug_end);
    state->next_die = state->debug;
  }
  if (state->debug == nullptr) return false;

  const auto address = static_cast<uint32_t>(offset + section->vaddr);
  // The first recorded unit that holds the address decides, even when it has no answer; the walk
  // is not resumed for it.
  for (dwarf1_unit* u = state->units; u != nullptr; u = u->prev)
    if (holds(u, address)) return answer(state, u, address, file_name, function_name, line);

  while (state->next_die < state->debug_end) {
    const uint8_t* const p = state->next_die;
    die_info die;
    if (!read_die(file, p, state->debug_end, &die)) return false;
    // A sibling behind the DIE would read the same DIEs for ever.
    const uint8_t* next = die.has_sibling ? sibling_of(state, p, die) : die.end;
    if (next == nullptr) return false;
    dwarf1_unit* unit = nullptr;
    if (die.tag == tag_compile_unit) {
      unit = static_cast<dwarf1_unit*>(tav_file_alloc_zeroed(file, sizeof(dwarf1_unit)));
      if (unit == nullptr) return false;
      *unit = {.prev = state->units,
               .name = die.name,
               .low = die.low,
               .high = die.high,
               .has_lines = die.has_lines,
               .line_offset = die.line_offset};
      // Children lie between the unit's DIE and its sibling. A DIE ending at 0x30 with its sibling
      // at 0x200 has its first child at 0x30; with its sibling at 0x30 it has none.
      if (die.has_sibling && die.end < state->debug_end && die.end != next)
        unit->first_child = die.end;
      state->units = unit;
    }
    // Moves on once the unit is recorded; after a failed allocation the next lookup reads this DIE
    // again.
    state->next_die = next;
    if (unit != nullptr && holds(unit, address))
      return answer(state, unit, address, file_name, function_name, line);
  }
  return false;
}
