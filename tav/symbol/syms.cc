/*
 * Holds the format-independent symbol work: making records, loading a symbol table as an array of
 * pointers, and turning flags and sections into letters for listings. The class letter also steers
 * `tav_describe_symbol`, which reports an address only for classes that are not undefined. Symbol
 * values are relative to their section, so the section's `vaddr` is added wherever one is shown.
 * Flags can overlap, so the order of the tests decides which letter wins.
 */
#include "tav/symbol/syms.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tav/base/file_alloc.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"

namespace {

// The first matching row wins, so where two prefixes overlap the longer must come first in the
// table. Zero means no row matched and sends the caller to the section flags.
constexpr char class_by_section_name(std::string_view name) {
  for (const section_name_class& row : section_name_class_table)
    if (name.starts_with(row.prefix)) return row.letter;
  return 0;
}

// Code outranks data, and read-only outranks small data: data that is both read-only and small
// gives 'r'. The last line is reached only by sections with neither code, data nor contents.
constexpr char class_by_section_flags(uint32_t flags) {
  if (flags & sf_code) return 't';
  if (flags & sf_data) {
    if (flags & sf_read_only) return 'r';
    return (flags & sf_small_data) ? 'g' : 'd';
  }
  if (flags & sf_has_contents) {
    if (flags & sf_debugging) return 'N';
    return (flags & sf_read_only) ? 'n' : '?';
  }
  return (flags & sf_small_data) ? 's' : 'b';
}

constexpr char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

char binding_letter(uint32_t f) {
  // Must precede the single tests, or a symbol marked both ways would pass as plain local.
  if ((f & symf_local) && (f & symf_global)) return '!';
  if (f & symf_local) return 'l';
  if (f & symf_global) return 'g';
  if (f & symf_unique) return 'u';
  return ' ';
}

char indirect_letter(uint32_t f) {
  if (f & symf_indirect) return 'I';
  if (f & symf_indirect_function) return 'i';
  return ' ';
}

char debug_letter(uint32_t f) {
  if (f & symf_debugging) return 'd';
  if (f & symf_dynamic) return 'D';
  return ' ';
}

char kind_letter(uint32_t f) {
  if (f & symf_function) return 'F';
  if (f & symf_file) return 'f';
  if (f & symf_object) return 'O';
  return ' ';
}

}  // namespace

// The record starts zeroed, so the caller still has to fill in name, section, flags and value.
tav_sym* _tav_generic_new_symbol_record(tav_file* file) {
  auto* sym = static_cast<tav_sym*>(tav_file_alloc_zeroed(file, sizeof(tav_sym)));
  if (sym != nullptr) sym->owner_file = file;
  return sym;
}

// Keeps the caller's array itself, not a copy, so it must outlive the file's use of it. A file
// with read access is refused, even if it is writable too.
bool tav_attach_output_symbols(tav_file* file, tav_sym** symbols, uint32_t count) {
  if (file->kind != tav_kind_object || (file->access & tav_access_read)) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  file->out_symbols = symbols;
  file->symbol_total = count;
  return true;
}

// Returns the symbol count, or -1 with every failure, even lack of memory, reported as a missing
// symbol table. On success the heap array passes to the caller, even when the count is 0.
int64_t _tav_generic_load_compact_symbols(tav_file* file, bool dynamic, void** array,
                                          uint32_t* element_size) {
  const target_vector* t = file->target;
  const int64_t bytes = dynamic ? t->dyn_symbol_table_space(file) : t->symbol_table_space(file);
  if (bytes < 0) {
    tav_set_error(tav_err_no_symbol_table);
    return -1;
  }
  // Here the outputs stay untouched, so a caller must not use or free `*array` on the strength of
  // a 0 result alone.
  if (bytes == 0) return 0;
  auto** table = static_cast<tav_sym**>(tav_checked_malloc(static_cast<uint64_t>(bytes)));
  if (table == nullptr) {
    tav_set_error(tav_err_no_symbol_table);
    return -1;
  }
  const int64_t count = dynamic ? t->read_dyn_symbol_table(file, table)
                                : t->read_symbol_table(file, table);
  if (count < 0) {
    std::free(table);
    tav_set_error(tav_err_no_symbol_table);
    return -1;
  }
  *array = table;
  *element_size = sizeof(tav_sym*);
  return count;
}

// Each element is already a pointer to a full symbol, so the caller's scratch symbol goes unused.
tav_sym* _tav_generic_expand_compact_symbol(tav_file*, bool, const void* element, tav_sym*) {
  return *static_cast<tav_sym* const*>(element);
}

