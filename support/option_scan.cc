/*
 * Scans a command line one result per call, keeping its place in file-level variables between
 * calls, so only one scan can be in progress at a time. The public entry points all go through one
 * core routine, which sets up on the first call or when the index is not positive. It then moves
 * to the next argument once the current one is used up, and hands the text to the long or the
 * short scanner. In permuting mode the argv array itself is reordered, and returned arguments
 * point into the caller's strings, so both must outlive the results.
 */
#include "support/option_scan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "support/host/host.h"

// Starts at 1 because argv[0] is the program name, which the error messages print.
int optscan_index = 1;
char* optscan_argument = nullptr;
int optscan_report_errors = 1;
int optscan_bad_option = '?';

namespace {

// Says what a non-option does to the scan: end it, be skipped and moved behind later options, or
// be handed back as a result of its own.
enum class scan_order { stop_at_non_option = 0, permute = 1, return_in_order = 2 };

// The rest of the current argument still to be scanned as options.
const char* optscan_next_char = nullptr;
// The half-open run [first, last) of non-options skipped so far.
int optscan_first_skipped = 1;
// An empty run has both ends equal. When this end lies below optscan_index, the elements between
// them are options scanned after the run.
int optscan_last_skipped = 1;
scan_order optscan_ordering = scan_order::permute;
bool optscan_initialised = false;
// Kept beyond setup because it also selects the wording of the unknown-option message in
// scan_short.
bool optscan_posix_env = false;

// A lone "-" counts as a non-option, since no option letter follows the dash.
bool is_non_option(const char* arg) { return arg[0] != '-' || arg[1] == '\0'; }

// The null test is needed because strchr also finds the terminating null, which would make the end
// of a cluster look like a known option.
bool has_short_option(const char* short_options, char c) {
  return c != '\0' && std::strchr(short_options, c) != nullptr;
}

// Moves the skipped non-options behind the options scanned since, each
// block keeping its order, by swapping the shorter block with the far end
// of the longer one.
void optscan_exchange(char** argv) {
  // With argv {prog, a, b, -x}, the run is [1, 3) and the index 4. The first pass swaps elements 1
  // and 3, giving -x b a; the second swaps 2 and 3, giving -x a b.
  int bottom = optscan_first_skipped;
  int middle = optscan_last_skipped;
  int top = optscan_index;
  while (top > middle && middle > bottom) {
    if (top - middle > middle - bottom) {
      int length = middle - bottom;
      for (int i = 0; i < length; ++i) std::swap(argv[bottom + i], argv[top - length + i]);
      top -= length;
    } else {
      int length = top - middle;
      for (int i = 0; i < length; ++i) std::swap(argv[bottom + i], argv[middle + i]);
      bottom += length;
    }
  }
  // The run moved up by the number of options that passed it; in the example above it becomes [2,
  // 4).
  optscan_first_skipped += optscan_index - optscan_last_skipped;
  optscan_last_skipped = optscan_index;
}

// Returns the option string without its ordering prefix. A positive index is kept, so a caller can
// begin the scan further along by setting it before the first call.
const char* initialise(const char* short_options) {
  if (optscan_index <= 0) optscan_index = 1;
  optscan_first_skipped = optscan_last_skipped = optscan_index;
  optscan_next_char = nullptr;
  optscan_posix_env = host_getenv("POSIXLY_CORRECT") != nullptr;
  if (short_options[0] == '-') {
    optscan_ordering = scan_order::return_in_order;
    ++short_options;
  } else if (short_options[0] == '+') {
    optscan_ordering = scan_order::stop_at_non_option;
    ++short_options;
  } else {
    optscan_ordering = optscan_posix_env ? scan_order::stop_at_non_option : scan_order::permute;
  }
  optscan_initialised = true;
  return short_options;
}

// The row of `long_options` that `name` (up to `length`) names: an exact
// match, else the only row it abbreviates. Null when none;
// `ambiguous` is set when several rows are abbreviated and none matches.
const long_option_desc* find_long_option(const long_option_desc* long_options, const char* name,
                                         size_t length, int* position, bool* ambiguous) {
  const long_option_desc* found = nullptr;
  *ambiguous = false;
  // The loop goes on after a second abbreviation because a later exact match still wins. With rows
  // "verbose", "version" and "ver", the name "ver" picks the last one, while "ve" is ambiguous.
  for (int i = 0; long_options[i].name; ++i) {
    const long_option_desc* row = &long_options[i];
    if (std::strncmp(row->name, name, length) != 0) continue;
    if (std::strlen(row->name) == length) {
      *position = i;
      *ambiguous = false;
      return row;
    }
    if (found == nullptr) {
      found = row;
      *position = i;
    } else {
      *ambiguous = true;
    }
  }
  return *ambiguous ? nullptr : found;
}

// Advances to the next argument when the current one is used up. Returns
// 0 when an option argument is ready in `optscan_next_char`, else the
// result of the call (-1 or 1).
int advance(int argc, char** argv, bool has_long_table) {
  // The caller may have moved the index backwards between calls; the run must not reach past it,
  // or the exchange would work with a negative distance.
  if (optscan_last_skipped > optscan_index) optscan_last_skipped = optscan_index;
  if (optscan_first_skipped > optscan_index) optscan_first_skipped = optscan_index;

  // Options scanned since the last run are first moved in front of it, so that the non-options
  // skipped next extend that run without a gap.
  if (optscan_ordering == scan_order::permute) {
    if (optscan_first_skipped != optscan_last_skipped && optscan_last_skipped != optscan_index)
      optscan_exchange(argv);
    else if (optscan_last_skipped != optscan_index)
      optscan_first_skipped = optscan_index;
    while (optscan_index < argc && is_non_option(argv[optscan_index])) ++optscan_index;
    optscan_last_skipped = optscan_index;
  }

  // Everything after "--" joins the run unexamined. With {prog, a, --, b}, the run [1, 2) is
  // exchanged with "--" and becomes [2, 3), then its end is set to 4, so the final index is 2, at
  // "a".
  if (optscan_index < argc && std::strcmp(argv[optscan_index], "--") == 0) {
    ++optscan_index;
    if (optscan_first_skipped != optscan_last_skipped && optscan_last_skipped != optscan_index)
      optscan_exchange(argv);
    else if (optscan_first_skipped == optscan_last_skipped)
      optscan_first_skipped = optscan_index;
    optscan_last_skipped = argc;
    optscan_index = argc;
  }

  if (optscan_index >= argc) {
    // Points the caller at the start of the skipped non-options, which now sit at the end of argv.
    if (optscan_first_skipped != optscan_last_skipped) optscan_index = optscan_first_skipped;
    return -1;
  }

  if (is_non_option(argv[optscan_index])) {
    if (optscan_ordering == scan_order::stop_at_non_option) return -1;
    optscan_argument = argv[optscan_index++];
    return 1;
  }

  const char* arg = argv[optscan_index];
  // The second dash is skipped only when there is a long-option table; otherwise it is left to be
  // scanned as a short option letter.
  optscan_next_char = arg + 1 + (has_long_table && arg[1] == '-' ? 1 : 0);
  return 0;
}

// A distinct ':' lets the caller tell a missing argument from an unknown option.
int missing_argument_result(const char* short_options) {
  return short_options[0] == ':' ? ':' : '?';
}

// Long-option scanning of the current argument. Returns the call's result,
// or -2 when the caller should scan the text as short options instead.
int scan_long(int argc, char** argv, const char* short_options,
              const long_option_desc* long_options, int* index_out, bool long_only) {
  const char* arg = argv[optscan_index];
  const char* name = optscan_next_char;
  const char* name_end = name;
  while (*name_end && *name_end != '=') ++name_end;
  int position = 0;
  bool ambiguous;
  const long_option_desc* row = find_long_option(
      long_options, name, static_cast<size_t>(name_end - name), &position, &ambiguous);
  if (ambiguous) {
    if (optscan_report_errors) std::fprintf(stderr, "%s: option `%s' is ambiguous\n", argv[0], arg);
    optscan_next_char = nullptr;
    ++optscan_index;
    optscan_bad_option = 0;
    return '?';
  }
  if (row) {
    // Moved first, so that the index already names the element that may serve as a separate
    // argument below.
    ++optscan_index;
    if (*name_end == '=') {
      if (row->argument_kind == optscan_no_argument) {
        if (optscan_report_errors) {
          if (arg[1] == '-')
            std::fprintf(stderr, "%s: option `--%s' doesn't allow an argument\n", argv[0],
                         row->name);
          else
            std::fprintf(stderr, "%s: option `%c%s' doesn't allow an argument\n", argv[0], arg[0],
                         row->name);
        }
        optscan_next_char = nullptr;
        optscan_bad_option = row->value;
        return '?';
      }
      // "--name=" yields an empty argument rather than a null one. An optional argument is taken
      // only in this form; without '=' the pointer stays null, as optscan_core cleared it.
      optscan_argument = const_cast<char*>(name_end + 1);
    } else if (row->argument_kind == optscan_required_argument) {
      if (optscan_index >= argc) {
        if (optscan_report_errors)
          std::fprintf(stderr, "%s: option `%s' requires an argument\n", argv[0], arg);
        optscan_next_char = nullptr;
        optscan_bad_option = row->value;
        return missing_argument_result(short_options);
      }
      optscan_argument = argv[optscan_index++];
    }
    optscan_next_char = nullptr;
    if (index_out) *index_out = position;
    if (row->store_to) {
      *row->store_to = row->value;
      return 0;
    }
    return row->value;
  }
  // Falling back to short options needs long-only mode, a single dash and a known first letter.
  // Neither the index nor the scan position has changed by then, so scan_short starts on the same
  // text.
  if (!long_only || arg[1] == '-' || !has_short_option(short_options, *optscan_next_char)) {
    if (optscan_report_errors) {
      if (arg[1] == '-')
        std::fprintf(stderr, "%s: unrecognized option `--%s'\n", argv[0], optscan_next_char);
      else
        std::fprintf(stderr, "%s: unrecognized option `%c%s'\n", argv[0], arg[0],
                     optscan_next_char);
    }
    optscan_next_char = "";
    ++optscan_index;
    optscan_bad_option = 0;
    return '?';
  }
  return -2;
}

// Handles one letter of a cluster per call.
int scan_short(int argc, char** argv, const char* short_options) {
  char c = *optscan_next_char++;
  const char* option_entry =
      has_short_option(short_options, c) ? std::strchr(short_options, c) : nullptr;
  // Done before any argument is looked for: after the last letter the index already names the next
  // element, while with text left it still names this one. For "o:", "-o file" therefore takes
  // argv[optscan_index], and "-ofile" takes the rest and then advances the index.
  if (*optscan_next_char == '\0') ++optscan_index;

  // A ':' in the option string is a marker, so the letter ':' is refused even though the lookup
  // finds it.
  if (option_entry == nullptr || c == ':') {
    if (optscan_report_errors)
      std::fprintf(stderr,
                   optscan_posix_env ? "%s: illegal option -- %c\n" : "%s: invalid option -- %c\n",
                   argv[0], c);
    optscan_bad_option = static_cast<unsigned char>(c);
    return '?';
  }
  // The unsigned conversion keeps a byte such as 0xFF from being returned as -1, which means the
  // end of the options.
  if (option_entry[1] != ':') return static_cast<unsigned char>(c);

  int result = static_cast<unsigned char>(c);
  if (option_entry[2] == ':') {
    // Optional argument: only when joined to the option.
    if (*optscan_next_char != '\0') {
      optscan_argument = const_cast<char*>(optscan_next_char);
      ++optscan_index;
    } else {
      optscan_argument = nullptr;
    }
  } else if (*optscan_next_char != '\0') {
    optscan_argument = const_cast<char*>(optscan_next_char);
    ++optscan_index;
  } else if (optscan_index >= argc) {
    if (optscan_report_errors)
      std::fprintf(stderr, "%s: option requires an argument -- %c\n", argv[0], c);
    optscan_bad_option = static_cast<unsigned char>(c);
    result = missing_argument_result(short_options);
  } else {
    optscan_argument = argv[optscan_index++];
  }
  // The option took the rest of the cluster or a whole element, so the next call must move on to a
  // new argument.
  optscan_next_char = nullptr;
  return result;
}

}  // namespace

