/*
 * Folds a NUL-terminated name into 32 bits, reading its bytes as unsigned so that those above 0x7f
 * hash alike whether or not plain char is signed.
 */
#include "tav/elf/elf_name_hash.h"

uint32_t tav_elf_sysv_hash(const char* name) {
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    h = (h << 4) + *p;
    // Folds the top four bits into bits 4-7 and clears them, so h stays below 2^28.
    if (const uint32_t g = h & 0xf0000000u; g != 0) h = (h & 0x0fffffffu) ^ (g >> 24);
  }
  return h;
}

uint32_t tav_elf_kiv_style_hash(const char* name) {
  uint32_t h = 5381;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p)
    h = h * 33 + *p;
  return h;
}
