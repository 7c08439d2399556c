// Source positions from a MIPS file's `.mdebug`: native ECOFF procedure and
// packed line tables, or stabs carried as marked local symbols.
#pragma once

#include <cstdint>

#include "tav/base/tav.h"

struct ecoff_file_desc;
struct ecoff_swap_table;
struct mdebug_info;

struct mdebug_fdr_entry {
  uint64_t base;  // the descriptor's address
  const ecoff_file_desc* fdesc;
};

// Kept per input file by the caller, zeroed before the first lookup.
struct mdebug_line_state {
  // The names of the last stabs answer; in the file's arena.
  char* name_buffer;
  uint64_t name_buffer_size;
  // The descriptors that have procedures, by base address.
  int32_t fdr_count;
  mdebug_fdr_entry* fdr_table;
  // The last answer, for the addresses [start, stop) of its section.
  tav_sect* cache_section;
  uint64_t cache_start;
  uint64_t cache_stop;
  const char* cache_file_name;
  const char* cache_function_name;
  uint32_t cache_line;
};

// `info` must hold the internal file descriptors. The names point into the
// file's string tables or the state's buffer; either may be null, the line
// may be 0. False when nothing is found, and for any count, index or offset
// of the tables that lies outside them.
bool _tav_mdebug_nearest_source_line(tav_file* file, tav_sect* section, uint64_t offset,
                                     const mdebug_info* info, const ecoff_swap_table* swap,
                                     mdebug_line_state* state, const char** file_name,
                                     const char** function_name, uint32_t* line);
