// A string table that lays its strings end to end, each with its NUL, in
// the order they were first added, optionally sharing equal strings.
#pragma once

#include <cstdint>

#include "tav/base/tav.h"

struct simple_strtab_entry {
  name_hash_entry base;
  uint64_t offset;  // in the written table; all ones until assigned
  simple_strtab_entry* next;  // write order
};

struct simple_strtab {
  name_hash_table table;
  uint64_t size;  // bytes when written
  simple_strtab_entry* first;
  simple_strtab_entry* last;
};

inline constexpr uint64_t tav_strtab_no_offset = ~uint64_t{0};

// Empty table (no strings, not even the empty one); NULL with error 6.
simple_strtab* _tav_strtab_create();
// The string's offset; with `hashed` an equal string already added is
// shared. `copy` keeps a copy of the string, else the caller's text must
// outlive the table. All ones on failure.
uint64_t _tav_strtab_intern(simple_strtab* strtab, const char* string, bool hashed, bool copy);
uint64_t _tav_strtab_length(const simple_strtab* strtab);
// Writes the strings at the file's position; false on a short write.
bool _tav_strtab_write_out(tav_file* file, const simple_strtab* strtab);
void _tav_strtab_destroy(simple_strtab* strtab);
