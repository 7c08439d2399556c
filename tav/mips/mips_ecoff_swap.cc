// The external forms of the ECOFF symbolic-debug records, 32-bit and
// 64-bit, in the header byte order of the file at hand.
#include <cstring>

#include "tav/debug/ecoff.h"
#include "tav/mips/mips_ecoff_swap.h"
#include "tav/mips/mips_mdebug.h"
#include "tav/base/targets.h"

namespace {

// Fields of an external record in the file's header byte order.
class header_fields {
 public:
  // Only the target pointer is kept, so an accessor is cheap enough to build afresh in each swap
  // function.
  explicit header_fields(const tav_file* file) : t_(file->target) {}
  bool big() const { return t_->header_order == tav_order_big; }

  // Reads without sign: a four-byte 0xffffffff comes back as 4294967295. Any width other than 1, 2
  // or 4 is taken as eight bytes.
  uint64_t u(const void* base, uint32_t at, uint32_t width) const {
    const auto* p = static_cast<const uint8_t*>(base) + at;
    switch (width) {
      case 1: return *p;
      case 2: return t_->hdr_read_u16(p);
      case 4: return t_->hdr_read_u32(p);
      default: return t_->hdr_read_u64(p);
    }
  }
  // Sign-extended into 64 bits.
  uint64_t s(const void* base, uint32_t at, uint32_t width) const {
    const auto* p = static_cast<const uint8_t*>(base) + at;
    switch (width) {
      // The step through int8_t is what carries the sign: 0xff becomes -1 and then 64 one bits,
      // where a direct cast of the unsigned byte would give 255.
      case 1: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(*p)));
      case 2: return static_cast<uint64_t>(t_->hdr_read_s16(p));
      case 4: return static_cast<uint64_t>(t_->hdr_read_s32(p));
      default: return static_cast<uint64_t>(t_->hdr_read_s64(p));
    }
  }
  // Stores the low `width` bytes of v, so one function serves signed and unsigned fields. A value
  // that s() has sign-extended from four bytes goes back as the same four bytes.
  void put(void* base, uint32_t at, uint32_t width, uint64_t v) const {
    auto* p = static_cast<uint8_t*>(base) + at;
    switch (width) {
      case 1: *p = static_cast<uint8_t>(v); break;
      case 2: t_->hdr_write_16(v, p); break;
      case 4: t_->hdr_write_32(v, p); break;
      default: t_->hdr_write_64(v, p); break;
    }
  }

 private:
  const target_vector* t_;
};

// The two overloads keep the constness of the record: the readers get a pointer they can't write
// through.
const uint8_t* bytes(const void* p) { return static_cast<const uint8_t*>(p); }
uint8_t* bytes(void* p) { return static_cast<uint8_t*>(p); }

// ---------------------------------------------------------------------------
// Symbolic header: a count and an offset per table, at places of the form.

struct table_place {
  // Pointers to members let one row drive both the reader and the writer, so the two directions
  // can't disagree about where a table's fields lie.
  int32_t ecoff_symbolic_header::*count;
  uint64_t ecoff_symbolic_header::*offset;
  // Both arrays are indexed by `form`, which is 0 for the 32-bit and 1 for the 64-bit record.
  uint32_t count_at[2];   // 32-bit, 64-bit
  uint32_t offset_at[2];
};

// The 32-bit form alternates count and offset, eight bytes from one table to the next. The 64-bit
// form packs the four-byte counts together at 8 to 44 and the eight-byte offsets at 64 to 136. The
// line table has no row, since it has a count, a byte size and an offset; the header functions
// handle it by hand. Each row carries its own places, so the order of the rows doesn't matter.
constexpr table_place header_tables[] = {
    {&ecoff_symbolic_header::dense_count, &ecoff_symbolic_header::dense_offset, {16, 8}, {20, 64}},
    {&ecoff_symbolic_header::proc_count, &ecoff_symbolic_header::proc_offset, {24, 12}, {28, 72}},
    {&ecoff_symbolic_header::local_sym_count, &ecoff_symbolic_header::local_sym_offset, {32, 16},
     {36, 80}},
    {&ecoff_symbolic_header::opt_count, &ecoff_symbolic_header::opt_offset, {40, 20}, {44, 88}},
    {&ecoff_symbolic_header::aux_count, &ecoff_symbolic_header::aux_offset, {48, 24}, {52, 96}},
    {&ecoff_symbolic_header::local_str_bytes, &ecoff_symbolic_header::local_str_offset, {56, 28},
     {60, 104}},
    {&ecoff_symbolic_header::ext_str_bytes, &ecoff_symbolic_header::ext_str_offset, {64, 32},
     {68, 112}},
    {&ecoff_symbolic_header::fdesc_count, &ecoff_symbolic_header::fdesc_offset, {72, 36},
     {76, 120}},
    {&ecoff_symbolic_header::rel_file_count, &ecoff_symbolic_header::rel_file_offset, {80, 40},
     {84, 128}},
    {&ecoff_symbolic_header::ext_sym_count, &ecoff_symbolic_header::ext_sym_offset, {88, 44},
     {92, 136}},
};

