// Converters between ELF file bytes of each class and the internal records,
// in the header byte order of the file's target. In a back end that sign-
// extends addresses, the 32-bit class widens e_entry, sh_addr, p_vaddr,
// p_paddr and st_value as signed values.
#pragma once

#include <cstdint>

#include "tav/elf/elf_class.h"
#include "tav/elf/elf_records.h"
#include "tav/base/tav.h"

// ---------------------------------------------------------------------------
// 32-bit class.

void tav_elf32_decode_file_header(tav_file* file, const uint8_t* raw, elf_file_header* out);
// e_phnum is written as at most 0xffff, e_shnum from 0xff00 as 0 and
// e_shstrndx from 0xff00 as 0xffff; section header 0 carries the true values.
void tav_elf32_encode_file_header(tav_file* file, const elf_file_header* hdr, uint8_t* raw);
void tav_elf32_decode_section_header(tav_file* file, const uint8_t* raw, elf_section_header* out);
void tav_elf32_encode_section_header(tav_file* file, const elf_section_header* hdr, uint8_t* raw);
void tav_elf32_decode_segment_header(tav_file* file, const uint8_t* raw, elf_segment_header* out);
// p_paddr is written as 0 for back ends that want it so.
void tav_elf32_encode_segment_header(tav_file* file, const elf_segment_header* hdr, uint8_t* raw);
// SHN_XINDEX takes the extended-index word; false when there is none.
bool tav_elf32_decode_symbol(tav_file* file, const uint8_t* raw, const uint8_t* shndx_raw,
                             elf_symbol_rec* out);
// An index that does not fit in 16 bits goes to the extended-index word,
// which must then be given.
void tav_elf32_swap_symbol_out(tav_file* file, const elf_symbol_rec* sym, uint8_t* raw,
                               uint8_t* shndx_raw);
void tav_elf32_decode_rel(tav_file* file, const uint8_t* raw, elf_reloc_rec* out);
void tav_elf32_decode_rela(tav_file* file, const uint8_t* raw, elf_reloc_rec* out);
void tav_elf32_encode_rel(tav_file* file, const elf_reloc_rec* rel, uint8_t* raw);
void tav_elf32_encode_rela(tav_file* file, const elf_reloc_rec* rel, uint8_t* raw);
void tav_elf32_decode_dyn(tav_file* file, const uint8_t* raw, elf_dyn_rec* out);
void tav_elf32_encode_dyn(tav_file* file, const elf_dyn_rec* dyn, uint8_t* raw);
int _tav_elf32_emit_phdrs(tav_file* file, const elf_segment_header* phdrs, uint32_t count);
bool _tav_elf32_emit_headers(tav_file* output);
bool _tav_elf32_digest_contents(tav_file* output, elf_digest_feed feed, void* state);

// ---------------------------------------------------------------------------
// 64-bit class.

void tav_elf64_decode_file_header(tav_file* file, const uint8_t* raw, elf_file_header* out);
void tav_elf64_encode_file_header(tav_file* file, const elf_file_header* hdr, uint8_t* raw);
void tav_elf64_decode_section_header(tav_file* file, const uint8_t* raw, elf_section_header* out);
void tav_elf64_encode_section_header(tav_file* file, const elf_section_header* hdr, uint8_t* raw);
void tav_elf64_decode_segment_header(tav_file* file, const uint8_t* raw, elf_segment_header* out);
void tav_elf64_encode_segment_header(tav_file* file, const elf_segment_header* hdr, uint8_t* raw);
bool tav_elf64_decode_symbol(tav_file* file, const uint8_t* raw, const uint8_t* shndx_raw,
                             elf_symbol_rec* out);
void tav_elf64_swap_symbol_out(tav_file* file, const elf_symbol_rec* sym, uint8_t* raw,
                               uint8_t* shndx_raw);
void tav_elf64_decode_rel(tav_file* file, const uint8_t* raw, elf_reloc_rec* out);
void tav_elf64_decode_rela(tav_file* file, const uint8_t* raw, elf_reloc_rec* out);
void tav_elf64_encode_rel(tav_file* file, const elf_reloc_rec* rel, uint8_t* raw);
void tav_elf64_encode_rela(tav_file* file, const elf_reloc_rec* rel, uint8_t* raw);
void tav_elf64_decode_dyn(tav_file* file, const uint8_t* raw, elf_dyn_rec* out);
void tav_elf64_encode_dyn(tav_file* file, const elf_dyn_rec* dyn, uint8_t* raw);
int _tav_elf64_emit_phdrs(tav_file* file, const elf_segment_header* phdrs, uint32_t count);
bool _tav_elf64_emit_headers(tav_file* output);
bool _tav_elf64_digest_contents(tav_file* output, elf_digest_feed feed, void* state);
