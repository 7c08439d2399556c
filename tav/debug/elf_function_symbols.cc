/*
 * Finds the function symbol that starts nearest at or below a section offset, with the file symbol
 * that can be credited for it. The answer is kept in the file's ELF data, so further offsets
 * inside the same function need no new walk; any other offset clears the cache and goes through
 * the whole symbol table again.
 */
#include "tav/debug/elf_function_symbols.h"

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/base/file_alloc.h"
#include "tav/base/targets.h"

namespace {

// Where the walk over the symbols stands with respect to file symbols.
enum class file_walk : uint8_t { nothing_seen, symbol_seen, file_after_symbol };

bool cache_covers(const function_symbol_cache* cache, const tav_sect* section, uint64_t offset) {
  if (cache->section != section || cache->function == nullptr) return false;
  const uint64_t start = cache->function->sym_value;
  // The test on `start` comes first because the unsigned subtraction would wrap below it. A start
  // of 0x100 and a size of 0x20 cover 0x100 to 0x11f.
  return offset >= start && offset - start < cache->code_size;
}

void rebuild(function_symbol_cache* cache, const elf_backend_hooks* backend, tav_sym** symbols,
             tav_sect* section, uint64_t offset) {
  *cache = {.section = section};
  // The cache is already cleared here, so a back end without the hook ends in "no function" and
  // not in a stale answer.
  if (backend == nullptr || backend->function_symbol_extent == nullptr) return;
  file_walk walk = file_walk::nothing_seen;
  const tav_sym* latest_file = nullptr;
  uint64_t highest_start = 0;
  for (tav_sym** s = symbols; *s != nullptr; ++s) {
    tav_sym* sym = *s;
    if ((sym->sym_flags & symf_file) != 0) {
      latest_file = sym;
      if (walk == file_walk::symbol_seen) walk = file_walk::file_after_symbol;
      continue;
    }
    uint64_t start = 0;
    const uint64_t size = backend->function_symbol_extent(sym, section, &start);
    // The highest start wins, and the larger size among equal starts. The second case also lets in
    // a first function at 0, since `highest_start` and `code_size` both begin at 0.
    if (size != 0 && start <= offset &&
        (start > highest_start || (start == highest_start && size > cache->code_size))) {
      cache->function = sym;
      cache->code_size = size;
      // A global after a later file symbol may come from any file.
      const bool file_known = latest_file != nullptr && ((sym->sym_flags & symf_local) != 0 ||
                                                         walk != file_walk::file_after_symbol);
      cache->file_name = file_known ? latest_file->sym_name : nullptr;
      highest_start = start;
    }
    // Only symbols other than file symbols count, so several leading file symbols do not make the
    // file doubtful. In the order a.c, f, b.c, g, a global g gets no file name but a local g gets
    // b.c.
    if (walk == file_walk::nothing_seen) walk = file_walk::symbol_seen;
  }
}

}  // namespace

tav_sym* _tav_elf_function_by_symbols(tav_file* file, tav_sym** symbols, tav_sect* section,
                                      uint64_t offset, const char** file_name,
                                      const char** function_name) {
  elf_file_data* data = tav_elf_file_data(file);
  if (symbols == nullptr || data == nullptr) return nullptr;
  if (data->function_cache == nullptr) {
    data->function_cache = static_cast<function_symbol_cache*>(
        tav_file_alloc_zeroed(file, sizeof(function_symbol_cache)));
    if (data->function_cache == nullptr) return nullptr;
  }
  function_symbol_cache* cache = data->function_cache;
  if (!cache_covers(cache, section, offset))
    rebuild(cache, tav_elf_file_backend(file), symbols, section, offset);
  if (cache->function == nullptr) return nullptr;
  // The outputs are written only on success, and the file name may still come back null.
  if (file_name != nullptr) *file_name = cache->file_name;
  if (function_name != nullptr) *function_name = cache->function->sym_name;
  return cache->function;
}
