// The final link of a MIPS output: dynamic symbols numbered by GOT area, la25
// stubs written, the GP value fixed, .reginfo and .MIPS.abiflags merged and
// reserved, .gptab tables combined, then the ELF final link and the writing
// of what was computed here.
#pragma once

#include "tav/base/tav.h"

struct link_context;

// target_vector `run_final_link` of the MIPS vectors.
bool _tav_mips_elf_final_link(tav_file* output, link_context* info);
