// The ELF link symbol table: entries and their construction, the table's
// set-up and release, and the small operations every part of the ELF
// linker uses on entries.
#include "tav/elflink/elf_link_table.h"

#include <cstdlib>

#include "tav/debug/stabs_merge.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_strtab.h"
#include "tav/elflink/elf_eh_frame.h"
#include "tav/elflink/elf_link_dynamic.h"
#include "tav/elflink/elf_link_input.h"
#include "tav/hash/hash.h"
#include "tav/section/section.h"
#include "tav/base/tav_alloc.h"
#include "tav/symbol/version_tree.h"

// Goes round the alias ring once, starting after `entry` and ending on return to it or at a null
// link. `entry` itself is never the answer, even when it is no alias.
elf_link_sym* elf_link_alias_strong(elf_link_sym* entry) {
  for (elf_link_sym* step = entry->alias_next; step != nullptr && step != entry;
       step = step->alias_next)
    if (!step->is_alias) return step;
  return nullptr;
}

// Null while the link has no output file, so callers test the result before reading a hook or flag
// from it.
const elf_backend_hooks* elf_link_output_backend(const link_context* info) {
  return info->output_file != nullptr ? tav_elf_file_backend(info->output_file) : nullptr;
}

bool elf_type_is_function(const elf_backend_hooks* backend, uint32_t type) {
  return backend != nullptr && backend->type_is_function != nullptr &&
         backend->type_is_function(type);
}

// ---------------------------------------------------------------------------
// The table.

name_hash_entry* elf_link_sym_construct(name_hash_entry* entry, name_hash_table* table,
                                        const char* name) {
  // A back end with a larger record allocates it and passes it in; only a null `entry` gets memory
  // here, just enough for a plain elf_link_sym.
  if (entry == nullptr) {
    entry = static_cast<name_hash_entry*>(tav_hash_allocate(table, sizeof(elf_link_sym)));
    if (entry == nullptr) return nullptr;
  }
  entry = _tav_link_hash_new_entry(entry, table, name);
  if (entry == nullptr) return nullptr;
  // The hash table is the first field of the link table.
  const auto* owner = reinterpret_cast<const elf_link_sym_table*>(table);
  auto* sym = reinterpret_cast<elf_link_sym*>(entry);
  sym->out_index = elf_out_index_none;
  sym->dyn_index = -1;
  // Both slots start from values held in the table, so elf_link_sym_table_init must have set those
  // before the first entry is made.
  sym->got_slot = owner->got_initial;
  sym->plt_slot = owner->plt_initial;
  sym->sym_size = 0;
  sym->elf_type = STT_NOTYPE;
  sym->elf_other = 0;
  sym->target_bits = 0;
  sym->ref_by_object = 0;
  sym->def_by_object = 0;
  sym->ref_by_shared = 0;
  sym->def_by_shared = 0;
  sym->strong_ref_by_object = 0;
  sym->dyn_settled = 0;
  sym->needs_copy_reloc = 0;
  sym->needs_plt_entry = 0;
  // Starts set and is cleared once an ELF definition is recorded, as
  // elf_link_stack_size_from_symbol does; tav_elf_mark_dynamic_symbol consults the dynamic list
  // only while it is set.
  sym->not_from_elf = 1;
  sym->version_kind = elf_version_unknown;
  sym->made_local = 0;
  sym->made_dynamic = 0;
  sym->gc_kept = 0;
  sym->direct_ref = 0;
  sym->had_shared_def = 0;
  sym->strong_ref_by_shared = 0;
  sym->needs_same_address = 0;
  sym->unique_binding = 0;
  sym->shared_protected_rw = 0;
  sym->marks_section = 0;
  sym->is_alias = 0;
  sym->dynstr_index = 0;
  sym->dynsym_hash = 0;
  sym->alias_next = nullptr;
  sym->version_info.verdef = nullptr;
  sym->vtable_or_section.vtable = nullptr;
  return entry;
}

bool elf_link_sym_table_init(elf_link_sym_table* table, tav_file* output,
                             name_hash_entry_maker make_entry, uint32_t entry_bytes,
                             uint32_t file_data_id) {
  table->got_offset_none = -1;
  table->plt_offset_none = -1;
  // Index 0 of the dynamic symbol table is the null entry, so counting begins at 1.
  table->dynsym_count = 1;
  const elf_backend_hooks* backend = tav_elf_file_backend(output);
  bool refcount = backend != nullptr && (backend->backend_flag_bits & elf_flag_can_refcount) != 0;
  // With reference counting a slot starts at 0 and counts uses; without it the slot starts at -1,
  // the same value that means no offset.
  table->got_initial = refcount ? 0 : -1;
  table->plt_initial = table->got_initial;
  bool ok = _tav_link_hash_table_setup(&table->root, output, make_entry, entry_bytes);
  // elf_link_table_of checks this kind before it casts, so without it the ELF code would treat the
  // table as foreign.
  table->root.table_kind = link_table_elf;
  table->file_data_id = file_data_id;
  return ok;
}

