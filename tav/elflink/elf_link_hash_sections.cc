// The two hash sections of dynamic objects: the choice of their bucket
// count, `.hash` sized with its header, and `.kiv.hash` built whole with
// its bloom filter, which also orders the hashed dynamic symbols by bucket.
#include <algorithm>
#include <bit>
#include <cstring>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_name_hash.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elflink/elf_dynamic_tags.h"
#include "tav/elflink/elf_link_dynamic.h"
#include "tav/elflink/elf_link_dynamic_steps.h"
#include "tav/base/file_alloc.h"
#include "tav/section/section.h"
#include "tav/base/tav_alloc.h"
#include "tav/base/targets.h"

namespace {

// Sizes and fills the hash sections through which symbols are looked up in a dynamic object. Both
// builders walk the link table to gather hashes, choose a bucket count and allocate the section;
// for .hash just the two leading counts are written here. The .kiv.hash builder walks the table a
// second time and pairs entries with hashes by position, so both walks must meet the same entries
// in the same order. That second walk also changes dyn_index, so the dynamic symbol order is
// settled only after it.
constexpr uint64_t plain_bucket_counts[] = {1,    3,    17,   37,   67,    97,    131,  197,
                                            263,  521,  1031, 2053, 4099, 8209, 16411, 32771};
// Candidates in a row without a better cost before the search gives up.
constexpr uint32_t search_patience = 100;
constexpr uint64_t assumed_page_size = 4096;

// Takes the largest listed count that does not exceed the number of symbols: 100 symbols get 97
// buckets, and none get 1.
uint64_t plain_bucket_count(uint64_t count, bool bloom) {
  uint64_t best = 1;
  for (uint64_t size : plain_bucket_counts)
    if (size <= count) best = size;
  return bloom && best == 1 ? 2 : best;
}

// Tries sizes from a quarter of the symbol count up to, but not including, twice the count, and
// returns the cheapest: 100 symbols mean 25 to 199. A result of 0 means a failed allocation, or no
// symbols when bloom is false.
uint64_t searched_bucket_count(const link_context* info, const uint32_t* hashes, uint64_t count,
                               bool bloom) {
  const elf_link_sym_table* table = elf_link_table_unchecked(info);
  const uint64_t entry_size = elf_link_output_backend(info)->class_sizes->hash_entry_size;
  uint64_t min_size = std::max<uint64_t>(1, count / 4);
  if (bloom) min_size = std::max<uint64_t>(2, min_size);
  const uint64_t max_size = count * 2;
  uint64_t best_size = max_size;
  // A bucket count divisible by 32 would fix the low five hash bits within a bucket, the same bits
  // that pick a filter bit. So such sizes are avoided: 16 symbols start from 33, not 32.
  if (bloom && (best_size & 31) == 0) ++best_size;
  if (count == 0) return best_size;

  tav_heap_ptr<uint64_t> counts(
      static_cast<uint64_t*>(tav_checked_malloc_array(max_size, sizeof(uint64_t))));
  if (counts == nullptr) return 0;
  uint64_t best_cost = ~uint64_t{0};
  uint32_t no_gain = 0;
  for (uint64_t size = min_size; size + 1 < max_size + 1 && size < max_size; ++size) {
    if (bloom && (size & 31) == 0) continue;
    std::memset(counts.get(), 0, size * sizeof(uint64_t));
    for (uint64_t i = 0; i < count; ++i) ++counts.get()[hashes[i] % size];
    uint64_t cost = (table->dynsym_count + 2) * entry_size;
    // The sum of squares favours an even spread: four symbols in two buckets cost 8 when split 2
    // and 2, but 16 when all share one.
    for (uint64_t b = 0; b < size; ++b) cost += counts.get()[b] * counts.get()[b];
    // Tables that spread over more pages cost more. With 4-byte entries a page holds 1024, so a
    // size of 1500 gives factor 2 and four times the cost.
    const uint64_t factor = size / (assumed_page_size / entry_size) + 1;
    cost *= factor * factor;
    if (cost < best_cost) {
      best_cost = cost;
      best_size = size;
      no_gain = 0;
    } else if (++no_gain == search_patience) {
      break;
    }
  }
  return best_size;
}

// The hashes of the entries with a dynamic index, in walk order.
struct hash_gather {
  link_context* info;
  uint32_t (*hash)(const char*);
  bool only_wanted;  // only entries the back end wants hashed
  tav_heap_ptr<uint32_t> values;
  uint64_t capacity;
  uint64_t count;
  // Lowest dynamic index among the gathered symbols; unhashed symbols are renumbered from here.
  int64_t min_index;
  bool failed;
};

// The back end's choice, else the library's own rule.
bool wants_hash(const link_context* info, elf_link_sym* entry) {
  const elf_backend_hooks* backend = elf_link_output_backend(info);
  return backend->symbol_wants_hash != nullptr ? backend->symbol_wants_hash(entry)
                                               : elf_link_default_hash_test(entry);
}

// Walk callback that appends one symbol's hash. Returning false ends the walk, with failed telling
// the caller why it stopped.
bool gather_hash(link_sym* raw, void* data) {
  auto* g = static_cast<hash_gather*>(data);
  auto* entry = reinterpret_cast<elf_link_sym*>(raw);
  if (entry->dyn_index == -1 || (g->only_wanted && !wants_hash(g->info, entry))) return true;
  uint32_t value = 0;
  // The array was sized from dynsym_count, so finding more symbols than that is a failure and not
  // a write past the end.
  if (g->count == g->capacity || !elf_link_unversioned_hash(entry, g->hash, &value)) {
    g->failed = true;
    return false;
  }
  g->values.get()[g->count++] = value;
  // Just the .hash pass leaves its value in the entry; the .kiv.hash pass uses another hash
  // function and keeps its values in the array.
  if (!g->only_wanted) entry->dynsym_hash = value;
  g->min_index = std::min<int64_t>(g->min_index, entry->dyn_index);
  return true;
}

bool gather_hashes(link_context* info, hash_gather* g) {
  g->capacity = elf_link_table_unchecked(info)->dynsym_count;
  // The extra element keeps the request above zero bytes when there are no dynamic symbols.
  g->values.reset(
      static_cast<uint32_t*>(tav_checked_malloc_array(g->capacity + 1, sizeof(uint32_t))));
  if (g->values == nullptr) return false;
  g->min_index = INT64_MAX;
  tav_link_hash_walk(info->link_table, gather_hash, g);
  return !g->failed;
}

// The second walk over the same entries: unhashed symbols above the first
// hashed index move in front of the hashed block, each hashed symbol takes
// the next index of its bucket, its chain word and its filter bits.
struct kiv_fill {
  link_context* info;
  const tav_file* output;
  const uint32_t* hashes;
  uint64_t hash_count;
  // Position in hashes of the next hashed symbol the walk will meet.
  uint64_t cursor;
  uint64_t buckets;
  // First dynamic index of the hashed block, which runs to the end of the table.
  uint64_t sym_base;
  int64_t min_index;
  int64_t next_unhashed;
  kiv_bloom_shape shape;
  // Filter words are held in 64 bits for both classes and narrowed when they are written out.
  uint64_t* bloom;
  uint64_t* next_index;  // by bucket
  uint64_t* remaining;   // by bucket
  uint8_t* chains;
  bool failed;
};

bool fill_kiv_entry(link_sym* raw, void* data) {
  auto* f = static_cast<kiv_fill*>(data);
  auto* entry = reinterpret_cast<elf_link_sym*>(raw);
  if (entry->dyn_index == -1) return true;
  if (!wants_hash(f->info, entry)) {
    // Unhashed symbols below min_index keep their place. With indices 1 to 6 of which 2, 4 and 5
    // are hashed, symbols 3 and 6 take indices 2 and 3, and the hashed ones get 4 to 6.
    if (entry->dyn_index >= f->min_index) entry->dyn_index = static_cast<int32_t>(f->next_unhashed++);
    return true;
  }
  // More hashed symbols than in the first walk would read past the array.
  if (f->cursor == f->hash_count) {
    f->failed = true;
    return false;
  }
  const uint32_t hash = f->hashes[f->cursor++];
  const uint32_t mask = (1u << f->shape.shift1) - 1;
  // The number of words is a power of two, so the mask picks a valid word. Each symbol sets up to
  // two bits in that one word.
  uint64_t& word = f->bloom[(hash >> f->shape.shift1) & (f->shape.words - 1)];
  word |= uint64_t{1} << (hash & mask);
  word |= uint64_t{1} << ((hash >> f->shape.shift2) & mask);
  const uint64_t bucket = hash % f->buckets;
  const uint64_t index = f->next_index[bucket]++;
  // Checked before the chain write: a full bucket or an index outside the hashed block would put
  // the word in the wrong place.
  if (f->remaining[bucket] == 0 || index < f->sym_base || index - f->sym_base >= f->hash_count) {
    f->failed = true;
    return false;
  }
  // The low bit marks the end of a bucket's chain, at the price of one hash bit. A hash of 0x1234
  // is stored as 0x1235 if it is the bucket's last, and 0x1235 as 0x1234 if more follow.
  const uint32_t chain = --f->remaining[bucket] == 0 ? hash | 1u : hash & ~1u;
  f->output->target->data_write_32(chain, f->chains + (index - f->sym_base) * 4);
  entry->dyn_index = static_cast<int32_t>(index);
  return true;
}

constexpr uint64_t kiv_header_bytes = 16;

// No hashed symbol: one empty bucket and one clear filter word.
bool write_empty_kiv_hash(const tav_file* output, tav_file* holder, tav_sect* sect,
                          uint32_t word_bytes) {
  if (!elf_link_give_contents(holder, sect, kiv_header_bytes + word_bytes + 4)) return false;
  uint8_t* c = sect->mem_contents;
  // Bucket count, first hashed index and number of filter words are all 1.
  for (uint32_t i = 0; i < 3; ++i) output->target->data_write_32(1, c + 4 * i);
  return true;
}

}  // namespace

