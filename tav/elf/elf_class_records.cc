// The three ELF class records.
#include "tav/elf/elf_class.h"
#include "tav/elf/elf_reloc_write.h"
#include "tav/elf/elf_relocs.h"
#include "tav/elf/elf_swap.h"
#include "tav/elf/elf_symbols.h"
#include "tav/mips/mips_elf64_relocs.h"

namespace {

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

constexpr elf_class_sizes elf64_sizes = {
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

// One external entry of the 64-bit MIPS form holds three relocations; its
// relocation converters belong to the MIPS back end.
constexpr elf_class_sizes elf64_mips_sizes = [] {
  elf_class_sizes c = elf64_sizes;
  c.relocs_per_entry = 3;
  c.write_relocs = mips_elf64_emit_reloc_section;
  c.load_relocs = mips_elf64_load_relocs;
  c.rel_in = mips_elf64_rel_to_internal3;
  c.rel_out = mips_elf64_internal3_to_rel;
  c.rela_in = mips_elf64_rela_to_internal3;
  c.rela_out = mips_elf64_internal3_to_rela;
  return c;
}();

}  // namespace

constinit const elf_class_sizes elf32_class_sizes = elf32_sizes;
constinit const elf_class_sizes elf64_class_sizes = elf64_sizes;
constinit const elf_class_sizes elf64_mips_class_sizes = elf64_mips_sizes;
