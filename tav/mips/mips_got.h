// The MIPS GOT: its creation, the entries the relocation scan records,
// their areas and counts, page ranges, the split into several GOTs when one
// does not reach, the indexes of entries, and the numbering of dynamic
// symbols by GOT area.
#pragma once

#include <cstdint>

#include "support/open_hash.h"
#include "tav/mips/mips_link_data.h"

// Entry bytes of the output's GOT.
uint32_t mips_got_entry_size(const tav_file* output);
// GOT slots of a TLS kind: 0, 2, 2, 1.
uint32_t mips_tls_got_entries(uint8_t kind);
// 1 general-dynamic, 2 local-dynamic, 3 initial-exec, 0 for other types.
uint8_t mips_elf_tls_kind_of_reloc(uint32_t r_type);

// The most bytes one GOT may span: 0x7ff0 below GP and 0x7fff above.
inline constexpr uint64_t mips_got_reach = 65519;

bool mips_elf_create_got_section(tav_file* holder, link_context* info);

bool mips_elf_record_got_entry(link_context* info, tav_file* input, const mips_got_slot* key,
                               mips_got_recent* recent = nullptr);
bool mips_elf_record_local_got(tav_file* input, int32_t sym_index, uint64_t addend,
                               link_context* info, uint32_t r_type,
                               mips_got_recent* recent = nullptr);
bool mips_elf_record_global_got(mips_link_sym* sym, tav_file* input, link_context* info,
                                bool calls_only, uint32_t r_type,
                                mips_got_recent* recent = nullptr);
bool mips_elf_record_page_use(link_context* info, tav_file* input, int32_t sym_index,
                              mips_link_sym* sym, uint64_t addend,
                              mips_got_recent* recent = nullptr);

void mips_elf_count_got_entry(link_context* info, mips_got_record* g, const mips_got_slot* entry);
bool mips_elf_symbol_uses_local_got(link_context* info, mips_link_sym* sym);
bool mips_elf_resolve_got_entries(link_context* info, mips_got_record* g);
// Adds the page reference of `sect` at `address` to g's page ranges.
bool mips_elf_add_page_range(tav_file* arena_owner, mips_got_record* g, tav_sect* sect,
                             int64_t address);

bool mips_elf_lay_out_got(tav_file* output, link_context* info);
bool mips_elf_set_got_index(void** slot_ref, int32_t byte_index);
void mips_elf_number_dynamic_symbols(tav_file* output, link_context* info);
uint32_t mips_elf_count_section_dynsyms(tav_file* output, link_context* info);

// Calls fn on each live slot of an open hash table, in slot order, until
// it answers false; the answer is whether the walk went to the end.
template <typename Fn>
bool mips_for_each_slot(open_hash_table* table, Fn fn) {
  for (size_t i = 0; i < table->size; ++i) {
    void** slot = &table->slots[i];
    if (*slot == nullptr || *slot == ohash_deleted_slot()) continue;
    if (!fn(slot)) return false;
  }
  return true;
}

// The slot for `key` in `table`: *slot_found is the entry when present;
// none when the table cannot grow.
void** mips_insert_slot(open_hash_table* table, const void* key, void** found);
// The same for a table of GOT entries, with the key's hash and equality
// inlined.
void** mips_insert_got_slot(open_hash_table* table, const mips_got_slot* key,
                            mips_got_slot** found);

// The dynamic relocation section of the dynamic-objects file, made when
// `create` asks and it is missing; none otherwise.
tav_sect* mips_elf_rel_dyn_section(link_context* info, bool create);
// Room for `n` more dynamic relocations (the null one first).
void mips_elf_reserve_dynamic_relocs(tav_file* holder, link_context* info, uint64_t n);
