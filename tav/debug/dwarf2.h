// Source positions from DWARF 2-5 debugging information: the file, function
// and line of a section offset, or where a symbol is declared. The state of
// one file lives in the slot its owner keeps for it; only these functions
// look into it.
#pragma once

#include <cstdint>

#include "tav/debug/debug_section_names.h"
#include "tav/base/tav.h"

struct dwarf2_file_state;

// Address mode (symbol null, section and function_name given): the file,
// function, line and discriminator of `offset` in `section`. Symbol mode
// (section null, offset 0, function_name null): the file and line where the
// symbol is declared. `default_addr_size` is 0, 4 or 8. The results are
// cleared first; the strings stay valid until _tav_dwarf2_release. True
// when a line (or a declaration) was found. `symbols` is the file's
// null-terminated symbol list, or null.
bool _tav_dwarf2_nearest_source_line(tav_file* file, tav_sym** symbols, tav_sym* symbol,
                                     tav_sect* section, uint64_t offset, const char** file_name,
                                     const char** function_name, uint32_t* line,
                                     uint32_t* discriminator, const debug_section_name* names,
                                     uint32_t default_addr_size, dwarf2_file_state** slot);

// After an address lookup that ended in an inlined subroutine: its call
// site and the name of the function that called it; each call moves one
// level out. False when there is no further caller.
bool _tav_dwarf2_inline_caller_info(tav_file* file, const char** file_name,
                                    const char** function_name, uint32_t* line,
                                    dwarf2_file_state** slot);

// Frees what the state holds outside the file's arena and closes the debug
// files it opened. Called when the file is closed.
void _tav_dwarf2_release(tav_file* file, dwarf2_file_state** slot);

// Builds the state, or reuses it while the file's section addresses stay as
// they were. `place` asks for distinct addresses of a relocatable file's
// sections for the time of a lookup.
bool _tav_dwarf2_load(tav_file* file, tav_file* debug_file, const debug_section_name* names,
                      tav_sym** symbols, dwarf2_file_state** slot, bool place);

// How far the debugging information's addresses lie from the symbol
// table's: the first named function with a lowest address that a function
// symbol of the same name has, less that symbol's address; 0 when none.
int64_t dwarf2_symbol_bias(tav_sym** symbols, dwarf2_file_state** slot);
