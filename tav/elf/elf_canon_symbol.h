// The library symbol of an ELF file, with the ELF symbol it was read from
// or will be written as.
#pragma once

#include <cstdint>

#include "tav/elf/elf_records.h"
#include "tav/base/tav.h"

struct elf_canon_symbol {
  tav_sym base;
  elf_symbol_rec elf_sym;
  void* backend_word;
  uint16_t version;  // bit 15 hidden, bits 0-14 the version number
};

// `new_symbol_record` of the ELF vectors: an empty symbol of the file.
tav_sym* _tav_elf_new_symbol(tav_file* file);

// The ELF symbol of a symbol that an ELF file owns, none for any other.
elf_symbol_rec* elf_symbol_of(const tav_sym* sym);

// `select_machine` of the ELF vectors: the back end's architecture, or any
// for a back end of no architecture.
bool _tav_elf_set_machine(tav_file* output, uint32_t arch, uint32_t machine);
