// The ELF data of one library section: its own header, the headers of its
// relocation sections, its section number and its group.
#pragma once

#include <cstdint>

#include "tav/elf/elf_records.h"
#include "tav/tav.h"

struct elf_section_data {
  elf_section_header own_header;
  void* link_data;  // the ELF linker's
  elf_section_header* rel_header;
  uint32_t rel_count;
  uint32_t rel_number;
  void* rel_hashes;  // the ELF linker's
  elf_section_header* rela_header;
  uint32_t rela_count;
  uint32_t rela_number;
  void* rela_hashes;  // the ELF linker's
  int32_t section_number;
  uint32_t dynamic_index;  // the ELF linker's
  tav_sect* order_target;
  void* link_words[3];  // the ELF linker's
  // A member's group name, or the key symbol of an output group section.
  union {
    const char* name;
    tav_sym* symbol;
  } group_key;
  tav_sect* owning_group;
  tav_sect* next_member;
};

inline elf_section_data* elf_section_data_of(const tav_sect* sect) {
  return static_cast<elf_section_data*>(sect->sect_format_data);
}