uint64_t elf_link_bucket_count(const link_context* info, const uint32_t* hashes, uint64_t count,
                               bool bloom) {
  if (!info->optimize) return plain_bucket_count(count, bloom);
  return searched_bucket_count(info, hashes, count, bloom);
}

// Picks the filter size from the symbol count. For 100 symbols m is 7 and the bit below the top
// one is set, so shift2 is 10; on a 64-bit target with shift1 of 6 that makes 16 words.
kiv_bloom_shape elf_link_kiv_bloom_shape(uint64_t count, bool elf64) {
  const uint32_t shift1 = elf64 ? 6 : 5;
  const uint32_t m = count == 0 ? 0 : static_cast<uint32_t>(std::bit_width(count));
  uint32_t shift2 = 0;
  // Up to three symbols make do with a single filter word.
  if (m <= 2)
    shift2 = shift1;
  else
    shift2 = ((count >> (m - 2)) & 1) != 0 ? m + 3 : m + 2;
  // Counts of 4 and 5 give shift2 as 5, below the 64-bit shift1 of 6, and the shift for the word
  // count would be negative.
  if (elf64 && shift2 == 5) shift2 = 6;
  return {.shift1 = shift1, .shift2 = shift2, .words = 1u << (shift2 - shift1)};
}

bool elf_link_build_sysv_hash(tav_file* output, link_context* info) {
  elf_link_sym_table* table = elf_link_table_unchecked(info);
  hash_gather g{.info = info, .hash = tav_elf_sysv_hash, .only_wanted = false};
  if (!gather_hashes(info, &g)) return false;
  table->bucket_count = elf_link_bucket_count(info, g.values.get(), g.count, false);
  // Zero buckets are acceptable when nothing was gathered; with symbols present they mean that the
  // search ran out of memory.
  if (table->bucket_count == 0 && g.count != 0) return false;
  tav_sect* hash = elf_link_holder_section(table, ".hash");
  if (hash == nullptr) return false;
  const uint32_t width = static_cast<uint32_t>(elf_section_data_of(hash)->own_header.sh_entsize);
  // One word for each bucket and each dynamic symbol, plus the two counts in front: 3 buckets and
  // 7 symbols take 12 words.
  const uint64_t words = table->bucket_count + table->dynsym_count + 2;
  // The limit keeps the product with an entry width of up to 8 bytes from overflowing.
  if (words > UINT64_MAX / 8 || !elf_link_give_contents(table->dyn_holder, hash, words * width))
    return false;
  if (!elf_link_put_word(output, width, table->bucket_count, hash->mem_contents) ||
      !elf_link_put_word(output, width, table->dynsym_count, hash->mem_contents + width))
    _tav_fatal_internal_error("tav/elflink/elf_link_hash_sections", __LINE__,
                              "tav_elf_size_dynsym_hash_dynstr");
  return true;
}

