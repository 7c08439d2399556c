/*
 * Reads and writes Tektronix hex files around a sparse memory image held in address-aligned
 * chunks. Reading makes one pass over the '%' records: data records fill the chunks, while symbol
 * records create sections and symbols. Section contents are then served from the image by address,
 * so data records need not name a section. Writing goes the other way: section bytes are stored
 * into the chunks first, and the final write emits the touched spans, the section ranges, the
 * symbols and an end record. Both directions share the format data in format_state, which the
 * probe or tekhex_prepare_object has to install beforehand.
 */
#include "tav/text/tekhex.h"

#include <array>
#include <cstring>
#include <string_view>

#include "support/char_class.h"
#include "tav/base/file_alloc.h"
#include "tav/section/section.h"
#include "tav/symbol/syms.h"
#include "tav/base/targets.h"
#include "tav/io/text_io.h"

namespace {

// Masking finds a chunk's base only if the chunk size is a power of two.
constexpr uint64_t chunk_mask = tekhex_chunk_size - 1;
// Has to be a power of two, as do the doubled counts after it, because bucket_of masks with the
// count less one.
constexpr uint32_t first_bucket_count = 64;
// Records are at most 255 characters after the mark.
constexpr uint32_t max_body_length = 255 - 5;

// What each character adds to a record's checksum.
constexpr std::array<uint8_t, 256> make_sum_values() {
  // The value-initialized table leaves characters outside these sets at 0, so they add nothing to
  // a checksum.
  std::array<uint8_t, 256> values{};
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'A'; c <= 'Z'; ++c) values[c] = static_cast<uint8_t>(c - 'A' + 10);
  values['$'] = 36;
  values['%'] = 37;
  values['.'] = 38;
  values['_'] = 39;
  for (int c = 'a'; c <= 'z'; ++c) values[c] = static_cast<uint8_t>(c - 'a' + 40);
  return values;
}
constexpr std::array<uint8_t, 256> sum_values = make_sum_values();

tekhex_format_data* data_of(tav_file* file) {
  return static_cast<tekhex_format_data*>(file->format_state);
}

tekhex_format_data* new_format_data(tav_file* file) {
  return static_cast<tekhex_format_data*>(tav_file_alloc_zeroed(file, sizeof(tekhex_format_data)));
}

// ---------------------------------------------------------------------------
// The chunk store.

uint32_t bucket_of(uint64_t base, uint32_t bucket_count) {
  // Chunk bases are multiples of the chunk size, so dividing first removes the part that is the
  // same for all of them. The multiplication spreads the rest, and the bucket is taken from the
  // upper half of the product, where the mixing is better than in the low bits.
  uint64_t mixed = (base / tekhex_chunk_size) * 0x9e3779b97f4a7c15u;
  return static_cast<uint32_t>(mixed >> 32) & (bucket_count - 1);
}

// Tries the chunk used last before the index, as neighbouring accesses mostly stay within one
// chunk. A miss returns null and leaves last_found alone.
tekhex_chunk* find_chunk(tekhex_format_data* data, uint64_t base) {
  if (data->last_found != nullptr && data->last_found->base == base) return data->last_found;
  // Before the first chunk there is no bucket array to look into.
  if (data->bucket_count == 0) return nullptr;
  for (tekhex_chunk* c = data->buckets[bucket_of(base, data->bucket_count)]; c != nullptr;
       c = c->hash_next) {
    if (c->base == base) {
      data->last_found = c;
      return c;
    }
  }
  return nullptr;
}

// Doubles the buckets and rebuilds the hash chains from the list of all chunks. The allocation
// comes first, so a failure leaves the old index intact. The chunks do not move, and pointers to
// them stay valid.
bool grow_index(tav_file* file, tekhex_format_data* data) {
  uint32_t count = data->bucket_count == 0 ? first_bucket_count : data->bucket_count * 2;
  auto** buckets =
      static_cast<tekhex_chunk**>(tav_file_alloc_array_zeroed(file, count, sizeof(tekhex_chunk*)));
  if (buckets == nullptr) return false;
  for (tekhex_chunk* c = data->chunks; c != nullptr; c = c->next) {
    tekhex_chunk*& head = buckets[bucket_of(c->base, count)];
    c->hash_next = head;
    head = c;
  }
  data->buckets = buckets;
  data->bucket_count = count;
  return true;
}

