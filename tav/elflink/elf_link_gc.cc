// The sweep of unreferenced sections: roots, marking along relocations and
// FDEs, the extra sections kept by rule, and the sweep itself.
#include "tav/elflink/elf_link_gc.h"

#include <string_view>
#include <vector>

#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_sections.h"
#include "tav/elflink/elf_eh_frame.h"
#include "tav/elflink/elf_final_link.h"
#include "tav/base/link_context.h"
#include "tav/section/section.h"
#include "tav/symbol/symver.h"
#include "tav/base/targets.h"
#include "tav/symbol/version_tree.h"

namespace {

// Decides which input sections stay in the link and excludes the rest, and turns GOT reference
// counts into offsets. elf_link_gc_sections drives the sweep: it flags roots with sf_keep, reads
// the .eh_frame sections, settles vtable slots, marks from the roots, adds the extra sections, and
// at last sets sf_exclude on what is still unmarked. The steps talk through gc_mark and the
// section flags, so their order matters. Marking runs through elf_link_gc_mark_section, whose work
// list is shared by way of active_work: process() takes a section from it and queues what that
// section refers to.
tav_file* next_input(const tav_file* file) { return static_cast<tav_file*>(file->link_slot); }

bool has_usable_sections(const tav_file* file) {
  // The first section's kind stands for the whole file: symbols-only input has nothing to mark or
  // sweep.
  return file->first_section != nullptr &&
         file->first_section->info_kind != sect_info_symbols_only;
}

bool is_elf(const tav_file* file) {
  return file->target != nullptr && file->target->family == tav_flavour_elf &&
         tav_elf_file_data(file) != nullptr;
}

// The inputs whose sections the sweep marks and removes.
bool takes_part(const tav_file* file, const link_context* info, const elf_link_sym_table* table) {
  // The ELF test has to come first, because the next line reads ELF file data.
  if (!is_elf(file) || !has_usable_sections(file)) return false;
  if (elf_tdata(file)->file_data_id != (table->file_data_id & 0x3f)) return false;
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  // A back end without its own test of relocation compatibility gets the library's.
  bool (*compatible)(const target_vector*, const target_vector*) =
      backend->relocs_compatible != nullptr ? backend->relocs_compatible : elf_link_same_reloc_hook;
  return compatible(file->target, info->output_file->target);
}

uint32_t header_type(const tav_sect* sect) {
  const elf_section_data* d = elf_section_data_of(sect);
  // A section without ELF data yields 0, which matches none of the SHT_ types tested in this
  // sweep.
  return d != nullptr ? d->own_header.sh_type : 0;
}

// On a group section this gives the first member, and on a member the next one. Walks over the
// result stop at null or on coming back to the first member.
tav_sect* group_next(const tav_sect* sect) {
  const elf_section_data* d = elf_section_data_of(sect);
  return d != nullptr ? d->next_member : nullptr;
}

bool in_group(const tav_sect* sect) {
  const elf_section_data* d = elf_section_data_of(sect);
  // This also holds for a group section that has members, not just for the members.
  return d != nullptr && d->next_member != nullptr;
}

// Marking runs over a work list: reference chains in the input can be as
// long as the input is large.
struct gc_work {
  tav_sect* sect;
  // The hook travels with the section, so whatever is reached from it is resolved by the same
  // rule. Debugging sections are marked with a different hook from the roots.
  elf_gc_mark_hook hook;
};
// Set just while an outermost elf_link_gc_mark_section call drains its list; null means that the
// next call must start one. Being one pointer for the whole process, it ties marking to a single
// thread.
std::vector<gc_work>* active_work = nullptr;

// Loads the section's own relocations into a cookie and marks the target of each until one fails.
// The cookie is released on success and on failure alike.
bool mark_relocations(link_context* info, tav_sect* sect, elf_gc_mark_hook hook) {
  reloc_cookie cookie;
  if (!reloc_cookie_init_for_section(&cookie, info, sect)) return false;
  bool ok = true;
  for (; ok && cookie.current < cookie.end; ++cookie.current)
    ok = elf_link_gc_mark_reloc(info, sect, hook, &cookie);
  reloc_cookie_release(&cookie, sect);
  return ok;
}

// Handles one section from the work list: its group, its relocations, its FDEs, then its
// eh_frame_entry section. The marking calls made here just queue more work, since active_work is
// set by then.
bool process(link_context* info, const gc_work& work) {
  tav_sect* sect = work.sect;
  tav_sect* next = group_next(sect);
  // Marking one neighbour is enough to keep the whole group, as each member does the same in its
  // turn. In a ring A, B, C, marking A queues B, B queues C, and C finds A already marked.
  if (next != nullptr && !next->gc_mark && !elf_link_gc_mark_section(info, next, work.hook))
    return false;
  tav_file* file = sect->holder_file;
  tav_sect* frame = is_elf(file) ? elf_tdata(file)->eh_frame_section : nullptr;
  // The file's .eh_frame section is left out: it refers to all the functions it describes, so
  // following its relocations wholesale would keep every one of them.
  if ((sect->sect_flags & sf_relocs) != 0 && sect->reloc_total != 0 && sect != frame &&
      !mark_relocations(info, sect, work.hook))
    return false;
  const elf_section_data* d = elf_section_data_of(sect);
  // Here just the frame entries that describe this section are followed. The cookie is made for
  // the frame section, not for sect, because the relocations of those entries belong to the frame.
  if (frame != nullptr && d != nullptr && d->fde_chain != nullptr) {
    reloc_cookie cookie;
    if (!reloc_cookie_init_for_section(&cookie, info, frame)) return false;
    bool ok = _tav_elf_gc_mark_frame_entries(info, sect, frame, work.hook, &cookie);
    reloc_cookie_release(&cookie, frame);
    if (!ok) return false;
  }
  if (d != nullptr && d->eh_frame_entry != nullptr && !d->eh_frame_entry->gc_mark)
    return elf_link_gc_mark_section(info, d->eh_frame_entry, work.hook);
  return true;
}

bool print_unused(link_context* info) { return info->print_gc_sections != 0; }

// Adapts the link-table walk to the back end's hook or the default. It sets flags on sections and
// marks nothing, so it has to run before the roots are collected.
bool walk_dynamic_refs(link_sym* entry, void* data) {
  auto* info = static_cast<link_context*>(data);
  const elf_backend_hooks* backend = elf_link_output_backend(info);
  auto* e = reinterpret_cast<elf_link_sym*>(entry);
  return backend->gc_mark_dynamic_refs != nullptr ? backend->gc_mark_dynamic_refs(e, info)
                                                  : elf_link_gc_mark_dynamic_refs(e, info);
}

}  // namespace

