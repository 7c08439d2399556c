/*
 * Reads and writes Intel hex, whose `:` records hold a count, address, type, data and checksum as
 * hexadecimal digits. On input the probe tests the head of the first record, then a scanner checks
 * the records and turns runs of adjoining data into sections that remember where they start.
 * Section bytes are decoded later by going back to that position. On output, the kept pieces are
 * written in address order with base records where needed, then the start address and the end
 * record.
 */
#include "tav/text/ihex.h"

#include <cstring>

#include "support/char_class.h"
#include "tav/base/targets.h"
#include "tav/io/text_io.h"

namespace {

constexpr uint32_t record_length = 16;

enum record_type : uint32_t {
  ihex_data = 0,
  ihex_end = 1,
  ihex_segment_base = 2,
  ihex_segment_start = 3,
  ihex_linear_base = 4,
  ihex_linear_start = 5,
};

data_piece_list* pieces_of(tav_file* file) {
  return static_cast<data_piece_list*>(file->format_state);
}

uint32_t word_at(const uint8_t* bytes) { return uint32_t{bytes[0]} << 8 | bytes[1]; }

// The first character of `text` that is not a hexadecimal digit, -1 when
// all are.
int first_non_digit(const uint8_t* text, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (!char_class::is_xdigit(text[i])) return text[i];
  return -1;
}

// Makes sections out of the records in one pass; data bytes count towards the checksum but are not
// stored.
class ihex_scanner {
 public:
  explicit ihex_scanner(tav_file* file) : file_(file), in_(file) {}
  bool run();

 private:
  bool unexpected(int c);
  bool bad_length(const char* format);
  // Reads `length` digits; false (with the error set) when the file ends
  // or a character is not a digit.
  bool take_digits(uint8_t* text, uint32_t length);
  bool record(bool* done);

