// Source file, function and line of a section offset from the stabs
// debugging sections (".stab" with ".stabstr").
#pragma once

#include <cstdint>

#include "tav/base/tav.h"

inline constexpr uint32_t stab_entry_size = 12;

// Stab types the lookup follows.
inline constexpr uint8_t stab_strings_switch = 0x00;
inline constexpr uint8_t stab_function = 0x24;
inline constexpr uint8_t stab_text_line = 0x44;
inline constexpr uint8_t stab_data_line = 0x46;
inline constexpr uint8_t stab_bss_line = 0x48;
inline constexpr uint8_t stab_source_file = 0x64;
inline constexpr uint8_t stab_included_file = 0x84;

// One function, or one source file without functions, with the address it
// starts at. The index ends with a sentinel at address all ones.
struct stab_index_entry {
  uint64_t start;
  const uint8_t* stab;
  uint64_t strings_base;  // offset of the string table in force
  const char* directory;
  const char* file_name;
  const char* function_name;  // NULL for a file without functions
};

// Per-file lookup state, made on the first lookup and kept by the caller.
struct stab_lookup_info {
  tav_sect* stab_section;
  tav_sect* str_section;
  uint8_t* stabs;
  char* strings;
  uint64_t stab_count;
  uint64_t strings_size;
  stab_index_entry* index;
  uint64_t index_count;  // with the sentinel; 0 when nothing can be looked up

  // The last hit, where the next lookup of a nearby address resumes.
  stab_index_entry* hit_entry;
  const uint8_t* hit_stab;
  uint64_t hit_address;
  const char* hit_file_name;

  char* joined_name;  // the last directory + file name built
};

// Builds the index of `info`'s stabs and strings. Malformed stabs (a string
// index or table switch outside the strings, strings without a final NUL)
// leave the index empty. False only when memory runs out.
bool _tav_stabs_build_index(tav_file* file, stab_lookup_info* info);

// The source position of `offset` in `sect`. True unless the sections cannot
// be read or memory runs out; *found tells whether a position was found.
// A stab section that carries relocations is relocated with `symbols` first.
bool _tav_stabs_find_line(tav_file* file, tav_sym** symbols, tav_sect* sect, uint64_t offset,
                          bool* found, const char** file_name, const char** function_name,
                          uint32_t* line, stab_lookup_info** info);
