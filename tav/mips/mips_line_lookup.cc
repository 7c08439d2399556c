/*
 * Maps an offset in a section of a MIPS ELF file to a source file, function and line by trying one
 * kind of debug information after another and stopping at the first that answers. DWARF state
 * hangs off the ELF file data, while the `.mdebug` tables are read on first need into a record
 * hung off the MIPS file data. Later lookups on the same file reuse that record, even when reading
 * it failed. Inline caller queries use the same DWARF 2 state as the main lookup. Closing the file
 * releases the `.mdebug` tables before the ELF layer closes the rest.
 */
#include "tav/mips/mips_line_lookup.h"

#include "tav/debug/debug_section_names.h"
#include "tav/debug/dwarf1.h"
#include "tav/debug/dwarf2.h"
#include "tav/debug/ecoff.h"
#include "tav/debug/elf_function_symbols.h"
#include "tav/debug/mdebug_lines.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_private.h"
#include "tav/elf/elf_records.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_source_lines.h"
#include "tav/file_alloc.h"
#include "tav/mips/mips_file_data.h"
#include "tav/mips/mips_mdebug.h"
#include "tav/section.h"

namespace {

// What a file's `.mdebug` gave the first lookup, kept until it is closed.
struct mdebug_lookup {
  mdebug_info debug;
  mdebug_line_state lines;
  bool unusable;  // the section could not be read: later lookups skip it
};

// The internal file descriptors of a freshly read `.mdebug`.
bool convert_file_descs(tav_file* file, const ecoff_swap_table* swap, mdebug_info* debug) {
  const int64_t count = debug->header.fdesc_count;
  // The count is signed and comes from the file's header; a negative one would turn into a huge
  // size in the cast below.
  if (count < 0) return false;
  auto* fds = static_cast<ecoff_file_desc*>(
      tav_file_alloc_array_zeroed(file, static_cast<uint64_t>(count), sizeof(ecoff_file_desc)));
  // A null result is a failure only when descriptors were asked for; a count of zero passes and
  // the loop does nothing.
  if (fds == nullptr && count != 0) return false;
  // The raw table is stepped by the swap table's external size, not by sizeof(ecoff_file_desc). If
  // that size were 72, descriptor 2 would be read from byte 144 and stored in fds[2].
  for (int64_t i = 0; i < count; ++i)
    swap->read_file_descriptor(file, debug->file_descs + i * swap->file_descriptor_size, &fds[i]);
  debug->internal_fdescs = fds;
  return true;
}

// Returns the file's cached record, reading `.mdebug` on the first call. Null means the record
// itself could not be allocated; a failed read gives a record marked unusable instead.
mdebug_lookup* lookup_record(tav_file* file, mips_file_data* data, tav_sect* mdebug,
                             const ecoff_swap_table* swap) {
  if (data->mdebug_line_state != nullptr)
    return static_cast<mdebug_lookup*>(data->mdebug_line_state);
  auto* record = static_cast<mdebug_lookup*>(tav_file_alloc_zeroed(file, sizeof(mdebug_lookup)));
  if (record == nullptr) return nullptr;
  // Stored before the read is tried, so a failure is remembered and the section is not read again
  // at each lookup.
  data->mdebug_line_state = record;
  if (!_tav_mips_elf_read_mdebug(file, mdebug, &record->debug)) {
    record->unusable = true;
  } else if (!convert_file_descs(file, swap, &record->debug)) {
    _tav_mips_elf_free_mdebug(&record->debug);
    record->unusable = true;
  }
  return record;
}

bool mdebug_source_line(tav_file* file, tav_sect* sect, uint64_t offset, const char** file_name,
                        const char** function, uint32_t* line) {
  mips_file_data* data = mips_elf_tdata(file);
  const ecoff_swap_table* swap = tav_elf_file_backend(file)->ecoff_debug_swaps;
  tav_sect* mdebug = tav_find_section_named(file, ".mdebug");
  if (data == nullptr || swap == nullptr || mdebug == nullptr) return false;
  // The reader needs the section's contents even where the header marks
  // them as not loaded.
  const uint32_t old_flags = mdebug->sect_flags;
  const elf_section_data* sd = elf_section_data_of(mdebug);
  // SHT_NOBITS sections occupy no bytes in the file, so they do not get the contents flag.
  if (sd != nullptr && sd->own_header.sh_type != SHT_NOBITS)
    mdebug->sect_flags |= sf_has_contents;
  mdebug_lookup* record = lookup_record(file, data, mdebug, swap);
  const bool found = record != nullptr && !record->unusable &&
                     _tav_mdebug_nearest_source_line(file, sect, offset, &record->debug, swap,
                                                     &record->lines, file_name, function, line);
  // Reached on success and failure alike, since nothing returns after the flags were changed.
  mdebug->sect_flags = old_flags;
  return found;
}

}  // namespace

bool _tav_mips_elf_lookup_source_line(tav_file* file, tav_sym** symbols, tav_sect* sect,
                                      uint64_t offset, const char** file_name,
                                      const char** function, uint32_t* line,
                                      uint32_t* discriminator) {
  elf_file_data* data = elf_tdata(file);
  const uint32_t address_size = tav_file_class_bits(file) == 64 ? 8 : 0;
  if (_tav_dwarf2_nearest_source_line(file, symbols, nullptr, sect, offset, file_name, function,
                                      line, discriminator, dwarf_debug_sections, address_size,
                                      &data->dwarf2_state) ||
      _tav_dwarf1_nearest_source_line(file, symbols, sect, offset, file_name, function, line)) {
    // A hit may lack one of the names. The symbol table fills just the missing one: with the file
    // name found and the function null, the file argument is passed as null and so stays
    // untouched.
    if (*function == nullptr || *file_name == nullptr)
      _tav_elf_function_by_symbols(file, symbols, sect, offset,
                                   *file_name == nullptr ? file_name : nullptr,
                                   *function == nullptr ? function : nullptr);
    return true;
  }
  if (mdebug_source_line(file, sect, offset, file_name, function, line)) return true;
  return _tav_elf_nearest_line(file, symbols, sect, offset, file_name, function, line,
                               discriminator);
}

bool _tav_mips_elf_lookup_inliner(tav_file* file, const char** file_name, const char** function,
                                  uint32_t* line) {
  return _tav_dwarf2_inline_caller_info(file, file_name, function, line,
                                        &elf_tdata(file)->dwarf2_state);
}

bool _tav_mips_elf_close_file(tav_file* file) {
  // The MIPS file data is looked at only for object files whose format state has been set up.
  if (file->kind == tav_kind_object && file->format_state != nullptr) {
    mips_file_data* data = mips_elf_tdata(file);
    if (data != nullptr && data->mdebug_line_state != nullptr) {
      // The record's own memory belongs to the file; only the tables it refers to need this
      // explicit release.
      _tav_mips_elf_free_mdebug(&static_cast<mdebug_lookup*>(data->mdebug_line_state)->debug);
      data->mdebug_line_state = nullptr;
    }
  }
  return _tav_elf_close_file(file);
}
