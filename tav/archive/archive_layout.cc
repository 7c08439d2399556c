/*
 * Encodes and decodes the parts of an archive that lie in memory: header fields, member names, two
 * kinds of symbol map and the long-name table. The functions keep no state between calls and work
 * on buffers the caller owns; the names they hand back are views or pointers into those buffers,
 * so the buffers must outlive them. One number parser serves name decoding, and one bounded field
 * writer serves both number writers. For a "__.SYMDEF" map the count is checked first and then
 * passed to the fill step.
 */
#include "tav/archive/archive_layout.h"

#include <cstdio>
#include <cstring>

#include "tav/base/byte_order.h"

std::string_view ar_field_text(const char* header, ar_field field) {
  return {header + field.offset, field.width};
}

// `base` can be at most 10 in effect, as only '0' to '9' count as digits. `*value` and `*used` are
// written only on success, and `*used` includes the leading spaces.
bool ar_parse_number(std::string_view text, unsigned base, uint64_t* value, size_t* used) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  size_t first_digit = i;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    // A character below '0' wraps to a large unsigned value, so the one comparison below ends the
    // number on either side of the digits.
    unsigned digit = static_cast<unsigned>(text[i] - '0');
    if (digit >= base || digit > 9) break;
    // Rearranged from v * base + digit > UINT64_MAX, which would itself wrap before it could be
    // tested.
    if (v > (UINT64_MAX - digit) / base) return false;
    v = v * base + digit;
  }
  if (i == first_digit) return false;
  *value = v;
  if (used != nullptr) *used = i;
  return true;
}

void ar_blank_header(char* header) {
  std::memset(header, ' ', ar_header_size);
  std::memcpy(header + ar_terminator_field.offset, ar_terminator.data(), ar_terminator.size());
}

bool ar_put_field(char* header, ar_field field, std::string_view text) {
  if (text.size() > field.width) return false;
  std::memcpy(header + field.offset, text.data(), text.size());
  return true;
}

namespace {

std::string_view number_text(char (&buffer)[24], int64_t value, bool is_signed, unsigned base) {
  // %llu turns the signed argument back into the full unsigned value, so nothing above INT64_MAX
  // is lost. The longest text is 22 octal digits, which fits the 24 bytes with its NUL.
  const char* format = base == 8 ? "%llo" : is_signed ? "%lld" : "%llu";
  int length = std::snprintf(buffer, sizeof buffer, format, static_cast<long long>(value));
  return {buffer, static_cast<size_t>(length)};
}

}  // namespace

bool ar_put_number(char* header, ar_field field, uint64_t value, unsigned base) {
  char buffer[24];
  return ar_put_field(header, field, number_text(buffer, static_cast<int64_t>(value), false, base));
}

void ar_put_number_cut(char* header, ar_field field, int64_t value, unsigned base) {
  char buffer[24];
  // Keeps the leading characters: 1234567 in a field of width 6 becomes 123456. After the cut the
  // put cannot fail.
  ar_put_field(header, field, number_text(buffer, value, true, base).substr(0, field.width));
}

bool ar_terminator_ok(const char* header, const char* alt_terminator) {
  std::string_view found = ar_field_text(header, ar_terminator_field);
  if (found == ar_terminator) return true;
  return alt_terminator != nullptr && std::strlen(alt_terminator) >= 2 &&
         found == std::string_view(alt_terminator, 2);
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Ends at the first NUL, else the first '/', else the first space within
// the target's limit; with none of them the whole limit is the name.
std::string_view plain_name(std::string_view field, uint32_t name_max) {
  std::string_view limited = field.substr(0, name_max);
  // Searching by kind of terminator, not by position, keeps spaces inside a name: "my file.o/"
  // gives "my file.o".
  for (char end : {'\0', '/', ' '}) {
    size_t at = limited.find(end);
    if (at != std::string_view::npos) return limited.substr(0, at);
  }
  return limited;
}

}  // namespace

