// Queries on core files, answered by the core file's format.
#pragma once

#include "tav/base/tav.h"

// Each needs a file recognised as a core: else error 5 and NULL or 0.
const char* tav_core_file_command(tav_file* core);
int tav_core_file_signal(tav_file* core);
int tav_core_file_pid(tav_file* core);

// Whether the core was made by the program; needs a core and an object,
// else error 3 and false.
bool tav_core_matches_program(tav_file* core, tav_file* program);

// Formats that cannot tell compare base names; they answer true when either
// side has nothing to compare.
bool _tav_generic_core_matches_program(tav_file* core, tav_file* program);
