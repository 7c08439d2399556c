// The map file ("-Map", "-M") and the "--print-memory-usage" table.
#pragma once

#include <cstdint>

#include "zek/zekstmt.h"

// Where the printer believes dot to be: sections, assignments to dot, data,
// relocs and padding move it, so that an assignment is shown with the dot
// it had during the layout.
extern uint64_t print_dot;

// The discarded input sections, the memory configuration and the memory
// map; `main` calls it once after the output is written.
void lang_print_map();

void print_statement(script_stmt* s, out_sect_stmt* os);
void print_input_section(tav_sect* i, bool is_discarded);
// Region attribute letters in the order a, x, r, w, l.
void lang_print_region_flags(uint32_t flags);

// The region-usage table on standard output; `main` calls it after the
// link when "--print-memory-usage" is given.
void lang_print_memory_usage();
// A size as GB, MB or KB when it is a whole number of them, else in bytes.
void print_size_scaled(uint64_t size);
