// File positions of an ELF output and writing it: the ELF header fields,
// section offsets for relocatable files and for files with segments, the
// program headers, the symbol and string tables, and the final write.
#pragma once

#include <cstdint>

#include "tav/elf/elf_records.h"
#include "tav/base/tav.h"

struct link_context;

inline constexpr uint64_t elf_unplaced = ~uint64_t{0};

// Runs once per output; `link` is none when the file is written without a link.
bool _tav_elf_layout_file(tav_file* output, link_context* link);
// Places the header at `offset` (rounded up to its alignment with `align`)
// and gives the offset after it.
uint64_t _tav_elf_place_at_file_offset(elf_section_header* hdr, uint64_t offset, bool align);
// A string table's header: no address, links or entries, aligned to 1.
void elf_string_table_header(elf_section_header* hdr, uint64_t flags);
bool _tav_elf_write_object(tav_file* output);
bool _tav_elf_write_core(tav_file* output);
bool _tav_elf_set_section_contents(tav_file* output, tav_sect* sect, const void* bytes,
                                   uint64_t offset, uint64_t count);
// Frees the contents that sections compressed on output still hold when the
// output is closed without being written.
void _tav_elf_release_held_contents(tav_file* output);
