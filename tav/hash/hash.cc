/*
 * Maps strings to entries through chained buckets, with entries and copied keys taken from an
 * arena. A lookup hashes the key, asks a small bit filter whether that hash can be present, walks
 * one chain and, on request, has the table's make_entry callback build an entry to link in.
 * Passing three quarters load moves the chains into a larger bucket array, unless no_grow forbids
 * it. Deferred entries wait on a separate list, unseen by lookups, until the caller takes and
 * inserts them. A table must be initialised first, and release destroys the arena only if the
 * table created it.
 */
#include "tav/hash/hash.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "support/arena.h"

namespace {

// Exclusive bound: the last two growth primes lie above it and rehash refuses them, so growth ends
// at 1073741789 buckets.
constexpr uint32_t max_buckets = uint32_t{1} << 30;

constexpr std::array<uint32_t, 28> hash_growth_primes = {
    31,        61,        127,        251,        509,        1021,      2039,
    4093,      8191,      16381,      32749,      65521,      131071,    262139,
    524287,    1048573,   2097143,    4194301,    8388593,    16777213,  33554393,
    67108859,  134217689, 268435399,  536870909,  1073741789, 2147483647, 4294967291u,
};

constexpr std::array<uint32_t, 12> hash_default_sizes = {31,   61,   127,  251,   509,   1021,
                                                         2039, 4091, 8191, 16381, 32749, 65537};

// Shared by the whole program: a change affects tables initialised later through
// tav_hash_table_init, not existing ones.
uint32_t default_bucket_count = tav_hash_initial_default_size;

constexpr uint32_t hash_multiplier = 0x20001;

// Slot c holds c + (c << 17), worked out at compile time.
constexpr std::array<uint32_t, 256> character_addend = [] {
  std::array<uint32_t, 256> addends{};
  for (uint32_t c = 0; c < addends.size(); ++c) addends[c] = c * hash_multiplier;
  return addends;
}();

name_hash_entry** new_buckets(name_hash_table* table, uint32_t count) {
  size_t bytes = size_t{count} * sizeof(name_hash_entry*);
  // With a borrowed pool the array comes from malloc, so growth and release can give it back
  // without touching a pool that others use. An array in the table's own pool stays until that
  // pool is destroyed.
  void* memory = table->borrows_pool ? std::malloc(bytes) : obj_pool_alloc(table->pool, bytes);
  if (memory != nullptr) std::memset(memory, 0, bytes);
  return static_cast<name_hash_entry**>(memory);
}

void drop_buckets(name_hash_table* table) {
  if (table->borrows_pool) std::free(table->buckets);
}

// The link that points at `entry` in its bucket, NULL when it is not there.
name_hash_entry** link_to(name_hash_table* table, const name_hash_entry* entry) {
  // The bucket follows from the entry's stored hash, so this must run before hash_value is
  // changed.
  name_hash_entry** link = &table->buckets[entry->hash_value % table->bucket_total];
  while (*link != nullptr && *link != entry) link = &(*link)->chain;
  return *link != nullptr ? link : nullptr;
}

// Moves every chain into `grown` buckets; false (the table as it was) when
// they cannot be had.
bool rehash(name_hash_table* table, uint32_t grown) {
  name_hash_entry** buckets = grown < max_buckets ? new_buckets(table, grown) : nullptr;
  if (buckets == nullptr) return false;
  // Runs of equal hashes move as one piece, so duplicates keep their order.
  for (uint32_t i = 0; i < table->bucket_total; ++i) {
    name_hash_entry* run = table->buckets[i];
    while (run != nullptr) {
      name_hash_entry* last = run;
      while (last->chain != nullptr && last->chain->hash_value == run->hash_value)
        last = last->chain;
      name_hash_entry* next = last->chain;
      name_hash_entry*& head = buckets[run->hash_value % grown];
      last->chain = head;
      head = run;
      run = next;
    }
  }
  drop_buckets(table);
  table->buckets = buckets;
  table->bucket_total = grown;
  return true;
}

// The first growth size above `size`, 0 when there is none.
uint32_t next_prime(uint32_t size) {
  for (uint32_t prime : hash_growth_primes)
    if (prime > size) return prime;
  return 0;
}

// The limit is rounded down: 31 buckets allow 23 entries, so the 24th makes the table grow to 61.
bool over_load(uint64_t entries, uint32_t buckets) { return entries > uint64_t{buckets} * 3 / 4; }

void grow(name_hash_table* table) {
  uint32_t grown = next_prime(table->bucket_total);
  // Failing to grow is no error for the caller: the table keeps working with longer chains, and
  // no_grow stops every further insertion from trying again.
  if (grown == 0 || !rehash(table, grown)) table->no_grow = true;
}

bool init_table(name_hash_table* table, name_hash_entry_maker make_entry, uint32_t entry_bytes,
                uint32_t bucket_count, obj_pool* pool, bool borrowed) {
  if (bucket_count >= max_buckets) {
    tav_set_error(tav_err_out_of_memory);
    return false;
  }
  if (bucket_count == 0) bucket_count = 1;  // keeps the modulo defined
  *table = {.buckets = nullptr,
            .make_entry = make_entry,
            .pool = pool,
            .bucket_total = bucket_count,
            .entry_total = 0,
            .entry_bytes = entry_bytes,
            .no_grow = false,
            .borrows_pool = borrowed,
            .key_filter = {},
            .deferred = nullptr};
  table->buckets = new_buckets(table, bucket_count);
  if (table->buckets == nullptr) {
    tav_set_error(tav_err_out_of_memory);
    return false;
  }
  return true;
}

// The key filter's bit for a hash value: the value's bits mixed, since
// short keys leave its high bits alike.
constexpr uint32_t filter_bit(uint32_t hash) { return (hash * 0x9e3779b1u) >> 24; }

void note_key(name_hash_table* table, uint32_t hash) {
  // The top byte of the product picks one of 256 bits: hash 1 gives 0x9e, or 158, which is bit 30
  // of word 2.
  uint32_t bit = filter_bit(hash);
  table->key_filter[bit / 64] |= uint64_t{1} << (bit % 64);
}

// A clear bit proves that no entry has this hash. A set bit proves nothing, since many hashes
// share it and it outlasts a rename or a clear.
bool may_hold(const name_hash_table* table, uint32_t hash) {
  uint32_t bit = filter_bit(hash);
  return (table->key_filter[bit / 64] >> (bit % 64) & 1) != 0;
}

}  // namespace

