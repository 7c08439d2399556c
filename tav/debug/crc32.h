// CRC-32 (reflected polynomial 0xedb88320) as debug links record it.
#pragma once

#include <cstdint>

// Continues `crc` (0 to start) over `length` bytes.
uint32_t tav_crc32_update(uint32_t crc, const uint8_t* bytes, uint64_t length);
