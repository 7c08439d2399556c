/*
 * Turns the sections of an output file into a numbered ELF section header table. Headers are first
 * built one section at a time from the section flags, with a shared state that carries the link
 * and stops further work after a failure. Numbering then gives indexes to sections, their
 * relocation headers and the symbol and string tables, and fills the pointer table. Only after
 * that are sh_link and sh_info resolved, since they hold those indexes. The remaining functions
 * translate sections to indexes and carry link fields over when a file is copied.
 */
#include "tav/elf/elf_numbering.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "tav/section/compress.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_section_symbols.h"
#include "tav/elf/elf_sections.h"
#include "tav/elf/elf_strtab.h"
#include "tav/base/file_alloc.h"
#include "tav/base/link_context.h"
#include "tav/link/linkorder.h"
#include "tav/section/section.h"

namespace {

constexpr uint32_t first_shndx_number = 0xfeff;  // numbers past 0xfefe need extended indexes
constexpr uint32_t too_many_sections = 0xffffff00;

strtab_builder* names_of(tav_file* file) { return elf_tdata(file)->output_data->shstrtab; }

bool starts_with(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}
bool ends_with(const char* s, const char* suffix) {
  size_t n = std::strlen(s);
  size_t k = std::strlen(suffix);
  return n >= k && std::strcmp(s + n - k, suffix) == 0;
}

// sh_link names the output section of that name; nothing changes without one.
void link_to_named(tav_file* file, elf_section_header* h, const char* name) {
  tav_sect* s = tav_find_section_named(file, name);
  if (s != nullptr && elf_section_data_of(s) != nullptr)
    h->sh_link = static_cast<uint32_t>(elf_section_data_of(s)->section_number);
}

// Gives the entry size that the section type implies, in the file's own class. A relocation type
// that the back end doesn't declare keeps the size it had.
void set_entry_size(tav_file* file, elf_section_header* h) {
  const elf_backend_hooks* be = tav_elf_file_backend(file);
  const elf_class_sizes* c = be->class_sizes;
  elf_file_data* data = elf_tdata(file);
  switch (h->sh_type) {
    case SHT_RELA:
      if ((be->backend_flag_bits & elf_flag_may_use_rela) != 0) h->sh_entsize = c->rela_size;
      break;
    case SHT_REL:
      if ((be->backend_flag_bits & elf_flag_may_use_rel) != 0) h->sh_entsize = c->rel_size;
      break;
    case SHT_HASH: h->sh_entsize = c->hash_entry_size; break;
    case SHT_DYNAMIC: h->sh_entsize = c->dyn_size; break;
    case SHT_DYNSYM: h->sh_entsize = c->sym_size; break;
    case SHT_INIT_ARRAY:
    case SHT_FINI_ARRAY:
    // These arrays hold addresses, so the entry is 8 bytes in a 64-bit file and 4 in a 32-bit one.
    case SHT_PREINIT_ARRAY: h->sh_entsize = c->arch_bits / 8; break;
    case SHT_GROUP: h->sh_entsize = 4; break;
    case SHT_KIV_HASH: h->sh_entsize = c->arch_bits == 64 ? 0 : 4; break;
    case SHT_KIV_verdef:
      h->sh_entsize = 0;
      // A zero count is filled in from the file data; a count set earlier is kept and only checked
      // against it.
      if (h->sh_info == 0)
        h->sh_info = data->verdef_count;
      else if (h->sh_info != data->verdef_count)
        _tav_report_assertion("elf", 3326);
      break;
    case SHT_KIV_verneed:
      h->sh_entsize = 0;
      if (h->sh_info == 0)
        h->sh_info = data->verref_count;
      else if (h->sh_info != data->verref_count)
        _tav_report_assertion("elf", 3339);
      break;
    case SHT_KIV_versym: h->sh_entsize = 2; break;
    default: break;
  }
}

// The size a section reaches through its link pieces, taken from the last one: offset 0x10 with
// size 8 gives 0x18. Without pieces it is 0.
uint64_t last_piece_end(const tav_sect* s) {
  const link_order_item* last = s->last_piece;
  return last == nullptr ? 0 : last->out_offset + last->piece_size;
}

// Takes a linker-made group section out of the file's list.

// sh_link of an SHF_LINK_ORDER section from the section it follows.
bool link_order_target(tav_file* file, link_context* link, tav_sect* s, elf_section_header* h) {
  const elf_backend_hooks* be = tav_elf_file_backend(file);
  tav_sect* target = elf_section_data_of(s)->order_target;
  if (target == nullptr) {
    if (be->link_order_error_reporter != nullptr)
      be->link_order_error_reporter(tav_tr("%pB: warning: sh_link not set for section `%pA'"),
                                    file, s);
    // A missing target is only worth a warning, so sh_link stays 0 and numbering continues.
    return true;
  }
  tav_sect* out = target->out_section;
  // Without a link, a target with no output section was removed from the copy, and the order it
  // gave can't be expressed any more.
  if (link == nullptr) {
    if (out == nullptr) {
      _tav_report_error(
          tav_tr("%pB: sh_link of section `%pA' points to removed section `%pA' of `%pB'"), file,
          s, target, target->holder_file);
      tav_set_error(tav_err_bad_input_value);
      return false;
    }
  } else if (out == tav_abs_section && target->info_kind != sect_info_merged &&
             target->info_kind != sect_info_symbols_only) {
    // In a link, a target placed in the absolute section was discarded. Merged and symbols-only
    // sections are excepted by the condition above, as that placement doesn't mean the same for
    // them.
    _tav_report_error(
        tav_tr("%pB: sh_link of section `%pA' points to discarded section `%pA' of `%pB'"), file,
        s, target, target->holder_file);
    // The copy of its group that the link kept stands in its place.
    tav_sect* kept = elf_link_matches_group_member(target, link);
    if (kept == nullptr) {
      tav_set_error(tav_err_bad_input_value);
      return false;
    }
    // The message above has been given even when a kept copy is found, but the link goes on with
    // that copy's output section.
    out = kept->out_section;
  }
  // No number to point to: sh_link stays 0.
  if (out != nullptr && elf_section_data_of(out) != nullptr)
    h->sh_link = static_cast<uint32_t>(elf_section_data_of(out)->section_number);
  return true;
}

void link_by_type(tav_file* file, tav_sect* s, elf_section_header* h) {
  const elf_backend_hooks* be = tav_elf_file_backend(file);
  const char* name = s->sect_name;
  switch (h->sh_type) {
    case SHT_REL:
    case SHT_RELA: {
      // This is for relocation sections that are sections in their own right, such as .rela.plt.
      // Headers attached to another section are linked to .symtab in _tav_elf_number_sections.
      link_to_named(file, h, ".dynsym");
      const char* prefix = h->sh_type == SHT_REL ? ".rel" : ".rela";
      if (!starts_with(name, prefix)) break;
      // The rest of the name gives the section the relocations apply to: ".rela.plt" leaves
      // ".plt". If no such section is found, as with ".rela.dyn" in a file without ".dyn", sh_info
      // and its flag stay unchanged.
      const char* rest = name + std::strlen(prefix);
      tav_sect* target = be->reloc_section_target != nullptr ? be->reloc_section_target(file, rest)
                                                             : _tav_elf_plt_reloc_target(file, rest);
      if (target != nullptr && elf_section_data_of(target) != nullptr) {
        h->sh_info = static_cast<uint32_t>(elf_section_data_of(target)->section_number);
        h->sh_flags |= SHF_INFO_LINK;
      }
      break;
    }
    case SHT_STRTAB: {
      // Works from the string section back to its partner: ".stabstr" loses three characters to
      // give ".stab", and it is the header of .stab that receives the link.
      if (!starts_with(name, ".stab") || !ends_with(name, "str")) break;
      std::string_view stem(name, std::strlen(name) - 3);
      for (tav_sect* t = file->first_section; t != nullptr; t = t->next_sect) {
        if (std::string_view(t->sect_name) != stem || elf_section_data_of(t) == nullptr) continue;
        elf_section_header* th = &elf_section_data_of(t)->own_header;
        th->sh_link = static_cast<uint32_t>(elf_section_data_of(s)->section_number);
        // One stab entry has 4 bytes of small fields and two words as computed here: 4 + 2 * 4 =
        // 12 in a 32-bit file and 4 + 2 * 8 = 20 in a 64-bit one.
        if (th->sh_entsize == 0) th->sh_entsize = 4 + 2 * (tav_file_class_bits(file) / 8);
        break;
      }
      break;
    }
    case SHT_DYNAMIC:
    case SHT_DYNSYM:
    case SHT_KIV_verneed:
    case SHT_KIV_verdef:
      link_to_named(file, h, ".dynstr");
      break;
    case SHT_KIV_LIBLIST: {
      // A loaded list must use the loaded string table, because the other one is not in memory at
      // run time.
      link_to_named(file, h, (s->sect_flags & sf_alloc) != 0 ? ".dynstr" : ".kiv.libstr");
      break;
    }
    case SHT_HASH:
    case SHT_KIV_HASH:
    case SHT_KIV_versym:
      link_to_named(file, h, ".dynsym");
      break;
    // A group names its signature through a symbol, so it links to the symbol table, whose index
    // must be assigned by now.
    case SHT_GROUP: h->sh_link = elf_tdata(file)->symtab_index; break;
    default: break;
  }
}

}  // namespace

