// Writing the relocations of an ELF output section into its REL or RELA
// section, and checking a relocation that another target's symbol carries.
#pragma once

#include "tav/reloc/reloc.h"
#include "tav/base/tav.h"

// The `write_relocs` of the two classes; `*failed` is set on failure.
void tav_elf32_write_relocs(tav_file* output, tav_sect* sect, bool* failed);
void tav_elf64_write_relocs(tav_file* output, tav_sect* sect, bool* failed);
// Gives the relocation the output's recipe for its generic code; false with
// a message when there is none.
bool _tav_elf_check_reloc_output(tav_file* output, tav_reloc_entry* rel);
