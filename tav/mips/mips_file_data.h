// The ELF data of a MIPS file (data id 19): the ELF layer's record and what
// the MIPS back end keeps beside it.
#pragma once

#include "tav/elf/elf_file_data.h"
#include "tav/mips/mips_section_records.h"

struct mips_got_record;

inline constexpr uint32_t mips_elf_data_id = 19;

struct mips_file_data {
  elf_file_data elf;  // first: the ELF layer sees a MIPS file's data as its own
  mips_abiflags abiflags;
  bool abiflags_valid;
  // The inputs whose floating-point and MSA ABIs the output took first.
  tav_file* fp_abi_source;
  tav_file* msa_abi_source;
  // This input's GOT needs; after GOT layout the GOT it uses.
  mips_got_record* got;
  void* mdebug_line_state;
  // MIPS16 stubs of local symbols by symbol index, made on first use.
  tav_sect** local_fn_stubs;
  tav_sect** local_call_stubs;
  // Pseudo sections standing for the text and data of an IRIX-style shared
  // library, and their section symbols.
  tav_sym* dyn_data_sym;
  tav_sym* dyn_text_sym;
  tav_sect* dyn_data_sect;
  tav_sect* dyn_text_sect;
};

// The MIPS data of a MIPS ELF file, none for any other file.
mips_file_data* mips_elf_tdata(const tav_file* file);