  tav_file* file_;
  text_reader in_;
  uint32_t line_ = 1;
  // The section that the next data record may extend; null before the first one and after a base
  // or start record.
  tav_sect* current_ = nullptr;
  uint64_t start_ = 0;
  // Both bases are added to the address of each data record, and each holds until a new record of
  // its kind.
  uint64_t segment_base_ = 0;
  uint64_t linear_base_ = 0;
};

bool ihex_scanner::run() {
  if (!in_.start_at(0)) return false;
  bool done = false;
  while (!done) {
    int c = in_.next();
    switch (c) {
      case text_reader::read_failed:
        return false;
      // A file without an end record is accepted, with the start address gathered so far.
      case text_reader::end_of_data:
        done = true;
        break;
      case '\r':
        break;
      case '\n':
        ++line_;
        break;
      case ':':
        if (!record(&done)) return false;
        break;
      default:
        return unexpected(c);
    }
  }
  tav_set_entry_address(file_, start_);
  return true;
}

bool ihex_scanner::unexpected(int c) {
  _tav_report_error(tav_tr("%pB:%d: unexpected character `%s' in Intel Hex file"), file_,
                    static_cast<int>(line_), describe_char(c).text);
  tav_set_error(tav_err_bad_input_value);
  return false;
}

bool ihex_scanner::bad_length(const char* format) {
  _tav_report_error(format, file_, line_);
  tav_set_error(tav_err_bad_input_value);
  return false;
}

bool ihex_scanner::take_digits(uint8_t* text, uint32_t length) {
  int64_t got = in_.take(text, length);
  if (got < 0) return false;
  // A file cut off inside a record is a format mismatch, while a wrong character is a bad value.
  if (got < length) {
    tav_set_error(tav_err_format_mismatch);
    return false;
  }
  int bad = first_non_digit(text, length);
  return bad < 0 || unexpected(bad);
}

// After the ":": count, address, type, data and checksum.
bool ihex_scanner::record(bool* done) {
  // The `:` has been taken already. A new section stores this position, so that reading it starts
  // again at the `:`.
  const uint64_t position = in_.position() - 1;
  // Eight head digits, two for each of at most 255 data bytes, and two for the checksum.
  uint8_t text[8 + 2 * 255 + 2];
  if (!take_digits(text, 8)) return false;
  const uint32_t count = static_cast<uint32_t>(hex_pair_value(text));
  if (!take_digits(text + 8, 2 * count + 2)) return false;
  uint8_t bytes[4 + 255 + 1];
  decode_hex_pairs(text, 4 + count + 1, bytes);
  const uint32_t address = word_at(bytes + 1);
  const uint32_t type = bytes[3];
  const uint8_t* data = bytes + 4;

  uint32_t sum = 0;
  for (uint32_t i = 0; i < 4 + count; ++i) sum += bytes[i];
  // The bytes of a record, checksum included, add up to 0 modulo 256. For `:0300300002337A1E` the
  // sum is 0xe2, so 0x1e is expected. The outer mask turns 0x100 into 0 when the low byte of the
  // sum is 0.
  const uint32_t expected = (0x100 - (sum & 0xff)) & 0xff;
  const uint32_t found = data[count];
  if (expected != found) {
    _tav_report_error(tav_tr("%pB:%u: bad checksum in Intel Hex file (expected %u, found %u)"),
                      file_, line_, expected, found);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }

  switch (type) {
    case ihex_data: {
      const uint64_t full = segment_base_ + linear_base_ + address;
      // A record that starts where the section ends extends it: 16 bytes at 0 and 16 at 0x10 make
      // one section of 32. After a gap a new section begins, but an empty record does not start
      // one.
      if (current_ != nullptr && current_->vaddr + current_->byte_size == full) {
        current_->byte_size += count;
      } else if (count != 0) {
        current_ = _tav_new_numbered_section(file_, full, count, position);
        if (current_ == nullptr) return false;
      }
      return true;
    }
    case ihex_end:
      // The end record's address counts only when the start gathered so far is 0.
      if (start_ == 0) start_ = address;
      *done = true;
      return true;
    case ihex_segment_base:
      if (count != 2)
        return bad_length(tav_tr("%pB:%u: bad extended address record length in Intel Hex file"));
      segment_base_ = uint64_t{word_at(data)} << 4;
      break;
    case ihex_segment_start:
      if (count != 4)
        return bad_length(tav_tr("%pB:%u: bad extended start address length in Intel Hex file"));
      start_ += (uint64_t{word_at(data)} << 4) + word_at(data + 2);
      break;
    case ihex_linear_base:
      if (count != 2)
        return bad_length(
            tav_tr("%pB:%u: bad extended linear address record length in Intel Hex file"));
      linear_base_ = uint64_t{word_at(data)} << 16;
      break;
    case ihex_linear_start:
      // Four bytes are the whole address; two are its high half, added to what has been gathered
      // so far.
      if (count == 4)
        start_ = uint64_t{word_at(data)} << 16 | word_at(data + 2);
      else if (count == 2)
        start_ += uint64_t{word_at(data)} << 16;
      else
        return bad_length(
            tav_tr("%pB:%u: bad extended linear start address length in Intel Hex file"));
      break;
    default:
      _tav_report_error(tav_tr("%pB:%u: unrecognized ihex type %u in Intel Hex file"), file_, line_,
                        type);
      tav_set_error(tav_err_bad_input_value);
      return false;
  }
  // Ends the section even if the next data adjoins it, since ihex_read_section fails on a record
  // of another type before the section is full.
  current_ = nullptr;
  return true;
}

bool section_error(const char* format, tav_file* file) {
  _tav_report_error(tav_tr(format), file);
  tav_set_error(tav_err_bad_input_value);
  return false;
}

// Decodes the data records of one section, which start at its file position.
bool ihex_read_section(tav_file* file, tav_sect* sect, uint8_t* out) {
  text_reader in(file);
  if (!in.start_at(sect->file_offset)) return false;
  uint64_t got = 0;
  // A file that ends early leaves the loop through a `break`, and the length check after it
  // reports the error.
  while (got < sect->byte_size) {
    int c;
    do c = in.next();
    while (c == '\r' || c == '\n');
    if (c == text_reader::read_failed) return false;
    if (c == text_reader::end_of_data) break;
    uint8_t head[8];
    uint8_t bytes[4];
    if (c != ':') {
      _tav_report_assertion("tav/ihex", __LINE__);
      tav_set_error(tav_err_bad_input_value);
      return false;
    }
    int64_t length = in.take(head, 8);
    if (length < 0) return false;
    if (length < 8) break;
    if (!decode_hex_pairs(head, 4, bytes) || bytes[3] != ihex_data)
      return section_error("%pB: internal error in ihex_read_section", file);
    uint8_t text[2 * 255 + 2];
    const uint32_t count = bytes[0];
    length = in.take(text, 2 * count);
    if (length < 0) return false;
    uint64_t room = sect->byte_size - got;
    // Keeps decoding within the section's size, which bounds what is written to `out`.
    uint32_t usable = count < room ? count : static_cast<uint32_t>(room);
    if (length < 2 * usable) break;
    if (!decode_hex_pairs(text, usable, out + got))
      return section_error("%pB: internal error in ihex_read_section", file);
    got += usable;
    if (got == sect->byte_size) break;
    // Steps over the two checksum digits, which the scanner has already verified.
    if (in.take(text, 2) < 0) return false;
  }
  if (got != sect->byte_size)
    return section_error("%pB: bad section length in ihex_read_section", file);
  return true;
}

void write_record(text_writer& out, uint32_t type, uint32_t address, const uint8_t* data,
                  uint32_t count) {
  uint32_t sum = count + (address >> 8) + (address & 0xff) + type;
  out.put_char(':');
  out.put_hex(count, 2);
  out.put_hex(address, 4);
  out.put_hex(type, 2);
  for (uint32_t i = 0; i < count; ++i) {
    sum += data[i];
    out.put_hex(data[i], 2);
  }
  out.put_hex(0x100 - (sum & 0xff), 2);
  out.put_crlf();
}

// The data records of one piece, with the base records its addresses need.
bool write_piece(tav_file* file, text_writer& out, const srec_data_piece* piece,
                 uint64_t* segment_base, uint64_t* linear_base) {
  uint64_t address = piece->address;
  const uint8_t* bytes = piece->bytes;
  for (uint64_t left = piece->size; left != 0;) {
    // A new base is needed only when the address passes the 64 KiB that the current ones reach.
    // Pieces must come in address order, as nothing here moves a base back down.
    if (address > *linear_base + *segment_base + 0xffff) {
      if (address <= 0xfffff) {
        *segment_base = address & 0xf0000;
        // The record holds the base divided by 16, high byte first: 0x10000 becomes `10 00`.
        const uint8_t base[2] = {static_cast<uint8_t>(*segment_base >> 12), 0};
        write_record(out, ihex_segment_base, 0, base, 2);
      } else {
        // A reader adds both bases, so the segment base is cleared before a linear one takes over.
        if (*segment_base != 0) {
          const uint8_t none[2] = {0, 0};
          write_record(out, ihex_segment_base, 0, none, 2);
          *segment_base = 0;
        }
        *linear_base = address & 0xffff0000;
        // The linear base keeps bits 16 to 31, so an address above 0xffffffff is still out of
        // reach here.
        if (address > *linear_base + 0xffff) {
          _tav_report_error(tav_tr("%pB: address %#I64x out of range for Intel Hex file"), file,
                            address);
          tav_set_error(tav_err_bad_input_value);
          return false;
        }
        const uint8_t base[2] = {static_cast<uint8_t>(*linear_base >> 24),
                                 static_cast<uint8_t>(*linear_base >> 16)};
        write_record(out, ihex_linear_base, 0, base, 2);
      }
    }
    const auto offset = static_cast<uint32_t>(address - (*linear_base + *segment_base));
    uint32_t count = left < record_length ? static_cast<uint32_t>(left) : record_length;
    // Stops the record where its 16-bit offset would overflow. Sixteen bytes at 0x1fff8 go out as
    // 8 at offset 0xfff8, then 8 at offset 0 after a new base of 0x20000.
    if (offset + count > 0x10000) count = 0x10000 - offset;
    write_record(out, ihex_data, offset, bytes, count);
    address += count;
    bytes += count;
    left -= count;
  }
  return true;
}

}  // namespace

