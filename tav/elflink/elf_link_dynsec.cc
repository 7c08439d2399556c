// The linker-made dynamic sections: the input that holds them, the
// sections themselves, the symbols at their starts, and `.dynamic` entries.
#include <cstring>

#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_groups.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_strtab.h"
#include "tav/elflink/elf_dynamic_tags.h"
#include "tav/elflink/elf_link_dynamic.h"
#include "tav/base/file_alloc.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"

namespace {

// A file without a target counts as not ELF, so callers may pass inputs whose format was never
// settled.
bool is_elf_file(const tav_file* file) {
  return file->target != nullptr && file->target->family == tav_flavour_elf;
}

// Judged by the first section alone; a file without sections is not symbols-only.
bool symbols_only(const tav_file* file) {
  return file->first_section != nullptr && file->first_section->info_kind == sect_info_symbols_only;
}

// An input whose sections reach the output as they are.
bool can_hold_dynamic_sections(const tav_file* file) {
  // Shared libraries, linker-created files, plugin files and symbols-only files are ruled out.
  return is_elf_file(file) &&
         (file->file_flags & (ff_dynamic | ff_linker_created | ff_plugin)) == 0 &&
         !symbols_only(file);
}

// Always a new section: the holder may have one of the name already.
tav_sect* make_section(tav_file* file, const char* name, uint32_t flags, uint32_t align_power) {
  // `align_power` is a base-two logarithm: 0 is byte alignment, 3 is eight bytes. A null result
  // means failure, which callers must test before using the section.
  tav_sect* sect = tav_always_create_section_flagged(file, name, flags);
  if (sect != nullptr) sect->sect_align_power = align_power;
  return sect;
}

const elf_backend_hooks* backend_of(const tav_file* file) { return tav_elf_file_backend(file); }

uint32_t file_align(const elf_backend_hooks* backend) {
  return backend->class_sizes->log2_file_align;
}

}  // namespace

// May be called repeatedly: a holder once chosen stays, whatever input a later call brings,
// because sections already made belong to it.
bool elf_link_choose_dyn_holder(tav_file* input, link_context* info) {
  elf_link_sym_table* table = elf_link_table_of(info);
  if (table == nullptr) return false;
  if (table->dyn_holder == nullptr) {
    tav_file* holder = input;
    // A shared library or plugin file is a poor holder, so the first suitable input in link order
    // replaces it. If none qualifies, `input` itself is kept.
    if ((input->file_flags & (ff_dynamic | ff_plugin)) != 0) {
      for (tav_file* f = info->input_files; f != nullptr; f = static_cast<tav_file*>(f->link_slot)) {
        if (can_hold_dynamic_sections(f)) {
          holder = f;
          break;
        }
      }
    }
    table->dyn_holder = holder;
  }
  // Tested apart from the holder, so a call after a failed allocation still makes the builder.
  if (table->dynstr_builder == nullptr) {
    table->dynstr_builder = strtab_builder_create();
    if (table->dynstr_builder == nullptr) return false;
  }
  return true;
}

