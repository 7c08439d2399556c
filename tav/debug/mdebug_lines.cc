/*
 * Answers which source file, function and line an address of a MIPS file belongs to. The first
 * lookup builds a table of file descriptors sorted by address and keeps it in the caller's state.
 * A lookup that misses the cache searches this table, then follows one of two paths: native
 * descriptors go through the nearest procedure and its packed line numbers, stabs descriptors
 * through a walk over their local symbols. Both paths leave their answer in the state's cache
 * fields, from which the entry point fills its outputs.
 */
#include "tav/debug/mdebug_lines.h"

#include <algorithm>
#include <cstring>

#include "tav/debug/ecoff.h"
#include "tav/debug/mdebug_tables.h"
#include "tav/base/file_alloc.h"

namespace {

// The name of a descriptor's second local symbol when its symbols carry stabs.
constexpr const char stabs_marker[] = "@stabs";

// Stab types of the stabs flavour.
constexpr uint32_t stab_function = 0x24;
// Two of these in a row give the directory and then the main file; a single one gives just the
// file.
constexpr uint32_t stab_source_file = 0x64;
// Changes the file that following line labels belong to, but not the main file.
constexpr uint32_t stab_included_file = 0x84;

// Profiled procedures start with 16 bytes of profiling code.
constexpr uint64_t profiling_prologue = 16;

// Leaves the state untouched on failure. With no procedures at all it succeeds with a count of 0,
// which lookup then treats as nothing found.
bool build_fdr_table(tav_file* file, const mdebug_info* info, mdebug_line_state* state) {
  const int32_t total = info->header.fdesc_count;
  if (total < 0 || info->internal_fdescs == nullptr) return false;
  // Counted first so that the array is allocated once at its exact size; the second loop must
  // apply the same test.
  int32_t count = 0;
  for (int32_t i = 0; i < total; ++i)
    if (info->internal_fdescs[i].proc_count != 0) ++count;
  auto* table =
      static_cast<mdebug_fdr_entry*>(tav_file_alloc_array(file, count, sizeof(mdebug_fdr_entry)));
  if (table == nullptr && count != 0) return false;
  int32_t n = 0;
  for (int32_t i = 0; i < total; ++i) {
    const ecoff_file_desc* fd = &info->internal_fdescs[i];
    if (fd->proc_count != 0) table[n++] = {.base = fd->address, .fdesc = fd};
  }
  // Equal bases keep descriptor order: the first of them answers.
  std::stable_sort(table, table + n, [](const mdebug_fdr_entry& a, const mdebug_fdr_entry& b) {
    return a.base < b.base;
  });
  state->fdr_table = table;
  state->fdr_count = n;
  return true;
}

// Symbol 0 is skipped and symbol 1 tested, so a descriptor with fewer than two symbols is taken as
// native.
bool is_stabs_file(const mdebug_tables& tables, const ecoff_file_desc& fd) {
  ecoff_local_sym second{};
  if (fd.sym_count < 2 || !tables.local_symbol(int64_t{fd.sym_base} + 1, &second)) return false;
  const char* name = tables.local_string(fd.string_base, second.name_str);
  return name != nullptr && std::strcmp(name, stabs_marker) == 0;
}

// The closest procedure at or below the address, over the descriptors from
// the found one on.
struct procedure_choice {
  const ecoff_file_desc* fdesc = nullptr;
  ecoff_proc_desc proc{};
  uint64_t entry = 0;
  uint64_t distance = 0;
};

bool choose_procedure(const mdebug_tables& tables, const mdebug_line_state* state, int32_t from,
                      uint64_t address, procedure_choice* best) {
  // The scan runs to the end of the table and does not stop at a base above the address. One
  // procedure record that can't be read fails the whole search.
  bool found = false;
  for (int32_t e = from; e < state->fdr_count; ++e) {
    const ecoff_file_desc* fd = state->fdr_table[e].fdesc;
    procedure_choice candidate;
    bool have = false;
    for (uint32_t i = 0; i < fd->proc_count; ++i) {
      ecoff_proc_desc pd{};
      if (!tables.procedure(int64_t{fd->proc_first} + i, &pd)) return false;
      // A profiled procedure recorded at 0x1010 is taken to begin at 0x1000, so addresses in its
      // profiling code belong to it.
      const uint64_t entry = pd.address - (pd.prof != 0 ? profiling_prologue : 0);
      if (address < entry) continue;
      const uint64_t distance = address - entry;
      // The strict comparison keeps the first of several procedures at the same distance, here and
      // between descriptors below.
      if (!have || distance < candidate.distance) {
        candidate = {.fdesc = fd, .proc = pd, .entry = entry, .distance = distance};
        have = true;
      }
    }
    if (have && (!found || candidate.distance < best->distance)) {
      *best = candidate;
      found = true;
    }
  }
  return found;
}

// The line of the chosen procedure's packed line numbers at the address;
// the cache's stop moves to the end of the entry that holds it.
bool walk_lines(const mdebug_info* info, const procedure_choice& c, uint64_t address,
                mdebug_line_state* state) {
  const ecoff_file_desc& fd = *c.fdesc;
  // The descriptor's lines must lie inside the table, and the procedure's start inside the
  // descriptor's lines; both sums are checked for overflow before a pointer is formed from them.
  const uint64_t table_size = info->header.line_bytes;
  uint64_t limit = 0;
  if (__builtin_add_overflow(fd.line_offset, fd.line_bytes, &limit) || limit > table_size)
    return false;
  uint64_t start = 0;
  if (__builtin_add_overflow(fd.line_offset, c.proc.line_offset, &start) || start > limit)
    return false;
  if (limit != 0 && info->lines == nullptr) return false;
  const uint8_t* p = info->lines + start;
  const uint8_t* const end = info->lines + limit;
  int64_t line = c.proc.line_low;
  // Can't wrap, because choose_procedure accepts entries at or below the address.
  uint64_t offset = address - c.entry;
  while (p < end) {
    const uint8_t b = *p++;
    // The high four bits are a signed line step, and the low four count the 4-byte instructions
    // covered, less one. Byte 0x23 moves 2 lines on and covers 16 bytes.
    int32_t delta = static_cast<int8_t>(b) >> 4;
    const uint64_t covered = 4 * (uint64_t{b & 0x0fu} + 1);
    // A step of -8 marks a wide entry whose real step is the next two bytes, high byte first: 0x81
    // 0x01 0x00 moves 256 lines on and covers 8 bytes. If those bytes are cut off, the line
    // reached so far stands.
    if (delta == -8) {
      if (end - p < 2) break;
      delta = static_cast<int16_t>(p[0] << 8 | p[1]);
      p += 2;
    }
    line += delta;
    if (offset < covered) {
      // The stop starts out equal to the address. For entry 0x1000, address 0x1014 and two entries
      // of 16 bytes, the remaining offset is 4, so the stop becomes 0x1014 + 12 = 0x1020. If the
      // entries run out first, the range stays empty and the answer is not reused.
      state->cache_stop += covered - offset;
      break;
    }
    offset -= covered;
  }
  state->cache_line = line == -1 ? 0 : static_cast<uint32_t>(line);
  return true;
}

bool native_names(const mdebug_tables& tables, const procedure_choice& c,
                  mdebug_line_state* state) {
  const ecoff_file_desc& fd = *c.fdesc;
  // A descriptor without a file name takes its procedure's name from the external symbols, so the
  // symbol index is not relative to the descriptor here. An index of -1 leaves both names null and
  // still succeeds.
  if (fd.name_str == -1) {
    state->cache_file_name = nullptr;
    state->cache_function_name = nullptr;
    if (c.proc.sym_index == -1) return true;
    ecoff_ext_sym ext{};
    if (!tables.external_symbol(c.proc.sym_index, &ext)) return false;
    state->cache_function_name = tables.external_string(ext.sym.name_str);
    return state->cache_function_name != nullptr;
  }
  state->cache_file_name = tables.local_string(fd.string_base, fd.name_str);
  ecoff_local_sym sym{};
  if (state->cache_file_name == nullptr ||
      !tables.local_symbol(int64_t{fd.sym_base} + c.proc.sym_index, &sym))
    return false;
  state->cache_function_name = tables.local_string(fd.string_base, sym.name_str);
  return state->cache_function_name != nullptr;
}

bool native_lookup(const mdebug_tables& tables, const mdebug_info* info, int32_t from,
                   uint64_t address, mdebug_line_state* state) {
  procedure_choice best;
  // The order matters: walk_lines and native_names need the chosen procedure, and walk_lines
  // relies on its entry not exceeding the address.
  return choose_procedure(tables, state, from, address, &best) &&
         walk_lines(info, best, address, state) && native_names(tables, best, state);
}

// What the stabs walk gathers.
struct stabs_position {
  const char* directory = nullptr;
  const char* main_file = nullptr;
  const char* current_file = nullptr;
  const char* function = nullptr;
  const char* line_file = nullptr;
  uint64_t function_address = 0;
  uint64_t line_address = 0;
  uint32_t line = 0;
  bool line_found = false;
};

bool stabs_walk(const mdebug_tables& tables, const ecoff_file_desc& fd, uint64_t address,
                stabs_position* pos) {
  // Values are expected to rise, so the walk ends once both a function and a line label past the
  // address have been seen; one of them alone is not enough.
  bool line_beyond = false;
  bool function_beyond = false;
  // Starts behind the first symbol and the marker that is_stabs_file tested.
  for (int64_t i = 2; i < fd.sym_count && !(line_beyond && function_beyond); ++i) {
    ecoff_local_sym sym{};
    if (!tables.local_symbol(int64_t{fd.sym_base} + i, &sym)) return false;
    const char* name = tables.local_string(fd.string_base, sym.name_str);
    if (ecoff_is_stab(sym.index)) {
      switch (sym.index - ecoff_stab_mark) {
        case stab_source_file: {
          pos->main_file = pos->current_file = name;
          ecoff_local_sym next{};
          // Looks one symbol ahead. For "/src/" followed by "a.c", the first becomes the directory
          // and the second the file, and the second is then skipped.
          if (i + 1 < fd.sym_count && tables.local_symbol(int64_t{fd.sym_base} + i + 1, &next) &&
              ecoff_is_stab(next.index) && next.index - ecoff_stab_mark == stab_source_file) {
            pos->directory = name;
            pos->main_file = pos->current_file = tables.local_string(fd.string_base, next.name_str);
            ++i;
          }
          break;
        }
        case stab_included_file: pos->current_file = name; break;
        case stab_function:
          if (sym.value > address) {
            function_beyond = true;
          } else if (sym.value >= pos->function_address) {
            pos->function_address = sym.value;
            pos->function = name;
          }
          break;
        default: break;
      }
    } else if (sym.sym_type == ecoff_st_label && sym.index != ecoff_index_nil) {
      if (sym.value > address) {
        line_beyond = true;
      } else if (sym.value >= pos->line_address) {
        pos->line_address = sym.value;
        pos->line_file = pos->current_file;
        pos->line = sym.index;
        pos->line_found = true;
      }
    }
  }
  return true;
}

// The function name up to its ':', then, when a directory is to be joined,
// directory and file, in the state's buffer.
bool stabs_names(tav_file* file, const stabs_position& pos, mdebug_line_state* state) {
  // The file that was current at the chosen label wins over the main file, so code from an
  // included file is reported under that file.
  const char* main_file = pos.line_found ? pos.line_file : pos.main_file;
  const bool join = pos.directory != nullptr && main_file != nullptr && main_file[0] != '/';
  const char* function = pos.function != nullptr ? pos.function : "";
  const size_t function_size = std::strcspn(function, ":");
  const size_t dir_size = join ? std::strlen(pos.directory) : 0;
  const size_t file_size = join ? std::strlen(main_file) : 0;
  // For "main:F1", "/src/" and "a.c" this is 4 + 1 + 5 + 3 + 1 = 14 bytes. No separator is put
  // between directory and file.
  const uint64_t need = function_size + 1 + (join ? dir_size + file_size + 1 : 0);
  if (need > state->name_buffer_size) {
    auto* buffer = static_cast<char*>(tav_file_alloc(file, need));
    if (buffer == nullptr) return false;
    state->name_buffer = buffer;
    state->name_buffer_size = need;
  }
  // The buffer is reused, so names handed out by an earlier stabs answer change with the next one.
  char* b = state->name_buffer;
  std::memcpy(b, function, function_size);
  b[function_size] = '\0';
  state->cache_function_name = pos.function != nullptr ? b : nullptr;
  if (join) {
    char* joined = b + function_size + 1;
    std::memcpy(joined, pos.directory, dir_size);
    std::memcpy(joined + dir_size, main_file, file_size + 1);
    state->cache_file_name = joined;
  } else {
    state->cache_file_name = main_file;
  }
  state->cache_line = pos.line;
  return true;
}

bool lookup(tav_file* file, const mdebug_info* info, const ecoff_swap_table* swap,
            uint64_t address, mdebug_line_state* state) {
  if (state->fdr_table == nullptr && !build_fdr_table(file, info, state)) return false;
  if (state->fdr_count == 0) return false;
  const mdebug_fdr_entry* table = state->fdr_table;
  const mdebug_fdr_entry* after =
      std::upper_bound(table, table + state->fdr_count, address,
                       [](uint64_t a, const mdebug_fdr_entry& e) { return a < e.base; });
  // The address lies below the lowest base.
  if (after == table) return false;
  const mdebug_fdr_entry* found = after - 1;
  while (found > table && found[-1].base == found->base) --found;

  const mdebug_tables tables(file, info, swap);
  // Cleared so that nothing of the previous answer shows through where a path finds no name or
  // line.
  state->cache_file_name = nullptr;
  state->cache_function_name = nullptr;
  state->cache_line = 0;
  if (!is_stabs_file(tables, *found->fdesc))
    return native_lookup(tables, info, static_cast<int32_t>(found - table), address, state);
  stabs_position pos;
  return stabs_walk(tables, *found->fdesc, address, &pos) && stabs_names(file, pos, state);
}

}  // namespace

bool _tav_mdebug_nearest_source_line(tav_file* file, tav_sect* section, uint64_t offset,
                                     const mdebug_info* info, const ecoff_swap_table* swap,
                                     mdebug_line_state* state, const char** file_name,
                                     const char** function_name, uint32_t* line) {
  const uint64_t address = offset + section->vaddr;
  // The range is widened in walk_lines and nowhere else, so stabs answers keep an empty range and
  // are looked up again each time.
  const bool cached = state->cache_section == section && state->cache_start <= address &&
                      address < state->cache_stop;
  if (!cached) {
    state->cache_section = section;
    state->cache_start = state->cache_stop = address;
    if (!lookup(file, info, swap, address, state)) {
      // Fields may be half filled after a failure; a null section keeps later calls from matching
      // them.
      state->cache_section = nullptr;
      return false;
    }
  }
  *file_name = state->cache_file_name;
  *function_name = state->cache_function_name;
  *line = state->cache_line;
  return true;
}
