// D symbols: "_D", a qualified name and a type, shown as the declaration.
// Parts that the mangling puts in another order than the declaration are
// read into side texts and copied into place, or written and cut off again.
#include <climits>
#include <cstring>
#include <string_view>

#include "demangle/demangle.h"
#include "demangle/demangle_limits.h"
#include "demangle/demangle_text.h"
#include "support/char_class.h"
#include "support/checked_alloc.h"

namespace {

// `end` points at the terminator of the name. The same state serves every nested read, so `depth`
// and `steps` cover the whole request.
struct dsym_state {
  const char* cursor;
  const char* end;
  int depth;
  long steps;
};

// Bounds the recursion and the backtracking on hostile input.
struct dsym_guard {
  dsym_state* s;
  bool ok;
  explicit dsym_guard(dsym_state* state) : s(state) {
    // `steps` is never given back, so retried splits keep using up the budget, while `depth` falls
    // again when the guard leaves scope. The destructor also runs when `ok` is false, matching the
    // increment made here.
    ok = ++s->depth <= demangle_max_depth && ++s->steps <= demangle_max_steps;
  }
  ~dsym_guard() { --s->depth; }
  dsym_guard(const dsym_guard&) = delete;
  dsym_guard& operator=(const dsym_guard&) = delete;
};

bool digit(char c) { return char_class::is_digit(static_cast<unsigned char>(c)); }
bool xdigit(char c) { return char_class::is_xdigit(static_cast<unsigned char>(c)); }

// Yields '\0' past the end, so digit and letter tests simply fail there and scanning loops need no
// end check of their own.
char peek(const dsym_state* s, int ahead = 0) {
  return s->end - s->cursor > ahead ? s->cursor[ahead] : '\0';
}
bool at_end(const dsym_state* s) { return s->cursor >= s->end; }
bool take(dsym_state* s, char c) {
  if (at_end(s) || *s->cursor != c) return false;
  ++s->cursor;
  return true;
}

const char* basic_type(char c) {
  // Indexed by letter from 'a': 'i' is entry 8, "int", and 'v' is entry 21, "void". The order is
  // part of the encoding; x, y and z are left to type().
  static constexpr const char* names[] = {
      "char",  "bool",  "creal",   "double",  "real",   "float",  "byte",  "ubyte", "int",
      "ireal", "uint",  "long",    "ulong",   "none",   "ifloat", "idouble", "cfloat",
      "cdouble", "short", "ushort", "wchar",  "void",   "dchar"};
  return c >= 'a' && c <= 'w' ? names[c - 'a'] : nullptr;
}

// Null means that the letter is no calling convention. 'F' is one with nothing to print, so
// callers must test for null and not for empty text.
const char* calling_convention_text(char c) {
  switch (c) {
    case 'F': return "";
    case 'U': return "extern(C) ";
    case 'W': return "extern(Windows) ";
    case 'V': return "extern(Pascal) ";
    case 'R': return "extern(C++) ";
    case 'Y': return "extern(Objective-C) ";
    default: return nullptr;
  }
}

bool is_calling_convention(const dsym_state* s) {
  return !at_end(s) && calling_convention_text(peek(s)) != nullptr;
}

// At least one digit, not followed by the end, at most INT_MAX.
bool read_number(dsym_state* s, long* value) {
  if (!digit(peek(s))) return false;
  long n = 0;
  while (digit(peek(s))) {
    int d = peek(s) - '0';
    // Tests before multiplying, so `n` cannot pass INT_MAX: 214748364 may still take a 7 but not
    // an 8.
    if (n > (INT_MAX - d) / 10) return false;
    n = n * 10 + d;
    ++s->cursor;
  }
  if (at_end(s)) return false;
  *value = n;
  return true;
}

bool type(dsym_state* s, demangle_text& out);

// A count, then that many items between `open` and `close`, ", " between.
template <typename Item>
bool counted_list(dsym_state* s, demangle_text& out, std::string_view open, char close, Item item) {
  long count;
  if (!read_number(s, &count)) return false;
  out.append(open);
  // The count comes from the name and may be far larger than the text. The items used here fail at
  // the end of the input, which stops the loop early.
  for (long i = 0; i < count; ++i) {
    if (i > 0) out.append(", ");
    if (!item()) return false;
  }
  out.append(close);
  return true;
}

bool identifier(dsym_state* s, demangle_text& out);
bool qualified(dsym_state* s, demangle_text& out);
bool mangle(dsym_state* s, demangle_text& out, bool top_level);

// Call only after is_calling_convention() has said yes; the text would otherwise be null.
void calling_convention(dsym_state* s, demangle_text& out) {
  out.append(calling_convention_text(peek(s)));
  ++s->cursor;
}

bool attributes(dsym_state* s, demangle_text& out) {
  while (peek(s) == 'N') {
    const char* text;
    switch (peek(s, 1)) {
      case 'a': text = "pure "; break;
      case 'b': text = "nothrow "; break;
      case 'c': text = "ref "; break;
      case 'd': text = "@property "; break;
      case 'e': text = "@trusted "; break;
      case 'f': text = "@safe "; break;
      case 'i': text = "@nogc "; break;
      case 'j': text = "return "; break;
      case 'l': text = "scope "; break;
      // The cursor stays on the 'N', since parameters() or type() has to read the pair again as
      // part of the first parameter.
      case 'g':
      case 'h':
      case 'k': return true;  // these belong to the parameters
      default: return false;
    }
    out.append(text);
    s->cursor += 2;
  }
  return true;
}

// Const and immutable end the list, while shared and inout may be followed by more: "Ox" gives "
// shared const". Each word starts with a space because it is printed after a closing parenthesis
// or "delegate". Running out of input fails, as a type has to follow.
bool type_modifiers(dsym_state* s, demangle_text& out) {
  for (;;) {
    if (at_end(s)) return false;
    switch (peek(s)) {
      case 'x':
        ++s->cursor;
        out.append(" const");
        return true;
      case 'y':
        ++s->cursor;
        out.append(" immutable");
        return true;
      case 'O':
        ++s->cursor;
        out.append(" shared");
        break;
      case 'N':
        if (peek(s, 1) != 'g') return false;
        s->cursor += 2;
        out.append(" inout");
        break;
      default: return true;
    }
  }
}

// Reads up to the closing letter: "iKkZ" gives "int, ref uint". X puts the dots directly after the
// last parameter and Y puts them behind a comma. Input that ends without a closing letter is
// accepted here, and the callers' next read decides.
bool parameters(dsym_state* s, demangle_text& out) {
  bool first = true;
  while (!at_end(s)) {
    char c = peek(s);
    if (c == 'X') {
      ++s->cursor;
      out.append("...");
      return true;
    }
    if (c == 'Y') {
      ++s->cursor;
      out.append(first ? "..." : ", ...");
      return true;
    }
    if (c == 'Z') {
      ++s->cursor;
      return true;
    }
    if (!first) out.append(", ");
    first = false;
    // The prefixes are read in this fixed order, scope, return, then one of out, ref or lazy; in
    // another order the leftover letter reaches type().
    if (take(s, 'M')) out.append("scope ");
    if (peek(s) == 'N' && peek(s, 1) == 'k') {
      s->cursor += 2;
      out.append("return ");
    }
    if (take(s, 'J'))
      out.append("out ");
    else if (take(s, 'K'))
      out.append("ref ");
    else if (take(s, 'L'))
      out.append("lazy ");
    if (!type(s, out)) return false;
  }
  return true;
}

// The mangling gives convention, attributes, parameters, result, but the result is shown before
// the parameters and the attributes last, hence the side texts. "FNaiZv" gives "void(int) pure ",
// and the caller adds "function" or "delegate" after the final space.
bool function_type(dsym_state* s, demangle_text& out) {
  calling_convention(s, out);
  demangle_text attrs;
  demangle_text params;
  demangle_text result;
  if (!attributes(s, attrs) || !parameters(s, params) || !type(s, result)) return false;
  out.append(result.view());
  out.append('(');
  out.append(params.view());
  out.append(") ");
  out.append(attrs.view());
  return true;
}

// Floating-point value: NaN, infinities or a hexadecimal mantissa.
bool float_value(dsym_state* s, demangle_text& out) {
  auto starts = [&](const char* word) {
    size_t n = std::strlen(word);
    return static_cast<size_t>(s->end - s->cursor) >= n && std::memcmp(s->cursor, word, n) == 0;
  };
  // The words must be tried before the sign, because "NAN" and "NINF" also begin with the 'N' that
  // means minus.
  if (starts("NAN")) {
    s->cursor += 3;
    out.append("NaN");
    return true;
  }
  if (starts("INF")) {
    s->cursor += 3;
    out.append("Inf");
    return true;
  }
  if (starts("NINF")) {
    s->cursor += 4;
    out.append("-Inf");
    return true;
  }
  // The first hex digit goes before the point and the rest after it: "N18PN1" gives "-0x1.8p-1".
  if (take(s, 'N')) out.append('-');
  if (!xdigit(peek(s))) return false;
  out.append("0x");
  out.append(peek(s));
  out.append('.');
  ++s->cursor;
  while (xdigit(peek(s))) out.append(*s->cursor++);
  if (!take(s, 'P')) return false;
  out.append('p');
  if (take(s, 'N')) out.append('-');
  while (digit(peek(s))) out.append(*s->cursor++);
  return true;
}

bool integer_value(dsym_state* s, demangle_text& out, char type_letter) {
  const char* start = s->cursor;
  while (digit(peek(s))) ++s->cursor;
  if (s->cursor == start) return false;
  std::string_view digits(start, static_cast<size_t>(s->cursor - start));
  switch (type_letter) {
    case 'a':
    case 'u':
    case 'w': {
      unsigned long value = 0;
      for (char c : digits) {
        // Leaves room for one more digit of up to 9, so the next step cannot wrap around.
        if (value > (~0ul - 9) / 10) return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
      }
      out.append('\'');
      if (type_letter == 'a' && value >= 32 && value <= 126) {
        out.append(static_cast<char>(value));
      } else {
        int width = type_letter == 'a' ? 2 : type_letter == 'u' ? 4 : 8;
        out.append(type_letter == 'a' ? "\\x" : type_letter == 'u' ? "\\u" : "\\U");
        char hex[24];
        int n = 0;
        do {
          // Digits come out lowest first and are printed from the back, after zeros up to the
          // width. The do-while gives zero one digit.
          hex[n++] = "0123456789abcdef"[value % 16];
          value /= 16;
        } while (value != 0 && n < 20);
        for (int i = n; i < width; ++i) out.append('0');
        while (n > 0) out.append(hex[--n]);
      }
      out.append('\'');
      return true;
    }
    case 'b': out.append(digits.find_first_not_of('0') != std::string_view::npos ? "true" : "false"); return true;
    default:
      out.append(digits);
      if (type_letter == 'h' || type_letter == 't' || type_letter == 'k') out.append('u');
      else if (type_letter == 'l') out.append('L');
      else if (type_letter == 'm') out.append("uL");
      return true;
  }
}

// The count is in bytes, each written as two hex digits: after the kind letter, "3_616263" gives
// "abc" in quotes. A kind other than 'a' is added behind the closing quote.
bool string_value(dsym_state* s, demangle_text& out, char kind) {
  long count;
  if (!read_number(s, &count) || !take(s, '_')) return false;
  out.append('"');
  for (long i = 0; i < count; ++i) {
    char high = peek(s);
    char low = peek(s, 1);
    if (!xdigit(high) || !xdigit(low)) return false;
    s->cursor += 2;
    int c = char_class::hex_value(static_cast<unsigned char>(high)) * 16 +
            char_class::hex_value(static_cast<unsigned char>(low));
    switch (c) {
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\v': out.append("\\v"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (char_class::is_print(static_cast<unsigned char>(c))) {
          out.append(static_cast<char>(c));
        } else {
          out.append("\\x");
          out.append(high);
          out.append(low);
        }
    }
  }
  out.append('"');
  if (kind != 'a') out.append(kind);
  return true;
}

