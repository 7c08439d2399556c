// Link-once sections, COMDAT groups and mergeable sections in ELF links,
// and two services of the layout: the INPUT_SECTION_FLAGS test and the
// comparison of section types.
#pragma once

#include <cstdint>

#include "tav/elflink/elf_link_table.h"

struct section_flags_spec;

// target_vector slot 95: true when the section is discarded as a copy of
// one already linked.
bool elf_link_check_duplicate_section(tav_file* input, tav_sect* section, link_context* info);
// Whether two sections define symbols of the same names, bindings and
// visibilities.
bool elf_link_same_section_symbols(tav_sect* a, tav_sect* b, link_context* info);
// The copy that stands for a discarded section in relocations, none when
// no copy fits; stored as the section's kept section.
tav_sect* elf_link_matches_group_member(tav_sect* section, link_context* info);
// target_vector slot 92.
bool elf_link_merge_sections(tav_file* output, link_context* info);
// target_vector slot 91.
bool elf_link_section_flag_lookup(link_context* info, section_flags_spec* request,
                                  tav_sect* section);
// True when either section is missing or not ELF, else whether their ELF
// section types are equal.
bool tav_elf_same_section_kind(tav_file* file_a, tav_sect* a, tav_file* file_b, tav_sect* b);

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
