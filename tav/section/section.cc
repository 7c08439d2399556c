#include "tav/section/section.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "tav/section/compress.h"
#include "tav/base/file_alloc.h"
#include "tav/hash/hash.h"
#include "tav/base/targets.h"

namespace {

extern tav_sym standard_section_symbols[tav_standard_section_count];

constexpr tav_sym make_standard_symbol(uint32_t uid, const char* name) {
  return tav_sym{.owner_file = nullptr,
                 .sym_name = name,
                 .sym_value = 0,
                 .sym_flags = symf_section,
                 .home_section = &tav_standard_sections[uid],
                 .client = {}};
}

constexpr tav_sect make_standard_section(uint32_t uid, const char* name, uint32_t flags) {
  return tav_sect{.sect_name = name,
                  .uid = uid,
                  .sect_flags = flags,
                  .gc_mark = 1,
                  .out_section = &tav_standard_sections[uid],
                  .sect_symbol = &standard_section_symbols[uid],
                  .sym_slot = &tav_standard_sections[uid].sect_symbol};
}

constinit tav_sym standard_section_symbols[tav_standard_section_count] = {
    make_standard_symbol(tav_com_section_uid, "*COM*"),
    make_standard_symbol(tav_und_section_uid, "*UND*"),
    make_standard_symbol(tav_abs_section_uid, "*ABS*"),
    make_standard_symbol(tav_ind_section_uid, "*IND*"),
};

section_hash_entry* entry_of(tav_sect* sect) {
  return reinterpret_cast<section_hash_entry*>(reinterpret_cast<char*>(sect) -
                                               offsetof(section_hash_entry, section));
}

// An entry whose section was never made (its set-up failed) has no name.
bool is_made(const section_hash_entry* entry) { return entry->section.sect_name != nullptr; }

bool same_key(const name_hash_entry* a, const name_hash_entry* b) {
  return a->hash_value == b->hash_value && std::strcmp(a->key, b->key) == 0;
}

// The next entry of the chain with the same key, made or not.
section_hash_entry* next_same_key(section_hash_entry* entry) {
  for (name_hash_entry* n = entry->root.chain; n != nullptr; n = n->chain)
    if (same_key(n, &entry->root)) return reinterpret_cast<section_hash_entry*>(n);
  return nullptr;
}

section_hash_entry* first_entry(tav_file* file, const char* name) {
  return reinterpret_cast<section_hash_entry*>(
      tav_hash_lookup(&file->section_index, name, false, false));
}

// From `entry` on, the first entry of its key whose section was made.
section_hash_entry* first_made(section_hash_entry* entry) {
  while (entry != nullptr && !is_made(entry)) entry = next_same_key(entry);
  return entry;
}

// Bits of every section name and name head seen, never cleared.
constexpr uint32_t name_filter_shift = 14;  // 2^18 bits
uint64_t name_filter[(uint64_t{1} << (32 - name_filter_shift)) / 64];

uint32_t name_bit_of_hash(uint32_t hash) { return (hash * 0x9e3779b1u) >> name_filter_shift; }
uint32_t name_bit(const char* name) { return name_bit_of_hash(tav_hash_string(name)); }

// Heads of four to eight characters: prefix patterns share short ones.
constexpr size_t shortest_head = 4, longest_head = 8;

uint32_t head_bit(const char* name, size_t length) {
  uint64_t head = 0;
  std::memcpy(&head, name, length);
  return static_cast<uint32_t>((head * 0x9e3779b97f4a7c15u) >> (32 + name_filter_shift));
}

void set_bit(uint32_t bit) { name_filter[bit / 64] |= uint64_t{1} << (bit % 64); }
bool has_bit(uint32_t bit) { return (name_filter[bit / 64] >> (bit % 64) & 1) != 0; }

// A file's own head bits: the head's global bit folded into 512.
uint32_t file_bit(uint32_t bit) { return bit % 512; }

// `hash` is the name's, as its table entry holds it.
void note_section_name(tav_file* file, const char* name, uint32_t hash) {
  set_bit(name_bit_of_hash(hash));
  size_t length = strnlen(name, longest_head);
  for (size_t n = shortest_head; n <= length; ++n) {
    uint32_t bit = head_bit(name, n);
    set_bit(bit);
    file->section_heads[file_bit(bit) / 64] |= uint64_t{1} << (bit % 64);
  }
}

tav_sect* make_in_entry(tav_file* file, section_hash_entry* entry, const char* name,
                        uint32_t flags) {
  note_section_name(file, name, entry->root.hash_value);
  tav_sect* sect = &entry->section;
  sect->sect_name = name;
  sect->sect_flags = flags;
  if (_tav_section_init(file, sect) == nullptr) {
    *sect = tav_sect{};
    return nullptr;
  }
  return sect;
}

bool refuse_after_output(const tav_file* file) {
  if (!file->output_started) return false;
  tav_set_error(tav_err_not_supported);
  return true;
}

bool range_within(uint64_t offset, uint64_t count, uint64_t limit) {
  return count < (uint64_t{1} << 32) && offset <= limit && count <= limit - offset;
}

}  // namespace