// Fills the record from the external header. The byte size and the offsets are sign-extended, so
// in the 32-bit form 0x80000000 arrives as 0xffffffff80000000; the writer drops the added bits
// again.
template <bool W64>
void read_symbolic_header(tav_file* file, const void* ext, ecoff_symbolic_header* in) {
  const header_fields f(file);
  constexpr uint32_t form = W64 ? 1 : 0;
  constexpr uint32_t word = W64 ? 8 : 4;
  *in = {};
  in->magic = static_cast<int16_t>(f.s(ext, 0, 2));
  in->version_stamp = static_cast<int16_t>(f.s(ext, 2, 2));
  // The count is read without sign and then narrowed to int32_t, which gives the same bits as a
  // signed read: 0xffffffff becomes -1.
  in->line_count = static_cast<int32_t>(f.u(ext, 4, 4));
  in->line_bytes = f.s(ext, W64 ? 48 : 8, word);
  in->line_offset = f.s(ext, W64 ? 56 : 12, word);
  // Counts are four bytes in both forms; only the offsets widen with the word.
  for (const table_place& t : header_tables) {
    in->*t.count = static_cast<int32_t>(f.u(ext, t.count_at[form], 4));
    in->*t.offset = f.s(ext, t.offset_at[form], word);
  }
}

// Mirror of read_symbolic_header; a place changed in one has to change in the other. `ext` needs
// room for the whole header, 96 or 144 bytes.
template <bool W64>
void write_symbolic_header(tav_file* file, const ecoff_symbolic_header* in, void* ext) {
  const header_fields f(file);
  constexpr uint32_t form = W64 ? 1 : 0;
  constexpr uint32_t word = W64 ? 8 : 4;
  // The lengths follow from the last table's offset field: 92 + 4 = 96 in the 32-bit form and 136
  // + 8 = 144 in the 64-bit form. They have to agree with header_size in make_table.
  std::memset(ext, 0, W64 ? 144 : 96);
  f.put(ext, 0, 2, static_cast<uint16_t>(in->magic));
  f.put(ext, 2, 2, static_cast<uint16_t>(in->version_stamp));
  f.put(ext, 4, 4, static_cast<uint32_t>(in->line_count));
  f.put(ext, W64 ? 48 : 8, word, in->line_bytes);
  f.put(ext, W64 ? 56 : 12, word, in->line_offset);
  for (const table_place& t : header_tables) {
    f.put(ext, t.count_at[form], 4, static_cast<uint32_t>(in->*t.count));
    f.put(ext, t.offset_at[form], word, in->*t.offset);
  }
}

// ---------------------------------------------------------------------------
// File descriptors.