bool tav_is_local_label(tav_file* file, const tav_sym* sym) {
  constexpr uint32_t never_local = symf_global | symf_weak | symf_section | symf_file;
  if ((sym->sym_flags & never_local) || sym->sym_name == nullptr) return false;
  return file->target->is_temporary_label(file, sym->sym_name);
}

bool _tav_generic_is_temporary_label(tav_file* file, const char* name) {
  // With prefix '_', "L5" is temporary and "_main" is not; with any other prefix, every name
  // starting with '.' is, and an empty name never is.
  const char local_start = file->target->symbol_prefix_char == '_' ? 'L' : '.';
  return name[0] == local_start;
}

// Lower case means local and upper case global only for letters reached at the end; the early
// returns use fixed letters.
char tav_symbol_class_letter(const tav_sym* sym) {
  const tav_sect* sect = sym->home_section;
  const uint32_t f = sym->sym_flags;
  // Tested by flag rather than by address, so common sections other than the standard one count
  // too.
  if (sect != nullptr && (sect->sect_flags & sf_common)) return 'C';
  // Undefined must be settled before the general weak test below, which would give a weak
  // reference the letter of a weak definition.
  if (sect == tav_und_section) {
    if (f & symf_weak) return (f & symf_object) ? 'v' : 'w';
    return 'U';
  }
  if (sect == tav_ind_section) return 'I';
  if (f & symf_indirect_function) return 'i';
  if (f & symf_weak) return (f & symf_object) ? 'V' : 'W';
  if (f & symf_unique) return 'u';
  if (!(f & (symf_local | symf_global))) return '?';

  char letter = '?';
  if (sect == tav_abs_section)
    letter = 'a';
  else if (sect != nullptr) {
    letter = class_by_section_name(sect->sect_name != nullptr ? sect->sect_name : "");
    if (letter == 0) letter = class_by_section_flags(sect->sect_flags);
  }
  // A global symbol in read-only data that matches no name row turns from 'r' into 'R'; '?' has no
  // upper case and stays.
  return (f & symf_global) ? to_upper(letter) : letter;
}

bool tav_class_is_undefined(char letter) {
  return letter == 'U' || letter == 'v' || letter == 'w';
}

// An undefined symbol reports value 0 whatever its record holds. Otherwise value 0x20 in a section
// at 0x1000 gives 0x1020.
void tav_describe_symbol(const tav_sym* sym, symbol_summary_record* summary) {
  summary->class_letter = tav_symbol_class_letter(sym);
  summary->value = 0;
  if (!tav_class_is_undefined(summary->class_letter)) {
    summary->value = sym->sym_value;
    if (sym->home_section != nullptr) summary->value += sym->home_section->vaddr;
  }
  summary->name = sym->sym_name;
}

// Each letter has a fixed column, blank when absent, so listings line up: a global function gives
// 'g', five blanks and 'F'.
void tav_symbol_flag_letters(const tav_sym* sym, char letters[8]) {
  const uint32_t f = sym->sym_flags;
  letters[0] = binding_letter(f);
  letters[1] = (f & symf_weak) ? 'w' : ' ';
  letters[2] = (f & symf_constructor) ? 'C' : ' ';
  letters[3] = (f & symf_warning) ? 'W' : ' ';
  letters[4] = indirect_letter(f);
  letters[5] = debug_letter(f);
  letters[6] = kind_letter(f);
  letters[7] = '\0';
}

void _tav_generic_symbol_summary(tav_file*, tav_sym* sym, symbol_summary_record* summary) {
  tav_describe_symbol(sym, summary);
}

// Unlike `tav_describe_symbol`, this prints the stored value of undefined symbols as well.
void tav_print_symbol_value_flags(tav_file* file, std::FILE* stream, const tav_sym* sym) {
  uint64_t value = sym->sym_value;
  if (sym->home_section != nullptr) value += sym->home_section->vaddr;
  tav_print_address(file, stream, value);
  char letters[8];
  tav_symbol_flag_letters(sym, letters);
  std::fprintf(stream, " %s", letters);
}

// Fits `qsort` on any element that begins with a 64-bit key in host byte order. Copying the keys
// out avoids alignment demands, and comparing instead of subtracting keeps large differences from
// being cut down to an int.
int compare_u64_keys(const void* a, const void* b) {
  uint64_t x = 0;
  uint64_t y = 0;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x < y ? -1 : x > y ? 1 : 0;
}
