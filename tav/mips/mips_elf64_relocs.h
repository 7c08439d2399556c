// 64-bit MIPS relocation entries: one external entry carries up to three
// types at one place and becomes three internal relocations.
#pragma once

#include <cstdint>

#include "tav/elf/elf_class.h"
#include "tav/elf/elf_records.h"
#include "tav/base/tav.h"

// The external entry in internal form.
struct mips_elf64_rel3 {
  uint64_t r_offset;
  uint32_t r_sym;
  uint8_t r_ssym;
  uint8_t r_type3;
  uint8_t r_type2;
  uint8_t r_type;
  uint64_t r_addend;
};

// Entry bytes (16 for REL, 24 for RELA) to three internal relocations and back.
void mips_elf64_rel_to_internal3(tav_file* file, const uint8_t* raw, elf_reloc_rec* out);
void mips_elf64_rela_to_internal3(tav_file* file, const uint8_t* raw, elf_reloc_rec* out);
void mips_elf64_internal3_to_rel(tav_file* file, const elf_reloc_rec* in, uint8_t* raw);
void mips_elf64_internal3_to_rela(tav_file* file, const elf_reloc_rec* in, uint8_t* raw);

// The class record of the 64-bit MIPS back ends.
extern const elf_class_sizes elf64_mips_class_sizes;

struct tav_reloc_entry;
struct tav_sect;
struct tav_sym;

// Library relocations from `count` entries of `entry_size` bytes (16: REL,
// 24: RELA, any other size is refused) at `table`, three per entry into `out`. `symbols` holds
// `symbol_count` symbols (the dynamic ones for a dynamic table). A symbol
// index past them is reported and the absolute symbol taken; an unknown type
// is reported and answers false.
bool mips_elf64_relocs_from_table(tav_file* file, tav_sect* section, const uint8_t* table,
                                  uint64_t count, uint32_t entry_size, tav_sym** symbols,
                                  uint64_t symbol_count, bool dynamic, tav_reloc_entry* out);

// Entries that the output relocations take: each relocation starts one and
// takes up to two following ones at its place against the absolute symbol 0.
uint64_t mips_elf64_output_entry_count(tav_reloc_entry* const* relocs, uint32_t count);

// The output symbol index of a relocation's symbol, negative on failure.
using mips_output_symbol_index = int64_t (*)(tav_file* output, tav_sym** sym_slot);

// Writes the relocations of an output section as entries of `entry_size`
// bytes into `out` (room for mips_elf64_output_entry_count entries); false
// when a symbol has no output index.
bool mips_elf64_encode_relocs(tav_file* output, tav_sect* section, tav_reloc_entry* const* relocs,
                              uint32_t count, uint32_t entry_size, uint8_t* out,
                              mips_output_symbol_index symbol_index);

// The `load_relocs` of the 64-bit MIPS class: the relocations of `sect` as
// its `in_relocs`, three for each entry of its REL and then its RELA table,
// or of the section itself with `dynamic`. True at once when they were read
// before.
bool mips_elf64_load_relocs(tav_file* file, tav_sect* sect, tav_sym** symbols, bool dynamic);
// The `write_relocs` of the 64-bit MIPS class: the output relocations of
// `sect` as entries of its relocation section; `*failed` is set on failure.
void mips_elf64_emit_reloc_section(tav_file* output, tav_sect* sect, bool* failed);
// `dyn_reloc_table_space` of the 64-bit MIPS vectors: three relocations
// for each entry of the dynamic tables.
int64_t mips_elf64_dynrel_bound(tav_file* file);
