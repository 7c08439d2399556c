// What relocation asks of a laid-out MIPS GOT: offsets from GP, the GP of
// an input that uses a secondary GOT, new local entries handed out from the
// room the layout reserved, and filled TLS slots.
#pragma once

#include <cstdint>

#include "tav/mips/mips_link_data.h"

// Bytes between the output's GP and the GP an input's GOT is reached by:
// 0 for an input without a GOT record.
uint64_t mips_elf_input_gp_adjust(tav_file* output, tav_file* input);
// The GP-relative offset of GOT byte `index` as `input` reaches it.
uint64_t mips_elf_got_offset_from_index(link_context* info, tav_file* output, tav_file* input,
                                        uint64_t index);
// The offset of the symbol's .got.plt slot from _GLOBAL_OFFSET_TABLE_.
uint64_t mips_elf_gotplt_offset(link_context* info, mips_link_sym* sym);

// The local entry holding `value` (or the TLS entry of the relocation's
// symbol); none, with error 17, when the reserved room is used up.
mips_got_slot* mips_elf_local_got_entry(tav_file* output, link_context* info, tav_file* input,
                                        uint64_t value, uint64_t sym_index, mips_link_sym* sym,
                                        uint32_t r_type);
// Its byte index, all ones for none; a TLS entry has its slots filled.
uint64_t mips_elf_local_got_index(tav_file* output, tav_file* input, link_context* info,
                                  uint64_t value, uint64_t sym_index, mips_link_sym* sym,
                                  uint32_t r_type);
// The entry of a global symbol in the input's GOT; none when it is missing.
mips_got_slot* mips_elf_global_got_entry(tav_file* input, mips_link_sym* sym, uint32_t r_type);

// Fills a TLS entry's slots once, with their dynamic relocations when the
// output needs them; `value` is all ones for a symbol defined nowhere.
bool mips_elf_initialize_tls_slots(tav_file* output, link_context* info, mips_got_slot* entry,
                                   mips_link_sym* sym, uint64_t value);

// Writes a GOT word of the output's size at byte `index`; false, with error
// 17, outside the GOT's contents.
bool mips_elf_put_got_word(tav_file* output, tav_sect* got, uint64_t index, uint64_t value);
