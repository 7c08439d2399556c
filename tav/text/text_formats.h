// What the text targets (S-records, Intel hex, Tektronix hex, Verilog hex)
// share: the numbered sections their readers make, undoing a failed probe,
// the machine setter and the symbol line of listings.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tav/base/tav.h"

struct link_context;

// A section ".secN" (N = the file's section count + 1), allocated, loaded
// and with contents, at `address` with `size` bytes whose first record
// starts at file position `position`. NULL with the library error set.
tav_sect* _tav_new_numbered_section(tav_file* file, uint64_t address, uint64_t size,
                                    uint64_t position);

// A probe that builds new format data: on failure everything it made is
// released and the file gets back the format data it had.
class text_probe {
 public:
  explicit text_probe(tav_file* file)
      : file_(file), saved_state_(file->format_state), saved_flags_(file->file_flags) {}
  text_probe(const text_probe&) = delete;
  text_probe& operator=(const text_probe&) = delete;

  // Installs freshly allocated format data as the first block of the attempt.
  void install(void* state) {
    first_block_ = state;
    file_->format_state = state;
  }
  // Undoes the attempt; returns NULL for the probe to give.
  const target_vector* fail();

 private:
  tav_file* file_;
  void* saved_state_;
  uint32_t saved_flags_;
  void* first_block_ = nullptr;
};

// Architecture "unknown" is always accepted; any other goes through the
// library's generic setter.
bool _tav_text_select_machine(tav_file* file, uint32_t arch, uint32_t machine);

// A `read_section_bytes` for formats whose section contents are decoded
// from their records once, on the first request, and kept with the
// section: `decode` fills a buffer of the section's size. Error 5 for a
// range outside the section or a file that is not read.
using section_decoder = bool (*)(tav_file* file, tav_sect* sect, uint8_t* out);
bool _tav_read_decoded_section(tav_file* file, tav_sect* sect, void* buffer, uint64_t offset,
                               uint64_t count, section_decoder decode);

// No file headers come before the records.
uint64_t _tav_text_headers_size(tav_file* file, link_context* info);

// The listing line of a symbol: value and flag letters, the section name
// and the symbol name.
void _tav_text_print_symbol_line(tav_file* file, std::FILE* stream, const tav_sym* sym);

// Room for `count` symbol pointers and the closing empty one.
inline int64_t _tav_symbol_pointer_room(uint64_t count) {
  return static_cast<int64_t>((count + 1) * sizeof(tav_sym*));
}
