// The raw binary target "binary": any file read as one block of data with
// symbols for its start, end and size, and outputs written as a memory image
// in which each loaded section lies at its load address relative to the
// lowest one. Recognition never guesses this target; it is used only when
// named.
#pragma once

#include <cstdint>
#include <string>

#include "tav/base/tav.h"
#include "tav/text/text_formats.h"

// "_binary_<path>_<suffix>" with every character but ASCII letters and
// digits turned into "_".
std::string binary_symbol_name(const char* path, const char* suffix);

const target_vector* binary_probe_object(tav_file* file);
bool binary_prepare_object(tav_file* file);
bool binary_read_section_bytes(tav_file* file, tav_sect* sect, void* buffer, uint64_t offset,
                               uint64_t count);
bool binary_write_section_bytes(tav_file* file, tav_sect* sect, const void* data, uint64_t offset,
                                uint64_t count);
int64_t binary_symbol_table_space(tav_file* file);
int64_t binary_read_symbol_table(tav_file* file, tav_sym** array);
inline constexpr auto binary_headers_size = _tav_text_headers_size;
