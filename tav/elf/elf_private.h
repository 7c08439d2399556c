// ELF data that the library's format-independent model has no place for:
// copying it from an input to an output, the output's program headers from
// an input's, printing an input's headers and dynamic section.
#pragma once

#include <cstdio>

#include "tav/base/tav.h"

bool _tav_elf_copy_file_private(tav_file* input, tav_file* output);
bool _tav_elf_copy_header_private(tav_file* input, tav_file* output);
bool _tav_elf_print_private(tav_file* file, std::FILE* stream);