template <bool W64>
void read_file_descriptor(tav_file* file, const void* ext, ecoff_file_desc* in) {
  const header_fields f(file);
  constexpr uint32_t word = W64 ? 8 : 4;
  *in = {};
  in->address = f.s(ext, 0, word);
  // The 64-bit form gathers its eight-byte fields at the start, while the 32-bit form keeps these
  // two at the very end, at 64 and 68, and the string size in the middle.
  in->line_offset = f.s(ext, W64 ? 8 : 64, word);
  in->line_bytes = f.s(ext, W64 ? 16 : 68, word);
  in->string_bytes = f.s(ext, W64 ? 24 : 12, word);
  const uint32_t b = W64 ? 32 : 4;  // name_str, then the rest of the 32-bit fields
  in->name_str = static_cast<int32_t>(f.u(ext, b, 4));
  in->string_base = static_cast<int32_t>(f.u(ext, b + 4, 4));
  // Six four-byte fields follow one another from here in both forms, so a single base is enough:
  // they cover 40 to 63 in the 64-bit record and 16 to 39 in the 32-bit one.
  const uint32_t c = W64 ? 40 : 16;
  in->sym_base = static_cast<int32_t>(f.u(ext, c, 4));
  in->sym_count = static_cast<int32_t>(f.u(ext, c + 4, 4));
  in->line_base = static_cast<int32_t>(f.u(ext, c + 8, 4));
  in->line_count = static_cast<int32_t>(f.u(ext, c + 12, 4));
  in->opt_base = static_cast<int32_t>(f.u(ext, c + 16, 4));
  in->opt_count = static_cast<int32_t>(f.u(ext, c + 20, 4));
  // These two fields are four bytes wide in the 64-bit form and two in the 32-bit form; the
  // internal record holds them as 16 bits either way.
  in->proc_first = static_cast<uint16_t>(f.u(ext, W64 ? 64 : 40, W64 ? 4 : 2));
  in->proc_count = static_cast<uint16_t>(f.u(ext, W64 ? 68 : 42, W64 ? 4 : 2));
  const uint32_t d = W64 ? 72 : 44;
  in->aux_base = static_cast<int32_t>(f.u(ext, d, 4));
  in->aux_count = static_cast<int32_t>(f.u(ext, d + 4, 4));
  in->rel_file_base = static_cast<int32_t>(f.u(ext, W64 ? 80 : 52, 4));
  in->rel_file_count = static_cast<int32_t>(f.u(ext, W64 ? 84 : 56, 4));
  // The flags are packed into single bytes, and their bit order follows the header byte order, so
  // they are taken apart by hand. Language 3 with only big_endian_flag set is 0x19 in a big-endian
  // file (3 << 3 | 1) and 0x83 in a little-endian one (3 | 0x80).
  const uint8_t b1 = bytes(ext)[W64 ? 88 : 60];
  const uint8_t b2 = bytes(ext)[W64 ? 89 : 61];
  if (f.big()) {
    in->language = b1 >> 3;
    in->merge_flag = (b1 & 0x04) != 0;
    in->read_in_flag = (b1 & 0x02) != 0;
    in->big_endian_flag = (b1 & 0x01) != 0;
    // debug_level is two bits, at the top of the second byte here and at the bottom in the
    // little-endian case. The other six bits are not read.
    in->debug_level = b2 >> 6;
  } else {
    in->language = b1 & 0x1f;
    in->merge_flag = (b1 & 0x20) != 0;
    in->read_in_flag = (b1 & 0x40) != 0;
    in->big_endian_flag = (b1 & 0x80) != 0;
    in->debug_level = b2 & 0x03;
  }
}

// Mirror of read_file_descriptor, with the same group bases b, c and d.
template <bool W64>
void write_file_descriptor(tav_file* file, const ecoff_file_desc* in, void* ext) {
  const header_fields f(file);
  constexpr uint32_t word = W64 ? 8 : 4;
  // The clearing matters here: the bytes after the two flag bytes (62 and 63 in the 32-bit form,
  // 90 to 95 in the 64-bit form) belong to no field and would otherwise keep whatever the buffer
  // held.
  std::memset(ext, 0, W64 ? 96 : 72);
  f.put(ext, 0, word, in->address);
  f.put(ext, W64 ? 8 : 64, word, in->line_offset);
  f.put(ext, W64 ? 16 : 68, word, in->line_bytes);
  f.put(ext, W64 ? 24 : 12, word, in->string_bytes);
  const uint32_t b = W64 ? 32 : 4;
  f.put(ext, b, 4, static_cast<uint32_t>(in->name_str));
  f.put(ext, b + 4, 4, static_cast<uint32_t>(in->string_base));
  const uint32_t c = W64 ? 40 : 16;
  f.put(ext, c, 4, static_cast<uint32_t>(in->sym_base));
  f.put(ext, c + 4, 4, static_cast<uint32_t>(in->sym_count));
  f.put(ext, c + 8, 4, static_cast<uint32_t>(in->line_base));
  f.put(ext, c + 12, 4, static_cast<uint32_t>(in->line_count));
  f.put(ext, c + 16, 4, static_cast<uint32_t>(in->opt_base));
  f.put(ext, c + 20, 4, static_cast<uint32_t>(in->opt_count));
  f.put(ext, W64 ? 64 : 40, W64 ? 4 : 2, in->proc_first);
  f.put(ext, W64 ? 68 : 42, W64 ? 4 : 2, in->proc_count);
  const uint32_t d = W64 ? 72 : 44;
  f.put(ext, d, 4, static_cast<uint32_t>(in->aux_base));
  f.put(ext, d + 4, 4, static_cast<uint32_t>(in->aux_count));
  f.put(ext, W64 ? 80 : 52, 4, static_cast<uint32_t>(in->rel_file_base));
  f.put(ext, W64 ? 84 : 56, 4, static_cast<uint32_t>(in->rel_file_count));
  uint8_t b1 = 0;
  uint8_t b2 = 0;
  if (f.big()) {
    // Nothing is masked, so the values have to fit their places: five bits for language, one for
    // each flag and two for debug_level. In the little-endian layout a larger language would run
    // into merge_flag.
    b1 = static_cast<uint8_t>(in->language << 3 | in->merge_flag << 2 | in->read_in_flag << 1 |
                              in->big_endian_flag);
    b2 = static_cast<uint8_t>(in->debug_level << 6);
  } else {
    b1 = static_cast<uint8_t>(in->language | in->merge_flag << 5 | in->read_in_flag << 6 |
                              in->big_endian_flag << 7);
    b2 = static_cast<uint8_t>(in->debug_level);
  }
  // Stored as plain bytes and not through put() as one field, because the byte order has already
  // been settled by the choice of bit layout.
  bytes(ext)[W64 ? 88 : 60] = b1;
  bytes(ext)[W64 ? 89 : 61] = b2;
}

