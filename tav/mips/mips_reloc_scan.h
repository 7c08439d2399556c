// The MIPS relocation scan: before sections are sized, each relocation
// section of each input records the GOT entries, stubs, PLT needs and
// dynamic relocations that sizing will need, and relocations that the
// requested output cannot hold are refused.
#pragma once

#include <cstdint>

#include "tav/elf/elf_records.h"
#include "tav/base/tav.h"

struct elf_backend_hooks;
struct link_context;
struct mips_link_sym;

// elf_backend_hooks `scan_relocs`.
bool _tav_mips_elf_scan_relocs(tav_file* input, link_context* info, tav_sect* sect,
                               const elf_reloc_rec* relocs);

// The symbol index of a MIPS16 stub's target: that of its first R_MIPS_NONE,
// else of its first relocation; 0 without relocations.
uint64_t mips_elf_mips16_stub_target(const elf_backend_hooks* backend, tav_sect* sect,
                                     const elf_reloc_rec* first, const elf_reloc_rec* end);
// Sections that may refer to MIPS16 functions directly: the stubs, .pdr.
bool mips_elf_sect_allows_mips16_refs(const char* name);
bool mips_elf_reloc_needs_la25(const tav_file* input, uint32_t r_type, bool target_is_mips16);
bool mips_elf_is_gott_symbol(link_context* info, const mips_link_sym* sym);
