// "--relax" on microMIPS code: LUI/ADDIU pairs become one instruction,
// branches their compact or 16-bit forms and JAL becomes JALS, and the bytes
// freed are deleted with the relocations and symbols after them moved.
#pragma once

#include <cstdint>

#include "tav/elf/elf_records.h"
#include "tav/base/tav.h"

struct elf_link_sym;
struct link_context;

// One section as a pass edits it: its contents and relocations, the local
// symbols of its file and the link entries of the file's global symbols, all
// in memory and changed in place.
struct micromips_relax_view {
  tav_file* file;
  tav_sect* sect;
  uint8_t* contents;  // sect->byte_size bytes
  elf_reloc_rec* relocs;
  uint64_t reloc_count;
  // Symbol indexes below local_count; in an unsorted table all symbols,
  // of which those of local binding are the locals.
  elf_symbol_rec* locals;
  uint64_t local_count;
  bool unsorted;
  elf_link_sym** globals;  // symbol index - first_global
  uint64_t first_global;
  uint64_t global_count;
  bool insn32;  // only 32-bit instructions may be made
};

// One walk over the section's relocations; true when bytes were deleted.
bool mips_micromips_relax_pass(const micromips_relax_view& view);

// Deletes `count` bytes at section offset `at`: the contents after them move
// down, the section shrinks, and relocations and symbols after them move
// down; a symbol whose extent covers them shrinks.
void mips_micromips_delete_bytes(const micromips_relax_view& view, uint64_t at, uint64_t count);

// `relax_one_section` of the 32-bit MIPS vectors: one pass over a code
// section of a final link; when bytes were deleted its contents,
// relocations and the file's local symbols stay cached for the next pass
// and the final link, and *again is set. False when they cannot be read.
bool _tav_mips_elf_shrink_micromips_code(tav_file* file, tav_sect* sect, link_context* info,
                                         bool* again);
