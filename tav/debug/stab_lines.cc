/*
 * Finds the source file, function and line for an address from a file's stabs. The first query
 * loads the stab and string sections, relocates the stabs in memory and then builds an index
 * sorted by start address; the order matters because the starts are read from relocated values.
 * Later queries reuse that state through the caller's slot. Each query picks an index entry, by
 * binary search or from the previous hit, and scans the stabs up to the next entry. Absent or
 * malformed stabs count as nothing found, while false reports a real failure such as exhausted
 * memory.
 */
#include "tav/debug/stab_lines.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "support/file_names.h"
#include "tav/arch/archures.h"
#include "tav/section/compress.h"
#include "tav/base/file_alloc.h"
#include "tav/reloc/reloc.h"
#include "tav/section/section.h"
#include "tav/symbol/syms.h"
#include "tav/base/tav_alloc.h"
#include "tav/base/targets.h"

namespace {

struct stab_fields {
  uint32_t strx;
  uint8_t type;
  uint16_t desc;
  uint32_t value;
};

// Reads bytes 0 to 11 in the target's byte order: string offset at 0, type at 4, description at 6
// and value at 8. Byte 5 is not used.
stab_fields decode(const tav_file* file, const uint8_t* p) {
  const target_vector* t = file->target;
  return {static_cast<uint32_t>(t->data_read_u32(p)), p[4],
          static_cast<uint16_t>(t->data_read_u16(p + 6)),
          static_cast<uint32_t>(t->data_read_u32(p + 8))};
}

// The string at `strx` of the table at `base`, NULL outside the strings.
// The strings end in a NUL, so every string found ends inside them.
const char* string_at(const stab_lookup_info* info, uint64_t base, uint32_t strx) {
  // The sum is made in 64 bits, so a string offset near 0xffffffff cannot wrap back into the
  // table.
  const uint64_t at = base + strx;
  return at < info->strings_size ? info->strings + at : nullptr;
}

bool is_line(uint8_t type) {
  return type == stab_text_line || type == stab_data_line || type == stab_bss_line;
}

bool is_relative_path(const char* name) {
  if (name[0] == '\0') return true;
  // `name[1]` can be read because the empty name has returned already. "src/a.c" is relative;
  // "/a.c" and "c:a.c" are not.
  return name[0] != '/' && name[0] != '\\' && name[1] != ':';
}

// What the fill pass tracks between entries.
struct index_builder {
  tav_file* file;
  stab_lookup_info* info;
  stab_index_entry* index;
  uint64_t count = 0;
  // String offsets in stabs count from the current unit's strings. `table_size` is the length of
  // those, and so the distance to the next unit's.
  uint64_t strings_base = 0;
  uint64_t table_size = 0;
  const char* directory = nullptr;
  const char* file_name = nullptr;
  // The last source file, while no function of it has been seen.
  bool file_pending = false;
  uint64_t pending_start = 0;
  const uint8_t* pending_stab = nullptr;

  // Does not check for room: the caller sizes the array beforehand. The entry keeps the current
  // string base, directory and file name, so a lookup need not replay earlier stabs.
  void add(uint64_t start, const uint8_t* stab, const char* function) {
    index[count++] = {start, stab, strings_base, directory, file_name, function};
  }

  void flush_pending_file() {
    // A source file without functions still gets an entry. Its null function name tells the scan
    // that line values are absolute.
    if (file_pending) add(pending_start, pending_stab, nullptr);
    file_pending = false;
  }

  const char* name(uint32_t strx) const { return string_at(info, strings_base, strx); }