link_sym_table* elf_link_sym_table_create(tav_file* output) {
  auto* table =
      static_cast<elf_link_sym_table*>(tav_checked_malloc_zeroed(sizeof(elf_link_sym_table)));
  if (table == nullptr) return nullptr;
  // On failure only the table's own memory is freed here; `free_fn` is set after success, so it is
  // never attached to a half-made table.
  if (!elf_link_sym_table_init(table, output, elf_link_sym_construct, sizeof(elf_link_sym),
                               elf_generic_file_data_id)) {
    std::free(table);
    return nullptr;
  }
  table->root.free_fn = elf_link_sym_table_free;
  return &table->root;
}

// The ELF-only pieces are released first, while the table can still be reached through
// `link_slot`; the generic destroy comes last. Each pointer freed directly here is cleared
// afterwards.
void elf_link_sym_table_free(tav_file* output) {
  auto* table = static_cast<elf_link_sym_table*>(output->link_slot);
  if (table != nullptr && output->is_link_output) {
    strtab_builder_free(table->dynstr_builder);
    table->dynstr_builder = nullptr;
    _tav_merge_info_free(table->merge_info);
    table->merge_info = nullptr;
    // The merged stab strings are left when the link failed before they
    // were written.
    if (stabs_link_state* stabs = table->stab_info) {
      // Two steps: first what the state owns, then the state itself, which elf_link_take_stabs
      // allocated separately.
      _tav_stabs_release(stabs);
      std::free(stabs);
      table->stab_info = nullptr;
    }
    elf_link_eh_frame_info_free(table);
  }
  _tav_generic_destroy_link_table(output);
}

// ---------------------------------------------------------------------------
// Hiding and indirect symbols.

void elf_link_hide(link_context* info, elf_link_sym* entry, bool force_local) {
  const elf_backend_hooks* backend = elf_link_output_backend(info);
  if (backend != nullptr && backend->make_symbol_local != nullptr)
    backend->make_symbol_local(info, entry, force_local);
  else
    elf_link_default_hide_symbol(info, entry, force_local);
}

void elf_link_copy_indirect(link_context* info, elf_link_sym* target, elf_link_sym* indirect) {
  const elf_backend_hooks* backend = elf_link_output_backend(info);
  if (backend != nullptr && backend->transfer_indirect_symbol != nullptr)
    backend->transfer_indirect_symbol(info, target, indirect);
  else
    elf_link_default_copy_indirect(info, target, indirect);
}

// Without `force_local` only the PLT need is dropped. With it the entry also becomes local and
// leaves the dynamic symbols.
void elf_link_default_hide_symbol(link_context* info, elf_link_sym* entry, bool force_local) {
  elf_link_sym_table* table = elf_link_table_unchecked(info);
  // An indirect function's address is found at run time through its PLT entry, so that entry must
  // survive hiding.
  if (entry->elf_type != STT_KIV_IFUNC) {
    entry->needs_plt_entry = 0;
    entry->plt_slot = table->plt_offset_none;
  }
  if (!force_local) return;
  entry->made_local = 1;
  // The name's reference in the dynamic string table is given back before the index is cleared; a
  // second call finds -1 and does not release it twice.
  if (entry->dyn_index != -1) {
    if (table->dynstr_builder != nullptr)
      strtab_builder_release(table->dynstr_builder, entry->dynstr_index);
    entry->dyn_index = -1;
    entry->dynstr_index = 0;
  }
}

// After the forced hide the shared-library flags are cleared as well, so later tests no longer see
// a library's reference or definition.
void elf_link_hide_symbol_vec(tav_file*, link_context* info, link_sym* entry) {
  if (elf_link_table_of(info) == nullptr) return;
  auto* sym = reinterpret_cast<elf_link_sym*>(entry);
  elf_link_hide(info, sym, true);
  sym->def_by_shared = 0;
  sym->ref_by_shared = 0;
  sym->had_shared_def = 0;
}

