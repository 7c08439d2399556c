// The demangler's one entry, its option bits and the style table.
#pragma once

enum : int {
  demangle_opt_params = 0x1,
  demangle_opt_qualifiers = 0x2,
  demangle_opt_java = 0x4,
  demangle_opt_expand_std = 0x8,
  demangle_opt_types = 0x10,
  demangle_opt_return_last = 0x20,
  demangle_opt_no_return = 0x40,

  // Styles: the bits that pick an engine.
  demangle_style_none = -1,
  demangle_style_auto = 0x100,
  demangle_style_kiv = 0x200,
  demangle_style_lucid = 0x400,
  demangle_style_arm = 0x800,
  demangle_style_hp = 0x1000,
  demangle_style_edg = 0x2000,
  demangle_style_kiv_v3 = 0x4000,
  demangle_style_java = demangle_opt_java,
  demangle_style_telk = 0x8000,
  demangle_style_dlang = 0x10000,
  demangle_style_rust = 0x20000,
  demangle_style_mask = 0x3ff04,
};

struct demangle_style_row {
  const char* keyword;
  int value;
  const char* description;
};

// Ends with an all-zero row.
extern const demangle_style_row demangle_style_table[13];

// The style used when a request names none; read directly by the version
// matcher.
extern int current_demangle_style;

// A new text (released with free) or null when the name is not demangled;
// a plain copy of the name while the style is none.
char* demangle_symbol(const char* name, int options);

int select_demangle_style(int value);
int demangle_style_from_name(const char* keyword);
char set_demangle_marker(char marker);
const char* mangled_operator_code(const char* text, int options);
char* rust_symbol_demangle(const char* name, int options);

// The engines behind the entry.
char* ada_symbol_demangle(const char* name, int options);
char* d_symbol_demangle(const char* name);
int is_legacy_rust_symbol(const char* text);
void rust_unescape_in_place(char* text);
int rust_take_escape(const char** read, char** write, const char* escape, char character);
