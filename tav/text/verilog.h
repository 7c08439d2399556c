// The Verilog hex target "verilog", written only: the loaded sections of an
// output as a memory-initialisation text, "@" address lines followed by
// lines of hexadecimal bytes. It offers no link table, so no link can make it.
#pragma once

#include <cstdint>

#include "tav/text/data_pieces.h"
#include "tav/base/tav.h"
#include "tav/text/text_formats.h"

// The format data is the list of kept pieces.
inline constexpr auto verilog_prepare_object = _tav_prepare_piece_list;
inline constexpr auto verilog_write_section_bytes = _tav_keep_section_bytes;
inline constexpr auto verilog_select_machine = _tav_text_select_machine;
bool verilog_emit_object(tav_file* file);
