// Reading symbol tables: raw symbols with their extended section indexes,
// and the canonical symbols the library hands out.
#include <algorithm>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_canon_symbol.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_io.h"
#include "tav/elf/elf_sections.h"
#include "tav/elf/elf_symbols.h"
#include "tav/elf/elf_versions.h"
#include "tav/base/file_alloc.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace {

// The SHT_SYMTAB_SHNDX section that belongs to `symtab`: the one that links
// to it, else, for the file's own symbol table, the first one there is.
const symtab_shndx_node* shndx_section_of(const elf_file_data* data,
                                          const elf_section_header* symtab) {
  // The match is by pointer, not by content, so `symtab` must be the header object that the
  // section table itself points to. A copy of it would match no link.
  for (const symtab_shndx_node* n = data->symtab_shndx_list; n != nullptr; n = n->next) {
    const uint32_t link = n->hdr.sh_link;
    if (data->section_headers != nullptr && link < data->section_count &&
        data->section_headers[link] == symtab)
      return n;
  }
  // A dynamic table that no section links to gets none, and a symbol of it with SHN_XINDEX then
  // fails to decode.
  return symtab == &data->symtab_hdr ? data->symtab_shndx_list : nullptr;
}

// Binding and type are mapped separately and combined: a weak function gets symf_weak and
// symf_function. A binding or type without a case adds no flag.
uint32_t symbol_flags(const elf_symbol_rec& rec, bool dynamic) {
  uint32_t flags = 0;
  switch (elf_st_bind(rec.st_info)) {
    case STB_LOCAL:
      flags |= symf_local;
      break;
    case STB_GLOBAL:
      // An undefined or common global gets no binding flag, since its home section already tells
      // what it is. A weak symbol keeps symf_weak even when undefined.
      if (rec.st_shndx != SHN_UNDEF && rec.st_shndx != SHN_COMMON) flags |= symf_global;
      break;
    case STB_WEAK:
      flags |= symf_weak;
      break;
    case STB_KIV_UNIQUE:
      flags |= symf_unique;
      break;
    default:
      break;
  }
  switch (elf_st_type(rec.st_info)) {
    case STT_OBJECT:
      flags |= symf_object;
      break;
    case STT_FUNC:
      flags |= symf_function;
      break;
    case STT_SECTION:
      flags |= symf_section | symf_debugging;
      break;
    case STT_FILE:
      flags |= symf_file | symf_debugging;
      break;
    case STT_COMMON:
      flags |= symf_object | symf_elf_common;
      break;
    case STT_TLS:
      flags |= symf_thread_local;
      break;
    case STT_RELC:
      flags |= symf_relc;
      break;
    case STT_SRELC:
      flags |= symf_srelc;
      break;
    case STT_KIV_IFUNC:
      flags |= symf_indirect_function;
      break;
    default:
      break;
  }
  if (dynamic) flags |= symf_dynamic;
  return flags;
}

// The section of a symbol and, for a common symbol, its value; none when
// the "COMMON" section of a plugin's file cannot be made.
tav_sect* symbol_section(tav_file* file, const elf_symbol_rec& rec, uint64_t* value) {
  switch (rec.st_shndx) {
    case SHN_UNDEF:
      return tav_und_section;
    case SHN_ABS:
      return tav_abs_section;
    // The canonical value of a common symbol is its size. The alignment in st_value stays
    // reachable through the copied ELF record, which is where _tav_elf_describe_symbol reads it.
    case SHN_COMMON:
      *value = rec.st_size;
      if ((file->file_flags & ff_plugin) == 0) return tav_com_section;
      // The first common symbol of a plugin's file makes the section and later ones find it by
      // name.
      if (tav_sect* s = tav_find_section_named(file, "COMMON")) return s;
      return tav_create_section_flagged(file, "COMMON", elf_plugin_common_flags);
    default:
      if (tav_sect* s = tav_elf_section_of_index(file, rec.st_shndx)) return s;
      // An index with no section of its own, such as that of a symbol or string table, ends up
      // absolute. _tav_elf_copy_symbol_private relies on this: it looks for a table marker only
      // when the home section is tav_abs_section.
      return tav_abs_section;
  }
}

