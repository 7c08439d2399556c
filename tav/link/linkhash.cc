// The link symbol table itself: set-up, entries, lookups, walks, the
// undefined list and the wrap-aware lookup.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tav/hash/hash.h"
#include "tav/link/linker.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"

namespace {

// Runs the life cycle of the table that maps symbol names to link entries, and gives the link its
// ways into that table. A table is bound to an output file through link_slot and unbound again by
// the destroy function. New entries are built in layers: the base hash part, then the link part,
// then the generic part. Lookups can follow indirect and warning entries to the one behind them,
// and the wrap-aware lookup may rewrite a name before it reaches the plain lookup. Undefined
// entries are also chained through undef_next, between undef_head and undef_tail.
constexpr const char* source_name = "tav/linker";

bool owns_link_table(const tav_file* output) {
  return output->is_link_output || output->link_slot != nullptr;
}

// The chain of indirect and warning entries has to end in an entry of another kind; a cycle would
// keep this loop running forever.
link_sym* follow_links(link_sym* entry) {
  while (entry->sym_kind == link_sym_kind::indirect || entry->sym_kind == link_sym_kind::warning)
    entry = entry->link_target;
  return entry;
}

// The null undef_next matters to tav_link_note_undefined, which takes a link to another entry as
// proof that this one is already listed.
void clear_link_part(link_sym* entry) {
  entry->sym_kind = link_sym_kind::new_entry;
  entry->nonplugin_regular = 0;
  entry->nonplugin_dynamic = 0;
  entry->linker_defined = 0;
  entry->script_defined = 0;
  entry->undef_next = nullptr;
  entry->link_target = nullptr;
  entry->warning_text = nullptr;
}

}  // namespace

bool _tav_link_hash_table_setup(link_sym_table* table, tav_file* output,
                                name_hash_entry_maker make_entry, uint32_t entry_bytes) {
  if (owns_link_table(output)) _tav_report_assertion(source_name, 469);
  table->undef_head = nullptr;
  table->undef_tail = nullptr;
  table->table_kind = link_table_generic;
  if (!tav_hash_table_init(&table->table, make_entry, entry_bytes)) return false;
  table->free_fn = _tav_generic_destroy_link_table;
  // The output is marked once the hash table exists. A failed set-up therefore leaves the file
  // unowned, and the caller can free the table without having to clear link_slot.
  output->is_link_output = 1;
  output->link_slot = table;
  return true;
}

link_sym_table* _tav_generic_create_link_table(tav_file* output) {
  auto* table = static_cast<link_sym_table*>(tav_checked_malloc(sizeof(link_sym_table)));
  if (table == nullptr) return nullptr;
  if (!_tav_link_hash_table_setup(table, output, _tav_generic_link_new_entry,
                                  sizeof(generic_link_sym))) {
    std::free(table);
    return nullptr;
  }
  return table;
}

void _tav_generic_destroy_link_table(tav_file* output) {
  if (!owns_link_table(output)) {
    _tav_report_assertion(source_name, 774);
    return;
  }
  auto* table = static_cast<link_sym_table*>(output->link_slot);
  if (table != nullptr) {
    // The hash storage is released first because its descriptor lies inside the struct that is
    // freed next.
    tav_hash_table_release(&table->table);
    std::free(table);
  }
  // With both marks cleared, a second call ends at the assertion above instead of freeing the
  // table twice.
  output->is_link_output = 0;
  output->link_slot = nullptr;
}

// A non-null entry was already allocated by the maker of a larger type, so just its contents are
// set up here. With null, room for a plain link_sym is taken from the table.
name_hash_entry* _tav_link_hash_new_entry(name_hash_entry* entry, name_hash_table* table,
                                          const char*) {
  if (entry == nullptr) {
    entry = static_cast<name_hash_entry*>(tav_hash_allocate(table, sizeof(link_sym)));
    if (entry == nullptr) return nullptr;
  }
  entry = tav_hash_base_entry(entry, table);
  if (entry == nullptr) return nullptr;
  clear_link_part(reinterpret_cast<link_sym*>(entry));
  return entry;
}

