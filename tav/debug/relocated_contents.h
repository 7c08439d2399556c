// A section's contents with its relocations applied as if its file were
// linked by itself, for the debugging-information readers.
#pragma once

#include <cstdint>

#include "tav/base/tav.h"

// Into `buffer` (at least the larger of the section's raw size and size),
// or a new heap buffer the caller frees when it is null. Files that are not
// relocatable and sections without relocations are read as stored. Without
// symbols the file's own are read. Null on failure; problems of single
// relocations are ignored.
uint8_t* _tav_relocated_section_contents(tav_file* file, tav_sect* section, uint8_t* buffer,
                                         tav_sym** symbols);