// The reference flags are merged for any kind of entry. Slots and the dynamic index move only when
// `indirect` really is an indirect symbol, since otherwise it goes on using its own.
void elf_link_default_copy_indirect(link_context* info, elf_link_sym* target,
                                    elf_link_sym* indirect) {
  if (target->version_kind != elf_version_hidden) target->ref_by_shared |= indirect->ref_by_shared;
  target->ref_by_object |= indirect->ref_by_object;
  target->strong_ref_by_object |= indirect->strong_ref_by_object;
  target->direct_ref |= indirect->direct_ref;
  target->needs_plt_entry |= indirect->needs_plt_entry;
  target->needs_same_address |= indirect->needs_same_address;
  if (indirect->root.sym_kind != link_sym_kind::indirect) return;

  elf_link_sym_table* table = elf_link_table_unchecked(info);
  // Only a slot above its starting value has uses to move. With a start of 0, a target at 2 and an
  // indirect at 3 give 5. A target at -1 is raised to 0 first, or the sum would be one short. The
  // source is then reset so nothing counts twice.
  if (indirect->got_slot > table->got_initial) {
    if (target->got_slot < 0) target->got_slot = 0;
    target->got_slot += indirect->got_slot;
    indirect->got_slot = table->got_initial;
  }
  if (indirect->plt_slot > table->plt_initial) {
    if (target->plt_slot < 0) target->plt_slot = 0;
    target->plt_slot += indirect->plt_slot;
    indirect->plt_slot = table->plt_initial;
  }
  // The indirect entry's string reference moves along with its index, so it is not released; the
  // one given up is the target's own, which is being overwritten.
  if (indirect->dyn_index != -1) {
    if (target->dyn_index != -1 && table->dynstr_builder != nullptr)
      strtab_builder_release(table->dynstr_builder, target->dynstr_index);
    target->dyn_index = indirect->dyn_index;
    target->dynstr_index = indirect->dynstr_index;
    indirect->dyn_index = -1;
    indirect->dynstr_index = 0;
  }
}

// ---------------------------------------------------------------------------
// Binding and visibility.

bool elf_link_resolves_locally(const elf_link_sym* entry, const link_context* info,
                               bool local_protected) {
  if (entry == nullptr) return true;
  uint8_t visibility = elf_visibility(entry->elf_other);
  if (visibility == STV_INTERNAL || visibility == STV_HIDDEN || entry->made_local) return true;
  // Linker-made common definitions carry no `def_by_object` flag, hence the separate test. With
  // neither, the definition lies outside the output or does not exist.
  if (!elf_is_common_definition(entry) && !entry->def_by_object) return false;
  // Defined here and absent from the dynamic symbols, the entry cannot be overridden by another
  // module.
  if (entry->dyn_index == -1) return true;
  // An executable comes first in the run-time lookup, so its own definition wins; only other
  // outputs need the tests below.
  if (!link_is_not_executable(*info)) return true;
  if (elf_link_binds_symbolically(entry, info)) return true;
  // Internal and hidden returned earlier, so past this line the visibility is protected.
  if (visibility == STV_DEFAULT) return false;

  const elf_link_sym_table* table = elf_link_table_of(info);
  if (table == nullptr) return true;
  // The input holding the dynamic sections decides by its back end; the output's is used only when
  // there is no such input.
  const elf_backend_hooks* holder_backend = table->dyn_holder != nullptr
                                                ? tav_elf_file_backend(table->dyn_holder)
                                                : elf_link_output_backend(info);
  bool extern_protected = holder_backend != nullptr &&
                          (holder_backend->backend_flag_bits & elf_flag_extern_protected_data) != 0;
  // A positive mode turns the rule on, zero turns it off and a negative one leaves it to the back
  // end. When on, an executable may hold its own copy of protected data, so the caller's choice is
  // returned.
  if (info->protected_data_mode > 0 || (info->protected_data_mode < 0 && extern_protected))
    return local_protected;
  // An executable may use its own PLT entry as the address of a protected function, and comparing
  // such addresses needs one agreed value, so the caller decides here too.
  if (elf_type_is_function(elf_link_output_backend(info), entry->elf_type)) return local_protected;
  return true;
}

void tav_elf_mark_dynamic_symbol(link_context* info, elf_link_sym* entry,
                                 const elf_symbol_rec* sym) {
  // Once marked, an entry stays marked and later calls do nothing; relocatable output marks none.
  if (entry->made_dynamic || link_is_relocatable(*info)) return;
  auto is_data = [](uint32_t type) { return type == STT_OBJECT || type == STT_COMMON; };
  // The type is taken from the entry or from the symbol at hand, as either may be the one that
  // shows data. `sym` may be null.
  bool data_rule = info->dynamic_data && (is_data(entry->elf_type) ||
                                          (sym != nullptr && is_data(elf_st_type(sym->st_info))));
  bool listed = false;
  // The list is tried only if the data rule did not already settle the matter.
  if (!data_rule && info->dynamic_list != nullptr && entry->not_from_elf) {
    version_tree_node* list = info->dynamic_list;
    listed = list->matcher != nullptr &&
             list->matcher(&list->globals, nullptr, elf_link_sym_name(entry)) != nullptr;
  }
  if (!data_rule && !listed) return;
  entry->made_dynamic = 1;
  entry->root.nonplugin_dynamic = 1;
}

