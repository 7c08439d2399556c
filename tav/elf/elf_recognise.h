// Recognising ELF objects and core files, the core-file queries, and an
// ELF object built from the memory of another process.
#pragma once

#include <cstdint>

#include "tav/elf/elf_backend.h"
#include "tav/base/tav.h"

// The `probe_object` and `probe_core` slots: the file's target when the
// file is one of its objects (or core files), with the whole ELF view made;
// else none with error 3, or with the error that stopped the reading.
const target_vector* _tav_elf32_recognise_object(tav_file* file);
const target_vector* _tav_elf32_recognise_core(tav_file* file);
const target_vector* _tav_elf64_recognise_object(tav_file* file);
const target_vector* _tav_elf64_recognise_core(tav_file* file);

// The core record's command line, signal and process id.
const char* _tav_elf32_core_command(tav_file* core);
int _tav_elf32_core_signal(tav_file* core);
int _tav_elf32_core_pid(tav_file* core);
// Whether the core's program name is the program's base name (only '/'
// separates); true when the core names no program.
bool _tav_elf32_core_fits_program(tav_file* core, tav_file* program);
// Nothing in the queries depends on the class.
inline constexpr auto& _tav_elf64_core_command = _tav_elf32_core_command;
inline constexpr auto& _tav_elf64_core_signal = _tav_elf32_core_signal;
inline constexpr auto& _tav_elf64_core_pid = _tav_elf32_core_pid;
inline constexpr auto& _tav_elf64_core_fits_program = _tav_elf32_core_fits_program;

// A new in-memory file "<in-memory>" of the template's target holding the
// loaded segments whose ELF header `read` finds at `header_address`; not yet
// recognised. *load_base (when asked) gets the load bias.
tav_file* _tav_elf32_image_from_memory(tav_file* templ, uint64_t header_address, uint64_t size,
                                       uint64_t* load_base, elf_target_memory_reader read);
tav_file* _tav_elf64_image_from_memory(tav_file* templ, uint64_t header_address, uint64_t size,
                                       uint64_t* load_base, elf_target_memory_reader read);
