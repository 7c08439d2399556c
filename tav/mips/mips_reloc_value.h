// The value of one MIPS relocation during a final link, from the symbol,
// addend, place, GP and GOT inputs that the section walk has gathered, with
// the overflow and alignment results; the reports of those results; and the
// addend adjustment of a relocatable link.
#pragma once

#include <cstdint>

#include "tav/reloc/reloc.h"

struct link_context;

// GOT services the value needs; the GOT itself is the link's.
struct mips_got_queries {
  void* got;
  // The GOT offset of the local entry for `value`, asked as relocation
  // type `as_type` (R_MIPS_GOT16 or R_MIPS_GOT_PAGE); all ones
  // when there is none.
  uint64_t (*local_entry_offset)(void* got, uint64_t value, uint32_t as_type);
  // Makes the dynamic relocation of an R_MIPS_32, R_MIPS_REL32 or R_MIPS_64
  // and adjusts `value` to what the field then holds; false when it fails.
  bool (*make_dynamic_reloc)(void* got, uint64_t* value);
};

struct mips_reloc_inputs {
  uint32_t r_type;
  const tav_howto* row;
  uint64_t S;
  uint64_t A;
  uint64_t P;
  uint64_t GP;
  uint64_t GP0;
  uint64_t G;  // GOT offset, for the types that have one
  uint64_t tls_base;  // the TLS segment's address
  bool has_tls_segment;
  uint64_t sym_section_out_offset;  // the output offset of the symbol's section
  bool checked;           // local, or not an undefined weak global
  bool cross_mode;
  bool gp_disp;
  bool was_local;
  bool local;             // no link symbol, or the GOT treats it as local
  bool section_symbol;
  bool use_saved;         // the result is the next relocation's addend
  bool resolves_locally;  // the link symbol binds within the output
  bool vxworks;
  bool dynamic;           // an R_MIPS_32/REL32/64 that becomes a dynamic relocation
  const mips_got_queries* got;
};

struct mips_reloc_value {
  tav_reloc_status status;  // ok, overflow, out of range, continue or not supported
  uint64_t value;
};

mips_reloc_value mips_elf_calculate_relocation(const mips_reloc_inputs& in);

// Whether a jump or branch changes ISA mode.
bool mips_reloc_cross_mode(uint32_t r_type, bool target_is_mips16, bool target_is_micromips,
                           bool relocatable, bool undefined_weak);

// What the section walk does after a status of the calculation.
enum class mips_status_action {
  next,        // go to the next relocation
  write,       // write the value
  write_zero,  // write 0 in place of the value
  fail,        // the section fails
};

// Reports a non-ok status at `r_offset` of `section`: overflow (the small-
// data hint once per link through `gp_overflow_noted`), misalignment, and
// out-of-range results that no message names.
mips_status_action mips_elf_report_reloc_status(link_context* ctx, tav_reloc_status status,
                                                const tav_howto* row, bool cross_mode,
                                                bool use_saved, const char* sym_name,
                                                tav_file* input, tav_sect* section,
                                                uint64_t r_offset, bool* gp_overflow_noted);

// The in-place field value of a REL relocation in a relocatable link:
// `A` (the field's addend) plus `r_addend`, brought to the field's form.
uint64_t mips_elf_relocatable_field(const tav_howto* row, uint64_t A, uint64_t r_addend);

// R_MIPS_64 of an old-ABI output: the 32-bit value and its sign word, the
// low word first in the byte order's place. `r_offset` is where the 8-byte
// field starts.
void mips_elf_write_split_r64(const tav_file* input, uint8_t* contents, uint64_t r_offset,
                              uint64_t value);
