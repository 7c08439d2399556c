/*
 * Cuts the bytes of nested sources into tokens, with the current scan mode deciding what counts as
 * a name, keyword, number, operator or comment. `yylex` first hands out a pending start token,
 * then calls `scan_token` on the top of the source stack, and pops that source when it runs dry.
 * The matchers look ahead through `peek` and return lengths; `scan_token` compares these, stores
 * the value in `token_value` and moves on with `skip`. Sources, modes, line number and token value
 * are globals, so one scan runs at a time. A source must be pushed before the first token is asked
 * for, and a mode change affects the tokens read after it.
 */
#include "zek/zeklex.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "support/char_class.h"
#include "tav/base/tav.h"
#include "zek/zekctx.h"
#include "zek/zekmisc.h"
#include "zek/zekpool.h"

using namespace tok;

// A token writes just the members it uses; the others keep values from earlier tokens. After a
// NAME, `integer` still holds the last INT, and version punctuation and NEWLINE leave the whole
// record untouched.
token_value_rec token_value;
// Raised as newlines are consumed, including those inside C comments. A push saves it in the new
// source and a pop puts it back, so the enclosing script goes on with its own count.
int script_line;
// One-shot: `yylex` sets it back to PARSE_NONE before returning the start token, so it has to be
// set again for the next parse.
int parser_input_kind;
bool script_probe_active;

