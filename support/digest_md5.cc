/*
 * Computes MD5 by giving the shared digest_feed code one block function, compress, and the state
 * it updates. Input of any length is buffered into 64-byte blocks, while whole blocks can go
 * straight through; finishing pads what is held and writes out the four chaining words. A state
 * must be initialised before its first input and again after finishing, since the padding has by
 * then been mixed into the words.
 */
#include "support/digest_md5.h"

#include <bit>

#include "support/digest_feed.h"

namespace {

// floor(|sin(i + 1)| * 2^32)
constexpr uint32_t sine_table[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left-rotation amounts, one row for each round of 16 steps, its columns repeating: step 21 uses
// row 1, column 1, which is 9.
constexpr int shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void compress(const unsigned char *p, size_t len, md5_state *s) {
  for (const unsigned char *end = p + len; p < end; p += 64) {
    uint32_t x[16];
    // Words are read low byte first whatever the host's byte order: 01 02 00 00 becomes
    // 0x00000201.
    for (int i = 0; i < 16; ++i)
      x[i] = p[4 * i] | uint32_t{p[4 * i + 1]} << 8 | uint32_t{p[4 * i + 2]} << 16 |
             uint32_t{p[4 * i + 3]} << 24;
    uint32_t a = s->a, b = s->b, c = s->c, d = s->d;
    for (int i = 0; i < 64; ++i) {
      int round = i / 16;
      uint32_t f;
      int k;
      switch (round) {
      case 0: f = (b & c) | (~b & d); k = i; break;
      // Each round takes the 16 words in a different order; here steps 16, 17 and 18 take words 1,
      // 6 and 11.
      case 1: f = (b & d) | (c & ~d); k = (1 + 5 * i) % 16; break;
      case 2: f = b ^ c ^ d; k = (5 + 3 * i) % 16; break;
      default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
      }
      // Must be formed before the words move along, because the next line overwrites a.
      uint32_t t = a + f + x[k] + sine_table[i];
      a = d;
      d = c;
      c = b;
      b += std::rotl(t, shifts[round][i % 4]);
    }
    s->a += a;
    s->b += b;
    s->c += c;
    s->d += d;
  }
}

}  // namespace

md5_state *md5_state_init(md5_state *s) {
  s->a = 0x67452301;
  s->b = 0xefcdab89;
  s->c = 0x98badcfe;
  s->d = 0x10325476;
  s->total[0] = s->total[1] = 0;
  s->buflen = 0;
  return s;
}

void md5_consume_bytes(const void *bytes, size_t len, md5_state *s) {
  digest_feed::consume_bytes<md5_state, compress>(static_cast<const unsigned char *>(bytes), len, s);
}

// Goes past the buffer, so it fits only while buflen is 0; bytes already held would otherwise be
// hashed after these.
void md5_consume_blocks(const void *bytes, size_t len, md5_state *s) {
  digest_feed::consume_blocks<md5_state, compress>(static_cast<const unsigned char *>(bytes), len,
                                                    s);
}

void *md5_state_read(const md5_state *s, void *out) {
  auto o = static_cast<unsigned char *>(out);
  digest_feed::put_le32(o, s->a);
  digest_feed::put_le32(o + 4, s->b);
  digest_feed::put_le32(o + 8, s->c);
  digest_feed::put_le32(o + 12, s->d);
  return out;
}

void *md5_state_finish(md5_state *s, void *out) {
  digest_feed::pad<md5_state, compress, false>(s);
  return md5_state_read(s, out);
}

void *md5_of_buffer(const void *bytes, size_t len, void *out) {
  md5_state s;
  md5_consume_bytes(bytes, len, md5_state_init(&s));
  return md5_state_finish(&s, out);
}

int md5_of_stream(FILE *stream, void *out) {
  md5_state s;
  if (digest_feed::feed_stream(stream, md5_state_init(&s), md5_consume_blocks, md5_consume_bytes))
    return 1;
  md5_state_finish(&s, out);
  return 0;
}