  // False for malformed stabs.
  bool take(const uint8_t*& p, const uint8_t* end) {
    const stab_fields s = decode(file, p);
    switch (s.type) {
      case stab_strings_switch: {
        // Both fields start at 0, so a first switch of value 100 keeps base 0 and sets size 100;
        // the second moves the base to 100.
        const uint64_t next = strings_base + table_size;
        if (next >= info->strings_size) return false;
        strings_base = next;
        table_size = s.value;
        return true;
      }
      case stab_source_file: {
        flush_pending_file();
        directory = nullptr;
        file_name = nullptr;
        if (s.strx == 0) return true;  // end of the unit
        if ((file_name = name(s.strx)) == nullptr) return false;
        // Two source-file stabs in a row are a directory and a file name, such as "/src/" and
        // "a.c". Moving `p`, which is the caller's loop variable, consumes the second one.
        if (p + stab_entry_size < end) {
          const stab_fields next = decode(file, p + stab_entry_size);
          if (next.type == stab_source_file && next.strx != 0) {
            p += stab_entry_size;
            directory = file_name;
            if ((file_name = name(next.strx)) == nullptr) return false;
          }
        }
        file_pending = true;
        pending_start = decode(file, p).value;
        pending_stab = p;
        return true;
      }
      case stab_included_file:
        return (file_name = name(s.strx)) != nullptr;
      case stab_function: {
        if (s.strx == 0) return true;
        const char* function = name(s.strx);
        if (function == nullptr) return false;
        if (function[0] != '\0') {
          // Only a named function makes an entry, and that entry replaces the pending one of its
          // file. An empty name adds nothing and leaves the file pending.
          add(s.value, p, function);
          file_pending = false;
        }
        return true;
      }
      default:
        return true;
    }
  }
};

struct scan_result {
  bool malformed = false;
  uint32_t line = 0;
  const char* file_name = nullptr;
};

// Walks the stabs of one index entry from `stab` on, up to the next entry's.
scan_result scan_lines(tav_file* file, stab_lookup_info* info, stab_index_entry* entry,
                       const uint8_t* stab, const char* file_name, uint64_t address) {
  scan_result r;
  r.file_name = file_name;
  // `entry[1]` exists for every entry a lookup can return, since the index ends in a sentinel.
  const uint8_t* stop = entry[1].stab;
  bool saw_line = false;
  bool saw_function = false;
  for (; stab < stop; stab += stab_entry_size) {
    const stab_fields s = decode(file, stab);
    if (is_line(s.type)) {
      // Line values inside a function count from its start: start 0x1000 and value 0x20 give
      // 0x1020.
      const uint64_t at = s.value + (entry->function_name != nullptr ? entry->start : 0);
      if (saw_line && at > address) break;
      r.line = s.desc;
      info->hit_entry = entry;
      info->hit_stab = stab;
      info->hit_address = at;
      info->hit_file_name = r.file_name;
      saw_line = true;
      if (at > address) break;
    } else if (s.type == stab_function || s.type == stab_source_file) {
      // One function or file stab may come before the first line, as when a file's entry leads
      // into a function. A second one, or one after a line, ends the range.
      if (saw_line || saw_function) break;
      saw_function = true;
    } else if (s.type == stab_included_file && s.value <= address) {
      r.file_name = string_at(info, entry->strings_base, s.strx);
      if (r.file_name == nullptr) {
        r.malformed = true;
        return r;
      }
      // The line found so far belongs to the previous file and must not be paired with the new
      // name.
      r.line = 0;
    }
  }
  return r;
}

// directory + name in the file's arena, reusing the last one built when it
// names the same file.
const char* join_directory(tav_file* file, stab_lookup_info* info, const char* directory,
                           const char* name) {
  const size_t dir_len = std::strlen(directory);
  const char* last = info->joined_name;
  // An equal prefix means the last name is at least `dir_len` long, so the rest can be compared
  // from there.
  if (last != nullptr && path_compare_n(last, directory, dir_len) == 0 &&
      path_compare(last + dir_len, name) == 0)
    return last;
  const size_t name_len = std::strlen(name);
  // No separator is inserted, so the directory has to bring its own trailing slash.
  auto* joined = static_cast<char*>(tav_file_alloc(file, dir_len + name_len + 1));
  if (joined == nullptr) return nullptr;
  std::memcpy(joined, directory, dir_len);
  std::memcpy(joined + dir_len, name, name_len + 1);
  info->joined_name = joined;
  return joined;
}

// The index entry whose range holds `address`, NULL when none does.
stab_index_entry* entry_for(stab_lookup_info* info, uint64_t address) {
  stab_index_entry* first = info->index;
  stab_index_entry* last = info->index + info->index_count;
  // Finds the first start above the address; the entry before it holds the address. With starts
  // 0x1000 and 0x1040, 0x1010 gives the first and 0xfff gives none. The sentinel is never
  // returned.
  stab_index_entry* after = std::upper_bound(
      first, last, address, [](uint64_t a, const stab_index_entry& e) { return a < e.start; });
  if (after == first || after == last) return nullptr;
  return after - 1;
}

// The only relocation stabs may carry: a whole 32-bit word, absolute.
bool is_plain_word(const tav_howto* recipe) {
  return recipe->right_shift == 0 && tav_get_reloc_size(recipe) == 4 && recipe->bit_count == 32 &&
         !recipe->pc_rel && recipe->bit_pos == 0 && recipe->dst_bits == 0xffffffff;
}

enum class relocated { done, malformed, failed };

// Applies the relocations of the stab section to its contents in memory.
relocated relocate_stabs(tav_file* file, stab_lookup_info* info, tav_sym** symbols,
                         uint64_t size) {
  tav_sect* stab = info->stab_section;
  const int64_t space = tav_reloc_table_space(file, stab);
  if (space < 0) return relocated::failed;
  tav_heap_ptr<tav_reloc_entry*> relocs(
      static_cast<tav_reloc_entry**>(tav_checked_malloc(static_cast<uint64_t>(space))));
  if (relocs == nullptr) return relocated::failed;
  const int64_t count = tav_read_reloc_table(file, stab, relocs.get(), symbols);
  if (count < 0) return relocated::failed;
  if (count == 0) return relocated::done;
  const target_vector* t = file->target;
  const uint64_t octets = tav_file_octets_per_byte(file);
  for (int64_t i = 0; i < count; ++i) {
    const tav_reloc_entry* r = relocs.get()[i];
    const tav_howto* recipe = r->recipe;
    if (recipe->dst_bits == 0) continue;
    if (!is_plain_word(recipe)) {
      _tav_report_error(tav_tr("unsupported .stab relocation"));
      tav_set_error(tav_err_not_supported);
      return relocated::failed;
    }
    // The caller ensures at least one whole stab, so `size - 4` does not wrap. With size 24 and
    // one octet per byte, site 20 fits and 21 does not.
    if (r->site > (size - 4) / octets) return relocated::malformed;
    uint8_t* word = info->stabs + r->site * octets;
    const tav_sym* sym = *r->sym_slot;
    const uint64_t base = sym->home_section != nullptr ? sym->home_section->vaddr : 0;
    // The stored word adds only its bits under `src_bits`. Addend 0, symbol value 0x10, section
    // address 0x1000 and a stored 4 under a full mask give 0x1014.
    t->data_write_32(r->addend_value + sym->sym_value + base +
                         (t->data_read_u32(word) & recipe->src_bits),
                     word);
  }
  return relocated::done;
}

bool read_stab_sections(tav_file* file, stab_lookup_info* info, tav_sym** symbols) {
  const uint64_t stab_size = _tav_section_readable_size(file, info->stab_section);
  const uint64_t str_size = _tav_section_readable_size(file, info->str_section);
  if (stab_size < stab_entry_size || str_size == 0) return true;
  // Both buffers live in the file's arena, because index entries and returned names point into
  // them after this call.
  auto* stabs = static_cast<uint8_t*>(tav_file_alloc(file, stab_size));
  auto* strings = static_cast<uint8_t*>(tav_file_alloc(file, str_size));
  if (stabs == nullptr || strings == nullptr ||
      !tav_get_full_section_contents(file, info->stab_section, &stabs) ||
      !tav_get_full_section_contents(file, info->str_section, &strings))
    return false;
  // Set before relocating, since `relocate_stabs` writes through this pointer.
  info->stabs = stabs;
  if ((info->stab_section->sect_flags & sf_relocs) != 0) {
    // A relocation outside the stabs leaves them unread, as malformed ones.
    const relocated r = relocate_stabs(file, info, symbols, stab_size);
    if (r == relocated::failed) return false;
    if (r == relocated::malformed) return true;
  }
  info->strings = reinterpret_cast<char*>(strings);
  info->stab_count = stab_size / stab_entry_size;
  info->strings_size = str_size;
  return _tav_stabs_build_index(file, info);
}

}  // namespace

