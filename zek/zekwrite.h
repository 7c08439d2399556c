// The output writer: turns the laid-out statements into the link orders of
// the output sections, splits sections on request, and runs the output
// target's final link.
#pragma once

#include "zek/zekstmt.h"

struct link_context;

// Writes the output; every failure is fatal.
void lang_write_output();

void lang_reset_map_heads();
// Statement-walk callback: the piece a statement contributes.
void build_link_order(script_stmt* s);

// "--split-by-reloc" and "--split-by-file": moves the pieces from the one
// that reaches a limit on into a numbered clone, section by section.
void split_sections(tav_file* output, link_context* info);
tav_sect* clone_section(tav_file* output, tav_sect* s, const char* name, int* counter);
bool unsplittable_name(const char* name);