elf_gc_mark_hook elf_link_gc_hook(link_context* info) {
  const elf_backend_hooks* backend = elf_link_output_backend(info);
  return backend != nullptr && backend->gc_reloc_target != nullptr ? backend->gc_reloc_target
                                                                   : elf_link_default_gc_target;
}

tav_sect* elf_link_gc_reloc_section(link_context* info, tav_sect* sect, elf_gc_mark_hook hook,
                                    reloc_cookie* cookie, bool* start_stop) {
  if (cookie->current >= cookie->end) return nullptr;
  elf_reloc_rec* rel = const_cast<elf_reloc_rec*>(cookie->current);
  // The symbol index sits above the relocation type. With a shift of 32, an r_info of 0x500000001
  // gives index 5.
  uint64_t index = rel->r_info >> cookie->sym_shift;
  // Index 0 names no symbol, so the relocation keeps nothing alive.
  if (index == 0) return nullptr;
  // The hook gets either a link entry or a local symbol, with null for the other, and the target
  // functions below tell the two cases apart by that.
  if (!reloc_cookie_is_global(cookie, index))
    return hook(sect, info, rel, nullptr, const_cast<elf_symbol_rec*>(&cookie->local_syms[index]));

  elf_link_sym* entry = reloc_cookie_global_entry(cookie, index);
  // If the reporter returns, the relocation is treated as one that keeps nothing.
  if (entry == nullptr) {
    info->notify_ops->report_error(tav_tr("%F%P: corrupt input: %pB\n"), sect->holder_file);
    return nullptr;
  }
  // gc_kept has to land on the symbol that finally stands for this name, so links are followed
  // before it is set.
  entry = elf_follow_links(entry);
  entry->gc_kept = 1;
  // A weak alias shares its definition with a strong symbol, which must then count as kept too.
  if (entry->is_alias) {
    elf_link_sym* strong = elf_link_alias_strong(entry);
    if (strong != nullptr) strong->gc_kept = 1;
  }
  // marks_section also says which member of vtable_or_section is in use. The flag goes back true
  // just when the section is still unmarked; if it was marked before, the caller has no need to go
  // looking for others of that name.
  if (start_stop != nullptr && entry->marks_section) {
    tav_sect* marked = entry->vtable_or_section.marked_section;
    *start_stop = marked != nullptr && !marked->gc_mark;
    return marked;
  }
  return hook(sect, info, rel, entry, nullptr);
}