constinit tav_sect tav_standard_sections[tav_standard_section_count] = {
    make_standard_section(tav_com_section_uid, "*COM*", sf_common),
    make_standard_section(tav_und_section_uid, "*UND*", 0),
    make_standard_section(tav_abs_section_uid, "*ABS*", 0),
    make_standard_section(tav_ind_section_uid, "*IND*", 0),
};

uint32_t _tav_section_id_counter = tav_first_section_uid;

tav_sect* tav_standard_section_named(const char* name) {
  for (tav_sect& sect : tav_standard_sections)
    if (std::strcmp(sect.sect_name, name) == 0) return &sect;
  return nullptr;
}

name_hash_entry* tav_section_table_new_entry(name_hash_entry* entry, name_hash_table* table,
                                             const char* /*key*/) {
  if (entry == nullptr) {
    entry = static_cast<name_hash_entry*>(tav_hash_allocate(table, sizeof(section_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = tav_hash_base_entry(entry, table);
  if (entry != nullptr) reinterpret_cast<section_hash_entry*>(entry)->section = tav_sect{};
  return entry;
}

bool _tav_section_table_init(name_hash_table* table, obj_pool* pool) {
  return tav_hash_table_init_in(table, tav_section_table_new_entry, sizeof(section_hash_entry),
                                tav_section_table_buckets, pool);
}

tav_sect* _tav_section_init(tav_file* file, tav_sect* sect) {
  sect->uid = _tav_section_id_counter;
  sect->ordinal = file->section_total;
  sect->holder_file = file;
  if (!file->target->on_new_section(file, sect)) return nullptr;
  ++_tav_section_id_counter;
  ++file->section_total;
  sect->next_sect = nullptr;
  sect->prev_sect = file->last_section;
  if (file->last_section != nullptr)
    file->last_section->next_sect = sect;
  else
    file->first_section = sect;
  file->last_section = sect;
  return sect;
}

bool _tav_generic_on_new_section(tav_file* file, tav_sect* sect) {
  tav_sym* sym = file->target->new_symbol_record(file);
  if (sym == nullptr) return false;
  sym->sym_name = sect->sect_name;
  sym->sym_value = 0;
  sym->sym_flags = symf_section;
  sym->home_section = sect;
  sect->sect_symbol = sym;
  sect->sym_slot = &sect->sect_symbol;
  return true;
}

// The standard sections are shared by every file, so the file's
// `on_new_section` never runs on them: it would hang data from this file's
// arena on a record that outlives the file.
tav_sect* tav_find_or_create_section(tav_file* file, const char* name) {
  if (refuse_after_output(file)) return nullptr;
  if (tav_sect* standard = tav_standard_section_named(name)) return standard;
  auto* entry = reinterpret_cast<section_hash_entry*>(
      tav_hash_lookup(&file->section_index, name, true, false));
  if (entry == nullptr) return nullptr;
  if (section_hash_entry* made = first_made(entry)) return &made->section;
  return make_in_entry(file, entry, name, 0);
}

tav_sect* tav_create_section_flagged(tav_file* file, const char* name, uint32_t flags) {
  if (file == nullptr || name == nullptr) {
    tav_set_error(tav_err_not_supported);
    return nullptr;
  }
  if (refuse_after_output(file)) return nullptr;
  if (tav_standard_section_named(name) != nullptr) return nullptr;
  auto* entry = reinterpret_cast<section_hash_entry*>(
      tav_hash_lookup(&file->section_index, name, true, false));
  if (entry == nullptr || first_made(entry) != nullptr) return nullptr;
  return make_in_entry(file, entry, name, flags);
}

tav_sect* tav_create_section(tav_file* file, const char* name) {
  return tav_create_section_flagged(file, name, 0);
}

tav_sect* tav_always_create_section_flagged(tav_file* file, const char* name, uint32_t flags) {
  if (refuse_after_output(file)) return nullptr;
  name_hash_table* table = &file->section_index;
  auto* first = reinterpret_cast<section_hash_entry*>(tav_hash_lookup(table, name, true, false));
  if (first == nullptr) return nullptr;
  if (!is_made(first)) return make_in_entry(file, first, name, flags);

  // Chained right behind the first of the name, so plain lookups keep
  // finding the first.
  auto* added = reinterpret_cast<section_hash_entry*>(table->make_entry(nullptr, table, name));
  if (added == nullptr) return nullptr;
  added->root.key = first->root.key;
  added->root.hash_value = first->root.hash_value;
  added->root.chain = first->root.chain;
  first->root.chain = &added->root;
  ++table->entry_total;
  return make_in_entry(file, added, name, flags);
}

tav_sect* tav_always_create_section(tav_file* file, const char* name) {
  return tav_always_create_section_flagged(file, name, 0);
}

void tav_unlink_section(tav_file* file, tav_sect* sect) {
  if (sect->prev_sect != nullptr)
    sect->prev_sect->next_sect = sect->next_sect;
  else
    file->first_section = sect->next_sect;
  if (sect->next_sect != nullptr)
    sect->next_sect->prev_sect = sect->prev_sect;
  else
    file->last_section = sect->prev_sect;
  --file->section_total;
}

tav_sect* tav_find_section_named(tav_file* file, const char* name) {
  section_hash_entry* entry = first_made(first_entry(file, name));
  return entry != nullptr ? &entry->section : nullptr;
}

uint32_t tav_section_name_hash(const tav_sect* sect) {
  // A standard section has no entry, and a section whose name was set
  // without renaming keeps the hash of its old one.
  if (!tav_is_standard_section(sect)) {
    const section_hash_entry* entry = entry_of(const_cast<tav_sect*>(sect));
    if (entry->root.key == sect->sect_name) return entry->root.hash_value;
  }
  return tav_hash_string(sect->sect_name);
}

tav_sect* tav_find_next_section_named(tav_file* link_input, tav_sect* sect) {
  if (!tav_is_standard_section(sect) && sect->holder_file != nullptr) {
    section_hash_entry* next = first_made(next_same_key(entry_of(sect)));
    if (next != nullptr) return &next->section;
  }
  if (link_input == nullptr) return nullptr;
  for (auto* input = static_cast<tav_file*>(link_input->link_slot); input != nullptr;
       input = static_cast<tav_file*>(input->link_slot))
    if (tav_sect* found = tav_find_section_named(input, sect->sect_name)) return found;
  return nullptr;
}

tav_sect* tav_find_section_named_matching(tav_file* file, const char* name,
                                          tav_sect_predicate predicate, void* data) {
  for (section_hash_entry* entry = first_made(first_entry(file, name)); entry != nullptr;
       entry = first_made(next_same_key(entry)))
    if (predicate(file, &entry->section, data)) return &entry->section;
  return nullptr;
}

tav_sect* tav_find_linker_made_section(tav_file* file, const char* name) {
  return tav_find_section_named_matching(
      file, name,
      [](tav_file*, tav_sect* sect, void*) { return (sect->sect_flags & sf_linker_created) != 0; },
      nullptr);
}

tav_sect* tav_first_section_matching(tav_file* file, tav_sect_predicate predicate, void* data) {
  for (tav_sect* sect = file->first_section; sect != nullptr; sect = sect->next_sect)
    if (predicate(file, sect, data)) return sect;
  return nullptr;
}

void tav_map_over_sections(tav_file* file, tav_sect_visitor visit, void* data) {
  uint32_t visited = 0;
  for (tav_sect* sect = file->first_section; sect != nullptr; sect = sect->next_sect, ++visited)
    visit(file, sect, data);
  if (visited != file->section_total)
    _tav_fatal_internal_error("tav/section", 1377, "tav_map_over_sections");
}

char* tav_get_unique_section_name(tav_file* file, const char* templ, int* counter) {
  constexpr int max_suffix = 999999;
  const size_t room = std::strlen(templ) + 13;  // "." and any int
  auto* name = static_cast<char*>(tav_file_alloc(file, room));
  if (name == nullptr) return nullptr;
  int num = counter != nullptr ? *counter : 1;
  do {
    if (num > max_suffix)
      _tav_fatal_internal_error("tav/section", 1053, "tav_get_unique_section_name");
    std::snprintf(name, room, "%s.%d", templ, num++);
  } while (tav_find_section_named(file, name) != nullptr);
  if (counter != nullptr) *counter = num;
  return name;
}

bool tav_assign_section_flags(tav_file*, tav_sect* sect, uint32_t flags) {
  sect->sect_flags = flags;
  return true;
}

void tav_give_section_new_name(tav_file* file, tav_sect* sect, const char* name) {
  tav_hash_rename(&file->section_index, name, &entry_of(sect)->root);
  note_section_name(file, name, entry_of(sect)->root.hash_value);
  sect->sect_name = name;
}

bool tav_assign_section_size(tav_file* file, tav_sect* sect, uint64_t size) {
  if (refuse_after_output(file)) return false;
  sect->byte_size = size;
  return true;
}

bool tav_section_name_may_exist(const char* name) { return has_bit(name_bit(name)); }

bool tav_section_head_may_exist(const char* head, size_t length) {
  if (length < shortest_head) return true;
  return has_bit(head_bit(head, length < longest_head ? length : longest_head));
}

bool tav_file_section_head_may_exist(const tav_file* file, const char* head, size_t length) {
  if (length < shortest_head) return true;
  uint32_t bit = file_bit(head_bit(head, length < longest_head ? length : longest_head));
  return (file->section_heads[bit / 64] >> (bit % 64) & 1) != 0;
}

void tav_forget_all_sections(tav_file* file) {
  file->first_section = nullptr;
  file->last_section = nullptr;
  file->section_total = 0;
  tav_hash_clear(&file->section_index);
}

uint64_t _tav_section_readable_size(const tav_file* file, const tav_sect* sect) {
  return file->access == tav_access_write || sect->orig_size == 0 ? sect->byte_size
                                                                  : sect->orig_size;
}

bool tav_read_section_bytes(tav_file* file, tav_sect* sect, void* buffer, uint64_t offset,
                            uint64_t count) {
  if (sect->sect_flags & sf_zero_contents) {
    std::memset(buffer, 0, count);
    return true;
  }
  if (!range_within(offset, count, _tav_section_readable_size(file, sect))) {
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  if (count == 0) return true;
  if (!(sect->sect_flags & sf_has_contents)) {
    std::memset(buffer, 0, count);
    return true;
  }
  if (sect->sect_flags & sf_in_memory) {
    if (sect->mem_contents == nullptr) {
      sect->sect_flags &= ~sf_in_memory;
      tav_set_error(tav_err_not_supported);
      return false;
    }
    std::memcpy(buffer, sect->mem_contents + offset, count);
    return true;
  }
  return file->target->read_section_bytes(file, sect, buffer, offset, count);
}

bool tav_write_section_bytes(tav_file* file, tav_sect* sect, const void* data, uint64_t offset,
                             uint64_t count) {
  if (!(sect->sect_flags & sf_has_contents)) {
    tav_set_error(tav_err_no_section_data);
    return false;
  }
  if (!range_within(offset, count, sect->byte_size)) {
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  if (!(file->access & tav_access_write)) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  if (sect->mem_contents != nullptr && data != sect->mem_contents + offset && count != 0) {
    std::memmove(sect->mem_contents + offset, data, count);
    data = sect->mem_contents + offset;
  }
  if (!file->target->write_section_bytes(file, sect, data, offset, count)) return false;
  file->output_started = 1;
  return true;
}

bool tav_load_whole_section(tav_file* file, tav_sect* sect, uint8_t** out) {
  *out = nullptr;
  return tav_get_full_section_contents(file, sect, out);
}
