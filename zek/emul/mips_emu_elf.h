// What the emulation reads and writes of the ELF layer's records of files
// and sections.
#pragma once

#include "tav/elf/elf_records.h"
#include "tav/elf/elf_section_data.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"

inline bool mips_emu_is_elf(const tav_file* file) {
  return file != nullptr && file->target != nullptr && file->target->family == tav_flavour_elf;
}

// The ELF header of a section of an ELF file; none for other sections.
inline elf_section_header* mips_emu_elf_header(const tav_sect* s) {
  if (!mips_emu_is_elf(s->holder_file) || s->sect_format_data == nullptr) return nullptr;
  return &elf_section_data_of(s)->own_header;
}