// Meant to be called once per section with the same state: after a failure later calls return at
// once, and the caller checks `failed` at the end. It must run before numbering, which relies on
// the names and relocation headers made here.
void _tav_elf_build_output_header(tav_file* file, tav_sect* s, header_build_state* state) {
  if (state->failed) return;
  elf_section_data* d = elf_section_data_of(s);
  if (d == nullptr) {
    _tav_report_assertion("elf", 3182);
    state->failed = true;
    return;
  }
  elf_section_header* h = &d->own_header;
  link_context* link = state->link;
  const elf_backend_hooks* be = tav_elf_file_backend(file);

  bool delay_reloc_names = false;
  const char* name = s->sect_name;
  // A plain copy may change between ".debug_" and ".zdebug_" names; the character after the dot
  // tells which form the name has.
  if (link == nullptr && (s->sect_flags & sf_rename_on_output) != 0) {
    // The name follows what the writer does with the compression.
    if ((file->file_flags & (ff_decompress | ff_elf_compress_header)) != 0) {
      // Decompressed sections and those with an ELF compression header carry the ordinary name.
      if (name[1] == 'z') name = elf_unzdebug_name(file, name);
    } else if (s->zip_state == zip_in_memory) {
      if (name[1] == 'z') _tav_report_assertion("elf", 3239);
      // Contents compressed in memory in the older style are recognised by their name, so the z
      // has to be added.
      name = elf_zdebug_name(file, name);
    }
    if (name == nullptr) {
      state->failed = true;
      return;
    }
  }
  if (link != nullptr && (link->compress_debug & 1) != 0 && (s->sect_flags & sf_debugging) != 0 &&
      starts_with(name, ".debug_")) {
    // Compression is still to come, and the name depends on it. The name index is left as a
    // placeholder, and the relocation headers made below are delayed likewise, since their names
    // derive from this one.
    s->sect_flags |= sf_compress_on_output;
    h->sh_name = strtab_no_index;
    delay_reloc_names = true;
  } else {
    h->sh_name = strtab_builder_intern(names_of(file), name, false);
    if (h->sh_name == strtab_no_index) {
      state->failed = true;
      return;
    }
  }

  // A section that isn't loaded has address 0 unless an address was given for it explicitly.
  h->sh_addr = (s->sect_flags & sf_alloc) != 0 || s->addr_given ? s->vaddr : 0;
  h->sh_offset = 0;
  h->sh_size = s->byte_size;
  h->sh_link = 0;

  // Guards the shift below: the largest accepted alignment is 2^62.
  if (s->sect_align_power > 62) {
    _tav_report_error(tav_tr("%pB: error: alignment power %d of section `%pA' is too big"), file,
                      s->sect_align_power, s);
    state->failed = true;
    return;
  }
  h->section = s;
  h->contents = nullptr;
  h->sh_addralign = uint64_t{1} << s->sect_align_power;

  // Remembered so that the entry size is derived only for a type that was set beforehand and
  // survived the choices below.
  const uint32_t type_before = h->sh_type;
  const uint32_t load_bits = s->sect_flags & (sf_alloc | sf_load | sf_has_contents);
  if ((s->sect_flags & sf_group) != 0) {
    if (h->sh_type == SHT_NULL) {
      h->sh_type = SHT_GROUP;
      h->sh_entsize = 4;
    }
  } else if (load_bits == sf_alloc) {
    // Memory is reserved but there is nothing to load or store, as in .bss, so the section takes
    // no file space.
    if (h->sh_type == SHT_NULL) h->sh_type = SHT_NOBITS;
  } else if (h->sh_type == SHT_NULL) {
    h->sh_type = SHT_PROGBITS;
  } else if (h->sh_type == SHT_NOBITS && (s->sect_flags & sf_alloc) != 0) {
    // A section first meant to be empty has gained contents or is to be loaded; as NOBITS its
    // bytes would be missing from the file.
    h->sh_type = SHT_PROGBITS;
    _tav_report_error(tav_tr("warning: section `%pA' type changed to PROGBITS"), s);
  }
  if (type_before != SHT_NULL && h->sh_type == type_before) set_entry_size(file, h);

  // Flags are only added from here on, so bits set earlier, such as SHF_LINK_ORDER, remain.
  if ((s->sect_flags & sf_alloc) != 0) h->sh_flags |= SHF_ALLOC;
  if ((s->sect_flags & sf_read_only) == 0) h->sh_flags |= SHF_WRITE;
  if ((s->sect_flags & sf_code) != 0) h->sh_flags |= SHF_EXECINSTR;
  if ((s->sect_flags & sf_merge) != 0) {
    h->sh_flags |= SHF_MERGE;
    // Overrides the size derived from the type, because merging works in units of the section's
    // own entries.
    h->sh_entsize = s->entry_size;
  }
  if ((s->sect_flags & sf_strings) != 0) h->sh_flags |= SHF_STRINGS;
  // Marks the members of a group; the group section itself must not carry the flag.
  if ((s->sect_flags & sf_group) == 0 && d->group_key.name != nullptr) h->sh_flags |= SHF_GROUP;
  if ((s->sect_flags & sf_thread_local) != 0) h->sh_flags |= SHF_TLS;
  if ((s->sect_flags & (sf_exclude | sf_group)) == sf_exclude) h->sh_flags |= SHF_EXCLUDE;

  // A thread-local section without contents may still have byte_size 0 although pieces were placed
  // in it. Its extent comes from the last piece, and it then occupies no file space.
  if ((s->sect_flags & (sf_thread_local | sf_has_contents)) == sf_thread_local &&
      s->byte_size == 0) {
    h->sh_size = last_piece_end(s);
    if (h->sh_size != 0) h->sh_type = SHT_NOBITS;
  }

  if ((s->sect_flags & sf_relocs) != 0) {
    bool ok = true;
    // A relocatable or relocation-keeping link can have both REL and RELA entries for one section,
    // so each kind with a nonzero count gets a header. Headers that exist already are kept.
    if (link != nullptr && (link_is_relocatable(*link) || link->emit_relocs) &&
        d->rel_data.count + d->rela_data.count != 0) {
      if (d->rel_data.count != 0 && d->rel_data.header == nullptr)
        ok = _tav_elf_make_reloc_header(file, &d->rel_data.header, name, false,
                                        delay_reloc_names);
      if (ok && d->rela_data.count != 0 && d->rela_data.header == nullptr)
        ok = _tav_elf_make_reloc_header(file, &d->rela_data.header, name, true,
                                        delay_reloc_names);
    } else if (s->uses_rela) {
      ok = _tav_elf_make_reloc_header(file, &d->rela_data.header, name, true, delay_reloc_names);
    } else {
      ok = _tav_elf_make_reloc_header(file, &d->rel_data.header, name, false, delay_reloc_names);
    }
    if (!ok) {
      state->failed = true;
      return;
    }
  }

  if (be->adjust_section_header != nullptr) {
    // The back end may change the type, but a nonempty section that was NOBITS before the call is
    // put back to NOBITS.
    const uint32_t type = h->sh_type;
    if (!be->adjust_section_header(file, h, s)) {
      state->failed = true;
      return;
    }
    if (type == SHT_NOBITS && s->byte_size != 0) h->sh_type = SHT_NOBITS;
  }
}

