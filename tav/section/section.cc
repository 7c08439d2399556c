/*
 * Creates, finds, renames, walks, reads and writes the sections of a file. A section lives inside
 * an entry of the file's hash table and is also linked into the file's list in creation order;
 * entries of equal names sit behind the first one in its bucket chain. Creation can leave an entry
 * unfiled, without its hash, and searchable_table files such entries before work that needs the
 * chains. Bit filters over names and their first characters let failed lookups end early. A
 * successful write sets output_started, after which creating or resizing sections is refused.
 */
#include "tav/section/section.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "tav/section/compress.h"
#include "tav/base/file_alloc.h"
#include "tav/hash/hash.h"
#include "tav/base/targets.h"

namespace {

// The standard sections and their symbols point at each other, so this array has to be declared
// before the makers that take addresses in it.
extern tav_sym standard_section_symbols[tav_standard_section_count];

constexpr tav_sym make_standard_symbol(uint32_t uid, const char* name) {
  return tav_sym{.owner_file = nullptr,
                 .sym_name = name,
                 .sym_value = 0,
                 .sym_flags = symf_section,
                 .home_section = &tav_standard_sections[uid],
                 .client = {}};
}

// The uid doubles as the index into both standard arrays, so the rows of each array must stand in
// uid order. The section is its own output section.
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

// Steps back from the embedded section to the entry around it. This holds just for sections made
// in a table entry; the standard sections have none, so callers must rule them out first.
section_hash_entry* entry_of(tav_sect* sect) {
  return reinterpret_cast<section_hash_entry*>(reinterpret_cast<char*>(sect) -
                                               offsetof(section_hash_entry, section));
}

// An entry whose section was never made (its set-up failed) has no name.
bool is_made(const section_hash_entry* entry) { return entry->section.sect_name != nullptr; }

// Comparing the hashes first spares the string comparison for most neighbours in a bucket.
bool same_key(const name_hash_entry* a, const name_hash_entry* b) {
  return a->hash_value == b->hash_value && std::strcmp(a->key, b->key) == 0;
}

// The next entry of the chain with the same key, made or not.
section_hash_entry* next_same_key(section_hash_entry* entry) {
  // Equal keys have equal hashes and so share a bucket, which is why following this one chain is
  // enough.
  for (name_hash_entry* n = entry->root.chain; n != nullptr; n = n->chain)
    if (same_key(n, &entry->root)) return reinterpret_cast<section_hash_entry*>(n);
  return nullptr;
}

// Bits of every section name and name head seen, never cleared.
constexpr uint32_t name_filter_bits = 18;
// One table of 262144 bits, 32 KB, serves whole names and heads for all files together. A clear
// bit proves that a name was not noted; a set bit may come from another name.
uint64_t name_filter[(uint64_t{1} << name_filter_bits) / 64];

// Heads of four to eight characters: prefix patterns share short ones.
constexpr size_t shortest_head = 4, longest_head = 8;

// The first `length` (at most 8) characters, the first in the low byte.
uint64_t head_value(const char* name, size_t length) {
  uint64_t head = 0;
  // This shortcut must give the same value as the loop below, which puts the first character in
  // the low byte: "AB" becomes 0x4241.
  if (length == 8 && std::endian::native == std::endian::little) {
    std::memcpy(&head, name, 8);
    return head;
  }
  for (size_t i = 0; i < length; ++i)
    head |= uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
  return head;
}

// The filters' digest of a whole name of `length` characters whose first
// eight (or fewer) are `head`: the length and both ends, so that noting a
// long name costs no walk over it.
uint64_t name_sketch(const char* name, size_t length, uint64_t head) {
  // Names under eight characters are wholly in the head, so their tail stays 0. Long names that
  // differ only in the middle can share a digest, which costs a needless lookup but hides nothing.
  uint64_t tail = 0;
  if (length >= 8) std::memcpy(&tail, name + length - 8, 8);
  uint64_t x = (head * 0x9e3779b97f4a7c15u) ^ (tail * 0xc2b2ae3d27d4eb4fu) ^ length;
  x ^= x >> 29;
  x *= 0xff51afd7ed558ccdu;
  return x ^ (x >> 32);
}

// Queries must cut the head exactly as note_section_name does; a different digest would report a
// noted name as absent.
uint64_t name_sketch(const char* name) {
  const size_t length = std::strlen(name);
  return name_sketch(name, length, head_value(name, std::min(length, longest_head)));
}

// Takes the top 18 bits of the digest as the bit number, which keeps it below the filter's size.
uint32_t name_bit(uint64_t sketch) { return static_cast<uint32_t>(sketch >> (64 - name_filter_bits)); }

uint32_t head_bit(uint64_t head) {
  return static_cast<uint32_t>((head * 0x9e3779b97f4a7c15u) >> (64 - name_filter_bits));
}

// Bit 200 is bit 8 of word 3, since 200 is 3 * 64 + 8.
void set_bit(uint32_t bit) { name_filter[bit / 64] |= uint64_t{1} << (bit % 64); }
bool has_bit(uint32_t bit) { return (name_filter[bit / 64] >> (bit % 64) & 1) != 0; }

// A file's own head bits: the head's global bit folded into 512.
uint32_t file_bit(uint32_t bit) { return bit % 512; }

// Whether the file's head bits let a section of the name be there.
bool file_may_hold(const tav_file* file, const char* name) {
  return tav_file_section_head_may_exist(file, name, strnlen(name, longest_head));
}

// The head bits of the last name noted, as a file's words and masks:
// names of one file often share their first eight characters.
struct noted_heads {
  uint64_t whole;
  size_t length;
  uint32_t count;
  uint32_t words[longest_head - shortest_head + 1];
  uint64_t masks[longest_head - shortest_head + 1];
};
noted_heads last_heads;

// Has to run for a name before lookups of it: a name missing from the filters would be reported as
// absent although its section exists.
void note_section_name(tav_file* file, const char* name) {
  const size_t length = std::strlen(name);
  const size_t head_length = std::min(length, longest_head);
  const uint64_t whole = head_value(name, head_length);
  const uint64_t sketch = name_sketch(name, length, whole);
  set_bit(name_bit(sketch));
  // Shorter names leave no head bits, and the head queries make up for it by answering true below
  // four characters.
  if (head_length < shortest_head) return;
  // With the same head as last time the global bits are already set, and just the file's own words
  // need marking, as the file may be another one. The length is compared too.
  if (last_heads.count == 0 || last_heads.whole != whole || last_heads.length != head_length) {
    last_heads = {.whole = whole, .length = head_length, .count = 0, .words = {}, .masks = {}};
    for (size_t n = shortest_head; n <= head_length; ++n) {
      // Length 8 is handled apart because shifting by 64 bits is undefined. For ".text.foo" the
      // loop notes ".tex", ".text", ".text.", ".text.f" and ".text.fo".
      const uint64_t head = n == 8 ? whole : whole & ((uint64_t{1} << (8 * n)) - 1);
      const uint32_t bit = head_bit(head);
      set_bit(bit);
      last_heads.words[last_heads.count] = file_bit(bit) / 64;
      // Taking bit % 64 without folding first gives the same place in the word, since 512 is a
      // multiple of 64.
      last_heads.masks[last_heads.count++] = uint64_t{1} << (bit % 64);
    }
  }
  for (uint32_t i = 0; i < last_heads.count; ++i)
    file->section_heads[last_heads.words[i]] |= last_heads.masks[i];
}

// `added`, a new entry of a name that `first` (the first entry of that
// name) has, goes right behind it, so plain lookups keep finding the first.
void chain_behind(name_hash_table* table, section_hash_entry* first, section_hash_entry* added) {
  // Must copy the old link before first's link is changed, or the rest of the bucket would be
  // lost. The newest entry lands directly behind the first: after A, B and C are made, the chain
  // runs A, C, B.
  added->root.key = first->root.key;
  added->root.hash_value = first->root.hash_value;
  added->root.chain = first->root.chain;
  first->root.chain = &added->root;
  // The entry bypasses the table's own insertion, so the count is raised by hand.
  ++table->entry_total;
}

// The file's table with every section in it: the sections made without
// their hash are filed first, in the order they were made, where
// `tav_always_create_section` would have put them (an entry of the name
// whose section was never made gives its place to the new one).
name_hash_table* searchable_table(tav_file* file) {
  name_hash_table* table = &file->section_index;
  for (name_hash_entry* next = tav_hash_take_deferred(table); next != nullptr;) {
    auto* entry = reinterpret_cast<section_hash_entry*>(next);
    // Filing rewrites the entry's chain field, so the next unfiled entry has to be fetched before
    // that.
    next = next->chain;
    const uint32_t hash = tav_hash_string(entry->root.key);
    auto* first = reinterpret_cast<section_hash_entry*>(
        tav_hash_lookup_hashed(table, entry->root.key, hash, false, false));
    if (first == nullptr) {
      tav_hash_insert_entry(table, &entry->root, entry->root.key, hash);
    } else if (is_made(first)) {
      chain_behind(table, first, entry);
    } else {
      // The new entry takes over key, hash and chain link before it replaces the old one in the
      // bucket, so the entries further along stay reachable.
      entry->root = first->root;
      tav_hash_replace(table, &first->root, &entry->root);
    }
  }
  return table;
}

// From `entry` on, the first entry of its key whose section was made.
section_hash_entry* first_made(section_hash_entry* entry) {
  while (entry != nullptr && !is_made(entry)) entry = next_same_key(entry);
  return entry;
}

// Lookups a file answers from its unfiled sections before it files them.
constexpr uint32_t unfiled_lookups = 8;

section_hash_entry* first_entry(tav_file* file, const char* name) {
  // Testing the filter before searchable_table lets a hopeless lookup end without filing the
  // unfiled sections.
  if (!file_may_hold(file, name)) return nullptr;
  return reinterpret_cast<section_hash_entry*>(
      tav_hash_lookup(searchable_table(file), name, false, false));
}

// The first made section of the name, as the filed table would give it: a
// filed one comes first, else the first unfiled one in the order made.
// A file answers a few such lookups by a walk over its unfiled sections
// and then files them.
section_hash_entry* first_made_named(tav_file* file, const char* name) {
  if (!file_may_hold(file, name)) return nullptr;
  name_hash_table* table = &file->section_index;
  // Filing has a cost that a few lookups do not repay. After eight answered by walking, the next
  // one files the unfiled entries and uses the table.
  if (table->deferred == nullptr || file->unfiled_lookups >= unfiled_lookups)
    return first_made(first_entry(file, name));
  ++file->unfiled_lookups;
  auto* filed =
      reinterpret_cast<section_hash_entry*>(tav_hash_lookup(table, name, false, false));
  // A filed and made entry wins over unfiled ones. If the filed entry was not made, an unfiled one
  // might take its place or a later one of the chain might count, so the entries are filed to
  // settle it.
  if (filed != nullptr) {
    if (is_made(filed)) return filed;
    return first_made(first_entry(file, name));
  }
  // The unfiled ones lie the last made first.
  section_hash_entry* earliest = nullptr;
  // The walk does not stop at a match. If two sections of one name were made, the second is met
  // first and the first overwrites it, so the earliest made remains.
  for (name_hash_entry* e = table->deferred; e != nullptr; e = e->chain) {
    auto* entry = reinterpret_cast<section_hash_entry*>(e);
    if (is_made(entry) && e->key[0] == name[0] && std::strcmp(e->key, name) == 0) earliest = entry;
  }
  return earliest;
}

// Keeps the name pointer without a copy, so the string must outlive the section. When set-up fails
// the section is blanked, which marks the entry as not made; the entry keeps its place, and a
// later creation of that name may reuse it.
tav_sect* make_in_entry(tav_file* file, section_hash_entry* entry, const char* name,
                        uint32_t flags) {
  note_section_name(file, name);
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

// Subtracting from the limit avoids the overflow that offset + count could have. With limit 100
// and offset 60, a count of 40 passes and 41 fails; offset 100 passes with count 0. Counts from
// 2^32 up are refused.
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

// Shared by all files, so section ids are unique across them, while the ordinal counts within one
// file.
uint32_t _tav_section_id_counter = tav_first_section_uid;

tav_sect* tav_standard_section_named(const char* name) {
  for (tav_sect& sect : tav_standard_sections)
    if (std::strcmp(sect.sect_name, name) == 0) return &sect;
  return nullptr;
}

// Serves as the table's entry maker. Given null it allocates the larger section entry; the blank
// section it leaves has no name, so is_made stays false until make_in_entry fills it.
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

// The hook sees the section with its uid, ordinal and file set, but not yet in the list. Counters
// and links change only after it agrees, so a refusal leaves the file as it was and the next
// section gets the same numbers.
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
  // The slot points into the section itself, so a copied or moved section would still refer to the
  // old one's symbol field.
  sect->sym_slot = &sect->sect_symbol;
  return true;
}

// The standard sections are shared by every file, so the file's
// `on_new_section` never runs on them: it would hang data from this file's
// arena on a record that outlives the file.
tav_sect* tav_find_or_create_section(tav_file* file, const char* name) {
  // Once output has started even the name of an existing section gives null here;
  // tav_find_section_named still finds it.
  if (refuse_after_output(file)) return nullptr;
  if (tav_sect* standard = tav_standard_section_named(name)) return standard;
  auto* entry = reinterpret_cast<section_hash_entry*>(
      tav_hash_lookup(searchable_table(file), name, true, false));
  if (entry == nullptr) return nullptr;
  // The lookup may have created the entry or found one whose set-up failed. Both have no made
  // section, so the new one goes into that first entry.
  if (section_hash_entry* made = first_made(entry)) return &made->section;
  return make_in_entry(file, entry, name, 0);
}

// A standard name or one already in use gives null without setting an error here, unlike missing
// arguments or started output.
tav_sect* tav_create_section_flagged(tav_file* file, const char* name, uint32_t flags) {
  if (file == nullptr || name == nullptr) {
    tav_set_error(tav_err_not_supported);
    return nullptr;
  }
  if (refuse_after_output(file)) return nullptr;
  if (tav_standard_section_named(name) != nullptr) return nullptr;
  auto* entry = reinterpret_cast<section_hash_entry*>(
      tav_hash_lookup(searchable_table(file), name, true, false));
  if (entry == nullptr || first_made(entry) != nullptr) return nullptr;
  return make_in_entry(file, entry, name, flags);
}

tav_sect* tav_create_section(tav_file* file, const char* name) {
  return tav_create_section_flagged(file, name, 0);
}

// Makes a new section even if the name is taken. An unmade first entry is filled; otherwise a
// detached entry is chained behind the first before its set-up, and if that fails it stays in the
// chain, where first_made skips it.
tav_sect* tav_always_create_section_flagged(tav_file* file, const char* name, uint32_t flags) {
  if (refuse_after_output(file)) return nullptr;
  name_hash_table* table = searchable_table(file);
  auto* first = reinterpret_cast<section_hash_entry*>(tav_hash_lookup(table, name, true, false));
  if (first == nullptr) return nullptr;
  if (!is_made(first)) return make_in_entry(file, first, name, flags);
  auto* added = reinterpret_cast<section_hash_entry*>(table->make_entry(nullptr, table, name));
  if (added == nullptr) return nullptr;
  chain_behind(table, first, added);
  return make_in_entry(file, added, name, flags);
}

// Skips the hash and the table search, which suits files with many sections that may not be looked
// up by name. The name is still noted in the filters, so a later lookup gets past them and finds
// the unfiled entry.
tav_sect* tav_always_create_section_deferred(tav_file* file, const char* name) {
  if (refuse_after_output(file)) return nullptr;
  name_hash_table* table = &file->section_index;
  auto* entry = reinterpret_cast<section_hash_entry*>(table->make_entry(nullptr, table, name));
  if (entry == nullptr) return nullptr;
  tav_hash_defer_entry(table, &entry->root, name);
  return make_in_entry(file, entry, name, 0);
}

tav_sect* tav_always_create_section(tav_file* file, const char* name) {
  return tav_always_create_section_flagged(file, name, 0);
}

// Takes the section out of the list but not out of the hash table, so a lookup by name still finds
// it. Its own links are kept, and the ordinals of the other sections do not change.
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
  section_hash_entry* entry = first_made_named(file, name);
  return entry != nullptr ? &entry->section : nullptr;
}

