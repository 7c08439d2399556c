// Symbol input of an ELF link: the symbols of ELF objects and shared
// libraries entered into the link table, archives and their members, the
// DT_NEEDED entries of the output, and the state one input's symbols are
// entered with.
#pragma once

#include <cstdint>
#include <vector>

#include "tav/elflink/elf_link_table.h"

struct elf_backend_hooks;
struct elf_file_data;
struct elf_section_header;

// target_vector slot 84 of every ELF target: an object or shared library
// enters its symbols, an archive the members the link needs.
bool elf_link_add_object_symbols(tav_file* input, link_context* info);
bool elf_link_add_archive_symbols(tav_file* archive, link_context* info);

// elf_backend_hooks slot 7 default: the entry of a map name, also found
// through the hidden-version and bare forms of a name@@VER; none, or
// elf_archive_lookup_failed() when memory runs out.
link_sym* elf_link_archive_lookup(tav_file* archive, link_context* info, const char* name);
inline link_sym* elf_archive_lookup_failed() { return reinterpret_cast<link_sym*>(~uintptr_t{0}); }

// The output's DT_NEEDED entry for `soname`: -1 on failure, 1 when the
// output already needs it, 0 otherwise (added when `add`).
int elf_link_add_needed_tag(tav_file* library, link_context* info, const char* soname, bool add);
// Whether a needed entry before `stop` (none: the whole list) names `name`
// for a library that is itself needed.
bool elf_link_name_is_needed(const char* name, const needed_entry* first, const needed_entry* stop);

// ---------------------------------------------------------------------------
// The state of one input while its symbols are entered.

struct elf_symbol_input {
  tav_file* input;
  link_context* info;
  elf_link_sym_table* table;  // none when the link table is not an ELF table
  const elf_backend_hooks* backend;
  elf_file_data* data;
  const elf_section_header* symtab;
  uint64_t first_global;  // index of the first symbol entered
  bool dynamic;
  bool add_needed;
  bool report_ctors;
  bool plugin_input;
  bool symbols_only;
  const uint8_t* versym;  // raw version indexes of the symbols entered, or none
  elf_link_sym* weaks;    // ends with elf_weak_list_end()
  std::vector<elf_link_sym*> nondefault;
};

elf_link_sym* elf_weak_list_end();

// Enters external symbol `index` (counted from first_global) of the input.
bool elf_link_enter_input_symbol(elf_symbol_input* in, const elf_symbol_rec* raw, uint64_t index);
// After all symbols: the hidden-version definitions of a regular object
// take over their bare names, and the weak definitions of a shared library
// find their strong aliases.
void elf_link_bind_nondefault_versions(elf_symbol_input* in);
bool elf_link_find_weak_aliases(elf_symbol_input* in);