// ---------------------------------------------------------------------------
// Procedure descriptors.

template <bool W64>
void read_procedure(tav_file* file, const void* ext, ecoff_proc_desc* in) {
  const header_fields f(file);
  constexpr uint32_t word = W64 ? 8 : 4;
  *in = {};
  in->address = f.s(ext, 0, word);
  // As with file descriptors, the line offset directly follows the address in the 64-bit form but
  // is the last field of the 32-bit one.
  in->line_offset = f.s(ext, W64 ? 8 : 48, word);
  // Eight four-byte fields run from this base, covering 16 to 47 in the 64-bit record and 4 to 35
  // in the 32-bit one.
  const uint32_t b = W64 ? 16 : 4;
  in->sym_index = static_cast<int32_t>(f.u(ext, b, 4));
  in->line_index = static_cast<int32_t>(f.u(ext, b + 4, 4));
  in->reg_mask = static_cast<uint32_t>(f.u(ext, b + 8, 4));
  in->reg_offset = static_cast<int32_t>(f.u(ext, b + 12, 4));
  in->opt_index = static_cast<int32_t>(f.u(ext, b + 16, 4));
  in->freg_mask = static_cast<uint32_t>(f.u(ext, b + 20, 4));
  in->freg_offset = static_cast<int32_t>(f.u(ext, b + 24, 4));
  in->frame_offset = static_cast<int32_t>(f.u(ext, b + 28, 4));
  // The register numbers come before the line range in the 32-bit form (36 and 38, then 40 and 44)
  // and after it in the 64-bit form (60 and 62 against 48 and 52).
  in->frame_reg = static_cast<uint16_t>(f.u(ext, W64 ? 60 : 36, 2));
  in->pc_reg = static_cast<uint16_t>(f.u(ext, W64 ? 62 : 38, 2));
  in->line_low = static_cast<int32_t>(f.u(ext, W64 ? 48 : 40, 4));
  in->line_high = static_cast<int32_t>(f.u(ext, W64 ? 52 : 44, 4));
  // Only the 64-bit record has these fields, at bytes 56 to 59. For a 32-bit record they keep the
  // zeros set at the start.
  if constexpr (W64) {
    in->gp_prologue = bytes(ext)[56];
    const uint8_t b1 = bytes(ext)[57];
    const uint8_t b2 = bytes(ext)[58];
    if (f.big()) {
      in->gp_used = (b1 & 0x80) != 0;
      in->reg_frame = (b1 & 0x40) != 0;
      in->prof = (b1 & 0x20) != 0;
      // The 13 reserved bits straddle both bytes. In big-endian order b1 holds the upper five; in
      // little-endian order b1 holds the lower five, above the three flags. The value 0x1234 is
      // therefore 0x12, 0x34 in the first case and 0xa0, 0x91 in the second, with the flags clear.
      in->reserved = static_cast<uint16_t>((b1 & 0x1f) << 8 | b2);
    } else {
      in->gp_used = (b1 & 0x01) != 0;
      in->reg_frame = (b1 & 0x02) != 0;
      in->prof = (b1 & 0x04) != 0;
      in->reserved = static_cast<uint16_t>(b1 >> 3 | b2 << 5);
    }
    in->local_offset = bytes(ext)[59];
  }
}

