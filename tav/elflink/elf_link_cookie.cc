// Relocation cookies: a file's local symbols and one section's relocations
// with a cursor, as the sweep and the .eh_frame and .stab editing walk them.
#include <algorithm>
#include <cstdlib>

#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_sections.h"
#include "tav/elflink/elf_link_gc.h"
#include "tav/base/link_context.h"
#include "tav/section/section.h"
#include "tav/base/tav_alloc.h"

// Gives code that walks relocations one view of a file's symbols and a section's relocations, and
// tells which symbols are global and which sections they lead to. reloc_cookie_init fills in the
// symbols, from the file's cache if it holds enough of them, and reloc_cookie_init_for_section
// adds the relocations. Whoever holds the local symbols frees them: the cache if they were stored
// there, otherwise reloc_cookie_release. The queries need a cookie whose init succeeded and which
// has not been released.
uint64_t elf_link_local_symbol_count(const tav_file* file) {
  const elf_file_data* data = tav_elf_file_data(file);
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  if (data == nullptr || backend == nullptr || backend->class_sizes->sym_size == 0) return 0;
  const uint64_t total = data->symtab_hdr.sh_size / backend->class_sizes->sym_size;
  // An unsorted table may have locals anywhere, so all its symbols count. Otherwise sh_info is
  // capped by the table size: sh_info 50 with 40 symbols gives 40.
  return data->symtab_unsorted ? total : std::min<uint64_t>(data->symtab_hdr.sh_info, total);
}

// A cache shorter than `count` is treated as absent, so the caller may index the result up to
// count - 1.
elf_symbol_rec* elf_link_cached_local_syms(const tav_file* file, uint64_t count) {
  const elf_file_data* data = tav_elf_file_data(file);
  if (data == nullptr || data->cached_local_syms == nullptr || data->cached_local_count < count)
    return nullptr;
  return data->cached_local_syms;
}

void elf_link_cache_local_syms(tav_file* file, elf_symbol_rec* syms, uint64_t count) {
  elf_file_data* data = tav_elf_file_data(file);
  // Storing the array that is already cached must not free it first.
  if (data->cached_local_syms != syms) tav_elf_free_cached_local_syms(file);
  data->cached_local_syms = syms;
  data->cached_local_count = syms != nullptr ? count : 0;
}

// Once set, this flag keeps elf_link_drop_unedited_local_syms from discarding the changes, which
// exist just in memory.
void elf_link_note_local_syms_edited(tav_file* file) {
  if (elf_file_data* data = tav_elf_file_data(file)) data->local_syms_edited = 1;
}

void elf_link_drop_unedited_local_syms(tav_file* file) {
  const elf_file_data* data = tav_elf_file_data(file);
  if (data != nullptr && !data->local_syms_edited) tav_elf_free_cached_local_syms(file);
}

bool reloc_cookie_init(reloc_cookie* cookie, link_context* info, tav_file* file) {
  *cookie = {};
  cookie->file = file;
  elf_file_data* data = tav_elf_file_data(file);
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  // A file without ELF data yields an empty cookie and success, so callers need no special case.
  if (data == nullptr || backend == nullptr) return true;
  const elf_class_sizes* sizes = backend->class_sizes;
  const elf_section_header& symtab = data->symtab_hdr;
  const uint64_t total = sizes->sym_size != 0 ? symtab.sh_size / sizes->sym_size : 0;
  cookie->bad_symtab = data->symtab_unsorted != 0;
  cookie->local_count = elf_link_local_symbol_count(file);
  // Global slots are numbered from this index. In an unsorted table it is 0 and slots match symbol
  // indices; with 12 sorted locals, symbol 15 is slot 3.
  cookie->ext_sym_offset = cookie->bad_symtab ? 0 : cookie->local_count;
  // Shifting r_info right by this gives the symbol index: the upper 32 bits in ELF64, the upper 24
  // in ELF32.
  cookie->sym_shift = sizes->arch_bits == 64 ? 32 : 8;
  cookie->global_entries = data->global_sym_entries;
  cookie->global_count = data->global_sym_entries != nullptr ? total - cookie->ext_sym_offset : 0;

  if (cookie->local_count == 0) return true;
  cookie->local_syms = elf_link_cached_local_syms(file, cookie->local_count);
  if (cookie->local_syms != nullptr) return true;
  elf_symbol_rec* syms =
      tav_elf_get_elf_syms(file, &symtab, cookie->local_count, 0, nullptr, nullptr, nullptr);
  if (syms == nullptr) {
    info->notify_ops->report_error(tav_tr("%P%X: can not read symbols: %E\n"));
    return false;
  }
  // With keep_memory the file's cache takes over the array; without it the cookie alone holds it
  // until release.
  if (info->keep_memory) elf_link_cache_local_syms(file, syms, cookie->local_count);
  cookie->local_syms = syms;
  return true;
}