// `type_letter` is the first letter of the value's type and decides how integers and 'A' lists are
// shown; `struct_name` is used only for 'S'. Nested elements are read with '\0', since their types
// are not tracked.
bool value(dsym_state* s, demangle_text& out, char type_letter, std::string_view struct_name) {
  dsym_guard guard(s);
  if (!guard.ok) return false;
  char c = peek(s);
  if (at_end(s)) return false;
  ++s->cursor;
  switch (c) {
    case 'n': out.append("null"); return true;
    case 'N': out.append('-'); return integer_value(s, out, type_letter);
    case 'i': return integer_value(s, out, type_letter);
    case 'e': return float_value(s, out);
    case 'c':
      if (!float_value(s, out)) return false;
      out.append('+');
      if (!take(s, 'c') || !float_value(s, out)) return false;
      out.append('i');
      return true;
    case 'a':
    case 'd':
    case 'w': return string_value(s, out, c);
    case 'A':
      // An associative array's entries are key:value pairs.
      return counted_list(s, out, "[", ']', [&] {
        if (!value(s, out, '\0', {})) return false;
        if (type_letter != 'H') return true;
        out.append(':');
        return value(s, out, '\0', {});
      });
    case 'S':
      out.append(struct_name);
      return counted_list(s, out, "(", ')', [&] { return value(s, out, '\0', {}); });
    default:
      if (digit(c)) {
        // The digit is part of the number but was consumed with the kind letter, so it is given
        // back.
        --s->cursor;
        return integer_value(s, out, type_letter);
      }
      return false;
  }
}

