// What is particular to the generic ELF targets, and the small fillers of
// back-end and vector slots that every ELF target may use.
#pragma once

#include <cstdint>

#include "tav/elf/elf_records.h"
#include "tav/reloc/reloc.h"
#include "tav/base/tav.h"

struct elf_segment_header;
struct link_context;

extern const tav_howto tav_elf32_generic_howto;
extern const tav_howto tav_elf64_generic_howto;

bool _tav_elf32_generic_howto(tav_file* file, tav_reloc_entry* rel, const elf_reloc_rec* entry);
bool _tav_elf32_generic_howto_rel(tav_file* file, tav_reloc_entry* rel, const elf_reloc_rec* entry);
bool _tav_elf64_generic_howto(tav_file* file, tav_reloc_entry* rel, const elf_reloc_rec* entry);
bool _tav_elf64_generic_howto_rel(tav_file* file, tav_reloc_entry* rel, const elf_reloc_rec* entry);

bool _tav_elf_set_osabi_byte(tav_file* output, link_context* link);
bool _tav_elf_type_is_function(uint32_t type);
uint64_t _tav_elf_function_symbol_extent(tav_sym* sym, tav_sect* sect, uint64_t* start);
uint32_t _tav_elf_false_hook(link_context* link, tav_sect* sect, const elf_reloc_rec* rel);
// The "@plt" symbols of an executable or shared library: their count, or
// -1; *out is one block of records and names, or none.
int64_t _tav_elf_plt_synthetic_symbols(tav_file* file, int64_t symbol_count, tav_sym** symbols,
                                       int64_t dynamic_count, tav_sym** dynamic_symbols,
                                       tav_sym** out);
tav_reloc_status _tav_elf_vtable_reloc_ok(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                                          uint8_t* contents, tav_sect* input_section,
                                          tav_file* output, const char** message);

int64_t tav_elf_segment_headers_size(tav_file* file);
int64_t tav_elf_copy_segment_headers(tav_file* file, elf_segment_header* buffer);
tav_file* tav_elf_image_from_memory(tav_file* templ, uint64_t header_address, uint64_t size,
                                    uint64_t* load_base,
                                    int (*read)(uint64_t address, uint8_t* buffer, uint64_t length));
