// Target vectors: one constant record per object format and byte order,
// through which the library dispatches every format-dependent operation,
// and the lookups that find a vector by name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "tav/base/tav.h"

struct archive_map_entry;
struct elf_backend_hooks;
struct host_file_status;
struct link_context;
struct link_sym;
struct link_sym_table;
struct member_info_rec;
struct section_flags_spec;
struct symbol_summary_record;
struct tav_howto;

enum tav_flavour : uint32_t {
  tav_flavour_unknown = 0,
  tav_flavour_aout = 1,
  tav_flavour_coff = 2,
  tav_flavour_ecoff = 3,
  tav_flavour_xcoff = 4,
  tav_flavour_elf = 5,
  tav_flavour_tekhex = 6,
  tav_flavour_srec = 7,
  tav_flavour_verilog = 8,
  tav_flavour_ihex = 9,
  tav_flavour_som = 10,
  tav_flavour_os9k = 11,
  tav_flavour_versados = 12,
  tav_flavour_msdos = 13,
  tav_flavour_ovax = 14,
  tav_flavour_evax = 15,
  tav_flavour_mmo = 16,
  tav_flavour_mach_o = 17,
  tav_flavour_pef = 18,
  tav_flavour_pef_xlib = 19,
  tav_flavour_sym = 20,
};

enum tav_byte_order : uint32_t {
  tav_order_big = 0,
  tav_order_little = 1,
  tav_order_unknown = 2,
};

struct target_vector {
  const char* target_name;
  tav_flavour family;
  tav_byte_order data_order;
  tav_byte_order header_order;
  uint32_t file_flag_mask;
  uint32_t section_flag_mask;
  uint8_t symbol_prefix_char;
  uint8_t member_pad_char;
  uint8_t member_name_max;
  uint8_t match_rank;  // lower wins when several formats recognise a file

  // 0-17: fixed-width values in the data byte order, then the header order.
  uint64_t (*data_read_u64)(const void* p);
  int64_t (*data_read_s64)(const void* p);
  void (*data_write_64)(uint64_t v, void* p);
  uint64_t (*data_read_u32)(const void* p);
  int64_t (*data_read_s32)(const void* p);
  void (*data_write_32)(uint64_t v, void* p);
  uint64_t (*data_read_u16)(const void* p);
  int64_t (*data_read_s16)(const void* p);
  void (*data_write_16)(uint64_t v, void* p);
  uint64_t (*hdr_read_u64)(const void* p);
  int64_t (*hdr_read_s64)(const void* p);
  void (*hdr_write_64)(uint64_t v, void* p);
  uint64_t (*hdr_read_u32)(const void* p);
  int64_t (*hdr_read_s32)(const void* p);
  void (*hdr_write_32)(uint64_t v, void* p);
  uint64_t (*hdr_read_u16)(const void* p);
  int64_t (*hdr_read_s16)(const void* p);
  void (*hdr_write_16)(uint64_t v, void* p);

  // 18-21: recognition, indexed by file kind. The result is the vector that
  // reads the file (usually this one), NULL with an error when it is not one.
  const target_vector* (*probe_unknown)(tav_file* file);
  const target_vector* (*probe_object)(tav_file* file);
  const target_vector* (*probe_archive)(tav_file* file);
  const target_vector* (*probe_core)(tav_file* file);

  // 22-29: set up a new output, write it out at close; indexed by kind.
  bool (*prepare_unknown)(tav_file* file);
  bool (*prepare_object)(tav_file* file);
  bool (*prepare_archive)(tav_file* file);
  bool (*prepare_core)(tav_file* file);
  bool (*emit_unknown)(tav_file* file);
  bool (*emit_object)(tav_file* file);
  bool (*emit_archive)(tav_file* file);
  bool (*emit_core)(tav_file* file);

