// The ELF data of a MIPS file (data id 19): the ELF layer's record and what
// the MIPS back end keeps beside it.
#pragma once

#include "tav/elf/elf_file_data.h"
#include "tav/mips/mips_section_records.h"

inline constexpr uint32_t mips_elf_data_id = 19;

struct mips_file_data {
  elf_file_data elf;  // first: the ELF layer sees a MIPS file's data as its own
  mips_abiflags abiflags;
  bool abiflags_valid;
  // The inputs whose floating-point and MSA ABIs the output took first.
  tav_file* fp_abi_source;
  tav_file* msa_abi_source;
};

// The MIPS data of a MIPS ELF file, none for any other file.
mips_file_data* mips_elf_tdata(const tav_file* file);
