// The relocations of one 64-bit MIPS entry applied to relocated contents
// the way the section relocation applies them: one after the other, each
// result the addend of the next, only the last one written.
#pragma once

#include <cstdint>

#include "tav/reloc/reloc.h"

struct link_context;

// The GP address the entries take, when the link has one.
struct mips_chain_gp {
  bool found;
  uint64_t gp;
};

enum class mips_chain_result {
  other_path,  // an entry this path does not take: the generic engine applies it
  done,
  failed,  // reported; the contents are unusable
};

// Applies the entry `relocs[0..2]` (three relocations at one place, as the
// 64-bit reader makes them) to `contents` of `input` for an output that is
// not relocatable. REL entries, entries that need the link's GOT or TLS
// segment and GP-relative ones without a GP are left to the generic engine.
mips_chain_result mips_elf64_apply_entry(link_context* info, tav_file* output, tav_sect* input,
                                         uint8_t* contents, tav_reloc_entry* const* relocs,
                                         const mips_chain_gp& gp);
