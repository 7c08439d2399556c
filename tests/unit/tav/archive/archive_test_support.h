// Shared by the archive tests: archives made with llvm-ar in a scratch
// directory, MIPS objects to fill them, and a walk over an opened archive.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tav/archive/archive.h"
#include "tav/format/format.h"
#include "tav/file/opncls.h"
#include "tests/unit/tav/file_test_support.h"

class archive_dir {
 public:
  const std::string& path() const { return dir_.path(); }
  std::string operator/(std::string_view name) const { return dir_ / name; }

  std::string write(std::string_view name, std::string_view contents) const {
    std::filesystem::create_directories(std::filesystem::path(dir_ / name).parent_path());
    return dir_.write(name, contents);
  }

  // Runs a command in the directory; true when it succeeds.
  bool run(const std::string& command) const {
    std::string line = "cd '" + dir_.path() + "' && " + command + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
  }

  // A little-endian MIPS object defining the given global data symbols.
  bool assemble(std::string_view name, const std::vector<std::string>& globals) const {
    std::string source = ".data\n";
    for (const std::string& g : globals) source += ".globl " + g + "\n" + g + ": .word 1\n";
    std::string source_name = std::string(name) + ".s";
    write(source_name, source);
    return run("llvm-mc -triple=mipsel -filetype=obj '" + source_name + "' -o '" +
               std::string(name) + "'");
  }

  // Output of a command run in the directory.
  std::string output_of(const std::string& command) const {
    std::string out = dir_ / ".command-output";
    std::string line = "cd '" + dir_.path() + "' && " + command + " > '" + out + "' 2>&1";
    if (std::system(line.c_str()) != 0) return "<failed>";
    return file_contents(out);
  }

 private:
  scratch_dir dir_;
};

// An archive opened and recognised for a target; closed at the end.
class opened_archive {
 public:
  explicit opened_archive(const std::string& path, const char* target = "elf32-littlemips") {
    file_ = tav_open_for_reading(path.c_str(), target);
    if (file_ != nullptr && !tav_probe_format(file_, tav_kind_archive)) {
      error_ = tav_last_error();
      tav_file_close(file_);
      file_ = nullptr;
    }
  }
  ~opened_archive() {
    if (file_ != nullptr) tav_file_close(file_);
  }
  opened_archive(const opened_archive&) = delete;
  opened_archive& operator=(const opened_archive&) = delete;

  tav_file* get() const { return file_; }
  tav_err_code error() const { return error_; }
  archive_state* state() const { return static_cast<archive_state*>(file_->format_state); }

 private:
  tav_file* file_ = nullptr;
  tav_err_code error_ = tav_err_none;
};

inline std::string member_contents(tav_file* member) {
  const auto* rec = static_cast<const member_info_rec*>(member->member_info);
  std::string data(rec->data_size, '\0');
  if (tav_file_seek(member, 0, 0) != 0) return "<seek failed>";
  int64_t got = tav_file_read(data.data(), data.size(), member);
  if (got != static_cast<int64_t>(data.size())) return "<short read>";
  return data;
}

inline uint64_t header_position(tav_file* member) {
  return static_cast<const member_info_rec*>(member->member_info)->cache_key;
}

struct member_view {
  std::string name;
  std::string contents;
  tav_file* handle;
};

// Every member in order; the walk must end with "no more archived files".
inline std::vector<member_view> walk_members(tav_file* archive) {
  std::vector<member_view> members;
  for (tav_file* m = tav_next_member(archive, nullptr); m != nullptr;
       m = tav_next_member(archive, m)) {
    const auto* rec = static_cast<const member_info_rec*>(m->member_info);
    members.push_back({rec->member_name, member_contents(m), m});
  }
  EXPECT_EQ(tav_last_error(), tav_err_end_of_archive);
  return members;
}
