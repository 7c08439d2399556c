/*
 * Turns the command line into link settings and a queue of inputs and scripts. parse_command_line
 * rewrites a few arguments, builds the scanner's tables, then scans: the main long options first,
 * the two-dash ones if that fails. The emulation may take each code before the four option groups
 * are tried in turn. Options act as they are read, so their order matters: input flags, for one,
 * change between one queued input and the next. What depends on the whole line waits in
 * parse_state, link_opts or link_ctx until after_the_options settles it.
 */
#include "zek/zekoptions.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "demangle/demangle.h"
#include "support/char_class.h"
#include "support/checked_alloc.h"
#include "support/exit_cleanup.h"
#include "support/host/host.h"
#include "support/option_scan.h"
#include "zek/plugin.h"
#include "zek/zekctx.h"
#include "zek/zekdriver.h"
#include "zek/zekemul.h"
#include "zek/zekeval.h"
#include "zek/zekexp.h"
#include "zek/zekfile.h"
#include "zek/zekgram.h"
#include "zek/zekinput.h"
#include "zek/zeklayout.h"
#include "zek/zeklang.h"
#include "zek/zeklex.h"
#include "zek/zekmisc.h"
#include "zek/zeknotify.h"
#include "zek/zekopttable.h"
#include "zek/zekpool.h"
#include "zek/zekversion.h"
#include "zek/zekwild.h"


namespace {

// The "--push-state" stack, newest first.
struct input_flags_node {
  // The whole set of input flags, so that popping restores them together, whichever were changed
  // in between.
  uint16_t saved;
  input_flags_node* next;
};
// Null when nothing is pushed; "--pop-state" is then a fatal error.
input_flags_node* input_flags_stack;

// What the scanner is given: the short-option string and the two long-option
// arrays (null-ended), built when parsing starts and open to the emulation's
// additions, which may reallocate them.
struct scanner_inputs {
  // These three are heap blocks owned by this struct; build_scanner_inputs frees them before
  // making new ones, so a replacement must come from the same allocator.
  char* short_options = nullptr;
  long_option_desc* main_options = nullptr;
  long_option_desc* second_options = nullptr;
  int table_main_count = 0;  // the main rows that come from the option table
};
scanner_inputs scanner;

// State of one parse.
struct parse_state {
  int argc;
  char** argv;
  // Raised by "(" and lowered by ")"; groups still open after the last option are closed then.
  int open_groups = 0;
  // The last "-Y" wins, since its directories are added only after all options are read.
  const char* y_path = nullptr;
  // What "report" means for unresolved symbols, error or warn. It is used by the options that ask
  // for reporting and, at the end, for policies nobody chose.
  unresolved_policy report_method = unresolved_policy::error;
  int defsym_count = 0;
  int scanned_at = 0;  // the index of the argument the last code came from
};

[[noreturn]] void usage_hint() {
  report_error(zek_tr("%F%P: use the --help option for usage information\n"));
  exit_with_cleanups(1);  // not reached: %F ends the run
}

// An unsigned number written in `base`, or with base 0 in the base its
// prefix gives ("0x" hexadecimal, "0" octal, else decimal). Returns where
// reading stopped; a digit that would overflow stops it, so the caller sees
// trailing text.
const char* read_unsigned(const char* text, int base, uint64_t* value) {
  // Turns text into a number digit by digit and returns the stopping place, by which whole_number
  // tells "12" from "12abc" while leading_number takes 12 from both.
  const char* p = text;
  // The prefix is skipped only when a hexadecimal digit follows it. A bare "0x" therefore reads as
  // 0 and stops at the 'x', which the strict callers refuse.
  if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
      char_class::is_xdigit(static_cast<unsigned char>(p[2]))) {
    base = 16;
    p += 2;
  } else if (base == 0) {
    base = p[0] == '0' ? 8 : 10;
  }
  uint64_t v = 0;
  for (;; ++p) {
    // One digit reader serves all bases; the second test ends the number at a digit too large for
    // the base. "089" is octal, so it gives 0 and stops at the '8'.
    int digit = char_class::hex_value(static_cast<unsigned char>(*p));
    if (digit < 0 || digit >= base) break;
    // Tested before multiplying, because the product would wrap. In decimal 18446744073709551615
    // still fits; with a final 6 the limit is 1844674407370955160, the value so far ends in 161,
    // and reading stops before the 6.
    if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(digit)) /
                static_cast<uint64_t>(base)) {
      break;
    }
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  *value = v;
  return p;
}

// A number with its base prefix that must use up the text.
uint64_t whole_number(const char* text) {
  uint64_t value;
  // Empty text passes as 0, so callers that need a number must test for it themselves.
  if (*read_unsigned(text, 0, &value) != '\0') {
    report_error(zek_tr("%F%P: invalid number `%s'\n"), text);
  }
  return value;
}

// A number with its base prefix; what follows it is ignored.
uint64_t leading_number(const char* text) {
  uint64_t value;
  // "12abc" gives 12, and text without a leading digit gives 0.
  read_unsigned(text, 0, &value);
  return value;
}

// The "0x" may be present or not: "400000" and "0x400000" give the same address.
uint64_t whole_hex_number(const char* text) {
  uint64_t value;
  if (*read_unsigned(text, 16, &value) != '\0') {
    report_error(zek_tr("%F%P: invalid hex number `%s'\n"), text);
  }
  return value;
}

// Clamps where a cast would wrap: 0x100000000 becomes 0xffffffff, not 0.
uint32_t saturated_u32(uint64_t value) {
  return value > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                       : static_cast<uint32_t>(value);
}

// The same clamp for int, so that a huge count stays a large positive number and does not turn
// negative.
int saturated_int(uint64_t value) {
  return value > static_cast<uint64_t>(std::numeric_limits<int>::max())
             ? std::numeric_limits<int>::max()
             : static_cast<int>(value);
}

