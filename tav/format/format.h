// Format recognition: which target vector reads a file, and as what kind
// of file, and the kind of a new output.
#pragma once

#include <cstdint>
#include <span>

#include "tav/base/tav.h"

// Recognise the file as `kind`. When several formats fit equally well and
// `matching` is given, it receives a newly allocated NULL-terminated list of
// their names (the caller frees it) along with error 13.
bool tav_probe_format_matches(tav_file* file, tav_file_kind kind, const char*** matching);
bool tav_probe_format(tav_file* file, tav_file_kind kind);

// The same over a given list of candidate vectors (at most the size of the
// target list) and default target.
bool _tav_probe_format_among(tav_file* file, tav_file_kind kind, const char*** matching,
                             std::span<const target_vector* const> list,
                             const target_vector* default_target);

// Give a new output its kind and let its format set it up.
bool tav_prepare_format(tav_file* file, tav_file_kind kind);

const char* tav_format_kind_name(uint32_t kind);
