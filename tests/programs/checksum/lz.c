/* LZ77 with a 4096-byte window over a bit stream, and base64.

   Stream: the decompressed size in 4 bytes, least significant first, then
   tokens packed from the least significant bit of each byte on: 0 and an
   8-bit literal, or 1, the match offset less one in 12 bits and the match
   length less one in Elias gamma code. */
#include <string.h>

#include "checksum.h"

/* Compresses greedily, taking at each position the longest earlier match found through chains of
   positions whose next three bytes hash alike, and expands the result by copying from its own
   output. The writer and reader hold partial bytes in an accumulator and record running out of
   room or data in a flag that stays set, so callers test it after a group of calls. The chains
   live in static arrays, so two compressions must not run at once. The base64 functions stand
   apart and share only the alphabet. */
enum {
  WINDOW_BITS = 12,
  WINDOW = 1 << WINDOW_BITS,
  HASH_BITS = 12,
  MIN_MATCH = 3,
  MAX_MATCH = 258,
  MAX_CHAIN = 32,
  HEADER = 4,
  MAX_GAMMA_BITS = 16
};

struct bit_writer {
  uint8_t* out;
  size_t capacity;
  size_t pos;
  uint64_t acc;
  unsigned count;
  int overflow;
};

/* value must have no bits above the low n, or they would spill into the next field. At most 7 bits
   stay pending afterwards. When out is full, bytes are dropped and overflow is set. */
static void put_bits(struct bit_writer* w, uint32_t value, unsigned n) {
  w->acc |= (uint64_t)value << w->count;
  w->count += n;
  while (w->count >= 8) {
    if (w->pos < w->capacity) w->out[w->pos++] = (uint8_t)w->acc;
    else w->overflow = 1;
    w->acc >>= 8;
    w->count -= 8;
  }
}

static void flush_bits(struct bit_writer* w) {
  if (w->count > 0) put_bits(w, 0, 8 - w->count);
}

/* v must not be zero, where clz is undefined. Writes one zero fewer than v has bits, then v from
   the top bit down: 5 becomes 00101. Single-bit calls are needed because put_bits sends the low
   bit first. */
static void put_gamma(struct bit_writer* w, uint32_t v) {
  unsigned bits = 32 - (unsigned)__builtin_clz(v);
  put_bits(w, 0, bits - 1);
  for (unsigned i = bits; i-- > 0;) put_bits(w, (v >> i) & 1, 1);
}

struct bit_reader {
  const uint8_t* in;
  size_t size;
  size_t pos;
  uint64_t acc;
  unsigned count;
  int overrun;
};

/* Returns 0 when the data runs out, which looks like a real value, so callers must check overrun. */
static uint32_t get_bits(struct bit_reader* r, unsigned n) {
  while (r->count < n) {
    if (r->pos >= r->size) {
      r->overrun = 1;
      return 0;
    }
    r->acc |= (uint64_t)r->in[r->pos++] << r->count;
    r->count += 8;
  }
  uint32_t v = (uint32_t)(r->acc & ((UINT64_C(1) << n) - 1));
  r->acc >>= n;
  r->count -= n;
  return v;
}

static uint32_t get_gamma(struct bit_reader* r) {
  unsigned zeros = 0;
  while (get_bits(r, 1) == 0) {
    /* The cap stops a long row of zeros from shifting v out of range; it reports through overrun
       as well. The longest match needs only 8 zeros. */
    if (r->overrun || ++zeros > MAX_GAMMA_BITS) {
      r->overrun = 1;
      return 0;
    }
  }
  uint32_t v = 1;
  for (unsigned i = 0; i < zeros; ++i) v = (v << 1) | get_bits(r, 1);
  return v;
}

/* Reads three bytes, so callers first check that they exist. The top 12 bits of the product index
   head. */
static unsigned hash3(const uint8_t* p) {
  uint32_t v = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
  return (v * 2654435761u) >> (32 - HASH_BITS);
}

/* Newest position for each hash, or -1. */
static int32_t head[1 << HASH_BITS];
/* Next older position with the same hash, in a ring indexed by position modulo the window. */
static int32_t prev[WINDOW];

