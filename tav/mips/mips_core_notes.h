// The process-status and process-information notes of MIPS core files of
// both classes: the signal, thread and general registers (".reg"), the
// process id, program name and command line; and the status note a core
// writer appends.
#pragma once

#include "tav/elf/elf_notes.h"
#include "tav/base/tav.h"

// `read_status_note`: false for a descriptor of another size.
bool mips_elf32_read_prstatus_note(tav_file* core, elf_note* note);
bool mips_elf64_read_prstatus_note(tav_file* core, elf_note* note);
// `read_process_note`: false for a descriptor of another size.
bool mips_elf32_read_psinfo_note(tav_file* core, elf_note* note);
bool mips_elf64_read_psinfo_note(tav_file* core, elf_note* note);
// `write_core_note`: appends a status note (type 1) of the thread; none for
// any other type, the buffer then left to the caller.
char* mips_elf32_make_core_note(tav_file* file, char* buffer, int* size, int note_type,
                                int thread_id, int signal, const void* registers);
char* mips_elf64_make_core_note(tav_file* file, char* buffer, int* size, int note_type,
                                int thread_id, int signal, const void* registers);