// Later calls return at once after a success. `dyn_made` is set only when the back end has
// finished too, so it never vouches for a partial set.
bool elf_link_make_dynamic_sections(tav_file* input, link_context* info) {
  elf_link_sym_table* table = elf_link_table_of(info);
  if (table == nullptr) return false;
  if (table->dyn_made) return true;
  if (!elf_link_choose_dyn_holder(input, info)) return false;

  tav_file* holder = table->dyn_holder;
  const elf_backend_hooks* backend = backend_of(holder);
  // Flags and alignment come from the holder's back end, since the sections are made in that file.
  const uint32_t created = backend->created_section_flags;
  const uint32_t read_only = created | sf_read_only;
  const uint32_t align = file_align(backend);

  // Only an executable that is to be started through a dynamic linker names one. A shared output,
  // or a link with no_dynamic_linker set, goes without the section.
  if (!link_is_not_executable(*info) && !info->no_dynamic_linker &&
      make_section(holder, ".interp", read_only, 0) == nullptr)
    return false;
  // The last argument is a power of two, so the 1 for `.kiv.version` means two-byte alignment,
  // while its neighbours take the file alignment of the ELF class.
  if (make_section(holder, ".kiv.version_d", read_only, align) == nullptr ||
      make_section(holder, ".kiv.version", read_only, 1) == nullptr ||
      make_section(holder, ".kiv.version_r", read_only, align) == nullptr)
    return false;
  // The table keeps a pointer to `.dynsym`; `.dynstr` and the version sections must be looked up
  // by name in the holder.
  table->dynsym_section = make_section(holder, ".dynsym", read_only, align);
  if (table->dynsym_section == nullptr || make_section(holder, ".dynstr", read_only, 0) == nullptr)
    return false;
  // Takes `created` rather than `read_only`, so this function does not mark `.dynamic` read-only
  // as it does the sections around it.
  tav_sect* dynamic = make_section(holder, ".dynamic", created, align);
  if (dynamic == nullptr) return false;
  table->dynamic_symbol = elf_link_define_section_symbol(holder, info, dynamic, "_DYNAMIC");
  if (table->dynamic_symbol == nullptr) return false;

  // The styles are independent bits: a link may ask for both hash sections, one or neither.
  if ((info->hash_style & hash_style_sysv) != 0) {
    tav_sect* hash = make_section(holder, ".hash", read_only, align);
    if (hash == nullptr) return false;
    elf_section_data_of(hash)->own_header.sh_entsize = backend->class_sizes->hash_entry_size;
  }
  if ((info->hash_style & hash_style_kiv) != 0) {
    tav_sect* hash = make_section(holder, ".kiv.hash", read_only, align);
    if (hash == nullptr) return false;
    // In 64-bit output the section mixes 64-bit bloom words with 32-bit buckets and chains, so no
    // single entry size fits and the header says 0. In 32-bit output everything is 4 bytes wide.
    elf_section_data_of(hash)->own_header.sh_entsize = backend->class_sizes->arch_bits == 64 ? 0 : 4;
  }

  if (backend->make_dynamic_sections == nullptr) {
    // A back end that cannot make its own dynamic sections has no dynamic
    // links at all.
    _tav_report_error(tav_tr("%pB: dynamic linking is not supported"), input);
    tav_set_error(tav_err_not_supported);
    return false;
  }
  // Comes last, so the back end finds the common sections and `_DYNAMIC` in place.
  if (!backend->make_dynamic_sections(holder, info)) return false;
  table->dyn_made = true;
  return true;
}

// The existing `.got` is the guard: the PLT step can call this freely even when the GOT was made
// earlier.
bool elf_link_make_got_sections(tav_file* file, link_context* info) {
  elf_link_sym_table* table = elf_link_table_of(info);
  if (table == nullptr) return false;
  if (table->got_section != nullptr) return true;
  const elf_backend_hooks* backend = backend_of(file);
  const uint32_t created = backend->created_section_flags;
  const uint32_t align = file_align(backend);
  const bool rela = (backend->backend_flag_bits & elf_flag_rela_plt) != 0;

  table->rel_got_section =
      make_section(file, rela ? ".rela.got" : ".rel.got", created | sf_read_only, align);
  table->got_section = make_section(file, ".got", created, align);
  if (table->rel_got_section == nullptr || table->got_section == nullptr) return false;
  // `last` is the section that carries the reserved header: `.got.plt` when the back end wants
  // one, otherwise `.got`.
  tav_sect* last = table->got_section;
  if ((backend->backend_flag_bits & elf_flag_want_got_plt) != 0) {
    table->got_plt_section = make_section(file, ".got.plt", created, align);
    if (table->got_plt_section == nullptr) return false;
    last = table->got_plt_section;
  }
  // Reserves the header entries before any symbol gets a slot. With 24 reserved bytes and a
  // `.got.plt`, that section starts at size 24 and `.got` stays empty.
  last->byte_size += backend->got_reserved_bytes;
  // The symbol marks the start of the section with the reserved header, not always that of `.got`.
  if ((backend->backend_flag_bits & elf_flag_want_got_sym) != 0) {
    table->got_symbol = elf_link_define_section_symbol(file, info, last, "_GLOBAL_OFFSET_TABLE_");
    if (table->got_symbol == nullptr) return false;
  }
  return true;
}