  // 30-34: per-file and per-section basics.
  bool (*on_close)(tav_file* file);
  bool (*drop_cached_data)(tav_file* file);
  bool (*on_new_section)(tav_file* file, tav_sect* sect);
  bool (*read_section_bytes)(tav_file* file, tav_sect* sect, void* buffer, uint64_t offset,
                             uint64_t count);
  bool (*read_section_window)(tav_file* file, tav_sect* sect, void* window, uint64_t offset,
                              uint64_t count);

  // 35-42: format-private data.
  bool (*copy_file_private)(tav_file* in, tav_file* out);
  bool (*merge_file_private)(tav_file* in, link_context* info);
  bool (*init_section_private)(tav_file* in, tav_sect* in_sect, tav_file* out,
                               tav_sect* out_sect, link_context* info);
  bool (*copy_section_private)(tav_file* in, tav_sect* in_sect, tav_file* out,
                               tav_sect* out_sect);
  bool (*copy_symbol_private)(tav_file* in, tav_sym* in_sym, tav_file* out, tav_sym* out_sym);
  bool (*copy_header_private)(tav_file* in, tav_file* out);
  bool (*store_private_flags)(tav_file* file, uint32_t flags);
  bool (*print_file_private)(tav_file* file, std::FILE* stream);

  // 43-46: core files.
  const char* (*core_command)(tav_file* core);
  int (*core_signal)(tav_file* core);
  bool (*core_matches_program)(tav_file* core, tav_file* program);
  int (*core_process_id)(tav_file* core);

  // 47-57: archives.
  bool (*load_archive_index)(tav_file* archive);
  bool (*load_long_name_table)(tav_file* archive);
  bool (*build_long_name_table)(tav_file* archive, char** table, uint64_t* length,
                                const char** member_name);
  void (*shorten_member_name)(tav_file* archive, const char* path, char* name_field);
  bool (*store_archive_index)(tav_file* archive, uint64_t long_name_size,
                              archive_map_entry* entries, uint32_t count, uint64_t string_size);
  member_info_rec* (*parse_member_header)(tav_file* archive);
  bool (*store_member_header)(tav_file* archive, tav_file* member);
  tav_file* (*next_member)(tav_file* archive, tav_file* previous);
  tav_file* (*member_at_index)(tav_file* archive, uint64_t index);
  int (*member_stat)(tav_file* member, host_file_status* status);
  bool (*refresh_index_stamp)(tav_file* archive);

  // 58-72: symbols. Sizes are bytes, counts symbols; -1 is failure.
  int64_t (*symbol_table_space)(tav_file* file);
  int64_t (*read_symbol_table)(tav_file* file, tav_sym** array);
  tav_sym* (*new_symbol_record)(tav_file* file);
  void (*show_symbol)(tav_file* file, std::FILE* stream, tav_sym* sym, uint32_t style);
  void (*symbol_summary)(tav_file* file, tav_sym* sym, symbol_summary_record* summary);
  const char* (*symbol_version_text)(tav_file* file, tav_sym* sym, bool* hidden);
  bool (*is_temporary_label)(tav_file* file, const char* name);
  bool (*is_reserved_symbol)(tav_file* file, tav_sym* sym);
  void* (*symbol_line_info)(tav_file* file, tav_sym* sym);
  bool (*nearest_source_line)(tav_file* file, tav_sym** symbols, tav_sect* sect, uint64_t offset,
                              const char** file_name, const char** function, uint32_t* line,
                              uint32_t* discriminator);
  bool (*source_line_of_symbol)(tav_file* file, tav_sym** symbols, tav_sym* sym,
                                const char** file_name, uint32_t* line);
  bool (*inline_caller_info)(tav_file* file, const char** file_name, const char** function,
                             uint32_t* line);
  tav_sym* (*new_debug_symbol)(tav_file* file, void* data, uint64_t size);
  int64_t (*load_compact_symbols)(tav_file* file, bool dynamic, void** array,
                                  uint32_t* element_size);
  tav_sym* (*expand_compact_symbol)(tav_file* file, bool dynamic, const void* element,
                                    tav_sym* spare);

