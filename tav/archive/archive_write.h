// Writing archives. A caller opens an output, makes it an archive, hangs
// the member files on it (`first_member`, chained through `sibling`), sets
// `has_index` for a symbol map and `thin` for a thin archive, and closes
// it; closing writes the headers, the long-name table, the map and the
// members' data. With `ff_deterministic` no time, owner or mode of the host
// reaches the output.
#pragma once

#include <cstdint>
#include <string>

#include "tav/base/tav.h"

// One global symbol while the map is gathered.
struct archive_map_entry {
  const char* sym_name;  // a copy in the archive's arena
  tav_file* member;
  uint64_t name_offset;  // in the map's string area
};

// Slot 24: a new, empty archive state.
bool _tav_archive_prepare(tav_file* archive);
bool tav_archive_set_first_member(tav_file* archive, tav_file* member);
// Slot 28.
bool _tav_archive_emit(tav_file* archive);

// Gathers the members' global symbols and has the target's slot 51 write
// the map. `long_name_size` is the length of the long-name table, 0 for
// none.
bool _tav_archive_compute_index(tav_file* archive, uint64_t long_name_size);
// Slot 51: the "/" map, or "/SYM64/" when a member lies past 4 GiB.
// `long_name_size` here counts the long-name member's header and padding.
bool _tav_archive_store_index(tav_file* archive, uint64_t long_name_size,
                              archive_map_entry* entries, uint32_t count, uint64_t string_size);
bool _tav_archive_store_index64(tav_file* archive, uint64_t long_name_size,
                                archive_map_entry* entries, uint32_t count, uint64_t string_size);

// Slot 49: the "//" table of names that do not fit a header (in a thin
// archive, of every member's path), from the archive's arena; no table when
// no name needs one. Sets the name fields of the members' headers.
bool _tav_archive_build_long_name_table(tav_file* archive, char** table, uint64_t* length,
                                        const char** member_name);
// Slot 50: writes the base name of `path` into a header's name field when
// it fits (or, for traditional archives, cut to fit).
void _tav_archive_shorten_member_name(tav_file* archive, const char* path, char* name_field);
// Slot 53: writes the member's 60-byte header into the archive.
bool _tav_archive_store_member_header(tav_file* archive, tav_file* member);

// The path of `member_path` (relative to the working directory) as seen
// from the directory of `archive_path`, into `out`.
void _tav_archive_relative_path(const char* archive_path, const char* member_path,
                                std::string* out);
