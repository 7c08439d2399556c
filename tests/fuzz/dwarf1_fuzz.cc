// The DWARF 1 reader: the input's first two bytes give the size of its
// ".debug" part (little-endian), the rest is ".line". Source positions are
// asked at offsets across the code, each unit read once and asked again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tav/debug/dwarf1.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/unit/tav/debug/debug_fixture.h"

namespace {

void run(const uint8_t* data, size_t size) {
  const size_t debug_size = std::min<size_t>(data[0] | data[1] << 8, size - 2);
  const std::vector<uint8_t> debug(data + 2, data + 2 + debug_size);
  const std::vector<uint8_t> line(data + 2 + debug_size, data + size);
  debug_object obj;
  tav_sect* text = obj.code(".text", 0x100, 0x400);
  obj.debug(".debug", debug);
  if (!line.empty()) obj.debug(".line", line);
  const char* file = nullptr;
  const char* function = nullptr;
  uint32_t number = 0;
  for (int round = 0; round < 2; ++round)
    for (uint64_t offset = 0; offset < 0x400; offset += 0x10)
      _tav_dwarf1_nearest_source_line(obj.get(), nullptr, text, offset, &file, &function, &number);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return -1;
  fuzz::run_input([&] { run(data, size); });
  return 0;
}
