// The record of one ELF back end: its machine, page sizes and flag bits,
// and the operations through which the ELF layer and the ELF linker call
// it. A slot left empty is skipped by its caller or has the caller's
// default, unless every record fills it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "tav/elf/elf_class.h"
#include "tav/elf/elf_records.h"
#include "tav/elf/elf_special_sections.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"

struct ecoff_swap_table;
struct elf_canon_symbol;
struct elf_final_link_state;
struct elf_link_sym;
struct elf_note;
struct elf_property_node;
struct elf_reloc_data;
struct link_context;
struct link_sym;
struct reloc_cookie;
struct target_vector;
struct tav_howto;

// ---------------------------------------------------------------------------
// `backend_flag_bits`.

inline constexpr uint32_t elf_flag_collect_ctors = 1u << 0;
inline constexpr uint32_t elf_flag_type_change_ok = 1u << 1;
inline constexpr uint32_t elf_flag_may_use_rel = 1u << 2;
inline constexpr uint32_t elf_flag_may_use_rela = 1u << 3;
inline constexpr uint32_t elf_flag_default_use_rela = 1u << 4;
inline constexpr uint32_t elf_flag_rela_plt = 1u << 5;
inline constexpr uint32_t elf_flag_rela_section_relative = 1u << 6;
inline constexpr uint32_t elf_flag_dtrel_excludes_plt = 1u << 7;
inline constexpr uint32_t elf_flag_sign_extend_vma = 1u << 8;
inline constexpr uint32_t elf_flag_want_got_plt = 1u << 9;
inline constexpr uint32_t elf_flag_plt_readonly = 1u << 10;
inline constexpr uint32_t elf_flag_want_plt_sym = 1u << 11;
inline constexpr uint32_t elf_flag_plt_not_loaded = 1u << 12;
inline constexpr uint32_t elf_flag_plt_align_shift = 13;  // 4 bits: log2 of the PLT alignment
inline constexpr uint32_t elf_flag_plt_align_mask = 0xfu << elf_flag_plt_align_shift;
inline constexpr uint32_t elf_flag_can_gc_sections = 1u << 17;
inline constexpr uint32_t elf_flag_can_refcount = 1u << 18;
inline constexpr uint32_t elf_flag_want_got_sym = 1u << 19;
inline constexpr uint32_t elf_flag_want_dynbss = 1u << 20;
inline constexpr uint32_t elf_flag_want_dynrelro = 1u << 21;
inline constexpr uint32_t elf_flag_phdr_paddr_zero = 1u << 22;
inline constexpr uint32_t elf_flag_no_page_alias = 1u << 23;
inline constexpr uint32_t elf_flag_default_execstack = 1u << 24;
inline constexpr uint32_t elf_flag_caches_unrelaxed_size = 1u << 25;
inline constexpr uint32_t elf_flag_extern_protected_data = 1u << 26;
inline constexpr uint32_t elf_flag_always_renumber_dynsyms = 1u << 27;
inline constexpr uint32_t elf_flag_core_note_form_shift = 28;  // 2 bits
inline constexpr uint32_t elf_flag_core_note_form_mask = 0x3u << elf_flag_core_note_form_shift;

constexpr uint32_t elf_flag_plt_alignment(uint32_t log2_align) {
  return log2_align << elf_flag_plt_align_shift;
}

// ---------------------------------------------------------------------------
// Types of the slots that take other slots or callbacks.

// Section that a relocation keeps alive in the sweep of unused sections.
using elf_gc_mark_hook = tav_sect* (*)(tav_sect* sect, link_context* info, elf_reloc_rec* rel,
                                       elf_link_sym* entry, elf_symbol_rec* sym);
// Stages one output symbol: 0 failure, 1 staged, 2 dropped by the back end.
using elf_stage_symbol_fn = int (*)(elf_final_link_state* state, const char* name,
                                    elf_symbol_rec* sym, tav_sect* sect, elf_link_sym* entry);
