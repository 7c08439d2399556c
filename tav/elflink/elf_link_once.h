// Link-once sections, COMDAT groups and mergeable sections in ELF links,
// and two services of the layout: the INPUT_SECTION_FLAGS test and the
// comparison of section types.
#pragma once

#include <cstdint>

#include "tav/elf/elf_section_symbols.h"
#include "tav/elflink/elf_link_table.h"

struct section_flags_spec;

// target_vector slot 95: true when the section is discarded as a copy of
// one already linked.
bool elf_link_check_duplicate_section(tav_file* input, tav_sect* section, link_context* info);
// target_vector slot 92.
bool elf_link_merge_sections(tav_file* output, link_context* info);
// target_vector slot 91.
bool elf_link_section_flag_lookup(link_context* info, section_flags_spec* request,
                                  tav_sect* section);
// True when either section is missing or not ELF, else whether their ELF
// section types are equal.
bool tav_elf_same_section_kind(tav_file* file_a, tav_sect* a, tav_file* file_b, tav_sect* b);
