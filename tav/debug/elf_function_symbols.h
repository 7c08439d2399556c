// The function symbol that holds a section offset, and the source file
// symbol before it: the last resort of a source-position lookup.
#pragma once

#include <cstdint>

#include "tav/base/tav.h"

// The cache a file keeps of the last function found (in its ELF data).
struct function_symbol_cache {
  tav_sect* section;
  tav_sym* function;
  const char* file_name;
  uint64_t code_size;
};

// The nearest function symbol at or below `offset` in `section` that the
// back end says covers it; its name and the file symbol before it go where
// asked. Null when there is none, when no symbols are given, or when the
// file is not an ELF file.
tav_sym* _tav_elf_function_by_symbols(tav_file* file, tav_sym** symbols, tav_sect* section,
                                      uint64_t offset, const char** file_name,
                                      const char** function_name);