// The version section's entries for the symbols of the dynamic table, or
// none when it has none or its count is not the table's (a warning). False
// when it cannot be read.
bool read_versions(tav_file* file, const elf_file_data* data, uint64_t count,
                   tav_heap_ptr<uint8_t>* versions) {
  if (data->versym_index == 0) return true;
  const uint64_t entries = data->versym_hdr.sh_size / elf_versym_size;
  // `count` includes the null symbol, because the version section has an entry for it too. On a
  // mismatch `versions` stays null and the load goes on, leaving each symbol's version at 0.
  if (entries != count) {
    _tav_report_error(tav_tr("%pB: version count (%I64d) does not match symbol count (%ld)"), file,
                      static_cast<int64_t>(entries), static_cast<long>(count));
    return true;
  }
  *versions = elf_read_section_block(file, data->versym_hdr);
  return *versions != nullptr;
}

int64_t load_symtab(tav_file* file, tav_sym** symbols, bool dynamic, const elf_class_sizes& sizes) {
  elf_file_data* data = elf_tdata(file);
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  const elf_section_header* hdr = dynamic ? &data->dynsymtab_hdr : &data->symtab_hdr;
  // The version tables are loaded once, before any symbol is handed out, because
  // _tav_elf_symbol_version_text reads them without loading them. The null checks keep a second
  // call from loading them again.
  if (dynamic && ((data->verdef_index != 0 && data->verdef_table == nullptr) ||
                  (data->verref_index != 0 && data->verref_list == nullptr))) {
    if (!_tav_elf_load_version_tables(file, false)) return -1;
  }

  const uint64_t n = hdr->sh_size / sizes.sym_size;
  // Entry 0 of an ELF symbol table is the null symbol and is not handed out, so 5 entries give a
  // count of 4. An empty table is tested first, as n - 1 would wrap around.
  const uint64_t count = n == 0 ? 0 : n - 1;
  elf_canon_symbol* canon = nullptr;
  if (n != 0) {
    tav_heap_ptr<elf_symbol_rec> records(
        tav_elf_get_elf_syms(file, hdr, n, 0, nullptr, nullptr, nullptr));
    if (records == nullptr) return -1;
    // The canonical symbols are allocated from the file, while the decoded records are temporary
    // and copied into them. Zeroing matters: `version` is written only when version entries were
    // read. A table with just the null symbol still asks for one element, so no request is for
    // zero.
    canon = static_cast<elf_canon_symbol*>(
        tav_file_alloc_array_zeroed(file, count == 0 ? 1 : count, sizeof(elf_canon_symbol)));
    if (canon == nullptr) return -1;
    tav_heap_ptr<uint8_t> versions;
    if (dynamic && !read_versions(file, data, n, &versions)) return -1;

    // In executables and shared objects st_value is an address, while a canonical value is
    // relative to its section: 0x401010 in a section at 0x401000 becomes 0x10. In a relocatable
    // file st_value is already an offset and is left alone.
    const bool section_relative = (file->file_flags & (ff_executable | ff_dynamic)) != 0;
    for (uint64_t i = 1; i < n; ++i) {
      const elf_symbol_rec& rec = records.get()[i];
      // Leaving out the null symbol shifts the positions by one: table entry 1 becomes canon[0].
      // The record and version lookups in this loop keep using the table index `i`.
      elf_canon_symbol* sym = &canon[i - 1];
      sym->base.owner_file = file;
      sym->elf_sym = rec;
      sym->base.sym_name = tav_elf_name_of_symbol(file, hdr, &rec, nullptr);
      uint64_t value = rec.st_value;
      tav_sect* sect = symbol_section(file, rec, &value);
      if (sect == nullptr) return -1;
      sym->base.home_section = sect;
      if (section_relative) value -= sect->vaddr;
      sym->base.sym_value = value;
      sym->base.sym_flags = symbol_flags(rec, dynamic);
      if (versions != nullptr)
        _tav_elf_decode_versym(file, versions.get() + i * elf_versym_size, &sym->version);
      // The hook runs last for each symbol, so it sees the name, section, value, flags and version
      // filled in and what it changes is not overwritten here.
      if (backend->process_read_symbol != nullptr) backend->process_read_symbol(file, sym);
    }
  }
  // This hook also runs for an empty table, and then gets a null array with a count of 0.
  if (backend->after_symtab_read != nullptr)
    backend->after_symtab_read(file, canon, static_cast<uint32_t>(count));
  if (symbols != nullptr) {
    // `symbols` needs count + 1 slots, which the two bound functions provide. Callers get the
    // address of `base`, and canon_of casts it back, so `base` must stay the first member of
    // elf_canon_symbol.
    for (uint64_t i = 0; i < count; ++i) symbols[i] = &canon[i].base;
    symbols[count] = nullptr;
  }
  return static_cast<int64_t>(count);
}

