/*
 * Remembers, per symbol name, in which statement walk a script last assigned it and which section
 * it should end up in. The table is built at the first definedness_get, so lookups and the final
 * fixup cope with it being absent. Assignments fill the entries during evaluation; the fixup then
 * turns symbols left absolute into section-relative ones, and it comes last because it needs the
 * final section addresses.
 */
#include "zek/zekdefined.h"

#include <cstring>

#include "tav/hash/hash.h"
#include "tav/link/linker.h"
#include "tav/section/section.h"
#include "zek/zekctx.h"
#include "zek/zeklang.h"
#include "zek/zekmisc.h"

namespace {

constexpr uint32_t definedness_buckets = 13;

name_hash_table definedness_table;

// A null bucket array means not built; definedness_free restores that state, so a later
// definedness_get starts with an empty table.
bool table_ready() { return definedness_table.buckets != nullptr; }

definedness_entry* entry_of(name_hash_entry* e) { return reinterpret_cast<definedness_entry*>(e); }

name_hash_entry* definedness_new_entry(name_hash_entry* entry, name_hash_table* table,
                                       const char* name) {
  if (entry == nullptr) {
    entry = static_cast<name_hash_entry*>(tav_hash_allocate(table, sizeof(definedness_entry)));
    if (entry == nullptr)
      report_error(zek_tr("%F%P: tav_hash_allocate failed creating symbol %s\n"), name);
  }
  entry = tav_hash_base_entry(entry, table);
  if (entry == nullptr)
    report_error(zek_tr("%F%P: tav_hash_allocate failed creating symbol %s\n"), name);
  definedness_entry* d = entry_of(entry);
  d->entry_section = nullptr;
  d->iteration = 0;
  d->by_object = 0;
  return entry;
}

bool fixup(name_hash_entry* e, void*) {
  definedness_entry* d = entry_of(e);
  if (d->entry_section == nullptr || d->entry_section == tav_abs_section) return true;
  link_sym* h = tav_link_hash_lookup(link_ctx.link_table, e->key, false, false, true);
  // Only a symbol that is still defined and absolute is converted, which also keeps a second walk
  // from subtracting the address twice.
  if (h == nullptr ||
      (h->sym_kind != link_sym_kind::defined && h->sym_kind != link_sym_kind::defined_weak) ||
      h->def_section != tav_abs_section)
    return true;
  h->def_section = d->entry_section;
  // The value was an address until now: 0x1010 with the section at 0x1000 becomes 0x10, so the
  // symbol still means the same place.
  h->def_value -= d->entry_section->vaddr;
  return true;
}

}  // namespace

void definedness_init() {
  if (!tav_hash_table_init_sized(&definedness_table, definedness_new_entry,
                                 sizeof(definedness_entry), definedness_buckets))
    report_error(zek_tr("%F%P: can not create hash table: %E\n"));
}

void definedness_free() {
  if (table_ready()) tav_hash_table_release(&definedness_table);
  definedness_table = name_hash_table{};
}

definedness_entry* definedness_find(const char* name) {
  if (!table_ready()) return nullptr;
  name_hash_entry* e = tav_hash_lookup(&definedness_table, name, false, false);
  return e != nullptr ? entry_of(e) : nullptr;
}

definedness_entry* definedness_get(const char* name) {
  if (!table_ready()) definedness_init();
  name_hash_entry* e = tav_hash_lookup(&definedness_table, name, true, true);
  if (e == nullptr)
    report_error(zek_tr("%F%P: tav_hash_lookup failed creating symbol %s\n"), name);
  return entry_of(e);
}

uint8_t definedness_iteration() { return static_cast<uint8_t>(stmt_iteration); }

void definedness_fixup_all() {
  if (table_ready() && link_ctx.link_table != nullptr)
    tav_hash_walk(&definedness_table, fixup, nullptr);
}
