// The MIPS fillers of the ELF layer's section and symbol slots: MIPS
// section types and flags by name, the GP value read from and written to
// register-information records, special section indexes, and symbols as
// they enter the link and the output.
#pragma once

#include <cstdint>

#include "tav/elf/elf_mips_records.h"
#include "tav/elf/elf_records.h"
#include "tav/base/tav.h"

struct elf_canon_symbol;
struct elf_link_sym;
struct link_context;

// st_other marks of compressed code.
constexpr bool mips_other_is_mips16(uint8_t other) { return (other & 0xf0) == 0xf0; }
constexpr bool mips_other_is_micromips(uint8_t other) { return (other & 0xc0) == 0x80; }
constexpr bool mips_other_is_compressed(uint8_t other) {
  return mips_other_is_mips16(other) || mips_other_is_micromips(other);
}
constexpr uint8_t mips_other_mark_mips16(uint8_t other) { return other | 0xf0; }
constexpr uint8_t mips_other_mark_micromips(uint8_t other) {
  return static_cast<uint8_t>((other & 0x3f) | 0x80);
}
constexpr bool mips_other_is_pic(uint8_t other) { return (other & 0x3c) == 0x20; }

// The file's IRIX compatibility level; 0 for a file of another back end.
int mips_irix_level(tav_file* file);
// A 64-bit file, or one whose e_flags has n32.
bool mips_file_is_newabi(const tav_file* file);
// ".MIPS.options" in new-ABI files, ".options" in others.
const char* mips_options_section_name(const tav_file* file);

// The two shared pseudo sections of small and allocated commons.
tav_sect* mips_scommon_section();
tav_sect* mips_acommon_section();

void _tav_mips_elf_map_special_shndx(tav_file* file, elf_canon_symbol* sym);
bool _tav_mips_elf_is_irix_style(tav_file* output);
bool _tav_mips_elf_vet_section_header(tav_file* output, elf_section_header* hdr);
bool _tav_mips_elf_make_section_from_header(tav_file* file, elf_section_header* hdr,
                                            const char* name, uint32_t index);
bool _tav_mips_elf_derive_section_header(tav_file* output, elf_section_header* hdr,
                                         tav_sect* sect);
bool _tav_mips_elf_shndx_for_special_section(tav_file* file, tav_sect* sect, uint32_t* index);
bool _tav_mips_elf_filter_input_symbol(link_context* info, tav_file* file, elf_symbol_rec* sym,
                                       const char** name, uint32_t* flags, tav_sect** sect,
                                       uint64_t* value);
int _tav_mips_elf_adjust_output_symbol(link_context* info, const char* name, elf_symbol_rec* sym,
                                       tav_sect* input_sect, elf_link_sym* entry);
uint32_t _tav_mips_elf_frame_addr_bytes(tav_file* file, tav_sect* sect);
