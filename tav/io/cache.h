// The cache of open system files. At most `cache_max_open` streams are open
// at once; the least recently used file that was opened by path is closed
// when another is needed and opened again, at its old position, when next
// used. The ring holds the open files, most recently used at its head.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tav/base/tav.h"

inline constexpr uint32_t cache_max_open = 10;

// The linker's mode. An input opened by its path is read whole (a large one
// mapped) as it is opened and keeps no stream: a link reads many small
// pieces of thousands of inputs. An output is built in memory and reaches
// its file in large blocks (tav/io/output_image.h).
extern bool tav_cache_images;

// `tav_cache_lookup_worker` flags.
inline constexpr int cache_no_reopen = 1;       // a closed file gives null
inline constexpr int cache_no_restore = 2;      // reopen without seeking back
inline constexpr int cache_ignore_seek_err = 4; // a failed seek back still gives the stream

// Takes a file whose `stream` is an open system stream into the cache.
bool cache_add(tav_file* file);
// Opens the file by its path for its access (an output replacing an
// existing file is written under a new name until closed) and adds it.
FILE* cache_open_system_file(tav_file* file);
// Opens the input `file` by its path, read whole in the linker's mode when
// it is an ordinary file, else as a stream in the cache; false with error 1
// when it cannot be opened.
bool cache_open_input(tav_file* file);
// The file's open stream, reopened when the cache had closed it; null after
// a reported failure.
FILE* tav_cache_lookup_worker(tav_file* file, int flags);
// The descriptor of the output's stream, reopened as the stream is; -1
// after a reported failure.
int cache_output_fd(tav_file* file);
// The `count` bytes at `position` of the whole contents of `file` (no
// archive member) held in memory; null when it has none or they lie
// outside. They stay until the image is dropped, or as long as the file
// when `cache_image_lasts`.
const uint8_t* cache_image_bytes(tav_file* file, uint64_t position, uint64_t count);
bool cache_image_lasts(const tav_file* file);
// Closes the least recently used reopenable file; true when none is open.
bool cache_close_lru();
bool cache_unlink_and_close(tav_file* file);
// Gives up the memory of the input's image once its reads are done: a read
// image goes and a later read makes it again; a mapped one gives back its
// pages and stays.
void tav_cache_drop_image(tav_file* file);
// Writes what every output image holds and closes every cached stream;
// false when any of it failed.
bool tav_cache_close_every_file();
