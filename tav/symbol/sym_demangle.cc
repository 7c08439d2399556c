/*
 * Peels off what surrounds a mangled name, demangles the core and puts the surroundings back. A
 * leading target prefix character is dropped for good, while leading dots and dollars and a
 * version suffix return around the demangled text. Any non-NULL result is a heap string that the
 * caller frees.
 */
#include <cstdlib>
#include <cstring>

#include "demangle/demangle.h"
#include "tav/symbol/syms.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"

namespace {

// prefix (prefix_len bytes) + middle + suffix in a new heap string.
char* join3(const char* prefix, size_t prefix_len, const char* middle, const char* suffix) {
  const size_t middle_len = std::strlen(middle);
  const size_t suffix_len = std::strlen(suffix);
  auto* out = static_cast<char*>(tav_checked_malloc(prefix_len + middle_len + suffix_len + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, prefix, prefix_len);
  std::memcpy(out + prefix_len, middle, middle_len);
  std::memcpy(out + prefix_len + middle_len, suffix, suffix_len + 1);
  return out;
}

char* copy_text(const char* text) {
  const size_t len = std::strlen(text) + 1;
  auto* out = static_cast<char*>(tav_checked_malloc(len));
  if (out != nullptr) std::memcpy(out, text, len);
  return out;
}

}  // namespace

char* tav_demangle_symbol_name(tav_file* file, const char* name, int options) {
  bool dropped_leading_char = false;
  // The test for an empty name matters where the prefix character is zero: the terminator would
  // match and `name` would step past it.
  if (file != nullptr && name[0] != '\0' &&
      name[0] == static_cast<char>(file->target->symbol_prefix_char)) {
    ++name;
    dropped_leading_char = true;
  }

  const char* prefix = name;
  const size_t prefix_len = std::strspn(name, ".$");
  const char* rest = name + prefix_len;

  char* demangled = nullptr;
  char* result = nullptr;
  // Cutting at the first '@' keeps both characters of "@@" in the suffix. "._Z3foov@@V1" splits
  // into ".", "_Z3foov" and "@@V1"; if the core becomes "foo()", the result is ".foo()@@V1".
  if (const char* version = std::strchr(rest, '@')) {
    const size_t base_len = static_cast<size_t>(version - rest);
    auto* base = static_cast<char*>(tav_checked_malloc(base_len + 1));
    if (base == nullptr) return nullptr;
    std::memcpy(base, rest, base_len);
    base[base_len] = '\0';
    demangled = demangle_symbol(base, options);
    std::free(base);
    if (demangled != nullptr) result = join3(prefix, prefix_len, demangled, version);
  } else {
    demangled = demangle_symbol(rest, options);
    // Nothing to put back, so the demangler's own buffer goes to the caller without another copy.
    if (demangled != nullptr && prefix_len == 0) return demangled;
    if (demangled != nullptr) result = join3(prefix, prefix_len, demangled, "");
  }

  // NULL tells the caller that its own string still serves, which no longer holds once a prefix
  // character was dropped.
  if (demangled == nullptr) return dropped_leading_char ? copy_text(name) : nullptr;
  std::free(demangled);
  return result;
}
