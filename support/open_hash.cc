/*
 * Keeps pointers in an open-addressed array of prime size, probing by double hashing: one
 * remainder of the hash gives the first slot, another the step. A null slot ends a search, while a
 * removed entry leaves a tombstone that searches pass over. `elements` still counts tombstones, so
 * the live count is elements - deleted. ohash_grow rebuilds the array, which drops the tombstones
 * and may enlarge or shrink it. Slot allocators must return zeroed memory, and probing ends only
 * if some slot is empty or matches.
 */
#include "support/open_hash.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/checked_alloc.h"

namespace {

bool is_entry(const void *v) { return v != nullptr && v != ohash_deleted_slot(); }

// Nothing here clears the memory: the allocator must zero it, or garbage would be taken for
// entries.
void **alloc_slots(open_hash_table *t, size_t count) {
  void *p = t->alloc_with_arg ? t->alloc_with_arg(t->alloc_arg, count, sizeof(void *))
                              : t->alloc(count, sizeof(void *));
  return static_cast<void **>(p);
}

// With neither function set the block is left alone, which suits memory that its allocator
// releases as a whole.
void release_block(open_hash_table *t, void *block) {
  if (t->free)
    t->free(block);
  else if (t->free_with_arg)
    t->free_with_arg(t->alloc_arg, block);
}

// First empty slot of the hash's probe sequence; the array must hold no
// tombstones.
void **find_empty_slot(open_hash_table *t, uint32_t hash) {
  size_t size = t->size;
  size_t index = ohash_mod(hash, t->prime_index);
  void **slot = &t->slots[index];
  if (*slot == nullptr) return slot;
  // The added 1 keeps the step from being 0, which would stay on one slot. With a prime size, a
  // step smaller than the size reaches every slot.
  size_t step = 1 + ohash_mod_m2(hash, t->prime_index);
  for (;;) {
    index += step;
    // In a table of 13, index 9 with step 6 gives 15, which wraps to 2.
    if (index >= size) index -= size;
    slot = &t->slots[index];
    if (*slot == nullptr) return slot;
  }
}

// Leaves the old pointers in the slots, so the caller must wipe or release the array afterwards.
void delete_live_entries(open_hash_table *t) {
  if (!t->del) return;
  for (size_t i = t->size; i-- > 0;)
    if (is_entry(t->slots[i])) t->del(t->slots[i]);
}

}  // namespace

// Binary search for the first prime not below n: those before `low` are too small, those from
// `high` on are large enough. An n equal to a prime selects that prime.
unsigned ohash_prime_index(size_t n) {
  unsigned low = 0, high = ohash_primes.size();
  while (low != high) {
    unsigned mid = low + (high - low) / 2;
    if (n > ohash_primes[mid].prime)
      low = mid + 1;
    else
      high = mid;
  }
  if (low == ohash_primes.size()) {
    fprintf(stderr, "Cannot find prime bigger than %lu\n", static_cast<unsigned long>(n));
    abort();
  }
  return low;
}

// The record and the slots may come from different allocators, but free_fn releases both and so
// must suit both. Later arrays come from slot_alloc.
open_hash_table *ohash_create_custom(size_t min_size, ohash_hash_fn hash, ohash_eq_fn eq,
                                     ohash_del_fn del, ohash_alloc_fn record_alloc,
                                     ohash_alloc_fn slot_alloc, ohash_free_fn free_fn) {
  unsigned index = ohash_prime_index(min_size);
  size_t size = ohash_primes[index].prime;
  auto t = static_cast<open_hash_table *>(record_alloc(1, sizeof(open_hash_table)));
  if (!t) return nullptr;
  *t = open_hash_table{};
  t->slots = static_cast<void **>(slot_alloc(size, sizeof(void *)));
  if (!t->slots) {
    // The record is already allocated and would be lost if only null were returned.
    if (free_fn) free_fn(t);
    return nullptr;
  }
  t->size = size;
  t->prime_index = index;
  t->hash = hash;
  t->eq = eq;
  t->del = del;
  t->alloc = slot_alloc;
  t->free = free_fn;
  return t;
}

