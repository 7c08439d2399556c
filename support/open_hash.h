// Open-addressing hash table of caller-owned entry pointers, searched by
// double hashing over a prime number of slots. The slot values 0 (empty)
// and 1 (deleted) are reserved and can never be stored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using ohash_hash_fn = uint32_t (*)(const void *entry);
using ohash_eq_fn = int (*)(const void *entry, const void *key);
using ohash_del_fn = void (*)(void *entry);
using ohash_alloc_fn = void *(*)(size_t count, size_t size);  // zero-filling
using ohash_free_fn = void (*)(void *block);
using ohash_arg_alloc_fn = void *(*)(void *arg, size_t count, size_t size);
using ohash_arg_free_fn = void (*)(void *arg, void *block);
using ohash_walk_fn = int (*)(void **slot, void *arg);  // 0 stops the walk

struct open_hash_table {
  ohash_hash_fn hash;
  ohash_eq_fn eq;
  ohash_del_fn del;            // may be empty
  void **slots;
  size_t size;                 // one of the tabled primes
  size_t elements;             // slots in use, tombstones included
  size_t deleted;              // tombstones
  uint32_t searches;
  uint32_t collisions;
  ohash_alloc_fn alloc;        // used when alloc_with_arg is empty
  ohash_free_fn free;          // may be empty
  void *alloc_arg;
  ohash_arg_alloc_fn alloc_with_arg;
  ohash_arg_free_fn free_with_arg;
  unsigned prime_index;
};

enum class ohash_op { lookup, insert };

inline void *ohash_deleted_slot() { return reinterpret_cast<void *>(uintptr_t{1}); }

// One row per k from 3 to 32: the largest prime below 2^k, with the
// multipliers that reduce a 32-bit value modulo p and modulo p - 2.
struct ohash_prime_row {
  uint32_t prime;
  uint32_t inv;     // for x mod prime
  uint32_t inv_m2;  // for x mod (prime - 2)
  uint32_t shift;   // k - 1
};

namespace ohash_detail {

constexpr uint32_t reciprocal(uint32_t d, unsigned k) {
  return static_cast<uint32_t>((((uint64_t{1} << k) - d) << 32) / d + 1);
}

constexpr std::array<ohash_prime_row, 30> make_prime_rows() {
  constexpr uint32_t primes[30] = {
      7,         13,        31,        61,        127,        251,
      509,       1021,      2039,      4093,      8191,       16381,
      32749,     65521,     131071,    262139,    524287,     1048573,
      2097143,   4194301,   8388593,   16777213,  33554393,   67108859,
      134217689, 268435399, 536870909, 1073741789, 2147483647, 4294967291u};
  std::array<ohash_prime_row, 30> rows{};
  for (unsigned i = 0; i < 30; ++i) {
    unsigned k = i + 3;
    rows[i] = {primes[i], reciprocal(primes[i], k), reciprocal(primes[i] - 2, k), k - 1};
  }
  return rows;
}

}  // namespace ohash_detail

inline constexpr std::array<ohash_prime_row, 30> ohash_primes = ohash_detail::make_prime_rows();

constexpr uint32_t ohash_reduce(uint32_t x, uint32_t d, uint32_t inv, uint32_t shift) {
  uint32_t hi = static_cast<uint32_t>((uint64_t{x} * inv) >> 32);
  uint32_t q = (hi + ((x - hi) >> 1)) >> shift;
  return x - q * d;
}

constexpr uint32_t ohash_mod(uint32_t x, unsigned index) {
  const ohash_prime_row &r = ohash_primes[index];
  return ohash_reduce(x, r.prime, r.inv, r.shift);
}

constexpr uint32_t ohash_mod_m2(uint32_t x, unsigned index) {
  const ohash_prime_row &r = ohash_primes[index];
  return ohash_reduce(x, r.prime - 2, r.inv_m2, r.shift);
}

// Row of the first prime >= n; prints a message and aborts when n is
// beyond the largest one.
unsigned ohash_prime_index(size_t n);

open_hash_table *ohash_create_custom(size_t min_size, ohash_hash_fn hash, ohash_eq_fn eq,
                                     ohash_del_fn del, ohash_alloc_fn record_alloc,
                                     ohash_alloc_fn slot_alloc, ohash_free_fn free_fn);