bool _tav_elf_reloc_section_name(tav_file* file, elf_section_header* hdr, const char* name,
                                 bool rela) {
  const char* prefix = rela ? ".rela" : ".rel";
  size_t p = std::strlen(prefix);
  size_t n = std::strlen(name);
  // Room for prefix, name and NUL: ".rela" with ".text" takes 5 + 5 + 1 = 11 bytes.
  auto* text = static_cast<char*>(tav_file_alloc(file, p + n + 1));
  if (text == nullptr) return false;
  std::memcpy(text, prefix, p);
  std::memcpy(text + p, name, n + 1);
  hdr->sh_name = strtab_builder_intern(names_of(file), text, false);
  return hdr->sh_name != strtab_no_index;
}

// The slot should be empty on entry. It is filled before the name is interned, so after a failure
// there it still points to an unfinished header.
bool _tav_elf_make_reloc_header(tav_file* file, elf_section_header** slot, const char* name,
                                bool rela, bool delay_name) {
  if (*slot != nullptr) _tav_report_assertion("elf", 3071);
  auto* h = static_cast<elf_section_header*>(tav_file_alloc_zeroed(file, sizeof(elf_section_header)));
  if (h == nullptr) return false;
  *slot = h;
  if (delay_name)
    h->sh_name = strtab_no_index;
  else if (!_tav_elf_reloc_section_name(file, h, name, rela))
    return false;
  const elf_class_sizes* c = tav_elf_file_backend(file)->class_sizes;
  h->sh_type = rela ? SHT_RELA : SHT_REL;
  h->sh_entsize = rela ? c->rela_size : c->rel_size;
  // The class stores the alignment as a power: 3 gives 8 bytes.
  h->sh_addralign = uint64_t{1} << c->log2_file_align;
  return true;
}

