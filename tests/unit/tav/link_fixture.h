// Shared pieces of the generic linker tests: an object format whose symbols
// and contents the test sets, files and sections of it, and a callback table
// that records what the library reports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "tav/link/linker.h"
#include "tav/base/tav.h"
#include "zek/zekctx.h"

namespace link_test {

// The test format: symbols come from `file_symbols`; a section's contents,
// read and written, are `bytes_of` it.
extern target_vector test_vec;
// A fresh copy of the test format, for formats derived from it (safe to call
// during static initialisation).
target_vector test_vector();
extern std::map<const tav_file*, std::vector<tav_sym*>> file_symbols;
std::vector<uint8_t>& bytes_of(tav_sect* section);

tav_file* make_file(const char* name, const target_vector* target = &test_vec);
void free_file(tav_file* file);
tav_sect* make_section(tav_file* file, const char* name, uint32_t flags, uint64_t size = 0);
// A symbol of the file, appended to its symbol list.
tav_sym* add_symbol(tav_file* file, const char* name, uint32_t flags, tav_sect* section,
                    uint64_t value = 0);

// A name table of the linker's kind ("--wrap", "-y", ...).
struct name_table {
  explicit name_table(std::initializer_list<const char*> names);
  ~name_table();
  name_hash_table table;
};

// Collects the lines of the library's assertion reports while it lives.
class assertion_log {
 public:
  assertion_log();
  ~assertion_log();
  static std::vector<int> lines;

 private:
  tav_assert_handler_fn previous_;
};

// Collects the formats of the library's error messages while it lives.
class message_log {
 public:
  message_log();
  ~message_log();
  static std::vector<std::string> formats;

 private:
  tav_error_handler_fn previous_;
};

// Everything the callbacks were told, one line per call.
extern std::vector<std::string> events;
extern const link_notify_ops recording_ops;
// What `archive_member_pulled` answers.
extern bool accept_members;

// A link with a generic table over an output and one input of the test
// format.
class LinkFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  link_sym* lookup(const char* name) {
    return tav_link_hash_lookup(info.link_table, name, false, false, false);
  }
  bool add(const char* name, uint32_t flags, tav_sect* section, uint64_t value = 0,
           const char* string = nullptr, tav_file* from = nullptr) {
    return _tav_generic_link_add_one_symbol(&info, from != nullptr ? from : input, name, flags,
                                            section, value, string, true, false, nullptr);
  }
  std::vector<const link_sym*> undefined_list() const;
  virtual tav_file* make_output() { return make_file("out"); }
  virtual void release_output() { free_file(output); }

  link_context info;
  tav_file* output = nullptr;
  tav_file* input = nullptr;
  tav_sect* text = nullptr;  // a section of the input
  std::vector<tav_file*> extra_files;
};

}  // namespace link_test
