#include "tav/link/merge.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/arena.h"
#include "support/tail_sort.h"
#include "tav/section/compress.h"
#include "tav/base/file_alloc.h"
#include "tav/base/tav_alloc.h"
#include "tav/io/tavio.h"

struct merge_entry;
struct merge_table;

// Where one entry was added from a member's contents: offsets translate
// through these instead of hashing the bytes again.
struct merge_start {
  uint64_t start_offset;
  merge_entry* start_entry;  // length 0 once it gave way to a stronger-aligned copy
};

// One registered input section and its contents as read; string sections
// get one zero entity after the contents so that every string ends inside.
struct merge_member {
  merge_member* next_merge_member;
  tav_sect* member_section;
  void** member_slot;  // the caller's pointer to this record
  merge_table* member_table;
  merge_entry* first_entry;  // the first entry placed in this section, NULL for none
  uint64_t content_size;
  uint8_t* contents;
  merge_start* starts;  // in offset order; NULL until the member's entries are added
  uint64_t start_count;
};

// One unique constant or string. Its key points into a member's contents.
struct merge_entry {
  merge_entry* chain;  // next in the bucket
  const uint8_t* key;
  uint32_t hash_value;
  uint32_t entry_len;    // bytes including the terminator
  uint32_t entry_align;  // 0: a tail of `suffix_of`
  union {
    uint64_t out_index;  // offset in the merged section
    merge_entry* suffix_of;
  };
  merge_member* entry_member;
  merge_entry* next_entry;  // in the order of addition
};

struct merge_table {
  merge_entry** buckets;
  uint32_t bucket_bits;  // 2^bucket_bits buckets
  uint64_t bucket_load;  // entries in the buckets
  obj_pool* pool;        // the entries
  merge_start* starts;   // every member's index, one after the other
  uint64_t entry_count;
  merge_entry* first_entry;
  merge_entry* last_entry;
  uint32_t entity_size;
  bool is_strings;
};

struct merge_group {
  merge_group* next_group;
  merge_member* first_member;  // set once merging opens the member ring
  merge_member* last_member;   // members form a ring until then
  merge_table* group_table;
};

namespace {

constexpr const char* source_name = "tav/merge";
constexpr uint32_t initial_bucket_bits = 12;
constexpr uint32_t max_bucket_bits = 30;
// Entry alignments are 32-bit, so are the powers merging accepts.
constexpr uint32_t max_align_power = 31;

constexpr uint64_t align_up(uint64_t value, uint64_t align) {
  return (value + align - 1) & ~(align - 1);
}

bool is_zero_entity(const uint8_t* p, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i)
    if (p[i] != 0) return false;
  return true;
}

// ---------------------------------------------------------------------------
// The table.

struct key_info {
  uint32_t hash;
  uint32_t length;
};

constexpr uint32_t mix_in(uint32_t h, uint32_t c) {
  h += c * 0x20001;
  return h ^ (h >> 2);
}

// Strings end at their terminator, which the member's extra zero entity
// guarantees.
key_info hash_key(const merge_table* table, const uint8_t* p) {
  uint32_t n = table->entity_size;
  uint32_t h = 0;
  if (!table->is_strings) {
    for (uint32_t i = 0; i < n; ++i) h = mix_in(h, p[i]);
    return {h, n};
  }
  uint32_t count = 0;
  if (n == 1) {
    for (; p[count] != 0; ++count) h = mix_in(h, p[count]);
    if (count != 0) h = mix_in(h, count);
    return {h, count + 1};
  }
  for (; !is_zero_entity(p + uint64_t{count} * n, n); ++count)
    for (uint32_t i = 0; i < n; ++i) h = mix_in(h, p[uint64_t{count} * n + i]);
  h = mix_in(h, count);
  return {h, (count + 1) * n};
}

// The hash is weak in its high bits; a multiplicative spread picks the bucket.
uint32_t bucket_of(uint32_t hash, uint32_t bits) { return (hash * 0x9e3779b1u) >> (32 - bits); }

