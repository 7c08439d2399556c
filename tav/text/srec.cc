/*
 * Recognizes S-record files by their first characters, scans them into sections and symbols, and
 * writes such files back. A probe checks the opening mark, then the scanner walks the text once
 * and notes for a section just its address, its size and the file position of its first record.
 * The data digits are turned into section contents later, when decode_section goes back to that
 * position. For output, section writes are kept as pieces while a shared address width grows to
 * fit them, and write_contents turns the pieces into records at the end. The format data in
 * format_state links these steps, so it has to be installed before output is stored or emitted.
 */
#include "tav/text/srec.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "support/char_class.h"
#include "tav/arch/archures.h"
#include "tav/base/file_alloc.h"
#include "tav/section/section.h"
#include "tav/symbol/syms.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"
#include "tav/io/text_io.h"

namespace {

// Data bytes in each record written.
constexpr uint32_t record_length = 16;
// The path in the header record is cut to this many characters. With two address bytes and the
// checksum, the header's count is then at most 43, which fits the two-digit count field.
constexpr uint32_t header_name_length = 40;

srec_format_data* data_of(tav_file* file) {
  return static_cast<srec_format_data*>(file->format_state);
}

// The zeroed block gives empty lists and no symbols, but the width has to start at 1:
// write_contents adds it to '0' to form the data record type, and a width of 0 would produce
// header records.
srec_format_data* new_format_data(tav_file* file) {
  auto* data =
      static_cast<srec_format_data*>(tav_file_alloc_zeroed(file, sizeof(srec_format_data)));
  if (data != nullptr) data->address_width = 1;
  return data;
}

// Address bytes of a record type: 3 for types 2 and 8, 4 for 3 and 7,
// 2 for all others.
constexpr uint32_t address_bytes(int type) {
  switch (type) {
    case '2':
    case '8':
      return 3;
    case '3':
    case '7':
      return 4;
    default:
      return 2;
  }
}

// Takes the first byte as the most significant, so the bytes 12 34 give 0x1234. The result holds
// at most eight bytes; the callers here pass two to four.
uint64_t big_endian_value(const uint8_t* bytes, uint32_t count) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

// The ones' complement of the low byte of the sum of the count byte and
// the bytes after it.
uint8_t record_checksum(uint32_t count, const uint8_t* bytes, uint32_t length) {
  // For the end record "S9030000FC" the sum is 3 + 0 + 0 = 3, and its complement in eight bits is
  // 0xFC. The checksum byte itself must not be part of the length passed in.
  uint32_t sum = count;
  for (uint32_t i = 0; i < length; ++i) sum += bytes[i];
  return static_cast<uint8_t>(~sum);
}

// A name of any length, in a buffer that starts at 10 characters and
// doubles as needed.
class growing_text {
 public:
  growing_text() = default;
  growing_text(const growing_text&) = delete;
  growing_text& operator=(const growing_text&) = delete;
  ~growing_text() { std::free(text_); }

  // Room goes 10, 20, 40 and so on. No terminator is stored, so readers have to use size()
  // together with data(), and data() is null until the first append.
  bool append(char c) {
    if (size_ == room_) {
      size_t room = room_ == 0 ? 10 : room_ * 2;
      auto* grown = static_cast<char*>(tav_checked_realloc(text_, room));
      if (grown == nullptr) return false;
      text_ = grown;
      room_ = room;
    }
    text_[size_++] = c;
    return true;
  }
  // Keeps the buffer, so one object can collect name after name on a symbol line without
  // allocating again.
  void clear() { size_ = 0; }
  const char* data() const { return text_; }
  size_t size() const { return size_; }

 private:
  char* text_ = nullptr;
  size_t size_ = 0;
  size_t room_ = 0;
};

// One pass over a file, from its start: sections of the data records,
// symbols of the symbol lines, the start address of the end record.
class srec_scanner {
 public:
  srec_scanner(tav_file* file, srec_format_data* data) : file_(file), data_(data), in_(file) {}
  bool run();

 private:
  bool unexpected(int c);
  bool skip_line();
  bool symbol_line();
  bool add_symbol(const char* name, size_t length, uint64_t value);
  bool record(bool* done);
  bool data_record(uint32_t count, const uint8_t* bytes, uint64_t position, int type);
  bool checksum_matches(uint32_t count, const uint8_t* bytes);
  // Error formats print the line with %d, hence the conversion from the unsigned counter.
  int line() const { return static_cast<int>(line_); }

