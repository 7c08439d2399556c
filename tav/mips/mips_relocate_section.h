// The MIPS relocation of one input section during a link: each relocation's
// symbol, addend, place, GOT offset and stub redirection, the value it asks
// for, the reports of what is wrong with it, and the write into the
// section's contents; in a relocatable link only in-place addends move.
#pragma once

#include "tav/elf/elf_records.h"
#include "tav/base/tav.h"

struct link_context;

// elf_backend_hooks `apply_section_relocs`: 1 when done, 0 on failure.
int _tav_mips_elf_relocate_section(tav_file* output, link_context* info, tav_file* input,
                                   tav_sect* sect, uint8_t* contents, elf_reloc_rec* relocs,
                                   elf_symbol_rec* local_syms, tav_sect** local_sections);
