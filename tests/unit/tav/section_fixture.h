// A file of the library without a system file behind it: its own arena and
// section table, and a vector whose section I/O goes to byte vectors hung on
// each section. Used by the section, symbol, stabs and compression tests.
// The vector is of the ELF family, so each section's data begins with the
// ELF data of a section.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "support/arena.h"
#include "tav/elf/elf_section_data.h"
#include "tav/hash/hash.h"
#include "tav/section/section.h"
#include "tav/symbol/syms.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"

struct stored_bytes {
  elf_section_data elf{};
  std::vector<uint8_t> bytes;
};

inline bool fixture_read_section(tav_file*, tav_sect* sect, void* buffer, uint64_t offset,
                                 uint64_t count) {
  auto* store = static_cast<stored_bytes*>(sect->sect_format_data);
  if (sect->zip_state != 0 || store == nullptr || offset > store->bytes.size() ||
      count > store->bytes.size() - offset) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  if (count != 0) std::memcpy(buffer, store->bytes.data() + offset, count);
  return true;
}

inline bool fixture_write_section(tav_file*, tav_sect* sect, const void* data, uint64_t offset,
                                  uint64_t count) {
  auto* store = static_cast<stored_bytes*>(sect->sect_format_data);
  if (store == nullptr) return false;
  if (store->bytes.size() < offset + count) store->bytes.resize(offset + count);
  if (count != 0) std::memcpy(store->bytes.data() + offset, data, count);
  return true;
}

inline target_vector fixture_vector(const target_vector& base) {
  target_vector v = base;
  v.on_new_section = _tav_generic_on_new_section;
  v.new_symbol_record = _tav_generic_new_symbol_record;
  v.is_temporary_label = _tav_generic_is_temporary_label;
  v.read_section_bytes = fixture_read_section;
  v.write_section_bytes = fixture_write_section;
  return v;
}

class fixture_file {
 public:
  explicit fixture_file(uint32_t access = tav_access_read,
                        const target_vector& base = elf32_little_vec)
      : vec_(fixture_vector(base)) {
    file_.path = const_cast<char*>("t.o");
    file_.target = &vec_;
    file_.kind = tav_kind_object;
    file_.access = access;
    file_.pool = obj_pool_create();
    _tav_section_table_init(&file_.section_index, file_.pool);
  }
  ~fixture_file() {
    tav_hash_table_release(&file_.section_index);
    obj_pool_destroy(file_.pool);
  }
  fixture_file(const fixture_file&) = delete;
  fixture_file& operator=(const fixture_file&) = delete;

  tav_file* get() { return &file_; }
  target_vector& vec() { return vec_; }

  // A section with contents stored behind the fixture's vector.
  tav_sect* add(const char* name, std::vector<uint8_t> bytes,
                uint32_t flags = sf_has_contents | sf_debugging) {
    names_.emplace_back(name);
    tav_sect* sect = tav_always_create_section_flagged(&file_, names_.back().c_str(), flags);
    stores_.push_back(stored_bytes{{}, std::move(bytes)});
    sect->sect_format_data = &stores_.back();
    sect->byte_size = stores_.back().bytes.size();
    return sect;
  }

  static std::vector<uint8_t>& stored(tav_sect* sect) {
    return static_cast<stored_bytes*>(sect->sect_format_data)->bytes;
  }

 private:
  target_vector vec_;
  tav_file file_{};
  std::deque<std::string> names_;
  std::deque<stored_bytes> stores_;
};