uint32_t tav_section_name_hash(const tav_sect* sect) {
  // A standard section has no entry, and a section whose name was set
  // without renaming keeps the hash of its old one. An unfiled section's
  // entry gets its hash when its file files it.
  if (!tav_is_standard_section(sect)) {
    if (sect->holder_file != nullptr) searchable_table(sect->holder_file);
    const section_hash_entry* entry = entry_of(const_cast<tav_sect*>(sect));
    // The names are compared as pointers. An equal text at another address merely leads to hashing
    // it again, with the same result.
    if (entry->root.key == sect->sect_name) return entry->root.hash_value;
  }
  return tav_hash_string(sect->sect_name);
}

tav_sect* tav_find_next_section_named(tav_file* link_input, tav_sect* sect) {
  if (!tav_is_standard_section(sect) && sect->holder_file != nullptr) {
    // An unfiled entry has no hash and no place in a bucket yet, so the entries are filed before
    // the chain is followed.
    searchable_table(sect->holder_file);
    section_hash_entry* next = first_made(next_same_key(entry_of(sect)));
    if (next != nullptr) return &next->section;
  }
  if (link_input == nullptr) return nullptr;
  // The search goes on with the inputs after link_input, not with link_input itself. A null
  // link_input confines it to the section's own file.
  for (auto* input = static_cast<tav_file*>(link_input->link_slot); input != nullptr;
       input = static_cast<tav_file*>(input->link_slot))
    if (tav_sect* found = tav_find_section_named(input, sect->sect_name)) return found;
  return nullptr;
}

