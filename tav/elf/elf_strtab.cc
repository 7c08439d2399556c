/*
 * Builds an ELF string table in two phases. While strings are added, a hash table finds each entry
 * by its text and an array finds the same entry by its index, and reference counts follow who
 * still uses it. Settling then drops unreferenced strings, merges those that end another one and
 * assigns offsets. After that each reference is resolved once through strtab_builder_offset_of,
 * and strtab_builder_emit expects all counts to be back at zero. A nonzero finished_size marks the
 * change of phase, and calls made in the wrong phase are reported as assertions.
 */
#include "tav/elf/elf_strtab.h"

#include <cstdlib>
#include <cstring>

#include "support/tail_sort.h"
#include "tav/hash/hash.h"
#include "tav/base/tav_alloc.h"
#include "tav/io/tavio.h"

namespace {

constexpr const char* source_name = "tav/elf-strtab";
// Slot 0 is taken by the empty string, so 63 strings fit before the array first grows.
constexpr uint32_t first_capacity = 64;

}  // namespace

struct strtab_entry {
  // Must stay the first member: the hash table hands out name_hash_entry pointers that are cast
  // straight to strtab_entry.
  name_hash_entry root;
  // strlen + 1 while strings are added; after settling the length, minus
  // the length of a string merged into a longer one, or 0 when unreferenced.
  int32_t length;
  uint32_t refs;
  uint32_t index;
  // Meaningful only after settling, and only for strings that still had references then.
  uint64_t offset;
  strtab_entry* container;  // the string that holds a merged one
};

struct strtab_builder {
  name_hash_table table;
  // Counts index 0 too, so it starts at 1 and is also the next index to hand out.
  uint32_t count;
  uint32_t capacity;
  // Stays 0 until settling, which stores at least 1 for the leading NUL, so it doubles as the
  // settled flag.
  uint64_t finished_size;
  strtab_entry** entries;
};