namespace {

// ---------------------------------------------------------------------------
// Character classes of names, one bit pair per scan mode.

constexpr uint32_t first_bit(scan_mode m) { return 1u << (2 * m); }
// First-character bits sit at even positions, further-character bits one above: SCAN_EXPRESSION is
// 3, so its pair is 0x40 and 0x80. The pairs of modes 0 to 15 fit in 32 bits; a mode numbered 16
// would need a wider table entry.
constexpr uint32_t further_bit(scan_mode m) { return 2u << (2 * m); }

constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::string_view digit_chars = "0123456789";

struct name_chars {
  scan_mode mode;
  std::string_view first;    // besides the letters
  std::string_view further;  // besides the letters
  bool further_digits;
};

// A mode without a row, such as SCAN_INITIAL or SCAN_VERSION_OPEN, has no names. The sets decide
// where text splits: "a-b" is one name in SCAN_COMMANDS, but in SCAN_DEFSYM '-' is no name
// character, so it becomes a name, an operator and a name.
constexpr name_chars name_char_rules[] = {
    {SCAN_WILDCARDS, "0123456789_.$/\\~*?[]!^-+=,:", "0123456789_.$/\\~*?[]!^-+=,:", true},
    {SCAN_COMMANDS, "_.$/\\~", "_.$/\\~+,-:=[]", true},
    {SCAN_INPUT_LIST, "_.$/\\~", "_.$/\\~+,-:=[]", true},
    {SCAN_EXPRESSION, "_.$/\\", "_.$/\\~+-:[]", true},
    {SCAN_MRI, "_.$/\\~", "_.$/\\~+-:[]", true},
    {SCAN_DEFSYM, "_.$/\\", "_.$/\\~", true},
    {SCAN_VERSION_FILE, "_.$", "_.", true},
    {SCAN_VERSION_NODE, "_.$-!*?[]\\^", "_.$-!*?[]\\^", true},
};

// Indexed by the byte as unsigned, since plain char may be signed and would give a negative index.
// Bytes from 0x80 up appear in no rule, so their entries stay 0 and they belong to no name.
constexpr std::array<uint32_t, 256> make_name_table() {
  std::array<uint32_t, 256> t{};
  for (const name_chars& r : name_char_rules) {
    for (char c : letters)
      t[static_cast<unsigned char>(c)] |= first_bit(r.mode) | further_bit(r.mode);
    for (char c : r.first) t[static_cast<unsigned char>(c)] |= first_bit(r.mode);
    for (char c : r.further) t[static_cast<unsigned char>(c)] |= further_bit(r.mode);
    if (r.further_digits)
      for (char c : digit_chars) t[static_cast<unsigned char>(c)] |= further_bit(r.mode);
  }
  return t;
}

constexpr std::array<uint32_t, 256> name_table = make_name_table();

// ---------------------------------------------------------------------------
// Keywords and the modes they are recognised in.

enum : uint8_t {
  kw_b = 1 << 0,  // SCAN_WILDCARDS
  kw_i = 1 << 1,  // SCAN_INPUT_LIST
  kw_e = 1 << 2,  // SCAN_EXPRESSION
  kw_t = 1 << 3,  // SCAN_COMMANDS
  kw_m = 1 << 4,  // SCAN_MRI
  kw_n = 1 << 5,  // SCAN_VERSION_NODE
};

struct keyword {
  std::string_view text;
  int token;
  uint8_t modes;
};

constexpr uint8_t bet = kw_b | kw_e | kw_t;
// The set without expressions: a word such as ENTRY is a keyword among commands but an ordinary
// name inside an expression.
constexpr uint8_t bt = kw_b | kw_t;

// Matching is exact and case sensitive, so a lower-case spelling needs its own row. Several texts
// may share a token, as "l", "len" and "LENGTH" do. A text must have a single row with its modes
// ORed together, because the search looks at one match and would miss a second row.
constexpr keyword keyword_table[] = {
    {"AS_NEEDED", AS_NEEDED, kw_b | kw_i | kw_e | kw_t},
    {"ADDR", ADDR, bet},
    {"ALIGNOF", ALIGNOF, bet},
    {"ALIGN_WITH_INPUT", ALIGN_WITH_INPUT, bet},
    {"ASSERT", ASSERT_K, bet},
    {"AT", AT, bet},
    {"BIND", BIND, bet},
    {"BLOCK", BLOCK, bet},
    {"CONSTANT", CONSTANT, bet},
    {"COPY", COPY, bet},
    {"DATA_SEGMENT_ALIGN", DATA_SEGMENT_ALIGN, bet},
    {"DATA_SEGMENT_END", DATA_SEGMENT_END, bet},
    {"DATA_SEGMENT_RELRO_END", DATA_SEGMENT_RELRO_END, bet},
    {"DEFINED", DEFINED, bet},
    {"DSECT", DSECT, bet},
    {"EXCLUDE_FILE", EXCLUDE_FILE, bet},
    {"GROUP", GROUP, bet},
    {"HIDDEN", HIDDEN, bet},
    {"INCLUDE", INCLUDE, bet},
    {"INFO", INFO, bet},
    {"INPUT_SECTION_FLAGS", INPUT_SECTION_FLAGS, bet},
    {"KEEP", KEEP, bet},
    {"LENGTH", LENGTH, bet},
    {"LOADADDR", LOADADDR, bet},
    {"NEXT", NEXT, bet},
    {"NOCROSSREFS", NOCROSSREFS, bet},
    {"NOCROSSREFS_TO", NOCROSSREFS_TO, bet},
    {"NOLOAD", NOLOAD, bet},
    {"ONLY_IF_RO", ONLY_IF_RO, bet},
    {"ONLY_IF_RW", ONLY_IF_RW, bet},
    {"ORIGIN", ORIGIN, bet},
    {"OVERLAY", OVERLAY, bet},
    {"PROVIDE", PROVIDE, bet},
    {"PROVIDE_HIDDEN", PROVIDE_HIDDEN, bet},
    {"SEGMENT_START", SEGMENT_START, bet},
    {"SIZEOF", SIZEOF, bet},
    {"SIZEOF_HEADERS", SIZEOF_HEADERS, bet},
    {"sizeof_headers", SIZEOF_HEADERS, bet},
    {"SPECIAL", SPECIAL, bet},
    {"SUBALIGN", SUBALIGN, bet},
    {"ABSOLUTE", ABSOLUTE, bet | kw_m},
    {"absolute", ABSOLUTE, bet | kw_m},
    {"ALIGN", ALIGN_K, bet | kw_m},
    {"AFTER", AFTER, bt},
    {"BEFORE", BEFORE, bt},
    {"BYTE", BYTE, bt},
    {"CONSTRUCTORS", CONSTRUCTORS, bt},
    {"CREATE_OBJECT_SYMBOLS", CREATE_OBJECT_SYMBOLS, bt},
    {"ENTRY", ENTRY, bt},
    {"FILL", FILL, bt},
    {"FLOAT", FLOAT, bt},
    {"FORCE_COMMON_ALLOCATION", FORCE_COMMON_ALLOCATION, bt},
    {"FORCE_GROUP_ALLOCATION", FORCE_GROUP_ALLOCATION, bt},
    {"HLL", HLL, bt},
    {"INHIBIT_COMMON_ALLOCATION", INHIBIT_COMMON_ALLOCATION, bt},
    {"INPUT", INPUT, bt},
    {"INSERT", INSERT_K, bt},
    {"ZEK_FEATURE", ZEK_FEATURE, bt},
    {"LONG", LONG, bt},
    {"MAP", MAP, bt},
    {"MEMORY", MEMORY, bt},
    {"NOFLOAT", NOFLOAT, bt},
    {"OUTPUT", OUTPUT, bt},
    {"OUTPUT_ARCH", OUTPUT_ARCH, bt},
    {"OUTPUT_FORMAT", OUTPUT_FORMAT, bt},
    {"PHDRS", PHDRS, bt},
    {"QUAD", QUAD, bt},
    {"REGION_ALIAS", REGION_ALIAS, bt},
    {"SEARCH_DIR", SEARCH_DIR, bt},
    {"SECTIONS", SECTIONS, bt},
    {"SHORT", SHORT, bt},
    {"SORT", SORT_BY_NAME, bt},
    {"SORT_BY_ALIGNMENT", SORT_BY_ALIGNMENT, bt},
    {"SORT_BY_INIT_PRIORITY", SORT_BY_INIT_PRIORITY, bt},
    {"SORT_BY_NAME", SORT_BY_NAME, bt},
    {"SORT_NONE", SORT_NONE, bt},
    {"SQUAD", SQUAD, bt},
    {"STARTUP", STARTUP, bt},
    {"SYSLIB", SYSLIB, bt},
    {"TARGET", TARGET_K, bt},
    {"VERSION", VERSIONK, bt},
    {"l", LENGTH, bt},
    {"len", LENGTH, bt},
    {"o", ORIGIN, bt},
    {"org", ORIGIN, bt},
    {"EXTERN", EXTERN, bt | kw_m},
    {"LOG2CEIL", LOG2CEIL, kw_e | kw_t},
    {"MAX", MAX_K, kw_e | kw_t},
    {"MIN", MIN_K, kw_e | kw_t},
    {"ALIAS", ALIAS, kw_m},
    {"alias", ALIAS, kw_m},
    {"ALIGNMOD", ALIGNMOD, kw_m},
    {"alignmod", ALIGNMOD, kw_m},
    {"BASE", BASE, kw_m},
    {"base", BASE, kw_m},
    {"CASE", CASE, kw_m},
    {"case", CASE, kw_m},
    {"CHIP", CHIP, kw_m},
    {"chip", CHIP, kw_m},
    {"END", ENDWORD, kw_m},
    {"end", ENDWORD, kw_m},
    {"FORMAT", FORMAT, kw_m},
    {"format", FORMAT, kw_m},
    {"LOAD", LOAD, kw_m},
    {"load", LOAD, kw_m},
    {"NAME", NAMEWORD, kw_m},
    {"name", NAMEWORD, kw_m},
    {"ORDER", ORDER, kw_m},
    {"order", ORDER, kw_m},
    {"PUBLIC", PUBLIC, kw_m},
    {"public", PUBLIC, kw_m},
    {"SECT", SECT, kw_m},
    {"sect", SECT, kw_m},
    {"START", START, kw_m},
    {"start", START, kw_m},
    {"TRUNCATE", TRUNCATE, kw_m},
    {"truncate", TRUNCATE, kw_m},
    {"align", ALIGN_K, kw_m},
    {"extern", EXTERN, kw_m | kw_n},
    {"global", GLOBAL, kw_n},
    {"local", LOCAL, kw_n},
};

// Sorted at compile time, so rows may be added to the table in any order. The comparison must stay
// the same as the one in `find_keyword`, whose binary search depends on it.
constexpr auto sorted_keywords = [] {
  std::array<keyword, std::size(keyword_table)> k{};
  std::copy(std::begin(keyword_table), std::end(keyword_table), k.begin());
  std::sort(k.begin(), k.end(), [](const keyword& a, const keyword& b) { return a.text < b.text; });
  return k;
}();

// A mode that yields 0 here has no keywords: in SCAN_DEFSYM or SCAN_VERSION_FILE a word such as
// "ALIGN" stays a name.
constexpr uint8_t keyword_mode_bit(scan_mode m) {
  switch (m) {
    case SCAN_WILDCARDS: return kw_b;
    case SCAN_INPUT_LIST: return kw_i;
    case SCAN_EXPRESSION: return kw_e;
    case SCAN_COMMANDS: return kw_t;
    case SCAN_MRI: return kw_m;
    case SCAN_VERSION_NODE: return kw_n;
    default: return 0;
  }
}

// The keyword token for the text in this mode, or 0.
int find_keyword(std::string_view text, scan_mode mode) {
  uint8_t bit = keyword_mode_bit(mode);
  if (bit == 0) return 0;
  auto it = std::lower_bound(sorted_keywords.begin(), sorted_keywords.end(), text,
                             [](const keyword& k, std::string_view t) { return k.text < t; });
  // The mode is tested after the text is found, so a keyword of another mode counts as a plain
  // name: "global" is GLOBAL in SCAN_VERSION_NODE and NAME in SCAN_COMMANDS.
  if (it == sorted_keywords.end() || it->text != text || !(it->modes & bit)) return 0;
  return it->token;
}

// ---------------------------------------------------------------------------
// Sources.

constexpr int max_sources = 10;
constexpr size_t first_buffer_size = 16384;
// Must not exceed `first_buffer_size`: `refill` doubles the buffer at most once per read, and that
// makes room for a chunk only if the old capacity was at least a chunk.
constexpr size_t read_chunk = 8192;

// The unread bytes are `buf[pos]` up to `buf[len]`, and `cap` is the allocated size. The entry
// owns `buf`, which comes from malloc and is freed when the source is popped or reset.
struct lex_source {
  const char* name;
  FILE* file;  // none for a string
  char* buf;
  size_t len;
  size_t cap;
  size_t pos;
  // Set from the start for a string source, which keeps `refill` from reading through its null
  // `file`.
  bool at_eof;
  // State of the source this one suspended.
  int saved_line;
  bool saved_sysrooted;
};

// A stack whose top, `sources[source_depth - 1]`, is the one being read. Files and strings share
// its limit of ten.
lex_source sources[max_sources];
int source_depth;
// The outermost source that ended last: an error met at its end (a syntax
// error at the end of input, an input file that was no script) is its own.
const char* ended_source_name;

constexpr int max_modes = 20;
// Holds the suspended modes; the active one is in `cur_mode`, not on the stack.
scan_mode mode_stack[max_modes];
int mode_depth;
scan_mode cur_mode = SCAN_INITIAL;
// Counts the braces open inside a version node, not the node's own, so it drops to -1 at the brace
// that closes the node.
int version_brace_depth;

[[noreturn]] void out_of_buffer_memory(const char* where) {
  std::fprintf(stderr, "out of dynamic memory in %s\n", where);
  std::exit(2);
}

// Needs at least one source on the stack; `yylex` returns 0 before getting here when there is
// none.
lex_source& cur() { return sources[source_depth - 1]; }

// Read more of a file source; false at its end.
bool refill(lex_source& s) {
  if (s.at_eof) return false;
  // Moving the unread bytes to the front keeps the buffer from growing with the file. Offsets
  // passed to `peek` stay right because they count from `pos`, but pointers into the buffer do
  // not.
  if (s.pos > 0) {
    std::memmove(s.buf, s.buf + s.pos, s.len - s.pos);
    s.len -= s.pos;
    s.pos = 0;
  }
  // Grows only when unread text fills the buffer, as with a very long token. With 10000 unread
  // bytes in 16384, 6384 are free, less than a chunk, so the capacity becomes 32768.
  if (s.cap - s.len < read_chunk) {
    size_t cap = s.cap * 2;
    char* grown = static_cast<char*>(std::realloc(s.buf, cap));
    if (grown == nullptr) out_of_buffer_memory("yy_get_next_buffer()");
    s.buf = grown;
    s.cap = cap;
  }
  size_t got = std::fread(s.buf + s.len, 1, read_chunk, s.file);
  if (got == 0) {
    if (std::ferror(s.file)) report_error(zek_tr("%F%P: read in flex scanner failed\n"));
    s.at_eof = true;
    return false;
  }
  s.len += got;
  return true;
}

// The byte k places after the read position, or -1 beyond the source's end.
inline int peek(size_t k) {
  lex_source& s = cur();
  // Loops because one read may bring fewer bytes than the lookahead needs. It stops at the end of
  // this source and does not look into the enclosing one, so a token cannot span two sources.
  while (s.pos + k >= s.len) {
    if (!refill(s)) return -1;
  }
  // The cast keeps byte 0xFF at 255, apart from the -1 that means the end.
  return static_cast<unsigned char>(s.buf[s.pos + k]);
}

// The `n` bytes must have been peeked already. The view points into the buffer, which the next
// `peek` may move or reallocate, so use or copy it before looking further.
inline std::string_view text_at(size_t n) { return {cur().buf + cur().pos, n}; }
// Does not count lines, so a caller that passes a newline updates `script_line` itself. Skipping
// bytes that were not peeked could put `pos` beyond `len` and upset the arithmetic in `refill`.
inline void skip(size_t n) { cur().pos += n; }

bool current_sysrooted() { return link_opts.input_flags & input_sysrooted; }

void set_sysrooted(bool on) {
  if (on)
    link_opts.input_flags |= input_sysrooted;
  else
    link_opts.input_flags &= static_cast<uint16_t>(~input_sysrooted);
}

// The caller checks the depth first and fills in the buffer afterwards. The line and the sysrooted
// flag are saved here, so a caller must change them after this call, not before.
lex_source& push_source(const char* name) {
  lex_source& s = sources[source_depth++];
  s = lex_source{};
  s.name = layout_strdup(name);
  s.saved_line = script_line;
  s.saved_sysrooted = current_sysrooted();
  return s;
}

// The current source has ended: true when an enclosing source resumes.
bool pop_source() {
  lex_source& s = cur();
  // The outermost file belongs to whoever pushed it; included ones end here.
  if (s.file != nullptr && source_depth > 1) std::fclose(s.file);
  std::free(s.buf);
  // Copied out first because `s` refers to the slot that is cleared below.
  int line = s.saved_line;
  bool sysrooted = s.saved_sysrooted;
  const char* name = s.name;
  s = lex_source{};
  --source_depth;
  if (source_depth == 0) {
    // Kept so that `lex_source_name` still has an answer once the stack is empty.
    ended_source_name = name;
    script_line = 0;
    return false;
  }
  script_line = line;
  set_sysrooted(sysrooted);
  return true;
}

// ---------------------------------------------------------------------------
// Matching helpers.

inline bool is_name_first(int c, scan_mode m) { return c >= 0 && (name_table[c] & first_bit(m)); }
inline bool is_name_further(int c, scan_mode m) {
  return c >= 0 && (name_table[c] & further_bit(m));
}

// Length of the name at the read position, or 0; nothing is consumed.
size_t match_name(scan_mode m) {
  int c = peek(0);
  size_t n;
  if (is_name_first(c, m)) {
    n = 1;
  } else if (m == SCAN_INPUT_LIST && c == '=' && is_name_further(peek(1), m)) {
    // In an input list '=' can begin a name if a name character follows: "=/lib" is one name,
    // while a lone '=' is none.
    n = 2;
  } else {
    return 0;
  }
  for (;;) {
    int d = peek(n);
    if (is_name_further(d, m)) {
      ++n;
    } else if (m == SCAN_VERSION_NODE && d == ':' && peek(n + 1) == ':') {
      // A double colon belongs to the name and a single one ends it: "std::foo*" is one name of 9
      // characters, while "local:" stops after 5 and can match the keyword.
      n += 2;
    } else {
      return n;
    }
  }
}

// "-l" followed by at least one further name character.
size_t match_lname(scan_mode m) {
  // The third character is required, so a bare "-l" is left to the other matchers.
  if (peek(0) != '-' || peek(1) != 'l' || !is_name_further(peek(2), m)) return 0;
  size_t n = 3;
  while (is_name_further(peek(n), m)) ++n;
  return n;
}

inline bool is_hex(int c) { return c >= 0 && char_class::is_xdigit(static_cast<unsigned char>(c)); }
inline bool is_dec(int c) { return c >= 0 && char_class::is_digit(static_cast<unsigned char>(c)); }
inline bool is_size_suffix(int c) { return c == 'K' || c == 'k' || c == 'M' || c == 'm'; }

// `plain` is decimal, octal or "0x"; `dollar` is hex after '$'; `based` has a last letter that
// names the base, as in "17o" or "1Fh".
enum class number_form { none, plain, dollar, based };

struct number_match {
  size_t len;
  number_form form;
};

number_match match_number(scan_mode m) {
  number_match best{0, number_form::none};
  int c = peek(0);
  // With '$' numbers off, "$ff" in a SCAN_DEFSYM text is a name, as '$' may start one there.
  bool dollar_allowed = m != SCAN_DEFSYM;
  if (is_dec(c)) {
    size_t n = 0;
    if (c == '0' && (peek(1) == 'x' || peek(1) == 'X') && is_hex(peek(2))) {
      n = 3;
      while (is_hex(peek(n))) ++n;
    } else {
      while (is_dec(peek(n))) ++n;
    }
    if (is_size_suffix(peek(n))) ++n;
    best = {n, number_form::plain};
  } else if (c == '$' && dollar_allowed && is_hex(peek(1))) {
    size_t n = 2;
    while (is_hex(peek(n))) ++n;
    if (is_size_suffix(peek(n))) ++n;
    best = {n, number_form::dollar};
  }
  if (m == SCAN_EXPRESSION || m == SCAN_MRI) {
    // `h` is the length of the run of hex digits. O, H and X are not hex digits, so they follow
    // the run, while B and D are swallowed by it and must be looked for at its end. The letter
    // after the run is tried first: "1dh" is hex 1d, not decimal 1 with a stray 'h'.
    size_t h = 0;
    while (is_hex(peek(h))) ++h;
    size_t n = 0;
    int after = peek(h);
    if (h >= 1 && (after == 'O' || after == 'o' || after == 'H' || after == 'h' || after == 'X' ||
                   after == 'x')) {
      n = h + 1;
    } else if (h >= 2) {
      int last = peek(h - 1);
      if (last == 'B' || last == 'b' || last == 'D' || last == 'd') n = h;
    }
    // The based form must be strictly longer to win. "101b" gives 3 as plain and 4 as based, so it
    // is binary 5; "0x1F" gives 4 as plain and 2 as based, so it stays plain.
    if (n > best.len) best = {n, number_form::based};
  }
  return best;
}

// Digits of `text` in `base` up to the first character that is no digit of
// the base; a value beyond 64 bits saturates.
uint64_t convert_digits(std::string_view text, unsigned base) {
  uint64_t value = 0;
  bool overflow = false;
  for (char ch : text) {
    int d = char_class::hex_value(static_cast<unsigned char>(ch));
    // This stop also drops the base letter, which callers leave in the text: in "101b" the 'b' has
    // value 11, no digit of base 2, and the result is 5.
    if (d < 0 || static_cast<unsigned>(d) >= base) break;
    // Tested before multiplying, since the product itself would wrap unnoticed. In base 10,
    // 18446744073709551615 still passes and a last digit of 6 sets the flag, which stays set for
    // the remaining digits.
    if (value > (UINT64_MAX - static_cast<unsigned>(d)) / base) overflow = true;
    value = value * base + static_cast<unsigned>(d);
  }
  return overflow ? UINT64_MAX : value;
}

// "4K" gives 4096 and "2M" gives 2097152.
uint64_t apply_size_suffix(uint64_t value, char suffix) {
  if (suffix == 'K' || suffix == 'k') return value << 10;
  if (suffix == 'M' || suffix == 'm') return value << 20;
  return value;
}

// `text` must be a match of `match_number`, hence not empty. `digits` is cleared first so that an
// earlier hex number's text does not cling to this one.
void set_number_value(std::string_view text, number_form form) {
  token_value.digits = nullptr;
  if (form == number_form::based) {
    unsigned base;
    switch (text.back()) {
      case 'B': case 'b': base = 2; break;
      case 'O': case 'o': base = 8; break;
      case 'D': case 'd': base = 10; break;
      default: base = 16; break;
    }
    token_value.integer = convert_digits(text, base);
    return;
  }
  char suffix = is_size_suffix(static_cast<unsigned char>(text.back())) ? text.back() : 0;
  std::string_view digits = suffix ? text.substr(0, text.size() - 1) : text;
  uint64_t value;
  if (form == number_form::dollar) {
    value = convert_digits(digits.substr(1), 16);
  } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    value = convert_digits(digits.substr(2), 16);
    // Keeps the digits as written, leading zeros included: "0x001F" gives 31 and "001F". With a
    // suffix they would no longer spell the value, so "0x10K" gives 16384 and no digits.
    if (!suffix) token_value.digits = layout_strdup(digits.substr(2));
  } else if (digits[0] == '0') {
    // A leading zero means octal: "0755" is 493, and a lone "0" is 0 either way.
    value = convert_digits(digits, 8);
  } else {
    value = convert_digits(digits, 10);
  }
  token_value.integer = apply_size_suffix(value, suffix);
}

