// Reading and writing an ELF file by position.
#pragma once

#include <cstdint>

#include "tav/elf/elf_records.h"
#include "tav/base/tav.h"
#include "tav/base/tav_alloc.h"

// Seeks to `position` and reads exactly `count` bytes. A position no file
// can reach reads nothing, as past the end of the file: error 18.
bool elf_read_at(tav_file* file, uint64_t position, void* buffer, uint64_t count);
// Reads exactly `count` bytes at the file's position.
bool elf_read_here(tav_file* file, void* buffer, uint64_t count);
// Seeks to `position`; false for a position no file can reach.
bool elf_seek_to(tav_file* file, uint64_t position);
// Writes exactly `count` bytes at the file's position.
bool elf_write_here(tav_file* file, const void* bytes, uint64_t count);
// Seeks to `position` and writes exactly `count` bytes.
bool elf_write_at(tav_file* file, uint64_t position, const void* bytes, uint64_t count);
// A file position plus an offset; all ones when the sum wraps, which no
// file reaches.
constexpr uint64_t elf_offset_plus(uint64_t position, uint64_t offset) {
  return offset > ~uint64_t{0} - position ? ~uint64_t{0} : position + offset;
}
// Whether `count` bytes at `position` lie within the file; error 18 when
// they do not.
bool elf_range_in_file(tav_file* file, uint64_t position, uint64_t count);
// The `count` bytes at `position` in a new heap block, checked against the
// size of the file first so that a size read from the file never makes a
// large block for nothing: too short a file is error 18. None on failure.
tav_heap_ptr<uint8_t> elf_read_block(tav_file* file, uint64_t position, uint64_t count);
// The same bytes, checked the same way, where the file's image holds them;
// read into `keep` otherwise. None on failure.
const uint8_t* elf_block_bytes(tav_file* file, uint64_t position, uint64_t count,
                               tav_heap_ptr<uint8_t>* keep);
// The whole contents of the section of `hdr`, as above.
inline tav_heap_ptr<uint8_t> elf_read_section_block(tav_file* file,
                                                    const elf_section_header& hdr) {
  return elf_read_block(file, hdr.sh_offset, hdr.sh_size);
}
