// Contents of one MIPS input section with its relocations applied through
// the library's relocation engine: for the debug readers and for outputs
// that are not MIPS ELF.
#pragma once

#include <cstdint>

#include "tav/base/tav.h"

struct link_context;
struct link_order_item;

// `relocated_section_bytes` of the MIPS vectors: the contents of the piece's
// section in `buffer` (a new heap buffer when none is given), every
// relocation applied or, with `relocatable`, adjusted and appended to the
// output section's relocations. Problems with single relocations go to the
// link's callbacks; none after a failed read or a relocation that cannot be
// applied at all.
uint8_t* _tav_elf_mips_get_relocated_section_contents(tav_file* output, link_context* info,
                                                      link_order_item* piece, uint8_t* buffer,
                                                      bool relocatable, tav_sym** symbols);
