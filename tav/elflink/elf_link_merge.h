// What happens when an ELF symbol meets a name the link table already
// knows: the merge rules that run before the generic symbol state machine,
// and the default-version step that makes the bare and the hidden-version
// names stand for a name@@VER definition.
#pragma once

#include <cstdint>

#include "tav/elflink/elf_link_table.h"

// The in/out state of one merge. Fields marked in are read on entry.
struct elf_merge_state {
  tav_sect* section;       // in/out: the new symbol's section
  uint64_t value;          // in/out: its value
  elf_link_sym* entry;     // out: the first entry of the name
  tav_file* old_file;      // in/out: filled only while still none
  uint32_t old_alignment;  // out: the old common alignment power, 0 when none
  bool old_weak;           // out
  bool skip;               // out: the new symbol is not entered
  bool override_def;       // out: an earlier definition overrides it
  bool type_change_ok;     // in/out
  bool size_change_ok;     // in/out
  bool matched;            // in/out: true on entry for a default-version alias
};

// False on failure (lookup, refused back-end merge, thread-local clash).
bool elf_link_merge_symbol(tav_file* input, link_context* info, const char* name,
                           const elf_symbol_rec* sym, elf_merge_state* state);

// After a definition `entry` (the real entry) was entered under `name`:
// when the name carries a default version, the bare and the hidden-version
// names become indirect symbols to it. `*dynsym` is set when the symbol now
// needs a .dynsym entry.
bool elf_link_add_default_version(tav_file* input, link_context* info, elf_link_sym* entry,
                                  const char* name, const elf_symbol_rec* sym, tav_sect* section,
                                  uint64_t value, bool* dynsym);
