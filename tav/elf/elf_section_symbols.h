// Whether two sections of ELF inputs define the same symbols, and the kept
// copy that stands for a discarded one.
#pragma once

#include <cstdint>

#include "tav/base/tav.h"

struct link_context;

// Whether two sections define symbols of the same names, bindings and
// visibilities.
bool elf_link_same_section_symbols(tav_sect* a, tav_sect* b, link_context* info);
// The copy that stands for a discarded section in relocations, none when
// no copy fits; stored as the section's kept section.
tav_sect* elf_link_matches_group_member(tav_sect* section, link_context* info);

// A file's symbols by section index, kept in its ELF data: a header whose
// count is the number of groups, one group per section index in ascending
// order, then the symbols of every group.
struct elf_sorted_symbol {
  uint32_t name;
  uint8_t info;
  uint8_t other;
};
struct elf_symbol_group {
  const elf_sorted_symbol* first;
  uint32_t count;
  uint32_t shndx;
};
// None when the symbols cannot be read.
const elf_symbol_group* elf_link_sort_section_syms(tav_file* file);