merge_table* new_table(uint32_t entity_size, bool is_strings) {
  auto* table = static_cast<merge_table*>(tav_checked_malloc_zeroed(sizeof(merge_table)));
  if (table == nullptr) return nullptr;
  table->bucket_bits = initial_bucket_bits;
  table->buckets = static_cast<merge_entry**>(
      tav_checked_malloc_array_zeroed(uint64_t{1} << initial_bucket_bits, sizeof(merge_entry*)));
  table->pool = obj_pool_create();
  if (table->buckets == nullptr || table->pool == nullptr) {
    if (table->pool != nullptr) obj_pool_destroy(table->pool);
    std::free(table->buckets);
    std::free(table);
    tav_set_error(tav_err_out_of_memory);
    return nullptr;
  }
  table->entity_size = entity_size;
  table->is_strings = is_strings;
  return table;
}

void free_table(merge_table* table) {
  obj_pool_destroy(table->pool);
  std::free(table->starts);
  std::free(table->buckets);
  std::free(table);
}

// Doubles the buckets at three quarters' load; without memory the table
// just gets fuller.
void maybe_grow(merge_table* table) {
  uint64_t total = uint64_t{1} << table->bucket_bits;
  if (table->bucket_load <= total / 4 * 3 || table->bucket_bits >= max_bucket_bits) return;
  uint32_t bits = table->bucket_bits + 1;
  auto* buckets = static_cast<merge_entry**>(
      tav_checked_malloc_array_zeroed(uint64_t{1} << bits, sizeof(merge_entry*)));
  if (buckets == nullptr) return;
  for (uint64_t i = 0; i < total; ++i) {
    for (merge_entry* e = table->buckets[i]; e != nullptr;) {
      merge_entry* next = e->chain;
      merge_entry** head = &buckets[bucket_of(e->hash_value, bits)];
      e->chain = *head;
      *head = e;
      e = next;
    }
  }
  std::free(table->buckets);
  table->buckets = buckets;
  table->bucket_bits = bits;
}

// The entry with the bytes at `p` that is aligned at least to `align`. When
// only a weaker one exists and `create` is set, that one is disabled and
// leaves the buckets: the new, stronger entry takes its place.
merge_entry* lookup(merge_table* table, const uint8_t* p, uint32_t align, bool create) {
  key_info key = hash_key(table, p);
  merge_entry** link = &table->buckets[bucket_of(key.hash, table->bucket_bits)];
  for (merge_entry* e = *link; e != nullptr; link = &e->chain, e = e->chain) {
    if (e->hash_value != key.hash || e->entry_len != key.length ||
        std::memcmp(e->key, p, key.length) != 0)
      continue;
    if (e->entry_align >= align) return e;
    if (!create) return nullptr;
    *link = e->chain;
    e->entry_len = 0;
    e->entry_align = 0;
    --table->bucket_load;
    break;
  }
  if (!create) return nullptr;
  auto* e = static_cast<merge_entry*>(obj_pool_alloc(table->pool, sizeof(merge_entry)));
  if (e == nullptr) {
    tav_set_error(tav_err_out_of_memory);
    return nullptr;
  }
  *e = merge_entry{};
  e->key = p;
  e->hash_value = key.hash;
  e->entry_len = key.length;
  e->entry_align = align;
  merge_entry** head = &table->buckets[bucket_of(key.hash, table->bucket_bits)];
  e->chain = *head;
  *head = e;
  ++table->bucket_load;
  maybe_grow(table);
  return e;
}

merge_entry* add_entry(merge_table* table, const uint8_t* p, uint32_t align, merge_member* member) {
  merge_entry* e = lookup(table, p, align, true);
  if (e == nullptr || e->entry_member != nullptr) return e;
  ++table->entry_count;
  e->entry_member = member;
  if (table->last_entry == nullptr)
    table->first_entry = e;
  else
    table->last_entry->next_entry = e;
  table->last_entry = e;
  return e;
}

// Unlinks from the entry list every entry that `gone` selects, handing each
// to `after` once it is off the list.
template <typename Pred, typename After>
void unlink_entries(merge_table* table, Pred gone, After after) {
  merge_entry* kept_last = nullptr;
  merge_entry** link = &table->first_entry;
  while (merge_entry* e = *link) {
    if (gone(e)) {
      *link = e->next_entry;
      e->next_entry = nullptr;
      after(e);
    } else {
      kept_last = e;
      link = &e->next_entry;
    }
  }
  table->last_entry = kept_last;
}

// ---------------------------------------------------------------------------
// Registration.

