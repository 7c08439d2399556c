// The Tektronix extended hex target "tekhex". Its data records are not tied
// to sections: they put bytes at addresses, and a section's contents are the
// bytes in its address range. Both reading and writing therefore keep all
// data of a file in a store of 8 KiB chunks indexed by address.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tav/base/tav.h"
#include "tav/text/text_formats.h"

inline constexpr uint32_t tekhex_chunk_size = 8192;
inline constexpr uint32_t tekhex_span_size = 32;
inline constexpr uint32_t tekhex_spans_per_chunk = tekhex_chunk_size / tekhex_span_size;

struct tekhex_chunk {
  tekhex_chunk* next;                    // the file's chunks, newest first
  tekhex_chunk* hash_next;               // the next chunk in the same bucket of the index
  uint64_t base;                         // a multiple of the chunk size
  bool present[tekhex_spans_per_chunk];  // spans that received a nonzero byte
  uint8_t data[tekhex_chunk_size];
};

struct tekhex_symbol {
  tav_sym sym;
  tekhex_symbol* next;  // newest first
};

struct tekhex_format_data {
  tekhex_symbol* symbols;
  uint32_t symbol_count;
  tekhex_chunk* chunks;
  // Index of the chunks by base address.
  tekhex_chunk** buckets;
  uint32_t bucket_count;  // a power of two, 0 before the first chunk
  uint32_t chunk_count;
  tekhex_chunk* last_found;
};

const target_vector* tekhex_probe_object(tav_file* file);
bool tekhex_prepare_object(tav_file* file);
bool tekhex_write_object_contents(tav_file* file);
bool tekhex_write_section_bytes(tav_file* file, tav_sect* sect, const void* data, uint64_t offset,
                                uint64_t count);
bool tekhex_read_section_bytes(tav_file* file, tav_sect* sect, void* buffer, uint64_t offset,
                               uint64_t count);
tav_sym* tekhex_new_symbol_record(tav_file* file);
int64_t tekhex_symbol_table_space(tav_file* file);
int64_t tekhex_read_symbol_table(tav_file* file, tav_sym** array);
void tekhex_show_symbol(tav_file* file, std::FILE* stream, tav_sym* sym, uint32_t style);
inline constexpr auto tekhex_select_machine = _tav_text_select_machine;
inline constexpr auto tekhex_headers_size = _tav_text_headers_size;
