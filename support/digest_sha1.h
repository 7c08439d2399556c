// Incremental SHA-1 message digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr size_t sha1_digest_size = 20;

struct sha1_state {
  uint32_t a, b, c, d, e;
  uint32_t total[2];  // bytes run so far: low, high
  uint32_t buflen;    // bytes held in buffer
  alignas(4) unsigned char buffer[128];
};

sha1_state *sha1_state_init(sha1_state *s);
// Data first, state last: the form of the output writer's byte callback.
void sha1_consume_bytes(const void *bytes, size_t len, sha1_state *s);
// len is a multiple of 64.
void sha1_consume_blocks(const void *bytes, size_t len, sha1_state *s);
// Writes the 20-byte digest; returns out.
void *sha1_state_finish(sha1_state *s, void *out);
// The chaining words as they stand, without padding.
void *sha1_state_read(const sha1_state *s, void *out);
void *sha1_of_buffer(const void *bytes, size_t len, void *out);
// Digest of the rest of the stream; 0 on success, 1 on a read error
// (out is then untouched).
int sha1_of_stream(FILE *stream, void *out);
