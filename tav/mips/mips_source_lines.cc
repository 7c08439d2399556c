/*
 * Finds the file, function and line for a section offset by trying the debug formats in turn and
 * stopping at the first that answers. The DWARF readers come first, then `.mdebug`, then the
 * generic ELF lookup. DWARF 2 state lives in the ELF file data, while the `.mdebug` tables are
 * read once and cached in the MIPS file data. The close hook releases those tables before it hands
 * the file to the generic ELF close.
 */
#include "tav/mips/mips_source_lines.h"

#include "tav/debug/debug_section_names.h"
#include "tav/debug/dwarf1.h"
#include "tav/debug/dwarf2.h"
#include "tav/debug/ecoff.h"
#include "tav/debug/elf_function_symbols.h"
#include "tav/debug/mdebug_lines.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_section_data.h"
#include "tav/debug/elf_source_lines.h"
#include "tav/base/file_alloc.h"
#include "tav/mips/mips_file_data.h"
#include "tav/mips/mips_mdebug.h"
#include "tav/section/section.h"

namespace {

// What a file keeps of its `.mdebug` for line lookups, made on first use.
struct mips_mdebug_lookup {
  mdebug_info info;
  // Starts zeroed with the record and is handed to the line reader on each lookup, so it lasts
  // from one query to the next.
  mdebug_line_state state;
};

// Returns the cached record or builds it. The pointer is stored in the file data only after every
// step has succeeded, so a failed attempt is never cached and the next lookup tries again.
mips_mdebug_lookup* lookup_record(tav_file* file, tav_sect* mdebug,
                                  const ecoff_swap_table* swap) {
  mips_file_data* mips = mips_elf_tdata(file);
  auto* rec = static_cast<mips_mdebug_lookup*>(mips->mdebug_line_state);
  if (rec != nullptr) return rec;
  rec = static_cast<mips_mdebug_lookup*>(tav_file_alloc_zeroed(file, sizeof(mips_mdebug_lookup)));
  if (rec == nullptr || !_tav_mips_elf_read_mdebug(file, mdebug, &rec->info)) return nullptr;
  const int32_t count = rec->info.header.fdesc_count;
  // At least one element is requested, so a table without descriptors does not lead to a
  // zero-length allocation.
  auto* fdescs = static_cast<ecoff_file_desc*>(
      tav_file_alloc_array_zeroed(file, count != 0 ? count : 1, sizeof(ecoff_file_desc)));
  // The record itself came from the file's allocator and is left there; the tables read into it
  // need their own release.
  if (fdescs == nullptr) {
    _tav_mips_elf_free_mdebug(&rec->info);
    return nullptr;
  }
  for (int32_t i = 0; i < count; ++i)
    swap->read_file_descriptor(file, rec->info.file_descs + uint64_t(i) * swap->file_descriptor_size,
                               &fdescs[i]);
  rec->info.internal_fdescs = fdescs;
  mips->mdebug_line_state = rec;
  return rec;
}

bool mdebug_line(tav_file* file, tav_sect* sect, uint64_t offset, const char** file_name,
                 const char** function, uint32_t* line) {
  tav_sect* mdebug = tav_find_section_named(file, ".mdebug");
  const ecoff_swap_table* swap = tav_elf_file_backend(file)->ecoff_debug_swaps;
  if (mdebug == nullptr || swap == nullptr || mips_elf_tdata(file) == nullptr) return false;
  // The reader needs the contents flag, which a section of the symbolic
  // debugging type may lack; the flags are put back afterwards.
  const uint32_t saved = mdebug->sect_flags;
  const elf_section_data* esd = elf_section_data_of(mdebug);
  // A NOBITS section has no bytes in the file, so it is not marked as having contents.
  if (esd != nullptr && esd->own_header.sh_type != SHT_NOBITS) mdebug->sect_flags |= sf_has_contents;
  mips_mdebug_lookup* rec = lookup_record(file, mdebug, swap);
  const bool found = rec != nullptr && _tav_mdebug_nearest_source_line(
                                           file, sect, offset, &rec->info, swap, &rec->state,
                                           file_name, function, line);
  // Reached whether or not a line was found, so the temporary flag never outlasts the call.
  mdebug->sect_flags = saved;
  return found;
}

}  // namespace

bool _tav_mips_elf_lookup_source_line(tav_file* file, tav_sym** symbols, tav_sect* sect,
                                      uint64_t offset, const char** file_name,
                                      const char** function, uint32_t* line,
                                      uint32_t* discriminator) {
  elf_file_data* elf = elf_tdata(file);
  const uint32_t address_size = tav_file_class_bits(file) == 64 ? 8 : 0;
  const bool found =
      _tav_dwarf2_nearest_source_line(file, symbols, nullptr, sect, offset, file_name, function,
                                      line, discriminator, dwarf_debug_sections, address_size,
                                      &elf->dwarf2_state) ||
      _tav_dwarf1_nearest_source_line(file, symbols, sect, offset, file_name, function, line);
  if (found) {
    // Only the missing half is requested: a null pointer stands for a name the debug information
    // already gave, so that name is kept. The lookup counts as successful even if the symbols add
    // nothing.
    if (*file_name == nullptr || *function == nullptr)
      _tav_elf_function_by_symbols(file, symbols, sect, offset,
                                   *file_name == nullptr ? file_name : nullptr,
                                   *function == nullptr ? function : nullptr);
    return true;
  }
  return mdebug_line(file, sect, offset, file_name, function, line) ||
         _tav_elf_nearest_line(file, symbols, sect, offset, file_name, function, line,
                               discriminator);
}

bool _tav_mips_elf_lookup_inliner(tav_file* file, const char** file_name, const char** function,
                                  uint32_t* line) {
  // Uses the same `dwarf2_state` that the source-line lookup passes to the DWARF 2 reader, so that
  // lookup has to come first.
  return _tav_dwarf2_inline_caller_info(file, file_name, function, line,
                                        &elf_tdata(file)->dwarf2_state);
}

bool _tav_mips_elf_close_file(tav_file* file) {
  // The MIPS data is looked up only for an object file that has format data; other files go
  // straight to the generic close.
  if (file->kind == tav_kind_object && file->format_state != nullptr) {
    mips_file_data* mips = mips_elf_tdata(file);
    auto* rec = mips != nullptr ? static_cast<mips_mdebug_lookup*>(mips->mdebug_line_state)
                                : nullptr;
    if (rec != nullptr) {
      _tav_mips_elf_free_mdebug(&rec->info);
      // Cleared so that nothing reached later through the file data can use or free the released
      // tables again.
      mips->mdebug_line_state = nullptr;
    }
  }
  return _tav_elf_close_file(file);
}