// Meant for one call per link, because it has no early return and each call makes a new `.plt`.
// The GOT sections are the exception, as their own step skips them when present.
bool elf_link_make_plt_sections(tav_file* file, link_context* info) {
  elf_link_sym_table* table = elf_link_table_of(info);
  if (table == nullptr) return false;
  const elf_backend_hooks* backend = backend_of(file);
  const uint32_t bits = backend->backend_flag_bits;
  const uint32_t created = backend->created_section_flags;
  const uint32_t read_only = created | sf_read_only;
  const uint32_t align = file_align(backend);
  const bool rela = (bits & elf_flag_rela_plt) != 0;

  uint32_t plt_flags = created | sf_alloc | sf_load | sf_code;
  // A PLT that is not loaded from the file loses its code, load and contents flags, so it takes up
  // no file space. This replaces the flags computed above rather than adding to them.
  if ((bits & elf_flag_plt_not_loaded) != 0)
    plt_flags = created & ~(sf_code | sf_load | sf_has_contents);
  if ((bits & elf_flag_plt_readonly) != 0) plt_flags |= sf_read_only;
  // The back end packs the PLT's alignment power into its flag word; mask and shift bring it out.
  const uint32_t plt_align = (bits & elf_flag_plt_align_mask) >> elf_flag_plt_align_shift;
  table->plt_section = make_section(file, ".plt", plt_flags, plt_align);
  if (table->plt_section == nullptr) return false;
  if ((bits & elf_flag_want_plt_sym) != 0) {
    table->plt_symbol =
        elf_link_define_section_symbol(file, info, table->plt_section, "_PROCEDURE_LINKAGE_TABLE_");
    if (table->plt_symbol == nullptr) return false;
  }
  table->rel_plt_section = make_section(file, rela ? ".rela.plt" : ".rel.plt", read_only, align);
  if (table->rel_plt_section == nullptr || !elf_link_make_got_sections(file, info)) return false;

  // What follows serves copy relocations: room in the output for variables that shared libraries
  // define. A back end that does not use them is finished here.
  if ((bits & elf_flag_want_dynbss) == 0) return true;
  const bool executable = !link_is_not_executable(*info);
  // Has no contents flag: the section reserves address space, and the dynamic linker copies the
  // initial values in at run time.
  table->dynbss_section = make_section(file, ".dynbss", sf_alloc | sf_linker_created, 0);
  if (table->dynbss_section == nullptr) return false;
  // Copies of variables that are read-only after relocation get a section of their own, so they
  // need not stay writable beside those in `.dynbss`.
  if ((bits & elf_flag_want_dynrelro) != 0) {
    table->dyn_relro_section = make_section(file, ".data.rel.ro", created, 0);
    if (table->dyn_relro_section == nullptr) return false;
  }
  // Copy relocations belong to executables; other outputs get no relocation sections for them.
  if (!executable) return true;
  table->rel_bss_section = make_section(file, rela ? ".rela.bss" : ".rel.bss", read_only, align);
  if (table->rel_bss_section == nullptr) return false;
  if ((bits & elf_flag_want_dynrelro) != 0) {
    table->rel_dyn_relro_section =
        make_section(file, rela ? ".rela.data.rel.ro" : ".rel.data.rel.ro", read_only, align);
    if (table->rel_dyn_relro_section == nullptr) return false;
  }
  return true;
}

elf_link_sym* elf_link_define_section_symbol(tav_file* file, link_context* info, tav_sect* sect,
                                             const char* name) {
  // Looks the name up without creating it, so a name nobody has used yet stays absent until the
  // add below.
  link_sym* existing = tav_link_hash_lookup(info->link_table, name, false, false, false);
  // An entry that inputs already referred to or defined is reset to new, so the add below treats
  // the linker's definition as the first one instead of weighing it against the old state.
  // References keep pointing to the same entry.
  if (existing != nullptr) existing->sym_kind = link_sym_kind::new_entry;
  const bool collect = (backend_of(file)->backend_flag_bits & elf_flag_collect_ctors) != 0;
  link_sym* added = nullptr;
  if (!_tav_generic_link_add_one_symbol(info, file, name, symf_global, sect, 0, nullptr, false,
                                        collect, &added))
    return nullptr;
  // Success without an entry breaks the add step's contract, so it is reported as an internal
  // error instead of being dereferenced.
  if (added == nullptr) {
    _tav_report_assertion("tav/elflink/elf_link_dynsec", __LINE__);
    return nullptr;
  }
  // The cast holds because the entries of an ELF link table are elf_link_sym objects that begin
  // with their link_sym.
  auto* entry = reinterpret_cast<elf_link_sym*>(added);
  // The generic add knows nothing of the ELF fields, so they are set by hand: defined by a regular
  // object, made by the linker, and a data object.
  entry->def_by_object = 1;
  entry->root.linker_defined = 1;
  entry->elf_type = STT_OBJECT;
  entry->not_from_elf = 0;
  // Internal visibility is stricter than hidden and is kept; anything else becomes hidden while
  // the other bits survive. For example, 0x60 becomes 0x62.
  if (elf_visibility(entry->elf_other) != STV_INTERNAL)
    entry->elf_other = static_cast<uint8_t>((entry->elf_other & ~elf_visibility_mask) | STV_HIDDEN);
  elf_link_hide(info, entry, true);
  return entry;
}

