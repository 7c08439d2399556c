// The generic final link: the output symbol table from the inputs and the
// link table, the relocation arrays of relocatable output, then every piece.
#include <cstdlib>
#include <cstring>

#include "tav/base/file_alloc.h"
#include "tav/hash/hash.h"
#include "tav/link/linker.h"
#include "tav/link/linkorder.h"
#include "tav/reloc/reloc.h"
#include "tav/section/section.h"
#include "tav/symbol/syms.h"
#include "tav/base/targets.h"
#include "tav/base/tav_alloc.h"

namespace {

constexpr const char* source_name = "tav/linker";
// Capacity of the first array, counted in symbol slots; each later growth doubles it, giving 248,
// then 496.
constexpr uint64_t first_symbol_allocation = 124;
// No format sets it, so input globals are written from the link table.
constexpr uint32_t symf_keep_input_global = 0x400;

// Applies the strip mode to one name. Only keep_listed consults keep_names, and a missing list
// then keeps nothing; modes other than all and keep_listed let each name through. Input symbols
// and table entries both go through this test.
bool kept_by_retain_list(link_context* info, const char* name) {
  if (info->strip == strip_mode::all) return false;
  if (info->strip != strip_mode::keep_listed) return true;
  return info->keep_names != nullptr &&
         tav_hash_lookup(info->keep_names, name, false, false) != nullptr;
}

// The output file records how many symbols it holds but not the capacity of the array, so one
// allocated counter has to accompany out_symbols through the whole link.
bool append_output_symbol(tav_file* output, uint64_t* allocated, tav_sym* sym) {
  return _tav_generic_append_output_symbol(&output->out_symbols, &output->symbol_total, allocated,
                                           sym);
}

// The array was grown on the heap; the output's arena owns it from here on,
// so it goes with the file when the output is closed.
bool move_output_symbols_to_arena(tav_file* output) {
  tav_sym** heap = output->out_symbols;
  // The extra slot is for the null terminator, which symbol_total does not count; it must have
  // been appended before this runs.
  uint64_t slots = uint64_t{output->symbol_total} + 1;
  auto* owned = static_cast<tav_sym**>(tav_file_alloc_array(output, slots, sizeof(tav_sym*)));
  if (owned != nullptr) std::memcpy(owned, heap, slots * sizeof(tav_sym*));
  std::free(heap);
  // The heap array is gone either way, so a failed arena allocation leaves null here rather than a
  // pointer to freed memory.
  output->out_symbols = owned;
  return owned != nullptr;
}

// The entry an input symbol resolves to, or NULL.
link_sym* entry_of_input_symbol(tav_file* input, link_context* info, tav_sym* sym) {
  // An entry already recorded on the symbol wins over a lookup by name. Such an entry has not been
  // followed, so it may still be an indirect one, while both lookups below ask for the entry
  // finally stood for.
  if (sym->client.p != nullptr) return static_cast<link_sym*>(sym->client.p);
  if ((sym->sym_flags & symf_constructor) != 0) return nullptr;
  // Wrapping applies to references only. With malloc wrapped, an undefined malloc resolves to the
  // entry of __wrap_malloc, while a file that defines malloc still finds the entry of malloc
  // itself. Neither lookup creates an entry, so the result can be null.
  if (sym->home_section == tav_und_section)
    return tav_link_hash_lookup_wrap_aware(input, info, sym->sym_name, false, false, true);
  return tav_link_hash_lookup(info->link_table, sym->sym_name, false, false, true);
}

void take_definition(tav_sym* sym, const link_sym* entry) {
  sym->home_section = entry->def_section;
  sym->sym_value = entry->def_value;
}

// Gives an input symbol the resolution of its entry.
void resolve_input_symbol(tav_sym* sym, link_sym* entry) {
  // Flags are adjusted along with section and value because choose_input_symbol sorts the symbol
  // by them afterwards. An undefined entry leaves the symbol as it was read.
  switch (entry->sym_kind) {
    case link_sym_kind::undefined:
      break;
    case link_sym_kind::undefined_weak:
      sym->sym_flags |= symf_weak;
      break;
    case link_sym_kind::indirect: {
      link_sym* target = entry->link_target;
      // Indirect entries can be chained and can pass through warning entries, so the walk goes on
      // until it meets an entry of another kind.
      while (target->sym_kind == link_sym_kind::indirect ||
             target->sym_kind == link_sym_kind::warning)
        target = target->link_target;
      if (target->sym_kind == link_sym_kind::defined ||
          target->sym_kind == link_sym_kind::defined_weak) {
        // Either kind of definition reached through an indirect entry gives a global symbol
        // without the weak flag; a weak definition reached directly keeps it, as in the
        // defined_weak case below.
        sym->sym_flags = (sym->sym_flags | symf_global) & ~(symf_weak | symf_constructor);
        take_definition(sym, target);
      } else {
        resolve_input_symbol(sym, target);
      }
      break;
    }
    case link_sym_kind::defined:
      sym->sym_flags = (sym->sym_flags | symf_global) & ~(symf_weak | symf_constructor);
      take_definition(sym, entry);
      break;
    case link_sym_kind::defined_weak:
      sym->sym_flags = (sym->sym_flags | symf_weak) & ~symf_constructor;
      take_definition(sym, entry);
      break;
    case link_sym_kind::common:
      sym->sym_flags |= symf_global;
      // A common symbol carries its size as its value. An undefined reference that resolves to a
      // 16-byte common ends up in tav_com_section with value 16, while a symbol already in a
      // common-like section keeps that section.
      sym->sym_value = entry->common_size;
      if (!tav_is_common_like(sym->home_section)) {
        if (sym->home_section != tav_und_section) _tav_report_assertion(source_name, 2088);
        sym->home_section = tav_com_section;
      }
      break;
    // An entry that is still new, or a warning entry not replaced by its target, has no resolution
    // to copy, so reaching this point stops the link.
    case link_sym_kind::new_entry:
    case link_sym_kind::warning:
      _tav_fatal_internal_error(source_name, 2062, "_tav_generic_link_output_symbols");
  }
}

// Applies the discard mode to a local symbol that has survived stripping. Warning symbols are
// dropped whatever the mode.
bool keep_local(tav_file* input, link_context* info, tav_sym* sym) {
  if ((sym->sym_flags & symf_warning) != 0) return false;
  switch (info->discard) {
    case discard_mode::none:
      return true;
    case discard_mode::all_locals:
      return false;
    case discard_mode::temporaries:
      return !tav_is_local_label(input, sym);
    // With no mode chosen, local labels are dropped only from mergeable sections, and only in a
    // final link; relocatable output keeps them all.
    case discard_mode::not_chosen:
      if (link_is_relocatable(*info) || (sym->home_section->sect_flags & sf_merge) == 0)
        return true;
      return !tav_is_local_label(input, sym);
  }
  return true;
}

// Whether an input symbol goes into the output symbol table.
enum class symbol_choice { drop, keep, unknown_binding };

// The order of the tests matters: binding flags come before the debugging and local flags, so a
// symbol carrying several is judged by the first match. It expects a symbol that has already been
// through resolve_input_symbol if it has an entry.
symbol_choice choose_input_symbol(tav_file* input, link_context* info, tav_sym* sym) {
  auto kept = [](bool keep) { return keep ? symbol_choice::keep : symbol_choice::drop; };
  uint32_t flags = sym->sym_flags;
  tav_sect* home = sym->home_section;
  if (info->strip == strip_mode::all) return symbol_choice::drop;
  if (!kept_by_retain_list(info, sym->sym_name)) return symbol_choice::drop;
  // Globals are normally dropped here and written later, once per entry, by the walk over the link
  // table; keeping them here as well would depend on the flag and on the symbol belonging to this
  // very input.
  if ((flags & (symf_global | symf_weak | symf_unique)) != 0)
    return kept(sym->owner_file == input && (flags & symf_keep_input_global) != 0);
  if (home == tav_ind_section) return symbol_choice::drop;
  // Debugging symbols need keep_all, so under keep_listed even a listed name is dropped when its
  // symbol is a debugging one.
  if ((flags & symf_debugging) != 0) return kept(info->strip == strip_mode::keep_all);
  if (home == tav_und_section || tav_is_common_like(home)) return symbol_choice::drop;
  if ((flags & symf_local) != 0) return kept(keep_local(input, info, sym));
  if ((flags & symf_constructor) != 0) return symbol_choice::keep;
  // A symbol without flags is accepted only when its section belongs to a plugin file, and it is
  // then dropped quietly instead of being reported as an unknown binding.
  if (flags == 0 && home != nullptr && home->holder_file != nullptr &&
      (home->holder_file->file_flags & ff_plugin) != 0)
    return symbol_choice::drop;
  // A reader gives no binding flag for a binding it does not know.
  return symbol_choice::unknown_binding;
}

// The file symbol that CREATE_OBJECT_SYMBOLS asks for.
bool append_file_symbol(tav_file* output, tav_file* input, link_context* info,
                        uint64_t* allocated) {
  // At most one symbol is added per input: the first section placed in the requested output
  // section supplies it, and the function returns. An input with no such section adds nothing and
  // still succeeds.
  for (tav_sect* section = input->first_section; section != nullptr; section = section->next_sect) {
    if (section->out_section != info->create_object_symbols_section) continue;
    tav_sym* sym = input->target->new_symbol_record(input);
    if (sym == nullptr) return false;
    sym->sym_name = input->path;
    sym->sym_value = 0;
    sym->sym_flags = symf_local | symf_file;
    sym->home_section = section;
    return append_output_symbol(output, allocated, sym);
  }
  return true;
}

// Marks the input sections that some output section copies in as a piece; it runs before symbols
// are written, and sections on no piece list keep their mark unchanged.
void mark_copied_sections(tav_file* output) {
  for (tav_sect* o = output->first_section; o != nullptr; o = o->next_sect)
    for (link_order_item* p = o->first_piece; p != nullptr; p = p->next_piece)
      if (p->piece_kind == link_piece_kind::input_section) p->piece_section->linker_mark = 1;
}

// The number of relocations of an input section, read to be sure.
bool count_input_relocs(tav_sect* input, uint64_t* total) {
  tav_file* file = input->holder_file;
  // A negative size means failure. A size of zero is acceptable, and a null array is then no
  // error.
  int64_t space = tav_reloc_table_space(file, input);
  if (space < 0) return false;
  auto* array = static_cast<tav_reloc_entry**>(tav_checked_malloc(static_cast<uint64_t>(space)));
  if (array == nullptr && space != 0) return false;
  // The file's own symbol array is passed in, so its symbols must have been loaded before; the
  // final link does this by writing symbols before it prepares relocations.
  int64_t count = tav_read_reloc_table(file, input, array, file->out_symbols);
  std::free(array);
  if (count < 0) return false;
  // A mismatch with the recorded total is reported, but the count just read is the one added to
  // the sum.
  if (static_cast<uint64_t>(count) != input->reloc_total) _tav_report_assertion(source_name, 1880);
  *total += static_cast<uint64_t>(count);
  return true;
}

// Sizes and allocates the relocation array of every output section.
bool prepare_output_relocs(tav_file* output) {
  for (tav_sect* o = output->first_section; o != nullptr; o = o->next_sect) {
    // The capacity is the sum of the relocation pieces, one each, and the relocations of each
    // copied input section. Two reloc pieces and an input section with five relocations give room
    // for seven.
    uint64_t total = _tav_count_reloc_pieces(o->first_piece);
    for (link_order_item* p = o->first_piece; p != nullptr; p = p->next_piece)
      if (p->piece_kind == link_piece_kind::input_section &&
          !count_input_relocs(p->piece_section, &total))
        return false;
    // Only the capacity is known at this stage, so the count restarts at zero even when an array
    // is allocated below.
    o->reloc_total = 0;
    if (total == 0) continue;
    if (total > UINT32_MAX) {
      tav_set_error(tav_err_too_large);
      return false;
    }
    o->out_relocs = static_cast<tav_reloc_entry**>(
        tav_file_alloc_array(output, total, sizeof(tav_reloc_entry*)));
    if (o->out_relocs == nullptr) return false;
    o->sect_flags |= sf_relocs;
  }
  return true;
}

// Writes the pieces in output section order and, within a section, in list order; the first
// failure ends the link. For relocatable output the relocation arrays must already exist.
bool write_pieces(tav_file* output, link_context* info) {
  for (tav_sect* o = output->first_section; o != nullptr; o = o->next_sect) {
    for (link_order_item* p = o->first_piece; p != nullptr; p = p->next_piece) {
      bool ok;
      switch (p->piece_kind) {
        case link_piece_kind::input_section:
          ok = _tav_default_indirect_link_order(output, info, o, p, true);
          break;
        case link_piece_kind::section_reloc:
        case link_piece_kind::symbol_reloc:
          ok = _tav_generic_reloc_link_order(output, info, o, p);
          break;
        default:
          ok = _tav_default_link_order(output, info, o, p);
          break;
      }
      if (!ok) return false;
    }
  }
  return true;
}

}  // namespace

