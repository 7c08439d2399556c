// An input's whole contents held in memory, so that its many small reads
// need neither a stream nor a system call: read into a block of its own, or
// mapped when it is large. A mapped image outlives the descriptor it came
// from and its pages can be given back while it stays valid.
#pragma once

#include <cstdint>

#include "support/host/host.h"

struct cache_image {
  const uint8_t* base;
  uint64_t size;
  bool mapped;  // else read into memory
  host_file_status status;
};

// The contents of the ordinary file open on `fd` whose status is `status`,
// read with one call or mapped; null when they cannot be had.
cache_image* input_image_load(int fd, const host_file_status& status);
void input_image_free(cache_image* image);