bool tav_hash_table_init_sized(name_hash_table* table, name_hash_entry_maker make_entry,
                               uint32_t entry_bytes, uint32_t bucket_count) {
  obj_pool* pool = obj_pool_create();
  if (pool == nullptr) {
    tav_set_error(tav_err_out_of_memory);
    return false;
  }
  if (init_table(table, make_entry, entry_bytes, bucket_count, pool, false)) return true;
  obj_pool_destroy(pool);
  return false;
}

// The pool stays the caller's and must outlive the table; tav_hash_table_release is still needed
// to free the bucket array.
bool tav_hash_table_init_in(name_hash_table* table, name_hash_entry_maker make_entry,
                            uint32_t entry_bytes, uint32_t bucket_count, obj_pool* pool) {
  return init_table(table, make_entry, entry_bytes, bucket_count, pool, true);
}

bool tav_hash_table_init(name_hash_table* table, name_hash_entry_maker make_entry,
                         uint32_t entry_bytes) {
  return tav_hash_table_init_sized(table, make_entry, entry_bytes, default_bucket_count);
}

void tav_hash_table_release(name_hash_table* table) {
  drop_buckets(table);
  if (table->pool != nullptr && !table->borrows_pool) obj_pool_destroy(table->pool);
  table->pool = nullptr;
  table->buckets = nullptr;
  table->bucket_total = 0;
  table->entry_total = 0;
  table->deferred = nullptr;
}

// Finds the final size first, so chains move only once: for 100 entries, 31, 61 and 127 buckets
// allow 23, 45 and 95, so 251 is taken. A failed rehash is ignored, as later insertions can still
// grow the table.
void tav_hash_table_reserve(name_hash_table* table, uint64_t entries) {
  if (table->no_grow || !over_load(entries, table->bucket_total)) return;
  uint32_t size = table->bucket_total;
  while (size != 0 && over_load(entries, size)) size = next_prime(size);
  if (size != 0) rehash(table, size);
}

