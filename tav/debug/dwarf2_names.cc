// Name tables of the DWARF 2-5 reader: once a file has seen many symbol
// lookups, its function and variable records are found by name instead of
// by a walk over every unit.
#include <cstring>
#include <vector>

#include "tav/debug/dwarf2_records.h"
#include "tav/base/file_alloc.h"
#include "tav/hash/hash.h"

namespace {

// Indexes the functions and variables of all units read so far by name, so that a symbol's
// declaration can be found without walking the units. dwarf2_update_name_tables adds the units
// read since its last run and must have succeeded before dwarf2_fast_symbol_line is called. Each
// name has a chain of nodes that point to records owned by the units, so the records must outlive
// the tables. The state's table_head remembers how far the indexing has come.
struct name_node {
  void* record;
  name_node* next;
};

struct name_entry {
  // Has to stay the first member, because the table hands out name_hash_entry pointers that are
  // cast to name_entry.
  name_hash_entry root;
  name_node* head;
};

// The hash table's callback for creating an entry. It allocates the larger name_entry itself when
// given none, lets the base code set up the root and then starts with an empty chain.
name_hash_entry* new_name_entry(name_hash_entry* entry, name_hash_table* table, const char*) {
  if (entry == nullptr) {
    entry = static_cast<name_hash_entry*>(tav_hash_allocate(table, sizeof(name_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = tav_hash_base_entry(entry, table);
  if (entry != nullptr) reinterpret_cast<name_entry*>(entry)->head = nullptr;
  return entry;
}

name_hash_table* make_table(tav_file* file) {
  auto* table = static_cast<name_hash_table*>(tav_file_alloc_zeroed(file, sizeof(name_hash_table)));
  if (table == nullptr || !tav_hash_table_init(table, new_name_entry, sizeof(name_entry)))
    return nullptr;
  return table;
}

// Puts the record at the head of the chain, so records with the same name are all kept and the
// latest inserted is found first.
bool insert(name_hash_table* table, const char* name, void* record) {
  auto* entry = reinterpret_cast<name_entry*>(tav_hash_lookup(table, name, true, false));
  if (entry == nullptr) return false;
  auto* node = static_cast<name_node*>(tav_hash_allocate(table, sizeof(name_node)));
  if (node == nullptr) return false;
  *node = {.record = record, .next = entry->head};
  entry->head = node;
  return true;
}

const name_node* chain_of(name_hash_table* table, const char* name) {
  auto* entry = reinterpret_cast<name_entry*>(tav_hash_lookup(table, name, false, false));
  return entry != nullptr ? entry->head : nullptr;
}

// A record without a section is still free to match. Once a lookup has bound it to one, it answers
// only for symbols of that section.
bool section_fits(const tav_sect* matched, const tav_sect* section) {
  return matched == nullptr || matched == section;
}

// Inserts the unit's records in the order they were read.
bool insert_unit(dwarf2_file_state* state, dwarf2_unit* unit) {
  // The unit's lists run from newest to oldest, so the records are gathered and then inserted in
  // reverse. Records read as A, B, C are gathered as C, B, A and inserted as A, B, C, which leaves
  // C at the head of a shared chain.
  std::vector<void*> records;
  for (dwarf2_func_info* f = unit->functions; f != nullptr; f = f->prev)
    if (f->name != nullptr) records.push_back(f);
  for (auto it = records.rbegin(); it != records.rend(); ++it)
    if (!insert(state->func_table, static_cast<dwarf2_func_info*>(*it)->name, *it)) return false;
  records.clear();
  for (dwarf2_var_info* v = unit->variables; v != nullptr; v = v->prev)
    if (!v->on_stack && v->decl_file != nullptr && v->name != nullptr) records.push_back(v);
  for (auto it = records.rbegin(); it != records.rend(); ++it)
    if (!insert(state->var_table, static_cast<dwarf2_var_info*>(*it)->name, *it)) return false;
  unit->in_name_tables = true;
  return true;
}

}  // namespace

bool dwarf2_update_name_tables(dwarf2_file_state* state) {
  if (state->func_table == nullptr) {
    state->func_table = make_table(state->debug_file);
    state->var_table = state->func_table != nullptr ? make_table(state->debug_file) : nullptr;
    if (state->var_table == nullptr) return false;
  }
  // New units are put at the head of the list, so an unchanged head means that nothing was read
  // since the last update.
  if (state->units == state->table_head) return true;
  // Starts at the oldest unit not yet indexed and follows prev towards the newest. Without a
  // table_head that is the oldest unit of all.
  dwarf2_unit* u = state->table_head != nullptr ? state->table_head->prev : state->last_unit;
  for (; u != nullptr; u = u->prev)
    if (!dwarf2_unit_prepare(u, state) || !insert_unit(state, u)) return false;
  // Moves only after every new unit has been inserted.
  state->table_head = state->units;
  return true;
}

bool dwarf2_fast_symbol_line(dwarf2_file_state* state, tav_sym* symbol, uint64_t address,
                             const char** file_name, uint32_t* line) {
  tav_sect* section = symbol->home_section;
  if ((symbol->sym_flags & symf_function) != 0) {
    dwarf2_func_info* best = nullptr;
    uint64_t best_length = ~uint64_t{0};
    for (const name_node* n = chain_of(state->func_table, symbol->sym_name); n != nullptr;
         n = n->next) {
      auto* f = static_cast<dwarf2_func_info*>(n->record);
      if (!section_fits(f->matched_section, section)) continue;
      for (const dwarf2_addr_range* r = &f->ranges; r != nullptr; r = r->next) {
        // Among the ranges that contain the address the shortest wins, so a function of 0x20 bytes
        // is preferred to one of 0x100 around it. For equal lengths the record nearer the head of
        // the chain stays.
        if (r->low <= address && address < r->high && r->high - r->low < best_length) {
          best = f;
          best_length = r->high - r->low;
        }
      }
    }
    if (best == nullptr) return false;
    // Binds the record to this section, so that a symbol of the same name in another section
    // cannot match it later.
    best->matched_section = section;
    *file_name = best->decl_file;
    *line = best->decl_line;
    return true;
  }
  for (const name_node* n = chain_of(state->var_table, symbol->sym_name); n != nullptr;
       n = n->next) {
    auto* v = static_cast<dwarf2_var_info*>(n->record);
    // A variable has no range, so its address must match exactly, and the first fitting record is
    // taken.
    if (v->address != address || !section_fits(v->matched_section, section)) continue;
    v->matched_section = section;
    *file_name = v->decl_file;
    *line = v->decl_line;
    return true;
  }
  return false;
}

// Releases the storage of the hash tables. The table objects come from the debug file's arena and
// the records belong to the units, so neither is freed here.
void dwarf2_free_name_tables(dwarf2_file_state* state) {
  if (state->func_table != nullptr) tav_hash_table_release(state->func_table);
  if (state->var_table != nullptr) tav_hash_table_release(state->var_table);
  state->func_table = nullptr;
  state->var_table = nullptr;
}