tav_sect* tav_find_section_named_matching(tav_file* file, const char* name,
                                          tav_sect_predicate predicate, void* data) {
  // Sections of one name come first made first, then the others from the newest back, which
  // follows from how chain_behind inserts.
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
  // The walk must agree with section_total. A visitor that unlinks the section it is given lowers
  // the total but not the count, and so ends in the fatal error.
  if (visited != file->section_total)
    _tav_fatal_internal_error("tav/section", 1377, "tav_map_over_sections");
}

char* tav_get_unique_section_name(tav_file* file, const char* templ, int* counter) {
  constexpr int max_suffix = 999999;
  // The 13 bytes are the dot, up to 11 characters for an int such as -2147483648, and the NUL.
  const size_t room = std::strlen(templ) + 13;  // "." and any int
  auto* name = static_cast<char*>(tav_file_alloc(file, room));
  if (name == nullptr) return nullptr;
  int num = counter != nullptr ? *counter : 1;
  do {
    if (num > max_suffix)
      _tav_fatal_internal_error("tav/section", 1053, "tav_get_unique_section_name");
    // With the template ".text", a counter of 3 and an existing ".text.3", the result is ".text.4"
    // and the counter ends at 5. The name is not reserved: without a counter, a second call before
    // the section is made gives the same name.
    std::snprintf(name, room, "%s.%d", templ, num++);
  } while (tav_find_section_named(file, name) != nullptr);
  if (counter != nullptr) *counter = num;
  return name;
}

