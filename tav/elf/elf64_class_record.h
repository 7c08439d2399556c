// The contents of the 64-bit ELF class record, from which a back end may
// make a class record of its own.
#pragma once

#include "tav/elf/elf_class.h"
#include "tav/elf/elf_reloc_write.h"
#include "tav/elf/elf_relocs.h"
#include "tav/elf/elf_swap.h"
#include "tav/elf/elf_symbols.h"

// Gathers the sizes of the 64-bit ELF file structures and the routines that read and write them in
// one constant table. Entry sizes are in bytes as stored in the file: a rela entry is a rel entry
// with an 8-byte addend, so 24 against 16. The file alignment is an exponent, where 3 means 8
// bytes.
inline constexpr elf_class_sizes elf64_class_record = {
    .ehdr_size = 64,
    .phdr_size = 56,
    .shdr_size = 64,
    .rel_size = 16,
    .rela_size = 24,
    .sym_size = 24,
    .dyn_size = 16,
    .note_header_size = 13,
    .hash_entry_size = 4,
    .relocs_per_entry = 1,
    .arch_bits = 64,
    .log2_file_align = 3,
    .elf_class_code = ELFCLASS64,
    .elf_version_code = EV_CURRENT,
    .write_phdrs = _tav_elf64_emit_phdrs,
    .write_headers = _tav_elf64_emit_headers,
    .digest_contents = _tav_elf64_digest_contents,
    .write_relocs = tav_elf64_write_relocs,
    .symbol_in = tav_elf64_decode_symbol,
    .symbol_out = tav_elf64_swap_symbol_out,
    .load_relocs = _tav_elf64_load_relocs,
    .load_symtab = _tav_elf64_load_symtab,
    .dyn_in = tav_elf64_decode_dyn,
    .dyn_out = tav_elf64_encode_dyn,
    .rel_in = tav_elf64_decode_rel,
    .rel_out = tav_elf64_encode_rel,
    .rela_in = tav_elf64_decode_rela,
    .rela_out = tav_elf64_encode_rela,
};
