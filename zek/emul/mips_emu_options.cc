// The emulation's options: "-z" keywords, "-P" and the long options of ELF
// links, their effects on the link settings, and their help lines.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "support/char_class.h"
#include "support/checked_alloc.h"
#include "support/option_scan.h"
#include "zek/emul/mips_emu.h"
#include "zek/zekctx.h"
#include "zek/zekinput.h"
#include "zek/zekmisc.h"

namespace {

// Adds the emulation's options to the linker's option tables and carries them out.
// mips_emu_register_options appends the rows below to the caller's arrays; when the scanner meets
// one, mips_emu_take_option gets its code, reads the argument from optscan_argument and either
// stores the setting itself or hands the text to a helper. Results go to link_ctx, link_opts and
// mips_emu. Most settings are overwritten, so the last option on the command line wins, while the
// audit lists and the dynamic flag bits gather.
enum emu_option_code : int {
  emu_opt_insn32 = 301,
  emu_opt_no_insn32 = 302,
  emu_opt_ignore_branch_isa = 303,
  emu_opt_no_ignore_branch_isa = 304,
  emu_opt_disable_new_dtags = 400,
  emu_opt_enable_new_dtags = 401,
  emu_opt_bgroup = 402,
  emu_opt_eh_frame_hdr = 403,
  emu_opt_no_eh_frame_hdr = 404,
  emu_opt_exclude_libs = 405,
  emu_opt_hash_style = 406,
  emu_opt_build_id = 407,
  emu_opt_audit = 408,
  emu_opt_compress_debug = 409,
  // These two codes are the option letters themselves, so the scanner's result for a short option
  // needs no mapping, and "-P" and "--depaudit" reach the same case. The other codes start at 301,
  // above any character value, and cannot collide with a letter.
  emu_opt_z = 'z',
  emu_opt_depaudit = 'P',
};

constexpr char emu_short_options[] = "z:P:";

constexpr long_option_desc emu_long_options[] = {
    {"audit", optscan_required_argument, nullptr, emu_opt_audit},
    {"Bgroup", optscan_no_argument, nullptr, emu_opt_bgroup},
    {"build-id", optscan_optional_argument, nullptr, emu_opt_build_id},
    {"compress-debug-sections", optscan_required_argument, nullptr, emu_opt_compress_debug},
    {"depaudit", optscan_required_argument, nullptr, emu_opt_depaudit},
    {"disable-new-dtags", optscan_no_argument, nullptr, emu_opt_disable_new_dtags},
    {"enable-new-dtags", optscan_no_argument, nullptr, emu_opt_enable_new_dtags},
    {"eh-frame-hdr", optscan_no_argument, nullptr, emu_opt_eh_frame_hdr},
    {"no-eh-frame-hdr", optscan_no_argument, nullptr, emu_opt_no_eh_frame_hdr},
    {"exclude-libs", optscan_required_argument, nullptr, emu_opt_exclude_libs},
    {"hash-style", optscan_required_argument, nullptr, emu_opt_hash_style},
    {"insn32", optscan_no_argument, nullptr, emu_opt_insn32},
    {"no-insn32", optscan_no_argument, nullptr, emu_opt_no_insn32},
    {"ignore-branch-isa", optscan_no_argument, nullptr, emu_opt_ignore_branch_isa},
    {"no-ignore-branch-isa", optscan_no_argument, nullptr, emu_opt_no_ignore_branch_isa},
};
constexpr size_t emu_long_option_count = std::size(emu_long_options);
static_assert(emu_long_option_count == 15);

// An unsigned number with the base its prefix gives, as the platform's
// 32-bit conversion reads it: leading blanks and a sign are taken, a value
// too large for 32 bits becomes all ones. *end is where reading stopped
// (the start when there were no digits).
uint32_t read_u32(const char* text, const char** end) {
  const char* p = text;
  while (char_class::is_space(static_cast<unsigned char>(*p))) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  unsigned base = 10;
  // The prefix counts only when a hex digit follows. "0x10" gives 16, but "0xg" falls to the octal
  // branch, reads the 0 and stops at the x, which callers then see as trailing text.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
      char_class::is_xdigit(static_cast<unsigned char>(p[2]))) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    // The leading 0 is not skipped: it is read as a digit, so that a plain "0" has digits and ends
    // after itself. "010" gives 8, and "08" stops at the 8.
    base = 8;
  }
  const char* digits = p;
  uint64_t value = 0;
  bool too_large = false;
  for (;; ++p) {
    int d = char_class::hex_value(static_cast<unsigned char>(*p));
    if (d < 0 || static_cast<unsigned>(d) >= base) break;
    value = value * base + static_cast<unsigned>(d);
    // Clamping on every round keeps the 64-bit value from overflowing however many digits follow.
    // Reading goes on to the last digit, so *end still lands behind the whole number and the
    // caller does not take the rest for junk.
    if (value > 0xffffffffu) {
      too_large = true;
      value = 0xffffffffu;
    }
  }
  *end = p == digits ? text : p;
  if (too_large) return 0xffffffffu;
  uint32_t v = static_cast<uint32_t>(value);
  // A minus sign wraps within 32 bits, so "-1" gives 0xffffffff and "-4096" gives 0xfffff000. An
  // oversized number has already returned all ones, whatever its sign.
  return negative ? static_cast<uint32_t>(0u - v) : v;
}