// Replaces the whole flag word, so flags to be kept must be part of the argument.
bool tav_assign_section_flags(tav_file*, tav_sect* sect, uint32_t flags) {
  sect->sect_flags = flags;
  return true;
}

void tav_give_section_new_name(tav_file* file, tav_sect* sect, const char* name) {
  // The entry has to be filed before it can move to another bucket. Standard sections must not
  // come here, since entry_of needs an entry. The new name is kept by pointer and noted in the
  // filters for later lookups.
  tav_hash_rename(searchable_table(file), name, &entry_of(sect)->root);
  note_section_name(file, name);
  sect->sect_name = name;
}

bool tav_assign_section_size(tav_file* file, tav_sect* sect, uint64_t size) {
  if (refuse_after_output(file)) return false;
  sect->byte_size = size;
  return true;
}

// False is certain for names that were noted; true means only that a lookup is worth doing.
bool tav_section_name_may_exist(const char* name) { return has_bit(name_bit(name_sketch(name))); }

bool tav_section_head_may_exist(const char* head, size_t length) {
  // No bits are kept for heads this short, so the answer has to be a cautious true. Heads over
  // eight characters are judged by their first eight.
  if (length < shortest_head) return true;
  return has_bit(head_bit(head_value(head, length < longest_head ? length : longest_head)));
}