// Reads the name, the arguments and a closing Z: "__T3fooTiZ", with length 10, gives "foo!(int)".
// The caller has checked that at least five characters remain, so looking at the fourth is within
// the text.
bool template_instance(dsym_state* s, demangle_text& out, long length) {
  const char* begin = s->cursor;
  if (!digit(begin[3]) || begin[3] == '0') return false;
  s->cursor += 3;
  if (!identifier(s, out)) return false;
  out.append("!(");
  bool first = true;
  while (!at_end(s) && peek(s) != 'Z') {
    if (!first) out.append(", ");
    first = false;
    take(s, 'H');
    bool ok;
    char c = peek(s);
    if (at_end(s)) break;
    ++s->cursor;
    if (c == 'T') {
      ok = type(s, out);
    } else if (c == 'V') {
      // The type comes before the value but is not printed on its own; it only guides the value's
      // format and names a struct literal. "Vi3" shows as 3.
      demangle_text value_type;
      char type_letter = peek(s);
      ok = type(s, value_type) && value(s, out, type_letter, value_type.view());
    } else if (c == 'S') {
      // A symbol parameter: its length and a symbol that starts with
      // digits can run together, so several splits are tried.
      ok = false;
      long n;
      const char* number_start = s->cursor;
      if (read_number(s, &n) && n > 0) {
        const char* number_end = s->cursor;
        size_t before = out.size();
        long expected = n;
        long k = 0;
        // Each round moves one more digit from the length to the symbol. In "S43fooZ" the number
        // reads as 43, which runs past the end; the next split takes length 4 and the symbol
        // "3foo", which fits. The last round treats all the digits as the start of the symbol.
        for (;; ++k) {
          bool last = expected == 0;
          if (number_end - k < number_start) break;
          const char* start = number_end - k;
          const char* want_end = last ? number_end + n : start + expected;
          s->cursor = start;
          bool parsed = false;
          if (want_end <= s->end) {
            if (digit(peek(s)))
              parsed = qualified(s, out);
            else if (peek(s) == '_' && peek(s, 1) == 'D')
              parsed = mangle(s, out, false);
          }
          // Parsing alone is not enough: the symbol must end exactly where the tried length says,
          // or a wrong split could be accepted.
          if (parsed && s->cursor == want_end) {
            ok = true;
            break;
          }
          // Removes what the failed split wrote before the next one is tried.
          out.truncate(before);
          if (last) break;
          expected /= 10;
        }
      }
    } else {
      ok = false;
    }
    if (!ok) {
      out.append(')');
      return false;
    }
  }
  take(s, 'Z');
  out.append(')');
  // The arguments must fill exactly the length given in front of the instance, otherwise the
  // identifier fails.
  return s->cursor - begin == length;
}