// Looks the name up as set_segment_start stores it, without the leading dot: "text", not ".text".
segment_start_entry* segment_start_find(const char* name) {
  for (segment_start_entry* e = segment_start_list; e != nullptr; e = e->next) {
    if (std::strcmp(e->name, name) == 0) return e;
  }
  return nullptr;
}

void set_input_flag(uint16_t flag, bool on) {
  if (on) {
    link_opts.input_flags |= flag;
  } else {
    // The ~ is computed as an int, so the cast brings the mask back to the 16 bits of the flags.
    link_opts.input_flags &= static_cast<uint16_t>(~flag);
  }
}

// The arguments in place: "-G" without a number after it means "--shared";
// "-lNAME" becomes "--library=NAME" so that it is never read as a cluster
// of letters.
void prepass(int argc, char** argv, bool owns_texts) {
  if (argc < 2) return;
  for (int i = 1; i < argc; ++i) {
    char* text;
    // "-G 8" is left alone, while "-G foo.o" or a final "-G" becomes "--shared". Only the first
    // character of the next argument is looked at. "-G8" is a different word and stays as it is.
    if (std::strcmp(argv[i], "-G") == 0 &&
        (i + 1 >= argc || !char_class::is_digit(static_cast<unsigned char>(argv[i + 1][0])))) {
      text = layout_strdup("--shared");
    } else if (argv[i][0] == '-' && argv[i][1] == 'l' && argv[i][2] != '\0') {
      size_t length = std::strlen(argv[i]);
      // The new prefix has 10 characters in place of 2, so length + 9 would do: "-lm" becomes
      // "--library=m", 11 characters and the terminator, in a block of 23.
      text = static_cast<char*>(layout_alloc(length + 20));
      std::strcpy(text, "--library=");
      std::strcat(text, argv[i] + 2);
    } else {
      continue;
    }
    // Freed only after the copy above has read it. With owns_texts set, each argument must be a
    // heap block; the replacements come from the layout pool and must not be freed.
    if (owns_texts) std::free(argv[i]);
    argv[i] = text;
  }
}

// Copies the table rows of one dash style into a heap array in two passes. Both passes must use
// the same test, or the array would be too small for what is copied. Rows with an empty long name
// are left out.
long_option_desc* long_array(bool exactly_two, int* count) {
  int n = 0;
  for (const option_row& row : option_table) {
    if (row.option.name[0] != '\0' && (row.dashes == dash_style::exactly_two) == exactly_two) ++n;
  }
  auto* array = static_cast<long_option_desc*>(
      checked_malloc(sizeof(long_option_desc) * static_cast<size_t>(n + 1)));
  int k = 0;
  for (const option_row& row : option_table) {
    if (row.option.name[0] != '\0' && (row.dashes == dash_style::exactly_two) == exactly_two) {
      array[k++] = row.option;
    }
  }
  // The null name ends the array for the scanner, and for the walk over the emulation's options in
  // refuse_argument. It is not part of the count.
  array[k] = long_option_desc{nullptr, 0, nullptr, 0};
  *count = n;
  return array;
}

// Starts from fresh copies of the table on each call, so that additions made for an earlier parse
// do not pile up.
void build_scanner_inputs() {
  std::free(scanner.short_options);
  std::free(scanner.main_options);
  std::free(scanner.second_options);
  scanner.short_options = checked_strdup(table_short_options.data());
  int main_count = 0;
  int second_count = 0;
  scanner.main_options = long_array(false, &main_count);
  scanner.second_options = long_array(true, &second_count);
  // Taken before the emulation adds its own rows, so it marks where those begin in main_options.
  scanner.table_main_count = main_count;
  // Gets the addresses of the pointers along with the counts, because adding options may move the
  // arrays.
  emu_register_options(static_cast<int>(std::strlen(scanner.short_options)),
                       &scanner.short_options, main_count, &scanner.main_options, second_count,
                       &scanner.second_options);
}

// Both scans refused the argument: say whether an option of that name lacks
// its argument, or that no option has that name.
[[noreturn]] void refuse_argument(const char* arg) {
  for (size_t i = option_row_count; i-- > 0;) {
    const option_row& row = option_table[i];
    if (row.option.argument_kind != required_arg || row.option.name[0] == '\0') continue;
    // The prefix test compares only as many characters as the row demands: with one dash, "-foo"
    // matches a row named "foo"; in the other styles "--foo" is needed.
    size_t dashes = row.dashes == dash_style::one ? 1 : 2;
    if (std::strncmp(arg, "--", dashes) == 0 && std::strcmp(arg + dashes, row.option.name) == 0) {
      report_error(zek_tr("%P: %s: missing argument\n"), arg);
      usage_hint();
    }
  }
  // The emulation's long options follow the table's rows.
  for (const long_option_desc* o = scanner.main_options + scanner.table_main_count;
       o->name != nullptr; ++o) {
    if (o->argument_kind != required_arg) continue;
    // The emulation's entries carry no dash style, so both "-name" and "--name" are matched.
    const char* name = arg[0] == '-' && arg[1] == '-' ? arg + 2 : arg + 1;
    if (arg[0] == '-' && std::strcmp(name, o->name) == 0) {
      report_error(zek_tr("%P: %s: missing argument\n"), arg);
      usage_hint();
    }
  }
  // Reached when no option that needs an argument has this exact name, so the name itself must be
  // the trouble.
  report_error(zek_tr("%P: unrecognized option '%s'\n"), arg);
  usage_hint();
}

// Reads a script file named on the command line as the given kind of input.
// The sysroot mark of the script does not outlive it.
void parse_script_file(const char* name, int kind) {
  uint16_t sysrooted = link_opts.input_flags & input_sysrooted;
  file_open_command_file(name);
  // script_parse takes no argument and goes by this variable, so the kind must be set before the
  // call.
  parser_input_kind = kind;
  script_parse();
  set_input_flag(input_sysrooted, sysrooted != 0);
}

