/*
 * Runs one set of checks over both MD5 and SHA-1. A table holds messages with their expected
 * digests, and digest_ops bundles the functions of one digest so that the check templates can take
 * either. They feed messages whole, in pieces of awkward sizes and from a stream, and compare hex
 * text. The last two tests look at the raw chaining words, whose byte order differs between the
 * two digests.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/digest_md5.h"
#include "support/digest_sha1.h"

namespace {

std::string hex(const unsigned char *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // High four bits first: 0xd4 gives d from 13, then 4 from the low bits.
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Bytes i * 7 + 3, so that no two neighbouring blocks look alike.
std::string ramp(size_t n) {
  std::string s(n, '\0');
  // The cast wraps modulo 256: s[36] is 255 and s[37] is 6. Blocks of 64 bytes start with 3, 195,
  // 131 and so on, so swapped blocks would change the digest.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

struct digest_case {
  std::string message;
  const char *md5;
  const char *sha1;
};

const std::vector<digest_case> &published() {
  // The ramp lengths lie around the padding limits. Padding adds at least one byte and an 8-byte
  // length, so 55 bytes fill a 64-byte block exactly, 56 need a second block, 119 fill two and 120
  // need a third.
  static const std::vector<digest_case> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"a", "0cc175b9c0f1b6a831c399e269772661", "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0",
       "c12252ceda8be8994d5fa0290a47231c1d16aae3"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b",
       "32d10c7b8cf96570ca04ce37f2a19d84240d3a89"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a", "50abf5706a150990a08b2c5ea40fa0e585554732"},
      // The 448-bit message: 56 bytes held at the end need a second padding block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "8215ef0796a20bcaaae116d3876c664a", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {ramp(55), "52c0e574e1198de5fe3f8f11440dcb1b", "ddf57317ef34bfee3b6df83d359098930eb278bc"},
      {ramp(56), "46c9907fc908ee68b1e7b8e71286a518", "a0d492bb0fc889d0eca3bc137066ab6f4f74f369"},
      {ramp(63), "a62f6d59e837867693f042f5b8f5a236", "c55856749bef509bdfe6bfebfc7bf4e793e82132"},
      {ramp(64), "7160b8fb5e9e4023d549c3971fbaeead", "bede92be29c3874e1b54ddc77988d606fc857a8e"},
      {ramp(65), "70bd662e7aefbda85a0f7244167b7897", "b05a80522b053d6dc7e0a517d0e70212c7dad11f"},
      {ramp(119), "e84905d4214f4d1ca56c2cdcc152b143", "504e27376a6e0f0dba8295b85cb25dc4dfa17d23"},
      {ramp(120), "e3eb5a6c8669ea01a8c185b8abc8a5dc", "82134b02fb3f702491be9bed581eeab59334acb2"},
      {ramp(128), "10b2da1a82f16d99a81a7203fe9f02cb", "a09133e6730ffe899efb70204cb5646cd5dc24ee"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
       "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  return cases;
}

// The operations of one digest, so that every test runs for both.
template <class State, size_t Size>
struct digest_ops {
  State *(*init)(State *);
  void (*bytes)(const void *, size_t, State *);
  void (*blocks)(const void *, size_t, State *);
  void *(*finish)(State *, void *);
  void *(*read)(const State *, void *);
  void *(*of_buffer)(const void *, size_t, void *);
  int (*of_stream)(FILE *, void *);
  // Selects the column of digest_case that holds this digest's expected text; read as
  // c.*ops.expected.
  const char *digest_case::*expected;
  static constexpr size_t size = Size;

  std::string whole(const std::string &m) const {
    unsigned char out[Size];
    return hex(static_cast<unsigned char *>(of_buffer(m.data(), m.size(), out)), Size);
  }

  // Feeds the message in pieces whose sizes cycle through the given list,
  // from a buffer that starts at the given offset from an aligned address.
  std::string pieces(const std::string &m, const std::vector<size_t> &sizes,
                     size_t misalign = 0) const {
    // Eight spare bytes leave room for a misalign of up to 8 and keep the buffer non-empty for an
    // empty message.
    std::vector<unsigned char> copy(m.size() + 8);
    unsigned char *base = copy.data() + misalign;
    memcpy(base, m.data(), m.size());
    State s;
    init(&s);
    size_t pos = 0;
    // pos walks the message while i walks the size list. With sizes 63, 1, 65 an 80-byte message
    // goes in as 63, 1 and 16; an empty one skips the loop, so only init and finish run. The list
    // needs a non-zero size, or the loop would not end.
    for (size_t i = 0; pos < m.size(); ++i) {
      size_t n = std::min(sizes[i % sizes.size()], m.size() - pos);
      bytes(base + pos, n, &s);
      pos += n;
    }
    unsigned char out[Size];
    return hex(static_cast<unsigned char *>(finish(&s, out)), Size);
  }
};

// The initialisers follow the field order; bytes and blocks have the same signature, so swapping
// them would still compile.
const digest_ops<md5_state, md5_digest_size> md5_ops{
    md5_state_init, md5_consume_bytes, md5_consume_blocks, md5_state_finish,
    md5_state_read, md5_of_buffer,     md5_of_stream,      &digest_case::md5};
const digest_ops<sha1_state, sha1_digest_size> sha1_ops{
    sha1_state_init, sha1_consume_bytes, sha1_consume_blocks, sha1_state_finish,
    sha1_state_read, sha1_of_buffer,     sha1_of_stream,      &digest_case::sha1};

template <class Ops>
void check_published(const Ops &ops) {
  for (const digest_case &c : published()) {
    SCOPED_TRACE(c.message.size());
    const char *want = c.*ops.expected;
    EXPECT_EQ(ops.whole(c.message), want);
    EXPECT_EQ(ops.pieces(c.message, {1}, 1), want);
    // 63 and 1 together fill a block, 65 runs one byte past the next, and 127 then starts with
    // that byte still pending.
    EXPECT_EQ(ops.pieces(c.message, {63, 1, 65, 127, 3}, 3), want);
    // 4101 is 64 times 64 plus 5, so the 64-byte piece after it straddles two blocks.
    EXPECT_EQ(ops.pieces(c.message, {4096 + 5, 64, 200}, 2), want);
  }
}

template <class Ops>
void check_every_split(const Ops &ops, const std::string &m) {
  const char *want = nullptr;
  for (const digest_case &c : published())
    if (c.message == m) want = c.*ops.expected;
  ASSERT_NE(want, nullptr);
  for (size_t cut = 0; cut <= m.size(); ++cut) {
    SCOPED_TRACE(cut);
    // A cut of 20 in 56 bytes gives pieces of 20 and 36, since pieces() limits the second size to
    // what is left. A cut of 0 feeds the message in one piece.
    EXPECT_EQ(ops.pieces(m, {cut ? cut : m.size(), m.size()}, cut % 4), want);
  }
}

template <class Ops>
void check_stream(const Ops &ops) {
  std::string m = std::string(1000000, 'a');
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(m.data(), 1, m.size(), f), m.size());
  // Flushes the written bytes and goes back to the start; a stream needs such a step between
  // writing and reading.
  rewind(f);
  unsigned char out[64];
  ASSERT_EQ(ops.of_stream(f, out), 0);
  fclose(f);
  EXPECT_EQ(hex(out, ops.size), ops.whole(m));
}

template <class Ops>
void check_read_error(const Ops &ops) {
  // A stream opened only for writing fails every read.
  FILE *w = fopen("/dev/null", "w");
  ASSERT_NE(w, nullptr);
  unsigned char out[64];
  // A known fill shows whether a failed read touched the output.
  memset(out, 0x5a, sizeof out);
  EXPECT_EQ(ops.of_stream(w, out), 1);
  for (unsigned char b : out) EXPECT_EQ(b, 0x5a);
  fclose(w);
}

TEST(Md5, PublishedDigestsWholeAndPiecewise) { check_published(md5_ops); }
TEST(Sha1, PublishedDigestsWholeAndPiecewise) { check_published(sha1_ops); }

TEST(Md5, EverySplitOfA448BitMessage) {
  check_every_split(md5_ops, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
  check_every_split(md5_ops, ramp(128));
}
TEST(Sha1, EverySplitOfA448BitMessage) {
  check_every_split(sha1_ops, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
  check_every_split(sha1_ops, ramp(128));
}

TEST(Md5, StreamMatchesBuffer) { check_stream(md5_ops); }
TEST(Sha1, StreamMatchesBuffer) { check_stream(sha1_ops); }
TEST(Md5, StreamReadErrorWritesNothing) { check_read_error(md5_ops); }
TEST(Sha1, StreamReadErrorWritesNothing) { check_read_error(sha1_ops); }

TEST(Md5, BlocksAndReadGiveTheChainingWords) {
  md5_state s;
  unsigned char out[md5_digest_size];
  md5_state_read(md5_state_init(&s), out);
  // MD5 words are written low byte first, so the starting word 0x67452301 prints as 01234567.
  EXPECT_EQ(hex(out, sizeof out), "0123456789abcdeffedcba9876543210");

  std::string m = ramp(128);
  md5_state a, b;
  // 128 bytes are two whole blocks. The padding includes the message length, so equal digests also
  // show that the block call counts its bytes.
  md5_consume_blocks(m.data(), m.size(), md5_state_init(&a));
  md5_consume_bytes(m.data(), m.size(), md5_state_init(&b));
  unsigned char da[md5_digest_size], db[md5_digest_size];
  EXPECT_EQ(hex(static_cast<unsigned char *>(md5_state_finish(&a, da)), sizeof da),
            hex(static_cast<unsigned char *>(md5_state_finish(&b, db)), sizeof db));
}

TEST(Sha1, BlocksAndReadGiveTheChainingWords) {
  sha1_state s;
  unsigned char out[sha1_digest_size];
  sha1_state_read(sha1_state_init(&s), out);
  // SHA-1 words are written high byte first, so the same starting word prints as 67452301.
  EXPECT_EQ(hex(out, sizeof out), "67452301efcdab8998badcfe10325476c3d2e1f0");

  std::string m = ramp(128);
  sha1_state a, b;
  sha1_consume_blocks(m.data(), m.size(), sha1_state_init(&a));
  sha1_consume_bytes(m.data(), m.size(), sha1_state_init(&b));
  unsigned char da[sha1_digest_size], db[sha1_digest_size];
  EXPECT_EQ(hex(static_cast<unsigned char *>(sha1_state_finish(&a, da)), sizeof da),
            hex(static_cast<unsigned char *>(sha1_state_finish(&b, db)), sizeof db));
}

}  // namespace