// Longest form first: ">>=" must be tried before ">>", and ">>" before ">", or the shorter one
// would split it. At the end of the source `peek` gives -1, which matches no operator character.
size_t match_operator(scan_mode m) {
  int c = peek(0);
  if (c < 0) return 0;
  switch (m) {
    case SCAN_INPUT_LIST:
      return (c == '(' || c == ')' || c == ',') ? 1 : 0;
    case SCAN_DEFSYM:
      return (c == '-' || c == '+' || c == '=') ? 1 : 0;
    case SCAN_WILDCARDS:
    case SCAN_EXPRESSION:
    case SCAN_COMMANDS:
    case SCAN_MRI:
      break;
    default:
      // The version modes have their punctuation taken by `scan_token` before this is called.
      return 0;
  }
  int d = peek(1);
  if ((c == '<' || c == '>') && d == c && peek(2) == '=') return 3;
  if ((c == '|' && d == '|') || (c == '&' && d == '&') || (c == '<' && d == '<') ||
      (c == '>' && d == '>'))
    return 2;
  // A NUL byte is no operator: it would read as the end of the script and
  // leave the rest of the file on the scanner's stack.
  const auto is_one_of = [c](std::string_view set) {
    return set.find(static_cast<char>(c)) != std::string_view::npos;
  };
  if (d == '=' && is_one_of("=!><+-*/&|")) return 2;
  return is_one_of("[]>,&|~!?*+-/%<=}{)(:;") ? 1 : 0;
}

