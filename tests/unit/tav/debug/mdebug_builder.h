// `.mdebug` information assembled table by table for the tests: records
// written in the external form of a MIPS target, file descriptors kept in
// both forms, and an `mdebug_info` over it all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tav/debug/ecoff.h"
#include "tav/mips/mips_ecoff_swap.h"
#include "tav/base/targets.h"

// Collects debug records for the tests in one growing byte table per kind, each record encoded by
// the swap table that fits the target. A caller notes a descriptor's bases from the current sizes,
// adds its strings, symbols, lines and procedures, and hands over the descriptor last. The tables
// can then be used in place through `info()`, which points into them, or as one contiguous section
// through `image()`, which copies them behind a header. Indexes and offsets count from the start
// of a whole table, so callers make them relative to a descriptor themselves.
class mdebug_builder {
 public:
  // Record sizes and layout follow from this choice: the two elf64 vectors select the 64-bit form,
  // and other targets get the 32-bit one. The byte order is not chosen here; the writers get
  // `file_`, which carries the target.
  explicit mdebug_builder(const target_vector* target = &elf32_littlemips_vec)
      : swap_(target == &elf64_littlemips_vec || target == &elf64_bigmips_vec ? &mips_ecoff64_swap
                                                                              : &mips_ecoff32_swap) {
    file_.target = target;
  }
  tav_file* file() { return &file_; }
  const ecoff_swap_table* swap() const { return swap_; }

  // Appends a string to the local strings; its offset from their start.
  int32_t local_string(const std::string& s) {
    // Taken before the append, so it is where the new string begins. With "a.c" already present
    // the table holds 4 bytes and the next string is at 4. Equal strings are stored again, not
    // shared.
    const auto at = static_cast<int32_t>(local_strings_.size());
    local_strings_ += s;
    local_strings_ += '\0';
    return at;
  }
  int32_t external_string(const std::string& s) {
    const auto at = static_cast<int32_t>(ext_strings_.size());
    ext_strings_ += s;
    ext_strings_ += '\0';
    return at;
  }
  // A local symbol named by a string at `string_base`; its index.
  int32_t local_symbol(int32_t string_base, const std::string& name, uint64_t value,
                       uint32_t type, uint32_t storage, uint32_t index) {
    // A symbol's name counts from its descriptor's base, not from the table's start. With
    // `string_base` 24 and the name landing at 30, `name_str` is 6.
    return local_symbol_named(local_string(name) - string_base, value, type, storage, index);
  }
  // A local symbol whose name is a string already added, `name_str` bytes
  // after its descriptor's base.
  int32_t local_symbol_named(int32_t name_str, uint64_t value, uint32_t type, uint32_t storage,
                             uint32_t index) {
    ecoff_local_sym sym{};
    sym.name_str = name_str;
    sym.value = value;
    sym.sym_type = type;
    sym.storage_class = storage;
    sym.index = index;
    return append(local_syms_, swap_->local_symbol_size,
                  [&](void* ext) { swap_->write_local_symbol(&file_, &sym, ext); });
  }
  int32_t stab(int32_t string_base, const std::string& name, uint32_t stab_type,
               uint64_t value) {
    // A stab has no type field of its own: the stab type travels in `index`, raised by the mark
    // that tells it from an ordinary index.
    return local_symbol(string_base, name, value, ecoff_st_nil, 0, ecoff_stab_mark + stab_type);
  }
  int32_t external_symbol(const std::string& name, uint64_t value, int32_t file_index) {
    ecoff_ext_sym sym{};
    sym.file_index = file_index;
    // The name goes to the external strings, which have a single base, so no descriptor base is
    // subtracted.
    sym.sym.name_str = external_string(name);
    sym.sym.value = value;
    sym.sym.sym_type = ecoff_st_proc;
    sym.sym.storage_class = ecoff_sc_text;
    return append(ext_syms_, swap_->external_symbol_size,
                  [&](void* ext) { swap_->write_external_symbol(&file_, &sym, ext); });
  }
  int32_t procedure(const ecoff_proc_desc& pd) {
    return append(procs_, swap_->procedure_size,
                  [&](void* ext) { swap_->write_procedure(&file_, &pd, ext); });
  }
  // Packed line bytes; their offset from the table's start.
  uint64_t lines(const std::vector<uint8_t>& bytes) {
    const uint64_t at = lines_.size();
    lines_.insert(lines_.end(), bytes.begin(), bytes.end());
    return at;
  }
  void aux(uint32_t word) {
    // The low byte comes first whatever the target, so 0x01020304 is stored as 04 03 02 01 even
    // for a big-endian builder.
    for (int i = 0; i < 4; ++i) aux_.push_back(static_cast<uint8_t>(word >> (8 * i)));
  }
  int32_t file_descriptor(const ecoff_file_desc& fd) {
    // Both forms grow together, so one index fits `fds_` and `fds_raw_`. The record is encoded
    // now; a later change through `fds()` leaves the raw form as it was.
    fds_.push_back(fd);
    return append(fds_raw_, swap_->file_descriptor_size,
                  [&](void* ext) { swap_->write_file_descriptor(&file_, &fd, ext); });
  }
  void relative_file(uint32_t index) {
    append(rel_files_, swap_->relative_file_size,
           [&](void* ext) { swap_->write_relative_file(&file_, &index, ext); });
  }
  int32_t local_symbol_count() const {
    return static_cast<int32_t>(local_syms_.size() / swap_->local_symbol_size);
  }
  int32_t procedure_count() const {
    return static_cast<int32_t>(procs_.size() / swap_->procedure_size);
  }
  int32_t aux_count() const { return static_cast<int32_t>(aux_.size() / 4); }
  int32_t local_string_size() const { return static_cast<int32_t>(local_strings_.size()); }
  // Edits made here show in an `mdebug_info` already taken, since that points at this vector, but
  // not in `image()`. Adding an element may move the storage and leave such a pointer dangling.
  std::vector<ecoff_file_desc>& fds() { return fds_; }

