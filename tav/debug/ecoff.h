// ECOFF symbolic debugging information (the contents of `.mdebug`): the
// internal form of its records, the table that gives the external sizes
// and converters of one form (32-bit, magic 0x7009; 64-bit, magic 0x1992),
// and `mdebug_info`, one file's information in memory.
#pragma once

#include <cstdint>

#include "tav/base/tav.h"

inline constexpr uint16_t ecoff_magic_32 = 0x7009;
inline constexpr uint16_t ecoff_magic_64 = 0x1992;

// Symbol types (st) and storage classes (sc) the system uses.
inline constexpr uint32_t ecoff_st_nil = 0;
inline constexpr uint32_t ecoff_st_global = 1;
inline constexpr uint32_t ecoff_st_static = 2;
inline constexpr uint32_t ecoff_st_label = 5;
inline constexpr uint32_t ecoff_st_proc = 6;
inline constexpr uint32_t ecoff_st_static_proc = 14;
inline constexpr uint32_t ecoff_sc_text = 1;
inline constexpr uint32_t ecoff_sc_data = 2;
inline constexpr uint32_t ecoff_sc_bss = 3;
inline constexpr uint32_t ecoff_sc_abs = 5;
inline constexpr uint32_t ecoff_sc_undefined = 6;
inline constexpr uint32_t ecoff_sc_sdata = 13;
inline constexpr uint32_t ecoff_sc_sbss = 14;
inline constexpr uint32_t ecoff_sc_rdata = 15;
inline constexpr uint32_t ecoff_sc_common = 17;
inline constexpr uint32_t ecoff_sc_scommon = 18;
inline constexpr uint32_t ecoff_sc_init = 22;
inline constexpr uint32_t ecoff_sc_fini = 26;
inline constexpr uint32_t ecoff_sc_rconst = 27;
inline constexpr uint32_t ecoff_index_nil = 0xfffff;

// A local symbol whose index carries this mark is a stab; its type is the
// index less the mark.
inline constexpr uint32_t ecoff_stab_mask = 0xfff00;
inline constexpr uint32_t ecoff_stab_mark = 0x8f300;
inline bool ecoff_is_stab(uint32_t index) { return (index & ecoff_stab_mask) == ecoff_stab_mark; }

struct ecoff_symbolic_header {
  int16_t magic;
  int16_t version_stamp;
  int32_t line_count;
  uint64_t line_bytes;
  uint64_t line_offset;
  int32_t dense_count;
  uint64_t dense_offset;
  int32_t proc_count;
  uint64_t proc_offset;
  int32_t local_sym_count;
  uint64_t local_sym_offset;
  int32_t opt_count;
  uint64_t opt_offset;
  int32_t aux_count;
  uint64_t aux_offset;
  int32_t local_str_bytes;
  uint64_t local_str_offset;
  int32_t ext_str_bytes;
  uint64_t ext_str_offset;
  int32_t fdesc_count;
  uint64_t fdesc_offset;
  int32_t rel_file_count;
  uint64_t rel_file_offset;
  int32_t ext_sym_count;
  uint64_t ext_sym_offset;
};

struct ecoff_file_desc {
  uint64_t address;
  int32_t name_str;  // from string_base in the local strings; -1: no name
  int32_t string_base;
  uint64_t string_bytes;
  int32_t sym_base;
  int32_t sym_count;
  int32_t line_base;
  int32_t line_count;
  int32_t opt_base;
  int32_t opt_count;
  uint16_t proc_first;
  uint16_t proc_count;
  int32_t aux_base;
  int32_t aux_count;
  int32_t rel_file_base;
  int32_t rel_file_count;
  uint32_t language : 5;
  uint32_t merge_flag : 1;
  uint32_t read_in_flag : 1;
  uint32_t big_endian_flag : 1;  // byte order of this file's auxiliary entries
  uint32_t debug_level : 2;
  uint32_t reserved : 22;
  uint64_t line_offset;
  uint64_t line_bytes;
};
static_assert(sizeof(ecoff_file_desc) == 88);

struct ecoff_proc_desc {
  uint64_t address;
  int32_t sym_index;
  int32_t line_index;
  uint32_t reg_mask;
  int32_t reg_offset;
  int32_t opt_index;
  uint32_t freg_mask;
  int32_t freg_offset;
  int32_t frame_offset;
  uint16_t frame_reg;
  uint16_t pc_reg;
  int32_t line_low;
  int32_t line_high;
  uint64_t line_offset;  // of its packed lines within its file's
  // The 64-bit form only.
  uint8_t gp_prologue;
  uint16_t gp_used : 1;
  uint16_t reg_frame : 1;
  uint16_t prof : 1;
  uint16_t reserved : 13;
  uint8_t local_offset;
};

