/*
 * Builds the output's ELF symbol table, with its string table and optional extended index table,
 * and answers queries about the resulting symbol indexes. Numbering runs first: it orders locals
 * before globals, gives each listed symbol its index in `client.u`, and records section symbols by
 * section ordinal. The build then stages a record per symbol while interning names, settles the
 * string builder, and encodes the records with final name offsets. Index lookups rely on the state
 * numbering left in the symbols and in `section_syms`. The import filter and the local symbol
 * cache stand apart from this path.
 */
#include "tav/elf/elf_output_symbols.h"

#include <cstdlib>
#include <cstring>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_canon_symbol.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_layout.h"
#include "tav/elf/elf_numbering.h"
#include "tav/elf/elf_strtab.h"
#include "tav/elf/elf_symbols.h"
#include "tav/base/file_alloc.h"
#include "tav/link/linker.h"
#include "tav/section/section.h"
#include "tav/symbol/syms.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"

namespace {

bool section_belongs(const tav_file* file, const tav_sect* s) { return s->holder_file == file; }

// A work record: the symbol as it will be written and where.
struct staged_symbol {
  // Until the name table is settled, `sym.st_name` holds a string builder index, not a byte
  // offset; the last loop of the build replaces it.
  elf_symbol_rec sym;
  uint32_t dest;
  uint32_t shndx_dest;
};

struct symtab_work {
  tav_file* file;
  strtab_builder* names;
  staged_symbol* staged;
};

// Releases the heap parts of a build that failed. The encoded tables are not touched, because they
// were allocated from the file.
void free_work(symtab_work& w) {
  strtab_builder_free(w.names);
  std::free(w.staged);
  w.names = nullptr;
  w.staged = nullptr;
}

// Makes a new symbol list, locals first, and attaches it to the file. Two counting passes fix the
// number of locals, so that the first global's position is known before anything is placed. The
// counting and placing loops must apply the same tests, or the two ranges would overlap or leave
// gaps.
bool number_symbols(tav_file* file, uint32_t* local_count) {
  elf_output_data* out = elf_tdata(file)->output_data;
  uint32_t max_ordinal = 0;
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect)
    if (s->ordinal > max_ordinal) max_ordinal = s->ordinal;
  // Ordinals may have gaps, so the array is sized by the highest ordinal rather than by the number
  // of sections; unused slots stay null.
  const uint32_t slots = max_ordinal + 1;
  auto* array = static_cast<tav_sym**>(tav_file_alloc_array_zeroed(file, slots, sizeof(tav_sym*)));
  if (array == nullptr) return false;
  out->section_syms = array;
  out->section_sym_count = slots;

  tav_sym** old = file->out_symbols;
  const uint32_t old_count = file->symbol_total;
  for (uint32_t i = 0; i < old_count; ++i) {
    tav_sym* sym = old[i];
    // A section symbol with a nonzero value does not mark the start of its section, so it cannot
    // stand for the section in the array.
    if ((sym->sym_flags & symf_section) == 0 || sym->sym_value != 0) continue;
    if (elf_section_symbol_dropped(file, sym) || sym->home_section == tav_abs_section) continue;
    tav_sect* s = sym->home_section;
    // A symbol from an input section represents the output section that the input was placed in.
    // If several qualify for one section, the last one wins.
    if (!section_belongs(file, s)) s = s->out_section;
    if (s != nullptr && s->holder_file == file && s->ordinal < slots) array[s->ordinal] = sym;
  }

