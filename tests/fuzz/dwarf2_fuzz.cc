// The DWARF 2-5 reader: one debugging section (ZEK_FUZZ_DWARF_PART: the
// units, the abbreviations or the line programs) comes from the input, the
// others are those of a small C unit. The input's first byte picks the
// file: bit 0 a MIPS vector (addresses sign-extended), bit 1 a relocatable
// file whose sections the reader places. Then source positions are asked
// as messages ask them: for code offsets (with the inlining callers), for a
// data reference, and for symbols, often enough to switch to name tables.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tav/debug/dwarf2.h"
#include "tests/fuzz/dwarf_sample.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/unit/tav/debug/debug_fixture.h"

namespace {

enum class dwarf_part { info, abbrev, line };
constexpr dwarf_part fuzzed = dwarf_part::ZEK_FUZZ_DWARF_PART;

constexpr int symbol_lookups = 110;

void look_up(debug_object& obj, tav_sect* text, tav_sect* data) {
  tav_file* file = obj.get();
  dwarf2_file_state** slot = &obj.elf()->dwarf2_state;
  tav_sym** symbols = obj.symbols();
  const char* name = nullptr;
  const char* function = nullptr;
  uint32_t line = 0;
  uint32_t discriminator = 0;
  for (uint64_t offset = 0; offset < 0x240; offset += 0x10) {
    _tav_dwarf2_nearest_source_line(file, symbols, nullptr, text, offset, &name, &function, &line,
                                    &discriminator, dwarf_debug_sections, 0, slot);
    for (int depth = 0; depth < 8; ++depth)
      if (!_tav_dwarf2_inline_caller_info(file, &name, &function, &line, slot)) break;
  }
  _tav_dwarf2_nearest_source_line(file, symbols, nullptr, data, 0, &name, &function, &line,
                                  nullptr, dwarf_debug_sections, 0, slot);
  for (int i = 0; i < symbol_lookups; ++i) {
    tav_sym* sym = symbols[i % 4];
    _tav_dwarf2_nearest_source_line(file, symbols, sym, nullptr, 0, &name, nullptr, &line,
                                    nullptr, dwarf_debug_sections, 0, slot);
  }
  dwarf2_symbol_bias(symbols, slot);
}

void run(const uint8_t* data, size_t size) {
  const uint8_t flags = data[0];
  const std::vector<uint8_t> input(data + 1, data + size);
  const dwarf_sample sample = dwarf_sample_sections();
  debug_object obj((flags & 1) != 0 ? elf32_littlemips_vec : elf32_little_vec);
  const bool placed = (flags & 2) != 0;
  tav_sect* text = obj.code(".text", placed ? 0 : 0x1000, 0x200);
  if (placed) obj.code(".text.other", 0, 0x40);
  tav_sect* data_sect = obj.data(".data", placed ? 0 : 0x2000, 0x10);
  obj.debug(".debug_abbrev", fuzzed == dwarf_part::abbrev ? input : sample.abbrev);
  obj.debug(".debug_info", fuzzed == dwarf_part::info ? input : sample.info);
  obj.debug(".debug_line", fuzzed == dwarf_part::line ? input : sample.line);
  obj.debug(".debug_str", sample.str);
  obj.debug(".debug_line_str", sample.line_str);
  obj.debug(".debug_ranges", sample.ranges);
  obj.symbol("lines.c", nullptr, 0, symf_local | symf_file);
  obj.symbol("main", text, 0, symf_global | symf_function, 0x80);
  obj.symbol("_Z4declv", text, 0x80, symf_global | symf_function, 0x40);
  obj.symbol("counter", data_sect, 0, symf_global | symf_object);
  look_up(obj, text, data_sect);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  fuzz::run_input([&] { run(data, size); });
  return 0;
}