struct ecoff_local_sym {
  int32_t name_str;
  uint64_t value;
  uint32_t sym_type : 6;
  uint32_t storage_class : 5;
  uint32_t reserved : 1;
  uint32_t index : 20;
};

struct ecoff_ext_sym {
  uint32_t jump_table : 1;
  uint32_t cobol_main : 1;
  uint32_t weak_ext : 1;
  uint32_t reserved : 29;
  int32_t file_index;
  ecoff_local_sym sym;
};

struct ecoff_rel_index {
  uint32_t rel_file : 12;
  uint32_t index : 20;
};

struct ecoff_opt_entry {
  uint32_t opt_type : 8;
  uint32_t opt_value : 24;
  ecoff_rel_index rel_index;
  uint32_t opt_offset;
};

struct ecoff_type_info {
  uint32_t is_bitfield : 1;
  uint32_t continued : 1;
  uint32_t basic_type : 6;
  uint32_t qual4 : 4;
  uint32_t qual5 : 4;
  uint32_t qual0 : 4;
  uint32_t qual1 : 4;
  uint32_t qual2 : 4;
  uint32_t qual3 : 4;
};

struct ecoff_dense_number {
  uint32_t rel_file;
  uint32_t index;
};

// One file's debugging information: the internal header, then the tables
// as they lie in the file (a table is empty when its count is 0).
struct mdebug_info {
  ecoff_symbolic_header header;
  uint8_t* lines;
  uint8_t* dense_numbers;
  uint8_t* procedures;
  uint8_t* local_syms;
  uint8_t* opt_entries;
  uint8_t* aux_entries;
  char* local_strings;
  char* ext_strings;
  uint8_t* file_descs;
  uint8_t* rel_files;
  uint8_t* ext_syms;
  // Of the output's growing buffers: where their allocated space ends.
  char* ext_strings_end;
  uint8_t* ext_syms_end;
  // One per input file descriptor: its number in the output.
  int32_t* file_index_map;
  ecoff_file_desc* internal_fdescs;  // none when only the external ones exist
};
static_assert(sizeof(mdebug_info) == 304);

struct ecoff_swap_table {
  uint16_t symbolic_magic;
  uint64_t table_alignment;
  uint64_t header_size;
  uint64_t dense_number_size;
  uint64_t procedure_size;
  uint64_t local_symbol_size;
  uint64_t optimisation_size;
  uint64_t file_descriptor_size;
  uint64_t relative_file_size;
  uint64_t external_symbol_size;

  void (*read_symbolic_header)(tav_file* file, const void* ext, ecoff_symbolic_header* in);
  void (*read_dense_number)(tav_file* file, const void* ext, ecoff_dense_number* in);
  void (*read_procedure)(tav_file* file, const void* ext, ecoff_proc_desc* in);
  void (*read_local_symbol)(tav_file* file, const void* ext, ecoff_local_sym* in);
  void (*read_optimisation)(tav_file* file, const void* ext, ecoff_opt_entry* in);
  void (*read_file_descriptor)(tav_file* file, const void* ext, ecoff_file_desc* in);
  void (*read_relative_file)(tav_file* file, const void* ext, uint32_t* in);
  void (*read_external_symbol)(tav_file* file, const void* ext, ecoff_ext_sym* in);
  void (*read_type_info)(bool big_endian, const void* ext, ecoff_type_info* in);
  void (*read_relative_index)(bool big_endian, const void* ext, ecoff_rel_index* in);
  void (*write_symbolic_header)(tav_file* file, const ecoff_symbolic_header* in, void* ext);
  void (*write_dense_number)(tav_file* file, const ecoff_dense_number* in, void* ext);
  void (*write_procedure)(tav_file* file, const ecoff_proc_desc* in, void* ext);
  void (*write_local_symbol)(tav_file* file, const ecoff_local_sym* in, void* ext);
  void (*write_optimisation)(tav_file* file, const ecoff_opt_entry* in, void* ext);
  void (*write_file_descriptor)(tav_file* file, const ecoff_file_desc* in, void* ext);
  void (*write_relative_file)(tav_file* file, const uint32_t* in, void* ext);
  void (*write_external_symbol)(tav_file* file, const ecoff_ext_sym* in, void* ext);
  void (*write_type_info)(bool big_endian, const ecoff_type_info* in, void* ext);
  void (*write_relative_index)(bool big_endian, const ecoff_rel_index* in, void* ext);
  bool (*read_debug_info)(tav_file* file, tav_sect* section, mdebug_info* info);
};
