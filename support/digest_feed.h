// Byte buffering, padding and stream reading shared by the 64-byte-block
// digests. A state has fields total[2] (bytes run, low and high word),
// buflen and a 128-byte buffer; compress runs whole blocks without counting.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace digest_feed {

inline constexpr size_t block_size = 64;

template <class State>
uint64_t byte_count(const State *s) {
  return s->total[0] | uint64_t{s->total[1]} << 32;
}

template <class State>
void set_byte_count(State *s, uint64_t n) {
  s->total[0] = static_cast<uint32_t>(n);
  s->total[1] = static_cast<uint32_t>(n >> 32);
}

template <class State, void (*compress)(const unsigned char *, size_t, State *)>
void consume_blocks(const unsigned char *p, size_t len, State *s) {
  len -= len % block_size;
  compress(p, len, s);
  set_byte_count(s, byte_count(s) + len);
}

// Blocks are read byte by byte, so any alignment of the input runs in place.
template <class State, void (*compress)(const unsigned char *, size_t, State *)>
void consume_bytes(const unsigned char *p, size_t len, State *s) {
  if (s->buflen) {
    size_t held = s->buflen;
    size_t add = len < sizeof s->buffer - held ? len : sizeof s->buffer - held;
    memcpy(s->buffer + held, p, add);
    held += add;
    p += add;
    len -= add;
    if (held > block_size) {
      size_t whole = held - held % block_size;
      consume_blocks<State, compress>(s->buffer, whole, s);
      held -= whole;
      memcpy(s->buffer, s->buffer + whole, held);
    }
    s->buflen = static_cast<uint32_t>(held);
  }
  if (len >= block_size) {
    size_t whole = len - len % block_size;
    consume_blocks<State, compress>(p, whole, s);
    p += whole;
    len -= whole;
  }
  if (len) {
    // Reached only with an empty buffer: a partly filled one took all input.
    memcpy(s->buffer + s->buflen, p, len);
    s->buflen += static_cast<uint32_t>(len);
  }
}

// Appends 0x80, zeros and the length in bits, and runs the last one or two
// blocks.
template <class State, void (*compress)(const unsigned char *, size_t, State *),
          bool big_endian_length>
void pad(State *s) {
  size_t held = s->buflen;
  uint64_t bytes = byte_count(s) + held;
  set_byte_count(s, bytes);
  size_t size = held < block_size - 8 ? block_size : 2 * block_size;
  s->buffer[held] = 0x80;
  memset(s->buffer + held + 1, 0, size - 8 - held - 1);
  uint64_t bits = bytes << 3;
  for (int i = 0; i < 8; ++i)
    s->buffer[size - 8 + i] =
        static_cast<unsigned char>(bits >> (big_endian_length ? 56 - 8 * i : 8 * i));
  compress(s->buffer, size, s);
  s->buflen = 0;
}

// Reads the stream to its end in 4096-byte pieces; 1 on a read error.
template <class State>
int feed_stream(FILE *stream, State *s, void (*blocks)(const void *, size_t, State *),
                void (*bytes)(const void *, size_t, State *)) {
  unsigned char piece[4096];
  for (;;) {
    size_t sum = 0;
    while (sum < sizeof piece) {
      size_t n = fread(piece + sum, 1, sizeof piece - sum, stream);
      sum += n;
      if (n == 0) {
        if (ferror(stream)) return 1;
        if (sum) bytes(piece, sum, s);
        return 0;
      }
    }
    blocks(piece, sizeof piece, s);
  }
}

inline void put_le32(unsigned char *out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> 8 * i);
}

inline void put_be32(unsigned char *out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

}  // namespace digest_feed
