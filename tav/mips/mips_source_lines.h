// Source positions of MIPS files for messages: DWARF 2-5, then DWARF 1,
// completed from the symbol table, then the file's `.mdebug` line tables;
// and the callers of inlined code.
#pragma once

#include <cstdint>

#include "tav/base/tav.h"

// target_vector `nearest_source_line`.
bool _tav_mips_elf_lookup_source_line(tav_file* file, tav_sym** symbols, tav_sect* sect,
                                      uint64_t offset, const char** file_name,
                                      const char** function, uint32_t* line,
                                      uint32_t* discriminator);
// target_vector `inline_caller_info`.
bool _tav_mips_elf_lookup_inliner(tav_file* file, const char** file_name, const char** function,
                                  uint32_t* line);
// target_vector `on_close`: the `.mdebug` tables read for lookups go with
// the file, then the ELF file's own cleanup.
bool _tav_mips_elf_close_file(tav_file* file);