// Mirror of read_procedure. The 32-bit form has no place for the gp fields, so their values are
// not carried into such a record.
template <bool W64>
void write_procedure(tav_file* file, const ecoff_proc_desc* in, void* ext) {
  const header_fields f(file);
  constexpr uint32_t word = W64 ? 8 : 4;
  std::memset(ext, 0, W64 ? 64 : 52);
  f.put(ext, 0, word, in->address);
  f.put(ext, W64 ? 8 : 48, word, in->line_offset);
  const uint32_t b = W64 ? 16 : 4;
  f.put(ext, b, 4, static_cast<uint32_t>(in->sym_index));
  f.put(ext, b + 4, 4, static_cast<uint32_t>(in->line_index));
  f.put(ext, b + 8, 4, in->reg_mask);
  f.put(ext, b + 12, 4, static_cast<uint32_t>(in->reg_offset));
  f.put(ext, b + 16, 4, static_cast<uint32_t>(in->opt_index));
  f.put(ext, b + 20, 4, in->freg_mask);
  f.put(ext, b + 24, 4, static_cast<uint32_t>(in->freg_offset));
  f.put(ext, b + 28, 4, static_cast<uint32_t>(in->frame_offset));
  f.put(ext, W64 ? 60 : 36, 2, in->frame_reg);
  f.put(ext, W64 ? 62 : 38, 2, in->pc_reg);
  f.put(ext, W64 ? 48 : 40, 4, static_cast<uint32_t>(in->line_low));
  f.put(ext, W64 ? 52 : 44, 4, static_cast<uint32_t>(in->line_high));
  if constexpr (W64) {
    bytes(ext)[56] = in->gp_prologue;
    if (f.big()) {
      // `reserved` has to stay within 13 bits: its upper part is not masked here, and a larger
      // value would spill into the three flag bits.
      bytes(ext)[57] = static_cast<uint8_t>(in->gp_used << 7 | in->reg_frame << 6 |
                                            in->prof << 5 | (in->reserved >> 8));
      bytes(ext)[58] = static_cast<uint8_t>(in->reserved);
    } else {
      bytes(ext)[57] = static_cast<uint8_t>(in->gp_used | in->reg_frame << 1 | in->prof << 2 |
                                            (in->reserved & 0x1f) << 3);
      bytes(ext)[58] = static_cast<uint8_t>(in->reserved >> 5);
    }
    bytes(ext)[59] = in->local_offset;
  }
}

// ---------------------------------------------------------------------------
// Local and external symbols.

void read_symbol_bits(bool big, const uint8_t* b, ecoff_local_sym* in) {
  // Four bytes hold a 6-bit type, a 5-bit class, one reserved bit and a 20-bit index, filled from
  // the top bit in big-endian order and from the bottom bit in little-endian order. Type 6, class
  // 1 and index 0x12345 are 18 21 23 45 in the first and 46 50 34 12 in the second.
  if (big) {
    in->sym_type = b[0] >> 2;
    // The class crosses a byte boundary: its upper two bits end the first byte and its lower three
    // begin the second. Class 13 leaves 1 in b[0] and 5 << 5 = 0xa0 in b[1].
    in->storage_class = (b[0] & 3) << 3 | b[1] >> 5;
    in->reserved = (b[1] >> 4) & 1;
    in->index = static_cast<uint32_t>(b[1] & 0x0f) << 16 | b[2] << 8 | b[3];
  } else {
    in->sym_type = b[0] & 0x3f;
    in->storage_class = b[0] >> 6 | (b[1] & 7) << 2;
    in->reserved = (b[1] >> 3) & 1;
    // The index begins in the upper half of b[1] with its lowest four bits; b[2] adds bits 4 to 11
    // and b[3] bits 12 to 19.
    in->index = static_cast<uint32_t>(b[1] >> 4) | b[2] << 4 | static_cast<uint32_t>(b[3]) << 12;
  }
}