// Needs the dynamic sections made beforehand. The contents are reallocated on each call, so a
// pointer taken into them earlier refers to the old block and misses later entries.
bool elf_link_append_dynamic_tags(link_context* info, uint64_t tag, uint64_t value,
                                  uint32_t count) {
  elf_link_sym_table* table = elf_link_table_of(info);
  if (table == nullptr) return false;
  // Remembers that the output has dynamic relocations, as the table tag itself is the sign. This
  // is noted even if the append then fails.
  if (tag == DT_RELA || tag == DT_REL) table->has_dyn_relocs = true;
  tav_file* holder = table->dyn_holder;
  // Asks for the linker-made section, because the holder may be an input with a `.dynamic` of its
  // own.
  tav_sect* dynamic =
      holder != nullptr ? tav_find_linker_made_section(holder, ".dynamic") : nullptr;
  if (dynamic == nullptr) {
    _tav_report_assertion("tav/elflink/elf_link_dynsec", __LINE__);
    return false;
  }
  const elf_class_sizes* sizes = backend_of(holder)->class_sizes;
  const uint64_t old_size = dynamic->byte_size;
  // A count from the command line: the section must stay within what the
  // class's section header can hold.
  const uint64_t size_limit = sizes->arch_bits == 64 ? UINT64_MAX : UINT32_MAX;
  // The first test keeps the subtraction from wrapping, and dividing avoids an overflowing
  // product. In a 32-bit class with 8-byte entries and an old size of 0xfffffff0, 15 bytes remain,
  // so one entry fits and two are refused.
  if (old_size > size_limit || count > (size_limit - old_size) / sizes->dyn_size) {
    _tav_report_error(tav_tr("%pB: `.dynamic' cannot hold %I64u more entries"), info->output_file,
                      uint64_t{count});
    tav_set_error(tav_err_too_large);
    return false;
  }
  const uint64_t new_size = old_size + uint64_t{count} * sizes->dyn_size;
  auto* grown = static_cast<uint8_t*>(tav_file_alloc(holder, new_size));
  if (grown == nullptr) return false;
  // The old block stays in the arena: a few dozen single entries and one
  // block for the spare ones.
  if (old_size != 0) std::memcpy(grown, dynamic->mem_contents, old_size);
  const elf_dyn_rec entry{.d_tag = tag, .d_val = value};
  // Writes the same entry `count` times behind the old ones, in the holder's byte order and class
  // layout.
  for (uint64_t at = old_size; at < new_size; at += sizes->dyn_size)
    sizes->dyn_out(holder, &entry, grown + at);
  // Contents and size change together, after everything that can fail, so a failed call leaves the
  // section as it was.
  dynamic->mem_contents = grown;
  dynamic->byte_size = new_size;
  return true;
}

// Order of calls is order in the section: with 16-byte entries and an old size of 32, the new
// entry lands at offset 32 and the size becomes 48.
bool elf_link_append_dynamic_tag(link_context* info, uint64_t tag, uint64_t value) {
  return elf_link_append_dynamic_tags(info, tag, value, 1);
}

// Stops at the first input whose groups cannot be trimmed; inputs before it have been processed by
// then.
bool elf_link_check_inputs_for_dyn(link_context* info) {
  for (tav_file* f = info->input_files; f != nullptr; f = static_cast<tav_file*>(f->link_slot)) {
    // Only ELF object files with real sections can have section groups to trim; other inputs are
    // passed over without an error.
    if (!is_elf_file(f) || f->kind != tav_kind_object || symbols_only(f)) continue;
    // Discarded members went to the absolute section.
    if (!_tav_elf_trim_group_sections(f, tav_abs_section)) return false;
  }
  return true;
}