open_hash_table *ohash_create_with_alloc(size_t min_size, ohash_hash_fn hash, ohash_eq_fn eq,
                                         ohash_del_fn del, ohash_alloc_fn alloc,
                                         ohash_free_fn free_fn) {
  return ohash_create_custom(min_size, hash, eq, del, alloc, alloc, free_fn);
}

open_hash_table *ohash_create_checked(size_t min_size, ohash_hash_fn hash, ohash_eq_fn eq,
                                      ohash_del_fn del) {
  return ohash_create_with_alloc(min_size, hash, eq, del, checked_calloc, free);
}

// calloc's zeroed memory makes the new slots read as empty, and a shortage of memory gives null.
open_hash_table *ohash_create(size_t min_size, ohash_hash_fn hash, ohash_eq_fn eq,
                              ohash_del_fn del) {
  return ohash_create_with_alloc(min_size, hash, eq, del, calloc, free);
}

open_hash_table *ohash_create_with_arg_alloc(size_t min_size, ohash_hash_fn hash, ohash_eq_fn eq,
                                             ohash_del_fn del, void *alloc_arg,
                                             ohash_arg_alloc_fn alloc_with_arg,
                                             ohash_arg_free_fn free_with_arg) {
  unsigned index = ohash_prime_index(min_size);
  size_t size = ohash_primes[index].prime;
  auto t = static_cast<open_hash_table *>(alloc_with_arg(alloc_arg, 1, sizeof(open_hash_table)));
  if (!t) return nullptr;
  *t = open_hash_table{};
  t->slots = static_cast<void **>(alloc_with_arg(alloc_arg, size, sizeof(void *)));
  if (!t->slots) {
    if (free_with_arg) free_with_arg(alloc_arg, t);
    return nullptr;
  }
  t->size = size;
  t->prime_index = index;
  // The plain `alloc` and `free` stay null after the reset above, so the functions that take
  // alloc_arg are used from here on.
  ohash_set_arg_callbacks(t, hash, eq, del, alloc_arg, alloc_with_arg, free_with_arg);
  return t;
}

// release_block looks at `free` first, so that must be null for free_with_arg to be used. Stored
// entries are not rehashed, so a different hash function suits only an empty table.
void ohash_set_arg_callbacks(open_hash_table *t, ohash_hash_fn hash, ohash_eq_fn eq,
                             ohash_del_fn del, void *alloc_arg,
                             ohash_arg_alloc_fn alloc_with_arg,
                             ohash_arg_free_fn free_with_arg) {
  t->hash = hash;
  t->eq = eq;
  t->del = del;
  t->alloc_arg = alloc_arg;
  t->alloc_with_arg = alloc_with_arg;
  t->free_with_arg = free_with_arg;
}

// The record goes last, because it holds the callbacks and the slot pointer that the earlier steps
// need.
void ohash_destroy(open_hash_table *t) {
  delete_live_entries(t);
  release_block(t, t->slots);
  release_block(t, t);
}

void ohash_clear(open_hash_table *t) {
  delete_live_entries(t);
  constexpr size_t big_table = 262144;
  void **fresh = nullptr;
  unsigned small_index = 0;
  // An array this large is exchanged for a small one, which makes later walks and clears cheap.
  if (t->size > big_table) {
    small_index = ohash_prime_index(256);
    fresh = alloc_slots(t, ohash_primes[small_index].prime);
  }
  if (fresh) {
    release_block(t, t->slots);
    t->slots = fresh;
    t->size = ohash_primes[small_index].prime;
    t->prime_index = small_index;
  } else {
    // Also reached when the small array could not be allocated, so clearing works without new
    // memory.
    memset(t->slots, 0, t->size * sizeof(void *));
  }
  t->elements = 0;
  t->deleted = 0;
}