  uint32_t locals = 0;
  uint32_t globals = 0;
  for (uint32_t i = 0; i < old_count; ++i) {
    tav_sym* sym = old[i];
    if (elf_symbol_is_global(file, sym))
      ++globals;
    else if (!((sym->sym_flags & symf_section) != 0 && elf_section_symbol_dropped(file, sym)))
      ++locals;
  }
  // Sections still without a symbol in the array get one added, so they have to be counted here as
  // well.
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    if (array[s->ordinal] != nullptr) continue;
    if (s->sect_symbol != nullptr && elf_symbol_is_global(file, s->sect_symbol))
      ++globals;
    else
      ++locals;
  }

  // The sum is taken in 64 bits so that it cannot wrap before the list is sized; the extra entry
  // holds the closing null.
  const uint64_t total = uint64_t{locals} + globals;
  auto* list = static_cast<tav_sym**>(tav_file_alloc_array(file, total + 1, sizeof(tav_sym*)));
  if (list == nullptr) return false;
  uint32_t next_local = 0;
  uint32_t next_global = locals;
  auto place = [&](tav_sym* sym) {
    uint32_t at = elf_symbol_is_global(file, sym) ? next_global++ : next_local++;
    list[at] = sym;
    // ELF index 0 is the null symbol, so indexes are list positions plus one. With 2 locals and 1
    // global, the locals get 1 and 2 and the global gets 3. This also leaves 0 in `client.u` free
    // to mean "not numbered".
    sym->client.u = uint64_t{at} + 1;
  };
  for (uint32_t i = 0; i < old_count; ++i) {
    tav_sym* sym = old[i];
    if ((sym->sym_flags & symf_section) != 0 && !elf_symbol_is_global(file, sym) &&
        elf_section_symbol_dropped(file, sym))
      continue;
    place(sym);
  }
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    if (array[s->ordinal] != nullptr) continue;
    tav_sym* sym = s->sect_symbol;
    if (sym == nullptr) {
      // The section has no symbol of its own to reuse, so a fresh one is made from its name, with
      // the section as its home.
      sym = file->target->new_symbol_record(file);
      if (sym == nullptr) return false;
      sym->sym_name = s->sect_name;
      sym->sym_flags = symf_section;
      sym->home_section = s;
    }
    place(sym);
    array[s->ordinal] = sym;
  }
  list[total] = nullptr;
  *local_count = locals;
  return tav_attach_output_symbols(file, list, static_cast<uint32_t>(total));
}

// The first matching flag wins, so a thread-local object yields STT_TLS, and an indirect function
// is not reported as a plain STT_FUNC.
uint32_t type_of(const tav_sym* sym) {
  const uint32_t f = sym->sym_flags;
  if ((f & symf_thread_local) != 0) return STT_TLS;
  if ((f & symf_indirect_function) != 0) return STT_KIV_IFUNC;
  if ((f & symf_function) != 0) return STT_FUNC;
  if ((f & symf_object) != 0) return STT_OBJECT;
  if ((f & symf_relc) != 0) return STT_RELC;
  if ((f & symf_srelc) != 0) return STT_SRELC;
  return STT_NOTYPE;
}

// The local flag overrides the others, unique is tested before weak and global, and a symbol with
// none of these flags becomes local.
uint32_t binding_of(const tav_sym* sym) {
  const uint32_t f = sym->sym_flags;
  if ((f & symf_local) != 0) return STB_LOCAL;
  if ((f & symf_unique) != 0) return STB_KIV_UNIQUE;
  if ((f & symf_weak) != 0) return STB_WEAK;
  if ((f & symf_global) != 0) return STB_GLOBAL;
  return STB_LOCAL;
}

// Smallest power of two not below `size`, capped at 16: size 5 gives 8, size 40 gives 16, and size
// 0 gives 1.
uint64_t common_alignment(uint64_t size) {
  if (size >= 16) return 16;
  uint64_t a = 1;
  while (a < size) a <<= 1;
  return a;
}

// Translates a marker kept in an absolute symbol's `st_shndx` into the output index of the table
// it stands for. An unknown marker becomes SHN_ABS; the extended index marker is returned
// unchanged if the output has no such table.
uint32_t marked_index(tav_file* file, uint32_t marker) {
  const elf_file_data* data = elf_tdata(file);
  switch (marker) {
    case elf_marker_symtab: return data->symtab_index;
    case elf_marker_dynsymtab: return data->dynsymtab_index;
    case elf_marker_strtab: return data->output_data->strtab_index;
    case elf_marker_shstrtab: return data->output_data->shstrtab_index;
    case elf_marker_symtab_shndx:
      return data->symtab_shndx_list != nullptr ? data->symtab_shndx_list->ndx : marker;
    default: return SHN_ABS;
  }
}