int64_t table_bound(const tav_file* file, const elf_section_header& hdr) {
  // The null symbol's slot pays for the closing null: 5 entries give 5 pointers, 4 symbols and the
  // null. An empty table still needs one slot for the null alone.
  const uint64_t n = hdr.sh_size / tav_elf_file_backend(file)->class_sizes->sym_size;
  return static_cast<int64_t>((n > 0 ? n : 1) * sizeof(tav_sym*));
}

}  // namespace

elf_symbol_rec* tav_elf_get_elf_syms(tav_file* file, const elf_section_header* symtab,
                                     uint64_t count, uint64_t first, elf_symbol_rec* out,
                                     uint8_t* raw_buffer, uint8_t* shndx_buffer) {
  if (file->target->family != tav_flavour_elf)
    _tav_fatal_internal_error("elf", 401, "tav_elf_get_elf_syms");
  // With a null `out` this returns null without any error having occurred, so a caller that takes
  // null as failure must not ask for 0 symbols. load_symtab calls only when n is not 0.
  if (count == 0) return out;
  const elf_file_data* data = elf_tdata(file);
  const elf_class_sizes& sizes = *tav_elf_file_backend(file)->class_sizes;
  const uint64_t table_count = symtab->sh_size / sizes.sym_size;
  // Written as a subtraction because first + count could wrap around. In a table of 10, first 8
  // with count 3 is refused, since 3 > 10 - 8.
  if (first > table_count || count > table_count - first) {
    tav_set_error(tav_err_bad_input_value);
    return nullptr;
  }

  const uint64_t raw_at = elf_offset_plus(symtab->sh_offset, first * sizes.sym_size);
  tav_heap_ptr<uint8_t> own_raw;
  const uint8_t* raw = raw_buffer;
  if (raw_buffer == nullptr) {
    // `raw` may point into the block that `own_raw` holds, so `own_raw` has to live until the
    // decoding loop is done.
    raw = elf_block_bytes(file, raw_at, count * sizes.sym_size, &own_raw);
    if (raw == nullptr) return nullptr;
  } else if (!elf_read_at(file, raw_at, raw_buffer, count * sizes.sym_size)) {
    return nullptr;
  }

  // Only the symbols that the extended-index section covers have a word;
  // one past it with SHN_XINDEX is reported below like one without any.
  tav_heap_ptr<uint8_t> own_shndx;
  const uint8_t* shndx_raw = shndx_buffer;
  uint64_t words = 0;
  const symtab_shndx_node* shndx = shndx_section_of(data, symtab);
  if (shndx != nullptr && shndx->hdr.sh_size != 0) {
    const uint64_t covered = shndx->hdr.sh_size / 4;
    // With 40 bytes of words, 10 symbols are covered: first 8 and count 5 give min(5, 2) = 2
    // words. A `first` at or past the covered part gives 0, which also keeps covered - first from
    // wrapping.
    words = first < covered ? std::min(count, covered - first) : 0;
    if (words != 0) {
      const uint64_t at = elf_offset_plus(shndx->hdr.sh_offset, first * 4);
      if (shndx_buffer == nullptr) {
        shndx_raw = elf_block_bytes(file, at, words * 4, &own_shndx);
        if (shndx_raw == nullptr) return nullptr;
      } else if (!elf_read_at(file, at, shndx_buffer, words * 4)) {
        return nullptr;
      }
    }
  }

  tav_heap_ptr<elf_symbol_rec> own_out;
  if (out == nullptr) {
    // `own_out` holds only an array allocated here, so a failure below frees that array but never
    // the caller's.
    own_out.reset(
        static_cast<elf_symbol_rec*>(tav_checked_malloc_array(count, sizeof(elf_symbol_rec))));
    if (own_out == nullptr) return nullptr;
    out = own_out.get();
  }
  for (uint64_t i = 0; i < count; ++i) {
    // Symbols past the covered part get a null word. The rest of a caller's index buffer was not
    // filled and must not be read.
    const uint8_t* word = i < words ? shndx_raw + i * 4 : nullptr;
    if (!sizes.symbol_in(file, raw + i * sizes.sym_size, word, &out[i])) {
      // The number reported is the position in the whole table, first + i, not the position in the
      // range asked for.
      _tav_report_error(
          tav_tr("%pB symbol number %lu references nonexistent SHT_SYMTAB_SHNDX section"), file,
          static_cast<unsigned long>(first + i));
      return nullptr;
    }
  }
  // Ownership passes to the caller. When the caller gave `out`, `own_out` is empty and this does
  // nothing.
  own_out.release();
  return out;
}