// For callers that expect one kind of relocation. Having both is reported, and the REL header is
// then returned; with neither the result is null.
elf_section_header* _tav_elf_single_reloc_header(const tav_sect* sect) {
  const elf_section_data* d = elf_section_data_of(sect);
  if (d->rel_data.header != nullptr && d->rela_data.header != nullptr) _tav_report_assertion("elf", 3111);
  return d->rel_data.header != nullptr ? d->rel_data.header : d->rela_data.header;
}

// Indexes are given in file-table order: groups, then the other sections each followed by its
// relocation headers, then the symbol table, its extended index table if needed, the symbol
// strings and the section names. Resolving links needs the finished numbers, so it comes last.
bool _tav_elf_number_sections(tav_file* file, link_context* link) {
  elf_file_data* data = elf_tdata(file);
  elf_output_data* out = data->output_data;
  strtab_builder* names = out->shstrtab;
  // References are counted afresh: only headers that receive a number below retain their names, so
  // names of dropped sections no longer count as used.
  strtab_builder_clear_refs(names);

  // Index 0 belongs to the null header.
  uint32_t next = 1;
  if (link == nullptr || !link->resolve_section_groups) {
    uint64_t relocs = 0;
    for (tav_sect* s = file->first_section; s != nullptr;) {
      // Saved first because unlinking the section changes the list.
      tav_sect* following = s->next_sect;
      relocs += s->reloc_total;
      elf_section_data* d = elf_section_data_of(s);
      // Groups are numbered in a pass of their own because ELF wants a group's header to come
      // before those of its members.
      if (d->own_header.sh_type == SHT_GROUP) {
        if ((s->sect_flags & sf_linker_created) != 0)
          tav_unlink_section(file, s);
        else
          d->section_number = static_cast<int32_t>(next++);
      }
      s = following;
    }
    // Clearing the flag matters below, where it can decide whether a file without symbols needs a
    // symbol table.
    if (relocs == 0) file->file_flags &= ~ff_has_relocs;
  }

  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    elf_section_data* d = elf_section_data_of(s);
    if (d->own_header.sh_type != SHT_GROUP) d->section_number = static_cast<int32_t>(next++);
    strtab_builder_retain(names, d->own_header.sh_name);
    if (d->rel_data.header != nullptr) {
      d->rel_data.number = next++;
      strtab_builder_retain(names, d->rel_data.header->sh_name);
    } else {
      // Zero means no such header, which is unambiguous because index 0 is the null header.
      d->rel_data.number = 0;
    }
    if (d->rela_data.header != nullptr) {
      d->rela_data.number = next++;
      strtab_builder_retain(names, d->rela_data.header->sh_name);
    } else {
      d->rela_data.number = 0;
    }
  }

  // Even without symbols, a copied relocatable file with relocations needs a symbol table, since
  // the relocation headers have to link to one.
  const bool with_symtab =
      file->symbol_total > 0 ||
      (link == nullptr && (file->file_flags & ff_has_relocs) != 0 &&
       (file->file_flags & (ff_executable | ff_dynamic)) == 0);
  if (with_symtab) {
    data->symtab_index = next++;
    strtab_builder_retain(names, data->symtab_hdr.sh_name);
    // From here on a section number may not fit the 16-bit field of a symbol, whose top values are
    // reserved, so the real numbers go into a parallel table.
    if (next > first_shndx_number - 1) {
      if (data->symtab_shndx_list != nullptr) _tav_report_assertion("elf", 3453);
      auto* node =
          static_cast<symtab_shndx_node*>(tav_file_alloc_zeroed(file, sizeof(symtab_shndx_node)));
      if (node == nullptr) return false;
      node->next = data->symtab_shndx_list;
      data->symtab_shndx_list = node;
      node->ndx = next++;
      node->hdr.sh_name = strtab_builder_intern(names, ".symtab_shndx", false);
      if (node->hdr.sh_name == strtab_no_index) return false;
    }
    out->strtab_index = next++;
    strtab_builder_retain(names, data->strtab_hdr.sh_name);
  }

  out->shstrtab_index = next++;
  strtab_builder_retain(names, data->shstrtab_hdr.sh_name);
  data->ehdr.e_shstrndx = out->shstrtab_index;
  // Indexes from this value up are kept for special sections, such as absolute and common, in
  // their widened form.
  if (next >= too_many_sections) {
    _tav_report_error(tav_tr("%pB: too many sections: %u"), file, next);
    return false;
  }
  data->section_count = next;
  data->ehdr.e_shnum = next;

  // The table holds pointers to headers that live in the section and file data, so later changes
  // to those headers show through it.
  auto* table =
      static_cast<elf_section_header**>(tav_file_alloc_array_zeroed(file, next, sizeof(void*)));
  if (table == nullptr) return false;
  auto* null_hdr =
      static_cast<elf_section_header*>(tav_file_alloc_zeroed(file, sizeof(elf_section_header)));
  if (null_hdr == nullptr) {
    // Gives back the table, so a failed call doesn't leave it in the arena.
    tav_file_release_to(file, table);
    return false;
  }
  data->section_headers = table;
  table[0] = null_hdr;
  table[out->shstrtab_index] = &data->shstrtab_hdr;
  if (with_symtab) {
    table[data->symtab_index] = &data->symtab_hdr;
    // Holds whenever the index table was made above: `next` was at least 0xfeff then, and that
    // table, the string table and the section names bring it to at least 0xff02.
    if (next > elf_raw_shn_loreserve && data->symtab_shndx_list != nullptr) {
      symtab_shndx_node* node = data->symtab_shndx_list;
      table[node->ndx] = &node->hdr;
      node->hdr.sh_link = data->symtab_index;
    }
    table[out->strtab_index] = &data->strtab_hdr;
    data->symtab_hdr.sh_link = out->strtab_index;
  }

  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    elf_section_data* d = elf_section_data_of(s);
    table[d->section_number] = &d->own_header;
    const uint32_t own = static_cast<uint32_t>(d->section_number);
    for (auto [hdr, number] : {std::pair{d->rel_data.header, d->rel_data.number},
                               std::pair{d->rela_data.header, d->rela_data.number}}) {
      if (hdr == nullptr) continue;
      table[number] = hdr;
      // The relocation header points two ways: sh_link to the symbols it uses and sh_info to the
      // section it changes, with the flag saying that sh_info is a section number.
      hdr->sh_flags |= SHF_INFO_LINK;
      hdr->sh_link = data->symtab_index;
      hdr->sh_info = own;
    }
  }

  // A separate loop, because a section may follow one that comes later in the list and whose
  // number must already be known.
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
    elf_section_header* h = &elf_section_data_of(s)->own_header;
    if ((h->sh_flags & SHF_LINK_ORDER) != 0 && !link_order_target(file, link, s, h)) return false;
  }
  for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect)
    link_by_type(file, s, &elf_section_data_of(s)->own_header);
  return true;
}

