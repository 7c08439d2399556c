// Legacy Rust symbols: Itanium names ending in a "::h" hash, with escapes
// between '$' characters for what a C++ identifier cannot hold.
#include <cstdlib>
#include <cstring>

#include "demangle/demangle.h"
#include "demangle/itanium.h"
#include "support/char_class.h"

namespace {

struct rust_escape {
  const char* text;
  char character;
};

// In the order they are tried: "$C$", the four-character ones, then the
// five-character ones.
constexpr rust_escape escapes[] = {
    {"$C$", ','},    {"$SP$", '@'},   {"$BP$", '*'},   {"$RF$", '&'},   {"$LT$", '<'},
    {"$GT$", '>'},   {"$LP$", '('},   {"$RP$", ')'},   {"$u20$", ' '},  {"$u22$", '"'},
    {"$u27$", '\''}, {"$u2b$", '+'},  {"$u3b$", ';'},  {"$u5b$", '['},  {"$u5d$", ']'},
    {"$u7b$", '{'},  {"$u7d$", '}'},  {"$u7e$", '~'},
};

constexpr size_t hash_suffix_length = 19;  // "::h" and 16 hexadecimal digits

// The escape that starts at `text` (which ends at `end`), or null.
const rust_escape* escape_at(const char* text, const char* end) {
  // The length test comes first, so an escape cut off by `end` does not match.
  for (const rust_escape& e : escapes) {
    size_t length = std::strlen(e.text);
    if (static_cast<size_t>(end - text) >= length && std::memcmp(text, e.text, length) == 0) return &e;
  }
  return nullptr;
}

bool plain_character(char c) {
  return char_class::is_alnum(static_cast<unsigned char>(c)) || c == '_' || c == ':';
}

}  // namespace

// On a match it writes one character and moves both pointers; otherwise it returns 0 and leaves
// both alone, so the caller can try the next escape.
int rust_take_escape(const char** read, char** write, const char* escape, char character) {
  size_t length = std::strlen(escape);
  if (std::strncmp(*read, escape, length) != 0) return 0;
  **write = character;
  *read += length;
  ++*write;
  return 1;
}

int is_legacy_rust_symbol(const char* text) {
  if (text == nullptr) return 0;
  size_t length = std::strlen(text);
  // At least one character must stand before the hash.
  if (length < hash_suffix_length + 1) return 0;
  const char* hash = text + length - hash_suffix_length;
  if (std::memcmp(hash, "::h", 3) != 0) return 0;
  unsigned seen = 0;
  for (const char* p = hash + 3; *p != '\0'; ++p) {
    int value = (*p >= '0' && *p <= '9') ? *p - '0' : (*p >= 'a' && *p <= 'f') ? *p - 'a' + 10 : -1;
    if (value < 0) return 0;
    // One bit for each digit value seen, so repeats count once. Sixteen times 'a' gives 1 distinct
    // digit and is refused; 0123401234012340 gives 5 and passes.
    seen |= 1u << value;
  }
  int distinct = __builtin_popcount(seen);
  if (distinct < 5 || distinct > 15) return 0;
  for (const char* p = text; p < hash;) {
    if (*p == '$') {
      const rust_escape* e = escape_at(p, hash);
      if (e == nullptr) return 0;
      p += std::strlen(e->text);
    } else if (*p == '.') {
      // Two dots stand for "::", but three in a row are refused.
      if (hash - p >= 3 && p[1] == '.' && p[2] == '.') return 0;
      ++p;
    } else if (plain_character(*p)) {
      ++p;
    } else {
      return 0;
    }
  }
  return 1;
}

// Works in its own buffer: no step writes more characters than it reads, so `write` never passes
// `read`. The last 19 characters are cut off without a look at them, so the caller must first
// check that they are a hash.
void rust_unescape_in_place(char* text) {
  if (text == nullptr) return;
  size_t length = std::strlen(text);
  if (length <= hash_suffix_length) {
    text[0] = '\0';
    return;
  }
  const char* end = text + length - hash_suffix_length;
  const char* read = text;
  char* write = text;
  while (read < end) {
    char c = *read;
    if (c == '$') {
      bool taken = false;
      for (const rust_escape& e : escapes) {
        if (std::strlen(e.text) <= static_cast<size_t>(end - read) &&
            rust_take_escape(&read, &write, e.text, e.character)) {
          taken = true;
          break;
        }
      }
      // An unknown escape ends the output with '?'. Text that passed is_legacy_rust_symbol does
      // not get here.
      if (!taken) {
        *write++ = '?';
        break;
      }
    } else if (c == '_') {
      // An underscore before an escape is dropped at the start of the text or after a colon:
      // "_$LT$a" becomes "<a".
      bool drop = (read == text || read[-1] == ':') && read + 1 < end && read[1] == '$';
      if (!drop) *write++ = '_';
      ++read;
    } else if (c == '.') {
      // "a..b" becomes "a::b", and "a.b" becomes "a-b".
      if (read + 1 < end && read[1] == '.') {
        *write++ = ':';
        *write++ = ':';
        read += 2;
      } else {
        *write++ = '-';
        ++read;
      }
    } else if (char_class::is_alnum(static_cast<unsigned char>(c)) || c == ':') {
      *write++ = c;
      ++read;
    } else {
      *write++ = '?';
      break;
    }
  }
  *write = '\0';
}

// The symbol test runs on the Itanium result, where the escapes are still in place, and before
// unescaping, which removes the hash the test needs. The caller frees the returned text; null
// means not a legacy Rust symbol.
char* rust_symbol_demangle(const char* name, int options) {
  char* text = itanium_demangle(name, options);
  if (text == nullptr) return nullptr;
  if (!is_legacy_rust_symbol(text)) {
    std::free(text);
    return nullptr;
  }
  rust_unescape_in_place(text);
  return text;
}