// The caller must have found that no chunk has this base, since no check for a duplicate is made
// here. The new chunk goes to the front of the list of all chunks as well as into its bucket.
tekhex_chunk* make_chunk(tav_file* file, tekhex_format_data* data, uint64_t base) {
  // Keeps at most one chunk per bucket on average. With no buckets yet, 0 >= 0 holds, so the first
  // chunk also creates the index.
  if (data->chunk_count >= data->bucket_count && !grow_index(file, data)) return nullptr;
  auto* chunk = static_cast<tekhex_chunk*>(tav_file_alloc_zeroed(file, sizeof(tekhex_chunk)));
  if (chunk == nullptr) return nullptr;
  chunk->base = base;
  chunk->next = data->chunks;
  data->chunks = chunk;
  tekhex_chunk*& head = data->buckets[bucket_of(base, data->bucket_count)];
  chunk->hash_next = head;
  head = chunk;
  ++data->chunk_count;
  data->last_found = chunk;
  return chunk;
}

// Nonzero bytes go to their chunks; zero bytes are not stored and make no
// chunk, so sparse images stay small.
bool store_bytes(tav_file* file, tekhex_format_data* data, uint64_t address, const uint8_t* bytes,
                 uint64_t count) {
  while (count != 0) {
    const uint64_t base = address & ~chunk_mask;
    const uint32_t offset = static_cast<uint32_t>(address - base);
    // Takes what fits up to the end of this chunk, and the loop goes on at the start of the next
    // one.
    const uint32_t n = count < tekhex_chunk_size - offset ? static_cast<uint32_t>(count)
                                                          : tekhex_chunk_size - offset;
    tekhex_chunk* chunk = find_chunk(data, base);
    for (uint32_t i = 0; i < n; ++i) {
      if (bytes[i] == 0) continue;
      // The chunk is made at the first nonzero byte, so a stretch of zeros costs no memory.
      if (chunk == nullptr && (chunk = make_chunk(file, data, base)) == nullptr) return false;
      chunk->data[offset + i] = bytes[i];
      // Marks the span for output. write_data_records later writes the whole span, including the
      // zeros around the byte.
      chunk->present[(offset + i) / tekhex_span_size] = true;
    }
    address += n;
    bytes += n;
    count -= n;
  }
  return true;
}

// The counterpart of store_bytes. Where no chunk exists the result is zeros, so both stored zeros
// and addresses that no record mentioned read as 0.
void fetch_bytes(tekhex_format_data* data, uint64_t address, uint8_t* out, uint64_t count) {
  while (count != 0) {
    const uint64_t base = address & ~chunk_mask;
    const uint32_t offset = static_cast<uint32_t>(address - base);
    const uint32_t n = count < tekhex_chunk_size - offset ? static_cast<uint32_t>(count)
                                                          : tekhex_chunk_size - offset;
    if (const tekhex_chunk* chunk = find_chunk(data, base))
      std::memcpy(out, chunk->data + offset, n);
    else
      std::memset(out, 0, n);
    address += n;
    out += n;
    count -= n;
  }
}

// Sections that are neither allocated nor loaded have no place in the image.
bool in_image(const tav_sect* sect) { return (sect->sect_flags & (sf_alloc | sf_load)) != 0; }

// ---------------------------------------------------------------------------
// Writing.