// Inverse of the table: gives the index that a symbol in `sect` should carry. A section without a
// number has to be one of the special ones or be known to the back end.
uint32_t tav_elf_index_of_section(tav_file* file, tav_sect* sect) {
  const elf_section_data* d = tav_is_standard_section(sect) ? nullptr : elf_section_data_of(sect);
  if (d != nullptr && d->section_number != 0) return static_cast<uint32_t>(d->section_number);
  const elf_backend_hooks* be = tav_elf_file_backend(file);
  uint32_t index;
  bool known = true;
  if (sect == tav_abs_section)
    index = SHN_ABS;
  else if ((sect->sect_flags & sf_common) != 0)
    index = SHN_COMMON;
  else if (sect == tav_und_section)
    index = SHN_UNDEF;
  else {
    index = elf_no_section_index;
    known = false;
  }
  // The back end is asked even when an index is known, so it can replace the general common index
  // with its own. It works on a copy, which keeps `index` intact if it declines.
  if (be != nullptr && be->section_index_of != nullptr) {
    uint32_t asked = index;
    if (be->section_index_of(file, sect, &asked)) return asked;
  }
  if (known) return index;
  tav_set_error(tav_err_section_not_representable);
  return elf_no_section_index;
}

tav_sect* _tav_elf_plt_reloc_target(tav_file* file, const char* name) {
  const elf_backend_hooks* be = tav_elf_file_backend(file);
  // Relocations named after .plt actually fill the slots that the PLT jumps through, so with a
  // separate table they apply to .got.plt, or to .got if that is absent.
  if ((be->backend_flag_bits & elf_flag_want_got_plt) != 0 && std::strcmp(name, ".plt") == 0) {
    tav_sect* got_plt = tav_find_section_named(file, ".got.plt");
    return got_plt != nullptr ? got_plt : tav_find_section_named(file, ".got");
  }
  return tav_find_section_named(file, name);
}

