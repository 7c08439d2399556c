// The `.mdebug` section of a MIPS file read into an `mdebug_info`.
#pragma once

#include "tav/tav.h"

struct mdebug_info;

// The symbolic header from the section's start, then every table from the
// file position the header gives, with the file's ECOFF form, each in a
// heap block. False, with nothing kept, when a count is negative or too
// large, or a table cannot be read whole.
bool _tav_mips_elf_read_mdebug(tav_file* file, tav_sect* section, mdebug_info* info);

// Frees the tables that reading gave and clears the record.
void _tav_mips_elf_free_mdebug(mdebug_info* info);
