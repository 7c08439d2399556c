/*
 * Gives a string the byte offset it will have when the table is written, and writes the strings
 * out in that order. A hash table finds equal strings, while a separate linked list through the
 * entries keeps the order of first addition; interning appends to that list and advances the
 * running size, and writing walks it. Strings added without hashing join the list only, so a later
 * lookup does not find them.
 */
#include "tav/hash/simple_strtab.h"

#include <cstdlib>
#include <cstring>

#include "tav/hash/hash.h"
#include "tav/base/tav_alloc.h"
#include "tav/io/tavio.h"

namespace {

name_hash_entry* strtab_entry_maker(name_hash_entry* entry, name_hash_table* table, const char*) {
  if (entry == nullptr) {
    entry = static_cast<name_hash_entry*>(tav_hash_allocate(table, sizeof(simple_strtab_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = tav_hash_base_entry(entry, table);
  auto* e = reinterpret_cast<simple_strtab_entry*>(entry);
  // The all-ones offset marks an entry as new, which is how _tav_strtab_intern tells a fresh entry
  // from one it found.
  e->offset = tav_strtab_no_offset;
  e->next = nullptr;
  return entry;
}

// A string entry outside the hash chains, for strings that are never shared.
simple_strtab_entry* unshared_entry(simple_strtab* strtab, const char* string, bool copy) {
  name_hash_table* table = &strtab->table;
  if (copy && (string = _tav_hash_copy_key(table, string)) == nullptr) return nullptr;
  name_hash_entry* entry = strtab_entry_maker(nullptr, table, string);
  if (entry == nullptr) return nullptr;
  entry->key = string;
  return reinterpret_cast<simple_strtab_entry*>(entry);
}

}  // namespace

simple_strtab* _tav_strtab_create() {
  auto* strtab = static_cast<simple_strtab*>(tav_checked_malloc(sizeof(simple_strtab)));
  if (strtab == nullptr) return nullptr;
  if (!tav_hash_table_init(&strtab->table, strtab_entry_maker, sizeof(simple_strtab_entry))) {
    std::free(strtab);
    return nullptr;
  }
  strtab->size = 0;
  strtab->first = nullptr;
  strtab->last = nullptr;
  return strtab;
}

uint64_t _tav_strtab_intern(simple_strtab* strtab, const char* string, bool hashed, bool copy) {
  simple_strtab_entry* e;
  if (hashed) {
    e = reinterpret_cast<simple_strtab_entry*>(
        tav_hash_lookup(&strtab->table, string, true, copy));
    if (e == nullptr) return tav_strtab_no_offset;
    if (e->offset != tav_strtab_no_offset) return e->offset;
  } else {
    e = unshared_entry(strtab, string, copy);
    if (e == nullptr) return tav_strtab_no_offset;
  }
  // The offset is the size before this string and its NUL: "ab", "c" and a shared "ab" get 0, 3
  // and 0, leaving a size of 5.
  e->offset = strtab->size;
  strtab->size += std::strlen(string) + 1;
  if (strtab->last != nullptr)
    strtab->last->next = e;
  else
    strtab->first = e;
  strtab->last = e;
  return e->offset;
}

uint64_t _tav_strtab_length(const simple_strtab* strtab) { return strtab->size; }

bool _tav_strtab_write_out(tav_file* file, const simple_strtab* strtab) {
  for (const simple_strtab_entry* e = strtab->first; e != nullptr; e = e->next) {
    uint64_t bytes = std::strlen(e->base.key) + 1;
    if (tav_file_write(e->base.key, bytes, file) != static_cast<int64_t>(bytes)) return false;
  }
  return true;
}

void _tav_strtab_destroy(simple_strtab* strtab) {
  if (strtab == nullptr) return;
  // Releasing the arena takes the listed entries with it, the unshared ones too, so no walk over
  // the list is needed.
  tav_hash_table_release(&strtab->table);
  std::free(strtab);
}
