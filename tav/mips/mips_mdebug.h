// The `.mdebug` section of a MIPS file read into an `mdebug_info`.
#pragma once

#include "tav/base/tav.h"

struct mdebug_info;

// The symbolic header from the section's start, then every table from the
// file position the header gives, with the file's ECOFF form, each in a
// heap block. False, with nothing kept, when a count is negative or too
// large, or a table cannot be read whole.
bool _tav_mips_elf_read_mdebug(tav_file* file, tav_sect* section, mdebug_info* info);

// Frees the tables that reading gave and clears the record.
void _tav_mips_elf_free_mdebug(mdebug_info* info);

struct ecoff_swap_table;
struct link_context;
struct link_sym;

// The walk of the final link that adds each global link symbol's ECOFF
// external record to the output's `.mdebug`.
struct mips_ecoff_extern_walk {
  tav_file* output;
  link_context* info;
  mdebug_info* debug;
  const ecoff_swap_table* swap;
  bool failed;
};

// A `tav_link_hash_walk` visitor over `mips_ecoff_extern_walk`: false, with
// `failed` set, when a record cannot be added.
bool mips_elf_emit_ecoff_external_cb(link_sym* entry, void* walk);