// Decides whether an input and an output header describe the same section. Names, addresses and
// offsets are left out, and SHF_INFO_LINK is ignored because numbering may add it to the output
// only.
bool elf_headers_match(const elf_section_header* a, const elf_section_header* b) {
  return a->sh_type == b->sh_type &&
         (a->sh_flags & ~SHF_INFO_LINK) == (b->sh_flags & ~SHF_INFO_LINK) &&
         a->sh_addralign == b->sh_addralign && a->sh_size == b->sh_size &&
         a->sh_entsize == b->sh_entsize;
}

// Sections often keep their number in a copy, so the input number is tried first; otherwise the
// first match from index 1 on wins. The result 0 means none, as that is the null header.
uint32_t elf_find_matching_output_header(tav_file* output, const elf_section_header* input_hdr,
                                         uint32_t hint) {
  if (input_hdr == nullptr) {
    _tav_report_assertion("elf", 1370);
    return 0;
  }
  const elf_file_data* data = elf_tdata(output);
  if (data->section_headers == nullptr) return 0;
  if (hint < data->section_count && data->section_headers[hint] != nullptr &&
      elf_headers_match(data->section_headers[hint], input_hdr))
    return hint;
  for (uint32_t i = 1; i < data->section_count; ++i)
    if (data->section_headers[i] != nullptr &&
        elf_headers_match(data->section_headers[i], input_hdr))
      return i;
  return 0;
}