  tav_file* file_;
  srec_format_data* data_;
  text_reader in_;
  uint32_t line_ = 1;  // wraps rather than overflows in a huge file
  // The section that the next data record may extend. Null means that the next data record starts
  // a new section even if its address would continue the last one.
  tav_sect* current_ = nullptr;
};

// Handles one line or record per turn, chosen by its first character. An end record stops the scan
// and whatever follows it is not read; a file that simply runs out without one is accepted too.
bool srec_scanner::run() {
  if (!in_.start_at(0)) return false;
  for (;;) {
    int c = in_.next();
    if (c == text_reader::read_failed) return false;
    // Symbol lines and '$' lines end the run of contiguous records. decode_section relies on this:
    // between the records of one section it accepts line ends and skipped record types, but no
    // other text.
    if (c != 'S' && c != '\r' && c != '\n') current_ = nullptr;
    bool done = false;
    switch (c) {
      case text_reader::end_of_data:
        return true;
      case '\r':
        break;
      // Lines are counted at the line feed alone, so a CR LF pair counts once.
      case '\n':
        ++line_;
        break;
      // The lines that open and close a symbol block are skipped alike. No state is kept for being
      // inside a block, so a line that starts with a space is read as symbols wherever it stands.
      case '$':
        if (!skip_line()) return false;
        break;
      case ' ':
        if (!symbol_line()) return false;
        break;
      case 'S':
        if (!record(&done)) return false;
        if (done) return true;
        break;
      default:
        return unexpected(c);
    }
  }
}

// Sorts out the three reasons why a wanted character is missing. A read failure keeps the error
// already set, the end of the data becomes a truncation error, and a real character is reported
// with its line number.
bool srec_scanner::unexpected(int c) {
  if (c == text_reader::read_failed) return false;
  if (c == text_reader::end_of_data) {
    tav_set_error(tav_err_truncated);
    return false;
  }
  _tav_report_error(tav_tr("%pB:%d: unexpected character `%s' in S-record file"), file_, line(),
                    describe_char(c).text);
  tav_set_error(tav_err_bad_input_value);
  return false;
}

bool srec_scanner::skip_line() {
  for (;;) {
    int c = in_.next();
    if (c == text_reader::read_failed) return false;
    // The last line need not end in a line feed.
    if (c == text_reader::end_of_data) return true;
    if (c == '\n') {
      ++line_;
      return true;
    }
  }
}

// Copies the name into memory that belongs to the file, because the caller reuses its buffer for
// the next name. Appending at the tail keeps the symbols in file order, which is also the order of
// the symbol table built later.
bool srec_scanner::add_symbol(const char* name, size_t length, uint64_t value) {
  auto* text = static_cast<char*>(tav_file_alloc(file_, length + 1));
  auto* sym = static_cast<srec_symbol*>(tav_file_alloc(file_, sizeof(srec_symbol)));
  if (text == nullptr || sym == nullptr) return false;
  std::memcpy(text, name, length);
  text[length] = '\0';
  *sym = {nullptr, text, value};
  if (data_->last_symbol != nullptr)
    data_->last_symbol->next = sym;
  else
    data_->first_symbol = sym;
  data_->last_symbol = sym;
  ++data_->symbol_count;
  return true;
}

// After the space that starts the line: symbols "name $value", separated
// by blanks, up to the end of the line.
bool srec_scanner::symbol_line() {
  growing_text name;
  // From here on c holds the character that was read but not yet used. Each step of the loop
  // leaves the first character it could not take in c for the next step.
  int c = in_.next();
  for (;;) {
    while (c == ' ' || c == '\t') c = in_.next();
    // At a carriage return the line feed after it is left for run() to count. A line feed that
    // ends the line here is consumed, so it is counted below instead.
    if (c == '\n' || c == '\r') break;
    if (c < 0) return unexpected(c);
    name.clear();
    while (c >= 0 && !char_class::is_space(static_cast<unsigned char>(c))) {
      if (!name.append(static_cast<char>(c))) return false;
      c = in_.next();
    }
    if (c == text_reader::read_failed) return false;
    // Another kind of white space where a name should start.
    if (name.size() == 0) return unexpected(c);
    while (c == ' ' || c == '\t') c = in_.next();
    // The '$' is optional, and so are the digits: "foo $1f" gives 0x1f, "foo 1f" gives the same,
    // and a name with nothing after it gets the value 0.
    if (c == '$') c = in_.next();
    uint64_t value = 0;
    // Digits beyond sixteen push the upper ones out of the 64-bit value without an error.
    for (int digit; c >= 0 && (digit = char_class::hex_value(static_cast<unsigned char>(c))) >= 0;
         c = in_.next())
      value = value << 4 | static_cast<uint64_t>(digit);
    if (!add_symbol(name.data(), name.size(), value)) return false;
    if (c == ' ' || c == '\t') continue;
    if (c == '\n' || c == '\r') break;
    // Reached when something other than a blank or a line end follows the value, as in "foo
    // $12xy". The end of the data lands here as well and is reported as truncation, so a symbol
    // line needs its line end.
    return unexpected(c);
  }
  if (c == '\n') ++line_;
  return true;
}

// The last of the count bytes is the checksum and the ones before it are summed. count must be at
// least 1, which the minimum count enforced in record() ensures.
bool srec_scanner::checksum_matches(uint32_t count, const uint8_t* bytes) {
  if (record_checksum(count, bytes, count - 1) == bytes[count - 1]) return true;
  _tav_report_error(tav_tr("%pB:%d: bad checksum in S-record file"), file_, line());
  tav_set_error(tav_err_bad_input_value);
  return false;
}

// Extends the open section when the record starts exactly at its end, and otherwise opens a new
// one at this record's file position. With a section at 0x100 of 16 bytes, a record at 0x110
// extends it, while one at 0x120 or 0x108 starts another. The data bytes are not kept, just
// counted.
bool srec_scanner::data_record(uint32_t count, const uint8_t* bytes, uint64_t position, int type) {
  uint32_t width = address_bytes(type);
  uint64_t address = big_endian_value(bytes, width);
  // The count covers address, data and checksum: an S1 record with count 0x13 holds 19 - 2 - 1 =
  // 16 data bytes. record() has checked that this cannot go below zero.
  uint64_t length = count - width - 1;
  if (current_ != nullptr && address == current_->vaddr + current_->byte_size) {
    current_->byte_size += length;
  } else {
    current_ = _tav_new_numbered_section(file_, address, length, position);
    if (current_ == nullptr) return false;
  }
  return checksum_matches(count, bytes);
}

// After the "S": type, count and the characters the count announces.
bool srec_scanner::record(bool* done) {
  // The 'S' has already been read, so stepping back one gives its position. decode_section starts
  // there and expects to meet the 'S' first.
  uint64_t position = in_.position() - 1;
  int type = in_.next();
  if (type < 0) return unexpected(type);
  int count = 0;
  for (int i = 0; i < 2; ++i) {
    int c = in_.next();
    int digit = c >= 0 ? char_class::hex_value(static_cast<unsigned char>(c)) : -1;
    if (digit < 0) return unexpected(c);
    count = count << 4 | digit;
  }
  // A record needs room for its address and checksum, so the least count is 3 for S1, 4 for S2 and
  // 5 for S3. Types without an address width of their own are held to 3.
  if (static_cast<uint32_t>(count) < address_bytes(type) + 1) {
    _tav_report_error(tav_tr("%pB:%d: byte count %d too small"), file_, line(), count);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  // Two digits can announce at most 255 bytes, that is 510 characters, so the buffer fits whatever
  // count was read.
  uint8_t text[2 * 255];
  int64_t got = in_.take(text, 2 * static_cast<uint32_t>(count));
  if (got < 0) return false;
  if (got < 2 * count) {
    tav_set_error(tav_err_truncated);
    return false;
  }

  // Header and count records (types 0 and 5) end the current run. Unknown types are passed over
  // and leave the run open, and decode_section has to make the same distinction. The digits of
  // neither group are checked.
  switch (type) {
    case '0':
    case '5':
      current_ = nullptr;
      return true;
    case '1':
    case '2':
    case '3':
    case '7':
    case '8':
    case '9':
      break;
    default:
      return true;
  }
  uint8_t bytes[255];
  for (int i = 0; i < count; ++i) {
    int byte = hex_pair_value(text + 2 * i);
    if (byte < 0) {
      // If the first character of the pair is a hex digit, the second one must be at fault, so the
      // message names the right character.
      int bad = char_class::is_xdigit(text[2 * i]) ? text[2 * i + 1] : text[2 * i];
      return unexpected(bad);
    }
    bytes[i] = static_cast<uint8_t>(byte);
  }
  uint32_t n = static_cast<uint32_t>(count);
  // Types 4 to 6 have left through the switch, so what lies above '3' here is 7, 8 or 9, an end
  // record carrying the start address.
  if (type <= '3') return data_record(n, bytes, position, type);
  tav_set_entry_address(file_, big_endian_value(bytes, address_bytes(type)));
  *done = true;
  return checksum_matches(n, bytes);
}

// Checks the mark first, so a file of another format is turned down before any state is attached
// to it. A longer test is used for plain records because a lone 'S' could begin any text: the type
// and both count characters must be hex digits as well. The marks "S" and "$$" cannot both match,
// so the two targets do not compete for a file.
const target_vector* probe_with_mark(tav_file* file, std::string_view mark, bool s_record,
                                     const target_vector* vector) {
  uint8_t head[4];
  {
    text_reader in(file);
    if (!in.start_at(0)) return nullptr;
    uint32_t want = s_record ? 4 : static_cast<uint32_t>(mark.size());
    int64_t got = in.take(head, want);
    if (got < 0) return nullptr;
    // A file shorter than the mark fails on the length, before the comparison could look at bytes
    // that were not read. head has four bytes, so a mark must not be longer than that.
    bool fits = got == want && std::memcmp(head, mark.data(), mark.size()) == 0;
    if (fits && s_record) {
      for (int i = 1; i < 4; ++i) fits = fits && char_class::is_xdigit(head[i]);
    }
    if (!fits) {
      tav_set_error(tav_err_format_mismatch);
      return nullptr;
    }
  }
  text_probe attempt(file);
  srec_format_data* data = new_format_data(file);
  if (data == nullptr) return attempt.fail();
  attempt.install(data);
  srec_scanner scanner(file, data);
  if (!scanner.run()) return attempt.fail();
  if (data->symbol_count != 0) file->file_flags |= ff_has_symbols;
  return vector;
}

// Fills `out` (the section's size) from its records, which start at its
// file position.
bool decode_section(tav_file* file, tav_sect* sect, uint8_t* out) {
  // Ends the decoding when the text no longer agrees with what the scan recorded, for example
  // because the file has changed since. The line passed in is the source line of the failed check.
  auto inconsistent = [](int line) {
    _tav_report_assertion("tav/srec", line);
    tav_set_error(tav_err_bad_input_value);
    return false;
  };
  text_reader in(file);
  if (!in.start_at(sect->file_offset)) return false;
  uint64_t got = 0;
  // Stops as soon as the section is full, so the records after it are not looked at. A section of
  // size zero reads nothing.
  while (got < sect->byte_size) {
    int c;
    do c = in.next();
    while (c == '\r' || c == '\n');
    if (c == text_reader::read_failed) return false;
    if (c == text_reader::end_of_data) break;
    uint8_t head[3];
    if (c != 'S' || in.take(head, 3) != 3) return inconsistent(__LINE__);
    int count = hex_pair_value(head + 1);
    if (count < 0) return inconsistent(__LINE__);
    uint8_t text[2 * 255];
    int64_t length = in.take(text, 2 * static_cast<uint32_t>(count));
    if (length < 0) return false;
    // A cut-off record leaves the section short, which the size check after the loop turns into an
    // error.
    if (length < 2 * count) break;
    int type = head[0];
    // Skipping the same types as the scan lets a section continue across them. A header, count or
    // end record cannot lie inside a section, so meeting one stops the loop early.
    if (type != '1' && type != '2' && type != '3') {
      // The scan skipped these without ending the section.
      if (type == '4' || type == '6' || !char_class::is_digit(static_cast<unsigned char>(type)))
        continue;
      break;
    }
    uint32_t width = address_bytes(type);
    uint8_t bytes[255];
    if (static_cast<uint32_t>(count) < width + 1 ||
        !decode_hex_pairs(text, static_cast<uint32_t>(count), bytes))
      return inconsistent(__LINE__);
    // The record has to continue exactly where the last one stopped, which is the rule by which
    // the scan joined records.
    if (big_endian_value(bytes, width) != sect->vaddr + got) break;
    uint64_t data_length = static_cast<uint32_t>(count) - width - 1;
    // Keeps the copy inside out. got is below the section size here, so the subtraction cannot
    // wrap.
    if (data_length > sect->byte_size - got) return inconsistent(__LINE__);
    std::memcpy(out + got, bytes + width, data_length);
    got += data_length;
  }
  if (got != sect->byte_size) return inconsistent(__LINE__);
  return true;
}

// One record: "S", type, count, address, data, checksum, line end.
void write_record(text_writer& out, char type, uint64_t address, uint32_t address_length,
                  const uint8_t* data, uint32_t length) {
  // One data byte AB at address 0x1000 in an S1 record gives the count 2 + 1 + 1 = 4 and the sum 4
  // + 0x10 + 0x00 + 0xAB = 0xBF. The checksum is then 0x40 and the line reads "S1041000AB40".
  uint32_t count = address_length + length + 1;
  uint32_t sum = count;
  out.put_char('S');
  out.put_char(type);
  out.put_hex(count, 2);
  for (uint32_t i = address_length; i-- > 0;) sum += (address >> (8 * i)) & 0xff;
  out.put_hex(address, 2 * address_length);
  for (uint32_t i = 0; i < length; ++i) {
    sum += data[i];
    out.put_hex(data[i], 2);
  }
  out.put_hex(~sum & 0xff, 2);
  out.put_crlf();
}

// Turns a section-relative value into a load address in the output. In a link, a value of 0x10 in
// an input section placed 0x200 into an output section loaded at 0x8000 becomes 0x8210. A section
// without an output section stands for itself, and a symbol without a section keeps its bare
// value.
uint64_t output_value(const tav_sym* sym) {
  const tav_sect* sect = sym->home_section;
  if (sect == nullptr) return sym->sym_value;
  const tav_sect* out = sect->out_section != nullptr ? sect->out_section : sect;
  return sym->sym_value + sect->out_offset + out->load_addr;
}

// Writes the form the scanner reads back: '$' lines around the block and, between them, lines
// starting with a space that hold a name and a '$' value.
void write_symbol_block(tav_file* file, text_writer& out) {
  const char* path = file->path != nullptr ? file->path : "";
  out.put("$$ ");
  out.put(path);
  out.put_crlf();
  for (uint32_t i = 0; i < file->symbol_total; ++i) {
    const tav_sym* sym = file->out_symbols[i];
    // Empty slots, local labels and debugging symbols are left out. The block's opening and
    // closing lines are written even if no symbol remains.
    if (sym == nullptr || tav_is_local_label(file, sym) || (sym->sym_flags & symf_debugging))
      continue;
    // Sixteen hex digits and the terminator fit with room to spare.
    char value[24];
    std::snprintf(value, sizeof value, "%" PRIx64, output_value(sym));
    out.put("  ");
    out.put(sym->sym_name != nullptr ? sym->sym_name : "");
    out.put(" $");
    out.put(value);
    out.put_crlf();
  }
  out.put("$$ ");
  out.put_crlf();
}

// Writes the optional symbol block, a header record with the path, the data records in address
// order and one end record with the entry address.
bool write_contents(tav_file* file, bool with_symbols) {
  srec_format_data* data = data_of(file);
  if (data == nullptr) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  text_writer out(file);
  if (with_symbols && file->symbol_total != 0) write_symbol_block(file, out);

  std::string_view name = file->path != nullptr ? file->path : "";
  name = name.substr(0, header_name_length);
  write_record(out, '0', 0, 2, reinterpret_cast<const uint8_t*>(name.data()),
               static_cast<uint32_t>(name.size()));

  // One width serves all data records and the end record. By now it is the widest that any section
  // write asked for, so a single high address widens the records for low addresses too.
  const uint32_t width = data->address_width;
  const uint64_t octets = tav_file_octets_per_byte(file);
  for (const srec_data_piece* piece = _tav_data_pieces_in_order(&data->pieces); piece != nullptr;
       piece = piece->next) {
    // A piece of 40 bytes becomes records of 16, 16 and 8. The size counts octets while addresses
    // count target bytes, so with two octets per byte the second record's address is 8 higher, not
    // 16.
    for (uint64_t done = 0; done < piece->size;) {
      uint32_t length = piece->size - done < record_length
                            ? static_cast<uint32_t>(piece->size - done)
                            : record_length;
      write_record(out, static_cast<char>('0' + width), piece->address + done / octets, width + 1,
                   piece->bytes + done, length);
      done += length;
    }
  }
  // The end type mirrors the data type: S1 closes with S9, S2 with S8 and S3 with S7. Each pair
  // shares an address length of width + 1 bytes.
  write_record(out, static_cast<char>('0' + 10 - width), file->entry_address, width + 1, nullptr,
               0);
  return out.finish();
}

}  // namespace

const target_vector* srec_probe_object(tav_file* file) {
  return probe_with_mark(file, "S", true, &srec_vec);
}

const target_vector* symbolsrec_probe_object(tav_file* file) {
  return probe_with_mark(file, "$$", false, &symbolsrec_vec);
}

// Gives a file opened for output its empty piece list. Without this state, storing loaded bytes
// and emitting the file both fail as not supported.
bool srec_prepare_object(tav_file* file) {
  srec_format_data* data = new_format_data(file);
  if (data == nullptr) return false;
  file->format_state = data;
  return true;
}

bool srec_emit_object(tav_file* file) { return write_contents(file, false); }

bool symbolsrec_emit_object(tav_file* file) { return write_contents(file, true); }

bool srec_read_section_bytes(tav_file* file, tav_sect* sect, void* buffer, uint64_t offset,
                             uint64_t count) {
  return _tav_read_decoded_section(file, sect, buffer, offset, count, decode_section);
}

// Nothing is written to the file yet; the bytes join the piece list until the file is emitted.
// Bytes for sections that are not loaded are dropped and still count as success.
bool srec_write_section_bytes(tav_file* file, tav_sect* sect, const void* data, uint64_t offset,
                              uint64_t count) {
  srec_format_data* state = data_of(file);
  if (count == 0 || !_tav_section_is_loaded(sect)) return true;
  if (state == nullptr) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  const uint64_t octets = tav_file_octets_per_byte(file);
  const uint64_t address = sect->load_addr + offset / octets;
  // The address of the last byte decides the width. 0x20 bytes at 0xfff0 end at 0x1000f, which no
  // longer fits two address bytes, so S2 is chosen.
  const uint64_t last = sect->load_addr + (offset + count) / octets - 1;
  if (last > 0xffff) {
    // The width only grows. Once some write has needed S3, a later one that would fit S2 must not
    // narrow it again, and writes below 0x10000 leave it as it is.
    if (last < 0x1000000 && state->address_width != 3)
      state->address_width = 2;
    else
      state->address_width = 3;
  }
  return _tav_keep_data_piece(file, &state->pieces, data, address, count);
}

int64_t srec_symbol_table_space(tav_file* file) {
  srec_format_data* data = data_of(file);
  return _tav_symbol_pointer_room(data != nullptr ? data->symbol_count : 0);
}

int64_t srec_read_symbol_table(tav_file* file, tav_sym** array) {
  srec_format_data* data = data_of(file);
  uint32_t count = data != nullptr ? data->symbol_count : 0;
  // The tav_sym array is built once and kept in the format data, so repeated calls return pointers
  // to the same symbols.
  if (count != 0 && data->symbols == nullptr) {
    auto* symbols =
        static_cast<tav_sym*>(tav_file_alloc_array_zeroed(file, count, sizeof(tav_sym)));
    if (symbols == nullptr) return -1;
    tav_sym* sym = symbols;
    for (const srec_symbol* s = data->first_symbol; s != nullptr; s = s->next, ++sym) {
      sym->owner_file = file;
      sym->sym_name = s->name;
      sym->sym_value = s->value;
      sym->sym_flags = symf_global;
      // The symbol lines name no section, so the symbols become global and absolute, with the
      // value taken as it was read.
      sym->home_section = tav_abs_section;
    }
    data->symbols = symbols;
  }
  for (uint32_t i = 0; i < count; ++i) array[i] = &data->symbols[i];
  // The caller's array needs count + 1 entries, the last one for this null.
  array[count] = nullptr;
  return count;
}

void srec_show_symbol(tav_file* file, std::FILE* stream, tav_sym* sym, uint32_t style) {
  if (style == tav_style_name)
    std::fputs(sym->sym_name != nullptr ? sym->sym_name : "", stream);
  else
    _tav_text_print_symbol_line(file, stream, sym);
}
