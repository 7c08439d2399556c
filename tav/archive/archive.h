// Reading archives: recognition, the symbol map, the long-name table,
// member headers, members opened by file position (each once, kept in a
// cache until the archive closes), the walk over the members, thin
// archives and the archives their members live in, and member status.
// Failures give null, false or -1 with the library error set.
#pragma once

#include <cstdint>

#include "support/host/host.h"
#include "tav/archive/archive_layout.h"
#include "tav/base/tav.h"

struct open_hash_table;
struct target_vector;

// The `format_state` of an archive, from its arena.
struct archive_state {
  uint64_t first_member_pos;      // header of the first ordinary member
  open_hash_table* member_cache;  // open members by header position; made on first use
  map_entry* map_entries;
  uint64_t map_count;
  uint32_t* map_hashes;  // the names' `tav_hash_string`; made on first use
  char* long_names;  // NUL-separated, with a NUL after the last byte
  uint64_t long_names_size;
  uint64_t archive_size;  // bytes of the archive, UINT64_MAX when unknown
};

// Slot 20 of the archive-capable targets: the file's target when it is an
// archive, else null with error 3.
const target_vector* _tav_archive_probe(tav_file* file);

// Slot 47: the symbol map of the first member, when there is one.
bool _tav_archive_load_index(tav_file* archive);
// Slot 48: the long-name table that follows the map, when there is one.
bool _tav_archive_load_long_name_table(tav_file* archive);

// Slot 52: the header at the archive's current position.
member_info_rec* _tav_archive_parse_member_header(tav_file* archive);
// The same, accepting `alt_terminator`'s first two characters as the
// header's terminator too.
member_info_rec* _tav_archive_read_member_header(tav_file* archive, const char* alt_terminator);

// The member whose header lies at `position`; the same handle each time.
tav_file* _tav_archive_member_at_offset(tav_file* archive, uint64_t position);
// Slot 55: the member that holds map entry `index`.
tav_file* _tav_archive_member_at_index(tav_file* archive, uint64_t index);
// The member a symbol-map position names; a position outside the archive
// is error 10 for this lookup only.
tav_file* _tav_archive_map_member(tav_file* archive, uint64_t position);

// The member after `previous`, or the first one for null. Error 9 past the
// last member.
tav_file* tav_next_member(tav_file* archive, tav_file* previous);
// Slot 54, behind tav_next_member.
tav_file* _tav_archive_next_member(tav_file* archive, tav_file* previous);

// The `tav_hash_string` of each map name (0 for an entry without one),
// worked out once: the link looks the same names up in every pass over the
// map and every round of a group. Null with error 6 when memory runs out.
const uint32_t* _tav_archive_map_hashes(tav_file* archive);

inline constexpr uint64_t tav_no_map_entry = UINT64_MAX;
// The index of the map entry after `previous` (tav_no_map_entry starts at
// the first) and that entry; tav_no_map_entry after the last one.
uint64_t tav_archive_next_map_entry(tav_file* archive, uint64_t previous, map_entry* entry);

// Slot 56: date, owner, group and mode from the member's header; the size
// is that of its data.
int _tav_archive_member_stat(tav_file* member, host_file_status* status);

// Slot 30: an archive closes the archives its thin members live in and its
// open members; a member leaves its archive's cache; a link output frees
// its link table.
bool _tav_archive_on_close(tav_file* file);
