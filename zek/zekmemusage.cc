// The "--print-memory-usage" table.
#include <cinttypes>
#include <cstdio>

#include "zek/zekmap.h"
#include "zek/zekregion.h"

namespace {

struct size_unit {
  uint64_t bytes;
  const char* format;
};

constexpr size_unit size_units[] = {
    {uint64_t{1} << 30, "%10" PRIu64 " GB"},
    {uint64_t{1} << 20, "%10" PRIu64 " MB"},
    {uint64_t{1} << 10, "%10" PRIu64 " KB"},
    {1, " %10" PRIu64 " B"},
};

// A region of length 0 would give inf or nan: it counts as full once
// anything is in it.
double percent_used(uint64_t used, uint64_t length) {
  if (length == 0) return used == 0 ? 0.0 : 100.0;
  return static_cast<double>(used) * 100.0 / static_cast<double>(length);
}

}  // namespace

void print_size_scaled(uint64_t size) {
  for (const size_unit& unit : size_units) {
    if (size % unit.bytes == 0) {
      std::printf(unit.format, size / unit.bytes);
      return;
    }
  }
}

void lang_print_memory_usage() {
  std::printf("Memory region         Used Size  Region Size  %%age Used\n");
  // The last region is left out: it is normally "*default*", which the
  // layout adds once SECTIONS places a section outside MEMORY.
  for (const mem_region* r = mem_region_list; r != nullptr && r->next != nullptr; r = r->next) {
    uint64_t used = r->current - r->origin;
    std::printf("%16s: ", r->name);
    print_size_scaled(used);
    print_size_scaled(r->length);
    std::printf("    %6.2f%%\n", percent_used(used, r->length));
  }
  std::fflush(stdout);
}