// A script that does not become the script of the link: its stream is
// closed after the parse and the recorded script handles stay as they were.
void parse_side_script(const char* name, int kind) {
  FILE* user = user_script_handle;
  FILE* previous = previous_script_handle;
  parse_script_file(name, kind);
  // Closes only a stream opened by this call. If the handle is still the saved one, it belongs to
  // an outer script that goes on being used.
  if (user_script_handle != nullptr && user_script_handle != user) {
    std::fclose(user_script_handle);
  }
  user_script_handle = user;
  previous_script_handle = previous;
}

// A list in use gives kind 2 but never lowers kind 1, which "--dynamic-list-data" sets. It also
// cancels an earlier "-Bsymbolic" (request 1), while "-Bsymbolic-functions" (request 2) stays.
void dynamic_list_given() {
  if (link_opts.dynamic_list_kind != 1) link_opts.dynamic_list_kind = 2;
  if (link_opts.symbolic_request == 1) link_opts.symbolic_request = 0;
}

// Two paths with the run-path separator between them.
const char* joined(const char* first, const char* second) {
  std::string text = first;
  text += link_opts.rpath_separator;
  text += second;
  // Copied into the layout pool, since the local string is gone after the return.
  return layout_strdup(text);
}

// Compares whole elements, not substrings: with ':' as separator, "/usr/lib" is not found in
// "/usr/lib64:/opt". The last element has no separator after it, and substr then takes all that is
// left.
bool rpath_has_element(const char* rpath, std::string_view element) {
  std::string_view rest = rpath;
  for (;;) {
    size_t end = rest.find(link_opts.rpath_separator);
    if (rest.substr(0, end) == element) return true;
    if (end == std::string_view::npos) return false;
    rest.remove_prefix(end + 1);
  }
}

void add_rpath(const char* path) {
  if (link_opts.rpath == nullptr || link_opts.rpath[0] == '\0') {
    // The first path is kept by pointer, not copied, so the argument's text must live as long as
    // the setting.
    link_opts.rpath = path;
    return;
  }
  // A path already in the list is dropped, so the first mention decides its position.
  if (rpath_has_element(link_opts.rpath, path)) return;
  link_opts.rpath = joined(link_opts.rpath, path);
}

// The "-r" letter at the start of a one-dash word whose rest is still to
// be scanned ("-rfoo") is no option of its own.
void refuse_letter_word(const parse_state& st, char letter) {
  // An index that has not moved means the scanner is still inside the word. After the 'r' of
  // "-rfoo" it stays put and the word is refused; after a plain "-r" it has gone on to the next
  // argument.
  if (optscan_index != st.scanned_at || st.scanned_at >= st.argc) return;
  const char* word = st.argv[st.scanned_at];
  if (word[0] == '-' && word[1] == letter && word[2] != '\0') {
    report_error(zek_tr("%F%P: unrecognised option: %s\n"), word);
  }
}

// -r, -Ur and --task-link: a shared or position-independent output cannot
// also be relocatable.
void make_relocatable(bool build_constructors) {
  // Catches "-shared -r"; the opposite order is caught in shared_option and pie_option, so the two
  // kinds cannot be combined either way round.
  if (link_is_pic(link_ctx)) {
    report_error(zek_tr("%F%P: -r and %s may not be used together\n"),
                 link_is_shared(link_ctx) ? "-shared" : "-pie");
  }
  set_input_flag(input_dynamic, false);
  // True for "-Ur" and "--task-link", false for "-r" and "-i". Without it set_entry_added and
  // ctor_dtor_entry add no elements.
  link_opts.build_constructors = build_constructors;
  link_opts.demand_paged = false;
  link_opts.text_read_only = false;
  link_ctx.output_kind = link_output_kind::relocatable;
}

// Switches between warning and error for policies already chosen as well as later ones: after
// "--no-undefined", "--warn-unresolved-symbols" turns the error into a warning. Policies that
// ignore, or are not chosen yet, are left alone.
void set_unresolved_method(parse_state& st, unresolved_policy method) {
  unresolved_policy from = method == unresolved_policy::warn ? unresolved_policy::error
                                                             : unresolved_policy::warn;
  st.report_method = method;
  if (link_ctx.unresolved_in_objects == from) link_ctx.unresolved_in_objects = method;
  if (link_ctx.unresolved_in_shared_libs == from) link_ctx.unresolved_in_shared_libs = method;
}

// Each keyword sets both policies, so an earlier choice for either is replaced. Where reporting is
// asked for, the current method is taken, and set_unresolved_method still converts it if the
// method changes later.
void set_unresolved_symbols(const parse_state& st, const char* how) {
  unresolved_policy objects;
  unresolved_policy shared;
  std::string_view text = how;
  if (text == "ignore-all") {
    objects = shared = unresolved_policy::ignore;
  } else if (text == "report-all") {
    objects = shared = st.report_method;
  } else if (text == "ignore-in-object-files") {
    objects = unresolved_policy::ignore;
    shared = st.report_method;
  } else if (text == "ignore-in-shared-libs") {
    objects = st.report_method;
    shared = unresolved_policy::ignore;
  } else {
    report_error(zek_tr("%F%P: bad --unresolved-symbols option: %s\n"), how);
    // Nothing was chosen on this path, so the two locals must not be stored.
    return;
  }
  link_ctx.unresolved_in_objects = objects;
  link_ctx.unresolved_in_shared_libs = shared;
}

// Splits ".foo=1000" at the first '=' into the section name and an address that is always
// hexadecimal, here 0x1000.
void section_start_option(const char* arg) {
  const char* equals = std::strchr(arg, '=');
  if (equals == nullptr) {
    report_error(zek_tr("%F%P: invalid argument to option \"--section-start\"\n"));
  }
  // Both sides must be present. Without this test ".foo=" would put the section at 0, because
  // whole_hex_number accepts empty text.
  if (equals == arg || equals[1] == '\0') {
    report_error(zek_tr("%F%P: missing argument(s) to option \"--section-start\"\n"));
  }
  uint64_t address = whole_hex_number(equals + 1);
  // Only the part before '=' is the name, so it needs a terminated copy. No segment entry goes
  // with it, unlike the starts set through set_segment_start.
  const char* name = layout_strdup(std::string_view(arg, static_cast<size_t>(equals - arg)));
  lang_add_section_start(name, xpr_make_int(address), nullptr);
}

