// The seven MIPS back-end records.
#pragma once

#include "tav/elf/elf_backend.h"

extern elf_backend_hooks elf32_mips_backend;          // elf32-littlemips, elf32-bigmips
extern elf_backend_hooks elf32_trad_mips_backend;     // elf32-tradlittlemips, elf32-tradbigmips
extern elf_backend_hooks elf32_fbsd_mips_backend;     // the FreeBSD twins of those
extern elf_backend_hooks elf32_vxworks_mips_backend;  // elf32-littlemips-vxworks, -bigmips-
extern elf_backend_hooks elf64_mips_backend;          // elf64-littlemips, elf64-bigmips
extern elf_backend_hooks elf64_trad_mips_backend;     // elf64-tradlittlemips, elf64-tradbigmips
extern elf_backend_hooks elf64_fbsd_mips_backend;     // the FreeBSD twins of those
