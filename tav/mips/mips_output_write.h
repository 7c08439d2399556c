// What the MIPS back end does to an output while it is written: the
// processor field of e_flags and the links of MIPS section headers, and
// the MIPS program headers in the segment map.
#pragma once

#include <cstdint>

#include "tav/elf/elf_mips_records.h"
#include "tav/base/tav.h"

struct link_context;

// The architecture and processor bits that a machine stands for in e_flags.
uint32_t mips_elf_eflags_of_machine(uint32_t mach);

// elf_backend_hooks `after_write`, `extra_segment_count`, `adjust_segment_map`.
void _tav_mips_elf_fix_output_headers(tav_file* output, bool made_by_link);
int _tav_mips_elf_extra_segment_count(tav_file* output, link_context* info);
bool _tav_mips_elf_rework_segments(tav_file* output, link_context* info);