open_hash_table *ohash_create_with_alloc(size_t min_size, ohash_hash_fn hash, ohash_eq_fn eq,
                                         ohash_del_fn del, ohash_alloc_fn alloc,
                                         ohash_free_fn free_fn);
// Allocation failure ends the process.
open_hash_table *ohash_create_checked(size_t min_size, ohash_hash_fn hash, ohash_eq_fn eq,
                                      ohash_del_fn del);
// Empty result when memory runs out.
open_hash_table *ohash_create(size_t min_size, ohash_hash_fn hash, ohash_eq_fn eq,
                              ohash_del_fn del);
open_hash_table *ohash_create_with_arg_alloc(size_t min_size, ohash_hash_fn hash, ohash_eq_fn eq,
                                             ohash_del_fn del, void *alloc_arg,
                                             ohash_arg_alloc_fn alloc_with_arg,
                                             ohash_arg_free_fn free_with_arg);
void ohash_set_arg_callbacks(open_hash_table *t, ohash_hash_fn hash, ohash_eq_fn eq,
                             ohash_del_fn del, void *alloc_arg,
                             ohash_arg_alloc_fn alloc_with_arg,
                             ohash_arg_free_fn free_with_arg);
void ohash_destroy(open_hash_table *t);
void ohash_clear(open_hash_table *t);

void *ohash_find(open_hash_table *t, const void *key);
void *ohash_find_hashed(open_hash_table *t, const void *key, uint32_t hash);
// With insert the result is a free slot when the key is absent; the caller
// stores the entry there. Empty when absent (lookup) or when growing failed.
void **ohash_find_slot(open_hash_table *t, const void *key, ohash_op op);
void **ohash_find_slot_hashed(open_hash_table *t, const void *key, uint32_t hash, ohash_op op);
void ohash_remove(open_hash_table *t, const void *key);
void ohash_remove_hashed(open_hash_table *t, const void *key, uint32_t hash);
void ohash_clear_slot(open_hash_table *t, void **slot);

// Rebuilds the slot array without tombstones, at a new size when the table
// is too full or far too empty. 0 when the new array cannot be allocated.
int ohash_grow(open_hash_table *t);

// ohash_find_slot_hashed with the key comparison `eq(entry, key)` known to
// the compiler: callers whose tables are hot search with their own equality,
// which must be the table's.
// What an insertion does before it searches: grow a table three quarters
// full. 0 when it must and cannot.
inline int ohash_make_room(open_hash_table *t) {
  return 4 * t->elements < 3 * t->size || ohash_grow(t);
}

template <typename Eq>
void **ohash_find_slot_with(open_hash_table *t, const void *key, uint32_t hash, ohash_op op,
                            Eq eq) {
  if (op == ohash_op::insert && !ohash_make_room(t)) return nullptr;

  size_t size = t->size;
  size_t step = 0;
  void **first_deleted = nullptr;
  ++t->searches;
  size_t index = ohash_mod(hash, t->prime_index);
  for (;;) {
    void **slot = &t->slots[index];
    void *entry = *slot;
    if (entry == nullptr) {
      if (op == ohash_op::lookup) return nullptr;
      if (first_deleted) {
        --t->deleted;
        *first_deleted = nullptr;
        return first_deleted;
      }
      ++t->elements;
      return slot;
    }
    if (entry == ohash_deleted_slot()) {
      if (!first_deleted) first_deleted = slot;
    } else if (eq(entry, key)) {
      return slot;
    }
    if (step == 0) step = 1 + ohash_mod_m2(hash, t->prime_index);
    ++t->collisions;
    index += step;
    if (index >= size) index -= size;
  }
}


void ohash_walk_in_place(open_hash_table *t, ohash_walk_fn callback, void *arg);
// Shrinks a sparse table first.
void ohash_walk(open_hash_table *t, ohash_walk_fn callback, void *arg);

size_t ohash_slot_count(const open_hash_table *t);
size_t ohash_live_count(const open_hash_table *t);
double ohash_collision_ratio(const open_hash_table *t);

uint32_t ohash_string_hash(const void *text);
uint32_t ohash_mix_hash(const void *bytes, size_t length, uint32_t seed);
uint32_t ohash_pointer_hash(const void *p);
int ohash_pointer_eq(const void *a, const void *b);
