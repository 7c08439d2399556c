// 64-bit MIPS relocation entries: one external entry carries up to three
// types at one place and becomes three internal relocations.
#pragma once

#include <cstdint>

#include "tav/elf/elf_records.h"
#include "tav/tav.h"

// The external entry in internal form.
struct mips_elf64_rel3 {
  uint64_t r_offset;
  uint32_t r_sym;
  uint8_t r_ssym;
  uint8_t r_type3;
  uint8_t r_type2;
  uint8_t r_type;
  uint64_t r_addend;
};

// Entry bytes (16 for REL, 24 for RELA) to three internal relocations and back.
void mips_elf64_rel_to_internal3(tav_file* file, const uint8_t* raw, elf_reloc_rec* out);
void mips_elf64_rela_to_internal3(tav_file* file, const uint8_t* raw, elf_reloc_rec* out);
void mips_elf64_internal3_to_rel(tav_file* file, const elf_reloc_rec* in, uint8_t* raw);
void mips_elf64_internal3_to_rela(tav_file* file, const elf_reloc_rec* in, uint8_t* raw);
