// The per-target MIPS hooks: accepting a recognised object, the IRIX
// compatibility level, the symbol tests, and the relocation-recipe hooks of
// the target vectors and back-end records.
#pragma once

#include <cstdint>

#include "tav/elf/elf_records.h"
#include "tav/reloc/reloc.h"

struct elf_link_sym;

bool mips_elf32_accept_object(tav_file* file);
bool mips_elf64_accept_object(tav_file* file);

// 0 none, 1 for elf32-littlemips and elf32-bigmips files, 2 for
// elf64-littlemips and elf64-bigmips files.
int mips_elf32_irix_level(tav_file* file);
int mips_elf64_irix_level(tav_file* file);

bool mips_elf32_local_label_test(tav_file* file, const char* name);
// target_vector `is_reserved_symbol`: the ELF local-label forms.
bool _tav_mips_elf_special_sym_by_name(tav_file* file, tav_sym* sym);
bool mips_elf32_symbol_goes_global(tav_file* file, const tav_sym* sym);
// back-end slot `adjust_symbol_flags` of the 32-bit records: `_gp_disp`
// is a GP-relative pseudo symbol that stays out of the dynamic symbols.
bool mips_elf32_hide_gp_disp(link_context* info, elf_link_sym* entry);

const tav_howto* mips_elf32_howto_by_code(tav_file* file, uint32_t code);
bool mips_elf32_set_reloc_howto(tav_file* file, tav_reloc_entry* rel, const elf_reloc_rec* entry);
bool mips_elf32_set_reloc_howto_rel(tav_file* file, tav_reloc_entry* rel,
                                    const elf_reloc_rec* entry);
bool mips_elf64_reject_reloc_info(tav_file* file, tav_reloc_entry* rel, const elf_reloc_rec* entry);