class record_body {
 public:
  void put_char(char c) {
    // Characters past the limit are dropped, because the two-digit length field cannot describe a
    // longer record. Symbol records stay far below it: two names of 17 characters, a type digit
    // and a value of 9 make 44.
    if (length_ < max_body_length) text_[length_++] = c;
  }
  // The low 32 bits in the fewest digits, after the digit count.
  void put_value(uint64_t value) {
    // 0x1A2B becomes "41A2B", and 0 becomes "10" because at least one digit is written. After the
    // mask eight digits suffice, so the digit count is itself a single digit.
    value &= 0xffffffffu;
    uint32_t digits = 1;
    while (digits < 8 && (value >> (4 * digits)) != 0) ++digits;
    put_char(upper_hex_digits[digits]);
    for (uint32_t i = digits; i-- > 0;) put_char(upper_hex_digits[(value >> (4 * i)) & 0xf]);
  }
  // Up to 16 characters after their count (0 standing for 16); "$" for a
  // missing name.
  void put_name(const char* name) {
    std::string_view text = name != nullptr ? name : "";
    if (text.empty()) text = "$";
    // "main" becomes "4main". A name of exactly 16 characters takes the count '0', and a longer
    // one is cut to that length, so long names that differ only after the 16th character come out
    // the same.
    if (text.size() >= 16) {
      text = text.substr(0, 16);
      put_char('0');
    } else {
      put_char(upper_hex_digits[text.size()]);
    }
    for (char c : text) put_char(c);
  }
  void put_byte(uint8_t byte) {
    put_char(upper_hex_digits[byte >> 4]);
    put_char(upper_hex_digits[byte & 0xf]);
  }

  std::string_view text() const { return {text_, length_}; }

 private:
  char text_[max_body_length];
  uint32_t length_ = 0;
};

// "%", length, type and checksum, then the body and a line feed.
void out(text_writer& writer, char type, const record_body& body) {
  const std::string_view text = body.text();
  // The five extra characters are the two length digits, the type and the two checksum digits. The
  // mark and the line feed are not counted.
  const uint32_t length = static_cast<uint32_t>(text.size()) + 5;
  const char front[4] = {'%', upper_hex_digits[length >> 4], upper_hex_digits[length & 0xf], type};
  uint32_t sum = 0;
  // Starts at 1 to leave out the '%'. The sum covers the length digits, the type and the body, but
  // not the checksum digits.
  for (int i = 1; i < 4; ++i) sum += sum_values[static_cast<unsigned char>(front[i])];
  for (char c : text) sum += sum_values[static_cast<unsigned char>(c)];
  writer.put(std::string_view(front, 4));
  writer.put_hex(sum & 0xff, 2);
  writer.put(text);
  writer.put_char('\n');
}

// Writes one record for each span that received a nonzero byte. Chunks come newest first, not by
// address, which does no harm since a record carries its own address.
void write_data_records(text_writer& writer, const tekhex_format_data* data) {
  for (const tekhex_chunk* chunk = data->chunks; chunk != nullptr; chunk = chunk->next) {
    for (uint32_t span = 0; span < tekhex_spans_per_chunk; ++span) {
      if (!chunk->present[span]) continue;
      record_body body;
      body.put_value(chunk->base + span * tekhex_span_size);
      for (uint32_t i = 0; i < tekhex_span_size; ++i)
        body.put_byte(chunk->data[span * tekhex_span_size + i]);
      out(writer, '6', body);
    }
  }
}

// The type digit of a symbol class; 0 for classes without one.
char type_digit(char letter) {
  switch (letter) {
    case 'A':
      return '2';
    case 'B':
    case 'D':
    case 'O':
      return '4';
    case 'T':
      return '3';
    case 'a':
      return '6';
    case 'b':
    case 'd':
    case 'o':
      return '8';
    case 't':
      return '7';
    default:
      return 0;
  }
}

// Defined symbols of the other classes (weak, read-only or small data and
// so on) take the digit of their section's kind.
char digit_by_section(const tav_sym* sym, const tav_sect* sect) {
  // The format has no digit for weak or unique symbols, so they are written as global and come
  // back as plain global symbols when read.
  const bool global = (sym->sym_flags & (symf_global | symf_weak | symf_unique)) != 0;
  if (sect == tav_abs_section) return global ? '2' : '6';
  if (sect->sect_flags & sf_code) return global ? '3' : '7';
  return global ? '4' : '8';
}

