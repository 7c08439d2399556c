// Library sections of an ELF input, made from its section headers or, for
// a core file, from its program headers; the ELF data that new sections
// get and that input sections hand to the output sections of a link.
#pragma once

#include <cstdint>

#include "tav/elf/elf_records.h"
#include "tav/base/tav.h"

struct link_context;

// The section made from header [index]; none for an index at or beyond the
// section count. Reserved indexes are not translated.
tav_sect* tav_elf_section_of_index(tav_file* file, uint32_t index);

// Turns header [index] into a library section or a file-level table
// (symbols, strings, relocations, versions); false rejects the file.
bool tav_elf_load_section_header(tav_file* file, uint32_t index);
// `section_from_header` of the generic back ends: a section for the header
// with its flags, addresses and alignment. A header that already has a
// section gives true at once.
bool _tav_elf_build_section_from_header(tav_file* file, elf_section_header* hdr, const char* name,
                                        uint32_t index);

// Sections from the program header `phdr` of a core file; a note segment's
// notes go to the note reader.
bool tav_elf_load_segment_sections(tav_file* file, elf_segment_header* phdr, uint32_t index);
// `section_from_segment` of every back end: base + index ("a"/"b" when the
// segment has both file contents and more memory).
bool _tav_elf_build_section_from_segment(tav_file* file, elf_segment_header* phdr, uint32_t index,
                                         const char* base_name);

// `on_new_section` of the ELF vectors: the section's zeroed ELF data and,
// for sections the program makes, the type and flags of a special name.
bool _tav_elf_init_new_section(tav_file* file, tav_sect* sect);
// `init_section_private`: what an input section hands its output section
// when it first reaches it; `link` is none outside a link.
bool _tav_elf_init_section_private(tav_file* in, tav_sect* in_sect, tav_file* out,
                                   tav_sect* out_sect, link_context* link);
// `copy_section_private`.
bool _tav_elf_copy_section_private(tav_file* in, tav_sect* in_sect, tav_file* out,
                                   tav_sect* out_sect);

// SHT_NOBITS for a section that is only allocated, else SHT_PROGBITS.
uint32_t elf_type_for_flags(uint32_t sect_flags);
// ".zdebug_info" -> ".debug_info" and back, in the file's arena; none when
// the arena fails.
char* elf_unzdebug_name(tav_file* file, const char* name);
char* elf_zdebug_name(tav_file* file, const char* name);