name_hash_entry* _tav_generic_link_new_entry(name_hash_entry* entry, name_hash_table* table,
                                             const char* name) {
  // The full generic_link_sym has to be reserved before the call below. That function would
  // otherwise reserve the smaller link_sym, and the writes to emitted and out_sym would land
  // beyond it.
  if (entry == nullptr) {
    entry = static_cast<name_hash_entry*>(tav_hash_allocate(table, sizeof(generic_link_sym)));
    if (entry == nullptr) return nullptr;
  }
  entry = _tav_link_hash_new_entry(entry, table, name);
  if (entry == nullptr) return nullptr;
  auto* generic = reinterpret_cast<generic_link_sym*>(entry);
  generic->emitted = 0;
  generic->out_sym = nullptr;
  return entry;
}

namespace {

// A null table is reported as unsupported and a null name as bad input; if both are null, the
// table decides. The lookups return null for a refusal as well as for a miss, so the error code is
// what tells them apart.
bool can_look_up(const link_sym_table* table, const char* name) {
  if (table != nullptr && name != nullptr) return true;
  tav_set_error(table == nullptr ? tav_err_not_supported : tav_err_bad_input_value);
  return false;
}

link_sym* found_entry(name_hash_entry* raw, bool follow) {
  auto* entry = reinterpret_cast<link_sym*>(raw);
  return entry != nullptr && follow ? follow_links(entry) : entry;
}

}  // namespace

link_sym* tav_link_hash_lookup(link_sym_table* table, const char* name, bool create, bool copy,
                               bool follow) {
  if (!can_look_up(table, name)) return nullptr;
  return found_entry(tav_hash_lookup(&table->table, name, create, copy), follow);
}

// The hash must be the value the table itself would compute for name, or an existing entry can be
// missed.
link_sym* tav_link_hash_lookup_hashed(link_sym_table* table, const char* name, uint32_t hash,
                                      bool create, bool copy, bool follow) {
  if (!can_look_up(table, name)) return nullptr;
  return found_entry(tav_hash_lookup_hashed(&table->table, name, hash, create, copy), follow);
}

// ---------------------------------------------------------------------------
// Walks and the undefined list.

namespace {

struct walk_state {
  link_sym_visitor fn;
  void* data;
};

bool visit_entry(name_hash_entry* raw, void* data) {
  auto* state = static_cast<walk_state*>(data);
  auto* entry = reinterpret_cast<link_sym*>(raw);
  // The visitor gets the target of a warning entry, one step on. An indirect entry is passed as it
  // is, so a visitor has to expect that kind.
  if (entry->sym_kind == link_sym_kind::warning) entry = entry->link_target;
  return state->fn(entry, state->data);
}

}  // namespace

void tav_link_hash_walk(link_sym_table* table, link_sym_visitor fn, void* data) {
  walk_state state{fn, data};
  tav_hash_walk(&table->table, visit_entry, &state);
}

void tav_link_note_undefined(link_sym_table* table, link_sym* entry) {
  // The tail is on the list although its undef_next is null, which is why the test below also
  // compares with undef_tail.
  if (entry->undef_next != nullptr) _tav_report_assertion(source_name, 669);
  // An entry already on the list stays where it is: linking it again would
  // close a cycle. The mark of a referenced entry is dropped.
  if (entry == table->undef_tail || (entry->undef_next != nullptr && entry->undef_next != entry))
    return;
  // A self-link is a mark and no list link. Left in place, it would trap a walk from undef_head at
  // this entry.
  entry->undef_next = nullptr;
  if (table->undef_tail != nullptr)
    table->undef_tail->undef_next = entry;
  else
    table->undef_head = entry;
  table->undef_tail = entry;
}

