// Operations of the string-keyed hash table (`name_hash_table`, tav/tav.h).
// Entries and copied keys live in the table's arena and go all at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tav/base/tav.h"

inline constexpr uint32_t tav_hash_initial_default_size = 4051;

// Error 6 and false when the count is 2^30 or more or memory runs out.
bool tav_hash_table_init_sized(name_hash_table* table, name_hash_entry_maker make_entry,
                               uint32_t entry_bytes, uint32_t bucket_count);
// A table whose entries and copied keys come from `pool`, which stays its
// owner's: releasing the table leaves the pool alone.
bool tav_hash_table_init_in(name_hash_table* table, name_hash_entry_maker make_entry,
                            uint32_t entry_bytes, uint32_t bucket_count, obj_pool* pool);
// With the library-wide default bucket count.
bool tav_hash_table_init(name_hash_table* table, name_hash_entry_maker make_entry,
                         uint32_t entry_bytes);
void tav_hash_table_release(name_hash_table* table);
// Grows the table at once to the size that `entries` entries would give it.
void tav_hash_table_reserve(name_hash_table* table, uint64_t entries);
// Forgets every entry; their memory stays in the pool.
void tav_hash_clear(name_hash_table* table);

uint32_t tav_hash_string(const char* key);
// The same for the first `length` characters (the key's strlen).
uint32_t tav_hash_string_n(const char* key, size_t length);

// The entry with the key; when absent, NULL unless `create`, which adds one
// (the key copied into the arena with `copy`, else kept as given).
name_hash_entry* tav_hash_lookup(name_hash_table* table, const char* key, bool create, bool copy);
// The same for a key whose `tav_hash_string` is `hash`: a name hashed once
// is looked up in any number of tables, which all hash alike.
name_hash_entry* tav_hash_lookup_hashed(name_hash_table* table, const char* key, uint32_t hash,
                                        bool create, bool copy);
// A new entry for a key known to hash to `hash`, first in its chain.
name_hash_entry* tav_hash_add_entry(name_hash_table* table, const char* key, uint32_t hash);
// Links an entry made by the table's entry maker as `tav_hash_add_entry`
// links a new one.
void tav_hash_insert_entry(name_hash_table* table, name_hash_entry* entry, const char* key,
                           uint32_t hash);
// Keeps a made entry aside under its key, unhashed and in no bucket;
// lookups do not see it until its owner takes the kept entries back
// (`tav_hash_take_deferred`) and files them. Clearing or releasing the
// table drops them.
void tav_hash_defer_entry(name_hash_table* table, name_hash_entry* entry, const char* key);
// The kept entries in the order they were kept, the first returned and the
// rest following through `chain`, NULL for none; the table keeps none
// afterwards.
name_hash_entry* tav_hash_take_deferred(name_hash_table* table);
// Moves an entry to a new key.
void tav_hash_rename(name_hash_table* table, const char* key, name_hash_entry* entry);
// Puts `replacement` (carrying old's chain, key and hash) in old's place.
void tav_hash_replace(name_hash_table* table, name_hash_entry* old,
                      name_hash_entry* replacement);

// n bytes (rounded up to 8) from the table's arena; NULL with error 6.
void* tav_hash_allocate(name_hash_table* table, uint64_t n);
// A copy of the key in the table's arena; NULL with error 6.
const char* _tav_hash_copy_key(name_hash_table* table, const char* key);
// The base part of a new entry: `entry` itself, or a bare entry from the
// arena when it is NULL. Entry makers call it first.
name_hash_entry* tav_hash_base_entry(name_hash_entry* entry, name_hash_table* table);

// Calls fn for every entry, buckets in order, until it returns false. The
// table does not grow meanwhile, so fn may add entries.
void tav_hash_walk(name_hash_table* table, bool (*fn)(name_hash_entry* entry, void* data),
                   void* data);

// Sets the default bucket count from an expected number of entries and
// returns it.
uint32_t tav_hash_pick_default_size(uint64_t request);
