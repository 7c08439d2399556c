// Sections of a file: the four library-wide standard sections, creation and
// lookup by name, renaming and sizing, and reading and writing contents.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tav/base/tav.h"

// ---------------------------------------------------------------------------
// Standard sections. They belong to no file, are their own output section
// and carry a constant section symbol of their own name.

inline constexpr uint32_t tav_com_section_uid = 0;
inline constexpr uint32_t tav_und_section_uid = 1;
inline constexpr uint32_t tav_abs_section_uid = 2;
inline constexpr uint32_t tav_ind_section_uid = 3;
inline constexpr uint32_t tav_standard_section_count = 4;

extern tav_sect tav_standard_sections[tav_standard_section_count];  // indexed by uid

inline constexpr tav_sect* tav_com_section = &tav_standard_sections[tav_com_section_uid];
inline constexpr tav_sect* tav_und_section = &tav_standard_sections[tav_und_section_uid];
inline constexpr tav_sect* tav_abs_section = &tav_standard_sections[tav_abs_section_uid];
inline constexpr tav_sect* tav_ind_section = &tav_standard_sections[tav_ind_section_uid];

inline bool tav_is_standard_section(const tav_sect* sect) {
  return sect >= tav_standard_sections && sect < tav_standard_sections + tav_standard_section_count;
}

// The standard section of that name ("*COM*", "*UND*", "*ABS*", "*IND*"), else NULL.
tav_sect* tav_standard_section_named(const char* name);

// ---------------------------------------------------------------------------
// Section ids. File sections count up from 16; recognition saves the counter
// before a probe and puts it back when it undoes one.

inline constexpr uint32_t tav_first_section_uid = 16;
extern uint32_t _tav_section_id_counter;

// ---------------------------------------------------------------------------
// The file's `section_index`: each entry holds its section.

struct section_hash_entry {
  name_hash_entry root;
  tav_sect section;
};

inline constexpr uint32_t tav_section_table_buckets = 13;

// Entry maker of `section_index`: the section part comes zeroed.
name_hash_entry* tav_section_table_new_entry(name_hash_entry* entry, name_hash_table* table,
                                             const char* key);
// An empty section table (13 buckets) whose sections come from `pool`, the
// file's arena; false with the library error set.
bool _tav_section_table_init(name_hash_table* table, obj_pool* pool);

// Gives a freshly made section its id, ordinal and owner, runs the vector's
// `on_new_section` and appends it to the file's list. NULL when the slot
// fails; the counter and the count then stay as they were.
tav_sect* _tav_section_init(tav_file* file, tav_sect* sect);

// Generic `on_new_section`: a section symbol of the section's name.
bool _tav_generic_on_new_section(tav_file* file, tav_sect* sect);

// ---------------------------------------------------------------------------
// Creation. Names are kept, not copied. All fail with error 5 once the
// file's output has started.

// A standard name gives the standard section; an existing section of the
// name is returned; else a new one with flags 0.
tav_sect* tav_find_or_create_section(tav_file* file, const char* name);
// NULL without an error for a standard name or a name already present.
tav_sect* tav_create_section_flagged(tav_file* file, const char* name, uint32_t flags);
tav_sect* tav_create_section(tav_file* file, const char* name);
// A new section even when one of the name exists; lookups keep finding the
// first, `tav_find_next_section_named` finds the later ones in turn.
tav_sect* tav_always_create_section_flagged(tav_file* file, const char* name, uint32_t flags);
tav_sect* tav_always_create_section(tav_file* file, const char* name);
// The same with flags 0 for a section that is seldom looked up by name (an
// input's sections): its name is hashed into the table only when the
// file's table is next searched, where the other form would have put it.
tav_sect* tav_always_create_section_deferred(tav_file* file, const char* name);
// Takes the section out of the file's list of sections; the count drops
// by one.
void tav_unlink_section(tav_file* file, tav_sect* sect);

// ---------------------------------------------------------------------------
// Lookup.

using tav_sect_predicate = bool (*)(tav_file* file, tav_sect* sect, void* data);
using tav_sect_visitor = void (*)(tav_file* file, tav_sect* sect, void* data);

tav_sect* tav_find_section_named(tav_file* file, const char* name);
// The hash of a section's name as the name tables hash it, kept from when
// the section was entered under that name.
uint32_t tav_section_name_hash(const tav_sect* sect);
// The next section of the same name in the same file; when there is none
// and a link input is given, the first of that name in the inputs after it.
tav_sect* tav_find_next_section_named(tav_file* link_input, tav_sect* sect);
tav_sect* tav_find_linker_made_section(tav_file* file, const char* name);
tav_sect* tav_find_section_named_matching(tav_file* file, const char* name,
                                          tav_sect_predicate predicate, void* data);
tav_sect* tav_first_section_matching(tav_file* file, tav_sect_predicate predicate, void* data);
void tav_map_over_sections(tav_file* file, tav_sect_visitor visit, void* data);

// template + ".N" with the first N from *counter (from 1 without a counter)
// that names no section of the file; *counter receives N + 1. The name lives
// in the file's arena; NULL with error 6.
char* tav_get_unique_section_name(tav_file* file, const char* templ, int* counter);

// ---------------------------------------------------------------------------
// Changes.

bool tav_assign_section_flags(tav_file* file, tav_sect* sect, uint32_t flags);
void tav_give_section_new_name(tav_file* file, tav_sect* sect, const char* name);

// False only when no section of any file was ever given the name (or a
// name beginning with the `length` characters at `head`): a script
// statement none of whose names any file holds need not look at the files.
bool tav_section_name_may_exist(const char* name);
bool tav_section_head_may_exist(const char* head, size_t length);
// The same for the sections of one file.
bool tav_file_section_head_may_exist(const tav_file* file, const char* head, size_t length);
bool tav_assign_section_size(tav_file* file, tav_sect* sect, uint64_t size);
// Drops every section from view; their memory stays in the arena.
void tav_forget_all_sections(tav_file* file);

// ---------------------------------------------------------------------------
// Contents.

// How far a section may be read: `orig_size` (the size before relaxation or
// inflation) when recorded, except in a write-only file; else `byte_size`.
uint64_t _tav_section_readable_size(const tav_file* file, const tav_sect* sect);

// Sections without contents read as zeros. Error 17 for a range outside the
// section, error 5 for an in-memory section without memory.
bool tav_read_section_bytes(tav_file* file, tav_sect* sect, void* buffer, uint64_t offset,
                            uint64_t count);
// Error 14 without contents, 17 outside the section, 5 without write access.
bool tav_write_section_bytes(tav_file* file, tav_sect* sect, const void* data, uint64_t offset,
                             uint64_t count);
// The whole contents, inflated when compressed, in a new heap buffer that the
// caller frees; *out is NULL for an empty section and on failure.
bool tav_load_whole_section(tav_file* file, tav_sect* sect, uint8_t** out);
