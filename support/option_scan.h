// The option scanner: clusters of one-letter options, options with required
// or optional arguments, long options after "--" (or, in long-only mode,
// after a single '-') abbreviated to any unique prefix, "=value", and the
// "--" end marker.
//
// Short-option string: each character is an option; ':' after it means a
// required argument, "::" an optional one. On the first call a leading '-'
// returns non-options in order (result 1) and a leading '+' stops at the
// first non-option; otherwise non-options are moved behind the options,
// unless POSIXLY_CORRECT is set, which stops at the first one. A ':' at the
// start of the string (after that prefix) makes a missing argument return
// ':' instead of '?'.
#pragma once

// Argument kinds of a long option.
inline constexpr int optscan_no_argument = 0;
inline constexpr int optscan_required_argument = 1;
inline constexpr int optscan_optional_argument = 2;

// One row of a long-option table; a row with a null name ends the table.
struct long_option_desc {
  const char* name;   // without dashes
  int argument_kind;  // optscan_*_argument
  int* store_to;      // when set, `value` is stored there and 0 is returned
  int value;          // otherwise returned
};

// Index of the next element to scan; setting it to 0 starts afresh.
extern int optscan_index;
// Argument of the option just returned, or the non-option text (result 1).
extern char* optscan_argument;
// When nonzero the scanner prints its own messages to standard error.
extern int optscan_report_errors;
// The option character or long-option value behind the last error.
extern int optscan_bad_option;

// Results: an option character, a long option's value (or 0 when stored),
// 1 for a non-option in the in-order mode, '?' for an error, ':' for a
// missing argument (see above), -1 when no options are left; then
// `optscan_index` indexes the first non-option.
int optscan_short(int argc, char** argv, const char* short_options);
int optscan_long(int argc, char** argv, const char* short_options,
                 const long_option_desc* long_options, int* index_out);
int optscan_long_only(int argc, char** argv, const char* short_options,
                      const long_option_desc* long_options, int* index_out);
int optscan_core(int argc, char** argv, const char* short_options,
                 const long_option_desc* long_options, int* index_out, bool long_only);
