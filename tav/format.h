// Format recognition: which target vector reads a file, and as what kind
// of file; the kind of a new output; core-file queries.
#pragma once

#include <cstdint>

#include "tav/tav.h"

// Recognise the file as `kind`. When several formats fit equally well and
// `matching` is given, it receives a newly allocated NULL-terminated list of
// their names (the caller frees it) along with error 13.
bool tav_probe_format_matches(tav_file* file, tav_file_kind kind, const char*** matching);
bool tav_probe_format(tav_file* file, tav_file_kind kind);

// Give a new output its kind and let its format set it up.
bool tav_prepare_format(tav_file* file, tav_file_kind kind);

const char* tav_format_kind_name(uint32_t kind);

const char* tav_core_file_command(tav_file* core);
int tav_core_file_signal(tav_file* core);
int tav_core_file_pid(tav_file* core);
bool tav_core_matches_program(tav_file* core, tav_file* program);
bool _tav_generic_core_matches_program(tav_file* core, tav_file* program);
