// The ELF final link: writes every input section's relocated contents, the
// relocations kept for the output, the symbol table with its strings and
// the linker-made sections, once layout is finished. The headers follow
// when the output is closed.
#pragma once

#include <cstdint>

#include "tav/elflink/elf_link_table.h"

struct elf_reloc_data;
struct strtab_builder;

// One call's state; the input-file step, the symbol writer and the back
// end's symbol hooks receive it.
struct elf_final_link_state {
  link_context* link;
  tav_file* output;
  strtab_builder* sym_strtab;
  tav_sect* hash_section;    // the holder's .hash, none without dynamic sections
  tav_sect* versym_section;  // the holder's .kiv.version, likewise
  uint8_t* contents_buf;
  uint8_t* ext_relocs_buf;
  elf_reloc_rec* int_relocs_buf;
  uint8_t* ext_syms_buf;
  uint8_t* ext_shndx_buf;
  elf_symbol_rec* int_syms_buf;
  int32_t* sym_indices;     // .symtab index of each local symbol of the current input, -1 none
  tav_sect** sym_sections;  // the section of each local symbol, none when it has none
  bool shndx_needed;        // the output needs an extended section-index table
  uint32_t* out_shndx_buf;  // one word per output symbol once the symbols are written
  uint32_t file_sym_count;  // STT_FILE symbols written so far
};

bool tav_elf_final_link(tav_file* output, link_context* info);

// Relocating and copying one input file, once, at its first section met.
bool elf_link_input_tav(elf_final_link_state* state, tav_file* input);
// elf_backend_hooks slot 65 default: what relocations against a section the
// link discarded do.
uint32_t elf_link_default_discard_action(tav_sect* sect);
inline constexpr uint32_t elf_discard_complain = 1;  // report the reference
inline constexpr uint32_t elf_discard_pretend = 2;   // use the kept copy
// elf_backend_hooks slot 52 default: the input section's relocations, as
// rewritten for the output, go into the output's relocation section of
// their entry size.
bool elf_link_copy_output_relocs(tav_file* output, tav_sect* input_sect,
                                 elf_section_header* input_rel_hdr, elf_reloc_rec* relocs,
                                 elf_link_sym** entries);
// Link-table walk callback (data: the output): a symbol in a merged
// section moves to where its bytes now are.
bool elf_link_merge_sym_value(link_sym* entry, void* output);

// ---------------------------------------------------------------------------
// Output symbols and relocations.

// 0 failure, 1 staged, 2 dropped by the back end.
int elf_link_stage_symbol(elf_final_link_state* state, const char* name, elf_symbol_rec* sym,
                          tav_sect* section, elf_link_sym* entry);

struct elf_output_sym_pass {
  bool failed;
  bool local_pass;     // the symbols forced local; otherwise the others
  bool file_sym_done;  // the FILE symbol before the forced-local symbols is staged
  elf_final_link_state* state;
};
// Link-table walk callback; the data is an elf_output_sym_pass.
bool elf_link_output_extsym(link_sym* entry, void* pass);

// Whether a loaded shared library satisfies the versioned reference with
// its base or first version. *failed (with a message) for a library whose
// contents contradict the table.
bool elf_link_check_versioned_symbol(link_context* info, const elf_backend_hooks* backend,
                                     elf_link_sym* entry, bool* failed);
// False after "too many sections" (error 15), for a dynamic symbol whose
// section index lies in the reserved range.
bool elf_link_report_too_many_sections(tav_file* output);
constexpr bool elf_dynsym_shndx_reserved(uint32_t shndx) {
  return shndx >= 0xff00 && shndx <= 0xfffffeff;
}
// Puts the final .symtab indexes of global symbols into one relocation
// record of an output section and, when asked, sorts it by offset, keeping
// the order of equal offsets.
bool elf_link_adjust_relocs(tav_file* output, tav_sect* sect, elf_reloc_data* record, bool sort,
                            link_context* info);
// Room for the relocations counted in the record, and their symbol list.
bool elf_link_size_reloc_section(tav_file* output, elf_reloc_data* record);
// Sort key of an SHF_LINK_ORDER piece: the address of the section its
// section describes.
uint64_t elf_link_order_key(const link_order_item* piece);
// Frees the call's buffers, the staging array and the relocation symbol
// lists left.
void elf_final_link_release(tav_file* output, elf_final_link_state* state);
// The --out-implib file of the link; false after "failed to generate import
// library".
bool elf_link_write_import_library(tav_file* output, link_context* info);
// Appends one relocation at reloc_total of the section's contents.
void elf_append_rela(tav_file* output, tav_sect* sect, const elf_reloc_rec* rel);
void elf_append_rel(tav_file* output, tav_sect* sect, const elf_reloc_rec* rel);