bool _tav_generic_append_output_symbol(tav_sym*** array, uint32_t* count, uint64_t* allocated,
                                       tav_sym* symbol) {
  // Growth happens before the store, so a null terminator also gets a real slot. With 124 symbols
  // in 124 slots, appending the terminator first grows the array to 248. The caller's pointer and
  // capacity change only after the allocation succeeds.
  if (*count >= *allocated) {
    uint64_t wanted = *allocated == 0 ? first_symbol_allocation : *allocated * 2;
    auto* grown =
        static_cast<tav_sym**>(tav_checked_realloc_array(*array, wanted, sizeof(tav_sym*)));
    if (grown == nullptr) return false;
    *array = grown;
    *allocated = wanted;
  }
  (*array)[*count] = symbol;
  // A null symbol is stored but not counted, so it terminates the array, and a later append would
  // overwrite it.
  if (symbol != nullptr) ++*count;
  return true;
}

uint32_t _tav_count_reloc_pieces(const link_order_item* first) {
  uint32_t count = 0;
  for (const link_order_item* p = first; p != nullptr; p = p->next_piece)
    if (p->piece_kind == link_piece_kind::section_reloc ||
        p->piece_kind == link_piece_kind::symbol_reloc)
      ++count;
  return count;
}

// Fills a symbol from its table entry when globals are written. Unlike resolve_input_symbol it
// accepts new, indirect and warning entries, and it does not clear flags the symbol already has.
void set_symbol_from_hash(tav_sym* symbol, link_sym* entry) {
  switch (entry->sym_kind) {
    case link_sym_kind::new_entry:
      // A new entry has no definition to copy. A symbol without a section becomes an absolute
      // constructor with value 0; one that already has a section keeps it and is expected to be a
      // constructor.
      if (symbol->home_section != nullptr) {
        if ((symbol->sym_flags & symf_constructor) == 0) _tav_report_assertion(source_name, 2215);
      } else {
        symbol->sym_flags |= symf_constructor;
        symbol->home_section = tav_abs_section;
        symbol->sym_value = 0;
      }
      break;
    case link_sym_kind::undefined_weak:
      symbol->sym_flags |= symf_weak;
      [[fallthrough]];
    case link_sym_kind::undefined:
      symbol->home_section = tav_und_section;
      symbol->sym_value = 0;
      break;
    case link_sym_kind::defined_weak:
      symbol->sym_flags |= symf_weak;
      [[fallthrough]];
    case link_sym_kind::defined:
      symbol->home_section = entry->def_section;
      symbol->sym_value = entry->def_value;
      break;
    case link_sym_kind::common:
      symbol->sym_value = entry->common_size;
      if (!tav_is_common_like(symbol->home_section)) {
        if (symbol->home_section != nullptr && symbol->home_section != tav_und_section)
          _tav_report_assertion(source_name, 2248);
        symbol->home_section = tav_com_section;
      }
      break;
    case link_sym_kind::indirect:
    case link_sym_kind::warning:
      break;
  }
}

