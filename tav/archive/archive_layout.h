// The archive file format over bytes in memory: magic strings, the fields
// of the 60-byte member header, member-name forms, the symbol maps and the
// long-name table. Nothing here does I/O, so every rule about what a
// well-formed archive looks like can be checked in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tav/base/tav.h"

inline constexpr uint64_t ar_magic_size = 8;
inline constexpr std::string_view ar_magic = "!<arch>\n";
inline constexpr std::string_view ar_thin_magic = "!<thin>\n";

inline constexpr uint64_t ar_header_size = 60;
inline constexpr uint64_t ar_name_width = 16;

// Header fields: offset and width.
struct ar_field {
  uint32_t offset;
  uint32_t width;
};
inline constexpr ar_field ar_name_field = {0, 16};
inline constexpr ar_field ar_date_field = {16, 12};
inline constexpr ar_field ar_uid_field = {28, 6};
inline constexpr ar_field ar_gid_field = {34, 6};
inline constexpr ar_field ar_mode_field = {40, 8};
inline constexpr ar_field ar_size_field = {48, 10};
inline constexpr ar_field ar_terminator_field = {58, 2};
inline constexpr std::string_view ar_terminator = "`\n";

// Special name fields, padded with spaces to the full width.
inline constexpr std::string_view ar_sysv_map_name = "/               ";
inline constexpr std::string_view ar_sym64_map_name = "/SYM64/         ";
inline constexpr std::string_view ar_bsd_map_name = "__.SYMDEF       ";
inline constexpr std::string_view ar_bsd_map_name_slash = "__.SYMDEF/      ";
inline constexpr std::string_view ar_bsd_map_prefix = "__.SYMDEF";
inline constexpr std::string_view ar_inline_name_prefix = "#1/";
inline constexpr std::string_view ar_long_names_name = "//              ";
inline constexpr std::string_view ar_old_long_names_name = "ARFILENAMES/    ";

// One symbol-map entry: a global name and the file position of the header
// of the member that defines it. Entries past the end of a short string
// area have no name.
struct map_entry {
  const char* map_name;
  uint64_t member_pos;
};

// A thin archive's member names not starting at the root or a drive letter
// lie relative to the archive.
constexpr bool ar_is_absolute_name(const char* name) {
  if (name[0] == '/' || name[0] == '\\') return true;
  bool letter = (name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z');
  return letter && name[1] == ':';
}

constexpr uint64_t ar_round_even(uint64_t n) { return n + (n & 1); }

std::string_view ar_field_text(const char* header, ar_field field);

// An unsigned number at the start of a header field (after leading
// spaces), read up to the first character that is not a digit; `used`
// receives the characters consumed. False when there is no digit or the
// value does not fit 64 bits.
bool ar_parse_number(std::string_view text, unsigned base, uint64_t* value, size_t* used = nullptr);

// A header of spaces but for its terminator.
void ar_blank_header(char* header);
// Writes `text` into the field, the rest staying spaces; false when it is
// too long.
bool ar_put_field(char* header, ar_field field, std::string_view text);
// Writes the number left-aligned in `base` 8 or 10; false when its digits
// do not fit the field.
bool ar_put_number(char* header, ar_field field, uint64_t value, unsigned base);
// The same for dates, which may be negative; digits past the width are cut.
void ar_put_number_cut(char* header, ar_field field, int64_t value, unsigned base);

// The header's terminator is a backquote and a newline, or the first two
// characters of `alt_terminator` when one is given.
bool ar_terminator_ok(const char* header, const char* alt_terminator);

enum class ar_name_form {
  plain,        // in the name field itself
  long_ref,     // an offset into the long-name table
  inline_name,  // "#1/n": the first n bytes of the member data
};

struct ar_member_name {
  ar_name_form form;
  std::string_view plain;  // plain: the name, pointing into the field
  uint64_t number;         // long_ref: table offset; inline_name: name length
  uint64_t origin;         // long_ref of a thin archive: header position in
                           // the archive the long name names; 0 for none
};

struct ar_long_names {
  bool present;
  uint64_t size;
};

// How the 16-byte name field names the member. `name_max` is the target's
// `member_name_max`. A long-name reference is only recognised when the
// archive has a long-name table, and must lie inside it. Error 10 for a
// reference or length that is not a number.
tav_err_code ar_decode_name(std::span<const char, ar_name_width> field, ar_long_names table,
                            bool thin, uint32_t name_max, ar_member_name* out);

// Fills the entries of a "/" (width 4) or "/SYM64/" (width 8) map from its
// big-endian header positions and its string area, which is followed by a
// NUL byte. Names are taken in order, each up to its NUL or the end of the
// area; entries after the area is used up keep a null name.
void ar_fill_sysv_map(const uint8_t* positions, uint32_t width, uint64_t count, const char* strings,
                      uint64_t string_size, map_entry* entries);

// The entry count of a "__.SYMDEF" map (its whole data, `read_u32` in the
// target's header byte order). Error 3 when the count cannot fit, as for a
// map read in the wrong byte order.
tav_err_code ar_bsd_map_count(std::span<const uint8_t> data, uint64_t (*read_u32)(const void*),
                              uint64_t* count);

// Fills the entries of a "__.SYMDEF" map. `data` must have one writable
// byte past its end; it becomes the NUL that ends the last name. Error 10
// when the string-area size word, the area or a name offset lies outside
// the map.
tav_err_code ar_fill_bsd_map(std::span<uint8_t> data, uint64_t (*read_u32)(const void*),
                             uint64_t count, map_entry* entries);

// Whether a map position can name a header of an archive of `archive_size`
// bytes: past the magic, with room for the whole header.
bool ar_map_position_inside(uint64_t position, uint64_t archive_size);

// Turns the long-name table into NUL-terminated names in place: every
// newline, with a '/' just before it, becomes a NUL, and every backslash a
// '/'. `table` has room for a NUL after its `size` bytes.
void ar_convert_long_names(char* table, uint64_t size);
