// ELF section groups: the membership of input sections, the checks after
// an input's sections exist, shrinking groups whose members went away, and
// the contents of output group sections.
#pragma once

#include "tav/elf/elf_records.h"
#include "tav/base/tav.h"

bool elf_read_group_membership(tav_file* file, elf_section_header* hdr, tav_sect* sect);
bool _tav_elf_check_links_and_groups(tav_file* file);
bool _tav_elf_is_group_member(tav_file* file, tav_sect* sect);
// `marker` is the section that removed sections go to, none when copying.
bool _tav_elf_trim_group_sections(tav_file* file, tav_sect* marker);
void _tav_elf_write_group_contents(tav_file* file, tav_sect* sect, bool* failed);

struct elf_section_data;
// The output index of the key symbol of the input group that an output
// group was made from (sh_info 0xfffffffe until written); 0 when the input
// does not say which it is.
uint32_t elf_input_group_key_index(const elf_section_data* group);
