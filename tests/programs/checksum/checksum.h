/* Checksums, hashes and a small LZ77 coder over byte buffers. */
#ifndef CHECKSUM_H
#define CHECKSUM_H

#include <stddef.h>
#include <stdint.h>

uint32_t crc32_table(uint32_t crc, const uint8_t* data, size_t size);
uint32_t crc32_bitwise(uint32_t crc, const uint8_t* data, size_t size);
uint64_t crc64(uint64_t crc, const uint8_t* data, size_t size);
uint32_t adler32(uint32_t adler, const uint8_t* data, size_t size);
uint64_t fnv1a64(const uint8_t* data, size_t size);
uint64_t siphash24(const uint8_t key[16], const uint8_t* data, size_t size);
uint64_t fmix64(uint64_t k);

struct xorshift {
  uint64_t state;
};
uint64_t xorshift_next(struct xorshift* r);

/* Returns the compressed size, or 0 when out is too small. */
size_t lz_compress(const uint8_t* in, size_t size, uint8_t* out, size_t capacity);
/* Returns the decompressed size, or (size_t)-1 on a malformed stream. */
size_t lz_decompress(const uint8_t* in, size_t size, uint8_t* out, size_t capacity);

size_t base64_encode(const uint8_t* in, size_t size, char* out, size_t capacity);
/* Returns the decoded size, or (size_t)-1 on a bad character or length. */
size_t base64_decode(const char* in, size_t size, uint8_t* out, size_t capacity);

#endif
