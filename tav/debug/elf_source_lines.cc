/*
 * Answers source-position queries for ELF files by trying the richest information first: DWARF 2
 * and later, then DWARF 1, then stabs, and finally the bare symbol table. The line, symbol and
 * inline-caller queries share the DWARF state in the file's ELF data, which closing the file
 * releases.
 */
#include "tav/debug/elf_source_lines.h"

#include "tav/debug/debug_section_names.h"
#include "tav/debug/dwarf1.h"
#include "tav/debug/dwarf2.h"
#include "tav/debug/elf_function_symbols.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_layout.h"
#include "tav/elf/elf_strtab.h"
#include "tav/archive/archive.h"
#include "tav/debug/stab_lines.h"

bool _tav_elf_nearest_line(tav_file* file, tav_sym** symbols, tav_sect* sect, uint64_t offset,
                           const char** file_name, const char** function, uint32_t* line,
                           uint32_t* discriminator) {
  elf_file_data* elf = elf_tdata(file);
  if (_tav_dwarf2_nearest_source_line(file, symbols, nullptr, sect, offset, file_name, function,
                                      line, discriminator, dwarf_debug_sections, 0,
                                      &elf->dwarf2_state) ||
      _tav_dwarf1_nearest_source_line(file, symbols, sect, offset, file_name, function, line)) {
    // Debug information may give a line but no function. The symbols then fill in the name, and
    // the file name is asked for only if still missing, so one from the debug information is kept.
    if (*function == nullptr)
      _tav_elf_function_by_symbols(file, symbols, sect, offset,
                                   *file_name == nullptr ? file_name : nullptr, function);
    return true;
  }
  bool found = false;
  // A false return ends the whole lookup; having no stabs match is reported through `found`
  // instead, and lets the search go on.
  if (!_tav_stabs_find_line(file, symbols, sect, offset, &found, file_name, function, line,
                            &elf->stabs_lookup))
    return false;
  // A match with neither a function nor a line is too little, so the symbols get their turn.
  if (found && (*function != nullptr || *line != 0)) return true;
  if (symbols == nullptr) return false;
  if (_tav_elf_function_by_symbols(file, symbols, sect, offset, file_name, function) == nullptr)
    return false;
  *line = 0;
  return true;
}

bool _tav_elf_line_of(tav_file* file, tav_sym** symbols, tav_sym* sym, const char** file_name,
                      uint32_t* line) {
  // Looks up `sym` itself, hence the null section and zero offset.
  return _tav_dwarf2_nearest_source_line(file, symbols, sym, nullptr, 0, file_name, nullptr, line,
                                         nullptr, dwarf_debug_sections, 0,
                                         &elf_tdata(file)->dwarf2_state);
}

bool _tav_elf_inline_caller(tav_file* file, const char** file_name, const char** function,
                            uint32_t* line) {
  // No address is passed, so the answer rests on what an earlier lookup left in this state.
  return _tav_dwarf2_inline_caller_info(file, file_name, function, line,
                                        &elf_tdata(file)->dwarf2_state);
}

bool _tav_elf_close_file(tav_file* file) {
  // The ELF data is touched only for an object whose format state is set.
  if (file->kind == tav_kind_object && file->format_state != nullptr) {
    // The DWARF reader's buffers and the debug files it opened.
    _tav_dwarf2_release(file, &elf_tdata(file)->dwarf2_state);
    _tav_elf_release_held_contents(file);
    tav_elf_free_cached_local_syms(file);
    elf_output_data* out = elf_tdata(file)->output_data;
    if (out != nullptr && out->shstrtab != nullptr) {
      strtab_builder_free(out->shstrtab);
      // Cleared so that a second pass cannot free the table again.
      out->shstrtab = nullptr;
    }
  }
  // Runs for every kind of file, and its result alone is returned.
  return _tav_archive_on_close(file);
}
