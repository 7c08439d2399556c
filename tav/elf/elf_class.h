// One ELF class (32-bit, 64-bit, or 64-bit MIPS with three relocations per
// entry): the sizes of its file records and the operations that read and
// write them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tav/elf/elf_records.h"
#include "tav/base/tav.h"

// Takes bytes of a file into a checksum; the build-id writer's feeder.
using elf_digest_feed = void (*)(const void* bytes, size_t length, void* state);

struct elf_class_sizes {
  uint8_t ehdr_size;
  uint8_t phdr_size;
  uint8_t shdr_size;
  uint8_t rel_size;
  uint8_t rela_size;
  uint8_t sym_size;
  uint8_t dyn_size;
  uint8_t note_header_size;
  uint8_t hash_entry_size;
  uint8_t relocs_per_entry;
  uint8_t arch_bits;
  uint8_t log2_file_align;
  uint8_t elf_class_code;  // ELFCLASS32 or ELFCLASS64
  uint8_t elf_version_code;

  // Writes `count` program headers at the file's position: 0, or -1 once a
  // write is short.
  int (*write_phdrs)(tav_file* file, const elf_segment_header* phdrs, uint32_t count);
  // The ELF header at 0 and the section header table at e_shoff.
  bool (*write_headers)(tav_file* output);
  // Feeds the written object, independent of where its parts were placed.
  bool (*digest_contents)(tav_file* output, elf_digest_feed feed, void* state);
  // Writes one output section's relocations; sets *failed on failure.
  void (*write_relocs)(tav_file* output, tav_sect* sect, bool* failed);
  // False for SHN_XINDEX without an extended-index word.
  bool (*symbol_in)(tav_file* file, const uint8_t* raw, const uint8_t* shndx_raw,
                    elf_symbol_rec* out);
  void (*symbol_out)(tav_file* file, const elf_symbol_rec* sym, uint8_t* raw, uint8_t* shndx_raw);
  bool (*load_relocs)(tav_file* file, tav_sect* sect, tav_sym** symbols, bool dynamic);
  // Number of symbols, or -1.
  int64_t (*load_symtab)(tav_file* file, tav_sym** symbols, bool dynamic);
  void (*dyn_in)(tav_file* file, const uint8_t* raw, elf_dyn_rec* out);
  void (*dyn_out)(tav_file* file, const elf_dyn_rec* dyn, uint8_t* raw);
  // One external entry: `relocs_per_entry` internal records.
  void (*rel_in)(tav_file* file, const uint8_t* raw, elf_reloc_rec* out);
  void (*rel_out)(tav_file* file, const elf_reloc_rec* rel, uint8_t* raw);
  void (*rela_in)(tav_file* file, const uint8_t* raw, elf_reloc_rec* out);
  void (*rela_out)(tav_file* file, const elf_reloc_rec* rel, uint8_t* raw);
};

extern const elf_class_sizes elf32_class_sizes;
extern const elf_class_sizes elf64_class_sizes;