int ohash_grow(open_hash_table *t) {
  size_t live = t->elements - t->deleted;
  unsigned index = t->prime_index;
  size_t size = t->size;
  // Resizes when more than half full or, above 32 slots, when less than an eighth full. With 50
  // live entries in 1000 slots, 1000 > 400, so the new size is the first prime from 100 up.
  // Otherwise the size stays and the rebuild only drops tombstones.
  if (2 * live > size || size > (8 * live > 32 ? 8 * live : 32)) {
    index = ohash_prime_index(2 * live);
    size = ohash_primes[index].prime;
  }
  void **fresh = alloc_slots(t, size);
  // Nothing has changed yet, so the table remains usable after a failure.
  if (!fresh) return 0;

  void **old = t->slots;
  size_t old_size = t->size;
  t->slots = fresh;
  t->size = size;
  t->prime_index = index;
  // Entries are known to differ, so `eq` is not called. `hash` is given stored entries here and
  // keys in lookups, and must return the same value for both.
  for (size_t i = 0; i < old_size; ++i)
    if (is_entry(old[i])) *find_empty_slot(t, t->hash(old[i])) = old[i];
  t->elements = live;
  t->deleted = 0;
  release_block(t, old);
  return 1;
}

void *ohash_find(open_hash_table *t, const void *key) {
  return ohash_find_hashed(t, key, t->hash(key));
}

void *ohash_find_hashed(open_hash_table *t, const void *key, uint32_t hash) {
  size_t size = t->size;
  ++t->searches;
  size_t index = ohash_mod(hash, t->prime_index);
  void *entry = t->slots[index];
  // A tombstone does not end the search, since the entry may have been stored further along. `eq`
  // gets the stored entry first and the key second.
  if (entry == nullptr || (entry != ohash_deleted_slot() && t->eq(entry, key))) return entry;
  size_t step = 1 + ohash_mod_m2(hash, t->prime_index);
  for (;;) {
    // Counts each probe after the first, so one search can add several.
    ++t->collisions;
    index += step;
    if (index >= size) index -= size;
    entry = t->slots[index];
    if (entry == nullptr || (entry != ohash_deleted_slot() && t->eq(entry, key))) return entry;
  }
}

void **ohash_find_slot(open_hash_table *t, const void *key, ohash_op op) {
  return ohash_find_slot_hashed(t, key, t->hash(key), op);
}

void **ohash_find_slot_hashed(open_hash_table *t, const void *key, uint32_t hash, ohash_op op) {
  return ohash_find_slot_with(t, key, hash, op,
                              [t](const void *entry, const void *k) { return t->eq(entry, k) != 0; });
}

void ohash_remove(open_hash_table *t, const void *key) {
  ohash_remove_hashed(t, key, t->hash(key));
}

void ohash_remove_hashed(open_hash_table *t, const void *key, uint32_t hash) {
  void **slot = ohash_find_slot_hashed(t, key, hash, ohash_op::lookup);
  // An absent key has no slot, so removing it does nothing.
  if (!slot) return;
  // `del` must see the entry before the tombstone replaces it.
  if (t->del) t->del(*slot);
  *slot = ohash_deleted_slot();
  // `elements` stays as it is: 5 elements with 1 deleted are 4 live entries, and the slot is still
  // occupied.
  ++t->deleted;
}

void ohash_clear_slot(open_hash_table *t, void **slot) {
  auto at = reinterpret_cast<uintptr_t>(slot);
  auto begin = reinterpret_cast<uintptr_t>(t->slots);
  // Accepts only the exact address of a slot in this array that holds a live entry. The range is
  // tested before *slot is read.
  if (at < begin || at >= begin + t->size * sizeof(void *) || (at - begin) % sizeof(void *) ||
      !is_entry(*slot))
    abort();
  if (t->del) t->del(*slot);
  *slot = ohash_deleted_slot();
  ++t->deleted;
}

// The callback gets the slot's address and may clear it with ohash_clear_slot, which leaves the
// array in place. It must not cause a rebuild, which would move entries so that some are missed or
// seen twice.
void ohash_walk_in_place(open_hash_table *t, ohash_walk_fn callback, void *arg) {
  for (size_t i = 0; i < t->size; ++i)
    if (is_entry(t->slots[i]) && !callback(&t->slots[i], arg)) return;
}

