/*
 * Computes SHA-1 on the buffering of digest_feed: compress folds each 64-byte block into five
 * chaining words, and finishing pads the held bytes and writes the words out. Input words, bit
 * length and digest are all big-endian. The one-shot functions run init, consume and finish on a
 * local state.
 */
#include "support/digest_sha1.h"

#include <bit>

#include "support/digest_feed.h"

namespace {

void compress(const unsigned char *p, size_t len, sha1_state *s) {
  for (const unsigned char *end = p + len; p < end; p += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t{p[4 * i]} << 24 | uint32_t{p[4 * i + 1]} << 16 |
             uint32_t{p[4 * i + 2]} << 8 | p[4 * i + 3];
    // Stretches the 16 input words to 80; word 16 comes from words 13, 8, 2 and 0, rotated left by
    // one bit.
    for (int i = 16; i < 80; ++i) w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = s->a, b = s->b, c = s->c, d = s->d, e = s->e;
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5a827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ed9eba1;
      } else if (i < 60) {
        // Majority: a bit is set when at least two of b, c and d have it.
        f = (b & c) | (b & d) | (c & d);
        k = 0x8f1bbcdc;
      } else {
        f = b ^ c ^ d;
        k = 0xca62c1d6;
      }
      uint32_t t = std::rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = std::rotl(b, 30);
      b = a;
      a = t;
    }
    // Adding to the earlier words, modulo 2^32, makes each block's result depend on the blocks
    // before it.
    s->a += a;
    s->b += b;
    s->c += c;
    s->d += d;
    s->e += e;
  }
}

}  // namespace

sha1_state *sha1_state_init(sha1_state *s) {
  s->a = 0x67452301;
  s->b = 0xefcdab89;
  s->c = 0x98badcfe;
  s->d = 0x10325476;
  s->e = 0xc3d2e1f0;
  s->total[0] = s->total[1] = 0;
  s->buflen = 0;
  return s;
}

void sha1_consume_bytes(const void *bytes, size_t len, sha1_state *s) {
  digest_feed::consume_bytes<sha1_state, compress>(static_cast<const unsigned char *>(bytes), len,
                                                    s);
}

void sha1_consume_blocks(const void *bytes, size_t len, sha1_state *s) {
  digest_feed::consume_blocks<sha1_state, compress>(static_cast<const unsigned char *>(bytes), len,
                                                     s);
}

void *sha1_state_read(const sha1_state *s, void *out) {
  auto o = static_cast<unsigned char *>(out);
  digest_feed::put_be32(o, s->a);
  digest_feed::put_be32(o + 4, s->b);
  digest_feed::put_be32(o + 8, s->c);
  digest_feed::put_be32(o + 12, s->d);
  digest_feed::put_be32(o + 16, s->e);
  return out;
}

void *sha1_state_finish(sha1_state *s, void *out) {
  // Here true stores the bit length high byte first: 3 bytes of input end the block with seven
  // zero bytes and 0x18.
  digest_feed::pad<sha1_state, compress, true>(s);
  return sha1_state_read(s, out);
}

void *sha1_of_buffer(const void *bytes, size_t len, void *out) {
  sha1_state s;
  sha1_consume_bytes(bytes, len, sha1_state_init(&s));
  return sha1_state_finish(&s, out);
}

int sha1_of_stream(FILE *stream, void *out) {
  sha1_state s;
  // Full 4096-byte pieces are 64 whole blocks; only the shorter last piece goes through the
  // buffer, which therefore stays empty while blocks run.
  if (digest_feed::feed_stream(stream, sha1_state_init(&s), sha1_consume_blocks,
                               sha1_consume_bytes))
    return 1;
  sha1_state_finish(&s, out);
  return 0;
}
