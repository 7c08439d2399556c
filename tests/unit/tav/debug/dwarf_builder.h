// DWARF 2-5 sections written field by field for the reader's tests: an
// abbreviation table, units of `.debug_info` and line programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "debug_fixture.h"
#include "tav/debug/dwarf_codes.h"

// Encodes the bytes of abbreviation tables, units and line programs, with fields chained in the
// order they are laid out. The unit and line writers gather a body first and put the header around
// it in finish(), when the sizes are known. Nothing checks that DIE bytes match the abbreviations
// or that header values make sense: a test must keep codes and forms in step itself, and can write
// bad data with the same calls.
inline constexpr uint32_t dw_form_data16 = 0x1e;
inline constexpr uint32_t dw_lang_c99 = 0x0c;
inline constexpr uint32_t dw_lang_c_plus_plus = 0x04;

// Each abbreviation is begin(), its attributes, then end(). The DIEs must give their values in the
// same order.
class abbrev_writer {
 public:
  abbrev_writer& begin(uint32_t code, uint32_t tag, bool children) {
    out_.uleb(code).uleb(tag).u8(children ? 1 : 0);
    return *this;
  }
  abbrev_writer& attr(uint32_t name, uint32_t form) {
    out_.uleb(name).uleb(form);
    return *this;
  }
  // The value is stored in the table itself, so a DIE using this abbreviation has no bytes for the
  // attribute.
  abbrev_writer& implicit(uint32_t name, int64_t value) {
    out_.uleb(name).uleb(dw_form_implicit_const).sleb(value);
    return *this;
  }
  abbrev_writer& end() {
    // A name and form that are both 0 close the attribute list.
    out_.u8(0).u8(0);
    return *this;
  }
  // The table with its closing 0.
  std::vector<uint8_t> finish() {
    // Works on a copy, so the closing 0 does not get in the way of abbreviations added later.
    byte_writer done = out_;
    done.u8(0);
    return done.bytes();
  }
  // Without the closing 0.
  std::vector<uint8_t> unterminated() const { return out_.bytes(); }

 private:
  byte_writer out_;
};

// One unit: the header is written by finish() around the DIEs in `die`.
class unit_writer {
 public:
  unit_writer(uint32_t version, uint8_t addr_size, uint64_t abbrev_offset = 0,
              bool dwarf64 = false, bool big_endian = false)
      : die(big_endian),
        version_(version),
        addr_size_(addr_size),
        abbrev_offset_(abbrev_offset),
        dwarf64_(dwarf64),
        big_(big_endian) {}

  uint32_t offset_size() const { return dwarf64_ ? 8 : 4; }
  // Bytes from the unit's start to the first DIE.
  uint32_t header_size() const {
    // Version 4 in 32-bit form gives 4 + 2 + 1 + 4 = 11; version 5 adds a byte for the unit type.
    return (dwarf64_ ? 12 : 4) + 2 + 1 + offset_size() + (version_ == 5 ? 1 : 0);
  }
  byte_writer& addr(uint64_t a) { return die.u(a, addr_size_); }
  byte_writer& offset(uint64_t o) { return die.u(o, offset_size()); }

  std::vector<uint8_t> finish() const {
    byte_writer out(big_);
    // The declared length leaves out the length field itself: for that 11-byte header it is 7 plus
    // the DIE bytes.
    const uint64_t rest = header_size() - (dwarf64_ ? 12 : 4) + die.size();
    if (dwarf64_)
      out.u32(0xffffffff).u64(rest);
    else
      out.u32(rest);
    out.u16(version_);
    // Version 5 puts the unit type and address size before the abbreviation offset; the other
    // versions have the address size after it.
    if (version_ == 5) out.u8(1).u8(addr_size_).u(abbrev_offset_, offset_size());
    else out.u(abbrev_offset_, offset_size()).u8(addr_size_);
    out.raw(die.bytes());
    return out.bytes();
  }

  byte_writer die;

 private:
  uint32_t version_;
  uint8_t addr_size_;
  uint64_t abbrev_offset_;
  bool dwarf64_;
  bool big_;
};

class line_writer {
 public:
  struct file_entry {
    std::string name;
    uint32_t dir;
  };

  explicit line_writer(uint32_t version, uint8_t addr_size = 4, bool big_endian = false)
      : version(version), addr_size(addr_size), prog(big_endian), big_(big_endian) {}

