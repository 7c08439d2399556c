/*
 * Tests an open-addressing hash table of pointers, from its prime-number arithmetic up to growth,
 * removal, walking and allocation failure. Tests insert through the insert helper, which asks the
 * table for a slot and stores the key pointer there; removed entries leave tombstones that still
 * take up space until they are reused or the table is rebuilt. Many checks read the table's own
 * counters, where elements includes tombstones and ohash_live_count does not. The table holds
 * pointers into a keys object, which therefore has to outlive it, and deletions are observed
 * through the shared deleted_entries list.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "support/open_hash.h"

namespace {

// Entries are pointers to keys held by the test; the hash is the key itself
// unless a test narrows it to force collisions.
uint32_t key_hash(const void *e) { return *static_cast<const uint32_t *>(e); }
// Leaves just three hash values, 0 to 2, so that thousands of keys compete for the same probe
// sequences.
uint32_t clashing_hash(const void *e) { return *static_cast<const uint32_t *>(e) % 3; }
int key_eq(const void *a, const void *b) {
  return *static_cast<const uint32_t *>(a) == *static_cast<const uint32_t *>(b);
}

// Shared by the tests and not reset between them, so a test clears it right before the step whose
// deletions it wants to see.
std::vector<void *> deleted_entries;
void note_delete(void *e) { deleted_entries.push_back(e); }

// Distinct, scattered keys. The multiplier is odd, so the products stay distinct modulo 2^32: key
// 0 is 0, key 1 is 2654435761 and key 2 is 1013904226. The table stores addresses inside v, so v
// must not be resized after an insertion.
struct keys {
  std::vector<uint32_t> v;
  explicit keys(size_t n) : v(n) {
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint32_t>(i * 2654435761u);
  }
  uint32_t *operator[](size_t i) { return &v[i]; }
};

// The table only supplies the slot; storing the pointer completes the insertion. For a key already
// present the pointer replaces an equal entry. A failing assertion leaves this helper, not the
// calling test.
void insert(open_hash_table *t, uint32_t *key) {
  void **slot = ohash_find_slot(t, key, ohash_op::insert);
  ASSERT_NE(slot, nullptr);
  *slot = key;
}

bool is_prime(uint64_t n) {
  // The divisor is 64 bits wide so that d * d can't wrap for values near 2^32. For 0 and 1 the
  // loop does not run, and the final comparison rejects them.
  for (uint64_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return n >= 2;
}

TEST(OpenHash, PrimeRowsAndReciprocals) {
  // The fixed seed makes a failing value come up again in the next run.
  std::mt19937 rng(7);
  for (unsigned i = 0; i < ohash_primes.size(); ++i) {
    const ohash_prime_row &r = ohash_primes[i];
    // Row i belongs to the power 2^(i + 3) and must hold the largest prime below it: row 0 has 7,
    // below 8, and row 1 has 13, below 16.
    unsigned k = i + 3;
    ASSERT_TRUE(is_prime(r.prime)) << r.prime;
    ASSERT_LT(r.prime, uint64_t{1} << k);
    // No prime may lie between the row's prime and the power of two, which proves that it is the
    // largest.
    for (uint64_t q = r.prime + 1; q < (uint64_t{1} << k); ++q) ASSERT_FALSE(is_prime(q));
    EXPECT_EQ(r.shift, k - 1);

    // Values on both sides of the two divisors, prime and prime - 2, and at the ends of the 32-bit
    // range, where a rounding error in a multiplication by a reciprocal would show first.
    std::vector<uint32_t> xs = {0, 1, r.prime - 3, r.prime - 2, r.prime - 1, r.prime,
                                r.prime + 1, 0x7fffffff, 0x80000000, 0xffffffff};
    for (int j = 0; j < 20000; ++j) xs.push_back(static_cast<uint32_t>(rng()));
    for (uint32_t x : xs) {
      ASSERT_EQ(ohash_mod(x, i), x % r.prime) << x << " mod " << r.prime;
      // The second remainder divides by prime - 2, so it has a reciprocal of its own that needs
      // the same check.
      ASSERT_EQ(ohash_mod_m2(x, i), x % (r.prime - 2)) << x << " mod " << r.prime - 2;
    }
  }
}

TEST(OpenHash, PrimeIndexChoosesTheFirstPrimeNotBelow) {
  struct { size_t n; uint32_t prime; } cases[] = {
      {0, 7}, {1, 7}, {7, 7}, {8, 13}, {13, 13}, {256, 509}, {2147483648u, 4294967291u},
      {4294967291u, 4294967291u}};
  // 256 gives 509 because the row before holds 251, which is too small. In the same way 2147483648
  // just exceeds the prime 2147483647 and takes the last row.
  for (auto c : cases) EXPECT_EQ(ohash_primes[ohash_prime_index(c.n)].prime, c.prime) << c.n;
}

TEST(OpenHashDeathTest, NoPrimeBigEnough) {
  EXPECT_DEATH(ohash_prime_index(4294967292u), "Cannot find prime bigger than 4294967292\n");
  // 2^40 has zeros in its low 32 bits, so a size cut down to 32 bits would become 0 and quietly
  // produce a table of 7 slots.
  EXPECT_DEATH(ohash_create(uint64_t{1} << 40, key_hash, key_eq, nullptr),
               "Cannot find prime bigger than 1099511627776\n");
}

TEST(OpenHash, CreateSizes) {
  for (auto [min, size] : {std::pair<size_t, size_t>{0, 7}, {1, 7}, {8, 13}, {1000, 1021}}) {
    open_hash_table *t = ohash_create(min, key_hash, key_eq, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ohash_slot_count(t), size);
    EXPECT_EQ(ohash_live_count(t), 0u);
    EXPECT_EQ(ohash_collision_ratio(t), 0.0);
    ohash_destroy(t);
  }
}

TEST(OpenHash, GrowsBeforeTheSlotSearchThatWouldFillThreeQuarters) {
  keys k(8);
  open_hash_table *t = ohash_create_checked(0, key_hash, key_eq, nullptr);
  // The check comes before an insertion and compares 4 * elements with 3 * slots. With five
  // entries 20 is below 21, so the sixth still goes in; with six, 24 is not, and the next call
  // grows the table.
  for (int i = 0; i < 6; ++i) insert(t, k[i]);
  EXPECT_EQ(ohash_slot_count(t), 7u);

  // The check runs even when the key is already present.
  void **slot = ohash_find_slot(t, k[2], ohash_op::insert);
  EXPECT_EQ(ohash_slot_count(t), 13u);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(*slot, k[2]);
  // The rebuilt table found the old entry, so the search added nothing to the count.
  EXPECT_EQ(t->elements, 6u);

  insert(t, k[6]);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(ohash_find(t, k[i]), k[i]);
  EXPECT_EQ(ohash_find(t, k[7]), nullptr);
  ohash_destroy(t);
}

TEST(OpenHash, TombstonesCountTowardsGrowth) {
  keys k(8);
  open_hash_table *t = ohash_create(0, key_hash, key_eq, nullptr);
  for (int i = 0; i < 6; ++i) insert(t, k[i]);
  for (int i = 0; i < 3; ++i) ohash_remove(t, k[i]);
  // Removal turns a slot into a tombstone without lowering elements: six are counted, of which
  // three are deleted.
  EXPECT_EQ(t->elements, 6u);
  EXPECT_EQ(t->deleted, 3u);
  EXPECT_EQ(ohash_live_count(t), 3u);

  // Three live entries fit seven slots: the table is only rebuilt.
  insert(t, k[6]);
  EXPECT_EQ(ohash_slot_count(t), 7u);
  // The rebuild carried over the three live entries and dropped the tombstones; the new key makes
  // four.
  EXPECT_EQ(t->elements, 4u);
  EXPECT_EQ(t->deleted, 0u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(ohash_find(t, k[i]) != nullptr, i >= 3) << i;
  ohash_destroy(t);
}

TEST(OpenHash, ReinsertReusesTheTombstone) {
  keys k(4);
  open_hash_table *t = ohash_create(16, key_hash, key_eq, note_delete);
  for (int i = 0; i < 4; ++i) insert(t, k[i]);
  deleted_entries.clear();
  ohash_remove(t, k[1]);
  EXPECT_EQ(deleted_entries, std::vector<void *>{k[1]});
  ohash_remove(t, k[1]);  // absent now: nothing happens
  EXPECT_EQ(deleted_entries.size(), 1u);
  EXPECT_EQ(t->deleted, 1u);

  // A key that lands on a tombstone takes over a slot that is already counted, so elements stays
  // the same and deleted falls back to 0.
  size_t elements = t->elements;
  insert(t, k[1]);
  EXPECT_EQ(t->elements, elements);
  EXPECT_EQ(t->deleted, 0u);
  EXPECT_EQ(ohash_find(t, k[1]), k[1]);
  ohash_destroy(t);
}

TEST(OpenHash, LookupsAfterGrowthWithCollisionsAndRemovals) {
  for (ohash_hash_fn hash : {key_hash, clashing_hash}) {
    keys k(3000);
    open_hash_table *t = ohash_create(1, hash, key_eq, nullptr);
    for (size_t i = 0; i < k.v.size(); ++i) {
      insert(t, k[i]);
      // Removals are mixed with insertions, so tombstones are present whenever the table grows. i
      // / 2 is at most i, so the key is already in the table, and the values 0, 1, 3, 4, 6 and so
      // on do not repeat.
      if (i % 3 == 0) ohash_remove(t, k[i / 2]);
    }
    std::vector<bool> live(k.v.size(), true);
    // Replays the same removals on a plain list: 1000 of the 3000 keys go and 2000 remain.
    for (size_t i = 0; i < k.v.size(); i += 3) live[i / 2] = false;
    size_t count = 0;
    for (size_t i = 0; i < k.v.size(); ++i) {
      uint32_t probe = k.v[i];  // a separate key object with an equal value
      EXPECT_EQ(ohash_find(t, &probe), live[i] ? k[i] : nullptr) << i;
      EXPECT_EQ(ohash_find_slot(t, &probe, ohash_op::lookup) != nullptr, live[i]);
      count += live[i];
    }
    EXPECT_EQ(ohash_live_count(t), count);
    // The load rule holds after the last insertion, with tombstones included in elements.
    EXPECT_LT(4 * t->elements, 3 * t->size);
    if (hash == clashing_hash) EXPECT_GT(ohash_collision_ratio(t), 1.0);
    ohash_destroy(t);
  }
}

// A walk callback returns non-zero to go on and 0 to stop. The walk must hand over live entries,
// not free slots.
int count_and_go_on(void **slot, void *arg) {
  EXPECT_NE(*slot, nullptr);
  ++*static_cast<int *>(arg);
  return 1;
}

int stop_at_first(void **, void *arg) {
  ++*static_cast<int *>(arg);
  return 0;
}

TEST(OpenHash, WalkShrinksASparseTable) {
  // A table made for 1000 has 1021 slots. Ten entries bring it down to 31, not to 13, which would
  // hold them but leave little room; 200 entries are enough to keep the size.
  for (auto [live, size] : {std::pair<int, size_t>{10, 31}, {200, 1021}, {0, 7}}) {
    keys k(live);
    open_hash_table *t = ohash_create(1000, key_hash, key_eq, nullptr);
    for (int i = 0; i < live; ++i) insert(t, k[i]);
    int seen = 0;
    // The in-place walk must leave the size alone, while ohash_walk below may rebuild the table
    // first. Slot addresses taken before ohash_walk are therefore not to be used after it.
    ohash_walk_in_place(t, count_and_go_on, &seen);
    EXPECT_EQ(ohash_slot_count(t), 1021u);
    seen = 0;
    ohash_walk(t, count_and_go_on, &seen);
    EXPECT_EQ(seen, live);
    EXPECT_EQ(ohash_slot_count(t), size);
    for (int i = 0; i < live; ++i) EXPECT_EQ(ohash_find(t, k[i]), k[i]);
    if (live) {
      seen = 0;
      ohash_walk(t, stop_at_first, &seen);
      EXPECT_EQ(seen, 1);
    }
    ohash_destroy(t);
  }
}

TEST(OpenHash, ClearDeletesEntriesAndShrinksAHugeTable) {
  keys k(5);
  open_hash_table *t = ohash_create(300000, key_hash, key_eq, note_delete);
  // 524287 is the first listed prime not below 300000, as the row before ends under 2^18 = 262144.
  EXPECT_EQ(ohash_slot_count(t), 524287u);
  for (int i = 0; i < 5; ++i) insert(t, k[i]);
  ohash_remove(t, k[0]);
  // The removal above has already reported its key, so it is dropped here and the clear must
  // report just the four entries left.
  deleted_entries.clear();
  ohash_clear(t);
  EXPECT_EQ(deleted_entries.size(), 4u);
  // Clearing a table this large also replaces the slot array by a small one, and the insertion
  // below shows that the new array is usable.
  EXPECT_EQ(ohash_slot_count(t), 509u);
  EXPECT_EQ(ohash_live_count(t), 0u);
  EXPECT_EQ(t->elements, 0u);
  EXPECT_EQ(ohash_find(t, k[1]), nullptr);
  insert(t, k[1]);
  EXPECT_EQ(ohash_find(t, k[1]), k[1]);
  ohash_destroy(t);
}

int record_slot(void **slot, void *arg) {
  static_cast<std::vector<void *> *>(arg)->push_back(*slot);
  return 1;
}

TEST(OpenHash, DestroyDeletesLiveEntriesLastSlotFirst) {
  keys k(20);
  open_hash_table *t = ohash_create(64, key_hash, key_eq, note_delete);
  for (int i = 0; i < 20; ++i) insert(t, k[i]);
  ohash_remove(t, k[3]);
  std::vector<void *> order;
  // The in-place walk records slots in ascending order without rebuilding, so the positions are
  // still the same when the table is destroyed. The ordinary walk could move entries and spoil the
  // comparison.
  ohash_walk_in_place(t, record_slot, &order);
  deleted_entries.clear();
  ohash_destroy(t);
  EXPECT_EQ(deleted_entries, std::vector<void *>(order.rbegin(), order.rend()));
}

TEST(OpenHash, ClearSlot) {
  keys k(3);
  open_hash_table *t = ohash_create(8, key_hash, key_eq, note_delete);
  for (int i = 0; i < 3; ++i) insert(t, k[i]);
  deleted_entries.clear();
  // Clearing by slot skips the search but otherwise acts like a removal: the delete function runs
  // and the live count falls. The slot must come from this table with no resize in between.
  ohash_clear_slot(t, ohash_find_slot(t, k[1], ohash_op::lookup));
  EXPECT_EQ(deleted_entries, std::vector<void *>{k[1]});
  EXPECT_EQ(ohash_find(t, k[1]), nullptr);
  EXPECT_EQ(ohash_live_count(t), 2u);
  ohash_destroy(t);
}

TEST(OpenHashDeathTest, ClearSlotOfNoEntryAborts) {
  keys k(1);
  open_hash_table *t = ohash_create(8, key_hash, key_eq, nullptr);
  insert(t, k[0]);
  void *outside = nullptr;
  // The address of a local variable lies outside the slot array, so the call must abort before it
  // touches the table.
  EXPECT_DEATH(ohash_clear_slot(t, &outside), "");
  void **slot = ohash_find_slot(t, k[0], ohash_op::lookup);
  ohash_clear_slot(t, slot);
  EXPECT_DEATH(ohash_clear_slot(t, slot), "");  // a tombstone now
  ohash_destroy(t);
}

TEST(OpenHash, HashFunctions) {
  EXPECT_EQ(ohash_string_hash(""), 0u);
  EXPECT_EQ(ohash_string_hash("a"), 4294967280u);
  // A step multiplies the hash by 67, adds the character and subtracts 113, modulo 2^32. For "a"
  // that is 97 - 113 = -16, or 4294967280.
  EXPECT_EQ(ohash_string_hash("ab"), uint32_t(uint32_t(97 - 113) * 67 + 98 - 113));
  // The byte must be read as 255; read as a signed char it would be -1 and give another hash.
  EXPECT_EQ(ohash_string_hash("\xff"), 255u - 113);

  // Every byte of every length, tail bytes included, reaches the result,
  // and the seed chains.
  unsigned char bytes[40] = {};
  for (size_t len = 0; len <= sizeof bytes; ++len) {
    uint32_t base = ohash_mix_hash(bytes, len, 0);
    EXPECT_NE(ohash_mix_hash(bytes, len, 1), base) << len;
    // The bytes are all zero at this point, so the length alone has to make the difference.
    if (len) EXPECT_NE(ohash_mix_hash(bytes, len - 1, 0), base) << len;
    for (size_t i = 0; i < len; ++i) {
      bytes[i] = 1;
      EXPECT_NE(ohash_mix_hash(bytes, len, 0), base) << len << " " << i;
      // Restored, so that the next round again differs from base in a single byte.
      bytes[i] = 0;
    }
  }

  // Pointer keys: neighbouring 8-byte objects hash apart, and the pair
  // serves a table as its hash and equality.
  uint64_t objects[8];
  for (int i = 1; i < 8; ++i)
    EXPECT_NE(ohash_pointer_hash(&objects[i]), ohash_pointer_hash(&objects[i - 1])) << i;
  EXPECT_TRUE(ohash_pointer_eq(&objects[2], &objects[2]));
  EXPECT_FALSE(ohash_pointer_eq(&objects[2], &objects[3]));
  open_hash_table *t = ohash_create(0, ohash_pointer_hash, ohash_pointer_eq, nullptr);
  ASSERT_NE(t, nullptr);
  // Only the objects at even positions go in. Their odd neighbours are looked up as well and must
  // be missed, although they lie just 8 bytes away.
  for (int i = 0; i < 8; i += 2) *ohash_find_slot(t, &objects[i], ohash_op::insert) = &objects[i];
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(ohash_find(t, &objects[i]), i % 2 == 0 ? &objects[i] : nullptr) << i;
  ohash_destroy(t);
}

// An allocator that refuses after a set number of calls and counts what it
// hands out and takes back.
struct budget {
  int calls_left;
  int live_blocks = 0;
};
// The allocation functions take no argument of their own, so they reach the active budget through
// this pointer. It must be set before a table is made with them and stay valid until the table is
// destroyed.
budget *current_budget;

void *budget_alloc(size_t count, size_t size) {
  // The count keeps falling below zero, so once the budget is spent later calls are refused too.
  if (current_budget->calls_left-- <= 0) return nullptr;
  ++current_budget->live_blocks;
  return calloc(count, size);
}
void budget_free(void *p) {
  --current_budget->live_blocks;
  free(p);
}

TEST(OpenHash, AllocationFailures) {
  // One call is enough for the table record but not for the slot array.
  budget b{1};
  current_budget = &b;
  EXPECT_EQ(ohash_create_with_alloc(4, key_hash, key_eq, nullptr, budget_alloc, budget_free),
            nullptr);
  EXPECT_EQ(b.live_blocks, 0);  // the record made first was released

  // Two calls cover the record and the first array of 7 slots. current_budget still points to b,
  // whose live_blocks starts again at 0.
  b = {2};
  keys k(7);
  open_hash_table *t =
      ohash_create_with_alloc(4, key_hash, key_eq, nullptr, budget_alloc, budget_free);
  ASSERT_NE(t, nullptr);
  for (int i = 0; i < 6; ++i) insert(t, k[i]);
  // The seventh needs a bigger array, which is refused: the table stays as it was.
  void **slots = t->slots;
  EXPECT_EQ(ohash_find_slot(t, k[6], ohash_op::insert), nullptr);
  EXPECT_EQ(ohash_slot_count(t), 7u);
  EXPECT_EQ(t->elements, 6u);
  // The old array must still be the one in use, so a failed growth loses no entries and the caller
  // can carry on with the table.
  EXPECT_EQ(t->slots, slots);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ohash_find(t, k[i]), k[i]);
  ohash_destroy(t);
  EXPECT_EQ(b.live_blocks, 0);
}

struct arg_pool {
  int allocs = 0;
  int frees = 0;
};
void *arg_alloc(void *arg, size_t count, size_t size) {
  ++static_cast<arg_pool *>(arg)->allocs;
  return calloc(count, size);
}
void arg_free(void *arg, void *p) {
  ++static_cast<arg_pool *>(arg)->frees;
  free(p);
}

TEST(OpenHash, AllocatorWithArgument) {
  arg_pool pool;
  keys k(20);
  open_hash_table *t =
      ohash_create_with_arg_alloc(0, key_hash, key_eq, nullptr, &pool, arg_alloc, arg_free);
  ASSERT_NE(t, nullptr);
  // One allocation is the table record and the other its slot array.
  EXPECT_EQ(pool.allocs, 2);
  for (int i = 0; i < 20; ++i) insert(t, k[i]);
  EXPECT_GT(pool.allocs, 2);
  // A growth allocates a new array and frees the old one, so the record and the current array are
  // always the two blocks outstanding.
  EXPECT_EQ(pool.frees, pool.allocs - 2);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(ohash_find(t, k[i]), k[i]);
  ohash_destroy(t);
  EXPECT_EQ(pool.frees, pool.allocs);
}

}  // namespace