bool _tav_generic_link_output_symbols(tav_file* output, tav_file* input, link_context* info,
                                      uint64_t* allocated) {
  // Fills the input's symbol array if needed, then resolves, filters and appends each symbol. The
  // capacity counter is shared by all inputs, since they add to the same output array.
  if (!tav_generic_load_symbols(input)) return false;
  if (info->create_object_symbols_section != nullptr &&
      !append_file_symbol(output, input, info, allocated))
    return false;
  bool same_target = input->target == output->target;
  for (uint32_t i = 0; i < input->symbol_total; ++i) {
    tav_sym* sym = input->out_symbols[i];
    tav_sect* home = sym->home_section;
    generic_link_sym* entry = nullptr;
    if ((sym->sym_flags & symf_external_mask) != 0 || home == tav_und_section ||
        home == tav_ind_section || tav_is_common_like(home)) {
      // The cast holds because the final link accepts only the generic table, whose entries begin
      // with a link_sym.
      entry = reinterpret_cast<generic_link_sym*>(entry_of_input_symbol(input, info, sym));
      if (entry != nullptr) {
        // When input and output share a target, the entry's representative symbol replaces this
        // one in the input's array too, so users of that array see the same object that the output
        // table gets.
        if (same_target && entry->out_sym != nullptr) {
          sym = entry->out_sym;
          input->out_symbols[i] = sym;
        }
        resolve_input_symbol(sym, &entry->root);
      }
    }
    switch (choose_input_symbol(input, info, sym)) {
      case symbol_choice::drop:
        continue;
      case symbol_choice::unknown_binding:
        _tav_report_error(tav_tr("%pB: symbol `%s' has an unknown binding"), input,
                          sym->sym_name != nullptr ? sym->sym_name : "");
        tav_set_error(tav_err_bad_input_value);
        return false;
      case symbol_choice::keep:
        break;
    }
    tav_sect* out = sym->home_section->out_section;
    // Absolute symbols have no output section to check. Others are skipped when their section was
    // not placed or when its output section has been taken off the output's list.
    if (sym->home_section != tav_abs_section &&
        (out == nullptr || !tav_section_in_list(output, out)))
      continue;
    if (!append_output_symbol(output, allocated, sym)) return false;
    // Keeps the later walk over the table from writing this global a second time.
    if (entry != nullptr) entry->emitted = 1;
  }
  return true;
}