bool is_defined_in(const tav_sect* sect) {
  return sect != tav_und_section && sect != tav_ind_section && !(sect->sect_flags & sf_common);
}

// One symbol record; false when the symbol makes the whole write fail.
bool write_symbol(tav_file* file, text_writer& writer, const tav_sym* sym) {
  const tav_sect* home = sym->home_section;
  // Symbols of an unknown class or without a section are skipped and the write goes on. Common and
  // undefined ones make it fail, as a record can only give a place in a section.
  const char letter = tav_symbol_class_letter(sym);
  if (letter == '?' || home == nullptr) return true;
  if (letter == 'C' || letter == 'U') {
    tav_set_error(tav_err_format_mismatch);
    return false;
  }
  // In a link the symbol's section is an input section: the record names
  // the output section and the address there.
  const tav_sect* sect = home->out_section != nullptr ? home->out_section : home;
  // A value of 0x10 in an input section placed 0x200 into an output section at 0x8000 is written
  // as 0x8210. The offset is added only if the symbol's section was really mapped to another one.
  const uint64_t value = sym->sym_value + (sect != home ? home->out_offset : 0) + sect->vaddr;
  char digit = type_digit(letter);
  // A weak or otherwise special class may still be undefined, so this is checked before a digit is
  // picked from the section's flags.
  if (digit == 0) {
    if (!is_defined_in(sect)) {
      _tav_report_error(
          tav_tr("%pB: warning: symbol `%s' has no Tektronix hex type and is left out"), file,
          sym->sym_name != nullptr ? sym->sym_name : "");
      return true;
    }
    digit = digit_by_section(sym, sect);
  }
  // Sections outside the image get no range record, so their symbols are left out. The standard
  // sections, such as the absolute one, are exempt because they have no range anyway.
  if (!tav_is_standard_section(sect) && !in_image(sect)) return true;
  record_body body;
  // Section name, type digit, symbol name and value have to stand in this order, which is how
  // symbol_record and symbol_entry take them apart.
  body.put_name(sect->sect_name);
  body.put_char(digit);
  body.put_name(sym->sym_name);
  body.put_value(value);
  out(writer, '3', body);
  return true;
}

// ---------------------------------------------------------------------------
// Reading.

bool malformed() {
  tav_set_error(tav_err_format_mismatch);
  return false;
}

// The body of one record as it is taken apart.
struct body_cursor {
  // Points into the record buffer of pass_over and is valid only while that record is being
  // handled.
  const uint8_t* p;
  uint32_t left;

  // Reads a digit count and then that many digits, with the count 0 standing for 16: "41A2B"
  // yields 0x1A2B and moves on five characters. The length is checked before the digits are
  // touched, and the cursor moves only on success.
  bool number(uint64_t* value) {
    if (left == 0) return malformed();
    int n = char_class::hex_value(p[0]);
    if (n < 0) return malformed();
    if (n == 0) n = 16;
    if (left < static_cast<uint32_t>(n) + 1) return malformed();
    uint64_t v = 0;
    for (int i = 1; i <= n; ++i) {
      int digit = char_class::hex_value(p[i]);
      if (digit < 0) return malformed();
      v = v << 4 | static_cast<uint64_t>(digit);
    }
    p += n + 1;
    left -= static_cast<uint32_t>(n) + 1;
    *value = v;
    return true;
  }

  // A copy of the name in the file's arena.
  bool name(tav_file* file, const char** out) {
    // Same layout as a number, but the characters after the count are taken as they are. The copy
    // is needed because the record buffer is reused, while sections and symbols keep their names.
    if (left == 0) return malformed();
    int n = char_class::hex_value(p[0]);
    if (n < 0) return malformed();
    if (n == 0) n = 16;
    if (left < static_cast<uint32_t>(n) + 1) return malformed();
    auto* text = static_cast<char*>(tav_file_alloc(file, static_cast<uint64_t>(n) + 1));
    if (text == nullptr) return false;
    std::memcpy(text, p + 1, static_cast<size_t>(n));
    text[n] = '\0';
    p += n + 1;
    left -= static_cast<uint32_t>(n) + 1;
    *out = text;
    return true;
  }
};

