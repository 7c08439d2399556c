// The ELF linker's operations that every back-end record of this system
// takes unless it has its own.
#pragma once

#include "tav/elf/elf_backend.h"
#include "tav/elflink/elf_eh_frame.h"
#include "tav/elflink/elf_final_link.h"
#include "tav/elflink/elf_link_gc.h"
#include "tav/elflink/elf_link_input.h"
#include "tav/elflink/elf_link_table.h"

// A slot the record leaves empty takes the default: the MIPS records bring
// their own indirect-symbol fold, common test, .eh_frame address size and
// sweep hooks.
template <typename Slot>
constexpr void fill_empty(Slot& slot, Slot value) {
  if (slot == nullptr) slot = value;
}

constexpr elf_backend_hooks with_elf_linker_defaults(elf_backend_hooks r) {
  r.archive_symbol_lookup = elf_link_archive_lookup;
  r.skip_section_dynsym = elf_link_default_skip_section_dynsym;
  r.relocs_compatible = elf_link_same_reloc_hook;
  r.notice_needed_input = elf_link_default_notice_needed;
  fill_empty(r.transfer_indirect_symbol, elf_link_default_copy_indirect);
  r.make_symbol_local = elf_link_default_hide_symbol;
  r.emit_output_relocs = elf_link_copy_output_relocs;
  r.discarded_reloc_action = elf_link_default_discard_action;
  fill_empty(r.is_common_definition, elf_link_default_is_common);
  r.common_section_index = elf_link_default_common_index;
  r.common_section_for = elf_link_default_common_section;
  r.symbol_wants_hash = elf_link_default_hash_test;
  r.got_entry_size = elf_link_default_got_entry_size;
  fill_empty(r.gc_keep_roots, elf_link_gc_keep_roots);
  fill_empty(r.gc_mark_dynamic_refs, elf_link_gc_mark_dynamic_refs);
  fill_empty(r.gc_reloc_target, elf_link_default_gc_target);
  fill_empty(r.gc_mark_extra, elf_link_gc_mark_extras);
  fill_empty(r.eh_frame_address_size, _tav_elf_default_eh_addr_size);
  fill_empty(r.encode_eh_address, _tav_elf_default_encode_eh_addr);
  return r;
}