bool elf_link_gc_mark_section(link_context* info, tav_sect* sect, elf_gc_mark_hook hook) {
  // The mark is set before the section is processed, which is what ends reference cycles: if A
  // refers to B and B back to A, A is already marked when B is handled and is not queued again.
  sect->gc_mark = 1;
  // A nested call returns true once the section is queued, before anything it refers to has been
  // looked at. A later failure shows up in the outermost call's result.
  if (active_work != nullptr) {
    active_work->push_back({sect, hook});
    return true;
  }
  std::vector<gc_work> work{{sect, hook}};
  active_work = &work;
  bool ok = true;
  while (ok && !work.empty()) {
    gc_work next = work.back();
    work.pop_back();
    ok = process(info, next);
  }
  // Cleared on failure as well; otherwise the next call would push onto a vector that no longer
  // exists.
  active_work = nullptr;
  return ok;
}

bool elf_link_gc_mark_reloc(link_context* info, tav_sect* sect, elf_gc_mark_hook hook,
                            reloc_cookie* cookie) {
  bool start_stop = false;
  for (tav_sect* target = elf_link_gc_reloc_section(info, sect, hook, cookie, &start_stop);
       target != nullptr;) {
    // Standard sections, such as the absolute and undefined ones, and sections without a file have
    // no input contents to keep.
    if (tav_is_standard_section(target) || target->holder_file == nullptr) return true;
    if (!target->gc_mark) {
      tav_file* file = target->holder_file;
      // Sections of non-ELF files and shared libraries get the bare mark, and their relocations
      // are not followed.
      if (file->target == nullptr || file->target->family != tav_flavour_elf ||
          (file->file_flags & ff_dynamic) != 0)
        target->gc_mark = 1;
      else if (!elf_link_gc_mark_section(info, target, hook))
        return false;
    }
    if (!start_stop) break;
    target = tav_find_next_section_named(nullptr, target);
  }
  return true;
}

// Resolves a relocation to the section that defines its symbol. An undefined symbol gives null and
// so keeps nothing, while a common symbol gives the section set aside for it, if it has one.
tav_sect* elf_link_default_gc_target(tav_sect* sect, link_context*, elf_reloc_rec*,
                                     elf_link_sym* entry, elf_symbol_rec* sym) {
  if (entry != nullptr) {
    switch (entry->root.sym_kind) {
      case link_sym_kind::defined:
      case link_sym_kind::defined_weak: return entry->root.def_section;
      case link_sym_kind::common:
        return entry->root.common_info != nullptr ? entry->root.common_info->common_section
                                                  : nullptr;
      default: return nullptr;
    }
  }
  return sym != nullptr ? tav_elf_section_of_index(sect->holder_file, sym->st_shndx) : nullptr;
}

tav_sect* elf_link_gc_debug_target(tav_sect* sect, link_context*, elf_reloc_rec*,
                                   elf_link_sym* entry, elf_symbol_rec* sym) {
  tav_sect* target = nullptr;
  if (entry != nullptr) {
    if (elf_is_defined(entry)) target = entry->root.def_section;
  } else if (sym != nullptr) {
    target = tav_elf_section_of_index(sect->holder_file, sym->st_shndx);
  }
  // A reference from debugging data to code comes out as null here, so describing a function does
  // not keep that function alive.
  return target != nullptr && (target->sect_flags & sf_debugging) != 0 ? target : nullptr;
}