// Visitor for the table walk: returning false ends the walk, so a skipped entry still returns
// true. It runs after all inputs, when emitted tells which globals are already in the output.
bool _tav_generic_link_write_global_symbol(link_sym* raw, void* state) {
  auto* writer = static_cast<global_symbol_writer*>(state);
  auto* entry = reinterpret_cast<generic_link_sym*>(raw);
  if (entry->emitted) return true;
  // Set before the strip test, so an entry dropped by that test also counts as dealt with.
  entry->emitted = 1;
  if (!kept_by_retain_list(writer->info, link_sym_name(raw))) return true;
  tav_sym* sym = entry->out_sym;
  if (sym == nullptr) {
    tav_file* output = writer->output;
    sym = output->target->new_symbol_record(output);
    if (sym == nullptr) {
      // The walk itself returns nothing, so the failure travels back to the final link through
      // this field.
      writer->failed = true;
      return false;
    }
    sym->sym_name = link_sym_name(raw);
    sym->sym_flags = 0;
    entry->out_sym = sym;
  }
  set_symbol_from_hash(sym, raw);
  // A new symbol for an indirect entry has no section of its own.
  if (sym->home_section == nullptr) sym->home_section = tav_ind_section;
  sym->sym_flags |= symf_global;
  if (!append_output_symbol(writer->output, writer->allocated, sym))
    _tav_fatal_internal_error(source_name, 2301, "_tav_generic_link_write_global_symbol");
  return true;
}