  // 73-82: relocations, architecture, contents.
  int64_t (*reloc_table_space)(tav_file* file, tav_sect* sect);
  int64_t (*read_reloc_table)(tav_file* file, tav_sect* sect, tav_reloc_entry** array,
                              tav_sym** symbols);
  void (*assign_reloc_table)(tav_file* file, tav_sect* sect, tav_reloc_entry** entries,
                             uint32_t count);
  const tav_howto* (*recipe_by_code)(tav_file* file, uint32_t code);
  const tav_howto* (*recipe_by_name)(tav_file* file, const char* name);
  bool (*select_machine)(tav_file* file, uint32_t arch, uint32_t machine);
  bool (*write_section_bytes)(tav_file* file, tav_sect* sect, const void* data, uint64_t offset,
                              uint64_t count);
  uint64_t (*headers_size)(tav_file* file, link_context* info);
  uint8_t* (*relocated_section_bytes)(tav_file* out, link_context* info, link_order_item* piece,
                                      uint8_t* buffer, bool relocatable, tav_sym** symbols);
  bool (*relax_one_section)(tav_file* file, tav_sect* sect, link_context* info, bool* again);

  // 83-98: linking.
  link_sym_table* (*create_link_table)(tav_file* out);
  bool (*link_enter_symbols)(tav_file* file, link_context* info);
  void (*link_symbols_only)(tav_sect* sect, link_context* info);
  void (*copy_link_symbol_attrs)(tav_file* out, link_sym* dest, link_sym* src);
  bool (*run_final_link)(tav_file* out, link_context* info);
  bool (*may_split_section)(tav_file* file, tav_sect* sect);
  bool (*link_scan_relocs)(tav_file* file, link_context* info);
  bool (*sweep_unused_sections)(tav_file* out, link_context* info);
  bool (*match_section_flags)(link_context* info, section_flags_spec* tests, tav_sect* sect);
  bool (*join_mergeable_sections)(tav_file* out, link_context* info);
  bool (*is_group_member)(tav_file* file, tav_sect* sect);
  bool (*drop_section_group)(tav_file* file, tav_sect* sect);
  bool (*check_duplicate_section)(tav_file* file, tav_sect* sect, link_context* info);
  bool (*allocate_common_symbol)(tav_file* out, link_context* info, link_sym* entry);
  void (*link_localize_symbol)(tav_file* out, link_context* info, link_sym* entry);
  link_sym* (*provide_start_stop)(link_context* info, const char* name, tav_sect* sect);

  // 99-103: dynamic symbols and relocations.
  int64_t (*dyn_symbol_table_space)(tav_file* file);
  int64_t (*read_dyn_symbol_table)(tav_file* file, tav_sym** array);
  int64_t (*make_synthetic_symbols)(tav_file* file, int64_t count, tav_sym** symbols,
                                    int64_t dyn_count, tav_sym** dyn_symbols, tav_sym** result);
  int64_t (*dyn_reloc_table_space)(tav_file* file);
  int64_t (*read_dyn_reloc_table)(tav_file* file, tav_reloc_entry** array, tav_sym** symbols);

  const target_vector* twin;  // the same format in the other byte order
  elf_backend_hooks* format_data;
};

// ---------------------------------------------------------------------------
// Default slot fillers for formats without a feature. They ignore their
// arguments and take the type of whichever slot they are stored in.

template <typename R, typename... A>
R _tav_stub_wrong_format(A...) {
  static_assert(std::is_pointer_v<R>);
  tav_set_error(tav_err_format_mismatch);
  return nullptr;
}

template <typename R, typename... A>
R _tav_stub_invalid_op(A...) {
  tav_set_error(tav_err_not_supported);
  if constexpr (!std::is_void_v<R>) return R{};
}

template <typename R, typename... A>
R _tav_stub_invalid_op_minus1(A...) {
  static_assert(std::is_signed_v<R>);
  tav_set_error(tav_err_not_supported);
  return -1;
}

