// Symbol versions of dynamic objects: the five version records in their
// file and internal forms, the reader of an input's definition and
// requirement sections, and the version text of a symbol.
#pragma once

#include <cstdint>

#include "tav/base/tav.h"

// ---------------------------------------------------------------------------
// File forms: the same in both classes, in the file's byte order. Every
// aux and next field is a byte offset from the record that holds it; a next
// of 0 ends its chain.

inline constexpr uint32_t elf_verdef_size = 20;
inline constexpr uint32_t elf_verdaux_size = 8;
inline constexpr uint32_t elf_verneed_size = 16;
inline constexpr uint32_t elf_vernaux_size = 16;
inline constexpr uint32_t elf_versym_size = 2;

// A version index: bit 15 hides the version, bits 0-14 number it.
inline constexpr uint16_t elf_versym_hidden = 0x8000;
inline constexpr uint16_t elf_versym_number_mask = 0x7fff;
// vd_flags of the definition that names the file itself.
inline constexpr uint16_t elf_verdef_base = 1;

// ---------------------------------------------------------------------------
// Internal forms, in the file's arena.

struct elf_verdaux_rec {
  uint32_t vda_name;
  uint32_t vda_next;
  const char* name;
  elf_verdaux_rec* next;
};

struct elf_verdef_rec {
  uint16_t vd_version;
  uint16_t vd_flags;
  uint16_t vd_ndx;
  uint16_t vd_cnt;
  uint32_t vd_hash;
  uint32_t vd_aux;
  uint32_t vd_next;
  tav_file* owner;
  const char* name;  // of the first name record; none without names
  elf_verdef_rec* next;
  elf_verdaux_rec* names;
  // The ELF linker's: the version index by which the output's `.kiv.version`
  // refers to this definition, less one; 0 when it does not.
  uint32_t export_ref;
};

struct elf_vernaux_rec {
  uint32_t vna_hash;
  uint16_t vna_flags;
  uint16_t vna_other;
  uint32_t vna_name;
  uint32_t vna_next;
  const char* name;
  elf_vernaux_rec* next;
};

struct elf_verref_rec {
  uint16_t vn_version;
  uint16_t vn_cnt;
  uint32_t vn_file;
  uint32_t vn_aux;
  uint32_t vn_next;
  tav_file* owner;
  const char* file_name;
  elf_vernaux_rec* entries;
  elf_verref_rec* next;
};

// ---------------------------------------------------------------------------
// Converters of single records. The decoders fill only the record's file
// fields; the encoders write exactly the record's size.

void _tav_elf_decode_verdef(tav_file* file, const uint8_t* raw, elf_verdef_rec* out);
void _tav_elf_encode_verdef(tav_file* file, const elf_verdef_rec* rec, uint8_t* raw);
void _tav_elf_decode_verdaux(tav_file* file, const uint8_t* raw, elf_verdaux_rec* out);
void _tav_elf_encode_verdaux(tav_file* file, const elf_verdaux_rec* rec, uint8_t* raw);
void _tav_elf_decode_verneed(tav_file* file, const uint8_t* raw, elf_verref_rec* out);
void _tav_elf_encode_verneed(tav_file* file, const elf_verref_rec* rec, uint8_t* raw);
void _tav_elf_decode_vernaux(tav_file* file, const uint8_t* raw, elf_vernaux_rec* out);
void _tav_elf_encode_vernaux(tav_file* file, const elf_vernaux_rec* rec, uint8_t* raw);
void _tav_elf_decode_versym(tav_file* file, const uint8_t* raw, uint16_t* out);
void _tav_elf_encode_versym(tav_file* file, const uint16_t* index, uint8_t* raw);

// ---------------------------------------------------------------------------
// Reading an input's version sections into `verdef_table` and `verref_list`
// of its ELF data. With `make_default`, the table also gets a last element
// made up for the file, named after its needed-library name. Invalid
// contents report, set error 17 and leave no table or list; I/O and memory
// failures leave none without a message.
bool _tav_elf_load_version_tables(tav_file* file, bool make_default);

// `symbol_version_text`: the version of a symbol read from the dynamic
// table: none when the file keeps no versions, "" for an unnamed one,
// "Base" for the base version. *hidden gets bit 15 of its index.
const char* _tav_elf_symbol_version_text(tav_file* file, tav_sym* sym, bool* hidden);
