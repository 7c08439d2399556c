// Wildcard statements: a file pattern with section patterns, as written in
// an output-section body.
#pragma once

#include "zek/zekstmt.h"

// `specs` arrive newest first, as the grammar builds them.
wild_stmt* lang_add_wildcard_stmt(const wildcard_spec* file_spec, section_spec* specs, int keep);
