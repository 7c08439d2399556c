// Sizing the dynamic sections once every input is in and layout has mapped
// the sections: exported symbols, versions, the symbols the section sweep
// dropped, the stack segment's flags, every dynamic symbol settled by the
// back end, and the DT_* entries in their fixed order.
#include <cstring>

#include "support/file_names.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_strtab.h"
#include "tav/elflink/elf_dynamic_tags.h"
#include "tav/elflink/elf_eh_frame.h"
#include "tav/elflink/elf_link_dynamic.h"
#include "tav/elflink/elf_link_dynamic_steps.h"
#include "tav/section/section.h"
#include "tav/symbol/symver.h"
#include "tav/base/targets.h"

namespace {

// The table pointer is dereferenced at once, so `info` must already carry an ELF link table.
// Without a file holding the dynamic sections, the output's own back end answers instead.
const elf_backend_hooks* holder_backend(const link_context* info) {
  const elf_link_sym_table* table = elf_link_table_unchecked(info);
  return table->dyn_holder != nullptr ? tav_elf_file_backend(table->dyn_holder)
                                      : elf_link_output_backend(info);
}

bool is_elf_file(const tav_file* file) {
  return file != nullptr && file->target != nullptr && file->target->family == tav_flavour_elf;
}

// Inputs form a chain through the untyped `link_slot`; a null slot ends every loop over them.
tav_file* next_input(const tav_file* file) { return static_cast<tav_file*>(file->link_slot); }

// Without a version script nothing is hidden here, and the name lookup is skipped.
bool hidden_by_script(const link_context* info, const elf_link_sym* entry) {
  return info->version_tree != nullptr &&
         tav_symbol_hidden_by_version(info->version_tree, elf_link_sym_name(entry));
}

// ---------------------------------------------------------------------------
// Exported symbols.

bool export_entry(link_sym* raw, void* data) {
  auto* walk = static_cast<elf_dyn_walk*>(data);
  auto* entry = reinterpret_cast<elf_link_sym*>(raw);
  const link_context* info = walk->info;
  // An indirect entry only stands for another entry, so it gets no dynamic index of its own.
  if (entry->root.sym_kind == link_sym_kind::indirect) return true;
  if (!info->export_dynamic && !entry->made_dynamic) return true;
  // An entry that already has an index is left alone, and one known only from shared libraries is
  // not exported. Entering the symbol is the last operand, so it happens only once all the other
  // tests have passed.
  if (entry->dyn_index == -1 && (entry->def_by_object || entry->ref_by_object) &&
      !hidden_by_script(info, entry) && !elf_link_enter_dynsym(walk->info, entry)) {
    // Returning false ends the walk, but the caller reads only `failed`, so both are needed to
    // report the error.
    walk->failed = true;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Symbols of sections the sweep dropped.

bool hide_swept_entry(link_sym* raw, void* data) {
  auto* walk = static_cast<elf_dyn_walk*>(data);
  auto* entry = reinterpret_cast<elf_link_sym*>(raw);
  if (entry->gc_kept) return true;
  bool swept = elf_is_undefined(entry);
  if (elf_is_defined(entry)) {
    const bool own = entry->def_by_object || elf_is_common_definition(entry);
    // A definition survives only if it comes from a regular object or is a common one, and its
    // section was marked. A symbol defined only by a shared library therefore counts as swept
    // unless `gc_kept` is set.
    swept = !(own && entry->root.def_section->gc_mark);
  }
  if (!swept) return true;
  elf_link_hide(walk->info, entry, true);
  // With the regular-object bits cleared, later steps no longer take the dropped code for a user
  // or definer of the symbol; `elf_link_adjust_dynamic_symbol`, for one, tests these bits to
  // decide whether the back end must place it.
  entry->def_by_object = 0;
  entry->ref_by_object = 0;
  entry->strong_ref_by_object = 0;
  return true;
}

// ---------------------------------------------------------------------------
// The stack segment.

constexpr uint32_t stack_rw = PF_R | PF_W;

// An explicit request wins over anything the inputs say, and `execstack` is tested before
// `noexecstack`. Otherwise the inputs decide: one input asking for an executable stack is enough
// to give it to the whole output.
void decide_stack_flags(tav_file* output, link_context* info) {
  elf_file_data* data = tav_elf_file_data(output);
  if (data == nullptr || data->output_data == nullptr) return;
  uint32_t& flags = data->output_data->stack_flags;
  if (info->execstack) {
    flags = PF_R | PF_W | PF_X;
    return;
  }
  if (info->noexecstack) {
    flags = stack_rw;
    return;
  }
  const bool default_exec =
      (elf_link_output_backend(info)->backend_flag_bits & elf_flag_default_execstack) != 0;
  // Inputs with any of these flags have no say in the stack's permissions, so a missing note in
  // them does not count as a request either.
  constexpr uint32_t not_asked = ff_dynamic | ff_executable | ff_plugin | ff_linker_created;
  tav_sect* note = nullptr;
  bool exec = false;
  for (tav_file* f = info->input_files; f != nullptr; f = next_input(f)) {
    if ((f->file_flags & not_asked) != 0) continue;
    if (f->first_section != nullptr && f->first_section->info_kind == sect_info_symbols_only)
      continue;
    tav_sect* s = tav_find_section_named(f, ".note.KIV-stack");
    if (s != nullptr) {
      note = s;
      if ((s->sect_flags & sf_code) != 0) exec = true;
    } else if (default_exec) {
      // An input without the note falls back to the target's default. For example, with
      // `default_exec` set, one object with a non-code note and one without any note still give
      // read, write and execute.
      exec = true;
    }
  }
  // The flags are written only if some input had a note or a stack size was asked for; otherwise
  // they keep the value they had on entry.
  if (note != nullptr) {
    flags = stack_rw | (exec ? PF_X : 0);
    // A relocatable output is linked again later, so the request must survive in its own note
    // section: the code flag is what this same scan looks for in an input.
    if (exec && link_is_relocatable(*info) && note->out_section != nullptr &&
        note->out_section != tav_abs_section)
      note->out_section->sect_flags |= sf_code;
  } else if (info->stack_size > 0) {
    flags = stack_rw | (exec ? PF_X : 0);
  }
}

// ---------------------------------------------------------------------------
// Tags.

bool add_string_tag(link_context* info, uint64_t tag, const char* text) {
  // The tag's value is the builder's index, not a byte offset. `elf_link_finish_dynstr` turns it
  // into an offset once the string table is settled, so a new string-valued tag must also be
  // listed in `is_string_tag`.
  elf_link_sym_table* table = elf_link_table_unchecked(info);
  const uint32_t index = strtab_builder_intern(table->dynstr_builder, text, true);
  return index != strtab_no_index && elf_link_append_dynamic_tag(info, tag, index);
}

// Whether a regular object refers to or defines the name.
bool named_by_regular_object(link_context* info, const char* name) {
  auto* entry = reinterpret_cast<elf_link_sym*>(
      tav_link_hash_lookup(info->link_table, name, false, false, false));
  // A name seen only in shared libraries does not count, so a library's own init function does not
  // earn the output a DT_INIT.
  return entry != nullptr && (entry->ref_by_object || entry->def_by_object);
}

tav_sect* array_with_input(tav_file* output, const char* name) {
  tav_sect* s = tav_find_section_named(output, name);
  // A section that exists in the output but received no input is treated as absent, so it gets no
  // tags.
  return s != nullptr && s->has_input ? s : nullptr;
}

// A shared library or other non-executable output may not carry
// `.preinit_array`: one message for each input that brings one.
bool refuse_preinit_array(link_context* info) {
  for (tav_file* f = info->input_files; f != nullptr; f = next_input(f)) {
    if (!is_elf_file(f)) continue;
    for (tav_sect* s = f->first_section; s != nullptr; s = s->next_sect) {
      const elf_section_data* d = elf_section_data_of(s);
      if (d != nullptr && d->own_header.sh_type == SHT_PREINIT_ARRAY) {
        _tav_report_error(tav_tr("%pB: .preinit_array section is not allowed in DSO"), f);
        // One message per input is enough, so the scan moves on to the next file and still names
        // every other offender.
        break;
      }
    }
  }
  tav_set_error(tav_err_section_not_representable);
  return false;
}

// The address and size entries are added with value 0, which only holds their place in `.dynamic`.
// Each pair goes in together, and `.preinit_array` is checked against the output kind before any
// tag is added.
bool add_array_tags(tav_file* output, link_context* info) {
  if (array_with_input(output, ".preinit_array") != nullptr) {
    if (link_is_not_executable(*info)) return refuse_preinit_array(info);
    if (!elf_link_append_dynamic_tag(info, DT_PREINIT_ARRAY, 0) ||
        !elf_link_append_dynamic_tag(info, DT_PREINIT_ARRAYSZ, 0))
      return false;
  }
  if (array_with_input(output, ".init_array") != nullptr &&
      (!elf_link_append_dynamic_tag(info, DT_INIT_ARRAY, 0) ||
       !elf_link_append_dynamic_tag(info, DT_INIT_ARRAYSZ, 0)))
    return false;
  if (array_with_input(output, ".fini_array") != nullptr &&
      (!elf_link_append_dynamic_tag(info, DT_FINI_ARRAY, 0) ||
       !elf_link_append_dynamic_tag(info, DT_FINI_ARRAYSZ, 0)))
    return false;
  return true;
}

// A null member means that the option was not given and yields no tag. `auxiliary_filters` is an
// array closed by a null pointer.
struct dynamic_strings {
  const char* run_path;
  const char* filter_shlib;
  const char* audit;
  const char* depaudit;
  const char* const* auxiliary_filters;
};

// The entries known before the back end sizes its sections.
bool add_early_tags(tav_file* output, link_context* info, const dynamic_strings& strings,
                    tav_sect** interp) {
  elf_link_sym_table* table = elf_link_table_unchecked(info);
  tav_sect* interp_sect = tav_find_linker_made_section(table->dyn_holder, ".interp");
  // An executable that has not opted out of a dynamic linker is expected to have `.interp`. Its
  // absence is reported, but sizing goes on and the caller receives null.
  if (interp_sect == nullptr && !link_is_not_executable(*info) && !info->no_dynamic_linker)
    _tav_report_assertion("tav/elflink/elf_link_dynsize", __LINE__);
  *interp = interp_sect;

  if (info->symbolic) {
    if (!elf_link_append_dynamic_tag(info, DT_SYMBOLIC, 0)) return false;
    // The flag is recorded as well as the tag, so `add_late_tags` also carries it in DT_FLAGS when
    // new tags are on.
    info->dt_flags |= df_symbolic;
  }
  if (strings.run_path != nullptr &&
      !add_string_tag(info, info->new_dtags ? DT_RUNPATH : DT_RPATH, strings.run_path))
    return false;
  if (strings.filter_shlib != nullptr && !add_string_tag(info, DT_FILTER, strings.filter_shlib))
    return false;
  if (strings.auxiliary_filters != nullptr) {
    // Each filter gets an entry of its own, in the order given.
    for (const char* const* f = strings.auxiliary_filters; *f != nullptr; ++f)
      if (!add_string_tag(info, DT_AUXILIARY, *f)) return false;
  }
  if (strings.audit != nullptr && !add_string_tag(info, DT_AUDIT, strings.audit)) return false;
  if (strings.depaudit != nullptr && !add_string_tag(info, DT_DEPAUDIT, strings.depaudit))
    return false;

  // Every symbol is settled here, before DT_STRSZ is added below, because the walk can still enter
  // symbols into the dynamic table. `walk.failed` carries the error, since the walk's own result
  // is not read.
  elf_dyn_walk walk{.info = info, .failed = false};
  tav_link_hash_walk(info->link_table, elf_link_adjust_dynamic_symbol, &walk);
  if (walk.failed) return false;

  if (named_by_regular_object(info, info->init_function) &&
      !elf_link_append_dynamic_tag(info, DT_INIT, 0))
    return false;
  if (named_by_regular_object(info, info->fini_function) &&
      !elf_link_append_dynamic_tag(info, DT_FINI, 0))
    return false;
  if (!add_array_tags(output, info)) return false;

  tav_sect* dynstr = tav_find_linker_made_section(table->dyn_holder, ".dynstr");
  // Without a usable `.dynstr` the hash, string and symbol table entries are left out, and that is
  // not an error.
  if (dynstr == nullptr || elf_section_discarded(dynstr)) return true;
  const elf_class_sizes* sizes = tav_elf_file_backend(output)->class_sizes;
  // The two hash styles are independent bits, so an output may carry both tags.
  if ((info->hash_style & hash_style_sysv) != 0 && !elf_link_append_dynamic_tag(info, DT_HASH, 0))
    return false;
  if ((info->hash_style & hash_style_kiv) != 0 &&
      !elf_link_append_dynamic_tag(info, DT_KIV_HASH, 0))
    return false;
  // The string table size given here is provisional, because strings may still be added and the
  // builder is not settled; `rewrite_dynamic` replaces it at the end.
  return elf_link_append_dynamic_tag(info, DT_STRTAB, 0) &&
         elf_link_append_dynamic_tag(info, DT_SYMTAB, 0) &&
         elf_link_append_dynamic_tag(info, DT_STRSZ,
                                     strtab_builder_byte_size(table->dynstr_builder)) &&
         elf_link_append_dynamic_tag(info, DT_SYMENT, sizes->sym_size);
}

// The entries after the back end's: versions and flags.
bool add_late_tags(tav_file* output, link_context* info) {
  elf_link_sym_table* table = elf_link_table_unchecked(info);
  const elf_file_data* out = elf_tdata(output);
  if (out->verdef_count != 0 &&
      (!elf_link_append_dynamic_tag(info, DT_VERDEF, 0) ||
       !elf_link_append_dynamic_tag(info, DT_VERDEFNUM, out->verdef_count)))
    return false;
  const uint64_t flags = info->dt_flags;
  // Without new tags, DT_FLAGS appears only for static TLS, but then it carries all the flags. So
  // bind-now alone gives DT_BIND_NOW, bind-now with static TLS gives one DT_FLAGS holding both,
  // and symbolic alone adds nothing here because DT_SYMBOLIC is already in.
  if ((info->new_dtags && flags != 0) || (flags & df_static_tls) != 0) {
    if (!elf_link_append_dynamic_tag(info, DT_FLAGS, flags)) return false;
  } else if ((flags & df_bind_now) != 0) {
    if (!elf_link_append_dynamic_tag(info, DT_BIND_NOW, 0)) return false;
  }
  if (info->dt_flags_1 != 0) {
    // These three bits concern how a shared library is loaded, initialised and unloaded, so an
    // executable drops them.
    if (!link_is_not_executable(*info))
      info->dt_flags_1 &= ~(df_1_nodelete | df_1_initfirst | df_1_noopen);
    if (!elf_link_append_dynamic_tag(info, DT_FLAGS_1, info->dt_flags_1)) return false;
  }
  if (out->verref_count != 0 &&
      (!elf_link_append_dynamic_tag(info, DT_VERNEED, 0) ||
       !elf_link_append_dynamic_tag(info, DT_VERNEEDNUM, out->verref_count)))
    return false;

  tav_sect* versym = elf_link_holder_section(table, ".kiv.version");
  if (versym == nullptr) return false;
  // The per-symbol version table is left out when no version is defined or needed, or when
  // renumbering counts fewer than two dynamic symbols, that is, none beyond the reserved null
  // entry. The renumbering runs only if some version exists.
  if ((out->verdef_count == 0 && out->verref_count == 0) ||
      elf_link_renumber_dynsyms(output, info, nullptr) < 2)
    versym->sect_flags |= sf_exclude;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Per-entry steps.

bool elf_link_binds_symbolically(const elf_link_sym* entry, const link_context* info) {
  // Only a shared library can bind its own references this way, and a unique symbol never does,
  // since one definition must serve the whole process.
  if (!link_is_shared(*info) || entry->unique_binding) return false;
  // With a dynamic list, symbols not named by it bind locally, while those marked `made_dynamic`
  // stay open to preemption.
  return info->symbolic || entry->marks_section || (info->has_dynamic_list && !entry->made_dynamic);
}

// Brings the reference and definition bits in line with what the link found, then hides symbols
// that need not be seen outside, then settles weak aliases. The order matters, because the hiding
// and alias steps read the bits corrected first. On failure it sets `walk->failed` and returns
// false.
bool elf_link_fix_symbol_flags(elf_link_sym* h, elf_dyn_walk* walk) {
  link_context* info = walk->info;
  // The symbol was first seen in a non-ELF file, so its bits were never kept by ELF rules and are
  // worked out from the entry it finally leads to. A definition in an ELF file means the other
  // file merely referred to it; a definition elsewhere counts as a regular one.
  if (h->not_from_elf) {
    h = elf_follow_links(h);
    if (!elf_is_defined(h)) {
      h->ref_by_object = 1;
      h->strong_ref_by_object = 1;
    } else if (is_elf_file(h->root.def_section->holder_file)) {
      h->ref_by_object = 1;
      h->strong_ref_by_object = 1;
    } else {
      h->def_by_object = 1;
    }
    if (h->dyn_index == -1 && (h->def_by_shared || h->ref_by_shared) &&
        !elf_link_enter_dynsym(info, h)) {
      walk->failed = true;
      return false;
    }
  } else if (elf_is_defined(h) && !h->def_by_object) {
    const tav_sect* s = h->root.def_section;
    const tav_file* owner = s->holder_file;
    // An ELF-origin symbol may still end up defined by a non-ELF input, or as an absolute value
    // with no owning file. Both count as regular definitions, unless the ownerless absolute one
    // came from a shared library.
    if (owner != nullptr ? !is_elf_file(owner) : (s == tav_abs_section && !h->def_by_shared))
      h->def_by_object = 1;
  }

  const elf_backend_hooks* backend = holder_backend(info);
  // The back end may change the bits, so it runs before the tests below rely on them.
  if (backend->adjust_symbol_flags != nullptr && !backend->adjust_symbol_flags(info, h)) {
    walk->failed = true;
    return false;
  }

  // A defined symbol that regular objects refer to and no shared library defines must have its
  // definition in this output, as with a common symbol that was given space. Owners that are
  // shared libraries or plugin files are excluded.
  if (h->root.sym_kind == link_sym_kind::defined && !h->def_by_object && h->ref_by_object &&
      !h->def_by_shared) {
    const tav_file* owner = h->root.def_section->holder_file;
    if (owner == nullptr || (owner->file_flags & (ff_dynamic | ff_plugin)) == 0)
      h->def_by_object = 1;
  }

  const uint8_t visibility = elf_visibility(h->elf_other);
  // The cases are exclusive and the first match wins. The first three force the symbol local; the
  // last one drops the need for a PLT entry but forces locality only for internal or hidden
  // visibility, so a protected symbol stays exported.
  if (h->root.sym_kind == link_sym_kind::undefined && h->out_index == elf_out_index_discarded) {
    elf_link_hide(info, h, true);
  } else if (h->root.sym_kind == link_sym_kind::undefined_weak && visibility != STV_DEFAULT) {
    elf_link_hide(info, h, true);
  } else if (!link_is_not_executable(*info) && h->version_kind == elf_version_hidden &&
             !info->export_dynamic && !h->made_dynamic && !h->ref_by_shared && h->def_by_object) {
    elf_link_hide(info, h, true);
  } else if (h->needs_plt_entry && link_is_pic(*info) && h->def_by_object &&
             (elf_link_binds_symbolically(h, info) || visibility != STV_DEFAULT)) {
    elf_link_hide(info, h, visibility == STV_INTERNAL || visibility == STV_HIDDEN);
  }

  if (h->is_alias) {
    elf_link_sym* strong = elf_link_alias_strong(h);
    // Without a strong partner there is nothing to merge, and the flags are already settled.
    if (strong == nullptr) return true;
    strong = elf_follow_links(strong);
    // The strong symbol is defined in a regular object, so no copy from a shared library has to
    // keep the names together, and each member of the ring stops being an alias.
    if (strong->def_by_object) {
      // The ring is a circle; the bound only guards a broken one.
      uint64_t left = uint64_t{info->link_table->table.entry_total} + 1;
      for (elf_link_sym* m = h; m != nullptr && left-- != 0;) {
        elf_link_sym* next = m->alias_next;
        if (m != strong) m->is_alias = 0;
        m = next == h ? nullptr : next;
      }
    } else {
      elf_link_sym* alias = elf_follow_links(h);
      if (!elf_is_defined(alias)) _tav_report_assertion("tav/elflink/elf_link_dynsize", __LINE__);
      if (!strong->def_by_shared || strong->root.sym_kind != link_sym_kind::defined)
        _tav_report_assertion("tav/elflink/elf_link_dynsize", __LINE__);
      // Both names still come from a shared library, so what is known about the alias is passed on
      // to the strong symbol, which must be placed with those uses in mind.
      elf_link_copy_indirect(info, strong, alias);
    }
  }
  return true;
}

// Hash walk callback that also calls itself for the strong partner of an alias. It corrects the
// flags, handles undefined weak symbols, filters out those that need no dynamic treatment, and
// hands the rest to the back end at most once.
bool elf_link_adjust_dynamic_symbol(link_sym* raw, void* data) {
  auto* walk = static_cast<elf_dyn_walk*>(data);
  link_context* info = walk->info;
  if (elf_link_table_of(info) == nullptr) {
    walk->failed = true;
    return false;
  }
  auto* h = reinterpret_cast<elf_link_sym*>(raw);
  if (h->root.sym_kind == link_sym_kind::indirect) return true;
  if (!elf_link_fix_symbol_flags(h, walk)) return false;

  if (h->root.sym_kind == link_sym_kind::undefined_weak) {
    // The setting has three states: zero hides the symbol, a positive value enters it in the
    // dynamic table if a regular object refers to it with default visibility, and a negative value
    // leaves it as it is.
    if (info->dynamic_undefined_weak == 0) {
      elf_link_hide(info, h, true);
    } else if (info->dynamic_undefined_weak > 0 && h->ref_by_object &&
               elf_visibility(h->elf_other) == STV_DEFAULT && !hidden_by_script(info, h) &&
               !elf_link_enter_dynsym(info, h)) {
      walk->failed = true;
      return false;
    }
  }

  const elf_link_sym_table* table = elf_link_table_unchecked(info);
  elf_link_sym* strong = h->is_alias ? elf_link_alias_strong(h) : nullptr;
  // PLT users and indirect functions always go on. Others stop here if defined locally, if no
  // shared library defines them, or if no regular object refers to them, unless they alias a
  // strong symbol that is already dynamic.
  if (!h->needs_plt_entry && h->elf_type != STT_KIV_IFUNC &&
      (h->def_by_object || !h->def_by_shared ||
       (!h->ref_by_object && (strong == nullptr || strong->dyn_index == -1)))) {
    h->plt_slot = table->plt_offset_none;
    return true;
  }
  if (h->dyn_settled) return true;
  // Set before the recursion below, so a symbol reached both through its alias and by the walk is
  // placed only once.
  h->dyn_settled = 1;

  if (strong != nullptr) {
    // A use of the alias is a use of the strong symbol. Marking it keeps the filter above from
    // dropping it, and settling it first lets the back end give the alias the same place.
    strong->ref_by_object = 1;
    if (!elf_link_adjust_dynamic_symbol(&strong->root, walk)) return false;
  }
  if (h->sym_size == 0 && h->elf_type == STT_NOTYPE && !h->needs_plt_entry)
    _tav_report_error(tav_tr("warning: type and size of dynamic symbol `%s' are not defined"),
                      elf_link_sym_name(h));
  const elf_backend_hooks* backend = holder_backend(info);
  if (backend->place_dynamic_symbol != nullptr && !backend->place_dynamic_symbol(info, h)) {
    walk->failed = true;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The sizing.

bool tav_elf_prepare_dynamic_sections(tav_file* output, const char* soname, const char* run_path,
                                      const char* filter_shlib, const char* audit,
                                      const char* depaudit, const char* const* auxiliary_filters,
                                      link_context* info, tav_sect** interp) {
  *interp = nullptr;
  elf_link_sym_table* table = elf_link_table_of(info);
  // A link without an ELF table has nothing to size, which is success.
  if (table == nullptr) return true;
  const bool dynamic = table->dyn_holder != nullptr && table->dyn_made;

  if (dynamic) {
    // Exporting comes before the version steps, so that they see the symbols it adds to the
    // dynamic table.
    if (info->export_dynamic || (!link_is_not_executable(*info) && info->has_dynamic_list)) {
      elf_dyn_walk walk{.info = info, .failed = false};
      tav_link_hash_walk(info->link_table, export_entry, &walk);
      if (walk.failed) return false;
    }
    uint32_t soname_index = 0;
    if (soname != nullptr) {
      // The soname is interned once, and its index also goes to the version definitions.
      soname_index = strtab_builder_intern(table->dynstr_builder, soname, true);
      if (soname_index == strtab_no_index ||
          !elf_link_append_dynamic_tag(info, DT_SONAME, soname_index))
        return false;
    }
    if (!elf_link_version_definitions(output, info, soname, soname_index)) return false;
  }

  const elf_backend_hooks* backend = elf_link_output_backend(info);
  if (info->gc_sections && (backend->backend_flag_bits & elf_flag_can_gc_sections) != 0) {
    elf_dyn_walk walk{.info = info, .failed = false};
    // `failed` is not checked because this callback never sets it.
    tav_link_hash_walk(info->link_table, hide_swept_entry, &walk);
  }

  // Version needs are gathered after the sweep, when the references of dropped symbols have
  // already been cleared.
  if (dynamic && !elf_link_version_requirements(output, info)) return false;

  table->got_initial = table->got_offset_none;
  table->plt_initial = table->plt_offset_none;
  if (link_is_relocatable(*info) && !elf_link_check_inputs_for_dyn(info)) return false;
  if (backend->size_sections_early != nullptr && !backend->size_sections_early(output, info))
    return false;
  decide_stack_flags(output, info);

  // With no file holding dynamic sections, only the fate of the exception frame header remains to
  // be decided.
  if (table->dyn_holder == nullptr) return _tav_elf_keep_or_drop_eh_frame_hdr(info);

  if (table->dyn_made) {
    const dynamic_strings strings{.run_path = run_path,
                                  .filter_shlib = filter_shlib,
                                  .audit = audit,
                                  .depaudit = depaudit,
                                  .auxiliary_filters = auxiliary_filters};
    if (!add_early_tags(output, info, strings, interp)) return false;
  }
  if (!_tav_elf_keep_or_drop_eh_frame_hdr(info)) return false;
  const elf_backend_hooks* holder = holder_backend(info);
  // The back end sizes its sections after the walk has placed the symbols and before the late
  // tags, so its own entries fall between the two groups.
  if (holder->size_dynamic_contents != nullptr && !holder->size_dynamic_contents(output, info))
    return false;
  if (table->dyn_made && !add_late_tags(output, info)) return false;
  return true;
}