uint32_t align_power_of(const tav_sect* section) {
  return std::min(section->sect_align_power, max_align_power);
}

bool can_merge(const tav_sect* section) {
  uint32_t flags = section->sect_flags;
  if (section->byte_size == 0 || (flags & (sf_exclude | sf_relocs)) != 0 ||
      section->entry_size == 0 || section->sect_align_power > max_align_power)
    return false;
  uint64_t align = uint64_t{1} << section->sect_align_power;
  uint32_t size = section->entry_size;
  if (size < align && (!std::has_single_bit(size) || (flags & sf_strings) == 0)) return false;
  if (size > align && size % align != 0) return false;
  // A trailing part of an entity would have no entry.
  return section->byte_size % size == 0;
}

bool same_class(const tav_sect* a, const tav_sect* b) {
  return ((a->sect_flags ^ b->sect_flags) & (sf_merge | sf_strings)) == 0 &&
         a->entry_size == b->entry_size && a->sect_align_power == b->sect_align_power &&
         a->out_section == b->out_section;
}

merge_group* group_for(tav_file* file, merge_group** groups, const tav_sect* section) {
  for (merge_group* g = *groups; g != nullptr; g = g->next_group)
    if (g->last_member != nullptr && same_class(g->last_member->member_section, section)) return g;
  auto* g = static_cast<merge_group*>(tav_file_alloc_zeroed(file, sizeof(merge_group)));
  if (g == nullptr) return nullptr;
  g->group_table = new_table(section->entry_size, (section->sect_flags & sf_strings) != 0);
  if (g->group_table == nullptr) return nullptr;
  g->next_group = *groups;
  *groups = g;
  return g;
}

// ---------------------------------------------------------------------------
// Merging.

using start_list = std::vector<merge_start>;

bool add_constants(merge_table* table, merge_member* member, start_list& starts) {
  for (uint64_t off = 0; off < member->content_size; off += table->entity_size) {
    merge_entry* e = add_entry(table, member->contents + off, 1, member);
    if (e == nullptr) return false;
    starts.push_back({off, e});
  }
  return true;
}

// Each string is aligned as its offset is, at most as the section; the first
// aligned zero padding of the section also stands for the empty string.
bool add_strings(merge_table* table, merge_member* member, start_list& starts) {
  const uint8_t* base = member->contents;
  uint64_t size = member->content_size;
  uint32_t step = table->entity_size;
  uint64_t section_align = uint64_t{1} << align_power_of(member->member_section);
  bool empty_added = false;
  uint64_t off = 0;
  while (off < size) {
    uint64_t align = off == 0 ? section_align : std::min(off & -off, section_align);
    merge_entry* e = add_entry(table, base + off, static_cast<uint32_t>(align), member);
    if (e == nullptr) return false;
    starts.push_back({off, e});
    off += e->entry_len;
    for (; off < size && is_zero_entity(base + off, step); off += step) {
      if (empty_added || off % section_align != 0) continue;
      merge_entry* empty =
          add_entry(table, base + off, static_cast<uint32_t>(section_align), member);
      if (empty == nullptr) return false;
      starts.push_back({off, empty});
      empty_added = true;
    }
  }
  return true;
}

// Gives each member the entries that live in it, in list order, and its new
// size. Tails (alignment 0) take no room.
void place_entries(merge_table* table, bool round_last) {
  merge_member* current = nullptr;
  uint64_t size = 0;
  for (merge_entry* e = table->first_entry; e != nullptr; e = e->next_entry) {
    if (e->entry_align == 0) continue;
    if (e->entry_member != current) {
      if (current != nullptr) current->member_section->byte_size = size;
      current = e->entry_member;
      current->first_entry = e;
      size = 0;
    }
    size = align_up(size, e->entry_align);
    e->out_index = size;
    size += e->entry_len;
  }
  if (current == nullptr) return;
  if (round_last) size = align_up(size, uint64_t{1} << align_power_of(current->member_section));
  current->member_section->byte_size = size;
}

// Lengths here leave out the terminator.
bool is_tail_of(const merge_entry* e, const merge_entry* longer) {
  return e->entry_len < longer->entry_len && longer->entry_align >= e->entry_align &&
         (longer->entry_len - e->entry_len) % e->entry_align == 0 &&
         std::memcmp(longer->key + (longer->entry_len - e->entry_len), e->key, e->entry_len) == 0;
}