// Translates the sh_link and sh_info of an input header to the output's numbering. True means that
// something was settled; false can mean an error or simply that there was nothing to copy.
bool _tav_elf_copy_link_and_info(tav_file* input, tav_file* output,
                                 const elf_section_header* h, elf_section_header* o,
                                 uint32_t index) {
  // The input values are taken over untranslated, and only into fields still 0, so they refer to
  // the input's section numbers.
  if (o->sh_type == SHT_NOBITS) {
    if (o->sh_link == 0) o->sh_link = h->sh_link;
    if (o->sh_info == 0) o->sh_info = h->sh_info;
    return true;
  }
  const elf_backend_hooks* be = tav_elf_file_backend(output);
  // The back end goes first; if it handles the section, the general translation is skipped.
  if (be->copy_special_section_fields != nullptr &&
      be->copy_special_section_fields(input, output, h, o))
    return true;

  const elf_file_data* in = elf_tdata(input);
  bool result = false;
  if (h->sh_link != 0) {
    // Checked before the number is used as an index; a bad link ends the copy at once.
    if (h->sh_link >= in->section_count) {
      _tav_report_error(tav_tr("%pB: invalid sh_link field (%d) in section number %d"), input,
                        h->sh_link, index);
      return false;
    }
    o->sh_link =
        elf_find_matching_output_header(output, in->section_headers[h->sh_link], h->sh_link);
    if (o->sh_link == 0)
      _tav_report_error(tav_tr("%pB: failed to find link section for section %d"), output, index);
    else
      result = true;
  }
  if (h->sh_info == 0) return result;
  if ((h->sh_flags & SHF_INFO_LINK) != 0) {
    // An out-of-range number is treated like a section without a match, so an sh_link already
    // translated still counts through `result`.
    uint32_t found = h->sh_info < in->section_count
                         ? elf_find_matching_output_header(output, in->section_headers[h->sh_info],
                                                           h->sh_info)
                         : 0;
    if (found == 0) {
      _tav_report_error(tav_tr("%pB: failed to find info section for section %d"), output, index);
      return result;
    }
    o->sh_flags |= SHF_INFO_LINK;
    o->sh_info = found;
  } else {
    // Without the flag sh_info is not a section number but some other value, such as a count, and
    // must not be translated.
    o->sh_info = h->sh_info;
  }
  return true;
}