bool tav_file_section_head_may_exist(const tav_file* file, const char* head, size_t length) {
  if (length < shortest_head) return true;
  // Applies the same fold as note_section_name, so both reach the same word and bit of
  // section_heads.
  uint32_t bit =
      file_bit(head_bit(head_value(head, length < longest_head ? length : longest_head)));
  return (file->section_heads[bit / 64] >> (bit % 64) & 1) != 0;
}

// The file's head bits stay set, so its filter may still say yes to names that are gone; the table
// then answers.
void tav_forget_all_sections(tav_file* file) {
  file->first_section = nullptr;
  file->last_section = nullptr;
  file->section_total = 0;
  tav_hash_clear(&file->section_index);
}

// An input section with orig_size 100 and byte_size 60 is readable up to 100. A file opened purely
// for writing goes by byte_size.
uint64_t _tav_section_readable_size(const tav_file* file, const tav_sect* sect) {
  return file->access == tav_access_write || sect->orig_size == 0 ? sect->byte_size
                                                                  : sect->orig_size;
}

bool tav_read_section_bytes(tav_file* file, tav_sect* sect, void* buffer, uint64_t offset,
                            uint64_t count) {
  // This test precedes the range check, so such a section yields zeros for any offset and count,
  // and the caller's buffer must hold `count` bytes.
  if (sect->sect_flags & sf_zero_contents) {
    std::memset(buffer, 0, count);
    return true;
  }
  if (!range_within(offset, count, _tav_section_readable_size(file, sect))) {
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  if (count == 0) return true;
  // A section without contents reads as zeros too, but only within its range.
  if (!(sect->sect_flags & sf_has_contents)) {
    std::memset(buffer, 0, count);
    return true;
  }
  if (sect->sect_flags & sf_in_memory) {
    // The flag promises a buffer that is not there. It is dropped and this read fails, so a later
    // read goes to the target.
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
  // The memory copy is kept equal to what is written, so later reads from it agree with the
  // output. memmove is needed because `data` may overlap the buffer; data already in its place is
  // not copied.
  if (sect->mem_contents != nullptr && data != sect->mem_contents + offset && count != 0) {
    std::memmove(sect->mem_contents + offset, data, count);
    data = sect->mem_contents + offset;
  }
  if (!file->target->write_section_bytes(file, sect, data, offset, count)) return false;
  // Set only after the target accepted the write, and also for a count of 0. From here on
  // refuse_after_output turns down new sections and size changes.
  file->output_started = 1;
  return true;
}

// Clearing the pointer first makes the read allocate a heap block, which the caller then has to
// free; an empty section leaves it null.
bool tav_load_whole_section(tav_file* file, tav_sect* sect, uint8_t** out) {
  *out = nullptr;
  return tav_get_full_section_contents(file, sect, out);
}