// Reads target memory: 0, or a system error number.
using elf_target_memory_reader = int (*)(uint64_t address, uint8_t* buffer, uint64_t length);
// Builds an in-memory object from the ELF header at an address of target memory.
using elf_image_maker = tav_file* (*)(tav_file* templ, uint64_t header_address, uint64_t size,
                                      uint64_t* load_base, elf_target_memory_reader read);

// ---------------------------------------------------------------------------
// The record. Constant but for the largest and common page sizes, which a
// link may set for a target and its byte-order twin.

struct elf_backend_hooks {
  uint32_t arch;
  uint32_t file_data_id;
  uint32_t backend_e_machine;  // 0: any machine
  uint32_t backend_ei_osabi;   // 0: any; else inputs must carry it
  uint64_t largest_page_size;
  uint64_t smallest_page_size;
  uint64_t common_page_size;
  uint64_t relro_page_size;
  uint32_t created_section_flags;

  // 0-9: relocations, symbols and the object as read.
  bool (*howto_from_rela)(tav_file* file, tav_reloc_entry* rel, const elf_reloc_rec* entry);
  bool (*howto_from_rel)(tav_file* file, tav_reloc_entry* rel, const elf_reloc_rec* entry);
  bool (*symbol_is_global)(tav_file* file, const tav_sym* sym);
  bool (*accept_object)(tav_file* file);
  void (*process_read_symbol)(tav_file* file, elf_canon_symbol* sym);
  void (*after_symtab_read)(tav_file* file, elf_canon_symbol* symbols, uint32_t count);
  uint32_t (*output_symbol_type)(elf_symbol_rec* sym, uint32_t proposed_type);
  // A link symbol, none, or the all-ones pointer on failure.
  link_sym* (*archive_symbol_lookup)(tav_file* archive, link_context* info, const char* name);
  bool (*name_local_section_syms)(tav_file* output);
  bool (*process_section_before_write)(tav_file* output, elf_section_header* hdr);

  // 10-15: sections.
  bool (*section_from_header)(tav_file* file, elf_section_header* hdr, const char* name,
                              uint32_t index);
  bool (*section_flags_from_header)(tav_file* file, const elf_section_header* hdr, uint32_t* flags);
  const special_section_row* (*special_section_lookup)(tav_file* file, tav_sect* sect);
  bool (*section_from_segment)(tav_file* file, elf_segment_header* phdr, uint32_t index,
                               const char* base_name);
  bool (*adjust_section_header)(tav_file* output, elf_section_header* hdr, tav_sect* sect);
  bool (*section_index_of)(tav_file* file, tav_sect* sect, uint32_t* index);

  // 16-30: symbols and dynamic sections in a link.
  bool (*input_symbol_hook)(link_context* info, tav_file* file, elf_symbol_rec* sym,
                            const char** name, uint32_t* flags, tav_sect** sect, uint64_t* value);
  int (*before_symbol_output)(link_context* info, const char* name, elf_symbol_rec* sym,
                              tav_sect* sect, elf_link_sym* entry);
  bool (*make_dynamic_sections)(tav_file* holder, link_context* info);
  bool (*skip_section_dynsym)(tav_file* output, link_context* info, tav_sect* sect);
  bool (*relocs_compatible)(const target_vector* input, const target_vector* output);
  bool (*scan_relocs)(tav_file* file, link_context* info, tav_sect* sect,
                      const elf_reloc_rec* relocs);
  bool (*after_object_symbols)(tav_file* file, link_context* info);
  bool (*notice_needed_input)(tav_file* file, link_context* info, int action);
  bool (*place_dynamic_symbol)(link_context* info, elf_link_sym* entry);
  bool (*size_sections_early)(tav_file* output, link_context* info);
  bool (*size_dynamic_contents)(tav_file* output, link_context* info);
  void (*pick_index_sections)(tav_file* output, link_context* info);
  // 0 failure, 1 done, 2 done and keep the relocations for the output.
  int (*apply_section_relocs)(tav_file* output, link_context* info, tav_file* input, tav_sect* sect,
                              uint8_t* contents, elf_reloc_rec* relocs, elf_symbol_rec* local_syms,
                              tav_sect** local_sections);
  bool (*complete_dynamic_symbol)(tav_file* output, link_context* info, elf_link_sym* entry,
                                  elf_symbol_rec* sym);
  bool (*complete_dynamic_sections)(tav_file* output, link_context* info);