void elf_link_merge_visibility(tav_file* file, elf_link_sym* entry, const elf_symbol_rec* sym,
                               tav_sect* section, bool is_definition, bool from_shared) {
  // The back end's hook runs first, on the entry as it was before the generic merge changes its
  // visibility bits.
  const elf_backend_hooks* backend = file != nullptr ? tav_elf_file_backend(file) : nullptr;
  if (backend != nullptr && backend->merge_symbol_other != nullptr)
    backend->merge_symbol_other(entry, sym, is_definition, from_shared);
  uint8_t visibility = elf_visibility(sym->st_other);
  if (!from_shared) {
    // Default ranks last: compared less one, unsigned.
    uint8_t old_visibility = elf_visibility(entry->elf_other);
    // Less one, internal is 0, hidden 1, protected 2 and default 255. Hidden therefore replaces
    // default (1 < 255), while protected leaves hidden alone (2 < 1 fails). The other bits of
    // `elf_other` are kept.
    if (static_cast<uint8_t>(visibility - 1) < static_cast<uint8_t>(old_visibility - 1))
      entry->elf_other =
          static_cast<uint8_t>((entry->elf_other & ~elf_visibility_mask) | visibility);
    return;
  }
  // A shared library's visibility never narrows the entry; all that is recorded is that it defines
  // the name, with non-default visibility, in a writable section.
  if (is_definition && visibility != STV_DEFAULT && section != nullptr &&
      (section->sect_flags & sf_read_only) == 0)
    entry->shared_protected_rw = 1;
}

void elf_link_merge_symbol_attrs_vec(tav_file* file, link_sym* dest, link_sym* src) {
  // Only entries of the output's ELF table carry ELF attributes.
  const auto* table =
      file->is_link_output ? static_cast<const link_sym_table*>(file->link_slot) : nullptr;
  if (table == nullptr || table->table_kind != link_table_elf) return;
  auto* to = reinterpret_cast<elf_link_sym*>(dest);
  const auto* from = reinterpret_cast<const elf_link_sym*>(src);
  // Type and target bits are overwritten, but visibility is merged, so the stricter of the two
  // stays. The made-up symbol carries the source's `st_other` into that merge.
  to->elf_type = from->elf_type;
  to->target_bits = from->target_bits;
  elf_symbol_rec sym{};
  sym.st_info = elf_st_info(STB_GLOBAL, from->elf_type);
  sym.st_other = from->elf_other;
  elf_link_merge_visibility(file, to, &sym, nullptr, true, false);
}

// Null means that nothing needs the symbol or that entering it among the dynamic symbols failed;
// in the second case the entry has already been changed.
link_sym* elf_link_define_start_stop(link_context* info, const char* name, tav_sect* section) {
  if (elf_link_table_of(info) == nullptr)
    return _tav_generic_provide_start_stop(info, name, section);
  auto* entry = reinterpret_cast<elf_link_sym*>(
      tav_link_hash_lookup(info->link_table, name, false, false, true));
  if (entry == nullptr) return nullptr;
  // Besides undefined names, this takes one that a shared library defines but no regular object
  // does: the output's own definition then replaces the library's.
  bool referenced = elf_is_undefined(entry) ||
                    ((entry->ref_by_object || entry->def_by_shared) && !entry->def_by_object);
  if (!referenced) return nullptr;
  // Read now, because `def_by_shared` is cleared below and hiding may alter the entry further.
  bool was_shared = entry->ref_by_shared || entry->def_by_shared;
  entry->root.sym_kind = link_sym_kind::defined;
  entry->root.def_section = section;
  entry->root.def_value = 0;
  entry->def_by_object = 1;
  entry->marks_section = 1;
  entry->def_by_shared = 0;
  entry->vtable_or_section.marked_section = section;
  // A name with a leading dot becomes local to the output. Others with default visibility become
  // protected, so the output's own references bind to them while shared libraries can still see
  // them. Stricter visibility is left as it is.
  if (name[0] == '.') {
    elf_link_hide(info, entry, true);
  } else if (elf_visibility(entry->elf_other) == STV_DEFAULT) {
    entry->elf_other =
        static_cast<uint8_t>((entry->elf_other & ~elf_visibility_mask) | STV_PROTECTED);
    // A shared library that refers to the name can find it only through the dynamic symbols.
    if (was_shared && !elf_link_enter_dynsym(info, entry)) return nullptr;
  }
  return &entry->root;
}
