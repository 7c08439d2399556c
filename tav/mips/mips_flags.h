// Processor and ABI flags: the fields of e_flags, the ABI-flags record that
// an input states or that is inferred from its e_flags, and the merge of
// every input's flags, attributes and record into the output.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tav/elf/elf_mips_records.h"
#include "tav/mips/mips_section_records.h"
#include "tav/base/tav.h"

struct link_context;

// The kiv-vendor object attributes.
inline constexpr uint32_t mips_attr_fp_abi = 4;
inline constexpr uint32_t mips_attr_msa_abi = 8;

// MIPS machine number of an e_flags word.
uint32_t _tav_mips_elf_machine_from_flags(uint32_t e_flags);

// Whether machine `ext` is `base` or builds on it.
bool mips_mach_extends(uint32_t base, uint32_t ext);
bool mips_eflags_32bit(uint32_t e_flags);
// ISA extension code of a machine (0 for none), and the machine of a code.
uint32_t mips_isa_ext_of_machine(uint32_t machine);
uint32_t mips_machine_of_isa_ext(uint32_t isa_ext);
uint32_t _tav_mips_elf_isa_ext_of_machine(const tav_file* file);
// Raises the record's ISA level and extension to the file's.
void _tav_mips_elf_isa_from_flags(tav_file* file, mips_abiflags* record);
// The record a file without ".MIPS.abiflags" stands for.
void _tav_mips_elf_abiflags_from_eflags(tav_file* file, mips_abiflags* out);
// The compiler option of an FP ABI code, none for an unknown code.
const char* _tav_mips_elf_fp_abi_option(uint32_t fp_abi);

bool _tav_mips_elf_store_eflags(tav_file* file, uint32_t flags);
// Prints e_flags and a valid ABI-flags record, each field by its name.
bool _tav_mips_elf_dump_private_flags(tav_file* file, std::FILE* stream);
bool _tav_mips_elf_combine_input_flags(tav_file* input, link_context* info);

// Name of a MIPS dynamic tag, the empty text for another tag.
const char* _tav_mips_elf_name_of_dyn_tag(uint64_t tag);