  // The information over the tables as they stand; valid while the builder
  // is left alone.
  mdebug_info info() {
    // Fields not set below stay zero, among them the table offsets and `line_count`; in this form
    // the tables are reached by pointer.
    mdebug_info i{};
    ecoff_symbolic_header& h = i.header;
    h.magic = static_cast<int16_t>(swap_->symbolic_magic);
    h.line_bytes = lines_.size();
    h.proc_count = procedure_count();
    h.local_sym_count = local_symbol_count();
    h.aux_count = static_cast<int32_t>(aux_.size() / 4);
    h.local_str_bytes = local_string_size();
    h.ext_str_bytes = static_cast<int32_t>(ext_strings_.size());
    h.fdesc_count = static_cast<int32_t>(fds_.size());
    h.ext_sym_count = static_cast<int32_t>(ext_syms_.size() / swap_->external_symbol_size);
    h.rel_file_count = static_cast<int32_t>(rel_files_.size() / swap_->relative_file_size);
    i.lines = data(lines_);
    i.procedures = data(procs_);
    i.local_syms = data(local_syms_);
    i.aux_entries = data(aux_);
    i.local_strings = local_strings_.empty() ? nullptr : local_strings_.data();
    i.ext_strings = ext_strings_.empty() ? nullptr : ext_strings_.data();
    i.file_descs = data(fds_raw_);
    i.ext_syms = data(ext_syms_);
    i.rel_files = data(rel_files_);
    i.internal_fdescs = fds_.empty() ? nullptr : fds_.data();
    return i;
  }

  // The section as it lies in a file at `base`: the header, then each table
  // at the absolute position the header gives.
  std::vector<uint8_t> image(uint64_t base = 0) {
    mdebug_info i = info();
    ecoff_symbolic_header& h = i.header;
    // Space for the header is kept first, so the first table with content begins at `base` plus
    // the header size.
    std::vector<uint8_t> out(swap_->header_size);
    auto place = [&](uint64_t& offset, const void* data, uint64_t size) {
      // An empty table gets offset 0 rather than the current end. No padding is put between
      // tables.
      offset = size != 0 ? base + out.size() : 0;
      const auto* p = static_cast<const uint8_t*>(data);
      out.insert(out.end(), p, p + size);
    };
    place(h.line_offset, lines_.data(), lines_.size());
    place(h.proc_offset, procs_.data(), procs_.size());
    place(h.local_sym_offset, local_syms_.data(), local_syms_.size());
    place(h.aux_offset, aux_.data(), aux_.size());
    place(h.local_str_offset, local_strings_.data(), local_strings_.size());
    place(h.ext_str_offset, ext_strings_.data(), ext_strings_.size());
    place(h.fdesc_offset, fds_raw_.data(), fds_raw_.size());
    place(h.rel_file_offset, rel_files_.data(), rel_files_.size());
    place(h.ext_sym_offset, ext_syms_.data(), ext_syms_.size());
    // Written last because the offsets are known only once the tables are placed.
    swap_->write_symbolic_header(&file_, &h, out.data());
    return out;
  }

 private:
  template <typename F>
  int32_t append(std::vector<uint8_t>& table, uint64_t size, F write) {
    const auto index = static_cast<int32_t>(table.size() / size);
    // The pointer for `write` is taken after the resize, which may move the table. The new bytes
    // are zero until written.
    table.resize(table.size() + size);
    write(table.data() + table.size() - size);
    return index;
  }
  static uint8_t* data(std::vector<uint8_t>& v) { return v.empty() ? nullptr : v.data(); }

  tav_file file_{};
  const ecoff_swap_table* swap_;
  std::vector<uint8_t> lines_, procs_, local_syms_, ext_syms_, fds_raw_, aux_, rel_files_;
  std::string local_strings_, ext_strings_;
  std::vector<ecoff_file_desc> fds_;
};