tav_err_code ar_decode_name(std::span<const char, ar_name_width> span, ar_long_names table,
                            bool thin, uint32_t name_max, ar_member_name* out) {
  std::string_view field(span.data(), span.size());
  *out = {};
  bool long_ref = field[0] == '/' || (field[0] == ' ' && field.find('/') == field.npos);
  if (long_ref && table.present) {
    std::string_view rest = field.substr(1);
    size_t used = 0;
    if (!ar_parse_number(rest, 10, &out->number, &used) || out->number >= table.size)
      return tav_err_bad_archive;
    // In a thin archive "/123:456" parses as 123 with `used` 3, which leaves ":456" and makes 456
    // the origin.
    rest.remove_prefix(used);
    if (thin && !rest.empty() && rest[0] == ':' &&
        !ar_parse_number(rest.substr(1), 10, &out->origin))
      return tav_err_bad_archive;
    out->form = ar_name_form::long_ref;
    return tav_err_none;
  }
  if (field.starts_with(ar_inline_name_prefix) && is_digit(field[3])) {
    if (!ar_parse_number(field.substr(3), 10, &out->number)) return tav_err_bad_archive;
    out->form = ar_name_form::inline_name;
    return tav_err_none;
  }
  out->form = ar_name_form::plain;
  out->plain = plain_name(field, name_max);
  return tav_err_none;
}

void ar_fill_sysv_map(const uint8_t* positions, uint32_t width, uint64_t count, const char* strings,
                      uint64_t string_size, map_entry* entries) {
  // Counts the string bytes not yet taken. With "ab", NUL, "cd" as a 5-byte area, the first name
  // takes 3 bytes, the second takes the last 2, and a third entry gets a null name.
  uint64_t left = string_size;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* raw = positions + i * width;
    entries[i].member_pos = width == 8 ? tav_load_be64(raw) : tav_load_be32(raw);
    if (left == 0) {
      entries[i].map_name = nullptr;
      continue;
    }
    entries[i].map_name = strings;
    uint64_t length = strnlen(strings, left);
    uint64_t consumed = length < left ? length + 1 : length;
    strings += consumed;
    left -= consumed;
  }
}

tav_err_code ar_bsd_map_count(std::span<const uint8_t> data, uint64_t (*read_u32)(const void*),
                              uint64_t* count) {
  if (data.size() < 4) return tav_err_format_mismatch;
  uint64_t n = read_u32(data.data()) / 8;
  // A count of 16 entry bytes read in the wrong byte order becomes 0x10000000, far more than a
  // small map holds.
  if (n * 8 > data.size() - 4) return tav_err_format_mismatch;
  *count = n;
  return tav_err_none;
}

tav_err_code ar_fill_bsd_map(std::span<uint8_t> data, uint64_t (*read_u32)(const void*),
                             uint64_t count, map_entry* entries) {
  // Layout: entry bytes, entries {name offset, position}, string bytes, strings.
  uint64_t strings_word = 4 + count * 8;
  // With two entries the size word is at 4 + 16 = 20 and the strings start at 24. Each bound is
  // tested before the subtraction that relies on it, so no unsigned difference wraps.
  if (strings_word > data.size() || data.size() - strings_word < 4) return tav_err_bad_archive;
  uint64_t string_size = read_u32(data.data() + strings_word);
  uint64_t strings_at = strings_word + 4;
  if (string_size > data.size() - strings_at) return tav_err_bad_archive;
  char* strings = reinterpret_cast<char*>(data.data() + strings_at);
  // Past the area lies either unused map data or the caller's spare byte.
  strings[string_size] = '\0';
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* raw = data.data() + 4 + i * 8;
    uint64_t name_offset = read_u32(raw);
    // An empty string area rejects any entry. Entries before a bad one are already filled when the
    // error returns.
    if (name_offset >= string_size) return tav_err_bad_archive;
    entries[i] = {strings + name_offset, read_u32(raw + 4)};
  }
  return tav_err_none;
}

bool ar_map_position_inside(uint64_t position, uint64_t archive_size) {
  // For a 100-byte archive positions 8 to 40 pass. The size test comes first because the
  // subtraction would wrap for an archive shorter than a header.
  return position >= ar_magic_size && archive_size >= ar_header_size &&
         position <= archive_size - ar_header_size;
}

// Bytes are replaced but never moved, so offsets recorded in member headers stay valid: in
// "foo.o/\nbar/\n" the second name is at offset 7 before and after.
void ar_convert_long_names(char* table, uint64_t size) {
  for (uint64_t i = 0; i < size; ++i) {
    if (table[i] == '\n') {
      if (i > 0 && table[i - 1] == '/') table[i - 1] = '\0';
      table[i] = '\0';
    } else if (table[i] == '\\') {
      table[i] = '/';
    }
  }
  table[size] = '\0';
}