  // 31-41: writing the object.
  void (*before_layout)(tav_file* output, link_context* info);
  void (*after_write)(tav_file* output, bool made_by_link);
  int (*extra_segment_count)(tav_file* output, link_context* info);
  bool (*adjust_segment_map)(tav_file* output, link_context* info);
  bool (*modify_segment_headers)(tav_file* output, link_context* info);
  bool (*phdr_outside_load_ok)(tav_file* output, const elf_segment_header* phdrs, uint32_t count);
  void (*gc_keep_roots)(link_context* info);
  bool (*gc_mark_dynamic_refs)(elf_link_sym* entry, link_context* info);
  elf_gc_mark_hook gc_reloc_target;
  bool (*gc_mark_extra)(link_context* info, elf_gc_mark_hook mark);
  // The link context is none when the file is written without a link.
  bool (*post_process_header)(tav_file* output, link_context* info);

  // 42-56: symbols of the output and output relocations.
  bool (*symbol_print_name)(tav_file* file, std::FILE* stream, tav_sym* sym);
  bool (*output_local_arch_syms)(tav_file* output, link_context* info, elf_final_link_state* state,
                                 elf_stage_symbol_fn stage);
  bool (*output_arch_syms)(tav_file* output, link_context* info, elf_final_link_state* state,
                           elf_stage_symbol_fn stage);
  // Keeps the symbols of an import library first; the count kept.
  uint32_t (*filter_import_symbols)(tav_file* output, link_context* info, tav_sym** symbols,
                                    uint32_t count);
  void (*transfer_indirect_symbol)(link_context* info, elf_link_sym* target,
                                   elf_link_sym* indirect);
  void (*make_symbol_local)(link_context* info, elf_link_sym* entry, bool force_local);
  bool (*adjust_symbol_flags)(link_context* info, elf_link_sym* entry);
  void (*merge_symbol_other)(elf_link_sym* entry, const elf_symbol_rec* sym, bool is_definition,
                             bool from_shared);
  // The empty text for a tag it does not know.
  const char* (*dynamic_tag_name)(uint64_t tag);
  bool (*undefined_symbol_ok)(elf_link_sym* entry);
  bool (*emit_output_relocs)(tav_file* output, tav_sect* input_sect,
                             elf_section_header* input_rel_hdr, elf_reloc_rec* relocs,
                             elf_link_sym** entries);
  void (*after_relocs_adjusted)(tav_sect* sect, elf_reloc_data* relocs);
  uint32_t (*count_section_relocs)(link_context* info, tav_sect* sect);
  uint32_t (*extra_reloc_count)(tav_sect* sect);
  bool (*may_sort_dynamic_relocs)(tav_sect* sect);

  // 57-60: core-file notes.
  bool (*read_status_note)(tav_file* core, elf_note* note);
  bool (*read_process_note)(tav_file* core, elf_note* note);
  bool (*read_freebsd_status_note)(tav_file* core, elf_note* note);
  // The grown buffer, or none.
  char* (*write_core_note)(tav_file* file, char* buffer, int* size, int note_type, int thread_id,
                           int signal, const void* registers);

  // 61-70: sections in a link, unwind tables.
  uint64_t (*section_flag_name_hook)(const char* name);
  // 0 ordinary, 1 relative, 4 PLT.
  uint32_t (*dynamic_reloc_class)(link_context* info, tav_sect* sect, const elf_reloc_rec* rel);
  bool (*discard_info)(tav_file* file, reloc_cookie* cookie, link_context* info);
  bool (*skip_discarded_relocs)(tav_sect* sect);
  uint32_t (*discarded_reloc_action)(tav_sect* sect);
  uint32_t (*eh_frame_address_size)(tav_file* file, tav_sect* sect);
  bool (*eh_frame_relative_ok)(tav_file* file, link_context* info, tav_sect* sect);
  bool (*eh_lsda_relative_ok)(tav_file* file, link_context* info, tav_sect* sect);
  uint8_t (*encode_eh_address)(tav_file* output, link_context* info, tav_sect* target_sect,
                               uint64_t target_offset, tav_sect* place_sect, uint64_t place_offset,
                               uint64_t* value);
  bool (*write_special_section)(tav_file* output, link_context* info, tav_sect* sect,
                                uint8_t* contents);