void verbose_option(const char* value) {
  print_version(1);
  link_opts.version_printed = true;
  link_opts.verbose = true;
  link_opts.overflow_cutoff = -2;
  // "--verbose=2" turns the plugin symbol report on and "--verbose=1" turns it off; without a
  // value the setting stays as it was.
  if (value != nullptr) link_opts.report_plugin_symbols = whole_number(value) > 1;
}

// An empty name cannot replace a real one. If no real name came before, the empty one is stored
// and after_the_options drops it, unless a later option gives a proper name.
void soname_option(const char* name) {
  if (name[0] == '\0' && link_opts.soname != nullptr && link_opts.soname[0] != '\0') {
    report_error(zek_tr("%P: SONAME must not be empty string; keeping previous one\n"));
    return;
  }
  link_opts.soname = name;
}

// "-R" has two meanings, told apart by the file system: an existing path that is no directory is
// read for its symbols only, while a directory or a path that cannot be examined joins the run
// path.
void just_symbols_option(const char* path) {
  host_file_status status;
  if (host_stat(path, &status) != 0 || host_is_directory(status)) {
    add_rpath(path);
  } else {
    lang_queue_input_file(path, INPUT_SYMS_ONLY, nullptr);
  }
}

void library_control_option(const char* keyword) {
  std::string_view k = keyword;
  if (k == "archive") {
    set_input_flag(input_dynamic, false);
  } else if (k == "shared" || k == "default") {
    set_input_flag(input_dynamic, true);
  } else {
    report_error(zek_tr("%F%P: unrecognized -a option `%s'\n"), keyword);
  }
}

// The four known keywords are accepted without any effect; only an unknown one stops the run.
void assert_option(const char* keyword) {
  std::string_view k = keyword;
  if (k != "definitions" && k != "nodefinitions" && k != "nosymbolic" && k != "pure-text") {
    report_error(zek_tr("%F%P: unrecognized -assert option `%s'\n"), keyword);
  }
}

void sort_common_option(const char* value) {
  // The bare option means descending order.
  if (value == nullptr || std::strcmp(value, "descending") == 0) {
    link_opts.sort_common = 2;
  } else if (std::strcmp(value, "ascending") == 0) {
    link_opts.sort_common = 1;
  } else {
    report_error(zek_tr("%F%P: invalid common section sorting option: %s\n"), value);
  }
}

void sort_section_option(const char* value) {
  if (std::strcmp(value, "name") == 0) {
    link_opts.sort_section = 1;
  } else if (std::strcmp(value, "alignment") == 0) {
    link_opts.sort_section = 2;
  } else {
    report_error(zek_tr("%F%P: invalid section sorting option: %s\n"), value);
  }
}

void orphan_handling_option(const char* value) {
  // The position of a word is its orphan_mode value, "place" being 0, so this order has to match
  // the enumeration.
  constexpr std::string_view modes[] = {"place", "discard", "warn", "error"};
  for (size_t i = 0; i < std::size(modes); ++i) {
    if (char_class::equal_ignoring_case(value, modes[i])) {
      link_opts.orphan_handling = static_cast<orphan_mode>(i);
      return;
    }
  }
  report_error(zek_tr("%F%P: invalid argument to option \"--orphan-handling\"\n"));
}

void hash_size_option(const char* value) {
  // A missing value, zero and text without a leading number all end up as 0 and are refused alike;
  // "4096k" is taken as 4096.
  uint64_t size = value != nullptr ? leading_number(value) : 0;
  if (size == 0) {
    report_error(zek_tr("%X%P: --hash-size needs a numeric argument\n"));
  } else {
    link_opts.hash_table_size = saturated_u32(size);
  }
}

// Puts back the flags saved by the latest push and frees its node. The fatal error on an empty
// stack does not return, so the node below is never null.
void pop_state() {
  input_flags_node* node = input_flags_stack;
  if (node == nullptr) report_error(zek_tr("%F%P: no state pushed before popping\n"));
  link_opts.input_flags = node->saved;
  input_flags_stack = node->next;
  delete node;
}

// Feeds the option's text to the script parser as if it were a file. The text has to be pushed
// before the parse starts, and the count, 1 for the first "--defsym", tells one such input from
// another.
void defsym_option(parse_state& st, const char* text) {
  lex_push_string(text, "--defsym", ++st.defsym_count);
  parser_input_kind = PARSE_DEFSYM;
  script_parse();
}

// With no sysroot set it prints nothing, not even an empty line, and still ends with success.
[[noreturn]] void print_sysroot() {
  if (link_opts.sysroot[0] != '\0') std::printf("%s\n", link_opts.sysroot);
  exit_with_cleanups(0);
}

