// The two ELF class records.
#include "tav/elf/elf64_class_record.h"
#include "tav/elf/elf_class.h"
#include "tav/elf/elf_reloc_write.h"
#include "tav/elf/elf_relocs.h"
#include "tav/elf/elf_swap.h"
#include "tav/elf/elf_symbols.h"

namespace {

// The sizes are byte counts of records as they lie in the file, not of the structs in memory:
// rel_size 8 is two 4-byte words, and rela_size 12 adds a 4-byte addend. log2_file_align is a
// power, so 2 means 1 << 2 = 4 bytes.
constexpr elf_class_sizes elf32_sizes = {
    .ehdr_size = 52,
    .phdr_size = 32,
    .shdr_size = 40,
    .rel_size = 8,
    .rela_size = 12,
    .sym_size = 16,
    .dyn_size = 8,
    .note_header_size = 13,
    .hash_entry_size = 4,
    .relocs_per_entry = 1,
    .arch_bits = 32,
    .log2_file_align = 2,
    .elf_class_code = ELFCLASS32,
    .elf_version_code = EV_CURRENT,
    .write_phdrs = _tav_elf32_emit_phdrs,
    .write_headers = _tav_elf32_emit_headers,
    .digest_contents = _tav_elf32_digest_contents,
    .write_relocs = tav_elf32_write_relocs,
    .symbol_in = tav_elf32_decode_symbol,
    .symbol_out = tav_elf32_swap_symbol_out,
    .load_relocs = _tav_elf32_load_relocs,
    .load_symtab = _tav_elf32_load_symtab,
    .dyn_in = tav_elf32_decode_dyn,
    .dyn_out = tav_elf32_encode_dyn,
    .rel_in = tav_elf32_decode_rel,
    .rel_out = tav_elf32_encode_rel,
    .rela_in = tav_elf32_decode_rela,
    .rela_out = tav_elf32_encode_rela,
};

}  // namespace

// constinit fixes the record at compile time, so other static initialisers may read it in any
// order.
constinit const elf_class_sizes elf32_class_sizes = elf32_sizes;
// The source must stay a constant expression, or this line stops compiling.
constinit const elf_class_sizes elf64_class_sizes = elf64_class_record;
