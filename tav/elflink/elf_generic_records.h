// The back ends of the generic ELF targets and their add-symbols step.
#pragma once

#include "tav/elf/elf_backend.h"

extern elf_backend_hooks elf64_generic_backend;       // elf64-little, elf64-big
extern elf_backend_hooks elf32_generic_backend;       // elf32-little, elf32-big

// The add-symbols step of the generic vectors: an input with relocations is
// refused (error 3), the others go to the ELF linker's symbol input.
bool _tav_elf32_generic_add_symbols(tav_file* file, link_context* info);
bool _tav_elf64_generic_add_symbols(tav_file* file, link_context* info);