namespace {

// A length of 0 marks an entry that has no index yet; intern relies on it to tell new strings from
// known ones.
name_hash_entry* strtab_builder_entry_maker(name_hash_entry* entry, name_hash_table* table,
                                            const char*) {
  if (entry == nullptr) {
    entry = static_cast<name_hash_entry*>(tav_hash_allocate(table, sizeof(strtab_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = tav_hash_base_entry(entry, table);
  auto* e = reinterpret_cast<strtab_entry*>(entry);
  e->length = 0;
  e->refs = 0;
  e->index = 0;
  e->offset = 0;
  e->container = nullptr;
  return entry;
}

const char* text_of(const strtab_entry* e) { return e->root.key; }

// The longer string must be at least as long as the shorter, which the caller checks first. For
// "printf" (7) and "intf" (5) the comparison starts at character 2 and covers "intf" and its NUL.
bool ends_with(const strtab_entry* longer, const strtab_entry* shorter) {
  // Both lengths count the NUL, which matches as well.
  const char* tail = text_of(longer) + (longer->length - shorter->length);
  return std::memcmp(tail, text_of(shorter), static_cast<size_t>(shorter->length)) == 0;
}

bool settled(const strtab_builder* b) { return b->finished_size != 0; }

}  // namespace

strtab_builder* strtab_builder_create() {
  auto* b = static_cast<strtab_builder*>(tav_checked_malloc_zeroed(sizeof(strtab_builder)));
  if (b == nullptr) return nullptr;
  if (!tav_hash_table_init(&b->table, strtab_builder_entry_maker, sizeof(strtab_entry))) {
    std::free(b);
    return nullptr;
  }
  b->entries = static_cast<strtab_entry**>(
      tav_checked_malloc_array_zeroed(first_capacity, sizeof(strtab_entry*)));
  if (b->entries == nullptr) {
    tav_hash_table_release(&b->table);
    std::free(b);
    return nullptr;
  }
  // Index 0 is reserved and entries[0] stays null, which is why the loops over the array start at
  // 1.
  b->count = 1;
  b->capacity = first_capacity;
  return b;
}

void strtab_builder_free(strtab_builder* builder) {
  if (builder == nullptr) return;
  tav_hash_table_release(&builder->table);
  std::free(builder->entries);
  std::free(builder);
}

namespace {

// `length` counts the NUL; `hash` is the string's.
uint32_t intern(strtab_builder* b, const char* string, size_t length, uint32_t hash, bool copy) {
  if (settled(b)) _tav_report_assertion(source_name, 153);
  // The length is kept in an int32_t and may be negated when strings are merged, so it must fit
  // there.
  if (length > INT32_MAX) {
    tav_set_error(tav_err_too_large);
    return strtab_no_index;
  }
  auto* e =
      reinterpret_cast<strtab_entry*>(tav_hash_lookup_hashed(&b->table, string, hash, true, copy));
  if (e == nullptr) return strtab_no_index;
  // New strings get an index here, as do those that a rollback stripped of theirs. The length is
  // set only after the array has grown, so a failed growth leaves the entry looking new for a
  // later try.
  if (e->length == 0) {
    if (b->count == b->capacity) {
      // Keeps the doubling within 32 bits, and with it every index below strtab_no_index.
      if (b->capacity > UINT32_MAX / 2) {
        tav_set_error(tav_err_too_large);
        return strtab_no_index;
      }
      auto* grown = static_cast<strtab_entry**>(
          tav_checked_realloc_array(b->entries, uint64_t{b->capacity} * 2, sizeof(strtab_entry*)));
      if (grown == nullptr) return strtab_no_index;
      b->entries = grown;
      b->capacity *= 2;
    }
    e->length = static_cast<int32_t>(length);
    e->index = b->count;
    b->entries[b->count++] = e;
  }
  ++e->refs;
  return e->index;
}

}  // namespace

uint32_t strtab_builder_intern(strtab_builder* b, const char* string, bool copy) {
  if (*string == '\0') return 0;
  size_t length = std::strlen(string);
  return intern(b, string, length + 1, tav_hash_string_n(string, length), copy);
}

uint32_t strtab_builder_intern_hashed(strtab_builder* b, const char* string, uint32_t hash,
                                      bool copy) {
  if (*string == '\0') return 0;
  return intern(b, string, std::strlen(string) + 1, hash, copy);
}

void strtab_builder_retain(strtab_builder* b, uint32_t index) {
  // Both special indexes are ignored, so a result of strtab_builder_intern can be passed on
  // unchecked.
  if (index == 0 || index == strtab_no_index) return;
  if (settled(b)) _tav_report_assertion(source_name, 187);
  if (index >= b->count) {
    _tav_report_assertion(source_name, 188);
    return;
  }
  ++b->entries[index]->refs;
}

void strtab_builder_release(strtab_builder* b, uint32_t index) {
  if (index == 0 || index == strtab_no_index) return;
  if (settled(b)) _tav_report_assertion(source_name, 197);
  if (index >= b->count) {
    _tav_report_assertion(source_name, 198);
    return;
  }
  strtab_entry* e = b->entries[index];
  // Stops the unsigned count from wrapping to its maximum, which would keep the string in the
  // table for good.
  if (e->refs == 0) {
    _tav_report_assertion(source_name, 199);
    return;
  }
  --e->refs;
}

uint32_t strtab_builder_ref_count(const strtab_builder* b, uint32_t index) {
  if (index == 0 || index >= b->count) return 0;
  return b->entries[index]->refs;
}

void strtab_builder_clear_refs(strtab_builder* b) {
  for (uint32_t i = 1; i < b->count; ++i) b->entries[i]->refs = 0;
}

// Index i lands in word i + 1, so word 1 is unused: with a count of 3 the words are 3, 0, refs of
// index 1, refs of index 2.
uint32_t* strtab_builder_snapshot(const strtab_builder* b) {
  auto* saved =
      static_cast<uint32_t*>(tav_checked_malloc_array_zeroed(uint64_t{b->count} + 1, 4));
  if (saved == nullptr) return nullptr;
  saved[0] = b->count;
  for (uint32_t i = 1; i < b->count; ++i) saved[i + 1] = b->entries[i]->refs;
  return saved;
}

void strtab_builder_rollback(strtab_builder* b, const uint32_t* snapshot) {
  if (settled(b)) _tav_report_assertion(source_name, 251);
  uint32_t saved_count = snapshot[0];
  if (saved_count > b->count) {
    _tav_report_assertion(source_name, 252);
    return;
  }
  for (uint32_t i = 1; i < saved_count; ++i) b->entries[i]->refs = snapshot[i + 1];
  // Later strings stay in the hash table but lose their length, so intern treats them as new.
  // Going from 5 back to 3 frees indexes 3 and 4, and the next new string gets 3.
  for (uint32_t i = saved_count; i < b->count; ++i) {
    b->entries[i]->refs = 0;
    b->entries[i]->length = 0;
  }
  b->count = saved_count;
}

uint64_t strtab_builder_byte_size(const strtab_builder* b) {
  return settled(b) ? b->finished_size : b->count;
}

uint64_t strtab_builder_offset_of(strtab_builder* b, uint32_t index) {
  if (index == 0) return 0;
  if (index >= b->count) {
    _tav_report_assertion(source_name, 280);
    return 0;
  }
  if (!settled(b)) _tav_report_assertion(source_name, 281);
  strtab_entry* e = b->entries[index];
  // Each call uses up one reference, so it belongs once to each place that stores the offset.
  if (e->refs == 0)
    _tav_report_assertion(source_name, 283);
  else
    --e->refs;
  return e->offset;
}

bool strtab_builder_emit(tav_file* file, const strtab_builder* b) {
  // One block, one write.
  tav_heap_ptr<char> block(static_cast<char*>(tav_checked_malloc(b->finished_size + 1)));
  if (block == nullptr) return false;
  uint64_t at = 0;
  // The leading NUL is the empty string that index 0 refers to.
  block.get()[at++] = '\0';
  bool fits = true;
  for (uint32_t i = 1; i < b->count; ++i) {
    const strtab_entry* e = b->entries[i];
    if (e->refs != 0) _tav_report_assertion(source_name, 302);
    // Dropped (0) and merged (negative) strings have no bytes of their own. The rest are written
    // in index order, the order in which settling gave out offsets, so each lands at its own
    // offset.
    if (e->length <= 0) continue;
    const uint64_t n = static_cast<uint64_t>(e->length);
    if (at + n > b->finished_size) {
      fits = false;
      break;
    }
    std::memcpy(block.get() + at, text_of(e), n);
    at += n;
  }
  int64_t put = tav_file_write(block.get(), at, file);
  if (put < 0 || static_cast<uint64_t>(put) != at) return false;
  if (!fits || at != b->finished_size) _tav_report_assertion(source_name, 314);
  return true;
}

void strtab_builder_settle(strtab_builder* b) {
  tav_heap_ptr<tail_sort_key> keys(static_cast<tail_sort_key*>(
      tav_checked_malloc_array(b->count, sizeof(tail_sort_key))));
  uint32_t n = 0;
  for (uint32_t i = 1; i < b->count; ++i) {
    strtab_entry* e = b->entries[i];
    e->container = nullptr;
    if (e->refs == 0) {
      e->length = 0;
      continue;
    }
    // Without memory for the keys n stays 0 and merging is skipped; the table is then larger but
    // still complete.
    if (keys != nullptr)
      keys.get()[n++] = {.bytes = reinterpret_cast<const uint8_t*>(text_of(e)),
                         .length = static_cast<uint32_t>(e->length - 1),
                         .cached = 0,
                         .item = e};
  }

  // Strings compared from their last characters back, the shorter first
  // at equal tails: each run of strings that end alike merges into its
  // last, longest member.
  tail_sort({keys.get(), n});
  if (n > 0) {
    auto* candidate = static_cast<strtab_entry*>(keys.get()[n - 1].item);
    // Walks from the end of the sorted keys, so the longest string of a run is met first. After
    // "printf" as candidate, "intf" merges into it, while "main" does not match and becomes the
    // next candidate.
    for (uint32_t k = n - 1; k-- > 0;) {
      auto* e = static_cast<strtab_entry*>(keys.get()[k].item);
      if (e->length < candidate->length && ends_with(candidate, e)) {
        e->container = candidate;
        // The negative sign keeps the string out of the layout below while preserving its length
        // for the last pass.
        e->length = -e->length;
      } else {
        candidate = e;
      }
    }
  }

  uint64_t offset = 1;
  for (uint32_t i = 1; i < b->count; ++i) {
    strtab_entry* e = b->entries[i];
    if (e->refs == 0 || e->length <= 0) continue;
    e->offset = offset;
    offset += static_cast<uint64_t>(e->length);
  }
  b->finished_size = offset;
  // Needs a pass of its own, since a container may have a higher index than the string merged into
  // it. With "printf" at offset 1 and length 7, "intf" gets 1 + 7 - 5 = 3. A container is never
  // merged itself, so one step is enough.
  for (uint32_t i = 1; i < b->count; ++i) {
    strtab_entry* e = b->entries[i];
    if (e->container != nullptr)
      e->offset = e->container->offset + static_cast<uint64_t>(e->container->length) +
                  static_cast<uint64_t>(e->length);  // e->length is negative
  }
}