// Keeps the bucket count and the key filter; leftover filter bits cost at most a needless chain
// walk. The old entries' memory stays in the arena.
void tav_hash_clear(name_hash_table* table) {
  std::fill_n(table->buckets, table->bucket_total, nullptr);
  table->entry_total = 0;
  table->deferred = nullptr;
}

// For "a" the step turns 0xc20061 into 0xf28079; the length term makes that 0xf4807a and the last
// mix 0xc9a064. An empty key hashes to 0.
uint32_t tav_hash_string_n(const char* key, size_t length) {
  // One dependent chain of add, shift and xor per character, four of them
  // to a loop turn; the character's addend comes from a table and the
  // character count is added once at the end.
  const auto* p = reinterpret_cast<const unsigned char*>(key);
  const unsigned char* end = p + length;
  uint32_t h = 0;
  auto step = [&h](unsigned char c) {
    h += character_addend[c];
    h ^= h >> 2;
  };
  for (; end - p >= 4; p += 4) {
    step(p[0]);
    step(p[1]);
    step(p[2]);
    step(p[3]);
  }
  for (; p != end; ++p) step(*p);
  h += static_cast<uint32_t>(length) * hash_multiplier;
  h ^= h >> 2;
  return h;
}

uint32_t tav_hash_string(const char* key) { return tav_hash_string_n(key, std::strlen(key)); }

name_hash_entry* tav_hash_lookup(name_hash_table* table, const char* key, bool create, bool copy) {
  if (key == nullptr) {
    _tav_report_assertion("tav/hash", 438);
    return nullptr;
  }
  // Besides sparing the hash, this keeps a released table, whose bucket_total is 0, from reaching
  // the modulo.
  if (!create && table->entry_total == 0) return nullptr;
  return tav_hash_lookup_hashed(table, key, tav_hash_string(key), create, copy);
}

// `hash` must be what tav_hash_string gives for the key, or an existing entry is missed and a
// second one filed. Without `copy` the entry keeps the caller's pointer, so the string must live
// as long as the entry.
name_hash_entry* tav_hash_lookup_hashed(name_hash_table* table, const char* key, uint32_t hash,
                                        bool create, bool copy) {
  if (may_hold(table, hash)) {
    for (name_hash_entry* e = table->buckets[hash % table->bucket_total]; e != nullptr; e = e->chain)
      if (e->hash_value == hash && std::strcmp(e->key, key) == 0) return e;
  }
  if (!create) return nullptr;
  if (copy && (key = _tav_hash_copy_key(table, key)) == nullptr) return nullptr;
  return tav_hash_add_entry(table, key, hash);
}

// Does not look for an equal key, so duplicates are possible. The entry is made before any chain
// or count changes, so a failure leaves those as they were.
name_hash_entry* tav_hash_add_entry(name_hash_table* table, const char* key, uint32_t hash) {
  name_hash_entry* entry = table->make_entry(nullptr, table, key);
  if (entry == nullptr) return nullptr;
  tav_hash_insert_entry(table, entry, key, hash);
  return entry;
}

void tav_hash_insert_entry(name_hash_table* table, name_hash_entry* entry, const char* key,
                           uint32_t hash) {
  entry->key = key;
  entry->hash_value = hash;
  note_key(table, hash);
  name_hash_entry*& head = table->buckets[hash % table->bucket_total];
  entry->chain = head;
  head = entry;
  ++table->entry_total;
  // Growth comes last, because it replaces the bucket array that `head` refers into.
  if (!table->no_grow && over_load(table->entry_total, table->bucket_total)) grow(table);
}

// Borrows the chain field as list link, so the entry must not be in a bucket. Its hash stays unset
// and it is not counted.
void tav_hash_defer_entry(name_hash_table* table, name_hash_entry* entry, const char* key) {
  entry->key = key;
  entry->chain = table->deferred;
  table->deferred = entry;
}

