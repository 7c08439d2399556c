// The MIPS dynamic sections before layout: making them with their symbols,
// deciding for each dynamic symbol between a lazy-binding stub, a PLT entry
// and a copy relocation, and sizing the PLT, `.got.plt`, `.MIPS.stubs`, the
// GOT and the dynamic relocations, with the MIPS dynamic tags.
#pragma once

#include <cstdint>

#include "tav/elf/elf_mips_records.h"
#include "tav/mips/mips_link_data.h"

// elf_backend_hooks `make_dynamic_sections`.
bool _tav_mips_elf_build_dynamic_sections(tav_file* holder, link_context* info);
// elf_backend_hooks `place_dynamic_symbol`.
bool _tav_mips_elf_settle_dynamic_symbol(link_context* info, elf_link_sym* entry);
// elf_backend_hooks `size_dynamic_contents`.
bool _tav_mips_elf_lay_out_dynamic_sections(tav_file* output, link_context* info);

// The default dynamic linker of an output: by its ABI.
const char* mips_elf_default_interpreter(const tav_file* output);

// Link-table walk callbacks; `data` is a mips_stub_walk.
bool mips_elf_reserve_sym_dynrels_cb(link_sym* entry, void* data);
bool mips_elf_place_plt_entry_cb(link_sym* entry, void* data);
bool mips_elf_place_lazy_stub_cb(link_sym* entry, void* data);
