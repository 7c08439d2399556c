// The segment map of an ELF output: the program headers it will carry,
// each with the output sections it covers, given by a script's PHDRS or
// built from the sections; and the size of the program-header table.
#pragma once

#include <cstdint>

#include "tav/elf/elf_file_data.h"
#include "tav/base/tav.h"

struct link_context;

// The printable name of a segment type, none for types without one.
const char* elf_segment_type_name(uint32_t p_type);

// A zeroed record with room for `count` section pointers, from the file's
// arena; none when it runs out.
elf_segment_map* elf_new_segment_record(tav_file* file, uint64_t count);

// The estimated bytes of the program-header table; `link` may be none.
uint64_t get_program_header_size(tav_file* file, link_context* link);
// SIZEOF_HEADERS: the ELF header and the program-header table.
uint64_t _tav_elf_header_bytes(tav_file* file, link_context* link);
// Builds the map when there is none, tidies it, lets the back end adjust
// it and sets the program-header size. `link` may be none.
bool _tav_elf_build_segment_map(tav_file* file, link_context* link);

// qsort order of output sections: LMA, VMA, loaded first, size.
int elf_section_layout_order(const void* a, const void* b);
// A PT_LOAD record for sorted[from..to-1]; the first run may take the headers.
elf_segment_map* elf_make_load_segment(tav_file* file, tav_sect** sorted, uint32_t from,
                                       uint32_t to, bool headers);
