// Symbols that the linker script assigns, and the thread-local output
// sections.
#include <algorithm>
#include <cstring>

#include "tav/elflink/elf_link_dynamic.h"
#include "tav/elflink/elf_link_input.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/section/section.h"

// Makes a symbol assigned by the linker script count as defined by a regular object, and finds the
// first thread-local output section. An assignment looks up the entry, resets what earlier inputs
// left in it, marks it defined and kept, applies visibility and finally decides on .dynsym. That
// last step reads `made_local`, which the visibility step may set, so the two must stay in this
// order. The thread-local search also records its result in the link table.
bool tav_elf_note_script_assignment(tav_file*, link_context* info, const char* name, bool provide,
                                    bool hidden) {
  if (elf_link_table_of(info) == nullptr) return true;
  auto* h = reinterpret_cast<elf_link_sym*>(
      tav_link_hash_lookup(info->link_table, name, !provide, true, false));
  // PROVIDE does not create an entry, so a missing name just means there is nothing to provide;
  // for a plain assignment it is a failure.
  if (h == nullptr) return provide;
  if (h->root.sym_kind == link_sym_kind::warning)
    h = reinterpret_cast<elf_link_sym*>(h->root.link_target);

  if (h->version_kind == elf_version_unknown) {
    if (const char* at = std::strrchr(name, '@'))
      h->version_kind = at != name && at[-1] != '@' ? elf_version_hidden : elf_version_default;
  }
  if (h->not_from_elf) {
    tav_elf_mark_dynamic_symbol(info, h, nullptr);
    h->not_from_elf = 0;
  }

  switch (h->root.sym_kind) {
    case link_sym_kind::defined:
    case link_sym_kind::defined_weak:
    case link_sym_kind::common:
    case link_sym_kind::new_entry:
      break;
    case link_sym_kind::undefined:
    case link_sym_kind::undefined_weak: {
      // The last entry of the undefined list has no successor, so it is recognised by the tail
      // pointer instead.
      bool listed = h->root.undef_next != nullptr || info->link_table->undef_tail == &h->root;
      h->root.sym_kind = link_sym_kind::new_entry;
      if (listed) tav_link_prune_undefined_list(info->link_table);
      break;
    }
    case link_sym_kind::indirect: {
      // A versioned symbol of a shared library named by the script: the
      // script's name takes over and the version stands for it.
      elf_link_sym* target = elf_follow_links(h);
      h->root.sym_kind = link_sym_kind::undefined;
      h->root.ref_file = nullptr;
      target->root.sym_kind = link_sym_kind::indirect;
      target->root.link_target = &h->root;
      elf_link_copy_indirect(info, h, target);
      break;
    }
    default:
      _tav_report_assertion("tav/elflink/elf_link_script", __LINE__);
      return false;
  }

  if (h->def_by_shared && !h->def_by_object) {
    // Under PROVIDE a definition found only in a shared library is turned back into a reference. A
    // plain assignment overrides it and drops the library's version definition.
    if (provide) {
      tav_sect* def = h->root.def_section;
      h->root.sym_kind = link_sym_kind::undefined;
      h->root.ref_file = def != nullptr ? def->holder_file : nullptr;
    } else {
      h->version_info.verdef = nullptr;
    }
  }
  h->gc_kept = 1;
  h->def_by_object = 1;

  if (hidden) {
    // Internal visibility is already stricter than hidden and is kept; the other bits of
    // `elf_other` survive either way.
    if (elf_visibility(h->elf_other) != STV_INTERNAL)
      h->elf_other = static_cast<uint8_t>((h->elf_other & ~elf_visibility_mask) | STV_HIDDEN);
    elf_link_hide(info, h, true);
  }
  if (!link_is_relocatable(*info) && h->dyn_index != -1 && elf_visibility_is_local(h->elf_other))
    h->made_local = 1;

  const elf_link_sym_table* table = elf_link_table_unchecked(info);
  const bool wanted = h->ref_by_shared || h->def_by_shared || link_is_shared(*info) ||
                      table->section_dynsyms;
  if (wanted && !h->made_local && h->dyn_index == -1) {
    if (!elf_link_enter_dynsym(info, h)) return false;
    // A weak alias brings its strong symbol into .dynsym with it, unless that one already has an
    // index.
    elf_link_sym* strong = h->is_alias ? elf_link_alias_strong(h) : nullptr;
    if (strong != nullptr && strong->dyn_index == -1 && !elf_link_enter_dynsym(info, strong))
      return false;
  }
  return true;
}

tav_sect* tav_elf_first_tls_section(tav_file* output, link_context* info) {
  tav_sect* first = output->first_section;
  while (first != nullptr && (first->sect_flags & sf_thread_local) == 0) first = first->next_sect;
  if (first != nullptr) {
    uint32_t power = first->sect_align_power;
    // Stops at the first section that is not thread-local. Powers 3, 5 and 4 in a row give the
    // first section 5, that is 32 bytes.
    for (tav_sect* s = first->next_sect; s != nullptr && (s->sect_flags & sf_thread_local) != 0;
         s = s->next_sect)
      power = std::max(power, s->sect_align_power);
    first->sect_align_power = power;
  }
  // Stored even when null, so the table does not keep an earlier answer.
  if (elf_link_sym_table* table = elf_link_table_of(info)) table->tls_section = first;
  return first;
}