// Clearing the lowest set bit leaves nothing when there was at most one: 0x1000 & 0xfff is 0,
// while 0x1800 & 0x17ff is 0x1000. For 0 the subtraction wraps to all ones and the result is 0
// too.
bool is_power_of_two_or_zero(uint64_t v) { return (v & (v - 1)) == 0; }

// "-z max-page-size=" and "-z common-page-size=".
void take_page_size(const char* number, uint64_t* size, const char* message) {
  // `message` holds the fatal text for the option at hand, and is used both for trailing
  // characters and for a value that is no power of two. A number beyond 32 bits arrives as
  // 0xffffffff and is refused by the second test.
  const char* end;
  uint64_t value = read_u32(number, &end);
  if (*end != '\0' || !is_power_of_two_or_zero(value)) report_error(zek_tr(message), number);
  *size = value;
}

void take_stack_size(const char* number) {
  const char* end;
  uint64_t value = read_u32(number, &end);
  if (*end != '\0') report_error(zek_tr("%F%P: invalid stack size `%s'\n"), number);
  // An explicit 0 is stored as 64 one bits. No other argument can produce that value, because
  // read_u32 stays within 32 bits.
  link_ctx.stack_size = value == 0 ? ~uint64_t{0} : value;
}

// A keyword whose bits are added to the dynamic flags already collected, so several of them
// combine. Nothing in this table clears a bit; "lazy" in the switch table is what undoes "now", in
// both flag words.
struct z_flag_keyword {
  const char* keyword;
  uint64_t dt_flags;    // bits set in `dt_flags`
  uint64_t dt_flags_1;  // bits set in `dt_flags_1`
};

constexpr z_flag_keyword z_flag_keywords[] = {
    {"globalaudit", 0, df_1_globaudit}, {"global", 0, df_1_global},
    {"initfirst", 0, df_1_initfirst},   {"interpose", 0, df_1_interpose},
    {"loadfltr", 0, df_1_loadfltr},     {"nodefaultlib", 0, df_1_nodeflib},
    {"nodelete", 0, df_1_nodelete},     {"nodlopen", 0, df_1_noopen},
    {"nodump", 0, df_1_nodump},         {"now", df_bind_now, df_1_now},
    {"origin", df_origin, df_1_origin},
};

// A "-z" keyword that sets or clears one bit of the link settings.
struct z_switch_keyword {
  const char* keyword;
  void (*apply)();
};

// The lambdas capture nothing, which lets them convert to plain function pointers and the table
// stay constexpr. Opposite keywords write the same field, so the later one on the command line
// holds.
constexpr z_switch_keyword z_switch_keywords[] = {
    {"defs", [] { link_ctx.unresolved_in_objects = unresolved_policy::error; }},
    {"undefs", [] { link_ctx.unresolved_in_objects = unresolved_policy::ignore; }},
    {"muldefs", [] { link_ctx.allow_multiple_definition = 1; }},
    {"execstack",
     [] {
       // Each of the two stack keywords clears the other's field, so these options never leave
       // both set. The stack note is made only when exactly one is in force.
       link_ctx.execstack = 1;
       link_ctx.noexecstack = 0;
     }},
    {"noexecstack",
     [] {
       link_ctx.noexecstack = 1;
       link_ctx.execstack = 0;
     }},
    {"lazy",
     [] {
       link_ctx.dt_flags &= ~df_bind_now;
       link_ctx.dt_flags_1 &= ~df_1_now;
     }},
    {"combreloc", [] { link_ctx.combreloc = 1; }},
    {"nocombreloc", [] { link_ctx.combreloc = 0; }},
    {"nocopyreloc", [] { link_ctx.no_copy_relocs = 1; }},
    {"relro", [] { link_ctx.relro = 1; }},
    {"norelro", [] { link_ctx.relro = 0; }},
    {"separate-code", [] { link_ctx.separate_code = 1; }},
    {"noseparate-code", [] { link_ctx.separate_code = 0; }},
    {"common", [] { link_ctx.common_symbol_type = common_symbol_choice::common; }},
    {"nocommon", [] { link_ctx.common_symbol_type = common_symbol_choice::nocommon; }},
    {"text", [] { link_ctx.error_textrel = 1; }},
    {"notext", [] { link_ctx.error_textrel = 0; }},
    {"textoff", [] { link_ctx.error_textrel = 0; }},
};

