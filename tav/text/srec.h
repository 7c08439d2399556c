// The S-record targets: "srec" (plain records) and "symbolsrec" (the same
// records after a block of symbol lines). Reading makes a section ".secN"
// of every run of contiguous data records; writing keeps what the linker
// stores into loaded sections and writes it, in address order, at close.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tav/text/data_pieces.h"
#include "tav/base/tav.h"
#include "tav/text/text_formats.h"

struct srec_symbol {
  srec_symbol* next;
  const char* name;
  uint64_t value;
};

struct srec_format_data {
  data_piece_list pieces;
  uint32_t address_width;  // 1, 2 or 3: data records S1, S2 or S3
  srec_symbol* first_symbol;
  srec_symbol* last_symbol;
  uint32_t symbol_count;
  tav_sym* symbols;  // made from the symbol list on the first request
};

const target_vector* srec_probe_object(tav_file* file);
const target_vector* symbolsrec_probe_object(tav_file* file);
bool srec_prepare_object(tav_file* file);
bool srec_emit_object(tav_file* file);
bool symbolsrec_emit_object(tav_file* file);
bool srec_read_section_bytes(tav_file* file, tav_sect* sect, void* buffer, uint64_t offset,
                             uint64_t count);
bool srec_write_section_bytes(tav_file* file, tav_sect* sect, const void* data, uint64_t offset,
                              uint64_t count);
inline constexpr auto srec_select_machine = _tav_text_select_machine;
int64_t srec_symbol_table_space(tav_file* file);
int64_t srec_read_symbol_table(tav_file* file, tav_sym** array);
void srec_show_symbol(tav_file* file, std::FILE* stream, tav_sym* sym, uint32_t style);
inline constexpr auto srec_headers_size = _tav_text_headers_size;
