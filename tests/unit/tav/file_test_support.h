// Shared by the tests of file handles and file I/O: a scratch directory, a
// target whose write-out and close steps a test can steer, file contents.
#pragma once

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tav/file/opncls.h"
#include "tav/base/targets.h"
#include "tests/unit/support/scratch_dir.h"

// The raw binary target that takes sections, with write-out and close that
// succeed unless a test says otherwise.
struct steerable_target {
  static inline bool emit_result = true;
  static inline bool close_result = true;
  static bool emit(tav_file*) { return emit_result; }
  static bool on_close(tav_file*) { return close_result; }
  static bool accept_section(tav_file*, tav_sect*) { return true; }
  static bool prepare(tav_file*) { return true; }
  // Contents of sections kept in memory are stored by the caller.
  static bool write_section(tav_file*, tav_sect*, const void*, uint64_t, uint64_t) { return true; }

  static const target_vector* get() {
    static const target_vector vector = [] {
      target_vector v = binary_vec;
      v.emit_object = emit;
      v.on_close = on_close;
      v.on_new_section = accept_section;
      v.prepare_object = prepare;
      v.write_section_bytes = write_section;
      return v;
    }();
    emit_result = close_result = true;
    return &vector;
  }
};

inline std::string file_contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An output of the steerable target, an object file ready to be written.
inline tav_file* open_test_output(const std::string& path) {
  tav_file* out = tav_open_for_writing(path.c_str(), "binary");
  if (out != nullptr) {
    out->target = steerable_target::get();
    out->kind = tav_kind_object;
  }
  return out;
}

inline bool write_text(tav_file* file, std::string_view text) {
  return tav_file_write(text.data(), text.size(), file) == static_cast<int64_t>(text.size());
}
