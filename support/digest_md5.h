// Incremental MD5 message digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr size_t md5_digest_size = 16;

struct md5_state {
  uint32_t a, b, c, d;
  uint32_t total[2];  // bytes run so far: low, high
  uint32_t buflen;    // bytes held in buffer
  alignas(4) unsigned char buffer[128];
};

md5_state *md5_state_init(md5_state *s);
// Data first, state last: the form of the output writer's byte callback.
void md5_consume_bytes(const void *bytes, size_t len, md5_state *s);
// len is a multiple of 64.
void md5_consume_blocks(const void *bytes, size_t len, md5_state *s);
// Writes the 16-byte digest; returns out.
void *md5_state_finish(md5_state *s, void *out);
// The chaining words as they stand, without padding.
void *md5_state_read(const md5_state *s, void *out);
void *md5_of_buffer(const void *bytes, size_t len, void *out);
// Digest of the rest of the stream; 0 on success, 1 on a read error
// (out is then untouched).
int md5_of_stream(FILE *stream, void *out);