int optscan_core(int argc, char** argv, const char* short_options,
                 const long_option_desc* long_options, int* index_out, bool long_only) {
  optscan_argument = nullptr;
  if (argc < 1) return -1;
  // Must precede the range check below, which relies on a positive index.
  if (optscan_index <= 0 || !optscan_initialised) short_options = initialise(short_options);
  // A caller that moved the index past the end drops the rest of a cluster.
  if (optscan_index >= argc) optscan_next_char = nullptr;

  if (optscan_next_char == nullptr || *optscan_next_char == '\0') {
    int result = advance(argc, argv, long_options != nullptr);
    if (result != 0) return result;
  }

  // The argument the rest of a cluster belongs to (unless the caller moved the
  // index under it: then only the short scan below looks at the cluster).
  const char* arg = argv[optscan_index];
  bool option_text = arg[0] == '-' && arg[1] != '\0';
  // In long-only mode "-v" goes straight to the short scan if 'v' is a short option, whereas "-vx"
  // is tried as a long name first.
  if (long_options && option_text &&
      (arg[1] == '-' ||
       (long_only && (arg[2] != '\0' || !has_short_option(short_options, arg[1]))))) {
    int result = scan_long(argc, argv, short_options, long_options, index_out, long_only);
    if (result != -2) return result;
  }
  return scan_short(argc, argv, short_options);
}

// Without a long-option table every option goes to scan_short.
int optscan_short(int argc, char** argv, const char* short_options) {
  return optscan_core(argc, argv, short_options, nullptr, nullptr, false);
}

int optscan_long(int argc, char** argv, const char* short_options,
                 const long_option_desc* long_options, int* index_out) {
  return optscan_core(argc, argv, short_options, long_options, index_out, false);
}

// Differs from optscan_long only in also trying text after a single dash as a long name.
int optscan_long_only(int argc, char** argv, const char* short_options,
                      const long_option_desc* long_options, int* index_out) {
  return optscan_core(argc, argv, short_options, long_options, index_out, true);
}
