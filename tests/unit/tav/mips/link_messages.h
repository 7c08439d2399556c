// A link context whose callbacks record what the MIPS back end reports, the
// directive messages formatted as the linker would ("%H" as file(section+offset)).
#pragma once

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "tav/base/link_context.h"
#include "tav/base/tav.h"

// A static inside an inline function is one object for the whole program, so tests and callbacks
// in different source files see the same list.
inline std::vector<std::string>& link_messages() {
  static std::vector<std::string> seen;
  return seen;
}

// Walks the format by hand because printf does not know these directives. Arguments must be
// fetched in the order and with the types the caller passed: %H takes three (file, section,
// offset), %s one, %X and %P none. For a.o, .text and 0x10, %H gives a.o(.text+0x10).
inline void record_link_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    switch (*++p) {
      case 'X': out += "[X]"; break;
      case 'P': out += "zek"; break;
      case 'H': {
        auto* file = va_arg(args, tav_file*);
        auto* sect = va_arg(args, tav_sect*);
        uint64_t offset = va_arg(args, uint64_t);
        char buf[64];
        std::snprintf(buf, sizeof buf, "+0x%" PRIx64 ")", offset);
        out += std::string(file->path) + "(" + sect->sect_name + buf;
        break;
      }
      case 's': out += va_arg(args, const char*); break;
      default: out += '%'; out += *p; break;
    }
  }
  va_end(args);
  // One trailing newline is dropped, so expected strings need none.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  link_messages().push_back(out);
}

inline void record_overflow(link_context*, link_sym*, const char* name, const char* recipe,
                            uint64_t, tav_file*, tav_sect*, uint64_t address) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%" PRIx64, address);
  link_messages().push_back(std::string("overflow ") + recipe + " against " + name + " at " + buf);
}

inline void record_warning(link_context*, const char* text, const char* symbol, tav_file*,
                           tav_sect*, uint64_t) {
  link_messages().push_back(std::string("warning ") + text + " for " + symbol);
}

// Only these three callbacks are set; the other members keep their zero value.
inline const link_notify_ops recording_ops = [] {
  link_notify_ops ops{};
  ops.report_error = record_link_error;
  ops.reloc_overflow = record_overflow;
  ops.warning_symbol_hit = record_warning;
  return ops;
}();

// Creating one empties the shared list, so messages of an earlier link must be read before the
// next is made.
struct recording_link {
  link_context ctx;
  explicit recording_link(link_output_kind kind = link_output_kind::executable) {
    ctx.output_kind = kind;
    ctx.notify_ops = &recording_ops;
    link_messages().clear();
  }
};