int64_t _tav_elf32_load_symtab(tav_file* file, tav_sym** symbols, bool dynamic) {
  return load_symtab(file, symbols, dynamic, elf32_class_sizes);
}

int64_t _tav_elf64_load_symtab(tav_file* file, tav_sym** symbols, bool dynamic) {
  return load_symtab(file, symbols, dynamic, elf64_class_sizes);
}

int64_t _tav_elf_symtab_bound(tav_file* file) {
  return table_bound(file, elf_tdata(file)->symtab_hdr);
}

int64_t _tav_elf_dynsymtab_bound(tav_file* file) {
  const elf_file_data* data = elf_tdata(file);
  if (data->dynsymtab_index == 0) {
    tav_set_error(tav_err_not_supported);
    return -1;
  }
  return table_bound(file, data->dynsymtab_hdr);
}

int64_t _tav_elf_read_symtab(tav_file* file, tav_sym** symbols) {
  const int64_t count = tav_elf_file_backend(file)->class_sizes->load_symtab(file, symbols, false);
  // A failed read leaves the earlier total in place. The dynamic reader keeps its count in a field
  // of its own, so neither total overwrites the other.
  if (count >= 0) file->symbol_total = static_cast<uint32_t>(count);
  return count;
}

int64_t _tav_elf_read_dynsymtab(tav_file* file, tav_sym** symbols) {
  const int64_t count = tav_elf_file_backend(file)->class_sizes->load_symtab(file, symbols, true);
  if (count >= 0) file->dyn_symbol_total = static_cast<uint32_t>(count);
  return count;
}

const char* tav_elf_name_of_symbol(tav_file* file, const elf_section_header* symtab,
                                   const elf_symbol_rec* sym, tav_sect* sect) {
  const elf_file_data* data = elf_tdata(file);
  const char* name = nullptr;
  if (sym->st_name != 0) {
    // A symbol's own name comes from the string table its symbol table links to, whereas a
    // section's name, below, comes from the table at e_shstrndx.
    name = tav_elf_string_at(file, symtab->sh_link, sym->st_name);
  } else if (elf_st_type(sym->st_info) == STT_SECTION && sym->st_shndx < data->section_count &&
             data->section_headers[sym->st_shndx]->sh_name != 0) {
    name = tav_elf_string_at(file, data->ehdr.e_shstrndx,
                             data->section_headers[sym->st_shndx]->sh_name);
  } else {
    return sect != nullptr ? sect->sect_name : "";
  }
  if (name == nullptr) return "(null)";
  // A nonzero offset can still lead to an empty string, so the section's name is tried here too.
  if (*name == '\0' && sect != nullptr) return sect->sect_name;
  return name;
}

// The choice of string table and offset repeats that of tav_elf_name_of_symbol, and the two must
// be changed together or the answer stops matching what naming would do.
bool tav_elf_symbol_name_is_at_hand(const tav_file* file, const elf_section_header* symtab,
                                    const elf_symbol_rec* sym) {
  const elf_file_data* data = elf_tdata(file);
  uint32_t index;
  uint32_t offset;
  if (sym->st_name != 0) {
    index = symtab->sh_link;
    offset = sym->st_name;
  } else if (elf_st_type(sym->st_info) == STT_SECTION && sym->st_shndx < data->section_count &&
             data->section_headers[sym->st_shndx]->sh_name != 0) {
    index = data->ehdr.e_shstrndx;
    offset = data->section_headers[sym->st_shndx]->sh_name;
  } else {
    // The name would be the section's or an empty string, and neither needs a string table.
    return true;
  }
  // As tav_elf_string_at finds the string.
  if (data->section_headers == nullptr || index >= data->section_count) return true;
  const elf_section_header* hdr = data->section_headers[index];
  // False when the table's bytes are not yet loaded, since naming would load them, or when the
  // offset is at or past its end, since naming would report it.
  return hdr->contents != nullptr && offset < hdr->sh_size;
}
