// The MIPS part of the section sweep and of the discard step: vtable
// relocations keep nothing alive, the ABI-flags, register-information and
// options records are always kept, and .pdr entries of discarded functions
// are pruned.
#pragma once

#include "tav/elf/elf_backend.h"

struct reloc_cookie;

// elf_backend_hooks `gc_reloc_target`.
tav_sect* _tav_mips_elf_gc_reloc_target(tav_sect* sect, link_context* info, elf_reloc_rec* rel,
                                        elf_link_sym* entry, elf_symbol_rec* sym);
// elf_backend_hooks `gc_mark_extra`.
bool _tav_mips_elf_gc_retain_abiflags(link_context* info, elf_gc_mark_hook mark);
// elf_backend_hooks `discard_info` of the 32-bit records: marks the .pdr
// entries whose functions went away and shrinks the section by them.
bool _tav_mips_elf_prune_pdr(tav_file* file, reloc_cookie* cookie, link_context* info);
