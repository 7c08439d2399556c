// The special functions that the MIPS recipe rows name for the generic
// relocation engine, and the pending HI16 list they share.
#pragma once

#include <cstdint>

#include "tav/reloc/reloc.h"

// Shares its parameter list with the other special functions below, because a recipe row names its
// function and the engine calls whichever one the row holds. A change to the parameters of one
// therefore has to be made to them all. The outcome comes back as the status, and `message` is the
// place for explanatory text.
tav_reloc_status _tav_mips_elf_apply_generic(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                                             uint8_t* data, tav_sect* input_section,
                                             tav_file* output, const char** message);
// A HI16 field cannot be settled alone: the instruction that uses the low half sign-extends it, so
// the high half must absorb a carry that depends on the low bits. For 0x12348000 the low half
// counts as -0x8000, and the high half has to be 0x1235 rather than 0x1234.
tav_reloc_status _tav_mips_elf_apply_hi16(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                                          uint8_t* data, tav_sect* input_section,
                                          tav_file* output, const char** message);
// Supplies the low half that pending HI16s of the same section wait for, so it has to be applied
// after them.
tav_reloc_status _tav_mips_elf_apply_lo16(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                                          uint8_t* data, tav_sect* input_section,
                                          tav_file* output, const char** message);
// Against a local symbol a GOT16 selects a 64KB page and a following LO16 supplies the rest, so
// the carry rule of HI16 applies to it too. Against a global symbol it stands alone.
tav_reloc_status _tav_mips_elf_apply_got16(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                                           uint8_t* data, tav_sect* input_section,
                                           tav_file* output, const char** message);
// A signed 16-bit field reaches from GP - 0x8000 to GP + 0x7fff, so the result depends on a GP
// value being settled first.
tav_reloc_status mips_elf32_apply_gprel16(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                                          uint8_t* data, tav_sect* input_section,
                                          tav_file* output, const char** message);
tav_reloc_status mips_elf32_apply_mips16_gprel(tav_file* file, tav_reloc_entry* entry,
                                               tav_sym* sym, uint8_t* data,
                                               tav_sect* input_section, tav_file* output,
                                               const char** message);
tav_reloc_status mips_elf32_apply_gprel32(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                                          uint8_t* data, tav_sect* input_section,
                                          tav_file* output, const char** message);
tav_reloc_status mips_elf32_reloc64_low_word(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                                             uint8_t* data, tav_sect* input_section,
                                             tav_file* output, const char** message);
tav_reloc_status mips_elf64_apply_shift6(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                                         uint8_t* data, tav_sect* input_section, tav_file* output,
                                         const char** message);
tav_reloc_status mips_elf64_apply_gprel16(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                                          uint8_t* data, tav_sect* input_section,
                                          tav_file* output, const char** message);
tav_reloc_status mips_elf64_apply_literal(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                                          uint8_t* data, tav_sect* input_section,
                                          tav_file* output, const char** message);
tav_reloc_status mips_elf64_apply_gprel32(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                                          uint8_t* data, tav_sect* input_section,
                                          tav_file* output, const char** message);
tav_reloc_status mips_elf64_apply_mips16_gprel(tav_file* file, tav_reloc_entry* entry,
                                               tav_sym* sym, uint8_t* data,
                                               tav_sect* input_section, tav_file* output,
                                               const char** message);
// Does nothing: the vtable-entry rows carry no field.
tav_reloc_status mips_elf_vtable_entry_noop(tav_file* file, tav_reloc_entry* entry, tav_sym* sym,
                                            uint8_t* data, tav_sect* input_section,
                                            tav_file* output, const char** message);

// The GP value a GP-relative function works with. `message` is set with
// tav_reloc_dangerous.
struct mips_gp_answer {
  // Check this before using `gp`; it decides how the other two members are to be read.
  tav_reloc_status status;
  uint64_t gp;
  const char* message;
};
// Asks about the output file because GP belongs to the linked result, not to the input being
// relocated.
mips_gp_answer mips_elf32_gp_for_reloc(tav_file* output, tav_sym* sym, bool relocatable);
mips_gp_answer mips_elf64_gp_for_reloc(tav_file* output, tav_sym* sym, bool relocatable);

// Takes `sym` before `entry`, the reverse of the special functions, and a plain GP value instead
// of an output file and message. The caller must have settled GP, and dealt with a failed answer,
// before calling; the different signature also keeps it out of the recipe rows.
tav_reloc_status _tav_mips_elf_gprel16_apply(tav_file* file, tav_sym* sym, tav_reloc_entry* entry,
                                             tav_sect* input_section, bool relocatable,
                                             uint8_t* data, uint64_t gp);

// HI16 relocations wait for their LO16 per input section. Ends the
// relocation of `input_section`: HI16s that no LO16 followed are reported
// and dropped, their buffer untouched. Callers of the generic engine call
// it once a section's relocations are done.
void _tav_mips_elf_finish_section_hi16(tav_sect* input_section);
// Pending HI16 relocations, for the tests.
uint32_t _tav_mips_elf_pending_hi16_count();
