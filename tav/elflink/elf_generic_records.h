// The back ends of the generic ELF targets.
#pragma once

#include "tav/elf/elf_backend.h"

extern elf_backend_hooks elf64_generic_backend;       // elf64-little, elf64-big
extern elf_backend_hooks elf32_generic_backend;       // elf32-little, elf32-big
