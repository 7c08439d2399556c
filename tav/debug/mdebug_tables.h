// Checked access to the tables of an `mdebug_info`: a record or a string is
// given only when its index or offset lies inside its table, and a string
// only when its NUL does too.
#pragma once

#include <cstdint>
#include <cstring>

#include "tav/debug/ecoff.h"

// Borrows the file, info and swap table without copying them, so all three must outlive the
// object. Counts and table pointers are read from the info at each call, so a change made there
// between calls is seen by the next one.
class mdebug_tables {
 public:
  mdebug_tables(tav_file* file, const mdebug_info* info, const ecoff_swap_table* swap)
      : file_(file), info_(info), swap_(swap) {}

  // The index is checked before it is multiplied by the record size, so a negative or too large
  // one never forms a pointer. On false `out` is left as it was.
  bool local_symbol(int64_t index, ecoff_local_sym* out) const {
    if (!inside(index, info_->header.local_sym_count) || info_->local_syms == nullptr) return false;
    swap_->read_local_symbol(file_, info_->local_syms + index * swap_->local_symbol_size, out);
    return true;
  }
  bool external_symbol(int64_t index, ecoff_ext_sym* out) const {
    if (!inside(index, info_->header.ext_sym_count) || info_->ext_syms == nullptr) return false;
    swap_->read_external_symbol(file_, info_->ext_syms + index * swap_->external_symbol_size, out);
    return true;
  }
  bool procedure(int64_t index, ecoff_proc_desc* out) const {
    if (!inside(index, info_->header.proc_count) || info_->procedures == nullptr) return false;
    swap_->read_procedure(file_, info_->procedures + index * swap_->procedure_size, out);
    return true;
  }
  bool file_descriptor(int64_t index, ecoff_file_desc* out) const {
    if (!inside(index, info_->header.fdesc_count) || info_->file_descs == nullptr) return false;
    swap_->read_file_descriptor(file_, info_->file_descs + index * swap_->file_descriptor_size,
                                out);
    return true;
  }
  // The local string at base + offset.
  const char* local_string(int64_t base, int64_t offset) const {
    // Only the sum is checked: with base 40 and offset -8 the string at 32 is given if the table
    // reaches that far.
    return string_in(info_->local_strings, info_->header.local_str_bytes, base + offset);
  }
  const char* external_string(int64_t offset) const {
    return string_in(info_->ext_strings, info_->header.ext_str_bytes, offset);
  }

  static bool inside(int64_t index, int64_t count) { return index >= 0 && index < count; }

 private:
  static const char* string_in(const char* table, int64_t size, int64_t at) {
    if (table == nullptr || !inside(at, size)) return nullptr;
    const char* s = table + at;
    // The search is bounded by what is left of the table: size 10 and offset 7 look at bytes 7 to
    // 9 only. The result points into the table and is not a copy.
    return std::memchr(s, 0, static_cast<size_t>(size - at)) != nullptr ? s : nullptr;
  }

  tav_file* file_;
  const mdebug_info* info_;
  const ecoff_swap_table* swap_;
};
