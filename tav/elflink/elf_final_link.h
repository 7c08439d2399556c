// The ELF final link: writes every input section's relocated contents, the
// relocations kept for the output, the symbol table with its strings and
// the linker-made sections, once layout is finished. The headers follow
// when the output is closed.
#pragma once

#include <cstdint>

#include "tav/elflink/elf_link_table.h"

// elf_backend_hooks slot 65 default: what relocations against a section the
// link discarded do.
uint32_t elf_link_default_discard_action(tav_sect* sect);
inline constexpr uint32_t elf_discard_complain = 1;  // report the reference
inline constexpr uint32_t elf_discard_pretend = 2;   // use the kept copy
// elf_backend_hooks slot 52 default: the input section's relocations, as
// rewritten for the output, go into the output's relocation section of
// their entry size.
bool elf_link_copy_output_relocs(tav_file* output, tav_sect* input_sect,
                                 elf_section_header* input_rel_hdr, elf_reloc_rec* relocs,
                                 elf_link_sym** entries);