const target_vector* ihex_probe_object(tav_file* file) {
  {
    text_reader in(file);
    if (!in.start_at(0)) return nullptr;
    uint8_t head[9];
    int64_t got = in.take(head, 9);
    if (got < 0) return nullptr;
    // The order of the tests matters: the type at `head + 7` is decoded once all eight characters
    // are known to be digits.
    if (got < 9 || head[0] != ':' || first_non_digit(head + 1, 8) >= 0 ||
        hex_pair_value(head + 7) > static_cast<int>(ihex_linear_start)) {
      tav_set_error(tav_err_format_mismatch);
      return nullptr;
    }
  }
  text_probe attempt(file);
  auto* pieces = _tav_new_piece_list(file);
  if (pieces == nullptr) return attempt.fail();
  attempt.install(pieces);
  ihex_scanner scanner(file);
  if (!scanner.run()) return attempt.fail();
  return &ihex_vec;
}

bool ihex_read_section_bytes(tav_file* file, tav_sect* sect, void* buffer, uint64_t offset,
                             uint64_t count) {
  return _tav_read_decoded_section(file, sect, buffer, offset, count, ihex_read_section);
}
bool ihex_emit_object(tav_file* file) {
  data_piece_list* pieces = pieces_of(file);
  if (pieces == nullptr) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  text_writer out(file);
  // The bases carry over from piece to piece. Starting at 0, they let data below 64 KiB go out
  // without base records.
  uint64_t segment_base = 0;
  uint64_t linear_base = 0;
  for (const srec_data_piece* piece = _tav_data_pieces_in_order(pieces); piece != nullptr;
       piece = piece->next)
    if (!write_piece(file, out, piece, &segment_base, &linear_base)) return false;

  const uint64_t start = file->entry_address;
  // Up to 0xfffff the start fits a segment and an offset: 0x12345 is written as `10 00 23 45`,
  // which reads back as 0x1000 * 16 + 0x2345. A start of 0 gets no record.
  if (start != 0 && start <= 0xfffff) {
    const uint8_t data[4] = {static_cast<uint8_t>((start & 0xf0000) >> 12), 0,
                             static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start)};
    write_record(out, ihex_segment_start, 0, data, 4);
  } else if (start != 0) {
    const uint8_t data[4] = {static_cast<uint8_t>(start >> 24), static_cast<uint8_t>(start >> 16),
                             static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start)};
    write_record(out, ihex_linear_start, 0, data, 4);
  }
  write_record(out, ihex_end, 0, nullptr, 0);
  return out.finish();
}
