// Separate debug files: the debug link (a file name and the CRC-32 of that
// file), the alternate debug link (a file name and its build-id) and the
// build-id note, and the search for the files they name.
#pragma once

#include <cstdint>

#include "tav/base/tav.h"

// A new malloc'd path of a debug file that exists and matches, or null.
// `dir` is an extra directory to search (null: ".").
char* tav_find_debuglink_file(tav_file* file, const char* dir);
char* tav_find_debugaltlink_file(tav_file* file, const char* dir);
char* tav_find_buildid_debug_file(tav_file* file, const char* dir);

// The file's build-id from its ".note.kiv.build-id" note, kept in its arena.
const build_id_record* tav_get_build_id(tav_file* file);

// The contents of ".kiv_debuglink" (the name first; the caller frees them)
// and the CRC they record.
char* tav_debuglink_info(tav_file* file, uint32_t* crc);
// The contents of ".kiv_debugaltlink" (the name first; the caller frees
// them) and a new copy of the build-id that follows the name (null when none).
char* tav_debugaltlink_info(tav_file* file, uint8_t** build_id, uint64_t* build_id_size);

// Gives the output a ".kiv_debuglink" section sized for `debug_path`.
tav_sect* tav_add_debuglink_section(tav_file* output, const char* debug_path);
// Fills it with the base name of `debug_path` and the CRC of that file.
bool tav_fill_debuglink_contents(tav_file* output, tav_sect* section, const char* debug_path);