size_t lz_compress(const uint8_t* in, size_t size, uint8_t* out, size_t capacity) {
  if (capacity < HEADER || size > UINT32_MAX) return 0;
  for (int i = 0; i < HEADER; ++i) out[i] = (uint8_t)(size >> (8 * i));
  struct bit_writer w = {.out = out, .capacity = capacity, .pos = HEADER};
  /* prev needs no clearing: a slot is written before head leads to it. */
  for (size_t i = 0; i < sizeof head / sizeof head[0]; ++i) head[i] = -1;
  size_t pos = 0;
  while (pos < size) {
    size_t best_len = 0, best_off = 0;
    if (pos + MIN_MATCH <= size) {
      unsigned h = hash3(in + pos);
      int32_t cand = head[h];
      for (int chain = 0; cand >= 0 && chain < MAX_CHAIN; ++chain) {
        size_t off = pos - (size_t)cand;
        if (off > WINDOW) break;
        size_t limit = size - pos < MAX_MATCH ? size - pos : MAX_MATCH;
        size_t len = 0;
        while (len < limit && in[(size_t)cand + len] == in[pos + len]) ++len;
        /* Candidates run from newest to oldest, so a tie keeps the smaller offset. */
        if (len > best_len) {
          best_len = len;
          best_off = off;
        }
        int32_t next = prev[(size_t)cand % WINDOW];
        if (next >= cand) break;
        cand = next;
      }
    }
    size_t step = best_len >= MIN_MATCH ? best_len : 1;
    if (best_len >= MIN_MATCH) {
      put_bits(&w, 1, 1);
      put_bits(&w, (uint32_t)(best_off - 1), WINDOW_BITS);
      /* Length 3 is coded as 1, the smallest value gamma code can hold. */
      put_gamma(&w, (uint32_t)(best_len - MIN_MATCH + 1));
    } else {
      put_bits(&w, 0, 1);
      put_bits(&w, in[pos], 8);
    }
    /* Positions inside a match are entered too, so later matches can start there. */
    for (size_t k = 0; k < step; ++k, ++pos) {
      if (pos + MIN_MATCH > size) continue;
      unsigned h = hash3(in + pos);
      prev[pos % WINDOW] = head[h];
      head[h] = (int32_t)pos;
    }
  }
  flush_bits(&w);
  return w.overflow ? 0 : w.pos;
}

size_t lz_decompress(const uint8_t* in, size_t size, uint8_t* out, size_t capacity) {
  if (size < HEADER) return (size_t)-1;
  size_t total = 0;
  for (int i = 0; i < HEADER; ++i) total |= (size_t)in[i] << (8 * i);
  if (total > capacity) return (size_t)-1;
  struct bit_reader r = {.in = in, .size = size, .pos = HEADER};
  size_t pos = 0;
  while (pos < total) {
    if (get_bits(&r, 1) == 0) {
      uint32_t literal = get_bits(&r, 8);
      if (r.overrun) return (size_t)-1;
      out[pos++] = (uint8_t)literal;
      continue;
    }
    size_t off = get_bits(&r, WINDOW_BITS) + 1;
    size_t len = get_gamma(&r) + MIN_MATCH - 1;
    /* Refuses a copy from before the start of the output or past the declared size. */
    if (r.overrun || off > pos || len > total - pos) return (size_t)-1;
    /* Must go byte by byte, since source and target may overlap: offset 1 repeats the last byte
       len times. */
    for (size_t k = 0; k < len; ++k, ++pos) out[pos] = out[pos - off];
  }
  return pos;
}

static const char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

size_t base64_encode(const uint8_t* in, size_t size, char* out, size_t capacity) {
  /* Four characters per started group of three bytes, plus a null: one byte needs room for 5. Too
     little room returns 0, as does empty input. */
  size_t need = (size + 2) / 3 * 4;
  if (need + 1 > capacity) return 0;
  size_t o = 0;
  for (size_t i = 0; i < size; i += 3) {
    uint32_t v = (uint32_t)in[i] << 16;
    if (i + 1 < size) v |= (uint32_t)in[i + 1] << 8;
    if (i + 2 < size) v |= in[i + 2];
    out[o++] = base64_alphabet[(v >> 18) & 63];
    out[o++] = base64_alphabet[(v >> 12) & 63];
    out[o++] = i + 1 < size ? base64_alphabet[(v >> 6) & 63] : '=';
    out[o++] = i + 2 < size ? base64_alphabet[v & 63] : '=';
  }
  out[o] = 0;
  return o;
}

static int base64_value(char c) {
  /* strchr would match the alphabet's own terminator for a null character, so that is ruled out
     first. */
  const char* p = c != 0 ? strchr(base64_alphabet, c) : NULL;
  return p != NULL ? (int)(p - base64_alphabet) : -1;
}

size_t base64_decode(const char* in, size_t size, uint8_t* out, size_t capacity) {
  if (size % 4 != 0) return (size_t)-1;
  size_t o = 0;
  for (size_t i = 0; i < size; i += 4) {
    int pad = (in[i + 2] == '=') + (in[i + 3] == '=');
    if (pad > 0 && i + 4 != size) return (size_t)-1;
    if (in[i + 2] == '=' && in[i + 3] != '=') return (size_t)-1;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      /* Padding counts as zero bits, which keeps the real bytes at the top of v; "Zg==" gives
         0x660000 and one byte, 'f'. */
      int d = k >= 4 - pad ? 0 : base64_value(in[i + (size_t)k]);
      if (d < 0) return (size_t)-1;
      v = (v << 6) | (uint32_t)d;
    }
    int bytes = 3 - pad;
    if (o + (size_t)bytes > capacity) return (size_t)-1;
    for (int k = 0; k < bytes; ++k) out[o++] = (uint8_t)(v >> (16 - 8 * k));
  }
  return o;
}
