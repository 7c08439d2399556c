// The source-position slots of the ELF vectors.
#pragma once

#include <cstdint>

#include "tav/tav.h"

// `nearest_source_line`: the file, function and line of an offset in a
// section. The discriminator may be null.
bool _tav_elf_nearest_line(tav_file* file, tav_sym** symbols, tav_sect* sect, uint64_t offset,
                           const char** file_name, const char** function, uint32_t* line,
                           uint32_t* discriminator);
// `source_line_of_symbol`: where a symbol is declared (DWARF 2-5 only).
bool _tav_elf_line_of(tav_file* file, tav_sym** symbols, tav_sym* sym, const char** file_name,
                      uint32_t* line);
// `inline_caller_info`: after a lookup, the next inlining caller.
bool _tav_elf_inline_caller(tav_file* file, const char** file_name, const char** function,
                            uint32_t* line);
