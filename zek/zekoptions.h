// The command line: the option scan that turns arguments into link
// settings, statements, name tables and plugins, the segment starts of
// "-Ttext" and its kin, and the help texts.
#pragma once

#include <cstdio>

// "--unique=PATTERN": a copy of the pattern goes in front of
// `unique_patterns` unless an equal one is there.
void unique_add_pattern(const char* pattern);

// Fills the link settings from the arguments; option errors end the run.
// The vector is edited in place ("-G" and "-l" forms) and must stay alive;
// with `owns_texts` its texts came from the allocator (a vector that
// response files expanded) and a text that is replaced is freed.
void parse_command_line(int argc, char** argv, bool owns_texts);

// "-Tbss" and the other segment options: a hexadecimal address for the
// section, recorded in `segment_start_list` under the section name without
// its first character ("text-segment", "bss") for SEGMENT_START, and as a
// set-address statement.
void set_segment_start(const char* section_name, const char* address_text);

// "--help": the option list and the supported targets and emulations; ends
// the run with status 0.
[[noreturn]] void print_help();

// Builds the "--help" lines of the option table into `stream`.
void print_option_lines(FILE* stream);
