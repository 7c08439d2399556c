/*
 * Sizes and fills in the build ID of the output according to a style string. The style names a
 * digest of the output, a fresh UUID, or the literal bytes after "0x". `buildid_note_size` gives
 * the room needed and rejects a bad style with 0. `buildid_fill_note` does not check the hex
 * digits again, so it relies on a style that passed the first call.
 */
#include "zek/zekbuildid.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "support/char_class.h"
#include "support/digest_md5.h"
#include "support/digest_sha1.h"
#include "support/host/host.h"

namespace {

constexpr std::string_view hex_prefix = "0x";

bool is_separator(char c) { return c == '-' || c == ':'; }
bool is_hex(char c) { return char_class::is_xdigit(static_cast<unsigned char>(c)); }

// Feeds the whole output to one digest and copies as much of it as fits.
template <typename State, size_t digest_size, State* (*init)(State*),
          void (*consume)(const void*, size_t, State*), void* (*finish)(State*, void*)>
bool digest_of_output(tav_file* output, buildid_checksum_walker walk, uint8_t* id,
                      size_t id_size) {
  State state;
  init(&state);
  // The lambda captures nothing; the digest state travels through the untyped pointer that the
  // walker hands back with each piece.
  auto feed = [](const void* bytes, size_t length, void* s) {
    consume(bytes, length, static_cast<State*>(s));
  };
  // When the walk fails, the ID bytes are left untouched.
  if (!walk(output, feed, &state)) return false;
  uint8_t digest[digest_size];
  finish(&state, digest);
  // A smaller field gets the leading digest bytes; in a larger one the bytes beyond the digest
  // keep their old values.
  std::memcpy(id, digest, std::min(id_size, sizeof digest));
  return true;
}

// The UUID as the platform's record lies in memory: its 32-bit and two
// 16-bit leading fields in little-endian order, the last eight bytes as
// they are. The version nibble thus falls in byte 7.
void uuid_record_bytes(const uint8_t text_order[16], uint8_t record[16]) {
  // Each entry is the source index for that position: leading text bytes 12 34 56 78 are stored as
  // 78 56 34 12.
  static constexpr uint8_t from[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < 16; ++i) record[i] = text_order[from[i]];
}

}  // namespace

int hex_digit_value(char c) { return char_class::hex_value(static_cast<unsigned char>(c)); }

uint32_t buildid_note_size(const char* style) {
  std::string_view s = style;
  if (s == "md5" || s == "uuid") return 16;
  if (s == "sha1") return 20;
  if (!s.starts_with(hex_prefix)) return 0;
  uint32_t size = 0;
  for (size_t i = hex_prefix.size(); i < s.size();) {
    // Separators may stand between pairs but not inside one: "0x12-34:ab" gives 3, while "0x123"
    // and "0x1-2" give 0.
    if (is_separator(s[i])) {
      ++i;
    } else if (is_hex(s[i]) && i + 1 < s.size() && is_hex(s[i + 1])) {
      ++size;
      i += 2;
    } else {
      return 0;
    }
  }
  return size;
}

bool buildid_fill_note(tav_file* output, const char* style, buildid_checksum_walker walk,
                       uint8_t* id, size_t id_size) {
  std::string_view s = style;
  if (s == "md5") {
    return digest_of_output<md5_state, md5_digest_size, md5_state_init, md5_consume_bytes,
                            md5_state_finish>(output, walk, id, id_size);
  }
  if (s == "sha1") {
    return digest_of_output<sha1_state, sha1_digest_size, sha1_state_init, sha1_consume_bytes,
                            sha1_state_finish>(output, walk, id, id_size);
  }
  if (s == "uuid") {
    uint8_t text_order[16];
    if (host_uuid_create(text_order) != 0) return false;
    uint8_t record[16];
    uuid_record_bytes(text_order, record);
    std::memcpy(id, record, std::min(id_size, sizeof record));
    return true;
  }
  size_t n = 0;
  // Stops at the field's end or when no full pair is left, so a trailing separator does no harm.
  for (size_t i = hex_prefix.size(); i + 1 < s.size() && n < id_size;) {
    if (is_separator(s[i])) {
      ++i;
      continue;
    }
    // The first digit is the high half: 'a' and 'b' give 10 * 16 + 11 = 171, or 0xab.
    id[n++] = static_cast<uint8_t>(hex_digit_value(s[i]) << 4 | hex_digit_value(s[i + 1]));
    i += 2;
  }
  return true;
}
