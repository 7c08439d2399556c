// The ECOFF symbolic-information forms of the MIPS back ends, and the
// byte-order swaps of the bit-packed records they share.
#pragma once

#include "tav/debug/ecoff.h"

// The forms of the 32-bit and the 64-bit MIPS back ends.
extern const ecoff_swap_table mips_ecoff32_swap;
extern const ecoff_swap_table mips_ecoff64_swap;

void _tav_ecoff_read_type_info(bool big_endian, const void* ext, ecoff_type_info* in);
void _tav_ecoff_read_relative_index(bool big_endian, const void* ext, ecoff_rel_index* in);
void _tav_ecoff_write_type_info(bool big_endian, const ecoff_type_info* in, void* ext);
void _tav_ecoff_write_relative_index(bool big_endian, const ecoff_rel_index* in, void* ext);