// Puts the bytes into the image by address alone, so a data record may come before the section
// that covers it.
bool data_record(tav_file* file, tekhex_format_data* data, body_cursor body) {
  uint64_t address = 0;
  if (!body.number(&address)) return false;
  // A body has at most 250 characters and the address takes at least two of them, so no more than
  // 124 pairs are left for these 125 places.
  uint8_t bytes[max_body_length / 2];
  uint32_t count = 0;
  // A null character ends the data early, and a single character left over at the end is ignored.
  for (; body.left >= 2 && body.p[0] != 0; body.p += 2, body.left -= 2) {
    int byte = hex_pair_value(body.p);
    if (byte < 0) return malformed();
    bytes[count++] = static_cast<uint8_t>(byte);
  }
  return store_bytes(file, data, address, bytes, count);
}

// A code or data symbol may not share a section marked for the other kind:
// it goes to the next section of the name, made as a copy when missing.
tav_sect* companion_of(tav_file* file, tav_sect* sect, uint32_t kind) {
  if (tav_sect* next = tav_find_next_section_named(nullptr, sect)) return next;
  tav_sect* made = tav_always_create_section_flagged(
      file, sect->sect_name, (sect->sect_flags & ~(sf_code | sf_data)) | kind);
  // The copy takes over address and size, so values computed from the original section's start
  // hold for it as well.
  if (made != nullptr) {
    made->vaddr = sect->vaddr;
    made->load_addr = sect->load_addr;
    made->byte_size = sect->byte_size;
  }
  return made;
}

bool symbol_entry(tav_file* file, tekhex_format_data* data, body_cursor& body, char type,
                  tav_sect* sect, tav_sect** companion) {
  tav_sym* sym = tekhex_new_symbol_record(file);
  if (sym == nullptr) return false;
  // Works because tekhex_new_symbol_record returns the address of the sym member, which has to
  // stay the first member of tekhex_symbol.
  auto* entry = reinterpret_cast<tekhex_symbol*>(sym);
  // Adding at the front leaves the list newest first; tekhex_read_symbol_table turns it round
  // again.
  entry->next = data->symbols;
  data->symbols = entry;
  ++data->symbol_count;
  file->file_flags |= ff_has_symbols;
  if (!body.name(file, &sym->sym_name)) return false;

  // Digits from '6' up are the local types. The rest, including '0', become global.
  sym->sym_flags = type >= '6' ? symf_local : symf_global;
  tav_sect* home = sect;
  const uint32_t kind = type == '3' || type == '7'   ? sf_code
                        : type == '4' || type == '8' ? sf_data
                                                     : 0;
  if (type == '2' || type == '6') {
    home = tav_abs_section;
  } else if (kind != 0 && !tav_is_standard_section(sect)) {
    const uint32_t other = kind == sf_code ? sf_data : sf_code;
    // The first code or data symbol settles the section's kind. After a '3' entry has marked it as
    // code, a '4' entry finds that flag and goes to the companion section instead.
    if (!(sect->sect_flags & other)) {
      sect->sect_flags |= kind;
    } else {
      // Looked up once for a symbol record and then shared by its later entries, through the
      // caller's variable.
      if (*companion == nullptr && (*companion = companion_of(file, sect, kind)) == nullptr)
        return false;
      home = *companion;
    }
  }
  sym->home_section = home;
  uint64_t value = 0;
  if (!body.number(&value)) return false;
  // The record gives an address, while a section symbol keeps its distance from the section's
  // start: 0x8210 in a section at 0x8000 is stored as 0x210. The range entry therefore has to be
  // read before the symbols, and the writer puts it first.
  sym->sym_value = value - sect->vaddr;
  return true;
}

