// The entry of the ELF link symbol table: one per global name of an ELF
// link, extending the library's `link_sym`. ELF files point at the entries
// of their global symbols; the ELF linker (tav/elflink) fills them.
#pragma once

#include <cstdint>

#include "tav/link/linker.h"

struct elf_verdef_rec;
struct elf_vtable_record;
struct version_tree_node;

struct elf_link_sym {
  link_sym root;
  int32_t out_index;
  int32_t dyn_index;
  // GOT and PLT reference counts while relocations are scanned, offsets
  // after sizing; the table's *_offset_none means no entry.
  int64_t got_slot;
  int64_t plt_slot;
  uint64_t sym_size;
  uint8_t elf_type;
  uint8_t elf_other;  // bits 0-1 the visibility, the rest the back end's
  uint8_t target_bits;

  uint8_t ref_by_object : 1;
  uint8_t def_by_object : 1;
  uint8_t ref_by_shared : 1;
  uint8_t def_by_shared : 1;
  uint8_t strong_ref_by_object : 1;
  uint8_t dyn_settled : 1;  // place_dynamic_symbol has run for it
  uint8_t needs_copy_reloc : 1;
  uint8_t needs_plt_entry : 1;

  uint8_t not_from_elf : 1;  // seen so far only in non-ELF input
  uint8_t version_kind : 2;
  uint8_t made_local : 1;
  uint8_t made_dynamic : 1;  // forced into .dynsym
  uint8_t gc_kept : 1;
  uint8_t direct_ref : 1;  // a relocation neither through the GOT nor the PLT
  uint8_t had_shared_def : 1;

  uint8_t strong_ref_by_shared : 1;
  uint8_t needs_same_address : 1;
  uint8_t unique_binding : 1;
  uint8_t shared_protected_rw : 1;
  uint8_t marks_section : 1;  // a start/stop symbol
  uint8_t is_alias : 1;       // a shared library's weak alias of a strong definition

  uint32_t dynstr_index;  // .dynstr builder index; its byte offset after sizing
  // The .hash value of the name, for a dynamic symbol once the dynamic
  // symbols are numbered.
  uint32_t dynsym_hash;
  // A ring of weak aliases; during the input of one shared library, the
  // chain of its weak definitions.
  elf_link_sym* alias_next;
  union {
    elf_verdef_rec* verdef;          // defined by a shared library: its definition
    version_tree_node* script_node;  // a regular definition: the version-script node
  } version_info;
  union {
    elf_vtable_record* vtable;  // the section sweep's record
    tav_sect* marked_section;   // a start/stop symbol: the section it marks
  } vtable_or_section;
};

// Follows indirect and warning entries to the entry they stand for. Chains
// are loop-free (the generic table refuses a loop).
elf_link_sym* elf_follow_links(elf_link_sym* entry);
