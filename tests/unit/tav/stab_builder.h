// Little-endian stabs and their string table, built entry by entry, for
// the stabs tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tav/base/byte_order.h"
#include "tav/debug/stab_lines.h"

// Encodes stabs entries and their names into two growing byte buffers. str returns the offset to
// pass to add as strx, and the table opens with one NUL, so the first name lands at offset 1.
struct stab_builder {
  std::vector<uint8_t> stabs;
  std::string strings = std::string(1, '\0');

  uint32_t str(const char* s) {
    const auto at = static_cast<uint32_t>(strings.size());
    strings += s;
    strings += '\0';
    return at;
  }
  void add(uint32_t strx, uint8_t type, uint16_t desc, uint32_t value) {
    uint8_t e[stab_entry_size] = {};
    tav_store_le32(strx, e);
    e[4] = type;
    tav_store_le16(desc, e + 6);
    tav_store_le32(value, e + 8);
    stabs.insert(stabs.end(), e, e + sizeof e);
  }
  std::vector<uint8_t> string_bytes() const { return {strings.begin(), strings.end()}; }
};