// A single character is its own token code. The table has to cover the two- and three-character
// texts `match_operator` accepts, because a 0 from here would look like the end of input to the
// parser.
int operator_token(std::string_view op) {
  if (op.size() == 1) return static_cast<unsigned char>(op[0]);
  static constexpr struct {
    std::string_view text;
    int token;
  } ops[] = {
      {"<<=", LSHIFTEQ}, {">>=", RSHIFTEQ}, {"||", OROR},    {"==", EQ},      {"!=", NE},
      {">=", GE},        {"<=", LE},        {"<<", LSHIFT},  {">>", RSHIFT},  {"+=", PLUSEQ},
      {"-=", MINUSEQ},   {"*=", MULTEQ},    {"/=", DIVEQ},   {"&=", ANDEQ},   {"|=", OREQ},
      {"&&", ANDAND},
  };
  for (const auto& o : ops)
    if (o.text == op) return o.token;
  return 0;
}

bool has_c_comments(scan_mode m) {
  return m != SCAN_DEFSYM && m != SCAN_MRI && m != SCAN_INITIAL;
}

bool is_version_mode(scan_mode m) {
  return m == SCAN_VERSION_OPEN || m == SCAN_VERSION_FILE || m == SCAN_VERSION_NODE;
}

bool has_quoted_names(scan_mode m) {
  return m == SCAN_WILDCARDS || m == SCAN_INPUT_LIST || m == SCAN_EXPRESSION ||
         m == SCAN_COMMANDS || m == SCAN_VERSION_NODE;
}

