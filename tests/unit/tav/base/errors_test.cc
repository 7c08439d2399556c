/*
 * Checks the library's error state and its messages: the text of a code, the stored last error,
 * printing to stderr, and the replaceable error and assertion handlers. The last error, the
 * installed handlers and the string `seen` are shared across the process, so a test sets the error
 * or clears `seen` before reading it and puts a replaced handler back. Calls that end the process
 * run inside EXPECT_EXIT, which executes them in a child process.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "../sample_member.h"
#include "tav/base/tav.h"

namespace {

struct code_text {
  tav_err_code code;
  const char* text;
};

const code_text table_texts[] = {
    {tav_err_none, "no error"},
    {tav_err_unknown_target, "invalid tav target"},
    {tav_err_format_mismatch, "file in wrong format"},
    {tav_err_member_format_mismatch, "archive object file in wrong format"},
    {tav_err_not_supported, "invalid operation"},
    {tav_err_out_of_memory, "memory exhausted"},
    {tav_err_no_symbol_table, "no symbols"},
    {tav_err_no_archive_index, "archive has no index; run quilby to add one"},
    {tav_err_end_of_archive, "no more archived files"},
    {tav_err_bad_archive, "malformed archive"},
    {tav_err_shared_lib_not_given, "DSO missing from command line"},
    {tav_err_unrecognized, "file format not recognized"},
    {tav_err_ambiguous, "file format is ambiguous"},
    {tav_err_no_section_data, "section has no contents"},
    {tav_err_section_not_representable, "nonrepresentable section on output"},
    {tav_err_debug_section_absent, "symbol needs debug section which does not exist"},
    {tav_err_bad_input_value, "bad value"},
    {tav_err_truncated, "file truncated"},
    {tav_err_too_large, "file too big"},
    {tav_err_code_out_of_range, "#<invalid error code>"},
    {static_cast<tav_err_code>(35), "#<invalid error code>"},
};

TEST(ErrorText, EveryFixedCode) {
  for (const code_text& c : table_texts) EXPECT_STREQ(tav_error_text(c.code), c.text) << c.code;
}

TEST(ErrorText, SystemCallShowsTheSystemText) {
  // errno is set directly, without tav_set_error, because the text of this code follows errno.
  errno = ENOENT;
  EXPECT_STREQ(tav_error_text(tav_err_os_call), std::strerror(ENOENT));
}

TEST(ErrorText, ReadingInputNamesThePathAndTheNestedCode) {
  sample_member x;
  // One call stores two things: the last error becomes tav_err_reading_input, and its text joins
  // the file's name with the nested code's own text.
  tav_set_input_error(&x.member, tav_err_truncated);
  EXPECT_EQ(tav_last_error(), tav_err_reading_input);
  EXPECT_STREQ(tav_error_text(tav_err_reading_input), "error reading x.o: file truncated");
}

TEST(SetError, StoresTheCode) {
  tav_set_error(tav_err_bad_archive);
  EXPECT_EQ(tav_last_error(), tav_err_bad_archive);
}

TEST(SetErrorDeathTest, CodesFromTwentyAreInternalErrors) {
  // This code needs a file and a nested code, which tav_set_error cannot take. The expected output
  // is a regular expression, hence the escaped parentheses.
  EXPECT_EXIT(tav_set_error(tav_err_reading_input), testing::ExitedWithCode(1),
              "TAV: TAV \\(Kiv Brannic\\) 2.31 internal error, aborting at tav/tav:509 in "
              "tav_set_error\n\nTAV: Please report this bug.\n");
  tav_file file{};
  // The code cannot be nested in itself either; the process exits on the code, so a zeroed file is
  // enough.
  EXPECT_EXIT(tav_set_input_error(&file, tav_err_reading_input), testing::ExitedWithCode(1),
              "tav/tav:535 in tav_set_input_error");
}

TEST(Perror, PrintsTheTextAndTheCurrentError) {
  tav_set_error(tav_err_truncated);
  testing::internal::CaptureStderr();
  tav_perror("prog");
  // An empty or null prefix drops the colon and space as well.
  tav_perror("");
  tav_perror(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "prog: file truncated\nfile truncated\nfile truncated\n");
}

std::string seen;

void recording_handler(const char* format, va_list args) {
  char text[200];
  std::vsnprintf(text, sizeof text, format, args);
  seen += text;
}

void recording_assert(const char* format, const char* version, const char* source, int line) {
  // The format is recorded unexpanded, so the test sees the arguments exactly as they were passed.
  seen += std::string(format) + "|" + version + "|" + source + "|" + std::to_string(line);
}

TEST(Handlers, ReplaceableAndChained) {
  seen.clear();
  tav_error_handler_fn previous = tav_install_error_handler(recording_handler);
  EXPECT_EQ(previous, error_handler_internal);
  _tav_report_error("%s-%d", "a", 7);
  EXPECT_EQ(seen, "a-7");
  // Installing returns the handler being replaced, so this line both checks the chain and restores
  // the default for later tests.
  EXPECT_EQ(tav_install_error_handler(previous), recording_handler);

  seen.clear();
  tav_assert_handler_fn previous_assert = tav_install_assert_handler(recording_assert);
  _tav_report_assertion("tav/hash", 438);
  EXPECT_EQ(seen, "TAV %s assertion fail %s:%d|(Kiv Brannic) 2.31|tav/hash|438");
  tav_install_assert_handler(previous_assert);
}

TEST(Handlers, DefaultAssertionReportGoesOn) {
  testing::internal::CaptureStderr();
  _tav_report_assertion("tav/linker", 12);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "TAV: TAV (Kiv Brannic) 2.31 assertion fail tav/linker:12\n");
}

TEST(FatalDeathTest, WithoutFunctionName) {
  // With a null function name the text stops after the number, without an "in" part.
  EXPECT_EXIT(_tav_fatal_internal_error("tav/reloc", 7, nullptr), testing::ExitedWithCode(1),
              "internal error, aborting at tav/reloc:7\n\n");
}

}  // namespace
