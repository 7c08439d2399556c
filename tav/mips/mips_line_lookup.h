// Source positions of MIPS files: DWARF 2-5, DWARF 1, then the file's
// `.mdebug`, then what the generic ELF lookup finds.
#pragma once

#include <cstdint>

#include "tav/tav.h"

// `nearest_source_line` of the MIPS vectors.
bool _tav_mips_elf_lookup_source_line(tav_file* file, tav_sym** symbols, tav_sect* sect,
                                      uint64_t offset, const char** file_name,
                                      const char** function, uint32_t* line,
                                      uint32_t* discriminator);
// `inline_caller_info` of the MIPS vectors.
bool _tav_mips_elf_lookup_inliner(tav_file* file, const char** file_name, const char** function,
                                  uint32_t* line);
// `on_close` of the MIPS vectors: the `.mdebug` tables a lookup read, then
// what the ELF layer frees.
bool _tav_mips_elf_close_file(tav_file* file);