// A symbol record names one section and then holds any number of entries, each led by its type
// digit. An entry moves the shared cursor past itself, so the loop ends when the body is used up
// or a null character follows.
bool symbol_record(tav_file* file, tekhex_format_data* data, body_cursor body) {
  const char* name = nullptr;
  if (!body.name(file, &name)) return false;
  tav_sect* sect = tav_find_or_create_section(file, name);
  if (sect == nullptr) return false;
  tav_sect* companion = nullptr;
  while (body.left != 0) {
    const char entry = static_cast<char>(*body.p);
    ++body.p;
    --body.left;
    switch (entry) {
      case '\0':
        return true;
      case '1': {
        uint64_t start = 0;
        uint64_t end = 0;
        if (!body.number(&start) || !body.number(&end)) return false;
        // The end is the first address after the section: 0x100 to 0x120 gives 0x20 bytes. A range
        // that runs backwards becomes an empty section.
        const uint64_t size = end < start ? 0 : end - start;
        // The shared standard sections take no range.
        if (size > INT32_MAX || tav_is_standard_section(sect)) return malformed();
        sect->vaddr = sect->load_addr = start;
        sect->byte_size = size;
        // These flags put the section into the image, without which tekhex_read_section_bytes
        // refuses it.
        sect->sect_flags |= sf_alloc | sf_load | sf_has_contents;
        break;
      }
      case '0':
      case '2':
      case '3':
      case '4':
      case '6':
      case '7':
      case '8':
        if (!symbol_entry(file, data, body, entry, sect, &companion)) return false;
        break;
      default:
        return malformed();
    }
  }
  return true;
}

bool read_record(tav_file* file, tekhex_format_data* data, int type, const uint8_t* body,
                 uint32_t length) {
  switch (type) {
    case '6':
      return data_record(file, data, {body, length});
    case '3':
      return symbol_record(file, data, {body, length});
    // Other types are ignored, the end record among them, so the scan continues to the end of the
    // data.
    default:
      return true;
  }
}

bool pass_over(tav_file* file, tekhex_format_data* data) {
  text_reader in(file);
  if (!in.start_at(0)) return false;
  for (;;) {
    int c;
    // Skips ahead to the next mark, so line ends and any other text between records have no
    // effect.
    do c = in.next();
    while (c >= 0 && c != '%');
    if (c == text_reader::read_failed) return false;
    if (c == text_reader::end_of_data) return true;
    // The two length digits, the type and the two checksum digits.
    uint8_t head[5];
    int64_t got = in.take(head, 5);
    if (got < 0) return false;
    if (got < 5) {
      tav_set_error(tav_err_truncated);
      return false;
    }
    const int length = hex_pair_value(head);
    // A mark without two hex digits after it ends the scan just as the end of the data does, and
    // what was read so far is kept.
    if (length < 0) return true;
    // The length includes the five characters already taken, so a smaller one would make the
    // subtraction below go negative.
    if (length < 5) return malformed();
    uint8_t body[255];
    const auto body_length = static_cast<uint32_t>(length - 5);
    got = in.take(body, body_length);
    if (got < 0) return false;
    if (got < body_length) {
      tav_set_error(tav_err_truncated);
      return false;
    }
    if (!read_record(file, data, head[2], body, body_length)) return false;
  }
}

}  // namespace

const target_vector* tekhex_probe_object(tav_file* file) {
  {
    text_reader in(file);
    if (!in.start_at(0)) return nullptr;
    uint8_t head[4];
    int64_t got = in.take(head, 4);
    if (got < 0) return nullptr;
    // Asks for the mark, two hex digits of length and a type that is a hex digit too, before any
    // state is created for the file.
    if (got < 4 || head[0] != '%' || !char_class::is_xdigit(head[1]) ||
        !char_class::is_xdigit(head[2]) || !char_class::is_xdigit(head[3])) {
      tav_set_error(tav_err_format_mismatch);
      return nullptr;
    }
  }
  text_probe attempt(file);
  tekhex_format_data* data = new_format_data(file);
  if (data == nullptr) return attempt.fail();
  attempt.install(data);
  if (!pass_over(file, data)) return attempt.fail();
  return &tekhex_vec;
}

// An empty store for a file that is to be written. It has to exist before section bytes in the
// image can be accepted.
bool tekhex_prepare_object(tav_file* file) {
  tekhex_format_data* data = new_format_data(file);
  if (data == nullptr) return false;
  file->format_state = data;
  return true;
}