  // 71-83: MIPS queries, objects from memory, common symbols, functions.
  int (*irix_compat_mode)(tav_file* file);
  const tav_howto* (*howto_by_type)(tav_file* file, uint32_t type, bool rela);
  const ecoff_swap_table* ecoff_debug_swaps;
  elf_image_maker image_from_memory;
  // All ones: no entry.
  uint64_t (*plt_entry_value)(uint64_t index, const tav_sect* plt, const tav_reloc_entry* rel);
  bool (*is_common_definition)(const elf_symbol_rec* sym);
  uint32_t (*common_section_index)(tav_sect* sect);
  tav_sect* (*common_section_for)(tav_sect* sect);
  bool (*merge_symbol_hook)(link_context* info, elf_link_sym* entry, const elf_symbol_rec* sym,
                            tav_sect** sect, tav_file* input);
  bool (*symbol_wants_hash)(elf_link_sym* entry);
  bool (*type_is_function)(uint32_t type);
  // The size of the function at the symbol, 0 when it is none; *start its start.
  uint64_t (*function_symbol_extent)(tav_sym* sym, tav_sect* sect, uint64_t* start);
  tav_sect* (*reloc_section_target)(tav_file* file, const char* name);

  // 84-90: section fields, messages, machines, records.
  bool (*copy_special_section_fields)(tav_file* input, tav_file* output,
                                      const elf_section_header* input_hdr,
                                      elf_section_header* output_hdr);
  void (*link_order_error_reporter)(const char* format, ...);
  const char* plt_reloc_section_name;
  uint32_t alt_e_machine_1;  // 0: none
  uint32_t alt_e_machine_2;  // 0: none
  const elf_class_sizes* class_sizes;
  std::span<const special_section_row> extra_special_sections;  // searched first

  // 92-105: GOT, object attributes, properties, compact unwind tables.
  uint64_t got_reserved_bytes;
  uint32_t (*got_entry_size)(tav_file* file);
  const char* attr_vendor;
  const char* attr_section_name;
  int (*attr_arg_type)(int tag);
  uint32_t attr_section_type;
  int (*attr_order)(int position);
  bool (*attr_unknown_tag)(tav_file* file, int tag);
  // The kind given to a processor-specific property.
  uint32_t (*parse_property)(tav_file* file, uint32_t type, const uint8_t* data, uint32_t size);
  bool (*merge_property)(link_context* info, tav_file* file, elf_property_node* merged,
                         elf_property_node* added);
  // The file that carries the output's property note, or none.
  tav_file* (*setup_properties)(link_context* info);
  uint32_t (*compact_eh_encoding)(link_context* info);
  uint32_t (*cant_unwind_opcode)(link_context* info);

  uint32_t static_tls_alignment;
  uint32_t stack_segment_align;
  uint32_t strtab_section_flags;
  uint32_t backend_flag_bits;
};

// The back end of an ELF target, none for any other target.
inline elf_backend_hooks* tav_elf_backend_of(const target_vector* target) {
  if (target == nullptr || target->family != tav_flavour_elf) return nullptr;
  return target->format_data;
}
// The back end of an ELF file's target, none for a file of another format.
inline const elf_backend_hooks* tav_elf_file_backend(const tav_file* file) {
  return tav_elf_backend_of(file->target);
}

// Store `value` into `field` of the back end of `start` and of every vector
// reached from it through `twin`, until the ring closes or a vector has no
// twin; vectors that are not ELF are skipped.
void elf_family_store_page(const target_vector* start, uint64_t elf_backend_hooks::*field,
                           uint64_t value);