bool merge_strings(merge_table* table) {
  auto* keys = static_cast<tail_sort_key*>(
      tav_checked_malloc_array(table->entry_count, sizeof(tail_sort_key)));
  if (keys == nullptr) return false;
  uint32_t step = table->entity_size;
  uint64_t count = 0;
  uint32_t common_align = table->first_entry->entry_align;
  for (merge_entry* e = table->first_entry; e != nullptr; e = e->next_entry) {
    e->entry_len -= step;
    if (e->entry_align != common_align) common_align = 0;
    keys[count++] = {.bytes = e->key, .length = e->entry_len, .cached = 0, .item = e};
  }
  table->entry_count = count;

  // Strings by their bytes read from the end, shorter first, so that every
  // string comes right before the strings it is a tail of. With one
  // alignment for all, only strings whose lengths agree modulo it can
  // share; grouping them by that first keeps candidates adjacent.
  uint32_t modulus = common_align > step ? common_align : 0;
  uint64_t first = 0;
  if (modulus != 0)
    std::sort(keys, keys + count, [modulus](const tail_sort_key& a, const tail_sort_key& b) {
      return a.length % modulus < b.length % modulus;
    });
  for (uint64_t i = 1; i <= count; ++i) {
    if (i < count && (modulus == 0 || keys[i].length % modulus == keys[first].length % modulus))
      continue;
    tail_sort({keys + first, i - first});
    first = i;
  }
  merge_entry* kept = nullptr;
  for (uint64_t i = count; i-- > 0;) {
    auto* e = static_cast<merge_entry*>(keys[i].item);
    if (kept != nullptr && is_tail_of(e, kept)) {
      e->suffix_of = kept;
      e->entry_align = 0;
    } else {
      kept = e;
    }
  }
  for (uint64_t i = 0; i < count; ++i) static_cast<merge_entry*>(keys[i].item)->entry_len += step;
  std::free(keys);

  place_entries(table, true);
  unlink_entries(
      table, [](const merge_entry* e) { return e->entry_align == 0; },
      [](merge_entry* e) {
        const merge_entry* longer = e->suffix_of;
        e->entry_member = longer->entry_member;
        e->entry_align = longer->entry_align;
        e->out_index = longer->out_index + (longer->entry_len - e->entry_len);
      });
  return true;
}

void clear_slots(merge_group* group) {
  for (merge_member* m = group->first_member; m != nullptr; m = m->next_merge_member)
    *m->member_slot = nullptr;
}

// All members' starts go into one block, which costs no more memory than
// they hold; without memory for it the members just have no index.
void keep_starts(merge_group* group, const start_list& starts) {
  merge_table* table = group->group_table;
  if (starts.empty()) return;
  auto* block =
      static_cast<merge_start*>(tav_checked_malloc_array(starts.size(), sizeof(merge_start)));
  if (block == nullptr) return;
  std::copy(starts.begin(), starts.end(), block);
  table->starts = block;
  uint64_t first = 0;
  for (merge_member* m = group->first_member; m != nullptr; m = m->next_merge_member) {
    if (m->start_count == 0) continue;
    m->starts = block + first;
    first += m->start_count;
  }
}

bool add_group_entries(merge_group* group, merge_removed_fn removed) {
  merge_table* table = group->group_table;
  start_list starts;
  for (merge_member* m = group->first_member; m != nullptr; m = m->next_merge_member) {
    tav_sect* section = m->member_section;
    if ((section->sect_flags & sf_exclude) != 0) {
      *m->member_slot = nullptr;
      if (removed != nullptr) removed(section->holder_file, section);
      continue;
    }
    size_t before = starts.size();
    if (!(table->is_strings ? add_strings(table, m, starts) : add_constants(table, m, starts)))
      return false;
    m->start_count = starts.size() - before;
  }
  keep_starts(group, starts);
  return true;
}

// The start at or below `offset` nearest to it, when the offset lies inside
// its entry's bytes; zero padding between strings and entries that gave way
// have none.
const merge_start* indexed_start(const merge_member* member, uint64_t offset) {
  const merge_start* first = member->starts;
  const merge_start* after = std::upper_bound(
      first, first + member->start_count, offset,
      [](uint64_t value, const merge_start& s) { return value < s.start_offset; });
  if (after == first) return nullptr;
  const merge_start* s = after - 1;
  return offset - s->start_offset < s->start_entry->entry_len ? s : nullptr;
}

