// Section contents read and written at their file offsets, for formats
// that keep contents as they lie in the file.
#pragma once

#include <cstdint>

#include "tav/base/tav.h"

// Four big-endian bytes at the file's position; true when all were written.
bool tav_write_be32(tav_file* file, uint32_t value);

// count bytes from `offset` in the section. Error 5 for a compressed
// section or a range outside the section (or outside its archive member).
bool _tav_generic_read_section_bytes(tav_file* file, tav_sect* sect, void* buffer,
                                     uint64_t offset, uint64_t count);
bool _tav_generic_write_section_bytes(tav_file* file, tav_sect* sect, const void* data,
                                      uint64_t offset, uint64_t count);
// No format reads sections through windows: an internal error.
bool _tav_generic_get_section_contents_in_window(tav_file* file, tav_sect* sect, void* window,
                                                 uint64_t offset, uint64_t count);