// Fills one record; false after a message when the symbol has no index.
bool stage_symbol(symtab_work& w, tav_sym* sym, bool name_local_sections, staged_symbol* out) {
  tav_file* file = w.file;
  const elf_backend_hooks* be = tav_elf_file_backend(file);
  const elf_symbol_rec* own = elf_symbol_of(sym);
  elf_symbol_rec& r = out->sym;
  const uint32_t f = sym->sym_flags;
  tav_sect* sect = sym->home_section;

  if ((f & symf_section) != 0 && (f & symf_global) == 0 && !name_local_sections) {
    // An unnamed section symbol carries this value until the final loop turns it into name offset
    // 0. In the other branch the same value signals that interning failed.
    r.st_name = strtab_no_index;
  } else {
    r.st_name = strtab_builder_intern(w.names, sym->sym_name, false);
    if (r.st_name == strtab_no_index) return false;
  }

  const bool common = (f & symf_section) == 0 && (sect->sect_flags & sf_common) != 0;
  uint32_t type = type_of(sym);
  // For a common symbol `sym_value` is the size, while ELF expects the alignment in `st_value`. An
  // alignment already present in the symbol's own ELF record is preferred to the computed one.
  if (common) {
    r.st_size = sym->sym_value;
    r.st_value = own != nullptr && own->st_value != 0 ? own->st_value
                                                       : common_alignment(sym->sym_value);
    r.st_shndx = tav_elf_index_of_section(file, sect);
  } else {
    uint64_t value = sym->sym_value;
    tav_sect* placed = sect;
    if (sect->out_section != nullptr) {
      value += sect->out_offset;
      placed = sect->out_section;
      // Executables and dynamic objects store addresses, other outputs store section offsets.
      // Value 0x10 in an input placed at offset 0x200 of a section at 0x401000 gives 0x401210 in
      // an executable and 0x210 in a relocatable file.
      if ((file->file_flags & (ff_executable | ff_dynamic)) != 0) value += placed->vaddr;
    }
    r.st_value = value;
    r.st_size = own != nullptr ? own->st_size : 0;
    if (sect == tav_abs_section && own != nullptr && own->st_shndx != 0) {
      r.st_shndx = marked_index(file, own->st_shndx);
    } else {
      uint32_t index = tav_elf_index_of_section(file, placed);
      if (index == elf_no_section_index) {
        // The section has no index in this file, so one of the same name is tried before giving
        // up.
        tav_sect* same = tav_find_section_named(file, placed->sect_name);
        index = same != nullptr ? tav_elf_index_of_section(file, same) : elf_no_section_index;
      }
      if (index == elf_no_section_index) {
        _tav_report_error(
            tav_tr("unable to find equivalent output section for symbol '%s' from section '%s'"),
            sym->sym_name != nullptr ? sym->sym_name : "<Local sym>", placed->sect_name);
        tav_set_error(tav_err_not_supported);
        return false;
      }
      r.st_shndx = index;
    }
  }
  // The section's thread-local flag overrides the type derived from the symbol's flags. The
  // backend hook runs after it and can still change the result.
  if ((sect->sect_flags & sf_thread_local) != 0) type = STT_TLS;
  if (own != nullptr && be->output_symbol_type != nullptr)
    type = be->output_symbol_type(const_cast<elf_symbol_rec*>(own), type);

  // The order of these cases matters: section, common, undefined and file symbols take a fixed
  // type or binding that would differ from what the flags alone give. An undefined symbol, for
  // instance, is written as weak or global even if flagged local.
  if ((f & symf_section) != 0) {
    r.st_info = elf_st_info((f & symf_global) != 0 ? STB_GLOBAL : STB_LOCAL, STT_SECTION);
  } else if (common) {
    uint32_t common_type;
    if (type == STT_TLS)
      common_type = STT_TLS;
    else if ((file->file_flags & ff_convert_elf_common) != 0)
      common_type = (file->file_flags & ff_use_stt_common) != 0 ? STT_COMMON : STT_OBJECT;
    else
      common_type = (f & symf_elf_common) != 0 ? STT_COMMON : STT_OBJECT;
    r.st_info = elf_st_info(STB_GLOBAL, common_type);
  } else if (sect == tav_und_section) {
    r.st_info = elf_st_info((f & symf_weak) != 0 ? STB_WEAK : STB_GLOBAL, type);
  } else if ((f & symf_file) != 0) {
    r.st_info = elf_st_info(STB_LOCAL, STT_FILE);
  } else {
    r.st_info = elf_st_info(binding_of(sym), type);
  }
  r.st_other = own != nullptr ? own->st_other : 0;
  r.st_target = own != nullptr ? own->st_target : 0;
  return true;
}

}  // namespace

