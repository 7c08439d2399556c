// The MIPS dynamic sections after relocation: each dynamic symbol's PLT
// entry, lazy-binding stub, GOT entries and copy relocation, then the
// `.dynamic` values, the GOT headers, `.compact_rel`, the order of
// `.rel.dyn` and the PLT header.
#pragma once

#include "tav/elf/elf_records.h"
#include "tav/mips/mips_link_data.h"

// elf_backend_hooks `complete_dynamic_symbol`.
bool _tav_mips_elf_complete_dynamic_symbol(tav_file* output, link_context* info,
                                           elf_link_sym* entry, elf_symbol_rec* sym);
// elf_backend_hooks `complete_dynamic_sections`.
bool _tav_mips_elf_complete_dynamic_sections(tav_file* output, link_context* info);

// What `.dynamic` values come from, gathered from the link so the rules
// over them stand alone.
struct mips_dynamic_facts {
  bool vxworks;
  bool plt_copy_mode;
  uint64_t rel_entry_bytes;
  uint64_t rela_entry_bytes;
  uint64_t dynstr_size;
  uint64_t got_address;
  uint64_t gotplt_address;
  uint64_t base_address;  // of the output's first section
  uint64_t local_gotno;   // of the primary GOT
  uint64_t reserved_got_entries;
  uint64_t output_sections;
  bool has_gotsym;
  uint64_t gotsym;  // dynamic index of the first global GOT symbol
  uint64_t symtabno;
  bool has_rld_map;
  uint64_t rld_map_address;
  uint64_t options_address;
  uint64_t rel_plt_size;
  uint64_t rel_plt_address;
  uint64_t dt_flags;  // the link's
  uint64_t time_stamp;
};

// Sets the value of one entry at `entry_address`; false when the entry is
// to be removed.
bool mips_elf_dynamic_value(const mips_dynamic_facts& facts, elf_dyn_rec* dyn,
                            uint64_t entry_address);
