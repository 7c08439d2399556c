// Symbols of a file: the generic symbol operations, the one-letter classes
// and flag letters of symbol listings, local labels, and the wrapper through
// which symbol names reach the demangler.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tav/base/tav.h"

// What a listing shows of a symbol; formats may fill further fields after these.
struct symbol_summary_record {
  uint64_t value;
  char class_letter;
  const char* name;
};

// Section-name prefixes and the class letter they give, searched in order.
struct section_name_class {
  const char* prefix;
  char letter;
};
inline constexpr section_name_class section_name_class_table[] = {
    {".bss", 'b'},     {"code", 't'},     {".data", 'd'},    {"*DEBUG*", 'N'},
    {".debug", 'N'},   {".drectve", 'i'}, {".edata", 'e'},   {".fini", 't'},
    {".idata", 'i'},   {".init", 't'},    {".pdata", 'p'},   {".rdata", 'r'},
    {".rodata", 'r'},  {".sbss", 's'},    {".scommon", 'c'}, {".sdata", 'g'},
    {".text", 't'},    {"vars", 'd'},     {"zerovars", 'b'},
};

// What a `show_symbol` slot prints of a symbol.
enum tav_symbol_style : uint32_t {
  tav_style_name = 0,
  tav_style_more = 1,
  tav_style_all = 2,
};

// Generic `new_symbol_record`: a zeroed symbol from the file's arena.
tav_sym* _tav_generic_new_symbol_record(tav_file* file);

// Gives an object file opened for writing the symbols it is to write.
bool tav_attach_output_symbols(tav_file* file, tav_sym** symbols, uint32_t count);

// Generic `load_compact_symbols`: the symbol pointer table itself, in a new
// heap buffer, one pointer per element. -1 with error 7 on failure.
int64_t _tav_generic_load_compact_symbols(tav_file* file, bool dynamic, void** array,
                                          uint32_t* element_size);
// Generic `expand_compact_symbol`: `element` points at a symbol pointer.
tav_sym* _tav_generic_expand_compact_symbol(tav_file* file, bool dynamic, const void* element,
                                            tav_sym* spare);

// A compiler-generated local label: never a global, weak, section or file
// symbol; otherwise the vector's `is_temporary_label` decides.
bool tav_is_local_label(tav_file* file, const tav_sym* sym);
// Generic `is_temporary_label`: "L" starts one where symbols carry a leading
// "_", "." everywhere else.
bool _tav_generic_is_temporary_label(tav_file* file, const char* name);

char tav_symbol_class_letter(const tav_sym* sym);
bool tav_class_is_undefined(char letter);
void tav_describe_symbol(const tav_sym* sym, symbol_summary_record* summary);
// Generic `symbol_summary`.
void _tav_generic_symbol_summary(tav_file* file, tav_sym* sym, symbol_summary_record* summary);
// The seven flag letters that follow a symbol's address in listings:
// binding, weak, constructor, warning, indirect, debugging or dynamic, kind.
void tav_symbol_flag_letters(const tav_sym* sym, char letters[8]);
// The symbol's address (value plus its section's address) and its seven
// flag letters after a space, as listings show them.
void tav_print_symbol_value_flags(tav_file* file, std::FILE* stream, const tav_sym* sym);

// Orders records by their leading unsigned 64-bit key; a qsort comparator.
int compare_u64_keys(const void* a, const void* b);

// ---------------------------------------------------------------------------
// Demangling.

// The demangled form of a symbol name in a new heap string, keeping a leading
// run of "." and "$" and a version suffix from the "@" on; the file's leading
// symbol character is dropped. NULL when nothing was demangled. The option
// bits go to the demangler unchanged.
char* tav_demangle_symbol_name(tav_file* file, const char* name, int options);