// The effects of options on inputs, libraries and scripts; false when the
// code is none of them.
bool input_option(parse_state& st, int code, const char* arg) {
  switch (code) {
    case opt_non_option: lang_queue_input_file(arg, INPUT_FILE, nullptr); return true;
    case 'l': lang_queue_input_file(arg, INPUT_LIB, nullptr); return true;
    case 'L': file_add_library_dir(arg, true); return true;
    case 'R': just_symbols_option(arg); return true;
    case '(':
      lang_open_group();
      ++st.open_groups;
      return true;
    case ')':
      // Closing without an open group is fatal; the reverse, a group left open, is tolerated and
      // closed at the end.
      if (st.open_groups == 0) {
        report_error(zek_tr("%F%P: group ended before it began (--help for usage)\n"));
      }
      lang_close_group();
      --st.open_groups;
      return true;
    case 'b': lang_add_target_stmt(arg); return true;
    case 'A': file_add_arch(arg); return true;
    case 'Y':
      // A leading "P," is dropped: "P,/lib;/usr/lib" leaves "/lib;/usr/lib" for split_y_path.
      st.y_path = std::strncmp(arg, "P,", 2) == 0 ? arg + 2 : arg;
      return true;
    case opt_nostdlib: link_opts.nostdlib = true; return true;
    case opt_bdynamic: set_input_flag(input_dynamic, true); return true;
    case opt_bstatic: set_input_flag(input_dynamic, false); return true;
    case 'a': library_control_option(arg); return true;
    case opt_as_needed: set_input_flag(input_as_needed, true); return true;
    case opt_no_as_needed: set_input_flag(input_as_needed, false); return true;
    case opt_add_needed: set_input_flag(input_add_needed, true); return true;
    case opt_no_add_needed: set_input_flag(input_add_needed, false); return true;
    case opt_whole_archive: set_input_flag(input_whole_archive, true); return true;
    case opt_no_whole_archive: set_input_flag(input_whole_archive, false); return true;
    case opt_push_state:
      // The current flags are saved but also stay in force, so options after the push change only
      // what they name.
      input_flags_stack = new input_flags_node{link_opts.input_flags, input_flags_stack};
      return true;
    case opt_pop_state: pop_state(); return true;
    // Goes through parse_script_file, so the script's stream stays recorded as the link's own,
    // unlike a version script or dynamic list.
    case 'T': parse_script_file(arg, PARSE_SCRIPT); return true;
    case opt_default_script: link_opts.default_script_name = arg; return true;
    case 'c': parse_script_file(arg, PARSE_MRI_SCRIPT); return true;
    case opt_version_script: parse_side_script(arg, PARSE_VERSION_SCRIPT); return true;
    case opt_dynamic_list:
      parse_side_script(arg, PARSE_DYNAMIC_LIST);
      dynamic_list_given();
      return true;
    case opt_dynamic_list_cpp_new:
      dynamic_list_cpp_new();
      dynamic_list_given();
      return true;
    case opt_dynamic_list_cpp_typeinfo:
      dynamic_list_cpp_typeinfo();
      dynamic_list_given();
      return true;
    case opt_dynamic_list_data:
      // Set outright, whereas dynamic_list_given leaves a 1 alone, so combining this with another
      // dynamic list ends at 1 in either order.
      link_opts.dynamic_list_kind = 1;
      if (link_opts.symbolic_request == 1) link_opts.symbolic_request = 0;
      return true;
    case opt_defsym: defsym_option(st, arg); return true;
    case opt_plugin: load_plugin(arg); return true;
    case opt_plugin_opt:
      if (add_plugin_option(arg) != 0) report_error(zek_tr("%F%P: bad -plugin-opt option\n"));
      return true;
    default: return false;
  }
}

void shared_option() {
  if (!link_opts.dynamic_link_allowed) report_error(zek_tr("%F%P: -shared not supported\n"));
  if (link_is_relocatable(link_ctx)) {
    report_error(zek_tr("%F%P: -r and %s may not be used together\n"), "-shared");
  }
  link_ctx.output_kind = link_output_kind::shared;
  // A shared library may leave symbols for later, so policies not chosen yet become "ignore". An
  // explicit choice made earlier stands, and a later option can still override this default.
  if (link_ctx.unresolved_in_objects == unresolved_policy::not_chosen) {
    link_ctx.unresolved_in_objects = unresolved_policy::ignore;
  }
  if (link_ctx.unresolved_in_shared_libs == unresolved_policy::not_chosen) {
    link_ctx.unresolved_in_shared_libs = unresolved_policy::ignore;
  }
}

void pie_option() {
  if (!link_opts.dynamic_link_allowed) report_error(zek_tr("%F%P: -pie not supported\n"));
  if (link_is_relocatable(link_ctx)) {
    report_error(zek_tr("%F%P: -r and %s may not be used together\n"), "-pie");
  }
  // The unresolved policies are not touched here, so those not chosen get the report method at the
  // end, as for a plain executable.
  link_ctx.output_kind = link_output_kind::pie;
}

void relocatable_option(const parse_state& st, int letter) {
  // Comes first so that a mistyped word is reported as such, before the output kind changes or a
  // clash with "-shared" is raised.
  refuse_letter_word(st, static_cast<char>(letter));
  make_relocatable(false);
}