// Inverse of read_symbol_bits. Index bits above the twentieth are dropped in both orders, by the
// mask in one and by the narrowing to a byte in the other.
void write_symbol_bits(bool big, const ecoff_local_sym* in, uint8_t* b) {
  const uint32_t st = in->sym_type;
  const uint32_t sc = in->storage_class;
  const uint32_t index = in->index;
  if (big) {
    b[0] = static_cast<uint8_t>(st << 2 | sc >> 3);
    b[1] = static_cast<uint8_t>((sc & 7) << 5 | in->reserved << 4 | (index >> 16 & 0x0f));
    b[2] = static_cast<uint8_t>(index >> 8);
    b[3] = static_cast<uint8_t>(index);
  } else {
    b[0] = static_cast<uint8_t>(st | (sc & 3) << 6);
    b[1] = static_cast<uint8_t>(sc >> 2 | in->reserved << 3 | (index & 0x0f) << 4);
    b[2] = static_cast<uint8_t>(index >> 4);
    b[3] = static_cast<uint8_t>(index >> 12);
  }
}

template <bool W64>
void read_local_symbol(tav_file* file, const void* ext, ecoff_local_sym* in) {
  const header_fields f(file);
  *in = {};
  // The 64-bit form puts the eight-byte value first and the name after it, the reverse of the
  // 32-bit order; the packed bits come last in both.
  in->name_str = static_cast<int32_t>(f.u(ext, W64 ? 8 : 0, 4));
  // A 32-bit value is sign-extended, so an address with its top bit set fills the upper half with
  // ones.
  in->value = f.s(ext, W64 ? 0 : 4, W64 ? 8 : 4);
  read_symbol_bits(f.big(), bytes(ext) + (W64 ? 12 : 8), in);
}

// No clearing is needed, unlike in the other templated writers: name, value and the four packed
// bytes fill the 12 or 16 bytes completely.
template <bool W64>
void write_local_symbol(tav_file* file, const ecoff_local_sym* in, void* ext) {
  const header_fields f(file);
  f.put(ext, W64 ? 8 : 0, 4, static_cast<uint32_t>(in->name_str));
  f.put(ext, W64 ? 0 : 4, W64 ? 8 : 4, in->value);
  write_symbol_bits(f.big(), in, bytes(ext) + (W64 ? 12 : 8));
}

template <bool W64>
void read_external_symbol(tav_file* file, const void* ext, ecoff_ext_sym* in) {
  const header_fields f(file);
  *in = {};
  // The 64-bit form places the embedded symbol first and this flag byte after it, at 16; the
  // 32-bit form starts with the flags and has the symbol at 4.
  const uint8_t b = bytes(ext)[W64 ? 16 : 0];
  // The first flag is the top bit in a big-endian file and the bottom bit in a little-endian one,
  // and the next two follow inwards from there.
  in->jump_table = (b & (f.big() ? 0x80 : 0x01)) != 0;
  in->cobol_main = (b & (f.big() ? 0x40 : 0x02)) != 0;
  in->weak_ext = (b & (f.big() ? 0x20 : 0x04)) != 0;
  // The signed read matters in the 32-bit form, where the field is two bytes: 0xffff has to become
  // -1, not 65535.
  in->file_index = static_cast<int32_t>(f.s(ext, W64 ? 20 : 2, W64 ? 4 : 2));
  read_local_symbol<W64>(file, bytes(ext) + (W64 ? 0 : 4), &in->sym);
}

template <bool W64>
void write_external_symbol(tav_file* file, const ecoff_ext_sym* in, void* ext) {
  const header_fields f(file);
  // Clears the unused flag bits and the gap before the file index: byte 1 in the 32-bit form,
  // bytes 17 to 19 in the 64-bit form. It has to come before the symbol is written, since it
  // covers that part as well.
  std::memset(ext, 0, W64 ? 24 : 16);
  const uint8_t b = f.big() ? static_cast<uint8_t>(in->jump_table << 7 | in->cobol_main << 6 |
                                                    in->weak_ext << 5)
                            : static_cast<uint8_t>(in->jump_table | in->cobol_main << 1 |
                                                   in->weak_ext << 2);
  bytes(ext)[W64 ? 16 : 0] = b;
  f.put(ext, W64 ? 20 : 2, W64 ? 4 : 2, static_cast<uint32_t>(in->file_index));
  write_local_symbol<W64>(file, &in->sym, bytes(ext) + (W64 ? 0 : 4));
}

// ---------------------------------------------------------------------------
// Records of the same form in both widths.

void read_dense_number(tav_file* file, const void* ext, ecoff_dense_number* in) {
  const header_fields f(file);
  in->rel_file = static_cast<uint32_t>(f.u(ext, 0, 4));
  in->index = static_cast<uint32_t>(f.u(ext, 4, 4));
}