  uint32_t version;
  uint8_t addr_size;
  uint8_t min_inst = 1;
  uint8_t max_ops = 1;
  int8_t line_base = -5;
  uint8_t line_range = 14;
  uint8_t opcode_base = 13;
  // Version 5 numbers directories and files from 0, earlier versions from 1, so the same lists
  // mean different numbers.
  std::vector<std::string> dirs;
  std::vector<file_entry> files;
  bool md5_data16 = false;  // version 5: an MD5 column in DW_FORM_data16
  byte_writer prog;

  line_writer& set_address(uint64_t a) {
    // The length after the 0 counts the opcode byte and its operand: 5 for a 4-byte address.
    prog.u8(0).uleb(1 + addr_size).u8(dw_lne_set_address).u(a, addr_size);
    return *this;
  }
  line_writer& end_sequence() {
    prog.u8(0).uleb(1).u8(dw_lne_end_sequence);
    return *this;
  }
  line_writer& discriminator(uint64_t d) {
    // Encoded apart because its size varies and the length has to come before it: 200 takes two
    // bytes, giving length 3.
    byte_writer operand;
    operand.uleb(d);
    prog.u8(0).uleb(1 + operand.size()).u8(dw_lne_set_discriminator).raw(operand.bytes());
    return *this;
  }
  line_writer& copy() {
    prog.u8(dw_lns_copy);
    return *this;
  }
  line_writer& advance_pc(uint64_t n) {
    prog.u8(dw_lns_advance_pc).uleb(n);
    return *this;
  }
  line_writer& advance_line(int64_t n) {
    prog.u8(dw_lns_advance_line).sleb(n);
    return *this;
  }
  line_writer& set_file(uint64_t n) {
    prog.u8(dw_lns_set_file).uleb(n);
    return *this;
  }
  // A row at `address` with `line`, from the registers as they stand.
  line_writer& row(uint64_t address, uint32_t line) {
    set_address(address);
    // The program stores line changes, not lines: row(0x1000, 3) at the start of a sequence writes
    // +2, as the line register starts at 1. A direct advance_line() or end_sequence() does not
    // update current_line_, so a later row() would count from the old value.
    advance_line(static_cast<int64_t>(line) - current_line_);
    current_line_ = line;
    return copy();
  }
  line_writer& end_at(uint64_t address) {
    set_address(address);
    // Ending a sequence resets the line register to 1, and the tracked value must follow.
    current_line_ = 1;
    return end_sequence();
  }

  std::vector<uint8_t> finish() const {
    byte_writer h(big_);
    h.u16(version);
    if (version == 5) h.u8(addr_size).u8(0);
    const size_t header_length_at = h.size();
    // A placeholder, filled in below once the tables have been written.
    h.u32(0);
    const size_t after_length = h.size();
    h.u8(min_inst);
    if (version >= 4) h.u8(max_ops);
    h.u8(1).u8(static_cast<uint8_t>(line_base)).u8(line_range).u8(opcode_base);
    static constexpr uint8_t lengths[12] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
    // Opcode base 13 gives 12 lengths, base 10 only the first 9. Opcodes past the standard 12 are
    // declared without operands.
    for (uint32_t i = 1; i < opcode_base; ++i) h.u8(i <= 12 ? lengths[i - 1] : 0);
    if (version < 5) {
      for (const std::string& d : dirs) h.str(d);
      // Before version 5 an empty entry ends each table, so this 0 is needed even without
      // directories.
      h.u8(0);
      for (const file_entry& f : files) h.str(f.name).uleb(f.dir).uleb(0).uleb(0);
      h.u8(0);
    } else {
      // Version 5 describes the columns first and gives a count in place of an end marker.
      h.u8(1).uleb(dw_lnct_path).uleb(dw_form_string).uleb(dirs.size());
      for (const std::string& d : dirs) h.str(d);
      h.u8(md5_data16 ? 3 : 2).uleb(dw_lnct_path).uleb(dw_form_string);
      h.uleb(dw_lnct_directory_index).uleb(dw_form_udata);
      if (md5_data16) h.uleb(dw_lnct_md5).uleb(dw_form_data16);
      h.uleb(files.size());
      for (const file_entry& f : files) {
        h.str(f.name).uleb(f.dir);
        if (md5_data16) h.raw(std::vector<uint8_t>(16, 0xaa));
      }
    }
    // Counts from just after this field to the first opcode of the program.
    h.patch(header_length_at, h.size() - after_length, 4);
    h.raw(prog.bytes());
    byte_writer out(big_);
    out.u32(h.size()).raw(h.bytes());
    return out.bytes();
  }

 private:
  bool big_;
  int64_t current_line_ = 1;
};
