// What the emulation reads and writes of the ELF layer's records of files
// and sections.
#pragma once

#include "tav/elf/elf_records.h"
#include "tav/targets.h"
#include "tav/tav.h"

inline bool mips_emu_is_elf(const tav_file* file) {
  return file != nullptr && file->target != nullptr && file->target->family == tav_flavour_elf;
}

// The ELF header of a section of an ELF file: the ELF layer's record of a
// section begins with it. None for other sections.
inline elf_section_header* mips_emu_elf_header(const tav_sect* s) {
  if (!mips_emu_is_elf(s->holder_file)) return nullptr;
  return static_cast<elf_section_header*>(s->sect_format_data);
}