// The text after `prefix`, or none.
const char* after_prefix(const char* text, std::string_view prefix) {
  // The result points into `text` and is not a copy: "stack-size=0x100000" yields its tail
  // "0x100000". The prefixes include the "=", so a keyword given without it matches none of them
  // and ends in the warning for unknown keywords.
  return std::strncmp(text, prefix.data(), prefix.size()) == 0 ? text + prefix.size() : nullptr;
}

// Keywords with a value are tried first by prefix, then the two tables by exact name. An unknown
// keyword is only warned about and the link goes on, unlike a malformed number, which is fatal.
void take_z_keyword(const char* keyword) {
  if (const char* n = after_prefix(keyword, "max-page-size=")) {
    take_page_size(n, &link_opts.max_page_size, "%F%P: invalid maximum page size `%s'\n");
    return;
  }
  if (const char* n = after_prefix(keyword, "common-page-size=")) {
    take_page_size(n, &link_opts.common_page_size, "%F%P: invalid common page size `%s'\n");
    return;
  }
  if (const char* n = after_prefix(keyword, "stack-size=")) {
    take_stack_size(n);
    return;
  }
  for (const z_switch_keyword& k : z_switch_keywords) {
    if (std::strcmp(keyword, k.keyword) == 0) {
      k.apply();
      return;
    }
  }
  for (const z_flag_keyword& k : z_flag_keywords) {
    if (std::strcmp(keyword, k.keyword) == 0) {
      link_ctx.dt_flags |= k.dt_flags;
      link_ctx.dt_flags_1 |= k.dt_flags_1;
      return;
    }
  }
  report_error(zek_tr("%P: warning: -z %s ignored\n"), keyword);
}

void take_build_id(const char* style) {
  std::free(mips_emu.buildid_style);
  mips_emu.buildid_style = nullptr;
  // A bare "--build-id" comes without an argument and means "sha1". "none" leaves the style null,
  // which cancels an earlier "--build-id". The style is copied here without a check of its name.
  if (style == nullptr) style = "sha1";
  if (std::strcmp(style, "none") != 0) mips_emu.buildid_style = checked_strdup(style);
}

void take_hash_style(const char* style) {
  // Cleared first so that a repeated option replaces the earlier choice instead of adding to it;
  // only "both" sets the two bits together.
  link_ctx.hash_style = 0;
  if (std::strcmp(style, "sysv") == 0) {
    link_ctx.hash_style = hash_style_sysv;
  } else if (std::strcmp(style, "kiv") == 0) {
    link_ctx.hash_style = hash_style_kiv;
  } else if (std::strcmp(style, "both") == 0) {
    link_ctx.hash_style = hash_style_sysv | hash_style_kiv;
  } else {
    report_error(zek_tr("%F%P: invalid hash style `%s'\n"), style);
  }
}

void take_compress_debug(const char* type) {
  struct compress_name {
    const char* name;
    int value;
  };
  static constexpr compress_name names[] = {
      {"none", compress_debug_none},
      {"zlib", compress_debug_zlib_gabi},
      {"zlib-kiv", compress_debug_zlib_kiv},
      {"zlib-gabi", compress_debug_zlib_gabi},
  };
  for (const compress_name& n : names) {
    if (char_class::equal_ignoring_case(type, n.name)) {
      link_ctx.compress_debug = n.value;
      return;
    }
  }
  report_error(zek_tr("%F%P: invalid --compress-debug-sections option: `%s'\n"), type);
}

}  // namespace