bool _tav_generic_run_final_link(tav_file* output, link_context* info) {
  // The symbol passes cast table entries to generic_link_sym, so a table of another kind has to be
  // refused before anything is touched.
  if (info->link_table == nullptr || info->link_table->table_kind != link_table_generic) {
    tav_set_error(tav_err_not_supported);
    return false;
  }
  output->out_symbols = nullptr;
  output->symbol_total = 0;
  uint64_t allocated = 0;
  mark_copied_sections(output);

  for (tav_file* input = info->input_files; input != nullptr;
       input = static_cast<tav_file*>(input->link_slot))
    if (!_tav_generic_link_output_symbols(output, input, info, &allocated)) return false;

  global_symbol_writer writer{info, output, &allocated, false};
  // Inputs come first so that their kept symbols precede the globals in the output, and so that
  // emitted is settled before the walk reads it.
  tav_link_hash_walk(info->link_table, _tav_generic_link_write_global_symbol, &writer);
  // The terminator is appended even when there are no symbols, which guarantees a heap array for
  // the move into the arena to copy.
  if (writer.failed || !append_output_symbol(output, &allocated, nullptr) ||
      !move_output_symbols_to_arena(output))
    return false;

  if (link_is_relocatable(*info) && !prepare_output_relocs(output)) return false;
  return write_pieces(output, info);
}