// A backend hook replaces the default rule entirely. By default, undefined and common symbols
// count as global even without a binding flag, which places them after the locals.
bool elf_symbol_is_global(tav_file* file, const tav_sym* sym) {
  const elf_backend_hooks* be = tav_elf_file_backend(file);
  if (be->symbol_is_global != nullptr) return be->symbol_is_global(file, sym);
  return (sym->sym_flags & (symf_global | symf_weak | symf_unique)) != 0 ||
         sym->home_section == tav_und_section ||
         (sym->home_section != nullptr && (sym->home_section->sect_flags & sf_common) != 0);
}

// Tells whether a section symbol is left out of the output; callers check `symf_section`
// themselves. A symbol of another file's section is kept only if that section begins an output
// section of this file. With two inputs placed at offsets 0 and 0x40 of one section, the first
// symbol stays and the second is dropped.
bool elf_section_symbol_dropped(tav_file* file, const tav_sym* sym) {
  tav_sect* s = sym->home_section;
  if (s == nullptr) return true;
  const elf_symbol_rec* own = elf_symbol_of(sym);
  if (own != nullptr && own->st_shndx != 0 && s == tav_abs_section) return true;
  if (s == tav_abs_section || s->holder_file == file) return false;
  return !(s->out_section != nullptr && s->out_offset == 0 && s->out_section->holder_file == file);
}

// Returns the symbol's table index, or -1 with a message and the error set. Numbering must have
// run before.
int32_t _tav_elf_output_symbol_index(tav_file* file, tav_sym** slot) {
  tav_sym* sym = *slot;
  if (sym->client.u != 0) {
    if (static_cast<uint32_t>(sym->client.u) != 0) return static_cast<int32_t>(sym->client.u);
  } else if ((sym->sym_flags & symf_section) != 0 && sym->home_section != nullptr) {
    // An unnumbered section symbol, such as a dropped one, borrows the index of its output
    // section's symbol and keeps it in `client.u` for later calls. The input section's offset is
    // not reflected in the index.
    const elf_output_data* out = elf_tdata(file)->output_data;
    tav_sect* s = sym->home_section;
    if (s->holder_file != file) s = s->out_section;
    if (s != nullptr && s->holder_file == file && out->section_syms != nullptr &&
        s->ordinal < out->section_sym_count && out->section_syms[s->ordinal] != nullptr) {
      sym->client.u = out->section_syms[s->ordinal]->client.u;
      if (sym->client.u != 0) return static_cast<int32_t>(sym->client.u);
    }
  }
  _tav_report_error(tav_tr("%pB: symbol `%s' required but not present"), file,
                    sym->sym_name != nullptr ? sym->sym_name : "");
  tav_set_error(tav_err_no_symbol_table);
  return -1;
}