// Options on the kind and layout of the output.
bool output_option(const parse_state& st, int code, const char* arg) {
  switch (code) {
    case 'o': lang_set_output_name(arg, false); return true;
    case opt_oformat: lang_set_output_format(arg, nullptr, nullptr, false); return true;
    case 'r':
    case 'i': relocatable_option(st, code); return true;
    // "--task-link" is "-Ur" with one more flag, hence the fall into the next case.
    case opt_task_link: link_ctx.task_link = 1; [[fallthrough]];
    case opt_ur: make_relocatable(true); return true;
    case opt_shared: shared_option(); return true;
    case opt_pie: pie_option(); return true;
    // "-n" only gives up demand paging, while "-N" also gives up read-only text. "--no-omagic"
    // brings both back but does not undo the switch to static inputs.
    case 'n':
      set_input_flag(input_dynamic, false);
      link_opts.demand_paged = false;
      return true;
    case 'N':
      set_input_flag(input_dynamic, false);
      link_opts.text_read_only = false;
      link_opts.demand_paged = false;
      return true;
    case opt_no_omagic:
      link_opts.text_read_only = true;
      link_opts.demand_paged = true;
      return true;
    case 'e': lang_set_entry(arg, true); return true;
    case 'u': lang_add_undef(arg, true); return true;
    case opt_require_defined: lang_add_required(arg); return true;
    // These names carry the leading dot, which set_segment_start strips to get the segment's name.
    case opt_tbss: set_segment_start(".bss", arg); return true;
    case opt_tdata: set_segment_start(".data", arg); return true;
    case opt_ttext: set_segment_start(".text", arg); return true;
    case opt_ttext_segment: set_segment_start(".text-segment", arg); return true;
    case opt_trodata_segment: set_segment_start(".rodata-segment", arg); return true;
    case opt_tldata_segment: set_segment_start(".ldata-segment", arg); return true;
    case opt_section_start: section_start_option(arg); return true;
    case 'q': link_ctx.emit_relocs = 1; return true;
    case 's': link_ctx.strip = strip_mode::all; return true;
    case 'S': link_ctx.strip = strip_mode::debugging; return true;
    case opt_strip_discarded: link_ctx.strip_discarded = 1; return true;
    case opt_no_strip_discarded: link_ctx.strip_discarded = 0; return true;
    case 'x': link_ctx.discard = discard_mode::all_locals; return true;
    case 'X': link_ctx.discard = discard_mode::temporaries; return true;
    case opt_discard_none: link_ctx.discard = discard_mode::none; return true;
    case opt_retain_symbols_file: read_retain_file(arg); return true;
    case opt_gc_sections: link_ctx.gc_sections = 1; return true;
    case opt_no_gc_sections: link_ctx.gc_sections = 0; return true;
    case opt_gc_keep_exported: link_ctx.gc_keep_exported = 1; return true;
    case opt_print_gc_sections: link_ctx.print_gc_sections = 1; return true;
    case opt_no_print_gc_sections: link_ctx.print_gc_sections = 0; return true;
    case opt_relax: link_ctx.relax = relax_asked; return true;
    case opt_no_relax: link_ctx.relax = relax_off; return true;
    // The level is reduced to on or off: "-O1" and "-O2" are the same, "-O0" switches it off.
    case 'O': link_ctx.optimize = leading_number(arg) != 0; return true;
    case opt_sort_common: sort_common_option(arg); return true;
    case opt_sort_section: sort_section_option(arg); return true;
    case opt_unique:
      // With a pattern only matching sections are affected; the bare option sets the flag for
      // orphans in general.
      if (arg != nullptr) {
        unique_add_pattern(arg);
      } else {
        link_opts.unique_orphans = true;
      }
      return true;
    case opt_orphan_handling: orphan_handling_option(arg); return true;
    case opt_split_by_file:
      // Without a value the limit is 1 here and 32768 for "--split-by-reloc", which is also
      // clamped to 32 bits.
      link_opts.split_by_file = arg != nullptr ? leading_number(arg) : 1;
      return true;
    case opt_split_by_reloc:
      link_opts.split_by_reloc = arg != nullptr ? saturated_u32(leading_number(arg)) : 32768;
      return true;
    case opt_force_group_allocation: link_opts.force_group_alloc = true; return true;
    case 'd': link_opts.force_common_alloc = true; return true;
    case opt_no_define_common: link_ctx.no_define_common = 1; return true;
    case opt_check_sections: link_opts.check_sections = 1; return true;
    case opt_no_check_sections: link_opts.check_sections = 0; return true;
    // The whole argument must be a number. A "-G" not followed by one never gets here, as prepass
    // has made it "--shared".
    case 'G': link_opts.gp_size = whole_number(arg); return true;
    // 1 selects the second name of a three-name OUTPUT_FORMAT and 2 the third; see
    // format_for_endian.
    case opt_eb: link_opts.endian_request = 1; return true;
    case opt_el: link_opts.endian_request = 2; return true;
    case opt_traditional_format: link_ctx.traditional_format = 1; return true;
    case opt_embedded_relocs: link_opts.embedded_relocs = true; return true;
    case opt_force_exe_suffix: link_opts.force_exe_suffix = true; return true;
    case opt_out_implib: link_opts.implib_name = layout_strdup(arg); return true;
    default: return false;
  }
}

// Options on dynamic linking and symbols.
bool dynamic_option(parse_state& st, int code, const char* arg) {
  switch (code) {
    case 'E':
    case opt_export_dynamic: link_ctx.export_dynamic = 1; return true;
    case opt_no_export_dynamic: link_ctx.export_dynamic = 0; return true;
    case 'I':
    case opt_dynamic_linker:
      link_opts.interpreter = arg;
      // Naming an interpreter cancels an earlier "--no-dynamic-linker", so the later of the two
      // options decides.
      link_ctx.no_dynamic_linker = 0;
      return true;
    case opt_no_dynamic_linker: link_ctx.no_dynamic_linker = 1; return true;
    case 'h':
    case opt_soname: soname_option(arg); return true;
    // Each "-f" adds a filter, while a second "-F" replaces the first. Both need a shared output,
    // which is checked after all options are read.
    case 'f': link_opts.auxiliary_filters.push_back(arg); return true;
    case 'F': link_opts.filter_shlib = arg; return true;
    case opt_rpath: add_rpath(arg); return true;
    case opt_rpath_link:
      // Paths are appended in the order given; repeated ones are kept, unlike in add_rpath.
      if (link_opts.rpath_link == nullptr) {
        link_opts.rpath_link = arg;
      } else {
        link_opts.rpath_link = joined(link_opts.rpath_link, arg);
      }
      return true;
    case opt_bsymbolic: link_opts.symbolic_request = 1; return true;
    case opt_bsymbolic_functions: link_opts.symbolic_request = 2; return true;
    case opt_default_symver: link_ctx.default_symver = 1; return true;
    case opt_default_imported_symver: link_ctx.default_imported_symver = 1; return true;
    case opt_no_undefined_version: link_ctx.allow_undefined_version = 0; return true;
    case opt_version_exports_section: link_opts.version_exports_section = arg; return true;
    case opt_init: link_ctx.init_function = arg; return true;
    case opt_fini: link_ctx.fini_function = arg; return true;
    case opt_spare_dynamic_tags:
      link_ctx.spare_dynamic_tags = saturated_int(leading_number(arg));
      return true;
    case opt_warn_shared_textrel: link_ctx.warn_shared_textrel = 1; return true;
    case opt_no_undefined: link_ctx.unresolved_in_objects = st.report_method; return true;
    case opt_allow_shlib_undefined:
      link_ctx.unresolved_in_shared_libs = unresolved_policy::ignore;
      return true;
    case opt_no_allow_shlib_undefined:
      link_ctx.unresolved_in_shared_libs = st.report_method;
      return true;
    case opt_unresolved_symbols: set_unresolved_symbols(st, arg); return true;
    case opt_warn_unresolved_symbols: set_unresolved_method(st, unresolved_policy::warn); return true;
    case opt_error_unresolved_symbols:
      set_unresolved_method(st, unresolved_policy::error);
      return true;
    case opt_ignore_unresolved_symbol: add_ignored_undefined(&link_ctx, arg); return true;
    case opt_allow_multiple_definition: link_ctx.allow_multiple_definition = 1; return true;
    case opt_disable_multiple_abs_defs: link_ctx.prohibit_multiple_abs_defs = 1; return true;
    case opt_wrap: add_wrap_name(arg); return true;
    default: return false;
  }
}

