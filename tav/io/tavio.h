// Reading and writing a file by position, whatever lies behind it: a system
// file kept in the cache of open files, a buffer in memory, or a caller's
// stream reached through callbacks. Archive members read and write inside
// their container.
#pragma once

#include <cstdint>

#include "support/host/host.h"
#include "tav/base/tav.h"

// The I/O operations of one kind of stream. They act on the file that owns
// the stream (for a member, its outermost container) at its `cur_pos`.
struct file_ops {
  int64_t (*read_fn)(tav_file* file, void* buffer, uint64_t count);
  int64_t (*write_fn)(tav_file* file, const void* buffer, uint64_t count);
  int64_t (*tell_fn)(tav_file* file);
  int (*seek_fn)(tav_file* file, int64_t position, int whence);
  int (*close_fn)(tav_file* file);
  int (*flush_fn)(tav_file* file);
  int (*stat_fn)(tav_file* file, host_file_status* status);
  void* (*map_fn)(tav_file* file, void* address, uint64_t length, int protection, int flags,
                  int64_t offset, void** mapped_address, uint64_t* mapped_length);
};

extern const file_ops cache_file_ops;   // system files (tav/cache.cc)
extern const file_ops memory_file_ops;  // ff_in_memory files
extern const file_ops stream_file_ops;  // files opened with callbacks

// What `map_fn` gives when nothing is mapped.
inline void* const tav_map_failed = reinterpret_cast<void*>(intptr_t{-1});

// Behind an ff_in_memory file. The buffer holds `size` bytes and has room
// for `size` rounded up to a multiple of `memory_file_granule`; the room
// past `size` is zero.
struct memory_file {
  uint64_t size;
  uint8_t* buffer;
  uint64_t reserved;
};

inline constexpr uint64_t memory_file_granule = 128;

// A caller's stream. The read callback reads at an explicit position and
// gives the bytes read, or a negative value on failure.
using tav_stream_open_fn = void* (*)(tav_file* file, void* open_arg);
using tav_stream_read_fn = int64_t (*)(tav_file* file, void* handle, void* buffer,
                                       uint64_t count, uint64_t position);
using tav_stream_close_fn = int (*)(tav_file* file, void* handle);
using tav_stream_stat_fn = int (*)(tav_file* file, void* handle, host_file_status* status);

struct callback_stream {
  void* handle;
  tav_stream_read_fn read_cb;
  tav_stream_close_fn close_cb;  // may be null
  tav_stream_stat_fn stat_cb;    // may be null
  uint64_t position;
};

// ---------------------------------------------------------------------------
// Position-based operations. Positions of an archive member count from the
// start of its own data.

// Bytes read (short at end of file or member, with error 18), or -1.
int64_t tav_file_read(void* buffer, uint64_t count, tav_file* file);
// Bytes written; a short count also sets error 1 (no space).
int64_t tav_file_write(const void* buffer, uint64_t count, tav_file* file);
// whence 0: from the file's start, 1: from the current position. 0 or -1.
int tav_file_seek(tav_file* file, int64_t offset, int whence);
int64_t tav_file_tell(tav_file* file);
int tav_file_flush(tav_file* file);
// The status of the system file (a member's is its archive's). 0 or -1.
int tav_stat(tav_file* file, host_file_status* status);
uint64_t tav_file_size_by_stat(tav_file* file);
// A member's size from its header; any other file's size by status.
uint64_t tav_file_content_size(tav_file* file);

// The `count` bytes at `position` of the file (of an archive member: of its
// own data) where its whole contents are held in memory, to be read in
// place; null when they are not, or lie outside. They stay valid while the
// file's image does: until it is dropped (tav/io/cache.h), or as long as
// the file when `tav_file_view_lasts`.
const uint8_t* tav_file_view(tav_file* file, uint64_t position, uint64_t count);
bool tav_file_view_lasts(tav_file* file);