void ohash_walk(open_hash_table *t, ohash_walk_fn callback, void *arg) {
  size_t live = t->elements - t->deleted;
  // Shrinks a sparse table first, as a walk costs time for each slot: 10 live entries in 1000
  // slots exceed the limit of 80. Slot pointers taken earlier are then stale. If the rebuild
  // fails, the old array is walked.
  if (t->size > (8 * live > 32 ? 8 * live : 32)) ohash_grow(t);
  ohash_walk_in_place(t, callback, arg);
}

size_t ohash_slot_count(const open_hash_table *t) { return t->size; }

size_t ohash_live_count(const open_hash_table *t) { return t->elements - t->deleted; }

// The average number of extra probes per search, which can exceed 1.
double ohash_collision_ratio(const open_hash_table *t) {
  return t->searches ? static_cast<double>(t->collisions) / t->searches : 0.0;
}

// Arithmetic wraps at 32 bits: "a" gives 97 - 113, that is 4294967280. Reading unsigned bytes
// makes the result the same whether char is signed or not.
uint32_t ohash_string_hash(const void *text) {
  uint32_t h = 0;
  for (auto p = static_cast<const unsigned char *>(text); *p; ++p) h = h * 67 + *p - 113;
  return h;
}

namespace {

// Each step changes one word by the other two and can be undone, so different inputs never merge
// into the same three words.
constexpr void mix(uint32_t &a, uint32_t &b, uint32_t &c) {
  a -= b; a -= c; a ^= c >> 13;
  b -= c; b -= a; b ^= a << 8;
  c -= a; c -= b; c ^= b >> 13;
  a -= b; a -= c; a ^= c >> 12;
  b -= c; b -= a; b ^= a << 16;
  c -= a; c -= b; c ^= b >> 5;
  a -= b; a -= c; a ^= c >> 3;
  b -= c; b -= a; b ^= a << 10;
  c -= a; c -= b; c ^= b >> 15;
}

// Reads byte by byte, so alignment and the machine's byte order do not matter: 01 02 03 04 gives
// 0x04030201.
uint32_t le32(const unsigned char *k) {
  return k[0] | uint32_t{k[1]} << 8 | uint32_t{k[2]} << 16 | uint32_t{k[3]} << 24;
}

}  // namespace

// Takes 12 bytes a round and then the rest. Passing an earlier result as `seed` chains several
// pieces into one hash.
uint32_t ohash_mix_hash(const void *bytes, size_t length, uint32_t seed) {
  auto k = static_cast<const unsigned char *>(bytes);
  uint32_t a = 0x9e3779b9, b = 0x9e3779b9, c = seed;
  size_t left = length;
  for (; left >= 12; left -= 12, k += 12) {
    a += le32(k);
    b += le32(k + 4);
    c += le32(k + 8);
    mix(a, b, c);
  }
  c += static_cast<uint32_t>(length);
  // The low byte of c already holds the length.
  switch (left) {
  // Each case falls through to the lower ones. For 17 bytes, one round leaves 5: k[4] goes into b
  // and k[3] down to k[0] into a.
  case 11: c += uint32_t{k[10]} << 24; [[fallthrough]];
  case 10: c += uint32_t{k[9]} << 16; [[fallthrough]];
  case 9: c += uint32_t{k[8]} << 8; [[fallthrough]];
  case 8: b += uint32_t{k[7]} << 24; [[fallthrough]];
  case 7: b += uint32_t{k[6]} << 16; [[fallthrough]];
  case 6: b += uint32_t{k[5]} << 8; [[fallthrough]];
  case 5: b += k[4]; [[fallthrough]];
  case 4: a += uint32_t{k[3]} << 24; [[fallthrough]];
  case 3: a += uint32_t{k[2]} << 16; [[fallthrough]];
  case 2: a += uint32_t{k[1]} << 8; [[fallthrough]];
  case 1: a += k[0]; break;
  default: break;
  }
  mix(a, b, c);
  return c;
}

// Objects aligned to 8 bytes have three zero low bits, which are shifted out: 0x1008 gives 0x201.
uint32_t ohash_pointer_hash(const void *p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) >> 3);
}

// Compares addresses, not contents, so it belongs with ohash_pointer_hash.
int ohash_pointer_eq(const void *a, const void *b) { return a == b; }