bool merge_group_entries(merge_group* group, merge_removed_fn removed) {
  if (group->first_member == nullptr) {
    group->first_member = group->last_member->next_merge_member;
    group->last_member->next_merge_member = nullptr;
  }
  merge_table* table = group->group_table;
  if (!add_group_entries(group, removed)) {
    clear_slots(group);
    return false;
  }
  // Entries that gave way to a stronger-aligned copy stay out of the layout.
  unlink_entries(
      table, [](const merge_entry* e) { return e->entry_len == 0; },
      [table](merge_entry*) { --table->entry_count; });
  if (table->first_entry == nullptr) return true;
  if (table->is_strings) {
    if (!merge_strings(table)) return false;
  } else {
    place_entries(table, false);
  }
  for (merge_member* m = group->first_member; m != nullptr; m = m->next_merge_member)
    if (m->first_entry == nullptr) m->member_section->sect_flags |= sf_exclude | sf_keep;
  return true;
}

// ---------------------------------------------------------------------------
// Writing.

constexpr uint8_t zero_pad[4096] = {};
constexpr size_t staging_size = 16384;

// Bytes go to the output file at its position, gathered into blocks (the
// entries are short), or into the memory of an output section that is
// compressed later.
struct merged_writer {
  tav_file* output;
  uint8_t* memory;  // NULL: the file
  uint64_t room;    // bytes left in memory
  size_t staged_count;
  uint8_t staged[staging_size];

  bool write_out(const void* data, uint64_t count) {
    return tav_file_write(data, count, output) == static_cast<int64_t>(count);
  }

  bool flush() {
    size_t count = staged_count;
    staged_count = 0;
    return count == 0 || write_out(staged, count);
  }

  bool put(const void* data, uint64_t count) {
    if (memory == nullptr) {
      if (count > sizeof(staged) - staged_count) {
        if (!flush()) return false;
        if (count > sizeof(staged)) return write_out(data, count);
      }
      std::memcpy(staged + staged_count, data, count);
      staged_count += count;
      return true;
    }
    if (count > room) {
      tav_set_error(tav_err_bad_input_value);
      return false;
    }
    std::memcpy(memory, data, count);
    memory += count;
    room -= count;
    return true;
  }

  bool put_zeros(uint64_t count) {
    while (count != 0) {
      uint64_t chunk = std::min<uint64_t>(count, sizeof(zero_pad));
      if (!put(zero_pad, chunk)) return false;
      count -= chunk;
    }
    return true;
  }
};

bool start_writer(tav_file* output, tav_sect* section, merged_writer* writer) {
  tav_sect* out = section->out_section;
  writer->output = output;
  writer->memory = nullptr;
  writer->room = 0;
  writer->staged_count = 0;
  if (out->file_offset == ~uint64_t{0}) {
    if ((out->sect_flags & sf_compress_on_output) == 0 || out->mem_contents == nullptr)
      _tav_fatal_internal_error(source_name, 828, "_tav_write_merged_section");
    if (section->out_offset > out->byte_size) {
      tav_set_error(tav_err_bad_input_value);
      return false;
    }
    writer->memory = out->mem_contents + section->out_offset;
    writer->room = out->byte_size - section->out_offset;
    return true;
  }
  uint64_t position = out->file_offset + section->out_offset;
  if (position < out->file_offset || position > static_cast<uint64_t>(INT64_MAX)) {
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  return tav_file_seek(output, static_cast<int64_t>(position), 0) == 0;
}

}  // namespace