// Flags the sections of the named root symbols with sf_keep. Nothing is marked yet: the root loop
// in elf_link_gc_sections picks the flag up later. Names that are unknown or undefined are passed
// over.
void elf_link_gc_keep_roots(link_context* info) {
  for (link_name_node* root = info->gc_roots; root != nullptr; root = root->next) {
    link_sym* entry = tav_link_hash_lookup(info->link_table, root->name, false, false, false);
    if (entry == nullptr) continue;
    if (entry->sym_kind != link_sym_kind::defined && entry->sym_kind != link_sym_kind::defined_weak)
      continue;
    tav_sect* sect = entry->def_section;
    // The absolute and undefined sections belong to no input file, so a keep flag on them would
    // have no meaning.
    if (sect != nullptr && sect != tav_abs_section && sect != tav_und_section)
      sect->sect_flags |= sf_keep;
  }
}

// Flags the section of a symbol that may be used from outside the output. It returns true in every
// case, so the table walk goes on to the next symbol.
bool elf_link_gc_mark_dynamic_refs(elf_link_sym* entry, link_context* info) {
  if (!elf_is_defined(entry) || entry->root.def_section == nullptr) return true;
  const char* name = elf_link_sym_name(entry);
  // A reference from a shared library is reason enough, unless the symbol has been made local to
  // the output.
  bool keep = entry->ref_by_shared && !entry->made_local;
  if (!keep && (entry->def_by_object || elf_is_common_definition(entry)) &&
      !elf_visibility_is_local(entry->elf_other)) {
    const version_tree_node* list = info->dynamic_list;
    // An executable exports a symbol on request: through one of the two options, or by a match in
    // the dynamic list. Other kinds of output export by default.
    bool exported = link_is_not_executable(*info) || info->gc_keep_exported ||
                    info->export_dynamic ||
                    (entry->made_dynamic && list != nullptr &&
                     list->matcher(const_cast<vers_expr_head*>(&list->globals), nullptr, name) !=
                         nullptr);
    // A symbol that carries its own version is not put to the version script's hiding rule.
    bool versioned = entry->version_kind == elf_version_default ||
                     entry->version_kind == elf_version_hidden;
    keep = exported && (versioned || !tav_symbol_hidden_by_version(info->version_tree, name));
  }
  if (keep) entry->root.def_section->sect_flags |= sf_keep;
  return true;
}

// Keeps sections that no relocation from the roots reaches but that belong with kept code, such as
// debugging data. It judges by marks already set, so it must run after the roots have been marked.
bool elf_link_gc_mark_extras(link_context* info, elf_gc_mark_hook) {
  for (tav_file* file = info->input_files; file != nullptr; file = next_input(file)) {
    if (!is_elf(file) || !has_usable_sections(file)) continue;
    bool some_kept = false;
    bool debug_fragments = false;
    for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
      if ((s->sect_flags & sf_linker_created) != 0) s->gc_mark = 1;
      // Notes do not count, because ungrouped ones are roots by themselves and would hold on to
      // the debugging data of a file whose code is all gone.
      if (s->gc_mark && (s->sect_flags & sf_alloc) != 0 && header_type(s) != SHT_NOTE)
        some_kept = true;
      if ((s->sect_flags & sf_debugging) != 0 &&
          std::string_view(s->sect_name).starts_with(".debug_line."))
        debug_fragments = true;
    }
    // With no loaded content kept, the file's debugging and other unloaded sections stay unmarked
    // and are swept along with it.
    if (!some_kept) continue;

    constexpr uint32_t alloc_load_reloc = sf_alloc | sf_load | sf_relocs;
    bool has_kept_debug = false;
    for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
      if (header_type(s) == SHT_GROUP) {
        tav_sect* first = group_next(s);
        if (first == nullptr) continue;
        bool all_debug = true, none_loaded = true;
        tav_sect* m = first;
        do {
          all_debug &= (m->sect_flags & sf_debugging) != 0;
          none_loaded &= (m->sect_flags & alloc_load_reloc) == 0;
          m = group_next(m);
        } while (m != nullptr && m != first);
        // A group is decided as a whole: it stays when all members are debugging sections, or when
        // none is allocated, loaded or relocated.
        if (all_debug || none_loaded) {
          m = first;
          do {
            m->gc_mark = 1;
            m = group_next(m);
          } while (m != nullptr && m != first);
        }
      } else if (!in_group(s) && ((s->sect_flags & sf_debugging) != 0 ||
                                  (s->sect_flags & alloc_load_reloc) == 0)) {
        // Outside groups, debugging sections stay, and so do those that are neither allocated,
        // loaded nor relocated. Group members are left to the branch above.
        s->gc_mark = 1;
      }
    }
    for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect)
      if (s->gc_mark && (s->sect_flags & sf_debugging) != 0) has_kept_debug = true;

    // Per-function debugging sections go with their code, matched by name ending. If .text.foo is
    // unmarked, .debug_line.text.foo ends in that name and loses its mark.
    if (debug_fragments) {
      for (tav_sect* code = file->first_section; code != nullptr; code = code->next_sect) {
        if ((code->sect_flags & sf_code) == 0 || code->gc_mark) continue;
        std::string_view code_name(code->sect_name);
        for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
          if (!s->gc_mark || (s->sect_flags & sf_debugging) == 0) continue;
          std::string_view name(s->sect_name);
          if (name.size() > code_name.size() && name.ends_with(code_name)) s->gc_mark = 0;
        }
      }
    }
    if (!has_kept_debug) continue;
    // The marks above were set directly, without following relocations; this call does follow
    // them, into debugging sections alone. A fragment unmarked just before comes back if a
    // surviving debugging section refers to it.
    for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect)
      if (s->gc_mark && (s->sect_flags & sf_debugging) != 0 &&
          !elf_link_gc_mark_section(info, s, elf_link_gc_debug_target))
        return false;
  }
  return true;
}

