/*
 * Checks a chained string hash table through its public calls and by reading its buckets, chains
 * and counts directly, then a string table that hands out byte offsets. Tests on the fixture start
 * from a fresh 31-bucket table, small enough that a few dozen keys force growth. New entries come
 * from a maker callback that the table runs when a lookup creates or an entry is added. Tests that
 * pass no copy flag lend their key text to the table, so those strings must stay put while the
 * table is in use. The default table size is state outside any table, so the test that changes it
 * sets it back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../memory_output.h"
#include "support/arena.h"
#include "tav/hash/hash.h"
#include "tav/hash/simple_strtab.h"

namespace {

using file_io_support::memory_output;

// The base must stay the first member: the table deals in pointers to it, and the casts back to
// counted_entry rely on both having the same address.
struct counted_entry {
  name_hash_entry base;
  int serial;
};

// Never reset, so serials run on across tests and tables in one process and do not give an entry's
// position in its table.
int made = 0;

// Follows the maker protocol: a null entry means the maker allocates, and a non-null one is memory
// already provided, which is only filled in. Null is returned when the table cannot allocate.
name_hash_entry* counted_maker(name_hash_entry* entry, name_hash_table* table, const char*) {
  if (entry == nullptr) {
    // The size is that of the whole counted_entry, not of the base, because serial is written
    // behind the base below.
    entry = static_cast<name_hash_entry*>(tav_hash_allocate(table, sizeof(counted_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = tav_hash_base_entry(entry, table);
  reinterpret_cast<counted_entry*>(entry)->serial = made++;
  return entry;
}

class HashTable : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tav_hash_table_init_sized(&table, counted_maker, sizeof(counted_entry), 31));
  }
  void TearDown() override { tav_hash_table_release(&table); }

  counted_entry* lookup(const char* key, bool create, bool copy) {
    return reinterpret_cast<counted_entry*>(tav_hash_lookup(&table, key, create, copy));
  }

  // Zeroed because TearDown runs even when SetUp fails, and the release would otherwise read
  // indeterminate fields.
  name_hash_table table{};
};

TEST_F(HashTable, LookupCreateAndCopy) {
  EXPECT_EQ(lookup("alpha", false, false), nullptr);
  std::string key = "alpha";
  counted_entry* copied = lookup(key.c_str(), true, true);
  ASSERT_NE(copied, nullptr);
  // A different address proves the text was duplicated. Assigning "gamma" to the string below
  // would otherwise change the key under the entry, and "alpha" could no longer be found.
  EXPECT_NE(copied->base.key, key.c_str());
  counted_entry* kept = lookup("beta", true, false);
  ASSERT_NE(kept, nullptr);
  key = "gamma";  // the copy does not follow the caller's buffer
  EXPECT_EQ(lookup("alpha", false, false), copied);
  EXPECT_EQ(lookup("alpha", true, true), copied);  // found, not made again
  EXPECT_STREQ(kept->base.key, "beta");
  // Only the two creating lookups count; finding "alpha" again adds nothing.
  EXPECT_EQ(table.entry_total, 2u);
}

TEST_F(HashTable, EmptyKeyHashesToZero) {
  EXPECT_EQ(tav_hash_string(""), 0u);
  counted_entry* e = lookup("", true, false);
  ASSERT_NE(e, nullptr);
  // A hash of 0 selects bucket 0 whatever the table size, and as the sole entry it heads that
  // chain.
  EXPECT_EQ(table.buckets[0], &e->base);
}

// The key hash, character by character as the tables define it.
uint32_t reference_hash(const std::string& key) {
  // For "a" (0x61) the product is 0xc20061 and the shift-xor gives 0xf28079. Adding the length
  // step 0x20001 gives 0xf4807a, and the last shift-xor ends at 0xc9a064. Unsigned overflow on
  // longer keys simply wraps.
  uint32_t h = 0;
  // The unsigned type matters: where char is signed, bytes above 0x7f would be sign-extended and
  // give another hash.
  for (unsigned char c : key) {
    h += c * 0x20001u;
    h ^= h >> 2;
  }
  h += static_cast<uint32_t>(key.size()) * 0x20001u;
  h ^= h >> 2;
  return h;
}

TEST(HashString, EveryLengthAndCharacterAsDefined) {
  // Lengths around the four-character steps, characters above 0x7f too.
  for (size_t length = 1; length <= 13; ++length)
    for (unsigned first = 1; first < 256; ++first) {
      std::string key;
      // Maps to 1..255, never 0, since a zero byte would end the key early for the variant that
      // takes no length. With i = 0, first = 254 gives 255 and first = 255 wraps to 1.
      for (size_t i = 0; i < length; ++i)
        key.push_back(static_cast<char>(1 + (first + i * 37) % 255));
      ASSERT_EQ(tav_hash_string(key.c_str()), reference_hash(key)) << length << " " << first;
      ASSERT_EQ(tav_hash_string_n(key.c_str(), key.size()), reference_hash(key));
    }
  const std::string name = "_ZNSt6vectorIiSaIiEE17_M_realloc_insertIJRKiEEEvN9__gnu_cxx";
  EXPECT_EQ(tav_hash_string(name.c_str()), reference_hash(name));
  // A prefix hashes as the shorter key.
  EXPECT_EQ(tav_hash_string_n(name.c_str(), 7), reference_hash(name.substr(0, 7)));
}

TEST_F(HashTable, HashedLookupMeetsThePlainOne) {
  counted_entry* plain = lookup("alpha", true, false);
  ASSERT_NE(plain, nullptr);
  // Held at another address, so the lookup can only match by text, not by pointer.
  std::string alpha = "alpha";  // another copy of the key
  EXPECT_EQ(reinterpret_cast<counted_entry*>(tav_hash_lookup_hashed(
                &table, alpha.c_str(), tav_hash_string("alpha"), false, false)),
            plain);
  EXPECT_EQ(tav_hash_lookup_hashed(&table, "beta", tav_hash_string("beta"), false, false),
            nullptr);
  std::string beta = "beta";
  // This local hides the file-level counter of the same name, which counted_maker goes on using.
  name_hash_entry* made = tav_hash_lookup_hashed(&table, beta.c_str(), tav_hash_string("beta"),
                                                 true, true);
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made->key, beta.c_str());
  EXPECT_EQ(made->hash_value, tav_hash_string("beta"));
  EXPECT_EQ(&lookup("beta", false, false)->base, made);
  EXPECT_EQ(table.entry_total, 2u);
}

TEST_F(HashTable, NullKeyIsAnAssertion) {
  // Capture has to begin before the lookup. The assertion only prints, and the call returns null
  // even though creation was asked for.
  testing::internal::CaptureStderr();
  EXPECT_EQ(lookup(nullptr, true, true), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "TAV: TAV (Kiv Brannic) 2.31 assertion fail tav/hash:438\n");
}

TEST_F(HashTable, GrowsAtThreeQuartersAndKeepsEntries) {
  // All keys are built before the first lookup. The table keeps the c_str() pointers, and a
  // push_back that reallocates the vector could move short strings and leave those pointers
  // dangling.
  std::vector<std::string> keys;
  for (int i = 0; i < 200; ++i) keys.push_back("k" + std::to_string(i));
  for (int i = 0; i < 23; ++i) lookup(keys[i].c_str(), true, false);
  EXPECT_EQ(table.bucket_total, 31u);
  // Three quarters of 31, rounded down, is 23, so the 24th entry triggers growth. For 61 the limit
  // is 45, so the 46th entry, keys[45], triggers the next.
  lookup(keys[23].c_str(), true, false);
  EXPECT_EQ(table.bucket_total, 61u);
  for (int i = 24; i < 45; ++i) lookup(keys[i].c_str(), true, false);
  EXPECT_EQ(table.bucket_total, 61u);
  lookup(keys[45].c_str(), true, false);
  EXPECT_EQ(table.bucket_total, 127u);
  for (int i = 46; i < 200; ++i) lookup(keys[i].c_str(), true, false);
  for (const std::string& k : keys) {
    counted_entry* e = lookup(k.c_str(), false, false);
    ASSERT_NE(e, nullptr) << k;
    // Compares addresses, not text: growth must relink the same entries with the borrowed key
    // pointers untouched.
    EXPECT_EQ(e->base.key, k.c_str());
  }
}

TEST_F(HashTable, DuplicatesKeepTheirOrderThroughGrowth) {
  // Several entries of one key, as sections of equal names are.
  const char* key = "dup";
  // Adding an entry takes the hash from the caller and does not look for an existing key, which is
  // how one key gets several entries.
  uint32_t hash = tav_hash_string(key);
  std::vector<counted_entry*> dups;
  for (int i = 0; i < 3; ++i)
    dups.push_back(reinterpret_cast<counted_entry*>(tav_hash_add_entry(&table, key, hash)));
  // Newest first in the chain.
  EXPECT_EQ(lookup(key, false, false), dups[2]);
  std::vector<std::string> others;
  for (int i = 0; i < 100; ++i) others.push_back("o" + std::to_string(i));
  for (const std::string& k : others) lookup(k.c_str(), true, false);
  ASSERT_GT(table.bucket_total, 31u);
  // Other keys may share the bucket, so the loop skips to the first entry with this hash. It has
  // no null check and relies on the duplicates being in this chain.
  const name_hash_entry* e = table.buckets[hash % table.bucket_total];
  while (e->hash_value != hash) e = e->chain;
  EXPECT_EQ(e, &dups[2]->base);
  EXPECT_EQ(e->chain, &dups[1]->base);
  EXPECT_EQ(e->chain->chain, &dups[0]->base);
}

// Passed to the walk as its untyped data pointer. The table pointer lets the callback see the
// no_grow flag while the walk is under way.
struct walk_state {
  std::vector<std::string> seen;
  size_t stop_after;
  bool grew_during_walk = false;
  name_hash_table* table;
};

bool record_entry(name_hash_entry* entry, void* data) {
  auto* state = static_cast<walk_state*>(data);
  state->seen.push_back(entry->key);
  // Latches to true if growth is permitted during even one callback, so a single check after the
  // walk covers every visit.
  state->grew_during_walk |= !state->table->no_grow;
  // False ends the walk. With stop_after 2 the second entry is still recorded, then 2 < 2 stops
  // it; with 100 and five entries it never stops early.
  return state->seen.size() < state->stop_after;
}

TEST_F(HashTable, WalkVisitsEveryEntryAndCanStop) {
  const char* keys[] = {"a", "b", "c", "d", "e"};
  for (const char* k : keys) lookup(k, true, false);
  walk_state all{{}, 100, false, &table};
  tav_hash_walk(&table, record_entry, &all);
  EXPECT_EQ(all.seen.size(), 5u);
  EXPECT_FALSE(all.grew_during_walk);
  EXPECT_FALSE(table.no_grow);

  table.no_grow = true;  // cleared by a walk that stops early, too
  walk_state two{{}, 2, false, &table};
  tav_hash_walk(&table, record_entry, &two);
  EXPECT_EQ(two.seen.size(), 2u);
  EXPECT_FALSE(table.no_grow);
}

TEST_F(HashTable, RenameAndReplace) {
  counted_entry* e = lookup("old", true, false);
  tav_hash_rename(&table, "new", &e->base);
  EXPECT_EQ(lookup("old", false, false), nullptr);
  EXPECT_EQ(lookup("new", false, false), e);

  auto* twin = static_cast<counted_entry*>(tav_hash_allocate(&table, sizeof(counted_entry)));
  ASSERT_NE(twin, nullptr);
  // Gives the twin the key, hash value and chain link before it enters the chain; lookups would
  // not recognise it without the first two.
  twin->base = e->base;
  tav_hash_replace(&table, &e->base, &twin->base);
  EXPECT_EQ(lookup("new", false, false), twin);
}

TEST_F(HashTable, RenameOrReplaceOfAStrangerIsFatal) {
  counted_entry stranger{};
  stranger.base.key = "x";
  // The exit happens in a child process, so the test carries on and TearDown still releases this
  // process's table.
  EXPECT_EXIT(tav_hash_rename(&table, "y", &stranger.base), testing::ExitedWithCode(1),
              "tav/hash:580 in tav_hash_rename");
  EXPECT_EXIT(tav_hash_replace(&table, &stranger.base, &stranger.base), testing::ExitedWithCode(1),
              "tav/hash:612 in tav_hash_replace");
}

TEST_F(HashTable, ReserveGrowsOnceAndKeepsEntries) {
  const char* key = "dup";
  uint32_t hash = tav_hash_string(key);
  std::vector<name_hash_entry*> dups;
  for (int i = 0; i < 3; ++i) dups.push_back(tav_hash_add_entry(&table, key, hash));
  lookup("other", true, false);
  // Ten entries are within the 23 that 31 buckets hold, so the size must not change.
  tav_hash_table_reserve(&table, 10);  // fits already
  EXPECT_EQ(table.bucket_total, 31u);
  // 200 entries need 200 <= 3/4 of the size: 251 buckets are too few.
  tav_hash_table_reserve(&table, 200);
  EXPECT_EQ(table.bucket_total, 509u);
  EXPECT_NE(lookup("other", false, false), nullptr);
  const name_hash_entry* e = table.buckets[hash % table.bucket_total];
  while (e->hash_value != hash) e = e->chain;
  EXPECT_EQ(e, dups[2]);
  EXPECT_EQ(e->chain, dups[1]);
  EXPECT_EQ(e->chain->chain, dups[0]);
  std::vector<std::string> keys;
  // Three duplicates and "other" are already in, so 196 more make exactly the 200 reserved.
  for (int i = 0; i < 196; ++i) keys.push_back("k" + std::to_string(i));
  for (const std::string& k : keys) lookup(k.c_str(), true, false);
  EXPECT_EQ(table.bucket_total, 509u) << "no growth up to the reserved count";
}

TEST(HashTableInPool, TheBorrowedPoolCanRollBackAndOutlivesTheTable) {
  obj_pool* pool = obj_pool_create();
  ASSERT_NE(pool, nullptr);
  name_hash_table table{};
  ASSERT_TRUE(tav_hash_table_init_in(&table, counted_maker, sizeof(counted_entry), 13, pool));
  EXPECT_EQ(table.pool, pool);
  // Taken after the table's init, so rolling back to it leaves what the init took from the pool in
  // place.
  void* mark = obj_pool_alloc(pool, 8);
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) keys.push_back("k" + std::to_string(i));
  for (const std::string& k : keys)
    ASSERT_NE(tav_hash_lookup(&table, k.c_str(), true, true), nullptr);
  EXPECT_EQ(table.bucket_total, 61u);
  // What the entries took goes with the roll-back; the buckets stay.
  tav_hash_clear(&table);
  // The clear has to come first: the buckets would otherwise still point at entries whose memory
  // the roll-back has just given up.
  obj_pool_release_to(pool, mark);
  EXPECT_EQ(tav_hash_lookup(&table, "k1", false, false), nullptr);
  for (const std::string& k : keys)
    ASSERT_NE(tav_hash_lookup(&table, k.c_str(), true, true), nullptr);
  for (const std::string& k : keys)
    EXPECT_STREQ(tav_hash_lookup(&table, k.c_str(), false, false)->key, k.c_str());
  tav_hash_table_release(&table);
  // Releasing the table must leave a borrowed pool usable; destroying it remains the caller's job.
  EXPECT_NE(obj_pool_alloc(pool, 64), nullptr);
  obj_pool_destroy(pool);
}

TEST(HashTableInit, LimitsAndDefaults) {
  name_hash_table table{};
  // Clears any earlier error, so the code read below must come from the failed init.
  tav_set_error(tav_err_none);
  EXPECT_FALSE(tav_hash_table_init_sized(&table, counted_maker, sizeof(counted_entry), 1u << 30));
  EXPECT_EQ(tav_last_error(), tav_err_out_of_memory);

  ASSERT_TRUE(tav_hash_table_init(&table, counted_maker, sizeof(counted_entry)));
  EXPECT_EQ(table.bucket_total, 4051u);
  tav_hash_table_release(&table);
  EXPECT_EQ(table.pool, nullptr);

  // The call sets the default for later inits and returns the size chosen: the smallest listed
  // size not below the request, or the largest, 65537, when the request exceeds them all. An exact
  // match such as 61 is kept.
  EXPECT_EQ(tav_hash_pick_default_size(4092), 8191u);
  EXPECT_EQ(tav_hash_pick_default_size(100000), 65537u);
  EXPECT_EQ(tav_hash_pick_default_size(32750), 65537u);
  EXPECT_EQ(tav_hash_pick_default_size(61), 61u);
  EXPECT_EQ(tav_hash_pick_default_size(0), 31u);
  ASSERT_TRUE(tav_hash_table_init(&table, counted_maker, sizeof(counted_entry)));
  EXPECT_EQ(table.bucket_total, 31u);
  tav_hash_table_release(&table);
  // Puts back the initial default, which would otherwise stay at 31 for later tests in this
  // process.
  tav_hash_pick_default_size(4051);
}

TEST(SimpleStrtab, SharedAndUnsharedStrings) {
  simple_strtab* strtab = _tav_strtab_create();
  ASSERT_NE(strtab, nullptr);
  // The result is the string's byte offset, terminator included in the spacing: "a" fills 0-1 and
  // "bc" 2-4, so the length is 5. Interning "a" again as shared returns 0, while an unshared "a"
  // is appended at 5 and brings the length to 7.
  EXPECT_EQ(_tav_strtab_intern(strtab, "a", true, false), 0u);
  EXPECT_EQ(_tav_strtab_intern(strtab, "bc", true, true), 2u);
  EXPECT_EQ(_tav_strtab_intern(strtab, "a", true, false), 0u);
  EXPECT_EQ(_tav_strtab_length(strtab), 5u);
  EXPECT_EQ(_tav_strtab_intern(strtab, "a", false, true), 5u);
  EXPECT_EQ(_tav_strtab_length(strtab), 7u);
  std::vector<std::string> order;
  for (simple_strtab_entry* e = strtab->first; e != nullptr; e = e->next)
    order.push_back(e->base.key);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "bc", "a"}));

  memory_output out;
  ASSERT_TRUE(_tav_strtab_write_out(&out.file, strtab));
  // The explicit length is needed because the literal holds zero bytes, at which a plain string
  // constructor would stop.
  EXPECT_EQ(out.bytes(), std::string("a\0bc\0a\0", 7));
  out.file.io = nullptr;  // a failing write fails the table
  EXPECT_FALSE(_tav_strtab_write_out(&out.file, strtab));
  _tav_strtab_destroy(strtab);
}

}  // namespace
