// The hash functions of symbol names behind the two hash sections of
// dynamic objects.
#pragma once

#include <cstdint>

// The standard ".hash" function.
uint32_t tav_elf_sysv_hash(const char* name);
// The ".kiv.hash" function: h = h * 33 + c from 5381, modulo 2^32.
uint32_t tav_elf_kiv_style_hash(const char* name);
