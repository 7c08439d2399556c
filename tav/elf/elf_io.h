// Reading and writing an ELF file by position.
#pragma once

#include <cstdint>

#include "tav/tav.h"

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