// Deferring pushes at the front, so the list is reversed here: a, b, c lie as c, b, a and come
// back as a, b, c. Read an entry's chain before inserting it, since insertion overwrites it.
name_hash_entry* tav_hash_take_deferred(name_hash_table* table) {
  name_hash_entry* first = nullptr;
  for (name_hash_entry* e = table->deferred; e != nullptr;) {
    name_hash_entry* next = e->chain;
    e->chain = first;
    first = e;
    e = next;
  }
  table->deferred = nullptr;
  return first;
}

// Moves the entry to the bucket of its new key, leaving entry_total alone. The key is not copied,
// nor is an existing entry of that name looked for.
void tav_hash_rename(name_hash_table* table, const char* key, name_hash_entry* entry) {
  if (key == nullptr) {
    _tav_report_assertion("tav/hash", 438);
    return;
  }
  name_hash_entry** link = link_to(table, entry);
  if (link == nullptr) _tav_fatal_internal_error("tav/hash", 580, "tav_hash_rename");
  *link = entry->chain;
  entry->key = key;
  entry->hash_value = tav_hash_string(key);
  // Without this bit, lookups could rule out the new key and miss the entry.
  note_key(table, entry->hash_value);
  name_hash_entry*& head = table->buckets[entry->hash_value % table->bucket_total];
  entry->chain = head;
  head = entry;
}

// Only the link to `old` is rewritten: `replacement` must already carry its key, hash and chain,
// or the rest of the bucket is lost.
void tav_hash_replace(name_hash_table* table, name_hash_entry* old,
                      name_hash_entry* replacement) {
  name_hash_entry** link = link_to(table, old);
  if (link == nullptr) _tav_fatal_internal_error("tav/hash", 612, "tav_hash_replace");
  *link = replacement;
}

void* tav_hash_allocate(name_hash_table* table, uint64_t n) {
  void* block = n <= SIZE_MAX ? obj_pool_alloc(table->pool, static_cast<size_t>(n)) : nullptr;
  if (block == nullptr) tav_set_error(tav_err_out_of_memory);
  return block;
}

const char* _tav_hash_copy_key(name_hash_table* table, const char* key) {
  size_t bytes = std::strlen(key) + 1;
  auto* kept = static_cast<char*>(tav_hash_allocate(table, bytes));
  if (kept != nullptr) std::memcpy(kept, key, bytes);
  return kept;
}

// A maker of a larger entry type passes in the block it allocated; null asks for a plain entry.
// Key, hash and chain are filled in on insertion.
name_hash_entry* tav_hash_base_entry(name_hash_entry* entry, name_hash_table* table) {
  if (entry != nullptr) return entry;
  return static_cast<name_hash_entry*>(tav_hash_allocate(table, sizeof(name_hash_entry)));
}

namespace {

// Entries lie spread over the arena: a walk asks this many buckets ahead
// for the first entry, so that its load overlaps the visits before it.
constexpr uint32_t walk_prefetch_distance = 16;

}  // namespace

void tav_hash_walk(name_hash_table* table, bool (*fn)(name_hash_entry* entry, void* data),
                   void* data) {
  // A rehash during the walk could make it skip entries or visit them twice. `fn` may still
  // insert; the load is checked again at the next insertion after the walk.
  table->no_grow = true;
  for (uint32_t i = 0; i < table->bucket_total; ++i) {
    if (i + walk_prefetch_distance < table->bucket_total)
      if (const name_hash_entry* ahead = table->buckets[i + walk_prefetch_distance])
        __builtin_prefetch(ahead);
    // The chain is read after `fn` returns, so `fn` must not rename, relink or free the entry.
    for (name_hash_entry* e = table->buckets[i]; e != nullptr; e = e->chain)
      if (!fn(e, data)) {
        table->no_grow = false;
        return;
      }
  }
  // This also lifts the ban left by a failed growth, so a later insertion tries again.
  table->no_grow = false;
}

// Takes the first size not below the request: 0 gives 31, 1000 gives 1021, and anything above
// 65537 gives 65537.
uint32_t tav_hash_pick_default_size(uint64_t request) {
  default_bucket_count = hash_default_sizes.back();
  for (uint32_t size : hash_default_sizes)
    if (size >= request) {
      default_bucket_count = size;
      break;
    }
  return default_bucket_count;
}