// On success the caller owns the string builder handed back through `names_out`; on failure that
// stays null. The section headers need their remaining fields, such as file offsets, from
// elsewhere.
bool elf_build_output_symtab(tav_file* file, strtab_builder** names_out) {
  *names_out = nullptr;
  elf_file_data* data = elf_tdata(file);
  const elf_backend_hooks* be = tav_elf_file_backend(file);
  const elf_class_sizes* c = be->class_sizes;
  uint32_t locals = 0;
  if (!number_symbols(file, &locals)) return false;

  symtab_work w{file, strtab_builder_create(), nullptr};
  if (w.names == nullptr) return false;
  // Read after numbering, which replaced the symbol list and added section symbols.
  const uint64_t count = file->symbol_total;
  elf_section_header& symtab = data->symtab_hdr;
  symtab.sh_type = SHT_SYMTAB;
  symtab.sh_entsize = c->sym_size;
  symtab.sh_size = c->sym_size * (count + 1);
  // ELF wants the index of the first non-local symbol here; the null entry accounts for the added
  // one.
  symtab.sh_info = locals + 1;
  symtab.sh_addralign = uint64_t{1} << c->log2_file_align;
  data->strtab_hdr.sh_type = SHT_STRTAB;
  // Zeroed storage matters: entry 0 is never staged and is written out as the all-zero null
  // symbol.
  w.staged = static_cast<staged_symbol*>(tav_checked_malloc_array_zeroed(count + 1, sizeof(staged_symbol)));
  auto* records = static_cast<uint8_t*>(tav_file_alloc_array_zeroed(file, count + 1, c->sym_size));
  if (w.staged == nullptr || records == nullptr) {
    free_work(w);
    return false;
  }
  symtab.contents = records;

  uint8_t* shndx = nullptr;
  symtab_shndx_node* node = data->symtab_shndx_list;
  // The extended index table is filled only if its header has been given a name. It runs parallel
  // to the symbol table, with one 4-byte entry per symbol, the null one included.
  if (node != nullptr && node->hdr.sh_name != 0) {
    shndx = static_cast<uint8_t*>(tav_file_alloc_array_zeroed(file, count + 1, 4));
    if (shndx == nullptr) {
      free_work(w);
      return false;
    }
    node->hdr.contents = shndx;
    node->hdr.sh_type = SHT_SYMTAB_SHNDX;
    node->hdr.sh_size = 4 * (count + 1);
    node->hdr.sh_addralign = 4;
    node->hdr.sh_entsize = 4;
  }

  const bool name_local_sections =
      be->name_local_section_syms != nullptr && be->name_local_section_syms(file);
  for (uint64_t i = 0; i < count; ++i) {
    staged_symbol* s = &w.staged[i + 1];
    s->dest = static_cast<uint32_t>(i + 1);
    s->shndx_dest = static_cast<uint32_t>(i + 1);
    if (!stage_symbol(w, file->out_symbols[i], name_local_sections, s)) {
      free_work(w);
      return false;
    }
  }

  // Offsets are asked for only after settling, so every name has to be interned by this point.
  strtab_builder_settle(w.names);
  for (uint64_t i = 0; i <= count; ++i) {
    elf_symbol_rec& r = w.staged[i].sym;
    r.st_name = i == 0 || r.st_name == strtab_no_index
                    ? 0
                    : static_cast<uint32_t>(strtab_builder_offset_of(w.names, r.st_name));
    c->symbol_out(file, &r, records + uint64_t{w.staged[i].dest} * c->sym_size,
                  shndx != nullptr ? shndx + uint64_t{w.staged[i].shndx_dest} * 4 : nullptr);
  }
  std::free(w.staged);

  data->strtab_hdr.sh_size = strtab_builder_byte_size(w.names);
  elf_string_table_header(&data->strtab_hdr, be->strtab_section_flags);
  *names_out = w.names;
  return true;
}

// Compacts `symbols` in place to the globals that the link itself defines, strongly or weakly,
// leaving out those made by the linker or a script. The array needs room for `count` + 1 pointers,
// since a null follows the last kept one.
uint32_t _tav_elf_import_symbol_filter(tav_file* file, link_context* link, tav_sym** symbols,
                                       uint32_t count) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    tav_sym* sym = symbols[i];
    if (!elf_symbol_is_global(file, sym)) continue;
    link_sym* e = tav_link_hash_lookup(link->link_table, sym->sym_name, false, false, false);
    if (e == nullptr) continue;
    if (e->sym_kind != link_sym_kind::defined && e->sym_kind != link_sym_kind::defined_weak)
      continue;
    if (e->linker_defined || e->script_defined) continue;
    symbols[kept++] = sym;
  }
  symbols[kept] = nullptr;
  return kept;
}

// Direct-mapped cache of 32 slots for one file at a time. Indexes 5 and 37 share slot 5 and evict
// each other, so a returned pointer holds its symbol only until a later call refills that slot.
const elf_symbol_rec* tav_elf_cached_local_symbol(local_symbol_cache* cache, tav_file* file,
                                                  uint32_t index) {
  const uint32_t slot = index & 31;
  if (cache->file == file && cache->indexes[slot] == static_cast<int32_t>(index))
    return &cache->symbols[slot];
  // Read into a local first, so a failed read leaves the cache as it was.
  elf_symbol_rec sym;
  if (tav_elf_get_elf_syms(file, &elf_tdata(file)->symtab_hdr, 1, index, &sym, nullptr, nullptr) ==
      nullptr)
    return nullptr;
  // Entries carry no file of their own, so a change of file has to invalidate all slots.
  if (cache->file != file) {
    for (int32_t& i : cache->indexes) i = -1;
    cache->file = file;
  }
  cache->indexes[slot] = static_cast<int32_t>(index);
  cache->symbols[slot] = sym;
  return &cache->symbols[slot];
}

