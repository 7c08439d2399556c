// ELF relocation sections as the library's canonical relocations: reading
// the REL and RELA tables of sections and the dynamic relocation tables,
// the relocation slots of the ELF target vectors, and the corrections that
// the ELF linker and the back ends apply to relocations into merged
// sections.
#pragma once

#include <cstdint>

#include "tav/elf/elf_records.h"
#include "tav/reloc/reloc.h"
#include "tav/base/tav.h"

struct link_context;

// `load_relocs` of the two classes: the relocations of `sect` as its
// `in_relocs`, against `symbols` (the dynamic symbols, for a section that
// is itself a dynamic relocation table, with `dynamic`). True at once when
// they were read before.
bool _tav_elf32_load_relocs(tav_file* file, tav_sect* sect, tav_sym** symbols, bool dynamic);
bool _tav_elf64_load_relocs(tav_file* file, tav_sect* sect, tav_sym** symbols, bool dynamic);

// The `count` entries of the table `hdr` into `out`. A symbol index past the
// symbols is reported and takes the absolute section's symbol.
bool _tav_elf32_read_reloc_section(tav_file* file, tav_sect* sect, const elf_section_header* hdr,
                                   uint64_t count, tav_reloc_entry* out, tav_sym** symbols,
                                   bool dynamic);
bool _tav_elf64_read_reloc_section(tav_file* file, tav_sect* sect, const elf_section_header* hdr,
                                   uint64_t count, tav_reloc_entry* out, tav_sym** symbols,
                                   bool dynamic);

// `reloc_table_space`, `read_reloc_table`: room for the pointers to a
// section's relocations and the closing null; the pointers, read through
// the class's `load_relocs`.
int64_t _tav_elf_reloc_bound(tav_file* file, tav_sect* sect);
int64_t _tav_elf_read_section_relocs(tav_file* file, tav_sect* sect, tav_reloc_entry** relocs,
                                     tav_sym** symbols);
// `dyn_reloc_table_space`, `read_dyn_reloc_table`: the same over every
// relocation table of the dynamic symbols. A file without a dynamic
// symbol table: error 5, -1.
int64_t _tav_elf_dynreloc_bound(tav_file* file);
int64_t _tav_elf_read_dynrelocs(tav_file* file, tav_reloc_entry** relocs, tav_sym** symbols);

// The value of a local symbol in a section that may have been merged, with
// a RELA addend against a merged section symbol moved to where its bytes
// now lie; `*sect` may become the section that holds them.
uint64_t _tav_elf_fix_merged_rela_locals(tav_file* output, const elf_symbol_rec* sym,
                                         tav_sect** sect, elf_reloc_rec* rel);
// For REL: st_value + addend, placed in a merged section's output.
uint64_t _tav_elf_fix_merged_rel_locals(tav_file* output, const elf_symbol_rec* sym,
                                        tav_sect** sect, uint64_t addend);

// A special function recipes may name: in a relocatable link, a relocation
// against a non-section symbol only moves with its section.
tav_reloc_status tav_elf_generic_reloc(tav_file* file, tav_reloc_entry* rel, tav_sym* sym,
                                       uint8_t* data, tav_sect* input_section, tav_file* output,
                                       const char** message);
// The recipe hook of a back end that has none; a call stops the program.
[[noreturn]] bool _tav_elf_no_info_to_howto(tav_file* file, tav_reloc_entry* rel,
                                            const elf_reloc_rec* entry);