void mips_emu_colon_list_append(char** list, const char* text) {
  // An empty list is replaced rather than extended, since joining would put a separator in front
  // and create an empty first element.
  if (*list == nullptr || **list == '\0') {
    std::free(*list);
    *list = checked_strdup(text);
    return;
  }
  const char separator = link_opts.rpath_separator;
  std::string_view rest = *list;
  for (;;) {
    size_t cut = rest.find(separator);
    // Whole elements are compared, so with ':' as separator "b" is still added to "a:bc". For the
    // last element `cut` is npos and substr takes all that is left.
    if (rest.substr(0, cut) == text) return;
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  // Both texts, one separator and the terminator: "a" and "bc" need 1 + 1 + 2 + 1 = 5 bytes. The
  // old list is freed only after it has been copied into the new one.
  size_t size = std::strlen(*list) + 1 + std::strlen(text) + 1;
  auto* joined = static_cast<char*>(checked_malloc(size));
  std::snprintf(joined, size, "%s%c%s", *list, separator, text);
  std::free(*list);
  *list = joined;
}

void mips_emu_register_options(int short_length, char** short_options, int main_count,
                               long_option_desc** main_options, int, long_option_desc**) {
  // `short_length` excludes the terminator, so the copy starts on top of the old one, and sizeof
  // brings a new one along. The reallocation may move the array, hence the pointer to the caller's
  // pointer.
  size_t length = static_cast<size_t>(short_length);
  *short_options = static_cast<char*>(checked_realloc(*short_options, length + sizeof emu_short_options));
  std::memcpy(*short_options + length, emu_short_options, sizeof emu_short_options);

  // Room is made for the existing rows, the rows of this file and an all-zero row that ends the
  // table. `main_count` must therefore not count an end row, or the scan would stop before the new
  // options.
  size_t count = static_cast<size_t>(main_count);
  *main_options = static_cast<long_option_desc*>(checked_realloc(
      *main_options, sizeof(long_option_desc) * (count + emu_long_option_count + 1)));
  long_option_desc* rows = *main_options + count;
  for (const long_option_desc& row : emu_long_options) *rows++ = row;
  *rows = long_option_desc{nullptr, 0, nullptr, 0};
}

// False means that the code is not one of the emulation's, which leaves it to the caller.
bool mips_emu_take_option(int code) {
  const char* arg = optscan_argument;
  switch (code) {
    case emu_opt_z: take_z_keyword(arg); return true;
    case emu_opt_depaudit: mips_emu_colon_list_append(&mips_emu.depaudit_list, arg); return true;
    case emu_opt_audit: mips_emu_colon_list_append(&mips_emu.audit_list, arg); return true;
    case emu_opt_bgroup:
      link_ctx.dt_flags_1 |= df_1_group;
      link_ctx.unresolved_in_objects = unresolved_policy::error;
      link_ctx.unresolved_in_shared_libs = unresolved_policy::error;
      return true;
    case emu_opt_build_id: take_build_id(arg); return true;
    case emu_opt_compress_debug: take_compress_debug(arg); return true;
    case emu_opt_disable_new_dtags: link_ctx.new_dtags = 0; return true;
    case emu_opt_enable_new_dtags: link_ctx.new_dtags = 1; return true;
    // mips_emu_choose_eh_frame_hdr reads this mode later. With "--no-eh-frame-hdr" DWARF tables
    // get no header, but compact tables in an input still switch the mode to compact.
    case emu_opt_eh_frame_hdr: link_ctx.eh_frame_hdr_kind = eh_frame_hdr_mode::search_table; return true;
    case emu_opt_no_eh_frame_hdr: link_ctx.eh_frame_hdr_kind = eh_frame_hdr_mode::none; return true;
    case emu_opt_exclude_libs: lang_note_excluded_archives(arg); return true;
    case emu_opt_hash_style: take_hash_style(arg); return true;
    case emu_opt_insn32: mips_emu.insn32 = 1; return true;
    case emu_opt_no_insn32: mips_emu.insn32 = 0; return true;
    case emu_opt_ignore_branch_isa: mips_emu.ignore_branch_isa = 1; return true;
    case emu_opt_no_ignore_branch_isa: mips_emu.ignore_branch_isa = 0; return true;
    default: return false;
  }
}

// The help lines are written out by hand and not drawn from emu_long_options, so a new row there
// does not appear here by itself.
void mips_emu_print_options(FILE* stream) {
  std::fputs(zek_tr("  --insn32                    Only generate 32-bit microMIPS instructions\n"),
             stream);
  std::fputs(zek_tr("  --no-insn32                 Generate all microMIPS instructions\n"), stream);
  std::fputs(zek_tr("  --ignore-branch-isa         Accept invalid branch relocations requiring\n"
                    "                              an ISA mode switch\n"),
             stream);
  std::fputs(zek_tr("  --no-ignore-branch-isa      Reject invalid branch relocations requiring\n"
                    "                              an ISA mode switch\n"),
             stream);
}
