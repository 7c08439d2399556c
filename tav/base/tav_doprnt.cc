// The library's printf: the platform's conversions plus %pA (a section) and
// %pB (a file), with arguments also taken by position (%1$s to %9$s). The
// format is scanned for the type of every argument slot before any argument
// is fetched, so positional formats read each argument with its own type.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tav/base/targets.h"
#include "tav/base/tav.h"

namespace {

constexpr int max_slots = 9;
// Longest conversion text taken (flags, width, precision); a longer one is
// a malformed format.
constexpr long max_conversion_text = 64;

enum class arg_type : uint8_t { none, int_arg, long_arg, int64_arg, double_arg, long_double_arg, pointer };

union arg_value {
  int i;
  long l;
  long long ll;
  double d;
  long double ld;
  const void* p;
};

struct fetched_args {
  arg_type types[max_slots];
  arg_value values[max_slots];
  int count;
};

enum class length_mod : uint8_t { none, h, l, ll, L };

struct text_range {
  const char* begin = nullptr;
  const char* end = nullptr;
};

// One conversion, read from the text after its '%'.
struct conversion {
  text_range flags;
  int width_slot = -1;  // a star width's slot
  text_range width;
  bool has_precision = false;
  int precision_slot = -1;
  text_range precision;
  length_mod length = length_mod::none;
  char letter = 0;
  char special = 0;  // 'A' or 'B' after a 'p'
  int value_slot = -1;
  arg_type type = arg_type::none;
  const char* end = nullptr;
};

bool positional(const char* p) { return p[0] >= '1' && p[0] <= '9' && p[1] == '$'; }

bool is_flag(const char* p) {
  if (*p == '\0' || std::strchr("-+ #0'I", *p) == nullptr) return false;
  // "I64" is the 64-bit length letter, not the 'I' flag.
  return !(p[0] == 'I' && p[1] == '6' && p[2] == '4');
}

const char* skip_digits(const char* p) {
  while (*p >= '0' && *p <= '9') ++p;
  return p;
}

// A width or precision: digits, or a star that takes an int slot of its
// own, numbered or next in order.
const char* read_number(const char* p, int* next_slot, int* slot, text_range* digits) {
  if (*p != '*') {
    digits->begin = p;
    return digits->end = skip_digits(p);
  }
  ++p;
  if (positional(p)) {
    *slot = p[0] - '1';
    return p + 2;
  }
  *slot = (*next_slot)++;
  return p;
}

arg_type integer_type(length_mod length) {
  switch (length) {
    case length_mod::none:
    case length_mod::h: return arg_type::int_arg;
    case length_mod::l: return arg_type::long_arg;
    case length_mod::ll:
    case length_mod::L: return arg_type::int64_arg;
  }
  return arg_type::none;
}

// False for a malformed conversion. Slots of conversions without a number
// come from *next_slot in order.
bool parse_conversion(const char* start, int* next_slot, conversion* c) {
  const char* p = start;
  int numbered = -1;
  if (positional(p)) {
    numbered = p[0] - '1';
    p += 2;
  }
  c->flags.begin = p;
  while (is_flag(p)) ++p;
  c->flags.end = p;

  p = read_number(p, next_slot, &c->width_slot, &c->width);
  if (*p == '.') {
    c->has_precision = true;
    p = read_number(p + 1, next_slot, &c->precision_slot, &c->precision);
  }

  if (*p == 'h') {
    c->length = length_mod::h;
    ++p;
  } else if (*p == 'l') {
    c->length = p[1] == 'l' ? length_mod::ll : length_mod::l;
    p += p[1] == 'l' ? 2 : 1;
  } else if (*p == 'L') {
    c->length = length_mod::L;
    ++p;
  } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
    c->length = length_mod::ll;
    p += 3;
  }

  c->letter = *p++;
  switch (c->letter) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
      c->type = integer_type(c->length);
      break;
    case 'c':
      // A length letter would make the platform read a wide character.
      if (c->length != length_mod::none) return false;
      c->type = arg_type::int_arg;
      break;
    case 'e': case 'f': case 'g': case 'E': case 'G':
      // 'l' is a plain double, as in C; only 'L' takes a long double.
      if (c->length == length_mod::L)
        c->type = arg_type::long_double_arg;
      else if (c->length == length_mod::none || c->length == length_mod::l)
        c->type = arg_type::double_arg;
      else
        return false;
      break;
    case 's':
    case 'p':
      if (c->length != length_mod::none) return false;
      c->type = arg_type::pointer;
      if (c->letter == 'p' && (*p == 'A' || *p == 'B')) c->special = *p++;
      break;
    default:
      return false;
  }
  c->value_slot = numbered >= 0 ? numbered : (*next_slot)++;
  c->end = p;
  return p - start <= max_conversion_text;
}

bool note_slot(fetched_args* args, int slot, arg_type type) {
  if (slot < 0 || slot >= max_slots) return false;
  arg_type& known = args->types[slot];
  if (known != arg_type::none && known != type) return false;
  known = type;
  if (slot >= args->count) args->count = slot + 1;
  return true;
}

[[noreturn]] void malformed_format(int line) {
  _tav_fatal_internal_error("tav/tav", line, "_tav_doprnt_scan");
}

