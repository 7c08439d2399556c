// The records of ".reginfo", ".MIPS.options" and ".MIPS.abiflags" and their
// conversions between file bytes (in the file's header byte order) and the
// internal form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tav/base/tav.h"

struct mips_elf32_reginfo {
  uint32_t ri_gprmask;
  uint32_t ri_cprmask[4];
  uint32_t ri_gp_value;
};
inline constexpr uint32_t mips_elf32_reginfo_size = 24;

struct mips_elf64_reginfo {
  uint32_t ri_gprmask;
  uint32_t ri_pad;
  uint32_t ri_cprmask[4];
  uint64_t ri_gp_value;
};
inline constexpr uint32_t mips_elf64_reginfo_size = 32;

struct mips_elf_options_header {
  uint8_t kind;  // 1: register information
  uint8_t size;  // of the whole record, header included
  uint16_t section;
  uint32_t info;
};
inline constexpr uint32_t mips_elf_options_header_size = 8;
inline constexpr uint8_t mips_option_reginfo = 1;

struct mips_abiflags {
  uint16_t version;
  uint8_t isa_level;
  uint8_t isa_rev;
  uint8_t gpr_size;
  uint8_t cpr1_size;
  uint8_t cpr2_size;
  uint8_t fp_abi;
  uint32_t isa_ext;
  uint32_t ases;
  uint32_t flags1;
  uint32_t flags2;
};
inline constexpr uint32_t mips_abiflags_size = 24;

void _tav_mips_elf32_reginfo_in(const tav_file* file, const uint8_t* raw, mips_elf32_reginfo* out);
void _tav_mips_elf32_reginfo_out(const tav_file* file, const mips_elf32_reginfo* in, uint8_t* raw);
void _tav_mips_elf64_reginfo_in(const tav_file* file, const uint8_t* raw, mips_elf64_reginfo* out);
void _tav_mips_elf64_reginfo_out(const tav_file* file, const mips_elf64_reginfo* in, uint8_t* raw);
void _tav_mips_elf_options_header_in(const tav_file* file, const uint8_t* raw,
                                     mips_elf_options_header* out);
void _tav_mips_elf_options_header_out(const tav_file* file, const mips_elf_options_header* in,
                                      uint8_t* raw);
void _tav_mips_elf_abiflags_in(const tav_file* file, const uint8_t* raw, mips_abiflags* out);
void _tav_mips_elf_abiflags_out(const tav_file* file, const mips_abiflags* in, uint8_t* raw);

// The ABI-flags record of a ".MIPS.abiflags" section's contents; none, with
// "%pB: .MIPS.abiflags section too small" and error 17, when the section is
// shorter than a record.
std::optional<mips_abiflags> mips_elf_read_abiflags(tav_file* file,
                                                    std::span<const uint8_t> contents);

// The ".MIPS.options" record at `offset` of the section's contents, none at
// the end. A record whose size is below a header or runs past the section
// ends the walk with "%pB: corrupt .MIPS.options section: record at %#I64x"
// and error 17; `*bad` tells the two ends apart.
std::optional<mips_elf_options_header> mips_elf_options_record_at(tav_file* file,
                                                                  std::span<const uint8_t> contents,
                                                                  uint64_t offset, bool* bad);
