// The notes of core files, read by the handler of the operating system that
// owns them; what they give goes into the core record and pseudo-sections.
#pragma once

#include <cstdint>

#include "tav/elf/elf_notes.h"
#include "tav/base/tav.h"

// Hands the note to the handler of its owner; false when the handler fails.
bool _tav_elf_core_note(tav_file* file, elf_note* note);

bool _tav_elf_generic_core_note(tav_file* file, elf_note* note);
bool _tav_elf_freebsd_core_note(tav_file* file, elf_note* note);
bool _tav_elf_netbsd_core_note(tav_file* file, elf_note* note);
bool _tav_elf_openbsd_core_note(tav_file* file, elf_note* note);
bool _tav_elf_qnx_core_note(tav_file* file, elf_note* note);
bool _tav_elf_spu_core_note(tav_file* file, elf_note* note);

// A pseudo-section of the whole process (not per thread): always a new one.
tav_sect* _tav_elf_core_section(tav_file* file, const char* name, uint64_t size,
                                uint64_t file_pos, uint32_t align_power);