struct special_identifier {
  long length;
  const char* text;
  const char* follows;  // must come after the identifier
  const char* output;
  bool prefix;       // put before the text so far, in place of its last '.'
  bool consume_follows;
};

constexpr special_identifier specials[] = {
    {6, "__ctor", "", "this", false, false},
    {6, "__dtor", "", "~this", false, false},
    {6, "__init", "Z", "initializer for ", true, false},
    {6, "__vtbl", "Z", "vtable for ", true, false},
    {7, "__Class", "Z", "ClassInfo for ", true, false},
    {10, "__postblit", "MFZ", "this(this)", false, true},
    {11, "__Interface", "Z", "Interface for ", true, false},
    {12, "__ModuleInfo", "Z", "ModuleInfo for ", true, false},
};

// Reads a length and that many characters, as in "3foo". Zero, or a length beyond the rest of the
// input, fails, and this check is what keeps the comparisons below within the text.
bool identifier(dsym_state* s, demangle_text& out) {
  dsym_guard guard(s);
  if (!guard.ok) return false;
  long n;
  if (!read_number(s, &n) || n == 0) return false;
  if (s->end - s->cursor < n) return false;
  if (n >= 5 && (std::memcmp(s->cursor, "__T", 3) == 0 || std::memcmp(s->cursor, "__U", 3) == 0))
    return template_instance(s, out, n);
  for (const special_identifier& special : specials) {
    size_t follows = std::strlen(special.follows);
    // The length is compared first because the memcmp after it reads `n` bytes from both sides.
    if (special.length != n || std::memcmp(s->cursor, special.text, static_cast<size_t>(n)) != 0 ||
        static_cast<size_t>(s->end - s->cursor - n) < follows ||
        std::memcmp(s->cursor + n, special.follows, follows) != 0)
      continue;
    s->cursor += n;
    if (special.prefix) {
      // The text so far ends with the '.' that qualified() added, so "mod.Foo." becomes
      // "initializer for mod.Foo". The 'Z' that had to follow stays unread for mangle().
      if (!out.empty()) out.truncate(out.size() - 1);
      out.prepend(special.output);
    } else {
      out.append(special.output);
      if (special.consume_follows) s->cursor += follows;
    }
    return true;
  }
  out.append(std::string_view(s->cursor, static_cast<size_t>(n)));
  s->cursor += n;
  return true;
}

