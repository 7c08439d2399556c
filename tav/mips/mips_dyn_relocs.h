// Dynamic relocations of a MIPS link as they are written: the records that
// relocating an input section asks for, the ones written for GOT slots, PLT
// slots and copies, their `.compact_rel` twins, the final order of
// `.rel.dyn`, and the GOT indexes of global symbols they refer to.
#pragma once

#include <cstdint>

#include "tav/elf/elf_mips_records.h"
#include "tav/elf/elf_records.h"
#include "tav/mips/mips_link_data.h"

// Whether `bytes` more bytes fit at `offset` of the section's contents;
// when not, reports it, sets error 17 and answers false.
bool mips_elf_room_in(tav_file* output, tav_sect* sect, uint64_t offset, uint64_t bytes);

// Writes a relocation of `type` against dynamic symbol `dyn_index` at
// `offset` as entry `entry` of `sect` (REL form; 64-bit outputs in the
// three-relocation form with two empty ones). False when it does not fit.
bool mips_elf_output_dynamic_reloc(tav_file* output, tav_sect* sect, uint64_t entry,
                                   uint64_t dyn_index, uint32_t type, uint64_t offset);

// The dynamic relocation that relocating `input_sect` needs for `rel`
// (the first of three in 64-bit outputs): against `sym`, or for a local
// target in `target_sect`, with the symbol's `value`; `*addend` may grow
// by the value. False with a message or error on failure.
bool mips_elf_create_dynamic_relocation(tav_file* output, link_context* info,
                                        const elf_reloc_rec* rel, mips_link_sym* sym,
                                        tav_sect* target_sect, uint64_t value, uint64_t* addend,
                                        tav_sect* input_sect);

// Makes room in `.compact_rel` for `n` more relocations written through
// mips_elf_create_dynamic_relocation beside those the relocation scan
// counted; only outputs of IRIX level 1 write them.
void mips_elf_reserve_compact_rels(tav_file* output, link_context* info, uint64_t n);

// Order of two decoded dynamic relocations: symbol index, then offset;
// negative, 0 or positive.
int mips_elf_order_dynrel(const elf_reloc_rec& a, const elf_reloc_rec& b, bool elf64);
// Sorts the written entries of `sect` after the null one; equal entries
// keep the order in which they were written.
bool mips_elf_sort_dynamic_relocs(tav_file* output, tav_sect* sect);

// Byte index of a global symbol's entry in the primary GOT.
uint64_t mips_elf_primary_global_got_index(tav_file* output, link_context* info,
                                           mips_link_sym* sym);