// Unlinks entries that are new or weakly undefined; entries defined since they were listed stay.
// Here link is the address of the pointer that leads to the current entry, so removal at the head
// and in the middle is the same store.
void tav_link_prune_undefined_list(link_sym_table* table) {
  link_sym** link = &table->undef_head;
  link_sym* previous = nullptr;
  while (link_sym* entry = *link) {
    bool stale = entry->sym_kind == link_sym_kind::new_entry ||
                 entry->sym_kind == link_sym_kind::undefined_weak;
    if (!stale) {
      previous = entry;
      link = &entry->undef_next;
      continue;
    }
    *link = entry->undef_next;
    // A null link allows tav_link_note_undefined to append this entry again later.
    entry->undef_next = nullptr;
    if (entry == table->undef_tail) {
      // If no entry before it survived, previous is null and undef_head has just become null too,
      // so both ends agree on an empty list.
      table->undef_tail = previous;
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// Wrapping.

namespace {

constexpr std::string_view wrap_prefix = "__wrap_";
constexpr std::string_view real_prefix = "__real_";

// The leading character that is set aside before the wrap tests, or 0.
char leading_char_of(const tav_file* file, const link_context* info, const char* name) {
  char first = name[0];
  if (first == 0) return 0;
  if (first == info->wrap_prefix_char) return first;
  if (file != nullptr && file->target != nullptr &&
      first == static_cast<char>(file->target->symbol_prefix_char))
    return first;
  return 0;
}

bool is_wrapped(link_context* info, const char* name) {
  // The probe must not create, or asking about a name would make it a wrapped one.
  return tav_hash_lookup(info->wrap_names, name, false, false) != nullptr;
}

// Looks up `prefix` + `middle` + `rest` with the name copied into the table.
link_sym* lookup_built_name(link_context* info, char prefix, std::string_view middle,
                            const char* rest, bool create, bool follow) {
  size_t rest_size = std::strlen(rest);
  // The two extra bytes are for the leading character and the closing zero. An underscore,
  // "__wrap_" and "read" need 4 + 7 + 2 = 13 bytes.
  auto* buffer = static_cast<char*>(tav_checked_malloc(rest_size + middle.size() + 2));
  if (buffer == nullptr) return nullptr;
  char* out = buffer;
  if (prefix != 0) *out++ = prefix;
  out = std::copy(middle.begin(), middle.end(), out);
  std::memcpy(out, rest, rest_size + 1);
  // The copy flag is true because buffer is freed right after, and a new entry must not keep
  // pointing into it.
  link_sym* entry = tav_link_hash_lookup(info->link_table, buffer, create, true, follow);
  std::free(buffer);
  return entry;
}

}  // namespace

// If read is in wrap_names, a lookup of read goes to __wrap_read and one of __real_read goes to
// read. A leading character is set aside for these tests and put back in front of the built name.
link_sym* tav_link_hash_lookup_wrap_aware(tav_file* file, link_context* info, const char* name,
                                          bool create, bool copy, bool follow) {
  // A null name goes to the plain lookup, which sets the error; the code below would read its
  // first character.
  if (info->wrap_names == nullptr || name == nullptr)
    return tav_link_hash_lookup(info->link_table, name, create, copy, follow);
  char prefix = leading_char_of(file, info, name);
  const char* rest = prefix != 0 ? name + 1 : name;
  if (is_wrapped(info, rest))
    return lookup_built_name(info, prefix, wrap_prefix, rest, create, follow);
  if (std::string_view(rest).starts_with(real_prefix) &&
      is_wrapped(info, rest + real_prefix.size()))
    return lookup_built_name(info, prefix, {}, rest + real_prefix.size(), create, follow);
  // Names that no wrap concerns end here, including a __real_ name whose remainder is not wrapped.
  // The full name is used, with its leading character.
  return tav_link_hash_lookup(info->link_table, name, create, copy, follow);
}

// Goes the opposite way: the entry of __wrap_read gives the entry of read, provided read is
// wrapped. The last lookup does not create, so the result is null when the table holds no such
// name; an entry that needs no unwrapping is returned itself.
link_sym* tav_link_unwrap_entry(link_context* info, tav_file* file, link_sym* entry) {
  if (info->wrap_names == nullptr) return entry;
  const char* name = link_sym_name(entry);
  char prefix = leading_char_of(file, info, name);
  const char* rest = prefix != 0 ? name + 1 : name;
  if (!std::string_view(rest).starts_with(wrap_prefix)) return entry;
  const char* unwrapped = rest + wrap_prefix.size();
  if (!is_wrapped(info, unwrapped)) return entry;
  return lookup_built_name(info, prefix, {}, unwrapped, false, false);
}