// Skip a "/*" comment; its end of input is fatal.
void skip_c_comment() {
  skip(2);
  for (;;) {
    int c = peek(0);
    if (c < 0) report_error(zek_tr("%F%P: EOF in comment\n"));
    if (c == '*' && peek(1) == '/') {
      skip(2);
      return;
    }
    if (c == '\n') ++script_line;
    skip(1);
  }
}

// Skip to the end of the line, leaving the newline.
void skip_to_newline() {
  // The newline stays so that `scan_token` counts it and, in SCAN_MRI, can still return NEWLINE
  // for the line.
  for (int c = peek(0); c >= 0 && c != '\n'; c = peek(0)) skip(1);
}

void lex_invalid_char(int c, scan_mode m) {
  if (script_probe_active) {
    tav_set_error(tav_err_unrecognized);
    report_error(zek_tr("%F%s: file not recognized: %E\n"), lex_source_name());
  }
  // The longest text is a backslash and three octal digits, as `c` is a byte from 0 to 255.
  char shown[8];
  if (char_class::is_print(static_cast<unsigned char>(c)))
    std::snprintf(shown, sizeof shown, "%c", c);
  else
    std::snprintf(shown, sizeof shown, "\\%03o", c);
  bool in_expression = m == SCAN_EXPRESSION || m == SCAN_COMMANDS || m == SCAN_DEFSYM;
  report_error(zek_tr("%P:%pS: ignoring invalid character `%s'%s\n"), nullptr, shown,
               in_expression ? zek_tr(" in expression") : zek_tr(" in script"));
}