bool elf_link_build_kiv_hash(tav_file* output, link_context* info) {
  elf_link_sym_table* table = elf_link_table_unchecked(info);
  hash_gather g{.info = info, .hash = tav_elf_kiv_style_hash, .only_wanted = true};
  if (!gather_hashes(info, &g)) return false;
  tav_sect* sect = elf_link_holder_section(table, ".kiv.hash");
  if (sect == nullptr) return false;
  const bool elf64 = elf_link_output_backend(info)->class_sizes->arch_bits == 64;
  const uint32_t word_bytes = elf64 ? 8 : 4;
  // Must return before the bucket and filter steps, which expect at least one hashed symbol.
  if (g.count == 0) return write_empty_kiv_hash(output, table->dyn_holder, sect, word_bytes);

  const uint64_t buckets = elf_link_bucket_count(info, g.values.get(), g.count, true);
  if (buckets == 0) return false;
  const kiv_bloom_shape shape = elf_link_kiv_bloom_shape(g.count, elf64);
  // Hashed symbols fill the end of the dynamic symbol table: 7 symbols with 3 hashed put the first
  // of them at index 4.
  const uint64_t sym_base = table->dynsym_count - g.count;

  tav_heap_ptr<uint64_t> counts(
      static_cast<uint64_t*>(tav_checked_malloc_array_zeroed(buckets, sizeof(uint64_t))));
  tav_heap_ptr<uint64_t> next_index(
      static_cast<uint64_t*>(tav_checked_malloc_array_zeroed(buckets, sizeof(uint64_t))));
  tav_heap_ptr<uint64_t> bloom(
      static_cast<uint64_t*>(tav_checked_malloc_array_zeroed(shape.words, sizeof(uint64_t))));
  if (counts == nullptr || next_index == nullptr || bloom == nullptr) return false;
  for (uint64_t i = 0; i < g.count; ++i) ++counts.get()[g.values.get()[i] % buckets];
  // A running sum gives each bucket a contiguous run of indices. Counts 2, 0, 1 from base 4 start
  // at 4 and 6 and end at 7, and the empty bucket keeps 0.
  uint64_t running = sym_base;
  for (uint64_t b = 0; b < buckets; ++b) {
    if (counts.get()[b] == 0) continue;
    next_index.get()[b] = running;
    running += counts.get()[b];
  }
  // The chains are written where these counts say: a total that misses the
  // table's end would put them outside the section.
  if (running != table->dynsym_count) {
    _tav_report_assertion("tav/elflink/elf_link_hash_sections", __LINE__);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }

  const uint64_t bloom_bytes = uint64_t{shape.words} * word_bytes;
  // Header, bucket words and chain words take four bytes apiece, and the filter comes on top: 3
  // buckets, 3 symbols and one 8-byte filter word make 48 bytes.
  const uint64_t size = (4 + buckets + g.count) * 4 + bloom_bytes;
  if (!elf_link_give_contents(table->dyn_holder, sect, size)) return false;
  uint8_t* c = sect->mem_contents;
  const target_vector* target = output->target;
  target->data_write_32(buckets, c);
  target->data_write_32(sym_base, c + 4);
  target->data_write_32(shape.words, c + 8);
  target->data_write_32(shape.shift2, c + 12);
  uint8_t* bucket_words = c + kiv_header_bytes + bloom_bytes;
  // The bucket words must be written before the second walk, because fill_kiv_entry moves
  // next_index on as it hands out indices.
  for (uint64_t b = 0; b < buckets; ++b)
    target->data_write_32(next_index.get()[b], bucket_words + b * 4);

  kiv_fill f{.info = info,
             .output = output,
             .hashes = g.values.get(),
             .hash_count = g.count,
             .cursor = 0,
             .buckets = buckets,
             .sym_base = sym_base,
             .min_index = g.min_index,
             .next_unhashed = g.min_index,
             .shape = shape,
             .bloom = bloom.get(),
             .next_index = next_index.get(),
             .remaining = counts.get(),
             .chains = bucket_words + buckets * 4,
             .failed = false};
  tav_link_hash_walk(info->link_table, fill_kiv_entry, &f);
  // Ending short of g.count means that the second walk met fewer hashed symbols than the first and
  // some chain words were left unwritten.
  if (f.failed || f.cursor != g.count) {
    _tav_report_assertion("tav/elflink/elf_link_hash_sections", __LINE__);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  // The filter comes last because its bits gather during the walk. For 32-bit output the bit mask
  // is 31, so the upper half of each word is empty and four bytes hold it.
  for (uint32_t w = 0; w < shape.words; ++w)
    if (!elf_link_put_word(output, word_bytes, bloom.get()[w], c + kiv_header_bytes + w * word_bytes))
      _tav_fatal_internal_error("tav/elflink/elf_link_hash_sections", __LINE__,
                                "tav_elf_size_dynsym_hash_dynstr");
  return true;
}
