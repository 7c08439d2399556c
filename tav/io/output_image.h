// An output held in memory while it is written. A final link puts each
// input section at its place and patches words all over the file; every
// write lands in a chunk of the image instead, and the chunks reach the
// file in large blocks when the image is flushed. In an ordinary file the
// bytes never written stay holes, and zeros written where nothing was take
// no memory, so a gap of gigabytes costs nothing. Past a budget of memory
// the chunks are written out and freed; what the file holds already is
// then written in place.
#pragma once

#include <cstdint>

#include "tav/base/tav.h"

struct output_image;

// An empty image of the output `file`. Of a file other than an ordinary
// one (a device keeps what lies under a hole) every zero written is
// written.
output_image* output_image_create(tav_file* file, bool regular);
// Frees the image without writing what it holds.
void output_image_free(output_image* image);
// The end of the furthest byte written.
uint64_t output_image_size(const output_image* image);
bool output_image_write(output_image* image, uint64_t at, const void* bytes, uint64_t count);
// The bytes read at `at`: short past the end, with error 18; -1 on failure.
int64_t output_image_read(output_image* image, uint64_t at, void* buffer, uint64_t count);
// Writes what changed since the last flush to the file; the chunks stay.
bool output_image_flush(output_image* image);
// Flushes every image; false when any failed.
bool output_image_flush_all();
