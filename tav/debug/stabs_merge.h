// `.stab` sections merged in a link: every stab string of the link stored
// once in one new `.stabstr`, the stabs of a header file that an earlier
// input gave alike dropped behind an N_EXCL reference, one unit header for
// the link, the stabs of discarded functions removed, and the map from
// input offsets to the edited output.
#pragma once

#include <cstdint>

#include "tav/base/tav.h"

struct simple_strtab;

// One distinct contents of a header file: its characters with their sum
// and count, the quick test before the characters are compared.
struct header_total {
  header_total* next;
  uint64_t sum;
  uint64_t count;
  char* chars;
};

// The link's state, kept in the ELF link table; zeroed before the first use.
struct stabs_link_state {
  simple_strtab* strings;
  name_hash_table* header_table;  // header-file name -> its totals
  tav_sect* stabstr;  // the linker's own `.stabstr`, none until the first `.stab`
};

// A header file's N_BINCL of this input: turned into an N_EXCL when an
// earlier input gave the same contents, else kept with its sum.
struct stab_exclusion {
  stab_exclusion* next;
  uint64_t offset;  // of the entry in the section
  uint64_t value;
  uint8_t type;
};

inline constexpr uint64_t stab_removed = ~uint64_t{0};

// An input `.stab` section's edits (its private info).
struct stab_section_info {
  stab_exclusion* exclusions;
  uint64_t* cumulative_skips;  // bytes of stabs removed before each, or none
  uint64_t* string_indexes;    // per stab: 0 not handled, stab_removed, or merged offset
};

// Takes one input section into the link's strings and header files.
// `string_offset` carries the unit string offsets from one section of the
// file to the next (may be none). True, doing nothing, for sections it
// leaves to ordinary copying; false on a bad string index (with a message)
// or when reading or memory fails.
bool _tav_stabs_add_section(tav_file* input, stabs_link_state* state, tav_sect* stab,
                            tav_sect* stabstr, stab_section_info** info,
                            uint64_t* string_offset);

// Whether the section's symbol at a value field lies in a discarded section.
using stabs_dropped_test = bool (*)(uint64_t offset, void* cookie);

// Removes the stabs of functions (and static variables) whose code the
// test says was discarded; true when anything was removed.
bool _tav_stabs_drop_removed_functions(tav_file* input, tav_sect* stab, stab_section_info* info,
                                       stabs_dropped_test dropped, void* cookie);

// Writes an input section's kept stabs, from its relocated `contents`
// (which are edited in place), at its place in the output.
bool _tav_stabs_write_section(tav_file* output, stabs_link_state* state, tav_sect* stab,
                              stab_section_info* info, uint8_t* contents);

// Writes the merged strings at the linker's `.stabstr` and frees them.
bool _tav_stabs_write_strings(tav_file* output, stabs_link_state* state);
// Frees the merged strings and the header files, when the strings were
// not written (a failed link).
void _tav_stabs_release(stabs_link_state* state);

// The offset in the edited section of an input offset; stab_removed for a
// stab that was removed.
uint64_t _tav_stabs_map_offset(const tav_sect* stab, const stab_section_info* info,
                               uint64_t offset);