bool reloc_cookie_init_for_section(reloc_cookie* cookie, link_context* info, tav_sect* sect) {
  if (!reloc_cookie_init(cookie, info, sect->holder_file)) return false;
  // The relocation pointers stay null here, so a walk from first to end does nothing.
  if (sect->reloc_total == 0 || tav_elf_file_data(sect->holder_file) == nullptr) return true;
  elf_reloc_rec* relocs =
      elf_link_load_section_relocs(sect->holder_file, sect, nullptr, nullptr, info->keep_memory);
  if (relocs == nullptr) {
    // The symbols read by the init are given back; the null section says that no relocations were
    // loaded.
    reloc_cookie_release(cookie, nullptr);
    return false;
  }
  cookie->first = relocs;
  cookie->current = relocs;
  cookie->end = relocs + elf_link_internal_reloc_count(sect->holder_file, sect);
  return true;
}

void reloc_cookie_release(reloc_cookie* cookie, tav_sect* sect) {
  if (sect != nullptr && cookie->first != nullptr)
    elf_link_free_section_relocs(sect, const_cast<elf_reloc_rec*>(cookie->first));
  const elf_file_data* data = cookie->file != nullptr ? tav_elf_file_data(cookie->file) : nullptr;
  // An array that the file's cache also points to is left alone, as other cookies may use it.
  if (cookie->local_syms != nullptr &&
      (data == nullptr || cookie->local_syms != data->cached_local_syms))
    std::free(const_cast<elf_symbol_rec*>(cookie->local_syms));
  cookie->first = cookie->current = cookie->end = nullptr;
  cookie->local_syms = nullptr;
}

// The count is tested first because local_syms has no element beyond it. The binding test matters
// for unsorted tables, where globals also lie below local_count.
bool reloc_cookie_is_global(const reloc_cookie* cookie, uint64_t index) {
  return index >= cookie->local_count ||
         elf_st_bind(cookie->local_syms[index].st_info) != STB_LOCAL;
}

elf_link_sym* reloc_cookie_global_entry(const reloc_cookie* cookie, uint64_t index) {
  // The subtraction wraps for an index below the offset; the next test rejects that case before
  // the slot is used.
  uint64_t slot = index - cookie->ext_sym_offset;
  if (index < cookie->ext_sym_offset || slot >= cookie->global_count ||
      cookie->global_entries == nullptr)
    return nullptr;
  return cookie->global_entries[slot];
}

// For a global symbol the section is returned only if discarded, whatever `discard` says. For a
// local one, a false `discard` returns its section in either case.
tav_sect* reloc_cookie_dropped_section(reloc_cookie* cookie, uint64_t index, bool discard) {
  if (reloc_cookie_is_global(cookie, index)) {
    elf_link_sym* entry = reloc_cookie_global_entry(cookie, index);
    if (entry == nullptr) return nullptr;
    entry = elf_follow_links(entry);
    if (!elf_is_defined(entry)) return nullptr;
    tav_sect* sect = entry->root.def_section;
    return sect != nullptr && elf_section_discarded(sect) ? sect : nullptr;
  }
  tav_sect* sect = tav_elf_section_of_index(cookie->file, cookie->local_syms[index].st_shndx);
  if (sect == nullptr || !discard) return sect;
  return elf_section_discarded(sect) ? sect : nullptr;
}
