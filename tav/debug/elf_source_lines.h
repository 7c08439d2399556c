// Source positions of ELF files for messages, through the debugging
// readers: DWARF 2-5, DWARF 1, stabs, then the symbol table; and the
// closing of an ELF file, which releases what the readers hold.
#pragma once

#include <cstdint>

#include "tav/base/tav.h"

// target_vector `nearest_source_line`.
bool _tav_elf_nearest_line(tav_file* file, tav_sym** symbols, tav_sect* sect, uint64_t offset,
                           const char** file_name, const char** function, uint32_t* line,
                           uint32_t* discriminator);
// target_vector `source_line_of_symbol`: where the symbol is declared.
bool _tav_elf_line_of(tav_file* file, tav_sym** symbols, tav_sym* sym, const char** file_name,
                      uint32_t* line);
// target_vector `inline_caller_info`.
bool _tav_elf_inline_caller(tav_file* file, const char** file_name, const char** function,
                            uint32_t* line);
// target_vector `on_close`: the DWARF reader's buffers and the debug files it
// opened, the contents and local symbols the file holds in memory, the
// output's section-name strings, then what an archive holds.
bool _tav_elf_close_file(tav_file* file);
