// The ELF string-table builder: strings get small indexes as they are
// added, references are counted, and settling the table drops strings
// nobody references, lets a string that ends another share its bytes, and
// gives every index its byte offset. Index 0 is the empty string.
#pragma once

#include <cstdint>

#include "tav/base/tav.h"

struct strtab_builder;

inline constexpr uint32_t strtab_no_index = ~uint32_t{0};

// None when memory runs out.
strtab_builder* strtab_builder_create();
void strtab_builder_free(strtab_builder* builder);
// The string's index, its reference count raised; strtab_no_index on
// failure. The key is copied when `copy`, else it must outlive the builder.
uint32_t strtab_builder_intern(strtab_builder* builder, const char* string, bool copy);
// The same for a string whose `tav_hash_string` is `hash` (a link symbol's
// name, whose entry keeps it).
uint32_t strtab_builder_intern_hashed(strtab_builder* builder, const char* string, uint32_t hash,
                                      bool copy);
void strtab_builder_retain(strtab_builder* builder, uint32_t index);
void strtab_builder_release(strtab_builder* builder, uint32_t index);
uint32_t strtab_builder_ref_count(const strtab_builder* builder, uint32_t index);
void strtab_builder_clear_refs(strtab_builder* builder);
// Word 0 the index count, word i + 1 the reference count of index i; the
// caller frees it. None when memory runs out.
uint32_t* strtab_builder_snapshot(const strtab_builder* builder);
// Back to the counts of a snapshot; strings added since get new indexes
// when they are added again.
void strtab_builder_rollback(strtab_builder* builder, const uint32_t* snapshot);
// The settled table's bytes, or the index count before it is settled.
uint64_t strtab_builder_byte_size(const strtab_builder* builder);
// Resolves one reference: the index's offset in the settled table.
uint64_t strtab_builder_offset_of(strtab_builder* builder, uint32_t index);
// Writes the settled table at the file's position.
bool strtab_builder_emit(tav_file* file, const strtab_builder* builder);
void strtab_builder_settle(strtab_builder* builder);