template <typename R, typename... A>
R _tav_stub_false(A...) {
  return R{};
}

template <typename R, typename... A>
R _tav_stub_true(A...) {
  static_assert(std::is_same_v<R, bool>);
  return true;
}

template <typename... A>
void _tav_stub_nothing(A...) {}

// A format without relocations: room for the terminating NULL pointer alone.
int64_t _tav_no_relocs_table_space(tav_file* file, tav_sect* sect);
// Stores the terminating NULL and reports no relocations.
int64_t _tav_no_relocs_read_table(tav_file* file, tav_sect* sect, tav_reloc_entry** array,
                                  tav_sym** symbols);

// ---------------------------------------------------------------------------
// The vectors and their list.

extern constinit const target_vector elf32_littlemips_vec;
extern constinit const target_vector elf32_bigmips_vec;
extern constinit const target_vector elf64_bigmips_vec;
extern constinit const target_vector elf64_littlemips_vec;
extern constinit const target_vector elf64_little_vec;
extern constinit const target_vector elf64_big_vec;
extern constinit const target_vector elf32_little_vec;
extern constinit const target_vector elf32_big_vec;
// Referred to only by their twins; not in the list.
extern constinit const target_vector elf32_tradlittlemips_vec;
extern constinit const target_vector elf32_tradbigmips_vec;
extern constinit const target_vector elf32_tradlittlemips_freebsd_vec;
extern constinit const target_vector elf32_tradbigmips_freebsd_vec;
extern constinit const target_vector elf32_littlemips_vxworks_vec;
extern constinit const target_vector elf32_bigmips_vxworks_vec;
extern constinit const target_vector elf64_tradlittlemips_vec;
extern constinit const target_vector elf64_tradbigmips_vec;
extern constinit const target_vector elf64_tradlittlemips_freebsd_vec;
extern constinit const target_vector elf64_tradbigmips_freebsd_vec;
extern constinit const target_vector plugin_vec;
extern constinit const target_vector srec_vec;
extern constinit const target_vector symbolsrec_vec;
extern constinit const target_vector verilog_vec;
extern constinit const target_vector tekhex_vec;
extern constinit const target_vector binary_vec;
extern constinit const target_vector ihex_vec;

// Searched in this order by lookup, recognition and listing; NULL-terminated.
inline constexpr uint32_t tav_target_count = 15;
extern const target_vector* const tav_target_list[tav_target_count + 1];

// The next vector of `start`'s byte-order family after `current`, NULL once
// the walk is back at `start` or meets a vector without a twin.
const target_vector* tav_next_in_family(const target_vector* start,
                                        const target_vector* current);

// ---------------------------------------------------------------------------
// Lookup.

// Exact name first (case-sensitive), then the configuration-name aliases;
// unknown: error 2, NULL.
const target_vector* tav_lookup_target_name(const char* name);

// NULL (then `KIVTARGET`) or "default" select the default target and mark
// the file's target as guessed; any other name is looked up. With a file,
// the vector found becomes its target.
const target_vector* tav_target_by_name(const char* name, tav_file* file);

// The input target the environment names (KIVTARGET), or null.
const char* tav_target_from_environment();

// The library-wide default target.
const target_vector* tav_default_target();
bool tav_choose_default_target(const char* name);

// tav_target_by_name, then what the vector says of itself: whether its data
// are big-endian, its leading symbol character, and the printable
// architecture name its name ends in (NULL when none). Outputs may be NULL.
const target_vector* tav_target_info(const char* name, tav_file* file, bool* big_endian,
                                     uint8_t* prefix_char, const char** arch_name);

// Newly allocated NULL-terminated array of the listed names; the caller
// frees it. NULL with error 6 when memory runs out.
const char** tav_all_target_names();

const target_vector* tav_first_target_matching(bool (*predicate)(const target_vector*, void*),
                                               void* data);

const char* tav_flavour_name(uint32_t family);
