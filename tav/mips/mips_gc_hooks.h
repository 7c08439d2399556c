// MIPS hooks of the sweep of unreferenced sections and of the discard step.
#pragma once

#include "tav/elf/elf_backend.h"
#include "tav/elflink/elf_link_services.h"

// elf_backend_hooks `gc_reloc_target`: vtable relocations keep nothing.
tav_sect* _tav_mips_elf_gc_reloc_target(tav_sect* sect, link_context* info, elf_reloc_rec* rel,
                                        elf_link_sym* entry, elf_symbol_rec* sym);
// elf_backend_hooks `gc_mark_extra`: the generic extras, then every MIPS
// input's .MIPS.abiflags.
bool _tav_mips_elf_gc_retain_abiflags(link_context* info, elf_gc_mark_hook mark);
// elf_backend_hooks `discard_info` of the 32-bit records: marks the .pdr
// entries whose procedure was discarded and shrinks the section; true when
// it changed.
bool _tav_mips_elf_prune_pdr(tav_file* file, reloc_cookie* cookie, link_context* info);