bool _tav_stabs_build_index(tav_file* file, stab_lookup_info* info) {
  info->index = nullptr;
  info->index_count = 0;
  // Without a final NUL a name could run past the table, so the index stays empty.
  if (info->strings_size == 0 || info->strings[info->strings_size - 1] != '\0') return true;

  const uint8_t* begin = info->stabs;
  const uint8_t* end = begin + info->stab_count * stab_entry_size;
  // An upper bound: each entry comes from a source-file or function stab, and a directory and file
  // pair counts twice but makes one entry.
  uint64_t room = 1;  // the sentinel
  for (const uint8_t* p = begin; p < end; p += stab_entry_size)
    if (p[4] == stab_source_file || p[4] == stab_function) ++room;
  auto* index =
      static_cast<stab_index_entry*>(tav_file_alloc_array(file, room, sizeof(stab_index_entry)));
  if (index == nullptr) return false;

  index_builder b{.file = file, .info = info, .index = index};
  for (const uint8_t* p = begin; p < end; p += stab_entry_size)
    if (!b.take(p, end)) return true;
  b.flush_pending_file();
  if (b.count == 0) return true;
  b.directory = nullptr;
  b.file_name = nullptr;
  // The sentinel has the highest possible start and the end of the stabs, which bounds both the
  // range and the scan of the last real entry.
  b.add(~uint64_t{0}, end, nullptr);
  std::qsort(index, b.count, sizeof(stab_index_entry), compare_u64_keys);
  // Published only once complete, so malformed stabs leave an empty index rather than a partial
  // one. The count includes the sentinel.
  info->index = index;
  info->index_count = b.count;
  return true;
}

