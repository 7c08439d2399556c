// The definedness table: which symbols scripts assigned, in which walk of
// the statements, and whether an input file had defined them first. DEFINED
// and self-referring assignments consult it.
#pragma once

#include <cstdint>

#include "tav/base/tav.h"

struct definedness_entry {
  name_hash_entry root;
  tav_sect* entry_section;  // the section the symbol is moved into at the end
  uint8_t iteration;        // low byte of `stmt_iteration` at the last assignment
  uint8_t by_object : 1;    // an input file defined it before a script did
};

void definedness_init();
void definedness_free();
// The symbol's entry, or none.
definedness_entry* definedness_find(const char* name);
// The symbol's entry, made when missing.
definedness_entry* definedness_get(const char* name);
// The low byte of the current statement iteration.
uint8_t definedness_iteration();
// After the final phase: symbols placed relative to a section that the
// evaluation left absolute move into that section.
void definedness_fixup_all();