void write_dense_number(tav_file* file, const ecoff_dense_number* in, void* ext) {
  const header_fields f(file);
  f.put(ext, 0, 4, in->rel_file);
  f.put(ext, 4, 4, in->index);
}

void read_relative_file(tav_file* file, const void* ext, uint32_t* in) {
  *in = static_cast<uint32_t>(header_fields(file).u(ext, 0, 4));
}

void write_relative_file(tav_file* file, const uint32_t* in, void* ext) {
  header_fields(file).put(ext, 0, 4, *in);
}

void read_optimisation(tav_file* file, const void* ext, ecoff_opt_entry* in) {
  const header_fields f(file);
  const uint8_t* b = bytes(ext);
  *in = {};
  in->opt_type = b[0];
  // The value is three bytes wide, a width header_fields doesn't read, so it is put together here.
  // After the type byte, 0x010203 is stored as 01 02 03 in big-endian order and 03 02 01 in
  // little-endian order.
  in->opt_value = f.big() ? (b[1] << 16 | b[2] << 8 | b[3]) : (b[3] << 16 | b[2] << 8 | b[1]);
  // These four bytes are a bit-packed pair, not a number, so they go through the relative-index
  // swap with the header's byte order.
  _tav_ecoff_read_relative_index(f.big(), b + 4, &in->rel_index);
  in->opt_offset = static_cast<uint32_t>(f.u(ext, 8, 4));
}

void write_optimisation(tav_file* file, const ecoff_opt_entry* in, void* ext) {
  const header_fields f(file);
  uint8_t* b = bytes(ext);
  const uint32_t v = in->opt_value;
  b[0] = static_cast<uint8_t>(in->opt_type);
  // Only the outer two bytes of the value change places with the byte order; the middle one is at
  // b[2] either way. Type, value, index pair and offset fill all 12 bytes, so nothing is cleared
  // first.
  b[f.big() ? 1 : 3] = static_cast<uint8_t>(v >> 16);
  b[2] = static_cast<uint8_t>(v >> 8);
  b[f.big() ? 3 : 1] = static_cast<uint8_t>(v);
  _tav_ecoff_write_relative_index(f.big(), &in->rel_index, b + 4);
  f.put(ext, 8, 4, in->opt_offset);
}

// Builds the table for one form. The sizes have to match what the functions read and write,
// because a caller can step through an array of records only by these sizes. Functions without a
// template argument serve both forms.
template <bool W64>
constexpr ecoff_swap_table make_table() {
  return {
      .symbolic_magic = W64 ? ecoff_magic_64 : ecoff_magic_32,
      .table_alignment = W64 ? 8u : 4u,
      .header_size = W64 ? 144u : 96u,
      .dense_number_size = 8,
      .procedure_size = W64 ? 64u : 52u,
      .local_symbol_size = W64 ? 16u : 12u,
      .optimisation_size = 12,
      .file_descriptor_size = W64 ? 96u : 72u,
      .relative_file_size = 4,
      .external_symbol_size = W64 ? 24u : 16u,
      .read_symbolic_header = read_symbolic_header<W64>,
      .read_dense_number = read_dense_number,
      .read_procedure = read_procedure<W64>,
      .read_local_symbol = read_local_symbol<W64>,
      .read_optimisation = read_optimisation,
      .read_file_descriptor = read_file_descriptor<W64>,
      .read_relative_file = read_relative_file,
      .read_external_symbol = read_external_symbol<W64>,
      .read_type_info = _tav_ecoff_read_type_info,
      .read_relative_index = _tav_ecoff_read_relative_index,
      .write_symbolic_header = write_symbolic_header<W64>,
      .write_dense_number = write_dense_number,
      .write_procedure = write_procedure<W64>,
      .write_local_symbol = write_local_symbol<W64>,
      .write_optimisation = write_optimisation,
      .write_file_descriptor = write_file_descriptor<W64>,
      .write_relative_file = write_relative_file,
      .write_external_symbol = write_external_symbol<W64>,
      .write_type_info = _tav_ecoff_write_type_info,
      .write_relative_index = _tav_ecoff_write_relative_index,
      .read_debug_info = _tav_mips_elf_read_mdebug,
  };
}

}  // namespace

// The extern declarations in the header give these const objects external linkage; without them
// they would be local to this source.
const ecoff_swap_table mips_ecoff32_swap = make_table<false>();
const ecoff_swap_table mips_ecoff64_swap = make_table<true>();

