// Source positions from version 1 DWARF: ".debug" and its ".line" tables,
// as old compilers wrote them. Addresses are 32-bit.
#pragma once

#include <cstdint>

#include "tav/base/tav.h"

// The file (the compilation unit's name), function and line of `offset`
// in `section`. The state lives in the file's ELF data. The results are
// cleared first; true when a line or a function was found.
bool _tav_dwarf1_nearest_source_line(tav_file* file, tav_sym** symbols, tav_sect* section,
                                     uint64_t offset, const char** file_name,
                                     const char** function_name, uint32_t* line);