bool elf_link_gc_sections(tav_file* output, link_context* info) {
  const elf_backend_hooks* backend = tav_elf_file_backend(output);
  elf_link_sym_table* table = elf_link_table_of(info);
  // A target that cannot do the sweep gets a warning and a normal link with all sections, hence
  // the true result.
  if (backend == nullptr || (backend->backend_flag_bits & elf_flag_can_gc_sections) == 0 ||
      table == nullptr) {
    _tav_report_error(tav_tr("warning: gc-sections option ignored"));
    return true;
  }
  if (backend->gc_keep_roots != nullptr)
    backend->gc_keep_roots(info);
  else
    elf_link_gc_keep_roots(info);
  elf_gc_mark_hook hook = elf_link_gc_hook(info);

  // This must come before marking, because process() looks up eh_frame_section in the file data to
  // treat that section apart and to follow frame entries by function.
  if (info->eh_frame_hdr_kind != eh_frame_hdr_mode::compact) {
    for (tav_file* file = info->input_files; file != nullptr; file = next_input(file)) {
      if (!is_elf(file) || !has_usable_sections(file)) continue;
      for (tav_sect* s = tav_find_section_named(file, ".eh_frame"); s != nullptr;
           s = tav_find_next_section_named(nullptr, s)) {
        reloc_cookie cookie;
        if (!reloc_cookie_init_for_section(&cookie, info, s)) break;
        _tav_elf_read_eh_frame_section(file, info, s, &cookie);
        if (s->info_kind == sect_info_eh_frame && (s->sect_flags & sf_linker_created) == 0)
          elf_tdata(file)->eh_frame_section = s;
        reloc_cookie_release(&cookie, s);
      }
    }
  }

  bool ok = true;
  // Slots used through a parent vtable must reach its children before unused entries are cleared,
  // or entries still needed would be taken for unused.
  tav_link_hash_walk(info->link_table, elf_link_gc_propagate_vtable, &ok);
  if (!ok) return false;
  tav_link_hash_walk(info->link_table, elf_link_gc_clear_unused_vtentries, &ok);
  if (!ok) return false;
  if (table->dyn_made || info->gc_keep_exported)
    tav_link_hash_walk(info->link_table, walk_dynamic_refs, info);

  const bool relocatable = link_is_relocatable(*info);
  for (tav_file* file = info->input_files; file != nullptr; file = next_input(file)) {
    if (!takes_part(file, info, table)) continue;
    for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
      if (s->gc_mark || (s->sect_flags & sf_exclude) != 0) continue;
      uint32_t type = header_type(s);
      // In a relocatable link the init, fini and preinit arrays are roots by their type. In other
      // links they need sf_keep or a reference. Grouped notes live or die with their group.
      bool root = (s->sect_flags & sf_keep) != 0 ||
                  (relocatable && (type == SHT_PREINIT_ARRAY || type == SHT_INIT_ARRAY ||
                                   type == SHT_FINI_ARRAY)) ||
                  (type == SHT_NOTE && !in_group(s));
      if (root && !elf_link_gc_mark_section(info, s, hook)) return false;
    }
  }
  bool extras = backend->gc_mark_extra != nullptr ? backend->gc_mark_extra(info, hook)
                                                  : elf_link_gc_mark_extras(info, hook);
  if (!extras) return false;

  for (tav_file* file = info->input_files; file != nullptr; file = next_input(file)) {
    if (!takes_part(file, info, table)) continue;
    for (tav_sect* s = file->first_section; s != nullptr; s = s->next_sect) {
      // The group section follows its first member, so it does not outlive a group that was
      // dropped.
      if (header_type(s) == SHT_GROUP && group_next(s) != nullptr)
        s->gc_mark = group_next(s)->gc_mark;
      if (s->gc_mark || (s->sect_flags & sf_exclude) != 0) continue;
      // Removal is no more than this flag; the section stays in the file's list. Empty sections go
      // without a message.
      s->sect_flags |= sf_exclude;
      if (print_unused(info) && s->byte_size != 0)
        _tav_report_error(tav_tr("removing unused section '%pA' in file '%pB'"), s, file);
    }
  }
  return true;
}