// A character that no rule of the mode matches.
void unmatched_char(int c, scan_mode m) {
  // Consumed before anything is reported, so the scan moves on and the same character is not met
  // again.
  skip(1);
  if (m == SCAN_INPUT_LIST || m == SCAN_INITIAL)
    std::putchar(c);
  else
    lex_invalid_char(c, m);
}

bool is_mri_list() {
  // The first letter picks the spelling, so "LIST" and "list" match but "List" does not.
  const char* word = peek(0) == 'L' ? "LIST" : "list";
  for (size_t i = 0; i < 4; ++i)
    if (peek(i) != word[i]) return false;
  return true;
}

int name_token(scan_mode m) {
  if (m == SCAN_VERSION_FILE) return VERS_TAG;
  if (m == SCAN_VERSION_NODE) return VERS_IDENTIFIER;
  return NAME;
}

// A brace of the version modes, which switch the mode themselves.
void version_brace(int c) {
  // Runs before the brace is returned, so the next token is read in the new mode. For "{ V1 {
  // extern { a; }; }; }" the modes go from OPEN to FILE to NODE, the inner pair moves the depth to
  // 1 and back to 0, and the next '}' makes it -1 and returns to FILE. `cur_mode` changes in
  // place, so a single `lex_pop_mode` leaves the version modes from whichever one is active.
  if (cur_mode == SCAN_VERSION_OPEN) {
    cur_mode = SCAN_VERSION_FILE;
  } else if (cur_mode == SCAN_VERSION_FILE) {
    if (c == '{') {
      cur_mode = SCAN_VERSION_NODE;
      version_brace_depth = 0;
    }
  } else if (c == '{') {
    ++version_brace_depth;
  } else if (--version_brace_depth < 0) {
    cur_mode = SCAN_VERSION_FILE;
  }
}