// Reads identifiers joined by '.', looking ahead after each for a function signature. Only a
// signature followed by another identifier is a scope and is kept: "3mod3fooFiZ3barFZv" gives
// "mod.foo(int).bar" and leaves "FZv" for the caller.
bool qualified(dsym_state* s, demangle_text& out) {
  for (;;) {
    while (peek(s) == '0') ++s->cursor;
    if (!identifier(s, out)) return false;
    if (peek(s) == 'M' || is_calling_convention(s)) {
      // A nested function's scope shows its parameters.
      const char* position = s->cursor;
      size_t length = out.size();
      bool ok = true;
      if (take(s, 'M')) {
        ok = type_modifiers(s, out);
        // Modifiers, and likewise the convention and attributes below, are read to move the cursor
        // and then cut from the text, so a scope shows only its parameters.
        out.truncate(length);
      }
      if (ok && is_calling_convention(s)) {
        calling_convention(s, out);
        ok = attributes(s, out);
        out.truncate(length);
        if (ok) {
          out.append('(');
          ok = parameters(s, out);
          out.append(')');
        }
      } else {
        ok = false;
      }
      // No identifier follows, so the signature belongs to the symbol itself. Cursor and text go
      // back to just after the name.
      if (!ok || !digit(peek(s))) {
        s->cursor = position;
        out.truncate(length);
        return true;
      }
    }
    if (!digit(peek(s))) return true;
    out.append('.');
  }
}

