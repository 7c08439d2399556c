// The ELF link symbol table: one `elf_link_sym` per global name of an ELF
// link, extending the library's `link_sym`, and the table that holds them
// with the state the ELF linker keeps for the whole link. Back ends extend
// both records by placing them first in their own.
#pragma once

#include <cstdint>

#include "tav/elf/elf_link_sym.h"
#include "tav/elf/elf_records.h"
#include "tav/elf/elf_symbols.h"
#include "tav/link/linker.h"
#include "tav/link/merge.h"
#include "tav/section/section.h"

struct elf_backend_hooks;
struct elf_eh_frame_hdr_info;
struct elf_verdef_rec;
struct stabs_link_state;
struct strtab_builder;
struct version_tree_node;

// ---------------------------------------------------------------------------
// Values of the fields of an entry.

// `out_index` during the final link.
inline constexpr int32_t elf_out_index_none = -1;
inline constexpr int32_t elf_out_index_needed = -2;     // an output relocation needs it
inline constexpr int32_t elf_out_index_discarded = -3;  // defined in a discarded section

// `version_kind`.
inline constexpr uint8_t elf_version_unknown = 0;
inline constexpr uint8_t elf_version_none = 1;
inline constexpr uint8_t elf_version_default = 2;  // name@@VER
inline constexpr uint8_t elf_version_hidden = 3;   // name@VER

// Visibility, the low two bits of st_other.
inline constexpr uint8_t STV_DEFAULT = 0;
inline constexpr uint8_t STV_INTERNAL = 1;
inline constexpr uint8_t STV_HIDDEN = 2;
inline constexpr uint8_t STV_PROTECTED = 3;
inline constexpr uint8_t elf_visibility_mask = 0x3;

constexpr uint8_t elf_visibility(uint8_t other) { return other & elf_visibility_mask; }
constexpr bool elf_visibility_is_local(uint8_t other) {
  return elf_visibility(other) == STV_INTERNAL || elf_visibility(other) == STV_HIDDEN;
}

struct elf_link_sym;

// The vtable record of the section sweep: the slots of the vtable that
// relocations use.
struct elf_vtable_record {
  uint64_t size;  // bytes
  // One flag per slot, preceded by one that marks the array complete.
  uint32_t* used;
  // The parent vtable's entry; null or elf_vtable_no_parent() when none.
  elf_link_sym* parent;
};

inline elf_link_sym* elf_vtable_no_parent() {
  return reinterpret_cast<elf_link_sym*>(~uintptr_t{0});
}

inline const char* elf_link_sym_name(const elf_link_sym* entry) { return entry->root.root.key; }
inline link_sym_kind elf_kind(const elf_link_sym* entry) { return entry->root.sym_kind; }
inline bool elf_is_defined(const elf_link_sym* entry) {
  return entry->root.sym_kind == link_sym_kind::defined ||
         entry->root.sym_kind == link_sym_kind::defined_weak;
}
inline bool elf_is_undefined(const elf_link_sym* entry) {
  return entry->root.sym_kind == link_sym_kind::undefined ||
         entry->root.sym_kind == link_sym_kind::undefined_weak;
}
// The strong definition a shared library's weak alias stands for: the
// first member of its ring that is no alias; none when there is none.
elf_link_sym* elf_link_alias_strong(elf_link_sym* entry);
// A section that the link discarded: it went to the absolute section
// without being merged or kept for its symbols only. Asked per relocation.
inline bool elf_section_discarded(const tav_sect* sect) {
  return sect != tav_abs_section && sect->out_section == tav_abs_section &&
         sect->info_kind != sect_info_merged && sect->info_kind != sect_info_symbols_only;
}
// A definition the linker made from a common symbol.
inline bool elf_is_common_definition(const elf_link_sym* entry) {
  return entry->root.sym_kind == link_sym_kind::defined && !entry->def_by_object &&
         !entry->def_by_shared;
}

// ---------------------------------------------------------------------------
// Lists of the table.

struct needed_entry {
  needed_entry* next;
  tav_file* by;  // the library whose DT_NEEDED named it; null for the output's own
  const char* name;
};

struct loaded_entry {
  loaded_entry* next;
  tav_file* file;
};

struct local_dynsym_entry {
  local_dynsym_entry* next;
  tav_file* input;
  uint64_t sym_index;
  int64_t dyn_index;
  elf_symbol_rec sym;
};

// One symbol staged for .symtab during the final link.
struct staged_sym {
  elf_symbol_rec sym;  // st_name: the .strtab builder index, or all ones for none
  uint32_t dest_index;
  uint32_t shndx_slot;
};