bool _tav_add_merge_section(tav_file* file, merge_group** groups, tav_sect* section, void** slot) {
  if ((file->file_flags & ff_dynamic) != 0 || (section->sect_flags & sf_merge) == 0)
    _tav_fatal_internal_error(source_name, 372, __func__);
  if (!can_merge(section)) return true;

  merge_group* group = group_for(file, groups, section);
  if (group == nullptr) return false;
  merge_table* table = group->group_table;
  uint64_t size = section->byte_size;
  uint64_t tail = table->is_strings ? table->entity_size : 0;
  auto* member =
      static_cast<merge_member*>(tav_file_alloc(file, sizeof(merge_member) + size + tail));
  if (member == nullptr) {
    *slot = nullptr;
    return false;
  }
  *member = merge_member{};
  member->member_section = section;
  member->member_slot = slot;
  member->member_table = table;
  member->content_size = size;
  member->contents = reinterpret_cast<uint8_t*>(member + 1);

  // Read before the member joins its group, so a failed read leaves no
  // member without contents behind. The section then goes out unmerged, and
  // the final link names it when it cannot read it either.
  section->orig_size = size;
  uint8_t* buffer = member->contents;
  if (!tav_get_full_section_contents(file, section, &buffer)) {
    *slot = nullptr;
    return false;
  }
  std::memset(member->contents + size, 0, tail);

  if (group->last_member == nullptr) {
    member->next_merge_member = member;
  } else {
    member->next_merge_member = group->last_member->next_merge_member;
    group->last_member->next_merge_member = member;
  }
  group->last_member = member;
  *slot = member;
  return true;
}

bool _tav_merge_all_groups(tav_file*, link_context*, merge_group* groups,
                           merge_removed_fn removed) {
  for (merge_group* g = groups; g != nullptr; g = g->next_group)
    if (g->last_member != nullptr && !merge_group_entries(g, removed)) return false;
  return true;
}

bool _tav_write_merged_section(tav_file* output, tav_sect* section, void* merge_data) {
  auto* member = static_cast<merge_member*>(merge_data);
  if (member == nullptr) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  if (member->first_entry == nullptr) return true;
  merged_writer writer;
  if (!start_writer(output, section, &writer)) return false;

  uint64_t offset = 0;
  for (merge_entry* e = member->first_entry; e != nullptr && e->entry_member == member;
       e = e->next_entry) {
    uint64_t at = align_up(offset, e->entry_align);
    if (!writer.put_zeros(at - offset) || !writer.put(e->key, e->entry_len)) return false;
    offset = at + e->entry_len;
  }
  if (offset < section->byte_size && !writer.put_zeros(section->byte_size - offset)) return false;
  return writer.flush();
}

uint64_t _tav_merged_section_offset(tav_file* /*output*/, tav_sect** section, void* merge_data,
                                    uint64_t offset) {
  auto* member = static_cast<merge_member*>(merge_data);
  if (member == nullptr) return offset;
  if (offset >= member->content_size) {
    // The input that holds the section is the one at fault.
    if (offset > member->content_size)
      _tav_report_error(tav_tr("%pB: access beyond end of merged section (%I64d)"),
                        member->member_section->holder_file, static_cast<int64_t>(offset));
    return member->first_entry != nullptr ? (*section)->byte_size : 0;
  }

  if (member->starts != nullptr) {
    if (const merge_start* s = indexed_start(member, offset)) {
      const merge_entry* entry = s->start_entry;
      *section = entry->entry_member->member_section;
      return entry->out_index + (offset - s->start_offset);
    }
  }

  merge_table* table = member->member_table;
  const uint8_t* base = member->contents;
  uint32_t step = table->entity_size;
  uint64_t entity_start = offset - offset % step;
  uint64_t start = entity_start;
  if (table->is_strings && step == 1) {
    while (start > 0 && base[start - 1] != 0) --start;
  } else if (table->is_strings) {
    while (start > 0 && !is_zero_entity(base + start - step, step)) start -= step;
  }

  merge_entry* entry = lookup(table, base + start, 0, false);
  if (entry == nullptr) {
    // Only zero padding that no empty string stands for is missing; it maps
    // to the terminator of the first entry.
    if (!table->is_strings) _tav_fatal_internal_error(source_name, 908, __func__);
    if (base[start] != 0) _tav_fatal_internal_error(source_name, 912, __func__);
    if (table->first_entry == nullptr) _tav_fatal_internal_error(source_name, 914, __func__);
    entry = table->first_entry;
    start = entity_start + step - entry->entry_len;
  }
  *section = entry->entry_member->member_section;
  return entry->out_index + (offset - start);
}

void _tav_merge_info_free(merge_group* groups) {
  for (merge_group* g = groups; g != nullptr; g = g->next_group) {
    if (g->group_table == nullptr) continue;
    free_table(g->group_table);
    g->group_table = nullptr;
  }
}
