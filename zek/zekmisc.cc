/*
 * Formats the linker's messages and map text with printf-like directives that also know files,
 * sections, symbols and source positions. The report functions pass through vfinfo, which works in
 * steps: learn the type of each argument from the format, fetch them in order, look up source
 * positions, then walk the format again and print. Some directives act instead of printing: %F
 * ends the run once the message is out, and %X stops the output from being made. The last "in
 * function" header is remembered across messages and streams, so that it is not repeated.
 */
#include "zek/zekmisc.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "demangle/demangle.h"
#include "support/exit_cleanup.h"
#include "support/file_names.h"
#include "tav/link/linker.h"
#include "tav/reloc/reloc.h"
#include "tav/symbol/syms.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"
#include "zek/zekctx.h"
#include "zek/zekexp.h"
#include "zek/zekinput.h"
#include "zek/zeklex.h"

namespace {

// An explicit position is a single digit from 1 to 9, so nine slots cover them. It also limits how
// many argument-taking directives a format can have.
constexpr int max_args = 9;

// Tells which union member of arg_value is in use and which type va_arg must read.
enum class arg_kind : uint8_t { none, int_value, long_value, pointer, u64, position };

// One position directive reads three arguments, which share a single slot.
struct position_arg {
  tav_file* file;
  tav_sect* section;
  uint64_t offset;
};

struct arg_value {
  arg_kind kind = arg_kind::none;
  union {
    int i;
    long l;
    void* p;
    uint64_t u;
    position_arg pos;
  };
};

// One '%' directive of a format.
struct directive {
  const char* start;       // the '%'
  const char* end;         // one past the directive
  std::string_view flags;  // printf flags, width and precision
  char length = 0;         // 'l', 'I' (for I64) or 0
  char conv = 0;           // conversion letter; 0 at the end of the format
  char sub = 0;            // letter after 'p' that belongs to the directive
  int slot = -1;           // argument slot, -1 when it takes none
  arg_kind kind = arg_kind::none;
};

bool is_flag_char(char c) {
  return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

arg_kind kind_of(char length, char conv) {
  // A combination not listed here takes no argument, so an argument passed for it would be read by
  // the next directive instead.
  if (length == 'l') return conv == 'd' || conv == 'u' ? arg_kind::long_value : arg_kind::none;
  if (length == 'I') {
    // %I64X is a hexadecimal number, while plain %X takes no argument and clears make_executable.
    return conv == 'd' || conv == 'u' || conv == 'x' || conv == 'X' ? arg_kind::u64
                                                                  : arg_kind::none;
  }
  switch (conv) {
    case 'C': case 'D': case 'G': case 'H': return arg_kind::position;
    case 'V': case 'W': case 'v': return arg_kind::u64;
    case 'd': case 'u': return arg_kind::int_value;
    case 's': case 'p': return arg_kind::pointer;
    default: return arg_kind::none;
  }
}

// Reads the directive at `p` (a '%'); `count` is the number of
// argument-taking directives met so far and advances for this one.
directive parse_directive(const char* p, int& count) {
  directive d;
  d.start = p;
  const char* q = p + 1;
  // A '%' at the very end becomes a directive of that one character and is later printed as text.
  if (*q == '\0') {
    d.end = q;
    return d;
  }
  if (*q == '%') {
    d.conv = '%';
    d.end = q + 1;
    return d;
  }
  int position = -1;
  if (*q >= '1' && *q <= '9' && q[1] == '$') {
    // "%2$s" names the second argument, which is slot 1.
    position = *q - '1';
    q += 2;
  }
  const char* flags_start = q;
  while (is_flag_char(*q)) ++q;
  while (is_digit(*q)) ++q;
  if (*q == '.') {
    ++q;
    while (is_digit(*q)) ++q;
  }
  d.flags = std::string_view(flags_start, q - flags_start);
  if (*q == 'l') {
    d.length = 'l';
    ++q;
  } else if (q[0] == 'I' && q[1] == '6' && q[2] == '4') {
    d.length = 'I';
    q += 3;
  }
  d.conv = *q;
  if (d.conv == '\0') {
    d.end = q;
    return d;
  }
  ++q;
  // A letter from this set right after %p is taken as part of the directive, so a plain pointer
  // cannot be followed directly by one of them. The null check is needed because strchr also finds
  // the terminator.
  if (d.conv == 'p' && d.length == 0 && *q != '\0' && std::strchr("ABIRST", *q) != nullptr) {
    d.sub = *q++;
  }
  d.end = q;
  d.kind = kind_of(d.length, d.conv);
  if (d.kind != arg_kind::none) {
    // Without a position the slot is the running count: "%s %d" uses slots 0 and 1. Positional
    // directives advance the count as well.
    d.slot = position >= 0 ? position : count;
    ++count;
  }
  return d;
}

// Walks the directives of a format, calling `fn` on plain text and on each
// directive.
template <typename TextFn, typename DirectiveFn>
void walk_format(const char* format, TextFn text_fn, DirectiveFn directive_fn) {
  // Counting restarts with every walk, so the fetching and the printing pass give a directive the
  // same slot.
  int count = 0;
  const char* p = format;
  while (*p != '\0') {
    const char* pct = std::strchr(p, '%');
    if (pct == nullptr) {
      text_fn(std::string_view(p));
      return;
    }
    if (pct != p) text_fn(std::string_view(p, pct - p));
    directive d = parse_directive(pct, count);
    directive_fn(d);
    p = d.end;
  }
}

// First pass: the kind of every slot, then the values in slot order.
void fetch_arguments(const char* format, va_list args, arg_value (&values)[max_args]) {
  // va_arg has to read arguments in order and by type, while positions may name them in any order;
  // hence the kinds are gathered first.
  int highest = -1;
  walk_format(
      format, [](std::string_view) {},
      [&](const directive& d) {
        if (d.slot < 0) return;
        // A tenth argument would have slot 9, one past the array, so the run ends before it is
        // indexed.
        if (d.slot >= max_args) report_abort("zek/zekmisc", 169, "vfinfo");
        arg_value& v = values[d.slot];
        // A slot read as two different kinds cannot be fetched safely.
        if (v.kind != arg_kind::none && v.kind != d.kind) {
          report_abort("zek/zekmisc", 198, "vfinfo");
        }
        v.kind = d.kind;
        if (d.slot > highest) highest = d.slot;
      });
  for (int i = 0; i <= highest; ++i) {
    arg_value& v = values[i];
    switch (v.kind) {
      // A gap, as in a format with "%2$s" but no first argument, leaves a slot of unknown type,
      // and nothing after it could be read.
      case arg_kind::none: report_abort("zek/zekmisc", 198, "vfinfo");
      case arg_kind::int_value: v.i = va_arg(args, int); break;
      case arg_kind::long_value: v.l = va_arg(args, long); break;
      case arg_kind::pointer: v.p = va_arg(args, void*); break;
      case arg_kind::u64: v.u = va_arg(args, uint64_t); break;
      case arg_kind::position:
        v.pos.file = va_arg(args, tav_file*);
        v.pos.section = va_arg(args, tav_sect*);
        v.pos.offset = va_arg(args, uint64_t);
        break;
    }
  }
}

source_position_lookup_fn source_lookup = lookup_source_position_by_target;

// The last "in function" header printed.
struct last_position {
  // Compared by address only. The names are kept as copies, so they stay valid after the lookup's
  // own strings are gone.
  tav_file* file = nullptr;
  std::optional<std::string> source;
  std::string function;
};
std::optional<last_position> last_header;

// Filled by report_map's "%!" form and read through as_needed_notes.
std::vector<as_needed_note> notes;

const char* or_null_text(const char* s) { return s != nullptr ? s : "(null)"; }

void put(FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

// Members of a thin archive are files in their own right, so they are shown by their own path
// rather than as "archive(member)".
bool archive_member_of_normal_archive(const tav_file* file) {
  return file != nullptr && file->container != nullptr && !file->container->thin;
}

void print_file(FILE* stream, const tav_file* file) {
  if (file == nullptr) {
    std::fprintf(stream, zek_tr("%s generated"), or_null_text(link_opts.program_name));
  } else if (archive_member_of_normal_archive(file)) {
    std::fprintf(stream, "%s(%s)", or_null_text(file->container->path), or_null_text(file->path));
  } else {
    put(stream, or_null_text(file->path));
  }
}

void print_section(FILE* stream, const tav_sect* section) {
  put(stream, section != nullptr ? or_null_text(section->sect_name) : "(null)");
  if (section == nullptr) return;
  if (const char* group = tav_section_group_name(section)) std::fprintf(stream, "[%s]", group);
}

void print_symbol(FILE* stream, const char* name) {
  if (name == nullptr || *name == '\0') {
    put(stream, zek_tr("no symbol"));
    return;
  }
  // When demangling is off or gives nothing, the raw name is printed. The demangled text is owned
  // here and has to be freed.
  char* demangled = link_opts.demangle
                        ? tav_demangle_symbol_name(link_ctx.output_file, name,
                                                   demangle_opt_params | demangle_opt_qualifiers)
                        : nullptr;
  put(stream, demangled != nullptr ? demangled : name);
  std::free(demangled);
}

// "symbol+0xaddend (type RECIPE)".
void print_reloc(FILE* stream, const tav_reloc_entry* reloc) {
  if (reloc == nullptr) {
    put(stream, "(null)");
    return;
  }
  const tav_sym* sym = reloc->sym_slot != nullptr ? *reloc->sym_slot : nullptr;
  const char* recipe = reloc->recipe != nullptr ? reloc->recipe->recipe_name : nullptr;
  std::fprintf(stream, "%s+0x%" PRIx64 " (type %s)",
               or_null_text(sym != nullptr ? sym->sym_name : nullptr), reloc->addend_value,
               or_null_text(recipe));
}

void print_input_stmt(FILE* stream, const input_file_stmt* stmt) {
  if (stmt == nullptr) {
    put(stream, "(null)");
    return;
  }
  bool member = archive_member_of_normal_archive(stmt->file);
  if (member) std::fprintf(stream, "(%s)", or_null_text(stmt->file->container->path));
  put(stream, or_null_text(stmt->display_name));
  // The file name is added only when it differs from the displayed name, as for a library found by
  // a search.
  if (!member && stmt->file_name != nullptr && stmt->display_name != nullptr &&
      path_compare(stmt->file_name, stmt->display_name) != 0) {
    std::fprintf(stream, " (%s)", stmt->file_name);
  }
}

void print_script_position(FILE* stream, const expr_node* node) {
  // Without a node the position is the one the script reader has reached now. If no name is known,
  // nothing is printed.
  const char* name = node != nullptr ? node->file : lex_source_name();
  int line = node != nullptr ? node->line : script_line;
  if (name == nullptr || *name == '\0') return;
  std::fprintf(stream, "%s:%u", name, static_cast<unsigned>(line));
}

void print_hex_padded(FILE* stream, uint64_t value) {
  // Room for 16 hexadecimal digits and the terminator, which covers any 64-bit value.
  char digits[17];
  int n = std::snprintf(digits, sizeof digits, "%" PRIx64, value);
  // Pads to 8 digits: 0x1a0 has three, so five blanks come first and the text is 10 wide. Longer
  // values just take more room.
  for (int i = n; i < 8; ++i) std::fputc(' ', stream);
  std::fprintf(stream, "0x%s", digits);
}

bool same_source(const std::optional<std::string>& a, const char* b) {
  // Two unknown sources count as the same, an unknown and a known one do not.
  if (!a.has_value() || b == nullptr) return !a.has_value() && b == nullptr;
  return path_compare(a->c_str(), b) == 0;
}

void print_section_offset(FILE* stream, const position_arg& pos) {
  // This goes back through vfinfo, but the format holds no position directive, so no further
  // lookup is started.
  report_to_stream(stream, "(%pA+0x%v)", pos.section, pos.offset);
}

// What a position's lookup found, kept as copies: the lookups of one message
// all run before any of it is printed, so that what a reader reports on the
// way comes out whole, ahead of the message.
struct found_position {
  bool have = false;
  std::optional<std::string> source_file;
  std::optional<std::string> function;
  uint32_t line = 0;
};

found_position look_up_position(const position_arg& pos) {
  source_position found{};
  found_position result;
  // Without a file or a lookup function the result stays empty, and the position is printed as
  // file and section offset.
  if (pos.file == nullptr || source_lookup == nullptr ||
      !source_lookup(pos.file, pos.section, pos.offset, &found))
    return result;
  result.have = true;
  if (found.source_file != nullptr) result.source_file = found.source_file;
  if (found.function != nullptr) result.function = found.function;
  result.line = found.line;
  return result;
}

void print_source_position(FILE* stream, char conv, const position_arg& pos,
                           const found_position& looked_up) {
  if (!looked_up.have) {
    report_to_stream(stream, "%pB:", pos.file);
    print_section_offset(stream, pos);
    last_header.reset();
    return;
  }
  source_position found{
      .source_file = looked_up.source_file ? looked_up.source_file->c_str() : nullptr,
      .function = looked_up.function ? looked_up.function->c_str() : nullptr,
      .line = looked_up.line};
  // %C and %H announce the function on a line of its own. %D and %G, or a position without a
  // function, start with the file name instead.
  bool header_form = found.function != nullptr && (conv == 'C' || conv == 'H');
  if (header_form) {
    // A second %C in the same file, source and function prints just its "a.c:12" part, without the
    // header line.
    bool same = last_header.has_value() && last_header->file == pos.file &&
                same_source(last_header->source, found.source_file) &&
                last_header->function == found.function;
    if (!same) {
      report_to_stream(stream, zek_tr("%pB: in function `%pT':\n"), pos.file, found.function);
      last_position remembered;
      remembered.file = pos.file;
      if (found.source_file != nullptr) remembered.source = found.source_file;
      remembered.function = found.function;
      last_header = std::move(remembered);
    }
  } else {
    report_to_stream(stream, "%pB:", pos.file);
  }
  bool function_form = conv == 'G' && found.function != nullptr;
  if (found.source_file != nullptr) {
    std::fprintf(stream, "%s:", found.source_file);
    if (function_form) {
      put(stream, found.function);
    } else if (found.line != 0) {
      std::fprintf(stream, "%u", found.line);
      if (conv == 'H') {
        put(stream, ":");
        print_section_offset(stream, pos);
      }
    } else {
      print_section_offset(stream, pos);
    }
  } else if (function_form) {
    put(stream, found.function);
  } else {
    print_section_offset(stream, pos);
  }
  // Something else now stands between the messages, so the next %C or %H has to print its header
  // again.
  if (!header_form) last_header.reset();
}

// Prints a printf conversion with the directive's flags and width.
void print_number(FILE* stream, const directive& d, const arg_value& v) {
  // Rebuilds a standard conversion from the stored flags. The length is written anew, since "I64"
  // is this formatter's own spelling and must become the platform's 64-bit format.
  std::string sec_spec = "%";
  sec_spec.append(d.flags);
  switch (v.kind) {
    case arg_kind::int_value:
      sec_spec += d.conv;
      std::fprintf(stream, sec_spec.c_str(), v.i);
      break;
    case arg_kind::long_value:
      sec_spec += 'l';
      sec_spec += d.conv;
      std::fprintf(stream, sec_spec.c_str(), v.l);
      break;
    case arg_kind::u64:
      sec_spec += d.conv == 'd' ? PRId64 : d.conv == 'u' ? PRIu64 : d.conv == 'x' ? PRIx64 : PRIX64;
      std::fprintf(stream, sec_spec.c_str(), v.u);
      break;
    default: break;
  }
}

void print_directive(FILE* stream, const directive& d, const arg_value (&values)[max_args],
                     const found_position (&positions)[max_args], bool& fatal) {
  const arg_value* v = d.slot >= 0 ? &values[d.slot] : nullptr;
  // Directives without an argument are handled here; unknown ones are copied out as they stand in
  // the format.
  if (v == nullptr) {
    switch (d.conv) {
      case '%': put(stream, "%"); break;
      case 'P': put(stream, or_null_text(link_opts.program_name)); break;
      case 'E': put(stream, or_null_text(tav_error_text(tav_last_error()))); break;
      // Only noted here, so that the rest of the message is still printed before vfinfo ends the
      // run.
      case 'F': fatal = true; break;
      case 'X': link_opts.make_executable = false; break;
      default: put(stream, std::string_view(d.start, d.end - d.start)); break;
    }
    return;
  }
  switch (d.conv) {
    case 'C': case 'D': case 'G': case 'H':
      print_source_position(stream, d.conv, v->pos, positions[d.slot]);
      return;
    // Always 16 digits with no "0x", and flags are ignored; callers put the prefix in their
    // format.
    case 'V': std::fprintf(stream, "%016" PRIx64, v->u); return;
    case 'v': std::fprintf(stream, "%" PRIx64, v->u); return;
    case 'W': print_hex_padded(stream, v->u); return;
    case 's': {
      std::string sec_spec = "%";
      sec_spec.append(d.flags);
      sec_spec += 's';
      std::fprintf(stream, sec_spec.c_str(), or_null_text(static_cast<const char*>(v->p)));
      return;
    }
    case 'p':
      switch (d.sub) {
        case 'A': print_section(stream, static_cast<const tav_sect*>(v->p)); return;
        case 'B': print_file(stream, static_cast<const tav_file*>(v->p)); return;
        case 'I': print_input_stmt(stream, static_cast<const input_file_stmt*>(v->p)); return;
        case 'S': print_script_position(stream, static_cast<const expr_node*>(v->p)); return;
        case 'T': print_symbol(stream, static_cast<const char*>(v->p)); return;
        case 'R': print_reloc(stream, static_cast<const tav_reloc_entry*>(v->p)); return;
        default: std::fprintf(stream, "%p", v->p); return;
      }
    default: print_number(stream, d, *v); return;
  }
}

}  // namespace

bool lookup_source_position_by_target(tav_file* file, tav_sect* section, uint64_t offset,
                                      source_position* found) {
  // A failed symbol load ends the run, because the message carries %F.
  if (!tav_generic_load_symbols(file))
    report_error(zek_tr("%F%P: %pB: could not read symbols: %E\n"), file);
  const char* source = nullptr;
  const char* function = nullptr;
  uint32_t line = 0;
  if (!file->target->nearest_source_line(file, file->out_symbols, section, offset, &source,
                                         &function, &line, nullptr))
    return false;
  *found = {.source_file = source, .function = function, .line = line};
  return true;
}

// A null function turns lookups off.
void set_source_position_lookup(source_position_lookup_fn fn) { source_lookup = fn; }

const std::vector<as_needed_note>& as_needed_notes() { return notes; }

void vfinfo(FILE* stream, const char* format, va_list args, bool is_warning) {
  arg_value values[max_args];
  fetch_arguments(format, args, values);
  found_position positions[max_args];
  // Lookups can report errors of their own, so they finish before the first byte of this message
  // is written.
  for (int i = 0; i < max_args; ++i) {
    if (values[i].kind == arg_kind::position) positions[i] = look_up_position(values[i].pos);
  }
  bool fatal = false;
  walk_format(
      format, [&](std::string_view text) { put(stream, text); },
      [&](const directive& d) { print_directive(stream, d, values, positions, fatal); });
  // Under fatal warnings a message from report_error prevents the output, even when it has no %X.
  if (is_warning && link_opts.fatal_warnings) link_opts.make_executable = false;
  if (fatal) {
    // Flushed first so that the message is out before the cleanups run.
    std::fflush(stream);
    exit_with_cleanups(1);
  }
}

void report_info(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfinfo(stdout, format, args, false);
  va_end(args);
}

void report_error(const char* format, ...) {
  // Standard output is flushed first, so that earlier information appears before the error when
  // both streams go to the same place.
  std::fflush(stdout);
  va_list args;
  va_start(args, format);
  vfinfo(stderr, format, args, true);
  va_end(args);
  std::fflush(stderr);
}

void report_map(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The format must be exactly "%!". It records a note instead of printing, and does so even when
  // there is no map file.
  if (std::strcmp(format, "%!") == 0) {
    const char* library = va_arg(args, const char*);
    tav_file* referrer = va_arg(args, tav_file*);
    const char* symbol = va_arg(args, const char*);
    notes.push_back({or_null_text(library), referrer, or_null_text(symbol)});
  } else if (link_opts.map_file != nullptr) {
    // Without a map file the arguments are not read, and no positions are looked up.
    vfinfo(link_opts.map_file, format, args, false);
  }
  va_end(args);
}

void report_to_stream(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfinfo(stream, format, args, false);
  va_end(args);
}

void report_internal_error(const char* source, int line) {
  report_error(zek_tr("%F%P: internal error %s %d\n"), source, line);
  exit_with_cleanups(1);  // not reached: %F ends the run
}

void report_abort(const char* source, int line, const char* function) {
  if (function != nullptr) {
    // This message has no %F, so the run goes on to the request below, which ends it.
    report_error(zek_tr("%P: internal error: aborting at %s:%d in %s\n"), source, line, function);
  } else {
    report_error(zek_tr("%P: internal error: aborting at %s:%d\n"), source, line);
  }
  report_error(zek_tr("%F%P: please report this bug\n"));
  exit_with_cleanups(1);  // not reached: %F ends the run
}

void map_print_space() {
  if (link_opts.map_file != nullptr) std::fputc(' ', link_opts.map_file);
}

void map_print_newline() {
  if (link_opts.map_file != nullptr) std::fputc('\n', link_opts.map_file);
}
