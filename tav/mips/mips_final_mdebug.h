// The `.mdebug` of a MIPS final link: the inputs' symbolic debugging
// information accumulated into one set of tables with the external
// symbols of the link, and for IRIX-compatible position-independent
// outputs the runtime procedure table `.rtproc` built from it.
#pragma once

#include "tav/debug/ecoff.h"
#include "tav/base/tav.h"

struct link_context;
struct mdebug_accumulator;

struct mips_mdebug_merge {
  tav_sect* sect = nullptr;  // the output's .mdebug
  mdebug_accumulator* acc = nullptr;
  const ecoff_swap_table* swap = nullptr;
  mdebug_info info{};
};

// Accumulates the inputs of the output section `sect` and sizes it; false
// after an error (the accumulator is then freed).
bool mips_elf_merge_mdebug(tav_file* output, link_context* info, tav_sect* sect,
                           mips_mdebug_merge* m);
// Writes the accumulated tables at the section's place and frees them.
bool mips_elf_write_mdebug(tav_file* output, link_context* info, mips_mdebug_merge* m);
// Frees what a merge holds when the link stops before writing it.
void mips_elf_drop_mdebug(tav_file* output, link_context* info, mips_mdebug_merge* m);

// The runtime procedure table of `n` procedures with their names: entry 0,
// one record per procedure, the end record, then the strings, in the
// output's byte order; what `.rtproc` holds. The first string stands for
// procedures without a name; name offsets count from the strings.
struct mips_rtproc_entry {
  uint32_t address;
  uint32_t reg_mask;
  uint32_t reg_offset;
  uint32_t freg_mask;
  uint32_t freg_offset;
  uint32_t frame_offset;
  uint16_t frame_reg;
  uint16_t pc_reg;
  const char* name;
};
inline constexpr uint64_t mips_rtproc_entry_size = 40;
uint64_t mips_rtproc_size(const mips_rtproc_entry* entries, uint64_t n);
void mips_rtproc_encode(const tav_file* output, const mips_rtproc_entry* entries, uint64_t n,
                        uint8_t* out);