bool is_version_punct(int c, scan_mode m) {
  if (m == SCAN_VERSION_OPEN) return c == '{';
  return c == '{' || c == '}' || c == ',' || c == ':' || c == ';';
}

// One token from the current source, or -1 when the source has ended.
int scan_token() {
  for (;;) {
    // Read again on each round, and the order of the tests below matters: space and comments go
    // first, or a '/' or '*' that opens a comment would be taken as a name or operator.
    scan_mode m = cur_mode;
    int c = peek(0);
    if (c < 0) return -1;

    // White space, new lines and comments.
    if (c == '\n') {
      skip(1);
      if (m == SCAN_DEFSYM) {
        std::putchar('\n');
        continue;
      }
      ++script_line;
      // MRI commands end with their line, so here the newline is a token.
      if (m == SCAN_MRI) return NEWLINE;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      if (m == SCAN_DEFSYM) {
        unmatched_char(c, m);
      } else {
        skip(1);
      }
      continue;
    }
    if (c == '/' && peek(1) == '*' && has_c_comments(m)) {
      skip_c_comment();
      continue;
    }
    if (c == '#' && (is_version_mode(m) || m == SCAN_MRI)) {
      skip_to_newline();
      // A '#' comment takes its newline along and yields no NEWLINE. The '*' and ';' comments
      // below leave theirs to be returned.
      if (m == SCAN_MRI && peek(0) == '\n') {
        skip(1);
        ++script_line;
      }
      continue;
    }
    // Alone at the end of a line, '*' or ';' is no comment and falls through to the operators.
    if (m == SCAN_MRI && (c == '*' || c == ';') && peek(1) >= 0 && peek(1) != '\n') {
      skip_to_newline();
      continue;
    }
    // LIST takes the rest of its line, whatever follows the word.
    if (m == SCAN_MRI && (c == 'L' || c == 'l') && is_mri_list()) {
      skip_to_newline();
      token_value.token = LIST;
      return LIST;
    }

    if (c == '"' && has_quoted_names(m)) {
      size_t n = 1;
      int d;
      while ((d = peek(n)) >= 0 && d != '"') ++n;
      if (d == '"') {
        // `n` is the index of the closing quote, so the view still has the opening one, which is
        // cut off: for "a b" in quotes `n` is 4 and the name has 3 characters. Quoted text skips
        // the keyword search, so a quoted "ALIGN" is a name; empty quotes give an empty name.
        token_value.name = layout_strdup(text_at(n).substr(1));
        skip(n + 1);
        return NAME;
      }
      // Without a closing quote the quote alone is dropped, and the text after it is scanned as
      // usual.
      unmatched_char(c, m);
      continue;
    }

    if (is_version_mode(m) && is_version_punct(c, m)) {
      skip(1);
      // Must come before the return, because the mode has to change before the parser asks for the
      // next token.
      if (c == '{' || c == '}') version_brace(c);
      return c;
    }

    // Longest match; on equal lengths a number beats a keyword, a keyword
    // an operator, and an operator a name.
    size_t name_len = m == SCAN_VERSION_OPEN ? 0 : match_name(m);
    size_t lname_len =
        (m == SCAN_INPUT_LIST || m == SCAN_EXPRESSION || m == SCAN_COMMANDS) ? match_lname(m) : 0;
    number_match num =
        (m == SCAN_WILDCARDS || m == SCAN_EXPRESSION || m == SCAN_COMMANDS || m == SCAN_MRI ||
         m == SCAN_DEFSYM)
            ? match_number(m)
            : number_match{0, number_form::none};
    size_t op_len = match_operator(m);
    // The whole name is looked up, so "ALIGNED" does not yield ALIGN.
    int kw = name_len ? find_keyword(text_at(name_len), m) : 0;

    size_t longest = std::max({name_len, lname_len, num.len, op_len});
    if (longest == 0) {
      unmatched_char(c, m);
      continue;
    }
    // In SCAN_COMMANDS "$ff" is 3 long both as a name and as a number, so it is an INT; "$foo" is
    // 4 as a name and 2 as a number, so it is a name.
    if (num.len == longest) {
      set_number_value(text_at(num.len), num.form);
      skip(num.len);
      return INT;
    }
    if (kw != 0 && name_len == longest) {
      skip(name_len);
      token_value.token = kw;
      return kw;
    }
    // In SCAN_WILDCARDS a lone "*" is both operator and name, and the operator wins; "*.o" is
    // longer as a name and stays a pattern.
    if (op_len == longest) {
      int t = operator_token(text_at(op_len));
      skip(op_len);
      token_value.token = t;
      return t;
    }
    if (lname_len == longest) {
      // The prefix is dropped: "-lgcc" gives "gcc".
      token_value.name = layout_strdup(text_at(lname_len).substr(2));
      skip(lname_len);
      return LNAME;
    }
    token_value.name = layout_strdup(text_at(name_len));
    skip(name_len);
    return name_token(m);
  }
}

}  // namespace