// Options on reports, messages and the library.
bool report_option(int code, const char* arg) {
  switch (code) {
    case 'M': link_opts.map_file_name = "-"; return true;
    case opt_map: link_opts.map_file_name = arg; return true;
    case opt_cref:
      link_ctx.notice_all = 1;
      link_opts.cref = true;
      return true;
    case 't': link_opts.trace_files = true; return true;
    case 'y': add_trace_name(arg); return true;
    case opt_verbose: verbose_option(arg); return true;
    case opt_version:
      print_version(2);
      // Does not return, so nothing falls into the next case.
      exit_with_cleanups(0);
    case 'v':
    case 'V':
      print_version(code == 'V' ? 1 : 0);
      link_opts.version_printed = true;
      return true;
    case opt_help: print_help();
    case opt_target_help:
      emu_print_all_options(stdout);
      exit_with_cleanups(0);
    case opt_print_output_format: link_opts.print_output_format = true; return true;
    case opt_print_memory_usage: link_opts.print_memory_usage = true; return true;
    case opt_print_sysroot: print_sysroot();
    case opt_stats: link_opts.print_stats = true; return true;
    case opt_demangle:
      link_opts.demangle = true;
      // Demangling goes on in any case; a style is selected only if one was given, and a name that
      // is not known ends the run.
      if (arg != nullptr && select_demangle_style(demangle_style_from_name(arg)) == 0)
        report_error(zek_tr("%F%P: unknown demangling style `%s'\n"), arg);
      return true;
    case opt_no_demangle: link_opts.demangle = false; return true;
    case opt_warn_common: link_opts.warn_common = true; return true;
    case opt_warn_constructors: link_opts.warn_constructors = true; return true;
    case opt_warn_multiple_gp: link_opts.warn_multiple_gp = true; return true;
    case opt_warn_once: link_opts.warn_once = true; return true;
    case opt_warn_section_align: link_opts.warn_section_align = true; return true;
    case opt_warn_alternate_em: link_ctx.warn_alternate_em = 1; return true;
    case opt_fatal_warnings: link_opts.fatal_warnings = true; return true;
    case opt_no_fatal_warnings: link_opts.fatal_warnings = false; return true;
    case opt_no_warn_mismatch: link_opts.warn_mismatch = false; return true;
    case opt_no_warn_search_mismatch: link_opts.warn_search_mismatch = false; return true;
    case opt_noinhibit_exec: link_opts.noinhibit_exec = true; return true;
    case opt_no_keep_memory: link_ctx.keep_memory = 0; return true;
    case opt_reduce_memory_overheads:
      link_ctx.reduce_memory_overheads = 1;
      // Only a default: a size given before is kept, and a later "--hash-size" still replaces this
      // one.
      if (link_opts.hash_table_size == 0) link_opts.hash_table_size = 1021;
      return true;
    case opt_hash_size: hash_size_option(arg); return true;
    case opt_accept_unknown_input_arch: link_opts.accept_unknown_arch = true; return true;
    case opt_no_accept_unknown_input_arch: link_opts.accept_unknown_arch = false; return true;
    case 'g':
    case 'm':
    case opt_ignored: return true;
    case opt_assert: assert_option(arg); return true;
    default: return false;
  }
}

// The first group that knows the code handles it and the rest are not asked, so a code listed in
// two groups would act only in the earlier one. A code that no group knows ends in the usage hint.
void apply_option(parse_state& st, int code, const char* arg) {
  if (input_option(st, code, arg) || output_option(st, code, arg) ||
      dynamic_option(st, code, arg) || report_option(code, arg)) {
    return;
  }
  usage_hint();
}

void split_y_path(const char* path) {
  std::string_view rest = path;
  for (;;) {
    size_t end = rest.find(';');
    std::string element(rest.substr(0, end));
    // Empty elements are skipped: "/lib;;/usr/lib" adds two directories. The std::string is needed
    // for its terminator, which a string_view into the middle of the path lacks.
    if (!element.empty()) file_add_library_dir(element.c_str(), true);
    if (end == std::string_view::npos) return;
    rest.remove_prefix(end + 1);
  }
}

// Runs after the scan because it depends on the final output kind: the symbolic requests count
// only for position-independent output, and "-shared" may come after "-Bsymbolic".
void resolve_symbolic_binding() {
  bool pic = link_is_pic(link_ctx);
  if (link_opts.symbolic_request == 1 && pic) {
    link_ctx.symbolic = 1;
    // Full symbolic binding takes the place of any dynamic list, so both the list and its kind are
    // cleared.
    link_ctx.dynamic_list = nullptr;
    link_opts.dynamic_list_kind = 0;
    return;
  }
  // Binding functions only is expressed as a dynamic list of data symbols, which replaces kind 2
  // if a list was also given.
  if (link_opts.symbolic_request == 2 && pic) link_opts.dynamic_list_kind = 1;
  if (link_opts.dynamic_list_kind == 1) {
    link_ctx.dynamic_data = 1;
    link_ctx.has_dynamic_list = 1;
  } else if (link_opts.dynamic_list_kind == 2) {
    link_ctx.has_dynamic_list = 1;
  }
}

