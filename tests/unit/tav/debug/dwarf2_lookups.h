// Lookups through the DWARF 2-5 reader as the tests ask them.
#pragma once

#include <cstdint>
#include <string>

#include "debug_fixture.h"
#include "dwarf_builder.h"
#include "tav/debug/dwarf2.h"

// Turns the reader's out-parameter calls into plain values a test can compare, and sets up the
// sections those calls read. A test first installs sections in a debug_object, then asks by
// section and offset or by symbol. Both ways pass the same state slot of the object's ELF data, so
// a later lookup on one object starts from what an earlier one left there.
struct position {
  bool found = false;
  std::string file;
  std::string function;
  uint32_t line = 0;
  uint32_t discriminator = 0;
};

inline std::string text(const char* s) { return s != nullptr ? s : "(none)"; }

// `offset` counts from the start of `sect`: with .text at 0x1000, offset 0x10 asks about 0x1010.
inline position at(debug_object& obj, tav_sect* sect, uint64_t offset, tav_sym** symbols = nullptr) {
  const char* file = nullptr;
  const char* function = nullptr;
  position p;
  p.found = _tav_dwarf2_nearest_source_line(obj.get(), symbols, nullptr, sect, offset, &file,
                                            &function, &p.line, &p.discriminator,
                                            dwarf_debug_sections, 0, &obj.elf()->dwarf2_state);
  p.file = text(file);
  p.function = text(function);
  return p;
}

// The symbol stands in for the section and offset, which go in as null and 0. No function name is
// requested, so `function` stays an empty string, not "(none)".
inline position of_symbol(debug_object& obj, tav_sym* sym, tav_sym** symbols = nullptr) {
  const char* file = nullptr;
  position p;
  p.found = _tav_dwarf2_nearest_source_line(obj.get(), symbols, sym, nullptr, 0, &file, nullptr,
                                            &p.line, nullptr, dwarf_debug_sections, 0,
                                            &obj.elf()->dwarf2_state);
  p.file = text(file);
  return p;
}


// The image's sections beside a .text of `size` bytes at 0x1000.
inline tav_sect* install(debug_object& obj, const std::vector<uint8_t>& abbrev,
                         const std::vector<uint8_t>& info, const std::vector<uint8_t>& line,
                         uint64_t size = 0x1000) {
  tav_sect* text_sect = obj.code(".text", 0x1000, size);
  obj.debug(".debug_abbrev", abbrev);
  obj.debug(".debug_info", info);
  obj.debug(".debug_line", line);
  return text_sect;
}

// Version 4 lines of a.c: one sequence over [low, high) at `line`.
inline std::vector<uint8_t> one_sequence(uint64_t low, uint64_t high, uint32_t line = 1) {
  line_writer l(4);
  l.files = {{"a.c", 0}};
  // `high` only closes the sequence and is itself outside it.
  l.row(low, line).end_at(high);
  return l.finish();
}
