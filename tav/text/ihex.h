// The Intel hex target "ihex": records of up to 16 data bytes at 16-bit
// addresses, extended by segment-base and linear-base records. Reading makes
// a section ".secN" of every run of contiguous data records; writing keeps
// what the linker stores into loaded sections and writes it at close.
#pragma once

#include <cstdint>

#include "tav/text/data_pieces.h"
#include "tav/base/tav.h"
#include "tav/text/text_formats.h"

// The format data is the list of kept pieces.
const target_vector* ihex_probe_object(tav_file* file);
inline constexpr auto ihex_prepare_object = _tav_prepare_piece_list;
bool ihex_emit_object(tav_file* file);
bool ihex_read_section_bytes(tav_file* file, tav_sect* sect, void* buffer, uint64_t offset,
                             uint64_t count);
inline constexpr auto ihex_write_section_bytes = _tav_keep_section_bytes;
inline constexpr auto ihex_select_machine = _tav_text_select_machine;
inline constexpr auto ihex_headers_size = _tav_text_headers_size;
