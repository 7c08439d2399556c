// Shared by the tests of the text and raw formats: outputs and inputs held
// in memory, sections and symbols of an output, and the library's messages
// as they would be printed.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "tav/format/format.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tav/symbol/syms.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"
#include "tav/io/tavio.h"
#include "tests/unit/tav/captured_messages.h"

// A file of the library over bytes in memory, readable, of the named target
// (guessed when none is named).
inline tav_file* memory_input(std::string_view bytes, const char* target_name = nullptr,
                              const char* name = "mem.in") {
  tav_file* file = _tav_new_file_object();
  if (file == nullptr || tav_target_by_name(target_name, file) == nullptr) return nullptr;
  file->path = strdup(name);
  auto* memory = static_cast<memory_file*>(std::calloc(1, sizeof(memory_file)));
  memory->size = bytes.size();
  memory->buffer = static_cast<uint8_t*>(std::malloc(bytes.size() + 1));
  std::memcpy(memory->buffer, bytes.data(), bytes.size());
  file->stream = memory;
  file->io = &memory_file_ops;
  file->file_flags |= ff_in_memory;
  file->access = tav_access_read;
  return file;
}

// An object file being written into memory with the named target.
class memory_output {
 public:
  explicit memory_output(const char* target_name, const char* name = "out.srec")
      : file_(_tav_new_file_object()) {
    tav_target_by_name(target_name, file_);
    file_->path = strdup(name);
    tav_switch_to_memory_output(file_);
    tav_prepare_format(file_, tav_kind_object);
  }
  ~memory_output() {
    if (file_ != nullptr) tav_file_finish(file_);
  }
  memory_output(const memory_output&) = delete;
  memory_output& operator=(const memory_output&) = delete;

  tav_file* get() { return file_; }

  // A section at `address` (load and virtual) with `bytes` as its contents,
  // written when the file is (sections all come before any contents).
  tav_sect* section(const char* name, uint64_t address, std::vector<uint8_t> bytes,
                    uint32_t flags = sf_alloc | sf_load | sf_has_contents) {
    tav_sect* sect = tav_always_create_section_flagged(file_, name, flags);
    if (sect == nullptr) return nullptr;
    sect->vaddr = sect->load_addr = address;
    sect->byte_size = bytes.size();
    pending_.push_back({sect, std::move(bytes)});
    return sect;
  }
  // A section without contents of its own yet, for a link to fill.
  tav_sect* empty_section(const char* name, uint64_t address, uint64_t size, uint32_t flags) {
    tav_sect* sect = section(name, address, {}, flags);
    if (sect != nullptr) sect->byte_size = size;
    return sect;
  }
  // Writes `bytes` into a section now.
  bool write(tav_sect* sect, uint64_t offset, const std::vector<uint8_t>& bytes) {
    return tav_write_section_bytes(file_, sect, bytes.data(), offset, bytes.size());
  }

  tav_sym* symbol(const char* name, tav_sect* sect, uint64_t value, uint32_t flags) {
    tav_sym* sym = file_->target->new_symbol_record(file_);
    sym->sym_name = name;
    sym->home_section = sect;
    sym->sym_value = value;
    sym->sym_flags = flags;
    symbols_.push_back(sym);
    return sym;
  }

  // Writes the file out as closing would; the text written. Symbols made
  // here replace those a link gave the file.
  bool emit(std::string* text) {
    if (!write_pending()) return false;
    attach_symbols();
    bool ok = file_->target->emit_object(file_);
    const auto* memory = static_cast<const memory_file*>(file_->stream);
    text->assign(reinterpret_cast<const char*>(memory->buffer), memory->size);
    return ok;
  }

  // Writes the file out and turns it into an input recognised afresh.
  tav_file* reopen() {
    if (!write_pending()) return nullptr;
    attach_symbols();
    if (!tav_reopen_memory_for_reading(file_)) return nullptr;
    return file_;
  }

 private:
  struct pending_contents {
    tav_sect* sect;
    std::vector<uint8_t> bytes;
  };

  void attach_symbols() {
    if (symbols_.empty()) return;
    if (symbols_.back() != nullptr) symbols_.push_back(nullptr);
    tav_attach_output_symbols(file_, symbols_.data(), static_cast<uint32_t>(symbols_.size() - 1));
  }

  bool write_pending() {
    for (const pending_contents& p : pending_)
      if (!p.bytes.empty() && !write(p.sect, 0, p.bytes)) return false;
    pending_.clear();
    return true;
  }

  tav_file* file_;
  std::vector<pending_contents> pending_;
  std::vector<tav_sym*> symbols_;
};

// The contents of a section of an input.
inline std::vector<uint8_t> contents_of(tav_file* file, tav_sect* sect) {
  std::vector<uint8_t> bytes(sect->byte_size);
  if (!tav_read_section_bytes(file, sect, bytes.data(), 0, bytes.size())) return {};
  return bytes;
}

inline std::vector<uint8_t> counting_bytes(size_t count, uint8_t first = 0) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// Closes an input when it goes.
struct closing_file {
  tav_file* file;
  explicit closing_file(tav_file* f) : file(f) {}
  ~closing_file() {
    if (file != nullptr) tav_file_finish(file);
  }
  closing_file(const closing_file&) = delete;
  closing_file& operator=(const closing_file&) = delete;
};

// "name address size" of each section, in file order.
inline std::vector<std::string> section_summaries(tav_file* file) {
  std::vector<std::string> sections;
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    char line[64];
    std::snprintf(line, sizeof line, "%s %llx %llu", s->sect_name,
                  static_cast<unsigned long long>(s->vaddr),
                  static_cast<unsigned long long>(s->byte_size));
    sections.push_back(line);
  }
  return sections;
}

// A malformed input and how its format's probe refuses it.
struct refused_input {
  const char* what;
  std::string text;
  tav_err_code error;
  const char* message;  // nullptr: no message
};

using probe_fn = const target_vector* (*)(tav_file* file);

// The probe refuses the input with its error and message and leaves no
// sections and no format data behind.
inline void expect_refused(probe_fn probe, const char* target, const refused_input& input) {
  SCOPED_TRACE(input.what);
  tav_file* file = memory_input(input.text, target);
  closing_file closer(file);
  captured_messages messages;
  EXPECT_EQ(probe(file), nullptr);
  EXPECT_EQ(tav_last_error(), input.error);
  if (input.message != nullptr)
    EXPECT_EQ(messages.only(), input.message);
  else
    EXPECT_TRUE(messages.all().empty());
  EXPECT_EQ(file->section_total, 0u);
  EXPECT_EQ(file->format_state, nullptr);
}