bool tekhex_write_object_contents(tav_file* file) {
  const tekhex_format_data* data = data_of(file);
  if (data == nullptr) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  text_writer writer(file);
  write_data_records(writer, data);
  for (const tav_sect* sect = file->first_section; sect != nullptr; sect = sect->next_sect) {
    // Section ranges are written before any symbol, because the reader needs a section's address
    // to make its symbols relative.
    if (!in_image(sect)) continue;
    record_body body;
    body.put_name(sect->sect_name);
    body.put_char('1');
    body.put_value(sect->vaddr);
    body.put_value(sect->vaddr + sect->byte_size);
    out(writer, '3', body);
  }
  for (uint32_t i = 0; i < file->symbol_total; ++i) {
    const tav_sym* sym = file->out_symbols[i];
    // A symbol that cannot be expressed stops the write here, before finish() is called. Empty
    // slots are passed over.
    if (sym != nullptr && !write_symbol(file, writer, sym)) return false;
  }
  // The end record with start address 0. Its body "10" is the number 0, the length is 2 + 5 = 07,
  // and the checksum is 0 + 7 + 8 + 1 + 0 = 16, or 10 in hex.
  writer.put("%0781010\n");
  return writer.finish();
}

bool tekhex_write_section_bytes(tav_file* file, tav_sect* sect, const void* data, uint64_t offset,
                                uint64_t count) {
  // Contents of sections outside the image, such as debugging data, are dropped and reported as
  // success.
  if (!in_image(sect)) return true;
  tekhex_format_data* state = data_of(file);
  if (state == nullptr) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  // Places the bytes by the section's vaddr, the address that the range records and the reading
  // side use as well.
  return store_bytes(file, state, sect->vaddr + offset, static_cast<const uint8_t*>(data), count);
}

bool tekhex_read_section_bytes(tav_file* file, tav_sect* sect, void* buffer, uint64_t offset,
                               uint64_t count) {
  tekhex_format_data* state = data_of(file);
  if (!in_image(sect)) return false;
  if (state == nullptr) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  // Bytes of the section that no data record supplied come back as zeros, not as an error.
  fetch_bytes(state, sect->vaddr + offset, static_cast<uint8_t*>(buffer), count);
  return true;
}

// Allocates the larger tekhex_symbol but hands out just its sym part. The record is not yet in the
// symbol list; symbol_entry links and counts the ones it reads.
tav_sym* tekhex_new_symbol_record(tav_file* file) {
  auto* entry = static_cast<tekhex_symbol*>(tav_file_alloc_zeroed(file, sizeof(tekhex_symbol)));
  if (entry == nullptr) return nullptr;
  entry->sym.owner_file = file;
  return &entry->sym;
}

int64_t tekhex_symbol_table_space(tav_file* file) {
  const tekhex_format_data* data = data_of(file);
  return _tav_symbol_pointer_room(data != nullptr ? data->symbol_count : 0);
}

int64_t tekhex_read_symbol_table(tav_file* file, tav_sym** array) {
  const tekhex_format_data* data = data_of(file);
  const uint32_t count = data != nullptr ? data->symbol_count : 0;
  uint32_t i = count;
  // Fills the array from the back, since the list runs from the newest symbol to the oldest, and
  // so restores the order in the file.
  for (tekhex_symbol* s = count != 0 ? data->symbols : nullptr; s != nullptr && i != 0; s = s->next)
    array[--i] = &s->sym;
  // The caller must provide count + 1 entries. With no symbols this null is the whole table.
  array[count] = nullptr;
  return count;
}

// Prints the bare name or the full line. Any other style prints nothing.
void tekhex_show_symbol(tav_file* file, std::FILE* stream, tav_sym* sym, uint32_t style) {
  if (style == tav_style_name)
    std::fputs(sym->sym_name != nullptr ? sym->sym_name : "", stream);
  else if (style == tav_style_all)
    _tav_text_print_symbol_line(file, stream, sym);
}