bool _tav_stabs_find_line(tav_file* file, tav_sym** symbols, tav_sect* sect, uint64_t offset,
                          bool* found, const char** file_name, const char** function_name,
                          uint32_t* line, stab_lookup_info** info_slot) {
  *found = false;
  *file_name = file->path;
  *function_name = nullptr;
  *line = 0;

  stab_lookup_info* info = *info_slot;
  if (info == nullptr) {
    // The zeroed state has no index and no hit. It is stored in the slot before anything is read,
    // so if loading fails, later calls report nothing found instead of trying again.
    info = static_cast<stab_lookup_info*>(tav_file_alloc_zeroed(file, sizeof(stab_lookup_info)));
    if (info == nullptr) return false;
    *info_slot = info;
    tav_sect* stab = tav_find_section_named(file, ".stab");
    tav_sect* str = tav_find_section_named(file, ".stabstr");
    if (stab == nullptr || str == nullptr) {
      stab = tav_find_section_named(file, "$HOSK_SYMBOLS$");
      str = tav_find_section_named(file, "$HOSK_STRINGS$");
    }
    if (stab == nullptr || str == nullptr) return true;
    info->stab_section = stab;
    info->str_section = str;
    if (!read_stab_sections(file, info, symbols)) return false;
  }
  if (info->index_count == 0) return true;

  const uint64_t address = offset + sect->vaddr;
  stab_index_entry* entry = nullptr;
  const uint8_t* stab = nullptr;
  const char* name = nullptr;
  // The scan only moves forward, so the last hit serves only addresses from its line up to the
  // next entry's start. Others go through the index.
  if (info->hit_entry != nullptr && info->hit_address <= address &&
      address < info->hit_entry[1].start) {
    entry = info->hit_entry;
    stab = info->hit_stab;
    name = info->hit_file_name;
  } else {
    entry = entry_for(info, address);
    if (entry == nullptr) return true;
    // Starts after the entry's own stab, which would otherwise use up the one function or file
    // stab the scan lets pass.
    stab = entry->stab + stab_entry_size;
    name = entry->file_name;
  }

  const scan_result r = scan_lines(file, info, entry, stab, name, address);
  if (r.malformed) return true;

  *found = true;
  *line = r.line;
  name = r.file_name;
  if (name != nullptr && entry->directory != nullptr && is_relative_path(name)) {
    name = join_directory(file, info, entry->directory, name);
    if (name == nullptr) return false;
  }
  *file_name = name;
  if (entry->function_name != nullptr) {
    // Cuts the type information off in the string table itself: "main:F1" becomes "main", and
    // later lookups find no colon.
    if (char* colon = std::strchr(const_cast<char*>(entry->function_name), ':')) *colon = '\0';
    *function_name = entry->function_name;
  }
  return true;
}
