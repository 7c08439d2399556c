// The linker's message formatter and its front ends.
//
// Directives beyond printf: %P program name, %F fatal (exit 1 after the
// message), %X the link fails, %E the library's error text, %pA section,
// %pB file, %pI input statement, %pR relocation, %pS script position of an
// expression node (an empty pointer: the scanner's current position),
// %pT symbol name, %C %D %G %H source position of {file, section, offset},
// %V %W %v 64-bit values. "%N$" (N = 1..9) takes argument N.
//
// Argument types, chosen by the directive: %d %u int, %ld %lu long,
// %I64d %I64u %I64x %I64X uint64_t, %s %p* pointers, %V %W %v uint64_t,
// %C %D %G %H three arguments (tav_file*, tav_sect*, uint64_t).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <libintl.h>

struct tav_file;
struct tav_sect;

// Messages are looked up in the linker's own catalogue.
inline const char* zek_tr(const char* msgid) { return dgettext("zek", msgid); }

// A source position found for a section offset. Text pointers may be null.
struct source_position {
  const char* source_file;
  const char* function;
  uint32_t line;
};

// Looks up the source position of a section offset; a null lookup finds
// nothing. False when nothing is found.
using source_position_lookup_fn = bool (*)(tav_file* file, tav_sect* section, uint64_t offset,
                                           source_position* found);
void set_source_position_lookup(source_position_lookup_fn fn);
// The default: the target's nearest source line, from the file's symbols
// (read first; a file whose symbols cannot be read ends the link).
bool lookup_source_position_by_target(tav_file* file, tav_sect* section, uint64_t offset,
                                      source_position* found);

// An "as needed" note kept for the map file.
struct as_needed_note {
  std::string library;
  tav_file* referrer;
  std::string symbol;
};
const std::vector<as_needed_note>& as_needed_notes();

void vfinfo(FILE* stream, const char* format, va_list args, bool is_warning);

void report_info(const char* format, ...);
void report_error(const char* format, ...);
void report_map(const char* format, ...);
void report_to_stream(FILE* stream, const char* format, ...);
[[noreturn]] void report_internal_error(const char* source, int line);
[[noreturn]] void report_abort(const char* source, int line, const char* function);
void map_print_space();
void map_print_newline();
