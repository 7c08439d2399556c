// DWARF 2-5 line-number programs: the header with its directory and file
// lists, the program decoded into sorted sequences of rows, the lookup of
// an address and the path names of file numbers.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tav/debug/debug_bytes.h"
#include "tav/debug/dwarf2_records.h"
#include "tav/debug/dwarf_codes.h"
#include "tav/base/file_alloc.h"
#include "tav/base/tav_alloc.h"

namespace {

// Decodes the line-number program of one unit into a table that maps an address to a file, line
// and discriminator. Control runs from dwarf2_decode_line_program through read_header, which fills
// the directory and file lists, to run_program, which drives the registers and hands rows to
// line_decoder, and then to finish, which sorts the sequences. Sequences are collected on a heap
// list whose nodes die with the decoder, while rows, their names and the final array live in the
// file's arena. Lookups by address work only on a finished table, because they rely on sequences
// that are sorted and do not overlap.
constexpr const char* source_name = "tav/debug/dwarf2_line";

// Directory and file lists grow by this many entries.
constexpr uint32_t list_step = 5;

// A drive prefix counts as absolute whatever follows it, so both "c:/a.c" and "c:a.c" are taken as
// they are. The test of name[0] keeps an empty string from being read past its NUL.
bool is_absolute(const char* name) {
  return name[0] == '/' || name[0] == '\\' || (name[0] != '\0' && name[1] == ':');
}

// The copy includes the NUL. Null means that memory ran out, and callers pass that null on.
char* heap_copy(const char* text) {
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(tav_checked_malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

// Address decides first and op_index breaks ties, so 0x10 with op 2 sorts after 0x10 with op 1.
// Rows equal in both do not sort after each other, which the insertion code in add_row relies on.
bool sorts_after(const dwarf2_line_row* a, const dwarf2_line_row* b) {
  return a->address > b->address || (a->address == b->address && a->op_index > b->op_index);
}

// A sequence node of the list being decoded.
struct sequence_node {
  dwarf2_line_sequence seq;
  sequence_node* prev;
};

// What decoding keeps beside the table: the heap sequence list and the
// arena copy of the current file name.
struct line_decoder {
  // The decoder owns only the sequence nodes. The unit and the table are borrowed and must outlive
  // it.
  dwarf2_unit* unit;
  dwarf2_line_table* table;
  sequence_node* sequences = nullptr;
  uint64_t sequence_count = 0;
  // The arena copy of the register's file name, made once per name.
  const char* name_source = nullptr;
  const char* name_copy = nullptr;

  // Frees the list on success and failure alike. By then finish has copied the sequences it needs,
  // and the rows they point to are arena memory that this loop leaves alone.
  ~line_decoder() {
    while (sequences != nullptr) {
      sequence_node* prev = sequences->prev;
      std::free(sequences);
      sequences = prev;
    }
  }

  // Consecutive rows mostly share one file, so the copy is cached by the address of the source
  // string, not by its text. A null or empty name gives null, and so does a failed allocation: the
  // row is then kept without a file name.
  const char* arena_name(const char* name) {
    if (name == nullptr || *name == '\0') return nullptr;
    if (name == name_source) return name_copy;
    const size_t n = std::strlen(name) + 1;
    auto* copy = static_cast<char*>(tav_file_alloc(table->file, n));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, name, n);
    name_source = name;
    name_copy = copy;
    return copy;
  }

  // Must be called whenever the register's string is freed. The heap may hand the same address to
  // the next name, and arena_name would then return the old copy for it.
  void name_replaced() {
    name_source = nullptr;
    name_copy = nullptr;
  }

  bool add_row(uint64_t address, uint8_t op_index, const char* file_name, uint32_t line,
               uint32_t column, uint32_t discriminator, bool end);
  dwarf2_line_sequence* finish();
};

// Puts a row into the newest sequence, whose rows are linked from the highest down through prev.
// The cases are tried in order: same place as the last row, start of a sequence, new highest row,
// and insertion further down. False means that an allocation failed.
bool line_decoder::add_row(uint64_t address, uint8_t op_index, const char* file_name,
                           uint32_t line, uint32_t column, uint32_t discriminator, bool end) {
  auto* row =
      static_cast<dwarf2_line_row*>(tav_file_alloc_zeroed(table->file, sizeof(dwarf2_line_row)));
  if (row == nullptr) return false;
  *row = {.prev = nullptr,
          .address = address,
          .file_name = arena_name(file_name),
          .line = line,
          .column = column,
          .discriminator = discriminator,
          .op_index = op_index,
          .end_sequence = end};
  sequence_node* node = sequences;
  dwarf2_line_sequence* seq = node != nullptr ? &node->seq : nullptr;

  if (seq != nullptr && seq->last->address == address && seq->last->op_index == op_index &&
      seq->last->end_sequence == end) {
    // Only the last row written for one place survives.
    row->prev = seq->last->prev;
    // The replaced row leaves the chain, so a local_head that pointed to it has to move along, or
    // later insertions would hang rows on an unlinked one.
    if (table->local_head == seq->last) table->local_head = row;
    seq->last = row;
    return true;
  }
  // An end row closes its sequence, so whatever row comes next opens a new one, even at a lower
  // address.
  if (seq == nullptr || seq->last->end_sequence) {
    auto* fresh = static_cast<sequence_node*>(tav_checked_malloc_zeroed(sizeof(sequence_node)));
    if (fresh == nullptr) return false;
    fresh->seq.low = address;
    fresh->seq.last = row;
    fresh->prev = sequences;
    sequences = fresh;
    ++sequence_count;
    table->local_head = row;
    return true;
  }
  // An end row goes on top without a comparison, because it closes the sequence.
  if (end || sorts_after(row, seq->last)) {
    row->prev = seq->last;
    seq->last = row;
    if (table->local_head == nullptr) table->local_head = row;
    return true;
  }
  // local_head is the row below which the last out-of-order row went, kept so that a run of such
  // rows needs no new walk. After 0x10 and 0x30, a row at 0x20 fails this test against 0x10, walks
  // from the top and lands below 0x30, which becomes local_head. A row at 0x28 then fits directly
  // between 0x30 and 0x20.
  dwarf2_line_row* head = table->local_head;
  if (head != nullptr && !sorts_after(row, head) &&
      (head->prev == nullptr || sorts_after(row, head->prev))) {
    row->prev = head->prev;
    head->prev = row;
  } else {
    // The walk goes down from the highest row until the new row fits between r and r->prev. If no
    // such gap exists it stops at the lowest row, and the new row becomes the bottom.
    dwarf2_line_row* r = seq->last;
    while (r->prev != nullptr && !(!sorts_after(row, r) && sorts_after(row, r->prev))) r = r->prev;
    table->local_head = r;
    row->prev = r->prev;
    r->prev = row;
  }
  // Either placement can put the row at the bottom of the sequence; the low
  // address follows it, or lookups below the first row written miss it.
  if (address < seq->low) seq->low = address;
  return true;
}

// Orders by low address, and for equal starts puts the sequence that reaches furthest first. The
// pass in finish needs this: a shorter sequence with the same start then comes later and is seen
// to be nested.
int compare_sequences(const void* a, const void* b) {
  const auto* x = static_cast<const dwarf2_line_sequence*>(a);
  const auto* y = static_cast<const dwarf2_line_sequence*>(b);
  if (x->low != y->low) return x->low < y->low ? -1 : 1;
  // The larger region first.
  if (x->last->address != y->last->address) return x->last->address > y->last->address ? -1 : 1;
  if (x->last->op_index != y->last->op_index) return x->last->op_index > y->last->op_index ? -1 : 1;
  return 0;
}

// The sequences as a sorted arena array without overlaps.
dwarf2_line_sequence* line_decoder::finish() {
  // The count stays 0 until the array is complete, so a failed allocation leaves a table that
  // lookups treat as empty.
  table->sequence_count = 0;
  if (sequences == nullptr) return nullptr;
  auto* array = static_cast<dwarf2_line_sequence*>(
      tav_file_alloc_array(table->file, sequence_count, sizeof(dwarf2_line_sequence)));
  if (array == nullptr) return nullptr;
  uint64_t n = 0;
  for (sequence_node* node = sequences; node != nullptr; node = node->prev) {
    // Guards the array, which was sized from sequence_count, should the list ever be longer than
    // the counter says.
    if (n == sequence_count) {
      _tav_report_assertion(source_name, __LINE__);
      break;
    }
    array[n] = node->seq;
    array[n].prev = nullptr;
    ++n;
  }
  if (n != sequence_count) _tav_report_assertion(source_name, __LINE__);
  std::qsort(array, n, sizeof(dwarf2_line_sequence), compare_sequences);

  // One pass compacts the array in place; kept never passes i, so no unread element is
  // overwritten. With [10,50), [10,30) and [40,70) the high mark is 50 after the first, the second
  // is dropped as nested, and the third is cut to [50,70), leaving two.
  uint64_t kept = n != 0 ? 1 : 0;
  uint64_t high_mark = n != 0 ? array[0].last->address : 0;
  for (uint64_t i = 1; i < n; ++i) {
    dwarf2_line_sequence& s = array[i];
    if (s.low < high_mark) {
      // Nested in what is kept: dropped; overlapping: starts where that ends.
      if (s.last->address <= high_mark) continue;
      // Only the low bound moves. The rows below it stay in the chain, but the sequence search no
      // longer sends those addresses here.
      s.low = high_mark;
    }
    if (s.last->address > high_mark) high_mark = s.last->address;
    array[kept++] = s;
  }
  table->sequence_count = kept;
  return array;
}

// Stores the pointer, not the text, so the string must live as long as the table is used. A null
// name is stored too and keeps its index, so later directory numbers do not shift.
bool append_dir(dwarf2_line_table* table, const char* name) {
  // No capacity is stored: a count of 0, 5 or 10 means that the array is full or not yet
  // allocated. Changing dir_count anywhere else by a different rule would break this test.
  if (table->dir_count % list_step == 0) {
    void* grown =
        tav_checked_realloc_array(table->dirs, table->dir_count + list_step, sizeof(char*));
    if (grown == nullptr) return false;
    table->dirs = static_cast<const char**>(grown);
  }
  table->dirs[table->dir_count++] = name;
  return true;
}

bool append_file(dwarf2_line_table* table, const dwarf2_file_entry& entry) {
  if (table->file_count % list_step == 0) {
    void* grown = tav_checked_realloc_array(table->files, table->file_count + list_step,
                                            sizeof(dwarf2_file_entry));
    // The old array is still in the table at this point, so dwarf2_free_line_table can release it
    // after the failure.
    if (grown == nullptr) return false;
    table->files = static_cast<dwarf2_file_entry*>(grown);
  }
  table->files[table->file_count++] = entry;
  return true;
}

// The integer forms accepted for directory index, time and size. A value in another form is still
// read past, but its field stays 0.
bool is_data_form(uint32_t form) {
  return form == dw_form_data1 || form == dw_form_data2 || form == dw_form_data4 ||
         form == dw_form_data8 || form == dw_form_udata;
}

// One version 5 directory or file table.
bool read_formatted_entries(dwarf2_unit* unit, dwarf2_line_table* table, const uint8_t*& p,
                            const uint8_t* end, bool files) {
  tav_file* file = unit->file;
  struct content_format {
    uint64_t type;
    uint32_t form;
  };
  // The format count is a single byte, so 255 slots are enough for the largest possible value.
  std::array<content_format, 255> formats{};
  const uint32_t format_count = dbg_read_u8(file, p, end);
  for (uint32_t i = 0; i < format_count; ++i) {
    formats[i].type = dbg_read_uleb(file, p, end);
    formats[i].form = static_cast<uint32_t>(dbg_read_uleb(file, p, end));
  }
  const uint64_t count = dbg_read_uleb(file, p, end);
  if (format_count == 0 && count != 0) {
    dwarf2_error("DWARF error: zero format count");
    return false;
  }
  // Bounds the loop below by the data at hand, so that a damaged count cannot make the table grow
  // without limit.
  if (count > bytes_left(p, end)) {
    dwarf2_error("DWARF error: data count (%I64x) larger than buffer size", count);
    return false;
  }
  for (uint64_t n = 0; n < count; ++n) {
    dwarf2_file_entry entry{};
    for (uint32_t i = 0; i < format_count; ++i) {
      const dwarf2_attr_spec spec{.name = 0, .form = formats[i].form, .implicit_const = 0};
      dwarf2_attr attr;
      p = dwarf2_read_attribute(&attr, &spec, unit, p, end);
      // A value that cannot be read ends the table: the entries after it
      // would all be reported the same way.
      if (p == nullptr || attr.form == 0) return false;
      const bool text = attr.form == dw_form_string || attr.form == dw_form_line_strp;
      switch (formats[i].type) {
        case dw_lnct_path:
          if (text) entry.name = attr.str;
          break;
        case dw_lnct_directory_index:
          if (is_data_form(attr.form)) entry.dir = static_cast<uint32_t>(attr.u);
          break;
        case dw_lnct_timestamp:
          if (is_data_form(attr.form)) entry.time = static_cast<uint32_t>(attr.u);
          break;
        case dw_lnct_size:
          if (is_data_form(attr.form)) entry.size = static_cast<uint32_t>(attr.u);
          break;
        case dw_lnct_md5: break;
        default:
          dwarf2_error("DWARF error: unknown format content type %I64u", formats[i].type);
          return false;
      }
    }
    // A directory keeps only its path. Its other fields are decoded all the same, because p has to
    // pass over them to reach the next entry.
    if (!(files ? append_file(table, entry) : append_dir(table, entry.name))) return false;
  }
  return true;
}

// Versions 2-4: NUL-terminated directory names, then file entries, each
// list ended by an empty name.
bool read_plain_entries(tav_file* file, dwarf2_line_table* table, const uint8_t*& p,
                        const uint8_t* end) {
  // A null string ends the list just as the empty name does and is not reported as an error.
  for (;;) {
    const char* dir = dbg_read_string(p, end);
    if (dir == nullptr || *dir == '\0') break;
    if (!append_dir(table, dir)) return false;
  }
  for (;;) {
    const char* name = dbg_read_string(p, end);
    if (name == nullptr || *name == '\0') break;
    dwarf2_file_entry entry{.name = name};
    entry.dir = static_cast<uint32_t>(dbg_read_uleb(file, p, end));
    entry.time = static_cast<uint32_t>(dbg_read_uleb(file, p, end));
    entry.size = static_cast<uint32_t>(dbg_read_uleb(file, p, end));
    if (!append_file(table, entry)) return false;
  }
  return true;
}

struct line_header {
  const uint8_t* program;
  const uint8_t* end;
  uint8_t min_inst_length;
  uint8_t max_ops;
  int8_t line_base;
  uint8_t line_range;
  uint8_t opcode_base;
  std::array<uint8_t, 256> opcode_lengths;
};

bool read_header(dwarf2_unit* unit, dwarf2_file_state* state, dwarf2_line_table* table,
                 line_header* h) {
  tav_file* file = unit->file;
  const dwarf2_section_buffer& section = state->line;
  if (section.size < 16) {
    dwarf2_error("DWARF error: line info section is too small (%I64d)",
                 static_cast<int64_t>(section.size));
    return false;
  }
  // dwarf2_read_section has already checked line_offset against the section, so it must run before
  // this function.
  const uint8_t* p = section.data + unit->line_offset;
  const uint8_t* const section_end = section.data + section.size;
  uint64_t length = dbg_read_u32(file, p, section_end);
  uint32_t offset_size = 4;
  // This value is the escape for 64-bit DWARF: the real length follows in eight bytes, and offsets
  // in the header are eight bytes wide too.
  if (length == 0xffffffff) {
    length = dbg_read_u64(file, p, section_end);
    offset_size = 8;
  } else if (length == 0 && unit->addr_size == 8) {
    // With 8-byte addresses, a zero first word is taken as the upper half of a 64-bit length, and
    // the word after it gives the length.
    length = dbg_read_u32(file, p, section_end);
    offset_size = 8;
  }
  if (length > bytes_left(p, section_end)) {
    dwarf2_error(
        "DWARF error: line info data is bigger (%#I64x) than the space remaining in the section "
        "(%#lx)",
        length, static_cast<unsigned long>(bytes_left(p, section_end)));
    return false;
  }
  // From here on, reads are bounded by the unit's own program and not by the section, so one
  // program cannot run into the next.
  const uint8_t* const end = p + length;
  h->end = end;
  const uint32_t version = dbg_read_u16(file, p, end);
  if (version < 2 || version > 5) {
    dwarf2_error("DWARF error: unhandled .debug_line version %d", static_cast<int>(version));
    return false;
  }
  table->version = version;
  // The fixed fields after the version: five single bytes in versions 2 and 3, a sixth for the
  // maximum operations in version 4, and two more for address size and selector size in version 5.
  // A version 4 header with 4-byte offsets thus has 10 fixed bytes and needs at least 11 left.
  const uint32_t fixed = offset_size + (version == 5 ? 8 : version == 4 ? 6 : 5);
  if (bytes_left(p, end) <= fixed) {
    dwarf2_error("DWARF error: ran out of room reading prologue");
    return false;
  }
  if (version == 5) {
    dbg_read_u8(file, p, end);  // the address size
    const uint32_t selector_size = dbg_read_u8(file, p, end);
    if (selector_size != 0) {
      dwarf2_error("DWARF error: line info unsupported segment selector size %u", selector_size);
      return false;
    }
  }
  dbg_read_u(file, p, end, offset_size);  // the header length
  h->min_inst_length = dbg_read_u8(file, p, end);
  h->max_ops = version >= 4 ? dbg_read_u8(file, p, end) : 1;
  // advance divides by max_ops, so zero has to be refused here. A zero line_range is let through
  // and fails only when an opcode divides by it.
  if (h->max_ops == 0) {
    dwarf2_error("DWARF error: invalid maximum operations per instruction");
    return false;
  }
  dbg_read_u8(file, p, end);  // the default is-statement flag
  h->line_base = static_cast<int8_t>(dbg_read_u8(file, p, end));
  h->line_range = dbg_read_u8(file, p, end);
  h->opcode_base = dbg_read_u8(file, p, end);
  // Opcode base 0 leaves no room even for opcode 0's length.
  if (h->opcode_base == 0) {
    dwarf2_error("DWARF error: mangled line number section");
    return false;
  }
  // There is one length for each opcode from 1 up to opcode_base - 1. A base of 13 means 12
  // lengths, and at least one byte must remain after them.
  if (bytes_left(p, end) <= uint64_t{h->opcode_base} - 1) {
    dwarf2_error("DWARF error: ran out of room reading opcodes");
    return false;
  }
  h->opcode_lengths.fill(0);
  h->opcode_lengths[0] = 1;
  for (uint32_t i = 1; i < h->opcode_base; ++i) h->opcode_lengths[i] = dbg_read_u8(file, p, end);

  if (version < 5) {
    if (!read_plain_entries(file, table, p, end)) return false;
  } else if (!read_formatted_entries(unit, table, p, end, false) ||
             !read_formatted_entries(unit, table, p, end, true)) {
    return false;
  }
  // The program is taken to start where the lists end; the header length is read only to get past
  // it.
  h->program = p;
  return true;
}

// The line-program registers.
struct line_registers {
  uint64_t address = 0;
  uint32_t op_index = 0;
  char* file_name = nullptr;  // heap
  uint32_t line = 1;
  uint32_t column = 0;
  uint32_t discriminator = 0;
  // These start inverted so that the first row sets both. They collect the address span that
  // run_extended adds to the unit's ranges.
  uint64_t low = ~uint64_t{0};
  uint64_t high = 0;
};

// With more than one operation per instruction, the advance counts operations and may stop inside
// an instruction. With max_ops 3 and op_index 2, advancing by 2 gives 4 operations: the address
// moves by one instruction length and op_index becomes 1.
void advance(line_registers& r, const line_header& h, uint64_t operation_advance) {
  if (h.max_ops == 1) {
    r.address += operation_advance * h.min_inst_length;
  } else {
    const uint64_t ops = r.op_index + operation_advance;
    r.address += (ops / h.max_ops) * h.min_inst_length;
    r.op_index = static_cast<uint32_t>(ops % h.max_ops);
  }
}

// The narrowing of op_index loses nothing, since it is a remainder by max_ops, itself a single
// byte. The discriminator is cleared because it applies to one row only.
bool add_current_row(line_decoder& d, line_registers& r, bool end) {
  if (!d.add_row(r.address, static_cast<uint8_t>(r.op_index), r.file_name, r.line, r.column,
                 r.discriminator, end))
    return false;
  r.discriminator = 0;
  if (r.address < r.low) r.low = r.address;
  if (r.address > r.high) r.high = r.address;
  return true;
}

// Takes ownership of name, which may be null, and frees the previous one. Replacing the string and
// dropping the cached copy belong together, as name_replaced explains.
void replace_file_name(line_decoder& d, line_registers& r, char* name) {
  std::free(r.file_name);
  r.file_name = name;
  d.name_replaced();
}

// One extended opcode; false fails the program.
bool run_extended(line_decoder& d, line_registers& r, const uint8_t*& p, const uint8_t* end,
                  bool* sequence_ended) {
  dwarf2_unit* unit = d.unit;
  tav_file* file = unit->file;
  const uint64_t length = dbg_read_uleb(file, p, end);
  if (p >= end) {
    dwarf2_error("DWARF error: mangled line number section");
    return false;
  }
  const uint8_t op = dbg_read_u8(file, p, end);
  switch (op) {
    case dw_lne_end_sequence:
      // The end row has to be added first, because its address is normally the upper end of the
      // range recorded below.
      if (!add_current_row(d, r, true)) return false;
      *sequence_ended = true;
      return dwarf2_add_range(unit, &unit->ranges, r.low, r.high);
    case dw_lne_set_address:
      r.address = dwarf2_read_address(unit, p, end);
      // dwarf2_read_address takes p by value, so the position has to be moved past the address
      // separately.
      dbg_skip(p, end, unit->addr_size);
      r.op_index = 0;
      return true;
    case dw_lne_define_file: {
      dwarf2_file_entry entry{.name = dbg_read_string(p, end)};
      entry.dir = static_cast<uint32_t>(dbg_read_uleb(file, p, end));
      entry.time = static_cast<uint32_t>(dbg_read_uleb(file, p, end));
      entry.size = static_cast<uint32_t>(dbg_read_uleb(file, p, end));
      // The entry gets the next free file number, so a later set-file opcode can refer to it.
      return append_file(d.table, entry);
    }
    case dw_lne_set_discriminator:
      r.discriminator = static_cast<uint32_t>(dbg_read_uleb(file, p, end));
      return true;
    case dw_lne_hp_source_file_correlation:
      dbg_skip(p, end, length - 1);
      return true;
    default:
      dwarf2_error("DWARF error: mangled line number section");
      return false;
  }
}

bool run_program(line_decoder& d, const line_header& h) {
  tav_file* file = d.unit->file;
  const uint8_t* p = h.program;
  const uint8_t* const end = h.end;
  while (p < end) {
    // Registers are fresh for each sequence, so nothing carries over from the one before. The file
    // starts as number 1, or null when the table lists no files.
    line_registers r;
    if (d.table->file_count != 0) r.file_name = dwarf2_file_name_of(d.table, 1);
    bool sequence_ended = false;
    bool ok = true;
    while (ok && !sequence_ended && p < end) {
      const uint8_t op = dbg_read_u8(file, p, end);
      // This test must come before the switch. With an opcode base of 10, opcodes 10 to 12 are
      // special opcodes even though the switch has cases for them.
      if (op >= h.opcode_base) {
        const uint32_t adjusted = op - h.opcode_base;
        if (h.line_range == 0) {
          ok = false;
          break;
        }
        // One special opcode moves both address and line. With opcode base 13, line base -5 and
        // line range 14, opcode 75 adjusts to 62: the address advances by 62 / 14 = 4 and the line
        // by -5 + 62 % 14 = 1. A negative step works through unsigned wraparound.
        advance(r, h, adjusted / h.line_range);
        r.line += static_cast<uint32_t>(h.line_base + static_cast<int32_t>(adjusted % h.line_range));
        ok = add_current_row(d, r, false);
        continue;
      }
      switch (op) {
        case dw_lns_extended_op: ok = run_extended(d, r, p, end, &sequence_ended); break;
        case dw_lns_copy: ok = add_current_row(d, r, false); break;
        case dw_lns_advance_pc: advance(r, h, dbg_read_uleb(file, p, end)); break;
        case dw_lns_advance_line:
          r.line += static_cast<uint32_t>(dbg_read_sleb(file, p, end));
          break;
        case dw_lns_set_file:
          replace_file_name(d, r, dwarf2_file_name_of(d.table, dbg_read_uleb(file, p, end)));
          break;
        case dw_lns_set_column: r.column = static_cast<uint32_t>(dbg_read_uleb(file, p, end)); break;
        case dw_lns_negate_stmt:
        case dw_lns_set_basic_block: break;
        case dw_lns_const_add_pc:
          if (h.line_range == 0) {
            ok = false;
            break;
          }
          // Advances the address as special opcode 255 would, but adds no row and leaves the line
          // alone. With base 13 and range 14 that is 242 / 14 = 17.
          advance(r, h, (255u - h.opcode_base) / h.line_range);
          break;
        case dw_lns_fixed_advance_pc:
          // The operand is a plain two-byte number of address units, not scaled by the minimum
          // instruction length.
          r.address += dbg_read_u16(file, p, end);
          r.op_index = 0;
          break;
        default:
          // Standard opcodes without a case are skipped by reading as many operands as the header
          // declares for them.
          for (uint32_t i = 0; i < h.opcode_lengths[op]; ++i) dbg_read_uleb(file, p, end);
          break;
      }
    }
    // Reached on success and failure alike, so the heap name is released before the function
    // returns or starts the next sequence.
    replace_file_name(d, r, nullptr);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Releases only the heap lists; the table, its rows and its sequences belong to the file's arena.
// Clearing the pointers and counts makes a second call harmless.
void dwarf2_free_line_table(dwarf2_line_table* table) {
  if (table == nullptr) return;
  std::free(table->dirs);
  std::free(table->files);
  table->dirs = nullptr;
  table->files = nullptr;
  table->dir_count = 0;
  table->file_count = 0;
}

// Returns null when the section, the header, the program or an allocation fails. On success the
// caller has to pass the table to dwarf2_free_line_table in the end, because the two lists are
// heap memory.
dwarf2_line_table* dwarf2_decode_line_program(dwarf2_unit* unit, dwarf2_file_state* state) {
  tav_file* file = unit->file;
  if (!dwarf2_read_section(state, file, dbg_line, state->symbols, unit->line_offset, &state->line))
    return nullptr;
  auto* table =
      static_cast<dwarf2_line_table*>(tav_file_alloc_zeroed(file, sizeof(dwarf2_line_table)));
  if (table == nullptr) return nullptr;
  table->file = file;
  table->comp_dir = unit->comp_dir;

  line_header header;
  line_decoder decoder{.unit = unit, .table = table};
  if (!read_header(unit, state, table, &header) || !run_program(decoder, header)) {
    dwarf2_free_line_table(table);
    return nullptr;
  }
  table->sequences = decoder.finish();
  // finish returns null both for a program without rows and for a failed allocation. Only the
  // second is an error, and the decoder's count tells them apart.
  if (decoder.sequence_count != 0 && table->sequences == nullptr) {
    dwarf2_free_line_table(table);
    return nullptr;
  }
  return table;
}

// Builds the path from the entry, its directory and the compilation directory, stopping early once
// a part is absolute. File number 1 is files[0] in version 4 but files[1] in version 5. Null is
// returned only when memory runs out; a number that cannot be resolved gives "<unknown>".
char* dwarf2_file_name_of(const dwarf2_line_table* table, uint64_t number) {
  // Versions 2-4 count files and directories from 1, version 5 from 0.
  const bool from_zero = table != nullptr && table->version >= 5;
  if (table == nullptr || (!from_zero && number == 0) ||
      number - (from_zero ? 0 : 1) >= table->file_count) {
    // File number 0 before version 5 means that no file is given, so it gets the placeholder
    // without an error message.
    if (table != nullptr && (from_zero || number != 0))
      _tav_report_error(tav_tr("DWARF error: mangled line number section (bad file number)"));
    return heap_copy("<unknown>");
  }
  const dwarf2_file_entry& entry = table->files[number - (from_zero ? 0 : 1)];
  if (entry.name == nullptr) return heap_copy("<unknown>");
  if (is_absolute(entry.name)) return heap_copy(entry.name);

  const char* dir = nullptr;
  const uint64_t dir_index = entry.dir - (from_zero ? 0 : 1);
  // In versions 2-4 directory 0 is not in the list and stands for the compilation directory, which
  // the fallback below supplies.
  const bool listed = (from_zero || entry.dir != 0) && dir_index < table->dir_count &&
                      table->dirs[dir_index] != nullptr;
  if (listed) dir = table->dirs[dir_index];
  if (dir == nullptr) dir = table->comp_dir;
  if (dir == nullptr) return heap_copy(entry.name);

  const bool three_parts = listed && !is_absolute(dir) && table->comp_dir != nullptr;
  // The 2 covers one slash and the NUL, and the extra 1 covers the second slash. "/src", "lib" and
  // "a.c" need 3 + 3 + 2 + 4 + 1 = 13 bytes for "/src/lib/a.c".
  const size_t n = std::strlen(dir) + std::strlen(entry.name) + 2 +
                   (three_parts ? std::strlen(table->comp_dir) + 1 : 0);
  auto* path = static_cast<char*>(tav_checked_malloc(n));
  if (path == nullptr) return nullptr;
  if (three_parts)
    std::snprintf(path, n, "%s/%s/%s", table->comp_dir, dir, entry.name);
  else
    std::snprintf(path, n, "%s/%s", dir, entry.name);
  return path;
}

// Returns the length of the sequence that holds the address, or 0 when there is no match. On 0 the
// file name is null, and line and discriminator are left as they were.
uint64_t dwarf2_line_of_address(dwarf2_unit* unit, uint64_t address, const char** file_name,
                                uint32_t* line, uint32_t* discriminator) {
  *file_name = nullptr;
  dwarf2_line_table* table = unit->lines;
  if (table == nullptr || table->sequence_count == 0) return 0;

  uint64_t lo = 0;
  uint64_t hi = table->sequence_count;
  dwarf2_line_sequence* seq = nullptr;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    dwarf2_line_sequence* s = &table->sequences[mid];
    if (address < s->low) {
      hi = mid;
    } else if (address >= s->last->address) {
      lo = mid + 1;
    } else {
      seq = s;
      break;
    }
  }
  if (seq == nullptr) return 0;

  // The chain runs downwards only, so the first lookup in a sequence copies it into an ascending
  // array that can be searched by halves. The array is filled from its end and kept for later
  // lookups; if it cannot be allocated, the next lookup tries again.
  if (seq->rows == nullptr) {
    uint64_t count = 0;
    for (dwarf2_line_row* r = seq->last; r != nullptr; r = r->prev) ++count;
    auto* rows =
        static_cast<dwarf2_line_row**>(tav_file_alloc_array(table->file, count, sizeof(void*)));
    if (rows == nullptr) return 0;
    uint64_t i = count;
    for (dwarf2_line_row* r = seq->last; r != nullptr && i != 0; r = r->prev) rows[--i] = r;
    if (i != 0) _tav_report_assertion(source_name, __LINE__);
    seq->rows = rows;
    seq->row_count = count;
  }

  lo = 0;
  hi = seq->row_count;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    const dwarf2_line_row* r = seq->rows[mid];
    if (address < r->address) {
      // A row covers addresses up to the next row's. Among rows with equal addresses the search
      // moves on to the last of them, the one with the highest op_index.
      hi = mid;
    } else if (mid + 1 < seq->row_count && address >= seq->rows[mid + 1]->address) {
      lo = mid + 1;
    } else {
      if (r->end_sequence || r == seq->last) return 0;
      *file_name = r->file_name;
      *line = r->line;
      if (discriminator != nullptr) *discriminator = r->discriminator;
      return seq->last->address - seq->low;
    }
  }
  return 0;
}
