// Short MIPS operations of the back-end records: indirect-symbol folding,
// st_other merging, the optional-symbol test, .pdr entries of discarded
// functions, the 64-bit PLT slot address, common indexes, and the constants
// of compact unwind tables.
#pragma once

#include <cstdint>

#include "tav/elf/elf_records.h"
#include "tav/mips/mips_section_records.h"
#include "tav/base/tav.h"

struct elf_link_sym;
struct link_context;
struct tav_reloc_entry;

void _tav_mips_elf_fold_indirect_symbol(link_context* info, elf_link_sym* target,
                                        elf_link_sym* indirect);
void _tav_mips_elf_combine_sym_other(elf_link_sym* entry, const elf_symbol_rec* sym,
                                     bool is_definition, bool from_shared);
bool _tav_mips_elf_sym_is_optional(elf_link_sym* entry);
bool _tav_mips_elf_section_not_code(tav_sect* sect);
bool _tav_mips_elf_pdr_relocs_ignorable(tav_sect* sect);
// Writes a pruned .pdr without its removed entries; false for any other
// section, which the generic writer takes.
bool _tav_mips_elf_emit_pdr_contents(tav_file* output, link_context* info, tav_sect* sect,
                                     uint8_t* contents);
uint64_t _tav_mips_elf_plt_slot_value(uint64_t index, const tav_sect* plt,
                                      const tav_reloc_entry* rel);
bool _tav_mips_elf_common_index_test(const elf_symbol_rec* sym);
uint32_t _tav_mips_elf_compact_frame_ptr_encoding(link_context* info);
uint32_t _tav_mips_elf_compact_frame_no_unwind_op(link_context* info);
// elf_backend_hooks `post_process_header`: EI_ABIVERSION for PLT and
// copy-relocation outputs and the odd-single FP ABIs.
bool _tav_mips_elf_stamp_abi_version(tav_file* output, link_context* info);
// target_vector `write_section_bytes`: a copy of what is written to an
// options section is kept for the GP value.
bool _tav_mips_elf_put_section_contents(tav_file* file, tav_sect* sect, const void* bytes,
                                        uint64_t offset, uint64_t count);
// The file's ABI-flags record when it was read, else none.
const mips_abiflags* _tav_mips_elf_abiflags_record(const tav_file* file);

// One byte per 32-byte .pdr entry: 1 marks an entry that is removed.
inline constexpr uint64_t mips_pdr_entry_size = 32;
