// The demangler's entry: picks the engine from the request's style bits,
// or from the current style when the request names none.
#include "demangle/demangle.h"

#include <cstdlib>
#include <cstring>

#include "demangle/itanium.h"
#include "demangle/old_style.h"
#include "support/checked_alloc.h"

// The lookups below stop at the null keyword, so that row must stay last, and the size must match
// the declaration in the header.
const demangle_style_row demangle_style_table[13] = {
    {"none", demangle_style_none, "Demangling disabled"},
    {"auto", demangle_style_auto, "Automatic selection based on executable"},
    {"kiv", demangle_style_kiv, "Kiv (wyt++) style demangling"},
    {"lucid", demangle_style_lucid, "Lucid (lcc) style demangling"},
    {"arm", demangle_style_arm, "ARM style demangling"},
    {"hp", demangle_style_hp, "HP (aCC) style demangling"},
    {"edg", demangle_style_edg, "EDG style demangling"},
    {"kiv-v3", demangle_style_kiv_v3, "Kiv (wyt++) V3 ABI-style demangling"},
    {"java", demangle_style_java, "Java style demangling"},
    {"telk", demangle_style_telk, "TELK style demangling"},
    {"dlang", demangle_style_dlang, "DLANG style demangling"},
    {"rust", demangle_style_rust, "Rust style demangling"},
    {nullptr, 0, nullptr},
};

int current_demangle_style = demangle_style_auto;

char* demangle_symbol(const char* name, int options) {
  // This test must precede the masking: none is -1, which has all bits set and would otherwise
  // select every style at once. It applies even when `options` names a style.
  if (current_demangle_style == demangle_style_none) return checked_strdup(name);
  int work = options;
  // Only style bits are borrowed, so the caller's other options survive. The java option bit is
  // also a style bit, so a request that sets it counts as having named a style.
  if ((work & demangle_style_mask) == 0) work |= current_demangle_style & demangle_style_mask;

  if (work & (demangle_style_auto | demangle_style_kiv_v3 | demangle_style_rust)) {
    char* text = itanium_demangle(name, work);
    if (work & demangle_style_kiv_v3) return text;
    // The check reads the demangled text, not the symbol. Rust style accepts only a text that
    // passes it, while automatic style also keeps one that does not and goes on to the old-style
    // engine when there is none.
    if (text != nullptr && is_legacy_rust_symbol(text)) {
      rust_unescape_in_place(text);
      return text;
    }
    if (text != nullptr && !(work & demangle_style_rust)) return text;
    std::free(text);
    if (work & demangle_style_rust) return nullptr;
  }
  if (work & demangle_style_java) {
    if (char* text = itanium_demangle_java(name)) return text;
  }
  if (work & demangle_style_telk) return ada_symbol_demangle(name, options);
  if (work & demangle_style_dlang) {
    if (char* text = d_symbol_demangle(name)) return text;
  }
  old_demangle_state state{};
  state.options = work;
  char* text = old_style_demangle(&state, name);
  old_demangle_state_free(&state);
  return text;
}

// An unknown value returns 0 and leaves the current style as it was; selecting none succeeds with
// -1, so callers must compare with 0 and not test the sign.
int select_demangle_style(int value) {
  for (const demangle_style_row* row = demangle_style_table; row->keyword != nullptr; ++row) {
    if (row->value == value) {
      current_demangle_style = value;
      return value;
    }
  }
  return 0;
}

int demangle_style_from_name(const char* keyword) {
  for (const demangle_style_row* row = demangle_style_table; row->keyword != nullptr; ++row)
    if (std::strcmp(row->keyword, keyword) == 0) return row->value;
  return 0;
}

// Returns the marker just set, not the one it replaces.
char set_demangle_marker(char marker) {
  demangle_markers[0] = marker;
  return marker;
}