bool elf_link_gc_assign_got_offsets(tav_file* output, link_context* info) {
  if (output != info->output_file) _tav_report_assertion("tav/elflink/gc", __LINE__);
  if (elf_link_table_of(info) == nullptr) return false;
  const elf_backend_hooks* backend = tav_elf_file_backend(output);
  if (backend == nullptr) return false;
  // Where the back end has a separate .got.plt, the reserved words are not counted here and
  // offsets start at 0. Otherwise entries start behind them: 24 reserved bytes make 24 the first
  // offset.
  elf_got_offset_walk walk{
      .offset = (backend->backend_flag_bits & elf_flag_want_got_plt) != 0
                    ? 0
                    : backend->got_reserved_bytes,
      .info = info,
  };
  for (tav_file* file = info->input_files; file != nullptr; file = next_input(file)) {
    if (!is_elf(file)) continue;
    elf_file_data* data = elf_tdata(file);
    if (data->local_got == nullptr) continue;
    const elf_backend_hooks* in_backend = tav_elf_file_backend(file);
    uint64_t total = data->symtab_hdr.sh_size / in_backend->class_sizes->sym_size;
    // In a sorted symbol table sh_info is the number of local symbols. In an unsorted one locals
    // may stand anywhere, so all symbols are covered.
    uint64_t locals = data->symtab_unsorted ? total : data->symtab_hdr.sh_info;
    if (locals > total) locals = total;
    uint32_t entry_size = in_backend->got_entry_size != nullptr
                              ? in_backend->got_entry_size(file)
                              : elf_link_default_got_entry_size(file);
    // The array changes meaning in place, from counts to offsets. Counts 2, 0, 1 with a start of
    // 24 and 8-byte entries become 24, -1, 32. A second run would take those offsets for counts.
    for (uint64_t i = 0; i < locals; ++i) {
      if (data->local_got[i] > 0) {
        data->local_got[i] = static_cast<int64_t>(walk.offset);
        walk.offset += entry_size;
      } else {
        data->local_got[i] = -1;
      }
    }
  }
  // Global symbols continue from the offset where the locals stopped.
  tav_link_hash_walk(info->link_table, elf_link_gc_assign_got_offset, &walk);
  return true;
}

bool elf_link_gc_final_link(tav_file* output, link_context* info) {
  // The final link needs the offsets, so it is not started when assigning them fails.
  return elf_link_gc_assign_got_offsets(output, info) && tav_elf_final_link(output, info);
}
