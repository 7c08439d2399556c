// The ELF symbol merge rules and the default-version step.
#include "tav/elflink/elf_link_merge.h"

#include <algorithm>
#include <cstring>

#include "tav/elf/elf_backend.h"
#include "tav/elflink/elf_link_dynamic.h"
#include "tav/elflink/elf_link_input.h"
#include "tav/hash/hash.h"
#include "tav/section/section.h"
#include "tav/symbol/symver.h"

namespace {

bool is_dynamic_file(const tav_file* file) {
  return file != nullptr && (file->file_flags & ff_dynamic) != 0;
}

// The last entry of the list has a null undef_next, just like an entry that is not on it, so the
// tail pointer has to be compared as well.
bool on_undefined_list(const link_context* info, const elf_link_sym* entry) {
  return entry->root.undef_next != nullptr || info->link_table->undef_tail == &entry->root;
}

// An entry that a new symbol replaces: undefined, referenced by `file`, when
// it is still on the undefined list (the generic table adds an entry there
// only once), else new.
void make_unresolved(const link_context* info, elf_link_sym* entry, tav_file* file) {
  if (on_undefined_list(info, entry)) {
    entry->root.sym_kind = link_sym_kind::undefined;
    entry->root.ref_file = file;
  } else {
    entry->root.sym_kind = link_sym_kind::new_entry;
    entry->root.ref_file = nullptr;
  }
}

// Sets the kind and the target only. Flags and other symbol state move when the caller also runs
// elf_link_copy_indirect.
void make_indirect_to(elf_link_sym* entry, elf_link_sym* target) {
  entry->root.sym_kind = link_sym_kind::indirect;
  entry->root.link_target = &target->root;
}

// The first and the real entry trade places: the first one takes the real
// one's (undefined) state, which becomes indirect to it.
void flip(link_context* info, elf_link_sym* hi, elf_link_sym* h) {
  // The kind and file of `h` must be read before make_indirect_to overwrites its kind.
  hi->root.sym_kind = h->root.sym_kind;
  hi->root.ref_file = h->root.ref_file;
  make_indirect_to(h, hi);
  elf_link_copy_indirect(info, hi, h);
  // The library no longer defines the name, but it still uses it, so its definition flag turns
  // into a reference flag on `hi`.
  if (h->def_by_shared) {
    h->def_by_shared = 0;
    hi->ref_by_shared = 1;
  }
}

// A regular symbol replaces the shared library's definition in `def_sect`:
// the entry is undefined, referenced by the library, until the generic
// table enters the new symbol.
void drop_shared_definition(link_context* info, elf_link_sym* hi, elf_link_sym* h,
                            tav_sect* def_sect) {
  // This comes before flip, which copies the kind and file set here over to `hi`.
  h->root.sym_kind = link_sym_kind::undefined;
  h->root.ref_file = def_sect != nullptr ? def_sect->holder_file : nullptr;
  if (hi->root.sym_kind == link_sym_kind::indirect)
    flip(info, hi, h);
  else
    h->version_info.verdef = nullptr;
}

// The text after the last "@" of an entry's name when its kind says it is
// versioned, else none.
const char* entry_version_text(const elf_link_sym* entry) {
  if (entry->version_kind != elf_version_default && entry->version_kind != elf_version_hidden)
    return nullptr;
  // For "foo@@V1" the search stops at the second "@" and the result is "V1".
  const char* at = std::strrchr(elf_link_sym_name(entry), '@');
  return at != nullptr ? at + 1 : nullptr;
}

bool same_version_text(const char* a, const char* b) {
  // Two missing versions count as equal; a missing one never equals a present one.
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

void report_tls_clash(const char* name, bool tls_def, tav_file* tls_file, tav_sect* tls_sect,
                      bool other_def, tav_file* other_file, tav_sect* other_sect) {
  // Four messages are needed because a section is printed only for a side that is a definition.
  // The thread-local side comes first in each, whichever of the two files was read first.
  if (tls_def && other_def)
    _tav_report_error(
        tav_tr("%s: TLS definition in %pB section %pA mismatches non-TLS definition in %pB "
               "section %pA"),
        name, tls_file, tls_sect, other_file, other_sect);
  else if (!tls_def && !other_def)
    _tav_report_error(tav_tr("%s: TLS reference in %pB mismatches non-TLS reference in %pB"), name,
                      tls_file, other_file);
  else if (tls_def)
    _tav_report_error(
        tav_tr("%s: TLS definition in %pB section %pA mismatches non-TLS reference in %pB"), name,
        tls_file, tls_sect, other_file);
  else
    _tav_report_error(
        tav_tr("%s: TLS reference in %pB mismatches non-TLS definition in %pB section %pA"), name,
        tls_file, other_file, other_sect);
}

// An input without a back end of its own is judged by the output's. The merge still tests the
// result for null before it calls a hook.
const elf_backend_hooks* backend_of_input(tav_file* input, const link_context* info) {
  const elf_backend_hooks* backend = tav_elf_file_backend(input);
  return backend != nullptr ? backend : elf_link_output_backend(info);
}

}  // namespace

// Finds the entry, gathers what is known of the old symbol, settles the cases that end early, then
// decides which side wins. `hi` is the entry of the name itself and `h` the one its links lead to;
// they differ when the name is an alias. The new symbol is not entered here: the verdict is left
// in `state` and in the entries' kinds, and the caller must honour `skip` and use the possibly
// changed section and value when it goes on to the generic table.
bool elf_link_merge_symbol(tav_file* input, link_context* info, const char* name,
                           const elf_symbol_rec* sym, elf_merge_state* state) {
  tav_sect* section = state->section;
  // Saved because `state->matched` may be set further down, while the multiple-definition test
  // needs the value the caller passed in.
  const bool matched_on_entry = state->matched;
  // Only an undefined reference goes through the wrap-aware lookup; a definition or common symbol
  // is looked up under its own name.
  link_sym* found = section == tav_und_section
                        ? tav_link_hash_lookup_wrap_aware(input, info, name, true, false, false)
                        : tav_link_hash_lookup(info->link_table, name, true, false, false);
  if (found == nullptr) return false;
  auto* hi = reinterpret_cast<elf_link_sym*>(found);
  elf_link_sym* h = elf_follow_links(hi);
  state->entry = hi;

  const char* new_version = nullptr;
  // An entry is classified by the first versioned name seen for it and then keeps that kind:
  // "foo@V1" is hidden, "foo@@V1" default, since there the character before the last "@" is
  // another "@". A name without "@" resets the kind to none. When nothing follows the "@",
  // `new_version` stays null.
  if (hi->version_kind != elf_version_none) {
    const char* at = std::strrchr(name, '@');
    if (at != nullptr) {
      if (hi->version_kind == elf_version_unknown)
        hi->version_kind = at == name || at[-1] == '@' ? elf_version_default : elf_version_hidden;
      if (at[1] != 0) new_version = at + 1;
    } else {
      hi->version_kind = elf_version_none;
    }
  }

  // Decides whether the new symbol speaks for the entry at the end of the links. It does when
  // there is no link to follow, when that entry is still new, or when neither side is a hidden
  // version. Otherwise the version texts must agree: a bare "foo" that leads to a hidden "foo@V1"
  // compares null with "V1" and does not match.
  if (!state->matched) {
    if (hi == h || h->root.sym_kind == link_sym_kind::new_entry)
      state->matched = true;
    else if (hi->version_kind != elf_version_hidden && h->version_kind != elf_version_hidden)
      state->matched = true;
    else
      state->matched = same_version_text(entry_version_text(h), new_version);
  }

  tav_file* old_file = nullptr;
  tav_sect* old_sect = nullptr;
  // Other kinds, a new entry among them, leave both the old file and the old section null.
  switch (h->root.sym_kind) {
    case link_sym_kind::undefined:
    case link_sym_kind::undefined_weak:
      old_file = h->root.ref_file;
      break;
    case link_sym_kind::defined:
    case link_sym_kind::defined_weak:
      old_sect = h->root.def_section;
      old_file = old_sect != nullptr ? old_sect->holder_file : nullptr;
      break;
    case link_sym_kind::common:
      if (h->root.common_info != nullptr) {
        old_sect = h->root.common_info->common_section;
        old_file = old_sect != nullptr ? old_sect->holder_file : nullptr;
        state->old_alignment = h->root.common_info->align_power;
      }
      break;
    default:
      break;
  }
  if (state->old_file == nullptr) state->old_file = old_file;
  bool old_weak = h->root.sym_kind == link_sym_kind::defined_weak ||
                  h->root.sym_kind == link_sym_kind::undefined_weak;
  state->old_weak = old_weak;

  tav_elf_mark_dynamic_symbol(info, h, sym);

  const bool new_dyn = is_dynamic_file(input);
  const uint8_t bind = elf_st_bind(sym->st_info);
  const uint8_t new_type = elf_st_type(sym->st_info);
  bool new_weak = bind == STB_WEAK;
  // These marks are set ahead of the early returns below, so a brand-new entry receives them too.
  // A definition that did not match marks only `hi`, because `h` then stands for another version.
  if (new_dyn) {
    if (section == tav_und_section) {
      if (!new_weak) {
        h->strong_ref_by_shared = 1;
        hi->strong_ref_by_shared = 1;
      }
    } else {
      if (state->matched) h->had_shared_def = 1;
      hi->had_shared_def = 1;
    }
  }

  // There is no earlier symbol to weigh against, so none of the rules below apply and the caller
  // can enter the symbol as it is.
  if (h->root.sym_kind == link_sym_kind::new_entry) {
    h->not_from_elf = 0;
    return true;
  }

  // The same file may supply a name twice with a weak symbol among the two. That needs no
  // arbitration, unless the file is a shared library and a regular object also defines the name.
  if (old_file == input && (new_weak || old_weak) && (!new_dyn || !h->def_by_object)) return true;

  // An old section without a holder file can still be recognised as dynamic through the flags of
  // its section symbol.
  bool old_dyn = false;
  if (old_file != nullptr)
    old_dyn = is_dynamic_file(old_file);
  else if (old_sect != nullptr)
    old_dyn =
        old_sect->sect_symbol != nullptr && (old_sect->sect_symbol->sym_flags & symf_dynamic) != 0;
  // Set when exactly one of the two files is a plugin file and exactly one is a shared library.
  if (old_file != nullptr && tav_is_plugin_file(old_file) != tav_is_plugin_file(input) &&
      new_dyn != old_dyn) {
    h->root.nonplugin_dynamic = 1;
    hi->root.nonplugin_dynamic = 1;
  }

  const elf_backend_hooks* backend = backend_of_input(input, info);
  const bool new_common = tav_is_common_like(section);
  const bool old_common = h->root.sym_kind == link_sym_kind::common;
  // A common symbol is neither a definition nor undefined in these tests. `new_def`, `new_weak`
  // and `old_weak` describe the symbols as they arrived only up to here; later steps change them
  // to steer the rules that follow.
  bool new_def = section != tav_und_section && !new_common;
  const bool old_def = elf_is_defined(h);
  const bool new_func = new_type != STT_NOTYPE && elf_type_is_function(backend, new_type);
  const bool old_func = h->elf_type != STT_NOTYPE && elf_type_is_function(backend, h->elf_type);

  // Two definitions or commons with different known types, not both functions, are taken for
  // unrelated symbols that share a name. A library's data symbol "foo" is then skipped when a
  // regular function "foo" exists.
  if (!(new_func && old_func) && new_type != h->elf_type && new_type != STT_NOTYPE &&
      h->elf_type != STT_NOTYPE && (new_def || new_common) && (old_def || old_common)) {
    if (new_dyn && !old_dyn) {
      state->skip = true;
      return true;
    }
    // In the opposite order the regular symbol takes the name back: `hi` is cut loose from the
    // library's entry and made unresolved, ready for the new symbol. `made_local` is cleared after
    // the hide so that the new symbol does not start out as local.
    if (hi != h && !new_dyn && old_dyn) {
      elf_link_hide(info, hi, true);
      hi->made_local = 0;
      hi->ref_by_shared = 0;
      hi->def_by_shared = 0;
      hi->had_shared_def = 0;
      make_unresolved(info, hi, input);
      return true;
    }
  }

  // Unlike the test above, this one also covers plain references and untyped symbols: it is enough
  // that the types differ and one of them is STT_TLS. Plugin files are exempt.
  if (old_file != nullptr && !tav_is_plugin_file(old_file) && !tav_is_plugin_file(input) &&
      new_type != h->elf_type && (new_type == STT_TLS || h->elf_type == STT_TLS)) {
    bool new_tls = new_type == STT_TLS;
    if (new_tls)
      report_tls_clash(name, new_def, input, section, old_def, old_file, old_sect);
    else
      report_tls_clash(name, old_def, old_file, old_sect, new_def, input, section);
    tav_set_error(tav_err_bad_input_value);
    return false;
  }

  const uint8_t new_visibility = elf_visibility(sym->st_other);
  // A name that already has non-default visibility cannot be taken over by a library's definition,
  // which counts as a mere reference instead. A protected symbol stays visible to the library, so
  // it needs a dynamic entry, and a failure to make one fails the merge.
  if (new_dyn && new_def && elf_visibility(h->elf_other) != STV_DEFAULT) {
    state->skip = true;
    h->ref_by_shared = 1;
    hi->ref_by_shared = 1;
    return elf_visibility(h->elf_other) != STV_PROTECTED || elf_link_enter_dynsym(info, h);
  }
  if (!new_dyn && new_visibility != STV_DEFAULT && h->def_by_shared) {
    // The old definition from a shared library gives way; what stays of it
    // is undone on the entry that takes the new symbol.
    auto drop_shared_state = [&](elf_link_sym* entry) {
      // Hidden and internal visibility cut the library off from the symbol, while a protected one
      // can still be referenced by it.
      if (new_visibility != STV_PROTECTED) {
        elf_link_hide(info, entry, true);
        entry->made_local = 0;
        entry->ref_by_shared = 0;
      } else {
        entry->ref_by_shared = 1;
      }
      entry->def_by_shared = 0;
      entry->sym_size = 0;
      entry->elf_type = STT_NOTYPE;
    };
    // When regular objects already refer to `h`, the two entries swap roles first. What `h` has
    // collected is copied to `hi` before the library's part is removed from both.
    if (hi->root.sym_kind == link_sym_kind::indirect && h->ref_by_object) {
      hi->root.sym_kind = h->root.sym_kind;
      make_indirect_to(h, hi);
      elf_link_copy_indirect(info, hi, h);
      drop_shared_state(h);
    }
    make_unresolved(info, hi, input);
    drop_shared_state(hi);
    return true;
  }

  // Regular definitions win over shared ones even when weak, so a weak "foo" in an object is
  // treated as strong against a library's "foo". The next line does the same for an old definition
  // when the newcomer is a library.
  if (new_def && !new_dyn && (old_dyn || h->root.script_defined)) new_weak = false;
  if (old_def && new_dyn) old_weak = false;

  // A permitted type change also permits a size change, so the order of these two tests matters.
  if ((new_func && old_func) || old_weak || new_weak ||
      (new_def && h->root.sym_kind == link_sym_kind::undefined))
    state->type_change_ok = true;
  if (state->type_change_ok || h->root.sym_kind == link_sym_kind::undefined)
    state->size_change_ok = true;

  // Allocated but not loaded describes zero-filled memory such as .bss.
  auto allocated_unloaded = [](const tav_sect* s) {
    return s != nullptr && (s->sect_flags & sf_alloc) != 0 && (s->sect_flags & sf_load) == 0;
  };
  // A finished shared library no longer marks common symbols as such. A sized data symbol in
  // zero-filled memory may have been one, so it is treated as a possible common below.
  const bool new_dyn_common = new_dyn && new_def && !new_weak && allocated_unloaded(section) &&
                              sym->st_size != 0 && !new_func;
  const bool old_dyn_common = old_dyn && old_def && h->root.sym_kind == link_sym_kind::defined &&
                              h->def_by_shared && allocated_unloaded(old_sect) &&
                              h->sym_size != 0 && !old_func;

  if (backend != nullptr && backend->merge_symbol_hook != nullptr &&
      !backend->merge_symbol_hook(info, h, sym, &state->section, input))
    return false;
  // The hook receives the address of `state->section` and may replace it, so the local copy is
  // read again.
  section = state->section;

  // Both sides are strong regular definitions. An alias made for a default version is let through
  // because its caller set `matched`, and so is a real object that replaces a plugin's definition.
  // After the report, `skip` keeps the first definition.
  if (old_def && !old_weak && !old_dyn && new_def && !new_weak && !new_dyn && !matched_on_entry &&
      h->def_by_object && !(tav_is_plugin_file(old_file) && !tav_is_plugin_file(input))) {
    info->notify_ops->multiple_definition(info, &h->root, input, section, state->value);
    state->skip = true;
    return true;
  }

  // The larger size is kept: 8 bytes known and 16 new leave 16 on the entry.
  if (old_dyn_common && new_dyn_common && h->sym_size != sym->st_size) {
    info->notify_ops->common_symbol_clash(
        info, &h->root, input, static_cast<uint32_t>(link_sym_kind::common), sym->st_size);
    h->sym_size = std::max(h->sym_size, sym->st_size);
    state->size_change_ok = true;
  }

  // A library's definition that arrives second becomes a plain reference: its section turns
  // undefined, and clearing `new_def` keeps the later rules from treating it as a definition.
  // Against a common symbol this happens only when the library's symbol is weak or a function.
  if (new_dyn && new_def && (old_def || (old_common && (new_weak || new_func)))) {
    state->override_def = true;
    new_def = false;
    state->section = section = tav_und_section;
    state->size_change_ok = true;
    if (old_common) state->type_change_ok = true;
  }

  // A possible common from a library meets a regular common. It is passed on as a common whose
  // value is its size, the way commons carry their size, so the generic table can compare the two.
  // The block above cannot have run in this case, because `new_dyn_common` rules out weak symbols
  // and functions.
  if (new_dyn_common && old_common) {
    state->override_def = true;
    state->value = sym->st_size;
    tav_sect* common = backend != nullptr && backend->common_section_for != nullptr
                           ? backend->common_section_for(old_sect)
                           : tav_com_section;
    state->section = section = common;
    state->size_change_ok = true;
  }

  // Library symbols were settled by the steps above, so this is a weak regular definition against
  // an earlier one that is not from a library. The earlier one stays unless it came from a plugin
  // file and the new one did not.
  if (new_def && old_def && new_weak) {
    bool keep_new = tav_is_plugin_file(old_file) && !tav_is_plugin_file(input);
    if (!keep_new) {
      new_def = false;
      state->skip = true;
    }
    // Visibility is merged even for a skipped symbol. If the result is local, the entry has to
    // give up a dynamic index it already holds.
    elf_link_merge_visibility(input, h, sym, section, new_def, new_dyn);
    if (h->dyn_index != -1 && elf_visibility_is_local(h->elf_other)) elf_link_hide(info, h, true);
  }

  // The regular symbol arrives after the library's definition and displaces it. A common symbol
  // does so here only when the old one is weak or a function; a possible common in the library is
  // left to the last block.
  if (!new_dyn && (new_def || (new_common && (old_weak || old_func))) && old_dyn && old_def &&
      h->def_by_shared) {
    state->size_change_ok = true;
    if (new_common) {
      if (old_func) {
        // With the flag cleared beforehand, flip does not mark `hi` as referenced by the library
        // on account of this function.
        h->def_by_shared = 0;
        h->elf_type = STT_NOTYPE;
      }
      state->type_change_ok = true;
    }
    drop_shared_definition(info, hi, h, old_sect);
  }

  // The regular common takes over but must be large enough for the library as well: 4 bytes
  // against the library's 16 gives a value of 16. The alignment comes from the library's section,
  // which is read before drop_shared_definition turns the entry undefined.
  if (!new_dyn && new_common && old_dyn_common) {
    info->notify_ops->common_symbol_clash(
        info, &h->root, input, static_cast<uint32_t>(link_sym_kind::common), sym->st_size);
    state->value = std::max(state->value, h->sym_size);
    tav_sect* def_sect = h->root.def_section;
    state->old_alignment = def_sect != nullptr ? def_sect->sect_align_power : 0;
    state->size_change_ok = true;
    state->type_change_ok = true;
    drop_shared_definition(info, hi, h, def_sect);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Default versions.

namespace {

// The text need not end in a null byte, which lets the caller cut the bare name out of a versioned
// one. The memory comes from the link table's hash.
char* copy_in_table(link_context* info, const char* text, size_t length) {
  auto* copy = static_cast<char*>(tav_hash_allocate(&info->link_table->table, length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

bool collect_ctors(const link_context* info) {
  const elf_backend_hooks* backend = elf_link_output_backend(info);
  return backend != nullptr && (backend->backend_flag_bits & elf_flag_collect_ctors) != 0;
}

// Steps over one warning entry, so that the callers test the kind of the entry behind it.
elf_link_sym* past_warning(elf_link_sym* entry) {
  if (entry->root.sym_kind == link_sym_kind::warning)
    return reinterpret_cast<elf_link_sym*>(entry->root.link_target);
  return entry;
}

// An alias that ended up indirect hands its state to the entry it stands
// for; the symbol may now need a .dynsym entry.
void settle_alias(link_context* info, tav_file* input, elf_link_sym* alias, elf_link_sym* target,
                  bool referenced_by_shared, bool* dynsym) {
  elf_link_copy_indirect(info, target, alias);
  target->strong_ref_by_shared |= alias->strong_ref_by_shared;
  alias->had_shared_def |= target->had_shared_def;
  // `*dynsym` is only ever turned on here, so a need found for the bare name survives the pass for
  // the hidden one.
  if (*dynsym) return;
  // A regular definition needs a dynamic entry when the output is not an executable or a library
  // refers to the alias. A library's definition needs one when a regular object does.
  if (!is_dynamic_file(input)) {
    if (link_is_not_executable(*info) || referenced_by_shared) *dynsym = true;
  } else if (alias->ref_by_object) {
    *dynsym = true;
  }
}

}  // namespace

// For "foo@@V1" this handles "foo" first and "foo@V1" second. Each goes through
// elf_link_merge_symbol before it is entered, so a symbol that already owns the name is respected.
// A skipped bare name does not stop the second pass.
bool elf_link_add_default_version(tav_file* input, link_context* info, elf_link_sym* entry,
                                  const char* name, const elf_symbol_rec* sym, tav_sect* section,
                                  uint64_t value, bool* dynsym) {
  if (entry->version_kind == elf_version_none || entry->version_kind == elf_version_hidden)
    return true;
  const char* at = std::strchr(name, '@');
  if (entry->version_kind == elf_version_unknown) {
    if (at == nullptr) {
      entry->version_kind = elf_version_none;
      return true;
    }
    if (at[1] != '@') {
      entry->version_kind = elf_version_hidden;
      return true;
    }
    entry->version_kind = elf_version_default;
  }
  if (at == nullptr) return true;

  const bool is_default = at[1] == '@';
  const char* version = at + (is_default ? 2 : 1);
  // In "foo@@V1" the base length is 3 and the version is "V1".
  const size_t base_length = static_cast<size_t>(at - name);
  const bool report_ctors = collect_ctors(info);

  char* base = copy_in_table(info, name, base_length);
  if (base == nullptr) return false;
  // Passing `matched` as true marks this as an alias, which keeps the merge from reporting it as a
  // second definition of the name.
  elf_merge_state bare{.section = section, .value = value, .matched = true};
  if (!elf_link_merge_symbol(input, info, base, sym, &bare)) return false;

  if (!bare.skip) {
    elf_link_sym* bh = bare.entry;
    bool to_hidden_version = false;
    if (bh->def_by_object) {
      // A regular object already defines the bare name. If the version script hides it or gives it
      // a version other than this one, the bare name must not become an alias of the versioned
      // symbol.
      if (bh->version_info.script_node == nullptr && info->version_tree != nullptr) {
        bool hide = false;
        bh->version_info.script_node = tav_match_symbol_version(info->version_tree, base, &hide);
        if (bh->version_info.script_node != nullptr && hide) {
          elf_link_hide(info, bh, true);
          to_hidden_version = true;
        }
      }
      if (!to_hidden_version && bh->version_info.script_node != nullptr &&
          std::strcmp(version, bh->version_info.script_node->name) != 0)
        to_hidden_version = true;
    }
    if (!to_hidden_version) {
      elf_link_sym* alias = bh;
      if (!bare.override_def) {
        // In relocatable output no alias is created, and the existing entry is only settled if it
        // is already indirect.
        if (!link_is_relocatable(*info)) {
          link_sym* added = &bh->root;
          if (!_tav_generic_link_add_one_symbol(info, input, base, symf_indirect, tav_ind_section,
                                                0, name, false, report_ctors, &added))
            return false;
          // The add step reports the entry it used through `added`, so that one is examined from
          // here on.
          alias = reinterpret_cast<elf_link_sym*>(added);
        }
      } else {
        // A regular definition of the bare name overrides this one: the
        // versioned name now stands for it.
        elf_link_sym* real = elf_follow_links(bh);
        // The bare name may already stand for this very entry (a library
        // that lists the versioned name twice): it would stand for itself.
        if (real == entry) {
          _tav_report_error(tav_tr("%pB: indirect symbol `%s' to `%s' is a loop"), input, name,
                            base);
          tav_set_error(tav_err_not_supported);
          return false;
        }
        make_indirect_to(entry, real);
        // The library's own definition has given way, so the library now refers to `real`, which
        // must be in the dynamic symbol table if regular objects use or define it.
        if (entry->def_by_shared) {
          entry->def_by_shared = 0;
          real->ref_by_shared = 1;
          if ((real->ref_by_object || real->def_by_object) && !elf_link_enter_dynsym(info, real))
            return false;
        }
        alias = entry;
      }
      alias = past_warning(alias);
      if (alias->root.sym_kind == link_sym_kind::indirect) {
        auto* target = reinterpret_cast<elf_link_sym*>(alias->root.link_target);
        settle_alias(info, input, alias, target, alias->ref_by_shared || alias->def_by_shared,
                     dynsym);
      }
    }
  }

  if (!is_default) return true;
  // The hidden-version name: the full name without its first "@".
  size_t length = std::strlen(name);
  char* hidden = copy_in_table(info, name, length - 1);
  if (hidden == nullptr) return false;
  // With "foo@@V1", 7 characters long, the three characters "@V1" from offset 4 are moved to
  // offset 3. That gives "foo@V1", ended at offset 6.
  std::memcpy(hidden + base_length, name + base_length + 1, length - base_length - 1);
  hidden[length - 1] = 0;
  elf_merge_state nondefault{.section = section, .value = value, .matched = true};
  if (!elf_link_merge_symbol(input, info, hidden, sym, &nondefault)) return false;
  if (nondefault.skip) return true;
  elf_link_sym* hh = nondefault.entry;
  // An earlier definition keeps the hidden-version name. Finding it undefined is reported, but the
  // function still succeeds.
  if (nondefault.override_def) {
    if (!elf_is_defined(elf_follow_links(hh)))
      _tav_report_error(tav_tr("%pB: unexpected redefinition of indirect versioned symbol `%s'"),
                        input, hidden);
    return true;
  }
  link_sym* added = &hh->root;
  if (!_tav_generic_link_add_one_symbol(info, input, hidden, symf_indirect, tav_ind_section, 0,
                                        name, false, report_ctors, &added))
    return false;
  elf_link_sym* alias = past_warning(reinterpret_cast<elf_link_sym*>(added));
  // The state goes straight to `entry`, the versioned symbol itself, rather than to the alias's
  // own link target.
  if (alias->root.sym_kind == link_sym_kind::indirect)
    settle_alias(info, input, alias, entry, alias->ref_by_shared, dynsym);
  return true;
}
