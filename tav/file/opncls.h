// Making, opening and closing `tav_file`s: inputs by path, descriptor,
// stream or callbacks, outputs, in-memory files and detached objects.
// Every failure gives null or false with the library error set.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tav/base/tav.h"
#include "tav/io/tavio.h"

// The next `count` file objects take ids counting down from -1 instead of
// the ordinary ids counting up from 0.
void tav_set_reserved_id_budget(uint32_t count);

// A zeroed file with an id, an arena, the unknown architecture and an empty
// section table.
tav_file* _tav_new_file_object();
// A member handle of `archive`: its target and I/O, read access.
tav_file* _tav_new_member_object(tav_file* archive);
// Frees the file and everything it owns without any I/O.
void _tav_free_file_object(tav_file* file);
// Drops sections, symbols and format data together with the arena.
bool _tav_generic_drop_cached_data(tav_file* file);

// `mode` is an fopen mode; `descriptor` -1 opens `path`, else the
// descriptor (which the call then owns) is wrapped. The path is copied.
tav_file* tav_open_named(const char* path, const char* target_name, const char* mode,
                         int descriptor);
tav_file* tav_open_for_reading(const char* path, const char* target_name);
tav_file* tav_open_descriptor_for_update(const char* path, const char* target_name,
                                         int descriptor);
// Reads through an open stream, which the cache never closes on its own.
tav_file* tav_open_stream(const char* path, const char* target_name, FILE* stream);
// Reads through the caller's callbacks; `close_cb` and `stat_cb` may be null.
tav_file* tav_open_with_callbacks(const char* path, const char* target_name,
                                  tav_stream_open_fn open_cb, void* open_arg,
                                  tav_stream_read_fn read_cb, tav_stream_close_fn close_cb,
                                  tav_stream_stat_fn stat_cb);
// A new output. An existing ordinary file of that name is left untouched
// until the output is closed and then replaced.
tav_file* tav_open_for_writing(const char* path, const char* target_name);
// An object file without a system file; the target is the template's, else
// the default.
tav_file* tav_new_detached_object(const char* name, tav_file* templ);

// A fresh file without access becomes an output held in memory.
bool tav_switch_to_memory_output(tav_file* file);
// Writes out a write-only in-memory file and makes it a readable one,
// recognised afresh as an object.
bool tav_reopen_memory_for_reading(tav_file* file);

// Writes out an output, then finishes the file.
bool tav_file_close(tav_file* file);
// Closes and frees without writing contents. Executable outputs get
// execute permission where the umask allows.
bool tav_file_finish(tav_file* file);

// Where the file's bytes lie while it is open: the new name of an output
// that replaces an existing file, else its path. The exit handler removes
// this one after a failed link.
const char* tav_file_write_path(const tav_file* file);
