// MIPS16 stubs from the compiler, kept or discarded by how their functions
// are called, and la25 stubs that load a PIC function's address into $25
// for non-PIC callers.
#pragma once

#include <cstdint>

#include "tav/mips/mips_link_data.h"

struct mips_stub_walk {
  link_context* info;
  tav_file* output;
  bool error;
};

bool _tav_mips_elf_prepare_la25_stubs(link_context* info, mips_stub_section_maker maker);
// Per-symbol work of the early sizing walk; a link-table walk callback
// whose data is a mips_stub_walk.
bool mips_elf_decide_sym_stubs_cb(link_sym* entry, void* walk);
// elf_backend_hooks `size_sections_early`.
bool _tav_mips_elf_early_size_sections(tav_file* output, link_context* info);

struct mips_la25_target {
  tav_sect* sect;
  uint64_t offset;
};
mips_la25_target mips_elf_la25_target(const mips_la25_stub_rec* stub);
bool mips_elf_add_stub_symbol(link_context* info, mips_link_sym* sym, const char* prefix,
                              tav_sect* sect, uint64_t value, uint64_t size);
// Writes every la25 stub into its section's contents.
bool mips_elf_write_la25_stubs(link_context* info, tav_file* output);

// Bytes of the two stub forms.
inline constexpr uint64_t mips_la25_intro_size = 8;
inline constexpr uint64_t mips_la25_trampoline_size = 16;