// Decides every slot's type, then fetches the arguments in slot order. A
// format that would read an argument with two types, skip one, or use more
// than nine ends the program rather than read garbage.
void _tav_doprnt_scan(const char* format, va_list args, fetched_args* out) {
  *out = {};
  int next_slot = 0;
  for (const char* p = std::strchr(format, '%'); p != nullptr; p = std::strchr(p, '%')) {
    if (p[1] == '%') {
      p += 2;
      continue;
    }
    conversion c;
    if (!parse_conversion(p + 1, &next_slot, &c)) malformed_format(__LINE__);
    if (c.width_slot >= 0 && !note_slot(out, c.width_slot, arg_type::int_arg))
      malformed_format(__LINE__);
    if (c.precision_slot >= 0 && !note_slot(out, c.precision_slot, arg_type::int_arg))
      malformed_format(__LINE__);
    if (!note_slot(out, c.value_slot, c.type)) malformed_format(__LINE__);
    p = c.end;
  }
  for (int i = 0; i < out->count; ++i) {
    arg_value& v = out->values[i];
    switch (out->types[i]) {
      case arg_type::none: malformed_format(__LINE__);
      case arg_type::int_arg: v.i = va_arg(args, int); break;
      case arg_type::long_arg: v.l = va_arg(args, long); break;
      case arg_type::int64_arg: v.ll = va_arg(args, long long); break;
      case arg_type::double_arg: v.d = va_arg(args, double); break;
      case arg_type::long_double_arg: v.ld = va_arg(args, long double); break;
      case arg_type::pointer: v.p = va_arg(args, const void*); break;
    }
  }
}

char* append(char* out, text_range text) {
  for (const char* p = text.begin; p != text.end; ++p) *out++ = *p;
  return out;
}

char* append_star(char* out, int value) {
  long long magnitude = value < 0 ? -static_cast<long long>(value) : value;
  return out + std::snprintf(out, 24, "%lld", magnitude);
}

// The conversion as a format of its own for the platform's printf.
void rebuild(const conversion& c, const fetched_args& args, char* out) {
  *out++ = '%';
  out = append(out, c.flags);
  out = c.width_slot >= 0 ? append_star(out, args.values[c.width_slot].i) : append(out, c.width);
  if (c.has_precision) {
    *out++ = '.';
    out = c.precision_slot >= 0 ? append_star(out, args.values[c.precision_slot].i)
                                : append(out, c.precision);
  }
  bool is_float = c.type == arg_type::double_arg || c.type == arg_type::long_double_arg;
  switch (c.length) {
    case length_mod::none: break;
    case length_mod::h: *out++ = 'h'; break;
    case length_mod::l:
      if (!is_float) *out++ = 'l';
      break;
    case length_mod::ll:
    case length_mod::L:
      if (is_float) {
        *out++ = 'L';
      } else {
        *out++ = 'l';
        *out++ = 'l';
      }
      break;
  }
  *out++ = c.letter;
  *out = '\0';
}

int print_section(FILE* stream, const void* p) {
  if (p == nullptr) _tav_fatal_internal_error("tav/tav_doprnt", __LINE__, "_tav_doprnt");
  const auto* sect = static_cast<const tav_sect*>(p);
  if (const char* group = tav_section_group_name(sect))
    return std::fprintf(stream, "%s[%s]", sect->sect_name, group);
  return std::fputs(sect->sect_name, stream) < 0 ? -1 : static_cast<int>(std::strlen(sect->sect_name));
}

int print_file(FILE* stream, const void* p) {
  if (p == nullptr) _tav_fatal_internal_error("tav/tav_doprnt", __LINE__, "_tav_doprnt");
  const auto* file = static_cast<const tav_file*>(p);
  if (file->container != nullptr && !file->container->thin)
    return std::fprintf(stream, "%s(%s)", file->container->path, file->path);
  return std::fprintf(stream, "%s", file->path);
}

int print_conversion(FILE* stream, const conversion& c, const fetched_args& args) {
  const arg_value& v = args.values[c.value_slot];
  if (c.special == 'A') return print_section(stream, v.p);
  if (c.special == 'B') return print_file(stream, v.p);
  char one_conversion[max_conversion_text + 32];
  rebuild(c, args, one_conversion);
  switch (c.type) {
    case arg_type::int_arg: return std::fprintf(stream, one_conversion, v.i);
    case arg_type::long_arg: return std::fprintf(stream, one_conversion, v.l);
    case arg_type::int64_arg: return std::fprintf(stream, one_conversion, v.ll);
    case arg_type::double_arg: return std::fprintf(stream, one_conversion, v.d);
    case arg_type::long_double_arg: return std::fprintf(stream, one_conversion, v.ld);
    case arg_type::pointer: return std::fprintf(stream, one_conversion, v.p);
    case arg_type::none: break;
  }
  return -1;
}

int print_fetched(FILE* stream, const char* format, const fetched_args& args) {
  int total = 0;
  int next_slot = 0;
  const char* p = format;
  while (*p != '\0') {
    const char* percent = std::strchr(p, '%');
    size_t run = percent ? static_cast<size_t>(percent - p) : std::strlen(p);
    if (run > 0) {
      if (std::fwrite(p, 1, run, stream) != run) return -1;
      total += static_cast<int>(run);
    }
    if (percent == nullptr) break;
    if (percent[1] == '%') {
      if (std::fputc('%', stream) == EOF) return -1;
      ++total;
      p = percent + 2;
      continue;
    }
    conversion c;
    parse_conversion(percent + 1, &next_slot, &c);  // checked by the scan
    int printed = print_conversion(stream, c, args);
    if (printed < 0) return -1;
    total += printed;
    p = c.end;
  }
  return total;
}

}  // namespace

int _tav_doprnt(FILE* stream, const char* format, va_list args) {
  fetched_args fetched;
  _tav_doprnt_scan(format, args, &fetched);
  return print_fetched(stream, format, fetched);
}

void error_handler_internal(const char* format, va_list args) {
  fetched_args fetched;
  _tav_doprnt_scan(format, args, &fetched);
  std::fflush(stdout);
  if (tav_program_name != nullptr)
    std::fprintf(stderr, "%s: ", tav_program_name);
  else
    std::fputs("TAV: ", stderr);
  print_fetched(stderr, format, fetched);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}