int yylex() {
  // Comes before the source check, so the start token is returned even if the source is empty or
  // none was pushed.
  if (parser_input_kind != PARSE_NONE) {
    int kind = parser_input_kind;
    parser_input_kind = PARSE_NONE;
    switch (kind) {
      case PARSE_SCRIPT: return INPUT_SCRIPT;
      case PARSE_MRI_SCRIPT: return INPUT_MRI_SCRIPT;
      case PARSE_VERSION_SCRIPT: return INPUT_VERSION_SCRIPT;
      case PARSE_DYNAMIC_LIST: return INPUT_DYNAMIC_LIST;
      case PARSE_DEFSYM: return INPUT_DEFSYM;
      default: report_abort("zek/zeklex", 131, "yylex");
    }
  }
  if (source_depth == 0) return 0;
  int t = scan_token();
  if (t >= 0) return t;
  // END marks the end of a nested source with the enclosing one resumed, and 0 the end of the
  // whole input; further calls go on returning 0. The scan mode is left as it was in both cases.
  return pop_source() ? END : 0;
}

void lex_push_file(FILE* file, const char* name, bool sysrooted) {
  if (source_depth >= max_sources) report_error(zek_tr("%F%P: includes nested too deeply\n"));
  lex_source& s = push_source(name);
  s.file = file;
  // Nothing is read yet; the first `peek` finds the buffer empty and fills it.
  s.buf = static_cast<char*>(std::malloc(first_buffer_size));
  if (s.buf == nullptr) out_of_buffer_memory("yy_create_buffer()");
  s.cap = first_buffer_size;
  script_line = 1;
  set_sysrooted(sysrooted);
}

void lex_push_string(const char* text, const char* name, int first_line) {
  if (source_depth >= max_sources) report_error(zek_tr("%F%P: macros nested too deeply\n"));
  size_t len = std::strlen(text);
  lex_source& s = push_source(name);
  // The extra byte keeps the request above zero for an empty text. The text is copied, so the
  // caller may release it once this returns.
  s.buf = static_cast<char*>(std::malloc(len + 1));
  if (s.buf == nullptr) out_of_buffer_memory("yy_scan_bytes()");
  std::memcpy(s.buf, text, len);
  s.len = len;
  s.cap = len + 1;
  s.at_eof = true;
  // The sysrooted flag is not touched, so a string inherits it from the source it interrupts.
  script_line = first_line;
}

void lex_reset() {
  while (source_depth > 0) {
    lex_source& s = cur();
    // The same ownership as in `pop_source`: nested files are closed, the outermost stays open for
    // its owner.
    if (s.file != nullptr && source_depth > 1) std::fclose(s.file);
    std::free(s.buf);
    s = lex_source{};
    --source_depth;
  }
  mode_depth = 0;
  cur_mode = SCAN_INITIAL;
  version_brace_depth = 0;
  ended_source_name = nullptr;
  script_line = 0;
  script_probe_active = false;
}

void lex_push_mode(scan_mode mode) {
  if (mode_depth >= max_modes) report_internal_error("zek/zeklex", __LINE__);
  // Pushes and pops must pair up; running past either end of the stack is reported as an internal
  // error.
  mode_stack[mode_depth++] = cur_mode;
  cur_mode = mode;
}

void lex_pop_mode() {
  if (mode_depth == 0) report_internal_error("zek/zeklex", __LINE__);
  cur_mode = mode_stack[--mode_depth];
}

scan_mode lex_current_mode() { return cur_mode; }

const char* lex_source_name() {
  // Null as long as no outermost source has ended since start-up or `lex_reset`, unless one is
  // being read.
  return source_depth > 0 ? cur().name : ended_source_name;
}

int lex_include_depth() { return source_depth; }
