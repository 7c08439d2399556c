#include "tav/mips/mips_mdebug.h"

#include <cstdio>
#include <cstdlib>

#include "tav/debug/ecoff.h"
#include "tav/elf/elf_backend.h"
#include "tav/section.h"
#include "tav/tav_alloc.h"
#include "tav/tavio.h"

namespace {

// Reads `count` records of `size` bytes at the absolute file position into
// a heap block; an empty table stays empty.
template <typename T>
bool read_table(tav_file* file, int64_t count, uint64_t size, uint64_t position, T** table) {
  *table = nullptr;
  if (count < 0) {
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  if (count == 0) return true;
  // A table that cannot lie within the file is refused before any memory is taken.
  uint64_t bytes = 0;
  uint64_t end = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(count), size, &bytes) ||
      __builtin_add_overflow(position, bytes, &end) || end > tav_file_content_size(file)) {
    tav_set_error(tav_err_bad_input_value);
    return false;
  }
  tav_heap_ptr<T> block(static_cast<T*>(tav_checked_malloc(bytes)));
  if (block == nullptr) return false;
  if (tav_file_seek(file, static_cast<int64_t>(position), SEEK_SET) != 0 ||
      tav_file_read(block.get(), bytes, file) != static_cast<int64_t>(bytes))
    return false;
  *table = block.release();
  return true;
}

}  // namespace

bool _tav_mips_elf_read_mdebug(tav_file* file, tav_sect* section, mdebug_info* info) {
  *info = {};
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  const ecoff_swap_table* swap = backend != nullptr ? backend->ecoff_debug_swaps : nullptr;
  if (swap == nullptr) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  tav_heap_ptr<uint8_t> external(static_cast<uint8_t*>(tav_checked_malloc(swap->header_size)));
  if (external == nullptr ||
      !tav_read_section_bytes(file, section, external.get(), 0, swap->header_size))
    return false;
  ecoff_symbolic_header& h = info->header;
  swap->read_symbolic_header(file, external.get(), &h);

  // A 32-bit form's byte counts are signed words: a negative one is refused.
  const auto line_bytes = static_cast<int64_t>(h.line_bytes);
  const bool ok =
      read_table(file, line_bytes, 1, h.line_offset, &info->lines) &&
      read_table(file, h.dense_count, swap->dense_number_size, h.dense_offset,
                 &info->dense_numbers) &&
      read_table(file, h.proc_count, swap->procedure_size, h.proc_offset, &info->procedures) &&
      read_table(file, h.local_sym_count, swap->local_symbol_size, h.local_sym_offset,
                 &info->local_syms) &&
      read_table(file, h.opt_count, swap->optimisation_size, h.opt_offset, &info->opt_entries) &&
      read_table(file, h.aux_count, 4, h.aux_offset, &info->aux_entries) &&
      read_table(file, h.local_str_bytes, 1, h.local_str_offset, &info->local_strings) &&
      read_table(file, h.ext_str_bytes, 1, h.ext_str_offset, &info->ext_strings) &&
      read_table(file, h.fdesc_count, swap->file_descriptor_size, h.fdesc_offset,
                 &info->file_descs) &&
      read_table(file, h.rel_file_count, swap->relative_file_size, h.rel_file_offset,
                 &info->rel_files) &&
      read_table(file, h.ext_sym_count, swap->external_symbol_size, h.ext_sym_offset,
                 &info->ext_syms);
  if (!ok) _tav_mips_elf_free_mdebug(info);
  return ok;
}

void _tav_mips_elf_free_mdebug(mdebug_info* info) {
  std::free(info->lines);
  std::free(info->dense_numbers);
  std::free(info->procedures);
  std::free(info->local_syms);
  std::free(info->opt_entries);
  std::free(info->aux_entries);
  std::free(info->local_strings);
  std::free(info->ext_strings);
  std::free(info->file_descs);
  std::free(info->rel_files);
  std::free(info->ext_syms);
  *info = {};
}
