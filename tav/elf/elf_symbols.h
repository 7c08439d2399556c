// Reading ELF symbol tables: raw symbols with their extended section
// indexes, the canonical symbols of the static and the dynamic table, their
// names, and the symbol slots of the ELF target vectors.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tav/elf/elf_records.h"
#include "tav/base/tav.h"

// The flags of the "COMMON" section made for the common symbols of a file
// that a plugin provided.
inline constexpr uint32_t elf_plugin_common_flags = sf_alloc | sf_common | sf_exclude | sf_keep;

// Symbols [first, first + count) of the table `symtab`, decoded. Buffers
// the caller gives (for the decoded records, the raw bytes, the extended
// indexes) are used in place of new ones; a count of 0 gives `out` back.
// A range outside the table is error 17; a symbol with SHN_XINDEX and no
// word of a matching SHT_SYMTAB_SHNDX section is reported. None on failure;
// records allocated here are freed by the caller with free().
elf_symbol_rec* tav_elf_get_elf_syms(tav_file* file, const elf_section_header* symtab,
                                     uint64_t count, uint64_t first, elf_symbol_rec* out,
                                     uint8_t* raw_buffer, uint8_t* shndx_buffer);

// `load_symtab` of the two classes: the symbols of the static or dynamic
// table as canonical symbols, their pointers and a null in `symbols` when
// given; the count, or -1.
int64_t _tav_elf32_load_symtab(tav_file* file, tav_sym** symbols, bool dynamic);
int64_t _tav_elf64_load_symtab(tav_file* file, tav_sym** symbols, bool dynamic);

// `symbol_table_space` and `dyn_symbol_table_space`: bytes for the pointers
// to every symbol and the closing null. A file without a dynamic table:
// error 5, -1.
int64_t _tav_elf_symtab_bound(tav_file* file);
int64_t _tav_elf_dynsymtab_bound(tav_file* file);
// `read_symbol_table` and `read_dyn_symbol_table`; the count is kept as the
// file's symbol total.
int64_t _tav_elf_read_symtab(tav_file* file, tav_sym** symbols);
int64_t _tav_elf_read_dynsymtab(tav_file* file, tav_sym** symbols);

// The name of `sym` of the table `symtab`; a section symbol without a name
// of its own is named after its section. "(null)" for a name the string
// table does not hold.
const char* tav_elf_name_of_symbol(tav_file* file, const elf_section_header* symtab,
                                   const elf_symbol_rec* sym, tav_sect* sect);
// Whether tav_elf_name_of_symbol would name `sym` without loading a string
// table or reporting a bad offset: a caller that may not need the name can
// then leave it unasked.
bool tav_elf_symbol_name_is_at_hand(const tav_file* file, const elf_section_header* symtab,
                                    const elf_symbol_rec* sym);

// `show_symbol`, `copy_symbol_private` and `is_temporary_label` of the ELF
// vectors; their `symbol_summary` is the generic one.
void _tav_elf_describe_symbol(tav_file* file, std::FILE* stream, tav_sym* sym, uint32_t style);
bool _tav_elf_copy_symbol_private(tav_file* in, tav_sym* in_sym, tav_file* out, tav_sym* out_sym);
bool _tav_elf_local_label_test(tav_file* file, const char* name);

// `symbol_line_info`: not an ELF query; a call stops the program.
[[noreturn]] void* _tav_elf_get_lineno(tav_file* file, tav_sym* sym);
