// ELF relocation records in the tests: built from their parts, compared and
// printed whole.
#pragma once

#include <cstdint>
#include <ostream>

#include "tav/elf/elf_records.h"

// Found by argument lookup, so in the record's namespace.
inline bool operator==(const elf_reloc_rec& a, const elf_reloc_rec& b) {
  return a.r_offset == b.r_offset && a.r_info == b.r_info && a.r_addend == b.r_addend;
}

inline void PrintTo(const elf_reloc_rec& r, std::ostream* os) {
  *os << std::hex << "{0x" << r.r_offset << ", sym " << (r.r_info >> 8) << ", type "
      << std::dec << (r.r_info & 0xff) << ", 0x" << std::hex << r.r_addend << "}" << std::dec;
}

// An ELF32 relocation: the symbol in bits 8 and up, the type below.
constexpr elf_reloc_rec rela32(uint64_t offset, uint64_t sym, uint32_t type, uint64_t addend) {
  return {offset, sym << 8 | type, addend};
}
