/*
 * Checks three generic section operations: relaxation, matching of section flags, and storing the
 * output relocations. Error texts land in one static list shared by the tests, so a test clears it
 * before the call whose messages it compares.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "tav/reloc/reloc.h"
#include "zek/zekctx.h"

namespace {

// Both callbacks keep the format string alone and never read the arguments, so expected texts
// still hold directives such as %P%F.
struct message_log {
  static inline std::vector<std::string> formats;
  static void report_error(const char* format, ...) { formats.emplace_back(format); }
  static void handler(const char* format, va_list) { formats.emplace_back(format); }
};

TEST(GenericRelax, NothingToDoUnlessRelocatable) {
  message_log::formats.clear();
  link_notify_ops ops{};
  ops.report_error = message_log::report_error;
  link_context info{};
  info.notify_ops = &ops;
  // Starts as true so that the check below proves the call wrote false.
  bool again = true;
  EXPECT_TRUE(_tav_generic_relax_one_section(nullptr, nullptr, &info, &again));
  EXPECT_FALSE(again);
  info.output_kind = link_output_kind::relocatable;
  EXPECT_FALSE(_tav_generic_relax_one_section(nullptr, nullptr, &info, &again));
  EXPECT_EQ(message_log::formats,
            std::vector<std::string>{"%P%F: --relax and -r may not be used together\n"});
}

TEST(GenericSectionFlags, OnlyTheAbsenceOfTestsMatches) {
  // A null request counts as a match; any other pointer is refused with a message.
  EXPECT_TRUE(_tav_generic_match_section_flags(nullptr, nullptr, nullptr));
  tav_error_handler_fn previous = tav_install_error_handler(message_log::handler);
  message_log::formats.clear();
  alignas(8) char request[16] = {};  // never looked into
  auto* tests = reinterpret_cast<section_flags_spec*>(request);
  EXPECT_FALSE(_tav_generic_match_section_flags(nullptr, tests, nullptr));
  tav_install_error_handler(previous);
  EXPECT_EQ(message_log::formats,
            std::vector<std::string>{"INPUT_SECTION_FLAGS are not supported"});
}

TEST(GenericAssignRelocs, KeepsTheArray) {
  tav_sect s{};
  tav_reloc_entry* array[3] = {};
  _tav_generic_assign_reloc_table(nullptr, &s, array, 3);
  // The section keeps the caller's pointer, not a copy, so the array must outlive its use through
  // the section.
  EXPECT_EQ(s.out_relocs, array);
  EXPECT_EQ(s.reloc_total, 3u);
}

}  // namespace
