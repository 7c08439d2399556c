// Library error codes and their texts, the replaceable error and assertion
// handlers, and the internal-error exits.
#include "tav/base/tav.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "support/exit_cleanup.h"
#include "support/system_helpers.h"
#include "tav/base/held_messages.h"

namespace {

constexpr const char* tav_version_text = "(Kiv Brannic) 2.31";

// Indexed directly by tav_err_code, so the order must match the enum: code 8,
// tav_err_no_archive_index, picks the ninth text. Entry 20 is a printf format taking a path and a
// nested text, and the last entry stands in for codes past the range.
constexpr std::array<const char*, 22> error_texts = {
    "no error",
    "system call error",
    "invalid tav target",
    "file in wrong format",
    "archive object file in wrong format",
    "invalid operation",
    "memory exhausted",
    "no symbols",
    "archive has no index; run quilby to add one",
    "no more archived files",
    "malformed archive",
    "DSO missing from command line",
    "file format not recognized",
    "file format is ambiguous",
    "section has no contents",
    "nonrepresentable section on output",
    "symbol needs debug section which does not exist",
    "bad value",
    "file truncated",
    "file too big",
    "error reading %s: %s",
    "#<invalid error code>",
};

// Process-wide state with no locking. The nested code and file below count only while this holds
// tav_err_reading_input; tav_set_error leaves them untouched.
tav_err_code current_error = tav_err_none;
tav_err_code nested_input_error = tav_err_none;
// Borrowed, not owned: its path is read when the text is asked for, so the file must still exist
// then.
tav_file* input_error_file = nullptr;

// Passes the fixed arguments on as variadic ones, so assertions take the same route as ordinary
// errors, including an active hold.
void default_assertion_handler(const char* format, const char* version, const char* source,
                               int line) {
  _tav_report_error(format, version, source, line);
}

tav_error_handler_fn tav_error_handler = error_handler_internal;
tav_assert_handler_fn tav_assertion_handler = default_assertion_handler;

}  // namespace

const char* tav_program_name = nullptr;

void tav_set_error(tav_err_code code) {
  // Code 20 is refused here because it needs the file and nested code that only
  // tav_set_input_error stores.
  if (code >= tav_err_reading_input) _tav_fatal_internal_error("tav/tav", 509, "tav_set_error");
  current_error = code;
}

void tav_set_input_error(tav_file* file, tav_err_code nested) {
  // A nested code of 20 would make tav_error_text call itself without end.
  if (nested >= tav_err_reading_input)
    _tav_fatal_internal_error("tav/tav", 535, "tav_set_input_error");
  current_error = tav_err_reading_input;
  nested_input_error = nested;
  input_error_file = file;
}

tav_err_code tav_last_error() { return current_error; }

const char* tav_error_text(tav_err_code code) {
  // errno is read now, not when the error was stored, so a call made in between can change the
  // text.
  if (code == tav_err_os_call) return errno_text(errno);
  if (code == tav_err_reading_input) {
    const char* nested = tav_error_text(nested_input_error);
    if (input_error_file == nullptr || input_error_file->path == nullptr) return nested;
    // Valid until the next call for this code, as the platform's error texts are.
    static char* formatted = nullptr;
    const char* format = tav_tr(error_texts[tav_err_reading_input]);
    const char* path = input_error_file->path;
    // Measures without writing; the result excludes the terminator, hence the added 1.
    // Untranslated, "a.o" with "bad value" gives 28 characters and a 29-byte buffer.
    int length = std::snprintf(nullptr, 0, format, path, nested);
    if (length < 0) return nested;
    // Kept in a separate pointer because a failed realloc leaves the old block allocated and still
    // owned by `formatted`.
    char* text = static_cast<char*>(std::realloc(formatted, static_cast<size_t>(length) + 1));
    if (text == nullptr) return nested;
    formatted = text;
    std::snprintf(formatted, static_cast<size_t>(length) + 1, format, path, nested);
    return formatted;
  }
  // The enum is unsigned, so one upper bound is enough: 500 becomes 21, the invalid-code text.
  if (code > tav_err_code_out_of_range) code = tav_err_code_out_of_range;
  return tav_tr(error_texts[code]);
}

void tav_perror(const char* text) {
  // Puts buffered normal output ahead of the message when both streams share a destination.
  std::fflush(stdout);
  const char* error = tav_error_text(current_error);
  if (text == nullptr || *text == '\0')
    std::fprintf(stderr, "%s\n", error);
  else
    std::fprintf(stderr, "%s: %s\n", text, error);
  std::fflush(stderr);
}

void _tav_report_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // An active hold takes the message instead of the handler, so `args` is consumed just once.
  if (tav_message_hold* hold = tav_message_hold::active())
    hold->take(format, args);
  else
    tav_error_handler(format, args);
  va_end(args);
}

tav_error_handler_fn tav_install_error_handler(tav_error_handler_fn handler) {
  tav_error_handler_fn previous = tav_error_handler;
  // Stored unchecked and called directly, so it must not be null; the returned handler lets a
  // caller restore the earlier one.
  tav_error_handler = handler;
  return previous;
}

tav_assert_handler_fn tav_install_assert_handler(tav_assert_handler_fn handler) {
  tav_assert_handler_fn previous = tav_assertion_handler;
  tav_assertion_handler = handler;
  return previous;
}

void tav_set_message_program_name(const char* name) { tav_program_name = name; }

void _tav_report_assertion(const char* source, int line) {
  // Unlike an internal error, this returns to the caller if the installed handler does.
  tav_assertion_handler(tav_tr("TAV %s assertion fail %s:%d"), tav_version_text, source, line);
}

void _tav_fatal_internal_error(const char* source, int line, const char* function) {
  // Must precede the reports, which would go to a hold instead of the handler if one were still
  // active.
  tav_message_hold::release_all();
  if (function != nullptr)
    _tav_report_error(tav_tr("TAV %s internal error, aborting at %s:%d in %s\n"), tav_version_text,
                      source, line, function);
  else
    _tav_report_error(tav_tr("TAV %s internal error, aborting at %s:%d\n"), tav_version_text,
                      source, line);
  _tav_report_error(tav_tr("Please report this bug.\n"));
  // Leave no half-written output behind.
  exit_with_cleanups(1);
}