struct elf_link_sym_table {
  link_sym_table root;
  uint32_t file_data_id;  // which extension follows (generic 38, MIPS 19)
  bool dyn_made;
  bool has_dyn_relocs;  // a DT_REL or DT_RELA entry was added
  // Section symbols get dynamic indexes outside position-independent output
  // and hidden symbols keep theirs. Never set in this system.
  bool section_dynsyms;
  tav_file* dyn_holder;  // the input that holds the linker-made dynamic sections
  int64_t got_initial;
  int64_t plt_initial;
  int64_t got_offset_none;
  int64_t plt_offset_none;
  uint64_t dynsym_count;  // the null entry included
  uint64_t local_dynsym_count;
  strtab_builder* dynstr_builder;
  uint64_t staged_count;
  uint64_t staged_capacity;
  staged_sym* staged_syms;
  uint64_t bucket_count;
  needed_entry* needed_list;
  tav_sect* text_index_section;
  tav_sect* data_index_section;
  elf_link_sym* got_symbol;
  elf_link_sym* plt_symbol;
  elf_link_sym* dynamic_symbol;
  merge_group* merge_info;
  stabs_link_state* stab_info;
  elf_eh_frame_hdr_info* eh_frame_hdr_info;
  local_dynsym_entry* local_dynsyms;
  needed_entry* runpath_list;
  tav_sect* tls_section;
  uint64_t tls_size;
  loaded_entry* loaded_list;
  tav_sect* got_section;
  tav_sect* got_plt_section;
  tav_sect* rel_got_section;
  tav_sect* plt_section;
  tav_sect* rel_plt_section;
  tav_sect* dynbss_section;
  tav_sect* rel_bss_section;
  tav_sect* dyn_relro_section;
  tav_sect* rel_dyn_relro_section;
  tav_sect* dynsym_section;
};

inline constexpr uint32_t elf_generic_file_data_id = 38;

// The link's table when it is an ELF table, else none.
inline elf_link_sym_table* elf_link_table_of(const link_context* info) {
  link_sym_table* table = info->link_table;
  if (table == nullptr || table->table_kind != link_table_elf) return nullptr;
  return reinterpret_cast<elf_link_sym_table*>(table);
}
inline elf_link_sym_table* elf_link_table_unchecked(const link_context* info) {
  return reinterpret_cast<elf_link_sym_table*>(info->link_table);
}

// The ELF back end of the link's output.
const elf_backend_hooks* elf_link_output_backend(const link_context* info);

// Slot 81 of a back end: whether an ELF symbol type is a function type.
bool elf_type_is_function(const elf_backend_hooks* backend, uint32_t type);

// ---------------------------------------------------------------------------
// The table.

name_hash_entry* elf_link_sym_construct(name_hash_entry* entry, name_hash_table* table,
                                        const char* name);
// The table memory comes zeroed from the caller.
bool elf_link_sym_table_init(elf_link_sym_table* table, tav_file* output,
                             name_hash_entry_maker make_entry, uint32_t entry_bytes,
                             uint32_t file_data_id);
link_sym_table* elf_link_sym_table_create(tav_file* output);
void elf_link_sym_table_free(tav_file* output);

// ---------------------------------------------------------------------------
// Operations on entries.

// Slot 47 default.
void elf_link_default_hide_symbol(link_context* info, elf_link_sym* entry, bool force_local);
// target_vector slot 97: a script defined a hidden symbol.
void elf_link_hide_symbol_vec(tav_file* output, link_context* info, link_sym* entry);
// Slot 46 default: the indirect entry's state moves to its target.
void elf_link_default_copy_indirect(link_context* info, elf_link_sym* target,
                                    elf_link_sym* indirect);
// Whether a reference to the entry binds inside the output; a null entry is
// a local symbol.
bool elf_link_resolves_locally(const elf_link_sym* entry, const link_context* info,
                               bool local_protected);
void tav_elf_mark_dynamic_symbol(link_context* info, elf_link_sym* entry,
                                 const elf_symbol_rec* sym);
void elf_link_merge_visibility(tav_file* file, elf_link_sym* entry, const elf_symbol_rec* sym,
                               tav_sect* section, bool is_definition, bool from_shared);
// target_vector slot 86; `file` is the output.
void elf_link_merge_symbol_attrs_vec(tav_file* file, link_sym* dest, link_sym* src);
// target_vector slot 98.
link_sym* elf_link_define_start_stop(link_context* info, const char* name, tav_sect* section);

// The back end's slot 47 on the entry, the default when it has none.
void elf_link_hide(link_context* info, elf_link_sym* entry, bool force_local);
// The back end's slot 46, the default when it has none.
void elf_link_copy_indirect(link_context* info, elf_link_sym* target, elf_link_sym* indirect);

// ---------------------------------------------------------------------------
// Default back-end operations that every record of this system uses.

bool elf_link_default_skip_section_dynsym(tav_file* output, link_context* info, tav_sect* sect);
bool elf_link_default_omit_section_dynsym(link_context* info, tav_sect* sect);
bool elf_link_same_reloc_hook(const target_vector* input, const target_vector* output);
bool elf_link_default_notice_needed(tav_file* input, link_context* info, int action);
void elf_link_pick_index_section(tav_file* output, link_context* info);
// A second choice for slot 27: the first writable allocated section stands
// for data, the first read-only one for text (the writable one without).
void elf_link_pick_index_sections_by_access(tav_file* output, link_context* info);
// Whether two ELF targets may link together: the same target, or the same
// machine with the same relocation test (slot 20).
bool elf_link_backends_compatible(const target_vector* a, const target_vector* b);
// A back-end hook of (output, link) that has nothing to do.
bool elf_link_hook_true(tav_file* output, link_context* info);
bool elf_link_default_is_common(const elf_symbol_rec* sym);
uint32_t elf_link_default_common_index(tav_sect* sect);
tav_sect* elf_link_default_common_section(tav_sect* sect);
bool elf_link_default_hash_test(elf_link_sym* entry);
uint32_t elf_link_default_got_entry_size(tav_file* file);
