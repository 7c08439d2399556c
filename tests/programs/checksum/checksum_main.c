/* The library's tests: known answers for each checksum, round trips of the
   coder over text, noise and runs, damaged streams, and a table of 64-bit
   arithmetic. Prints the same on every machine. */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "checksum.h"

/* Runs known-answer checks first, then feeds generated data through the coder and the checksums,
   and ends with integer arithmetic. The generators fill the shared input buffer, round_trip packs
   it into packed, expands that into unpacked and compares. damaged_streams reads whatever packed
   holds, so a compression of the text must come just before it. Mismatches in the known answers
   and round trips add to this counter, which main turns into the exit status; damaged streams, the
   small output case and the arithmetic are only printed. */
static int failures;

/* Takes 64-bit values so that the 32-bit checksums, widened with zeros, share one helper and one
   print width. */
static void expect_u64(const char* what, uint64_t got, uint64_t want) {
  int ok = got == want;
  if (!ok) failures++;
  printf("%-24s %016" PRIx64 " %s\n", what, got, ok ? "pass" : "FAIL");
}

static const uint8_t* bytes(const char* s) { return (const uint8_t*)s; }

static void known_answers(void) {
  static const char check[] = "123456789";
  /* Leaves out the terminating null, so nine bytes are summed. */
  size_t n = sizeof check - 1;
  expect_u64("crc32 check", crc32_table(0, bytes(check), n), 0xcbf43926u);
  expect_u64("crc32 bitwise check", crc32_bitwise(0, bytes(check), n), 0xcbf43926u);
  expect_u64("crc32 empty", crc32_table(0, bytes(""), 0), 0);
  expect_u64("crc64 check", crc64(0, bytes(check), n), UINT64_C(0x995dc9bbdf1939fa));
  expect_u64("adler32 Wikipedia", adler32(1, bytes("Wikipedia"), 9), 0x11e60398u);
  /* Adler-32 starts from 1 and the CRCs from 0; with no data the starting value comes back
     unchanged. */
  expect_u64("adler32 empty", adler32(1, bytes(""), 0), 1);
  expect_u64("fnv1a64 empty", fnv1a64(bytes(""), 0), UINT64_C(0xcbf29ce484222325));
  expect_u64("fnv1a64 a", fnv1a64(bytes("a"), 1), UINT64_C(0xaf63dc4c8601ec8c));
  uint8_t key[16], message[15];
  for (int i = 0; i < 16; ++i) key[i] = (uint8_t)i;
  /* Fifteen bytes make one full 8-byte word and a 7-byte tail, so both paths of the hash are
     exercised. */
  for (int i = 0; i < 15; ++i) message[i] = (uint8_t)i;
  expect_u64("siphash24 vector", siphash24(key, message, sizeof message), UINT64_C(0xa129ca6149be45e5));
  expect_u64("siphash24 empty", siphash24(key, message, 0), UINT64_C(0x726fdb47dd0e0e31));
  expect_u64("fmix64 one", fmix64(1), UINT64_C(0xb456bcfc34c2cb2c));

  char text[64];
  uint8_t back[64];
  static const struct {
    const char* plain;
    const char* coded;
  } b64[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (size_t i = 0; i < sizeof b64 / sizeof b64[0]; ++i) {
    size_t len = strlen(b64[i].plain);
    size_t coded = base64_encode(bytes(b64[i].plain), len, text, sizeof text);
    size_t plain = base64_decode(text, coded, back, sizeof back);
    /* strcmp works here because the encoder ends its output with a null, even for the empty
       string. */
    int ok = strcmp(text, b64[i].coded) == 0 && plain == len && memcmp(back, b64[i].plain, len) == 0;
    if (!ok) failures++;
    printf("base64 %-8s %-10s %s\n", b64[i].plain, text, ok ? "pass" : "FAIL");
  }
  /* Each string fails for its own reason: a length of 3, padding in the second place, a character
     outside the alphabet, padding before the last group, and '=' followed by a letter. */
  static const char* const bad64[] = {"Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", "Zm=v"};
  for (size_t i = 0; i < sizeof bad64 / sizeof bad64[0]; ++i) {
    size_t r = base64_decode(bad64[i], strlen(bad64[i]), back, sizeof back);
    if (r != (size_t)-1) failures++;
    printf("base64 refuses %-10s %s\n", bad64[i], r == (size_t)-1 ? "pass" : "FAIL");
  }
}

static const char* const words[] = {
    "the",    "quick", "brown", "fox",   "jumps",  "over",  "lazy",   "dog",   "and",
    "a",      "of",    "to",    "in",    "linker", "table", "symbol", "merge", "section",
    "output", "input", "value", "check", "stream", "byte",  "window", "match",
};

/* Draws twice per word, once for the word and once for the separator, so a seed fixes the whole
   text. Stops at the first word that does not fit with its separator, so the result can be shorter
   than size and callers must use the returned length. */
static size_t make_text(uint8_t* buf, size_t size, uint64_t seed) {
  struct xorshift r = {seed};
  size_t n = 0;
  while (n < size) {
    const char* w = words[xorshift_next(&r) % (sizeof words / sizeof words[0])];
    size_t len = strlen(w);
    if (n + len + 1 > size) break;
    memcpy(buf + n, w, len);
    n += len;
    buf[n++] = xorshift_next(&r) % 11 == 0 ? '\n' : ' ';
  }
  return n;
}

static size_t make_noise(uint8_t* buf, size_t size, uint64_t seed) {
  struct xorshift r = {seed};
  for (size_t i = 0; i < size; ++i) buf[i] = (uint8_t)(xorshift_next(&r) >> 56);
  return size;
}

static size_t make_runs(uint8_t* buf, size_t size, uint64_t seed) {
  struct xorshift r = {seed};
  size_t n = 0;
  while (n < size) {
    uint64_t v = xorshift_next(&r);
    /* One draw gives both the length, 1 to 300, and the byte. Runs over 258 bytes exceed the
       coder's longest match and need several tokens. */
    size_t run = 1 + (size_t)(v % 300);
    uint8_t b = (uint8_t)(v >> 40);
    for (size_t k = 0; k < run && n < size; ++k) buf[n++] = b;
  }
  return n;
}

static uint8_t input[8192];
/* Literals are the costliest tokens at 9 bits a byte, so 8192 bytes need at most 9216 bytes plus
   the 4-byte header, which fits. */
static uint8_t packed[12000];
static uint8_t unpacked[8192];

static void round_trip(const char* name, size_t size) {
  size_t coded = lz_compress(input, size, packed, sizeof packed);
  size_t plain = coded ? lz_decompress(packed, coded, unpacked, sizeof unpacked) : (size_t)-1;
  /* Empty input still packs to its 4-byte header, so a coded size of 0 can only mean failure. */
  int ok = coded != 0 && plain == size && memcmp(input, unpacked, size) == 0;
  if (!ok) failures++;
  uint32_t a = crc32_table(0, input, size), b = crc32_bitwise(0, input, size);
  if (a != b) failures++;
  /* The same checksums taken in uneven pieces. */
  uint32_t pieces = 0, adler = 1;
  /* Pieces grow as 1, 4, 13, 40 and so on, starting at 0, 1, 5 and 18, and the last is cut to what
     remains. Each result seeds the next call and must end equal to the one-pass value. */
  for (size_t at = 0, step = 1; at < size; at += step, step = step * 3 + 1) {
    size_t n = size - at < step ? size - at : step;
    pieces = crc32_table(pieces, input + at, n);
    adler = adler32(adler, input + at, n);
  }
  if (pieces != a || adler != adler32(1, input, size)) failures++;
  /* Sixteen characters fill the array exactly; C then drops the terminating null. */
  static const uint8_t key[16] = "0123456789abcdef";
  printf("%-6s size %5zu packed %5zu crc32 %08" PRIx32 " crc64 %016" PRIx64 " adler %08" PRIx32 "\n", name, size,
         coded, a, crc64(0, input, size), adler);
  printf("%-6s fnv %016" PRIx64 " sip %016" PRIx64 " stream %08" PRIx32 " %s\n", name, fnv1a64(input, size),
         siphash24(key, input, size), crc32_table(0, packed, coded), ok ? "round trip" : "ROUND TRIP FAILED");
}

/* The stream in packed must be longer than 300 bytes, since the last row flips byte 300. Flipping
   byte 2 adds 65536 to the size, beyond the output capacity; flipping byte 4 turns the first
   literal into a match with nothing before it to copy. */
static void damaged_streams(size_t coded) {
  static const struct {
    const char* what;
    size_t keep;  /* bytes kept: 0 for all, else this many or, past the end, all but one */
    size_t flip;  /* byte whose low bit is flipped, 0 for none */
  } damage[] = {
      {"truncated header", 3, 0}, {"truncated body", 40, 0}, {"one byte short", SIZE_MAX, 0},
      {"flipped size", 0, 2},     {"flipped token", 0, 4},   {"flipped late", 0, 300},
  };
  static uint8_t copy[sizeof packed];
  for (size_t i = 0; i < sizeof damage / sizeof damage[0]; ++i) {
    /* Copied afresh for each row, so the damage does not add up. */
    memcpy(copy, packed, coded);
    size_t size = damage[i].keep == 0 ? coded : damage[i].keep < coded ? damage[i].keep : coded - 1;
    if (damage[i].flip != 0) copy[damage[i].flip] ^= 1;
    size_t r = lz_decompress(copy, size, unpacked, sizeof unpacked);
    if (r == (size_t)-1) printf("damaged %-16s refused\n", damage[i].what);
    else printf("damaged %-16s %zu bytes crc32 %08" PRIx32 "\n", damage[i].what, r, crc32_table(0, unpacked, r));
  }
}

/* 64-bit arithmetic with operands the compiler cannot see through. */
static volatile uint64_t operands[][2] = {
    {UINT64_C(0xfedcba9876543210), 0x12345},
    {UINT64_C(0x8000000000000000), 3},
    {UINT64_C(1000000000000000000), UINT64_C(999999999989)},
    {UINT64_C(0xffffffffffffffff), UINT64_C(0xfffffffffffffffe)},
    {12345, UINT64_C(0x100000000)},
    {UINT64_C(0x0123456789abcdef), 7},
};
/* Paired with operands by index, so both need the same number of rows; counts must stay below 64,
   where shifts are defined. */
static volatile unsigned shifts[] = {0, 1, 31, 32, 33, 63};

/* Upper 64 bits of the 128-bit product, from four 32-bit partial products. mid adds three values
   below 2^32, so it cannot overflow, and its upper half is the carry. For 2^32 times 2^32 only p11
   is nonzero and the result is 1. */
static uint64_t mulhi(uint64_t a, uint64_t b) {
  uint64_t a0 = (uint32_t)a, a1 = a >> 32, b0 = (uint32_t)b, b1 = b >> 32;
  uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  uint64_t mid = (p00 >> 32) + (uint32_t)p01 + (uint32_t)p10;
  return p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
}

static void arithmetic(void) {
  uint64_t acc = 0;
  for (size_t i = 0; i < sizeof operands / sizeof operands[0]; ++i) {
    uint64_t a = operands[i][0], b = operands[i][1];
    int64_t sa = (int64_t)a, sb = (int64_t)b;
    unsigned s = shifts[i];
    printf("u64 %016" PRIx64 " %016" PRIx64 ": / %" PRIu64 " %% %" PRIu64 " * %016" PRIx64 " hi %016" PRIx64 "\n", a,
           b, a / b, a % b, a * b, mulhi(a, b));
    printf("s64 %" PRId64 " / %" PRId64 " = %" PRId64 " rem %" PRId64 "; << %u %016" PRIx64 " >> %016" PRIx64
           " sar %016" PRIx64 "\n",
           sa, sb, sb == -1 ? -sa : sa / sb, sb == -1 ? 0 : sa % sb, s, a << s, a >> s, (uint64_t)(sa >> s));
    /* The extra bits keep ctz and clz away from zero, where they are undefined, without changing
       the answer for other values. Shifting by 11 leaves 53 bits, which a double holds exactly. */
    printf("bits %016" PRIx64 " pop %d ctz %d clz %d; double %.17g back %016" PRIx64 "\n", __builtin_bswap64(a),
           __builtin_popcountll(a), __builtin_ctzll(a | (UINT64_C(1) << 63)), __builtin_clzll(a | 1), (double)a,
           (uint64_t)((double)(a >> 11)));
    /* Chains each row into the next, so the last line depends on every row and on their order. */
    acc = fmix64(acc ^ a ^ (b << 1) ^ (a / b) ^ mulhi(a, b));
  }
  printf("arithmetic %016" PRIx64 "\n", acc);
}

int main(void) {
  known_answers();
  round_trip("text", make_text(input, 6000, 1));
  /* The same seed rebuilds the same text, this time keeping its length for the compression that
     damaged_streams needs. */
  size_t text_size = make_text(input, 6000, 1);
  size_t coded = lz_compress(input, text_size, packed, sizeof packed);
  damaged_streams(coded);
  round_trip("noise", make_noise(input, 2000, 2));
  round_trip("runs", make_runs(input, 8192, 3));
  round_trip("empty", 0);
  round_trip("one", make_noise(input, 1, 4));
  memset(input, 'a', 4096);
  round_trip("same", 4096);
  /* Too little room: the coder says so instead of writing past it. */
  make_noise(input, 2000, 5);
  printf("small output %zu\n", lz_compress(input, 2000, packed, 100));
  arithmetic();
  printf("failures %d\n", failures);
  return failures == 0 ? 0 : 1;
}
