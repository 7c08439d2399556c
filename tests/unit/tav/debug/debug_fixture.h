// Fixtures of the debugging-information tests: a byte writer for DWARF
// sections, and an object with sections held in memory, ELF data and symbols.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "tests/unit/tav/captured_messages.h"
#include "tests/unit/tav/section_fixture.h"
#include "tav/debug/dwarf2.h"
#include "tav/arch/archures.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/base/file_alloc.h"

// Little- or big-endian fields appended one after another.
class byte_writer {
 public:
  explicit byte_writer(bool big_endian = false) : big_(big_endian) {}
  byte_writer& u(uint64_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) {
      const uint32_t shift = 8 * (big_ ? width - 1 - i : i);
      bytes_.push_back(static_cast<uint8_t>(value >> shift));
    }
    return *this;
  }
  byte_writer& u8(uint64_t v) { return u(v, 1); }
  byte_writer& u16(uint64_t v) { return u(v, 2); }
  byte_writer& u32(uint64_t v) { return u(v, 4); }
  byte_writer& u64(uint64_t v) { return u(v, 8); }
  byte_writer& uleb(uint64_t v) {
    do {
      uint8_t byte = v & 0x7f;
      v >>= 7;
      if (v != 0) byte |= 0x80;
      bytes_.push_back(byte);
    } while (v != 0);
    return *this;
  }
  byte_writer& sleb(int64_t v) {
    for (;;) {
      uint8_t byte = v & 0x7f;
      v >>= 7;
      const bool done = (v == 0 && (byte & 0x40) == 0) || (v == -1 && (byte & 0x40) != 0);
      bytes_.push_back(done ? byte : byte | 0x80);
      if (done) return *this;
    }
  }
  byte_writer& str(const std::string& s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    bytes_.push_back(0);
    return *this;
  }
  byte_writer& raw(const std::vector<uint8_t>& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  void patch(size_t at, uint64_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) {
      const uint32_t shift = 8 * (big_ ? width - 1 - i : i);
      bytes_[at + i] = static_cast<uint8_t>(value >> shift);
    }
  }
  size_t size() const { return bytes_.size(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  bool big() const { return big_; }

 private:
  bool big_;
  std::vector<uint8_t> bytes_;
};

// What the test back end says of function symbols: the symbol's value and
// the size kept in its client data, for symbols of the section asked.
inline uint64_t fixture_function_extent(tav_sym* sym, tav_sect* sect, uint64_t* start) {
  if (sym->home_section != sect || (sym->sym_flags & symf_function) == 0) return 0;
  *start = sym->sym_value;
  return sym->client.u;
}

// An ELF object of the fixture vector with ELF data, sections in memory and
// a symbol list.
class debug_object {
 public:
  explicit debug_object(const target_vector& base = elf32_little_vec)
      : file_(tav_access_read, base), backend_(*base.format_data) {
    backend_.function_symbol_extent = fixture_function_extent;
    file_.vec().format_data = &backend_;
    tav_file* f = file_.get();
    arch_.addr_bits = 32;
    f->machine = &arch_;
    f->format_state = tav_file_alloc_zeroed(f, sizeof(elf_file_data));
  }
  ~debug_object() { _tav_dwarf2_release(file_.get(), &elf()->dwarf2_state); }
  debug_object(const debug_object&) = delete;
  debug_object& operator=(const debug_object&) = delete;

  tav_file* get() { return file_.get(); }
  elf_file_data* elf() { return elf_tdata(file_.get()); }
  elf_backend_hooks& backend() { return backend_; }

  tav_sect* debug(const char* name, const std::vector<uint8_t>& bytes) {
    return file_.add(name, bytes, sf_has_contents | sf_debugging);
  }
  // A code section of `size` zero bytes at `address`.
  tav_sect* code(const char* name, uint64_t address, uint64_t size) {
    tav_sect* s = file_.add(name, std::vector<uint8_t>(size),
                            sf_has_contents | sf_alloc | sf_load | sf_code);
    s->vaddr = address;
    return s;
  }
  tav_sect* data(const char* name, uint64_t address, uint64_t size) {
    tav_sect* s =
        file_.add(name, std::vector<uint8_t>(size), sf_has_contents | sf_alloc | sf_load);
    s->vaddr = address;
    return s;
  }

  tav_sym* symbol(const char* name, tav_sect* sect, uint64_t value, uint32_t flags,
                  uint64_t size = 0) {
    tav_sym& s = symbols_.emplace_back();
    s.owner_file = file_.get();
    s.sym_name = name;
    s.sym_value = value;
    s.sym_flags = flags;
    s.home_section = sect;
    s.client.u = size;
    return &s;
  }
  // The null-terminated list of the symbols made so far.
  tav_sym** symbols() {
    list_.clear();
    for (tav_sym& s : symbols_) list_.push_back(&s);
    list_.push_back(nullptr);
    return list_.data();
  }

 private:
  fixture_file file_;
  arch_record arch_ = arch_unknown_record;
  elf_backend_hooks backend_;
  std::deque<tav_sym> symbols_;
  std::vector<tav_sym*> list_;
};
