// The MIPS dynamic sections before layout: making them with their symbols,
// deciding for each dynamic symbol between a lazy-binding stub, a PLT entry
// and a copy relocation, and sizing the PLT, `.got.plt`, `.MIPS.stubs`, the
// GOT and the dynamic relocations, with the MIPS dynamic tags.
#pragma once

#include <cstdint>

#include "tav/mips/mips_link_data.h"

inline constexpr uint64_t DT_MIPS_RLD_VERSION = 0x70000001;
inline constexpr uint64_t DT_MIPS_TIME_STAMP = 0x70000002;
inline constexpr uint64_t DT_MIPS_ICHECKSUM = 0x70000003;
inline constexpr uint64_t DT_MIPS_IVERSION = 0x70000004;
inline constexpr uint64_t DT_MIPS_FLAGS = 0x70000005;
inline constexpr uint64_t DT_MIPS_BASE_ADDRESS = 0x70000006;
inline constexpr uint64_t DT_MIPS_LOCAL_GOTNO = 0x7000000a;
inline constexpr uint64_t DT_MIPS_SYMTABNO = 0x70000011;
inline constexpr uint64_t DT_MIPS_UNREFEXTNO = 0x70000012;
inline constexpr uint64_t DT_MIPS_GOTSYM = 0x70000013;
inline constexpr uint64_t DT_MIPS_HIPAGENO = 0x70000014;
inline constexpr uint64_t DT_MIPS_RLD_MAP = 0x70000016;
inline constexpr uint64_t DT_MIPS_OPTIONS = 0x70000029;
inline constexpr uint64_t DT_MIPS_PLTGOT = 0x70000032;
inline constexpr uint64_t DT_MIPS_RLD_MAP_REL = 0x70000035;

inline constexpr uint64_t RHF_NOTPOT = 2;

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