// Takes the byte order as a flag and not from a file, so the caller chooses the order for each
// record.
void _tav_ecoff_read_type_info(bool big_endian, const void* ext, ecoff_type_info* in) {
  const uint8_t* b = bytes(ext);
  *in = {};
  if (big_endian) {
    // Six bits of basic type share the byte with two flags. Type 6 with `continued` set is 0x46 in
    // big-endian order (0x40 | 6) and 0x1a in little-endian order (2 | 6 << 2).
    in->is_bitfield = b[0] >> 7;
    in->continued = (b[0] >> 6) & 1;
    in->basic_type = b[0] & 0x3f;
    // Qualifiers 4 and 5 are stored before 0 to 3 in both orders; only the halves within each byte
    // swap. With qual4 = 1 and qual5 = 2 the byte is 0x12 here and 0x21 in the little-endian case.
    in->qual4 = b[1] >> 4;
    in->qual5 = b[1] & 0xf;
    in->qual0 = b[2] >> 4;
    in->qual1 = b[2] & 0xf;
    in->qual2 = b[3] >> 4;
    in->qual3 = b[3] & 0xf;
  } else {
    in->is_bitfield = b[0] & 1;
    in->continued = (b[0] >> 1) & 1;
    in->basic_type = b[0] >> 2;
    in->qual4 = b[1] & 0xf;
    in->qual5 = b[1] >> 4;
    in->qual0 = b[2] & 0xf;
    in->qual1 = b[2] >> 4;
    in->qual2 = b[3] & 0xf;
    in->qual3 = b[3] >> 4;
  }
}

// Fills all four bytes, so `ext` may be uninitialised. The values are not masked: a basic type
// above 63 or a qualifier above 15 would disturb its neighbour.
void _tav_ecoff_write_type_info(bool big_endian, const ecoff_type_info* in, void* ext) {
  uint8_t* b = bytes(ext);
  if (big_endian) {
    b[0] = static_cast<uint8_t>(in->is_bitfield << 7 | in->continued << 6 | in->basic_type);
    b[1] = static_cast<uint8_t>(in->qual4 << 4 | in->qual5);
    b[2] = static_cast<uint8_t>(in->qual0 << 4 | in->qual1);
    b[3] = static_cast<uint8_t>(in->qual2 << 4 | in->qual3);
  } else {
    b[0] = static_cast<uint8_t>(in->is_bitfield | in->continued << 1 | in->basic_type << 2);
    b[1] = static_cast<uint8_t>(in->qual4 | in->qual5 << 4);
    b[2] = static_cast<uint8_t>(in->qual0 | in->qual1 << 4);
    b[3] = static_cast<uint8_t>(in->qual2 | in->qual3 << 4);
  }
}

// Splits four bytes into a 12-bit file number and a 20-bit index. File 0xabc with index 0x12345 is
// ab c1 23 45 in big-endian order and bc 5a 34 12 in little-endian order.
void _tav_ecoff_read_relative_index(bool big_endian, const void* ext, ecoff_rel_index* in) {
  const uint8_t* b = bytes(ext);
  if (big_endian) {
    in->rel_file = static_cast<uint32_t>(b[0]) << 4 | b[1] >> 4;
    in->index = static_cast<uint32_t>(b[1] & 0x0f) << 16 | b[2] << 8 | b[3];
  } else {
    in->rel_file = b[0] | static_cast<uint32_t>(b[1] & 0x0f) << 8;
    in->index = static_cast<uint32_t>(b[1] >> 4) | b[2] << 4 | static_cast<uint32_t>(b[3]) << 12;
  }
}

// Inverse of the reader above. File bits beyond 12 and index bits beyond 20 are dropped in both
// orders, so neither part can overwrite the other.
void _tav_ecoff_write_relative_index(bool big_endian, const ecoff_rel_index* in, void* ext) {
  uint8_t* b = bytes(ext);
  const uint32_t file = in->rel_file;
  const uint32_t index = in->index;
  if (big_endian) {
    b[0] = static_cast<uint8_t>(file >> 4);
    b[1] = static_cast<uint8_t>((file & 0x0f) << 4 | (index >> 16 & 0x0f));
    b[2] = static_cast<uint8_t>(index >> 8);
    b[3] = static_cast<uint8_t>(index);
  } else {
    b[0] = static_cast<uint8_t>(file);
    b[1] = static_cast<uint8_t>((file >> 8 & 0x0f) | (index & 0x0f) << 4);
    b[2] = static_cast<uint8_t>(index >> 4);
    b[3] = static_cast<uint8_t>(index >> 12);
  }
}
