// The symbol table of an ELF object written without the ELF final link,
// made from the file's own symbol list, and the symbol services the
// relocation writers and the back ends use.
#pragma once

#include <cstdint>

#include "tav/elf/elf_records.h"
#include "tav/base/tav.h"

struct link_context;
struct strtab_builder;

bool elf_symbol_is_global(tav_file* file, const tav_sym* sym);
bool elf_section_symbol_dropped(tav_file* file, const tav_sym* sym);
// The symbol's 1-based index in the written table; -1 with a message when
// it has none.
int32_t _tav_elf_output_symbol_index(tav_file* file, tav_sym** slot);

// Numbers the symbol list, locals first with a section symbol per section,
// and fills .symtab (and .symtab_shndx) in memory. The name builder comes
// back settled in *names, for the caller to write and free.
bool elf_build_output_symtab(tav_file* file, strtab_builder** names);

// Single input symbols, read once into 32 slots by index.
struct local_symbol_cache {
  tav_file* file;
  int32_t indexes[32];
  elf_symbol_rec symbols[32];
};
const elf_symbol_rec* tav_elf_cached_local_symbol(local_symbol_cache* cache, tav_file* file,
                                                  uint32_t index);

// Keeps the global symbols that a regular object or the script did not
// define; a null follows the last one kept.
uint32_t _tav_elf_import_symbol_filter(tav_file* file, link_context* link, tav_sym** symbols,
                                       uint32_t count);
