// The VxWorks variant of the 32-bit MIPS back end: its PLT and GOT entry
// forms with the relocations its loader resolves itself, the GOT-table
// symbols __GOTT_BASE__ and __GOTT_INDEX__, and its TLS dynamic tags.
#pragma once

#include <array>
#include <cstdint>

#include "tav/elf/elf_records.h"
#include "tav/base/tav.h"

struct elf_link_sym;
struct link_context;

// TLS tags of the VxWorks loader.
inline constexpr uint64_t DT_VX_TLS_DATA_START = 0x60000010;
inline constexpr uint64_t DT_VX_TLS_DATA_SIZE = 0x60000011;
inline constexpr uint64_t DT_VX_TLS_VARS_START = 0x60000012;
inline constexpr uint64_t DT_VX_TLS_VARS_SIZE = 0x60000013;
inline constexpr uint64_t DT_VX_TLS_DATA_ALIGN = 0x60000015;

inline constexpr uint64_t vxworks_plt_header_bytes = 24;
inline constexpr uint64_t vxworks_exec_plt_entry_bytes = 32;
inline constexpr uint64_t vxworks_shared_plt_entry_bytes = 8;
// `.rela.plt.unloaded`: two relocations for the header, three per entry.
inline constexpr uint64_t vxworks_unloaded_header_relocs = 2;
inline constexpr uint64_t vxworks_unloaded_relocs_per_entry = 3;

// "__GOTT_BASE__" or "__GOTT_INDEX__", after the target's leading symbol
// character when it has one.
bool vxworks_elf_is_gott_name(const tav_file* file, const char* name);

// `input_symbol_hook`: GOT-table symbols are weak in position-independent
// output and in shared libraries.
bool vxworks_elf_mark_gott_input_symbol(link_context* info, tav_file* file, elf_symbol_rec* sym,
                                        const char** name, uint32_t* flags, tav_sect** sect,
                                        uint64_t* value);
// `before_symbol_output`: one left undefined weak is written as global.
int vxworks_elf_mark_gott_output_symbol(link_context* info, const char* name, elf_symbol_rec* sym,
                                        tav_sect* sect, elf_link_sym* entry);

// The value of a TLS tag from `.tls_data` or `.tls_vars`; false for a tag
// that is not one of them.
bool vxworks_elf_finish_dynamic_tag(tav_file* output, elf_dyn_rec* dyn);

// Links the unloaded PLT relocations to `.symtab` and to `.plt`.
void vxworks_elf_link_unloaded_relocs(tav_file* output);
// `after_write`: the MIPS final write processing, then that link.
void mips_elf32_vxworks_final_write(tav_file* output, bool made_by_link);

// PLT header, `got` the address of _GLOBAL_OFFSET_TABLE_ (executables only).
std::array<uint32_t, 6> vxworks_plt_header_words(bool shared, uint64_t got);

// What one PLT entry writes: its words, its `.got.plt` slot's relocation
// in `.rela.plt`, and in executables its three unloaded relocations.
struct vxworks_plt_entry {
  std::array<uint32_t, 8> words;
  uint32_t word_count;
  elf_reloc_rec jump_slot;
  std::array<elf_reloc_rec, 3> unloaded;
};

// Where one entry lies and what it refers to.
struct vxworks_plt_place {
  bool shared;
  uint64_t plt_address;  // the output address of `.plt`
  uint64_t offset;       // of the entry in `.plt`
  uint64_t gotplt_address;
  uint64_t gotplt_index;
  uint64_t got_offset;  // of the `.got.plt` slot from _GLOBAL_OFFSET_TABLE_
  uint64_t plt_sym_index;  // .symtab indexes of _PROCEDURE_LINKAGE_TABLE_
  uint64_t got_sym_index;  // and _GLOBAL_OFFSET_TABLE_
  uint64_t dyn_index;      // the symbol's .dynsym index
};

vxworks_plt_entry vxworks_make_plt_entry(const vxworks_plt_place& place);

// The header's two unloaded relocations.
std::array<elf_reloc_rec, 2> vxworks_unloaded_header_relocs_of(uint64_t plt_address,
                                                                uint64_t got_sym_index);

// Byte offset of an entry's first unloaded relocation.
constexpr uint64_t vxworks_unloaded_entry_offset(uint64_t gotplt_index) {
  return 12 * (vxworks_unloaded_header_relocs + vxworks_unloaded_relocs_per_entry * gotplt_index);
}

// Every entry's three unloaded relocations in `bytes` (after the header's
// two) take the current symbol indexes, keeping their offsets and addends;
// a partial group at the end is left alone.
void vxworks_reindex_unloaded_relocs(tav_file* output, uint8_t* bytes, uint64_t size,
                                     uint64_t plt_sym_index, uint64_t got_sym_index);

// ---------------------------------------------------------------------------
// Dynamic sections of a link whose table is the MIPS one.

// After the generic PLT and copy sections: the unloaded PLT relocations of
// an output that is not position-independent (`*unloaded`, else none), and
// _GLOBAL_OFFSET_TABLE_ and _PROCEDURE_LINKAGE_TABLE_ kept for the output.
bool vxworks_elf_make_dynamic_sections(tav_file* holder, link_context* info,
                                       tav_sect** unloaded);

// Adds to `.dynamic` the TLS tags the output's `.tls_data` and `.tls_vars`
// ask for, each with value 0 until finished.
bool vxworks_elf_add_dynamic_tags(tav_file* output, link_context* info);

// Slot 29's work on one symbol given `got_index`, the byte index of its
// entry in the primary GOT's global area (read only when it has one): the
// PLT entry with its `.got.plt` slot and relocations, the GOT entry and its
// dynamic relocation, the copy relocation, and the ISA bit of the written
// value. A missing section or one without room for what it must hold is an
// internal error that fails the symbol.
bool vxworks_elf_complete_symbol(tav_file* output, link_context* info, elf_link_sym* entry,
                                 elf_symbol_rec* sym, uint64_t got_index);

// elf_backend_hooks `complete_dynamic_symbol` of the VxWorks record: the
// above with the symbol's primary global GOT index.
bool _tav_mips_elf_vxworks_complete_dynamic_symbol(tav_file* output, link_context* info,
                                                   elf_link_sym* entry, elf_symbol_rec* sym);

// The PLT header when `.plt` has contents; an executable's header
// relocations, and every entry's unloaded relocations renumbered.
bool vxworks_elf_finish_plt_header(tav_file* output, link_context* info);

// Slot 52: in executables and shared libraries, relocations against symbols
// that only a shared library defines, in a section placed in the output,
// are made against that output section's symbol; then the default copy.
bool vxworks_elf_rewrite_emitted_relocs(tav_file* output, tav_sect* input_sect,
                                        elf_section_header* input_rel_hdr, elf_reloc_rec* relocs,
                                        elf_link_sym** entries);
