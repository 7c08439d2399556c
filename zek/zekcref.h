// The cross-reference table of "--cref": for every global name the files
// that define it and the files that refer to it; and the NOCROSSREFS and
// NOCROSSREFS_TO checks, which read the same records.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tav/base/tav.h"

struct cref_ref {
  cref_ref* next;
  tav_file* file;
  uint32_t flags;  // cref_defined, cref_common, cref_referenced
};

inline constexpr uint32_t cref_defined = 1;
inline constexpr uint32_t cref_common = 2;
inline constexpr uint32_t cref_referenced = 4;

struct cref_entry {
  name_hash_entry root;
  const char* demangled;  // set while printing
  cref_ref* refs;         // newest first
};

extern name_hash_table cref_table;
extern bool cref_table_made;
extern uint64_t cref_symbol_count;

// One definition or reference of `name` (kept, not copied) in `file`.
void cref_add_reference(const char* name, tav_file* file, tav_sect* section);

// Around an as-needed shared library: action 0 before it is loaded, 1 when
// it was not needed (the table goes back to how it was), 2 when it was.
bool cref_as_needed(tav_file* file, int action);

void cref_print(FILE* stream);

// Every relocation that makes a reference the script's NOCROSSREFS lists
// forbid fails the link.
void check_nocrossrefs();