// Settles what could not be decided while options were still arriving: leftover groups, postponed
// directories, defaults for choices not made, and combinations that are not allowed.
void after_the_options(parse_state& st) {
  if (link_opts.soname != nullptr && link_opts.soname[0] == '\0') {
    report_error(zek_tr("%P: SONAME must not be empty string; ignored\n"));
    link_opts.soname = nullptr;
  }
  for (; st.open_groups > 0; --st.open_groups) lang_close_group();
  if (st.y_path != nullptr) split_y_path(st.y_path);
  // "-shared" has already put "ignore" into choices left open before it, so this reaches mainly
  // executables and relocatable output.
  if (link_ctx.unresolved_in_objects == unresolved_policy::not_chosen) {
    link_ctx.unresolved_in_objects = st.report_method;
  }
  if (link_ctx.unresolved_in_shared_libs == unresolved_policy::not_chosen) {
    link_ctx.unresolved_in_shared_libs = st.report_method;
  }
  // A relocatable link goes without the overlap check unless "--check-sections" asked for it; the
  // special value tells "not asked" from an explicit 0 or 1.
  if (link_is_relocatable(link_ctx) && link_opts.check_sections == check_sections_not_chosen) {
    link_opts.check_sections = 0;
  }
  resolve_symbolic_binding();
  // Tested here and not at the options themselves, because "-F name -shared" is valid in that
  // order too.
  if (!link_is_shared(link_ctx)) {
    if (link_opts.filter_shlib != nullptr) {
      report_error(zek_tr("%F%P: -F may not be used without -shared\n"));
    }
    if (!link_opts.auxiliary_filters.empty()) {
      report_error(zek_tr("%F%P: -f may not be used without -shared\n"));
    }
  }
  // Relocatable output keeps symbols that relocations may need, so "-r -s" strips only debugging
  // information and discards locals. With "-r -s -X" the explicit choice of temporaries stands.
  if (link_is_relocatable(link_ctx) && link_ctx.strip == strip_mode::all) {
    link_ctx.strip = strip_mode::debugging;
    if (link_ctx.discard == discard_mode::not_chosen) link_ctx.discard = discard_mode::all_locals;
  }
}

}  // namespace

void unique_add_pattern(const char* pattern) {
  for (const unique_pattern_node* p = unique_patterns; p != nullptr; p = p->next) {
    // A pattern already in the list is not added again, so repeating "--unique" with the same text
    // changes nothing.
    if (std::strcmp(p->pattern, pattern) == 0) return;
  }
  // New patterns go to the front, so the list runs from newest to oldest. The text is copied, and
  // the caller's need not last.
  auto* node = layout_new<unique_pattern_node>();
  *node = unique_pattern_node{unique_patterns, layout_strdup(pattern)};
  unique_patterns = node;
}

void set_segment_start(const char* section_name, const char* address_text) {
  uint64_t value = whole_hex_number(address_text);
  // Points into the caller's string, so ".text-segment" gives "text-segment" without a copy. The
  // entry keeps this pointer, so section_name must outlive the list, as a literal does.
  const char* segment_name = section_name + 1;
  segment_start_entry* entry = segment_start_find(segment_name);
  if (entry != nullptr) {
    // A repeated option changes the existing entry in place, so one name never has two entries and
    // the last address wins.
    entry->value = value;
  } else {
    entry = layout_new<segment_start_entry>();
    *entry = segment_start_entry{segment_start_list, segment_name, value, false};
    segment_start_list = entry;
  }
  // Called for a repeated option too; it gets the entry so that the section start and the segment
  // value stay linked.
  lang_add_section_start(section_name, xpr_make_int(value), entry);
}

void parse_command_line(int argc, char** argv, bool owns_texts) {
  // The rewriting has to come before any scan, or "-lm" could be read as a cluster of letters.
  prepass(argc, argv, owns_texts);
  build_scanner_inputs();
  parse_state st{argc, argv};
  // No real index is -1, so the emulation gets its look at the raw arguments on the first round as
  // well.
  int last_seen = -1;
  int remembered = 0;
  optscan_index = 0;  // start afresh
  for (;;) {
    // The index stays the same while the letters of one word such as "-xS" are handed out, so the
    // emulation sees raw arguments only at a word's start. It may take several in a row.
    if (optscan_index != last_seen) {
      while (emu_raw_args(argc, argv)) {
      }
      last_seen = optscan_index;
      // Read after the emulation has had its turn, since that may have moved the index; the second
      // scan starts again from here.
      remembered = optscan_index;
    }
    // The scanner stays silent, because an argument the first scan refuses may still be accepted
    // by the second; refuse_argument reports the real failures.
    optscan_report_errors = 0;
    // A fresh scan has index 0, but the first argument looked at is number 1.
    st.scanned_at = optscan_index > 0 ? optscan_index : 1;
    int code = optscan_long_only(argc, argv, scanner.short_options, scanner.main_options, nullptr);
    if (code == '?') {
      // The failed scan may have moved on, so the index is put back before the same argument is
      // tried against the two-dash options.
      optscan_index = remembered;
      code = optscan_long(argc, argv, "-", scanner.second_options, nullptr);
      if (code == '?') refuse_argument(argv[st.scanned_at]);
    }
    // The emulation is asked first and can take over a code the table also knows. It also sees the
    // -1 that marks the end, which must come back untaken for the loop to stop.
    if (emu_take_option(code)) continue;
    if (code == -1) break;
    // The argument is null for an option whose optional value was left out, which the handlers of
    // such options test for.
    apply_option(st, code, optscan_argument);
  }
  after_the_options(st);
}
