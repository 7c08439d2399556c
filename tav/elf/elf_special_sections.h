// Special section names: the ELF type and flags that a section of a known
// name gets by default, from the common table and a back end's own rows.
#pragma once

#include <cstdint>

// How a name must continue after the row's prefix.
enum special_suffix_rule : int32_t {
  special_any_tail = -1,  // anything (a RELA section skips the SHT_REL rows)
  special_dot_tail = -2,  // nothing, or "." and anything
  special_exact = 0,      // nothing
  // n > 0: the name ends with the n characters stored after the prefix.
};

struct special_section_row {
  const char* prefix;  // the text; for a suffix rule n > 0 the suffix follows the prefix
  int32_t prefix_length;
  int32_t suffix_rule;
  uint32_t sh_type;
  uint64_t sh_flags;
};

#include <span>

#include "tav/base/tav.h"

// The first row of `rows` that the name matches. A section that uses RELA
// never matches an SHT_REL row by an arbitrary tail.
const special_section_row* elf_special_section_match(const char* name,
                                                     std::span<const special_section_row> rows,
                                                     bool uses_rela);
// The back end's rows first, then the common rows of the name's second
// character: the `special_section_lookup` of every back end.
const special_section_row* _tav_elf_special_section_attrs(tav_file* file, tav_sect* sect);