bool type(dsym_state* s, demangle_text& out) {
  dsym_guard guard(s);
  if (!guard.ok || at_end(s)) return false;
  char c = peek(s);
  // Basic types are the letters a to w, so they cannot clash with the capitals and x, y, z handled
  // below.
  if (const char* basic = basic_type(c)) {
    ++s->cursor;
    out.append(basic);
    return true;
  }
  if (is_calling_convention(s)) {
    if (!function_type(s, out)) return false;
    out.append("function");
    return true;
  }
  ++s->cursor;
  switch (c) {
    case 'A':
      if (!type(s, out)) return false;
      out.append("[]");
      return true;
    // The size comes first in the mangling but last in the text: "G4i" gives "int[4]". It is
    // copied as digits and never converted.
    case 'G': {
      const char* start = s->cursor;
      while (digit(peek(s))) ++s->cursor;
      std::string_view dimension(start, static_cast<size_t>(s->cursor - start));
      if (!type(s, out)) return false;
      out.append('[');
      out.append(dimension);
      out.append(']');
      return true;
    }
    // The key is mangled before the value but shown after it, so it waits in a side text: "Hil"
    // gives "long[int]".
    case 'H': {
      demangle_text key;
      if (!type(s, key) || !type(s, out)) return false;
      out.append('[');
      out.append(key.view());
      out.append(']');
      return true;
    }
    case 'P':
      // A pointer to a function is shown without a '*': "PFiZv" gives "void(int) function", while
      // "Pi" gives "int*".
      if (is_calling_convention(s)) {
        if (!function_type(s, out)) return false;
        out.append("function");
        return true;
      }
      if (!type(s, out)) return false;
      out.append('*');
      return true;
    case 'x':
    case 'y':
    case 'O':
    case 'N': {
      const char* open = c == 'x' ? "const(" : c == 'y' ? "immutable(" : "shared(";
      if (c == 'N') {
        if (take(s, 'g'))
          open = "inout(";
        else if (take(s, 'h'))
          open = "__vector(";
        else
          return false;
      }
      out.append(open);
      if (!type(s, out)) return false;
      out.append(')');
      return true;
    }
    case 'B': return counted_list(s, out, "Tuple!(", ')', [&] { return type(s, out); });
    case 'C':
    case 'E':
    case 'I':
    case 'S':
    case 'T': return qualified(s, out);
    // Modifiers precede the function type in the mangling and follow the keyword in the text:
    // "DxFZv" gives "void() delegate const".
    case 'D': {
      demangle_text modifiers;
      if (!type_modifiers(s, modifiers) || !is_calling_convention(s) || !function_type(s, out))
        return false;
      out.append("delegate");
      out.append(modifiers.view());
      return true;
    }
    case 'z':
      if (take(s, 'i')) {
        out.append("cent");
        return true;
      }
      if (take(s, 'k')) {
        out.append("ucent");
        return true;
      }
      return false;
    default: return false;
  }
}

// The caller must have seen "_D" at the cursor. A nested symbol may leave input behind for its
// caller to judge, but the top-level one has to use up the whole name.
bool mangle(dsym_state* s, demangle_text& out, bool top_level) {
  dsym_guard guard(s);
  if (!guard.ok) return false;
  s->cursor += 2;  // "_D"
  if (!qualified(s, out)) return false;
  // Z marks a symbol without a type, such as "_D3mod3Foo6__initZ".
  if (take(s, 'Z')) {
    if (!top_level) return true;
  } else {
    take(s, 'M');
    demangle_text modifiers;
    if (!type_modifiers(s, modifiers)) return false;
    if (is_calling_convention(s)) {
      size_t length = out.size();
      calling_convention(s, out);
      if (!attributes(s, out)) return false;
      // The convention and attributes are checked but not shown for the symbol; the parameters and
      // then the modifiers are kept, as in "mod.foo(int) const".
      out.truncate(length);
      out.append('(');
      if (!parameters(s, out)) return false;
      out.append(')');
      out.append(modifiers.view());
    }
    // The type of a variable or the result of a function must be readable, yet it is cut off
    // again: "_D3mod1xi" gives "mod.x".
    size_t length = out.size();
    if (!type(s, out)) return false;
    out.truncate(length);
  }
  return !top_level || at_end(s);
}

}  // namespace

char* d_symbol_demangle(const char* name) {
  if (name == nullptr || std::strncmp(name, "_D", 2) != 0) return nullptr;
  // This name has no length after "_D", so the general reader would refuse it.
  if (std::strcmp(name, "_Dmain") == 0) return checked_strdup("D main");
  dsym_state s{name, name + std::strlen(name), 0, 0};
  demangle_text out;
  if (!mangle(&s, out, true) || out.empty()) return nullptr;
  // Null here means that the text passed the output bound, which callers see as a name that was
  // not demangled.
  return out.release();
}
