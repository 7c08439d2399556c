// zlib-compressed sections: the "ZLIB" magic header and the ELF compression
// header, inflating on read, compressing an output's sections, and reading a
// section's whole contents whatever its compression state.
#pragma once

#include <cstdint>

#include "tav/base/tav.h"

// `zip_state` of a section.
enum tav_zip_state : uint32_t {
  zip_plain = 0,           // contents as stored
  zip_in_memory = 1,       // `mem_contents` holds the final contents, `byte_size` bytes
  zip_inflate_on_read = 2, // `packed_size` compressed bytes in the file, `byte_size` inflated
  zip_invalid = 3,
};

// "ZLIB", then the inflated size as a 64-bit big-endian value.
struct zlib_magic_header {
  char magic[4];
  uint8_t inflated_size_be[8];
};
static_assert(sizeof(zlib_magic_header) == 12);

inline constexpr uint32_t zlib_magic_header_size = sizeof(zlib_magic_header);
inline constexpr uint32_t elf32_compression_header_size = 12;
inline constexpr uint32_t elf64_compression_header_size = 24;
inline constexpr uint32_t elf_compress_zlib = 1;  // ch_type
inline constexpr uint64_t elf_shf_compressed = 0x800;

// Inflates one or more zlib streams stored back to back; true only when they
// fill `out` exactly. Never reads or writes outside the two buffers.
bool tav_inflate_contents(const uint8_t* data, uint64_t data_size, uint8_t* out, uint64_t out_size);

// Size of the ELF compression header that the section carries (with a
// section: its ELF flags say compressed) or that the file writes (without:
// the file has ff_elf_compress_header): 12 or 24 by the ELF class, 0 for
// the magic form and for files of other formats. The ELF layer answers.
uint32_t tav_compression_header_size(tav_file* file, tav_sect* sect);

// An ELF compression header of `header_size` bytes (12: 32-bit fields,
// 24: 64-bit fields) in the file's data byte order: valid only for zlib data
// aligned as the section is; then *inflated_size = ch_size.
bool _tav_parse_elf_compression_header(tav_file* file, const uint8_t* bytes, uint32_t header_size,
                                       const tav_sect* sect, uint64_t* inflated_size);
// Writes that header for the section's `byte_size` and alignment.
void _tav_store_elf_compression_header(tav_file* file, uint8_t* bytes, uint32_t header_size,
                                       const tav_sect* sect);
// Writes the "ZLIB" header for that inflated size.
void _tav_store_zlib_magic_header(uint8_t* bytes, uint64_t inflated_size);

// The section's ELF compression header, when it has one and it is valid.
bool tav_read_elf_compression_header(tav_file* file, const uint8_t* bytes, tav_sect* sect,
                                     uint64_t* inflated_size);
// Writes the output header form in front of the zlib data in `buffer`, for
// the section's `byte_size`, and sets the section's compressed ELF flag for
// the ELF form or clears it for the magic form. Only ELF files are changed;
// the file must compress its sections. The ELF layer answers.
void tav_update_compression_header(tav_file* file, uint8_t* buffer, tav_sect* sect);

// Whether the stored contents begin with a compression header. *header_size
// gets the ELF header size (0 for the magic form, -1 for an invalid ELF
// header) and *inflated_size the size after inflation (`byte_size` when the
// header gives none).
bool tav_is_section_compressed_with_header(tav_file* file, tav_sect* sect, int* header_size,
                                           uint64_t* inflated_size);
bool tav_section_is_zipped(tav_file* file, tav_sect* sect);

// Makes a compressed input section inflate on read. Error 3 for an unknown
// header, 5 when the section cannot be taken so.
bool tav_init_section_decompress_status(tav_file* file, tav_sect* sect);

// The whole contents, inflated when needed, into *buffer or, when that is
// NULL, a new heap buffer stored there; *buffer is NULL for an empty section.
bool tav_get_full_section_contents(tav_file* file, tav_sect* sect, uint8_t** buffer);

// Compresses (or, for contents already compressed, re-frames or inflates)
// `contents`, a heap buffer that the call takes over in every case. The
// section's `mem_contents` then holds the result. Returns the size that was
// passed in, the inflated size, or 0 on failure.
uint64_t tav_compress_section_contents(tav_file* file, tav_sect* sect, uint8_t* contents,
                                       uint64_t size);
bool tav_prepare_section_compression(tav_file* file, tav_sect* sect);
bool tav_compress_output_section(tav_file* file, tav_sect* sect, uint8_t* contents);

void tav_set_section_memory_contents(tav_sect* sect, uint8_t* buffer);
