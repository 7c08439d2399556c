// Library sections of an ELF input, made from its section headers or, for
// a core file, from its program headers.
#pragma once

#include <cstdint>

#include "tav/tav.h"

// The section made from header [index]; none for an index at or beyond the
// section count. Reserved indexes are not translated.
tav_sect* tav_elf_section_of_index(tav_file* file, uint32_t index);
