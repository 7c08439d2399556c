// MIPS relocation recipes: the rows of every MIPS relocation type in both
// ELF classes (64-bit files have a REL and a RELA form of each), and the
// lookups by ELF type, by generic relocation code and by name.
#pragma once

#include <cstdint>

#include "tav/elf/elf_mips_records.h"
#include "tav/reloc/reloc.h"

// MIPS16 types, microMIPS types.
constexpr bool mips16_reloc_p(uint32_t type) {
  return type >= mips_reloc_mips16_first && type <= mips_reloc_mips16_last;
}
constexpr bool micromips_reloc_p(uint32_t type) {
  return type >= mips_reloc_micromips_first && type <= mips_reloc_micromips_last;
}

// The row of an ELF type; unknown or empty types are reported ("unsupported
// relocation type") with error 17. The 32-bit lookup ignores `rela`.
const tav_howto* mips_elf32_howto_for_type(tav_file* file, uint32_t type, bool rela);
const tav_howto* mips_elf64_howto_for_type(tav_file* file, uint32_t type, bool rela);

// The row of a generic relocation code; error 17 when none. `e_flags` is
// the file's header flags: a 64-bit ABI gives TAV_RELOC_CTOR its 8-byte row.
const tav_howto* mips_elf32_howto_for_code(uint32_t code, uint32_t e_flags);
const tav_howto* mips_elf64_howto_by_code(tav_file* file, uint32_t code);

// Case-insensitive; NULL with the error unchanged when no row has the name.
const tav_howto* mips_elf32_howto_by_name(tav_file* file, const char* name);
const tav_howto* mips_elf64_howto_by_name(tav_file* file, const char* name);

// The row of a relocation read from a 32-bit file (type: the low 8 bits
// of r_info). GP-relative relocations against a section symbol take the
// file's GP value as their addend now, while the file is still known.
bool mips_elf32_assign_reloc_recipe(tav_file* file, tav_reloc_entry* entry, uint64_t r_info);
// 64-bit entries carry three types and are read elsewhere: reported, error 17.
bool mips_elf64_refuse_reloc_info(tav_file* file, uint64_t r_info);
