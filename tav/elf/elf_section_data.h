// The ELF data of one section (its `sect_format_data`). A back end may
// allocate a larger record that begins with this one.
#pragma once

#include <cstdint>

#include "tav/elf/elf_records.h"
#include "tav/base/tav.h"

struct eh_frame_item;
struct elf_link_sym;

// A relocation section that belongs to the section.
struct elf_reloc_data {
  elf_section_header* header;
  uint32_t count;         // relocations it will hold
  uint32_t number;        // its ELF section number
  elf_link_sym** hashes;  // the ELF linker's link entries of its symbols
};

struct elf_section_data {
  elf_section_header own_header;
  void* info_data;  // the ELF linker's merge, stabs or .eh_frame data
  elf_reloc_data rel_data;
  elf_reloc_data rela_data;
  int32_t section_number;
  int32_t dyn_index;       // the section symbol's index in .dynsym
  tav_sect* order_target;  // the section sh_link names, for SHF_LINK_ORDER
  elf_reloc_rec* cached_relocs;
  void* merge_data;
  tav_sect* dynamic_relocs;
  union {
    const char* name;  // an input member: its group's name
    tav_sym* key_sym;  // an output group section: its key symbol
  } group_key;
  tav_sect* owning_group;  // the SHT_GROUP section of a member
  tav_sect* next_member;   // the group's members in a circle
  // A code section: the FDEs that describe it, and its compact unwind
  // entries (.eh_frame_entry).
  eh_frame_item* fde_chain;
  tav_sect* eh_frame_entry;
  // An .eh_frame section that could not be parsed: it is left as it is and
  // not tried again.
  bool eh_frame_unusable;
  // `cached_relocs` are a pass's edited copies, not the file's.
  bool relocs_edited;
};

inline elf_section_data* elf_section_data_of(const tav_sect* sect) {
  return static_cast<elf_section_data*>(sect->sect_format_data);
}
