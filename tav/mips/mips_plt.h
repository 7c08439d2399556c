// The code the MIPS dynamic sections hold: PLT headers and entries in their
// MIPS, microMIPS and MIPS16 forms, lazy-binding stubs, and their sizes.
// Builders take the addresses already computed; range checks are the
// callers'.
#pragma once

#include <array>
#include <cstdint>

#include "tav/elf/elf_mips_records.h"
#include "tav/base/tav.h"

// A run of 16- and 32-bit instruction units in the order they are stored.
struct mips_code {
  std::array<uint32_t, 16> units{};
  std::array<uint8_t, 16> widths{};  // bytes: 2 or 4
  uint32_t count = 0;

  void half(uint32_t v) { add(v & 0xffff, 2); }
  void word(uint32_t v) { add(v, 4); }
  uint64_t bytes() const;

 private:
  void add(uint32_t v, uint8_t width);
};

// Stores the units in the output's byte order.
void mips_code_store(const tav_file* output, const mips_code& code, uint8_t* dst);

constexpr uint32_t mips_hi16(uint64_t address) {
  return static_cast<uint32_t>(((address + 0x8000) >> 16) & 0xffff);
}
constexpr uint32_t mips_lo16(uint64_t address) { return static_cast<uint32_t>(address & 0xffff); }

// Whether an ADDIUPC offset reaches: a signed 25-bit byte offset.
constexpr bool mips_addiupc_reaches(int64_t offset) {
  return static_cast<uint64_t>(offset) + 0x1000000 < 0x2000000;
}

// Loads interlock unless the output is MIPS I other than the R3900.
constexpr bool mips_loads_interlock(uint32_t e_flags) {
  return (e_flags & EF_MIPS_ARCH) != 0 || (e_flags & EF_MIPS_MACH) == EF_MIPS_MACH_R3900;
}

// ---------------------------------------------------------------------------
// Sizes.

struct mips_plt_shape {
  bool vxworks;
  bool shared;
  bool newabi;     // 64-bit or n32 output
  bool micromips;  // the output's e_flags carry the microMIPS ASE
  bool insn32;
};
// `compressed_header`: a microMIPS header, used without standard entries.
uint64_t mips_plt_header_size(const mips_plt_shape& s, bool compressed_header);
uint64_t mips_plt_mips_entry_size(const mips_plt_shape& s);
// 0 where the output has no compressed entries.
uint64_t mips_plt_comp_entry_size(const mips_plt_shape& s);
// `large`: more than 65536 dynamic symbols.
uint64_t mips_lazy_stub_size(bool large, bool micromips, bool insn32);

// ---------------------------------------------------------------------------
// Code. `gotplt` is the address of `.got.plt` (headers) or of the entry's
// slot in it (entries); `offset` an ADDIUPC offset already checked.

enum class mips_plt_abi : uint8_t { o32, n32, n64 };

mips_code mips_plt_header_code(mips_plt_abi abi, uint64_t gotplt);
mips_code mips_plt_micromips_header_code(int64_t offset);
mips_code mips_plt_micromips_insn32_header_code(uint64_t gotplt);

mips_code mips_plt_entry_code(uint64_t gotplt, bool elf64, bool r6, bool loads_interlock);
mips_code mips_plt_micromips_entry_code(int64_t offset);
mips_code mips_plt_micromips_insn32_entry_code(uint64_t gotplt);
mips_code mips_plt_mips16_entry_code(uint64_t gotplt);

// The stub that loads the symbol's dynamic index and calls the resolver.
mips_code mips_lazy_stub_code(uint64_t dyn_index, bool elf64, bool large, bool micromips,
                              bool insn32);
