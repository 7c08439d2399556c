/*
 * Builds the constant target vectors at compile time and answers lookups over them. A vector
 * starts in base_vector with filler slots, passes through shared layers for ELF, MIPS, text
 * formats or archives, and ends with the format's own slots; since each layer simply overwrites,
 * the order of these calls decides the result. Lookups search tav_target_list by exact name, then
 * alias_table by pattern, and tav_target_by_name can also store the result in a file. The one
 * piece of state that changes is current_default: tav_choose_default_target sets it, and later
 * requests without a name read it.
 */
#include "tav/base/targets.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "support/host/host.h"
#include "support/shell_pattern.h"
#include "tav/archive/archive.h"
#include "tav/archive/archive_write.h"
#include "tav/arch/archures.h"
#include "tav/text/binary.h"
#include "tav/base/byte_order.h"
#include "tav/file/core_file.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_canon_symbol.h"
#include "tav/elf/elf_generic.h"
#include "tav/elf/elf_groups.h"
#include "tav/elf/elf_layout.h"
#include "tav/elf/elf_private.h"
#include "tav/elf/elf_segment_map.h"
#include "tav/debug/elf_source_lines.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elflink/elf_link_input.h"
#include "tav/elflink/elf_link_once.h"
#include "tav/elflink/elf_link_services.h"
#include "tav/elf/elf_recognise.h"
#include "tav/elf/elf_relocs.h"
#include "tav/elf/elf_sections.h"
#include "tav/elflink/elf_link_gc.h"
#include "tav/elf/elf_symbols.h"
#include "tav/elf/elf_versions.h"
#include "tav/text/ihex.h"
#include "tav/link/linker.h"
#include "tav/link/linkorder.h"
#include "tav/mips/mips_elf64_relocs.h"
#include "tav/mips/mips_elf_target.h"
#include "tav/mips/mips_flags.h"
#include "tav/mips/mips_final_link.h"
#include "tav/mips/mips_howto.h"
#include "tav/mips/mips_link_data.h"
#include "tav/mips/mips_micromips_relax.h"
#include "tav/mips/mips_plt_symbols.h"
#include "tav/mips/mips_reloc_contents.h"
#include "tav/mips/mips_small_hooks.h"
#include "tav/mips/mips_source_lines.h"
#include "tav/file/opncls.h"
#include "tav/plugin/plugin_target.h"
#include "tav/reloc/reloc.h"
#include "tav/section/section.h"
#include "tav/section/section_io.h"
#include "tav/text/srec.h"
#include "tav/symbol/syms.h"
#include "tav/base/tav_alloc.h"
#include "tav/text/tekhex.h"
#include "tav/text/verilog.h"
#include "tav/mips/mips_backend_records.h"
#include "tav/elflink/elf_generic_records.h"

namespace {

// The builders fill this with positional braces, so a new or moved field must be matched in each
// call of base_vector. Swapping the two masks, for instance, would still compile.
struct vector_header {
  const char* name;
  tav_flavour family;
  tav_byte_order order;  // data and headers alike in every listed vector
  uint32_t file_flag_mask;
  uint32_t section_flag_mask;
  uint8_t member_pad_char;
  uint8_t member_name_max;
  uint8_t match_rank;
  // The vector of the opposite byte order, or null for a format without one. tav_next_in_family
  // follows this pointer, so the two vectors of a pair must name each other.
  const target_vector* twin;
};

// Both ELF classes share these two masks, MIPS and generic vectors alike.
constexpr uint32_t elf_file_flags = 0xec1ff;
constexpr uint32_t elf_section_flags = 0x3c1a13f;
// Shared by the srec, verilog and tekhex vectors; binary and ihex pass masks of their own.
constexpr uint32_t text_file_flags = 0x1bf;
constexpr uint32_t text_section_flags = 0x177;

// Order-unknown formats use the big-endian accessors.
constexpr void set_data_accessors(target_vector& v, bool little) {
  v.data_read_u64 = little ? tav_load_le64 : tav_load_be64;
  v.data_read_s64 = little ? tav_load_signed_le64 : tav_load_signed_be64;
  v.data_write_64 = little ? tav_store_le64 : tav_store_be64;
  v.data_read_u32 = little ? tav_load_le32 : tav_load_be32;
  v.data_read_s32 = little ? tav_load_signed_le32 : tav_load_signed_be32;
  v.data_write_32 = little ? tav_store_le32 : tav_store_be32;
  v.data_read_u16 = little ? tav_load_le16 : tav_load_be16;
  v.data_read_s16 = little ? tav_load_signed_le16 : tav_load_signed_be16;
  v.data_write_16 = little ? tav_store_le16 : tav_store_be16;
}

// Header slots are filled apart from the data slots, so a format whose headers and contents differ
// in byte order could pass a different flag here.
constexpr void set_header_accessors(target_vector& v, bool little) {
  v.hdr_read_u64 = little ? tav_load_le64 : tav_load_be64;
  v.hdr_read_s64 = little ? tav_load_signed_le64 : tav_load_signed_be64;
  v.hdr_write_64 = little ? tav_store_le64 : tav_store_be64;
  v.hdr_read_u32 = little ? tav_load_le32 : tav_load_be32;
  v.hdr_read_s32 = little ? tav_load_signed_le32 : tav_load_signed_be32;
  v.hdr_write_32 = little ? tav_store_le32 : tav_store_be32;
  v.hdr_read_u16 = little ? tav_load_le16 : tav_load_be16;
  v.hdr_read_s16 = little ? tav_load_signed_le16 : tav_load_signed_be16;
  v.hdr_write_16 = little ? tav_store_le16 : tav_store_be16;
}

// Every slot holds the filler of a format that lacks the feature; the
// format modules replace the slots they implement.
constexpr target_vector base_vector(const vector_header& h) {
  // Value-initialisation leaves anything not assigned below null or zero. A function slot added to
  // target_vector therefore needs a filler here, or formats that do not replace it would be called
  // through a null pointer.
  target_vector v{};
  v.target_name = h.name;
  v.family = h.family;
  v.data_order = h.order;
  v.header_order = h.order;
  v.file_flag_mask = h.file_flag_mask;
  v.section_flag_mask = h.section_flag_mask;
  v.symbol_prefix_char = 0;
  v.member_pad_char = h.member_pad_char;
  v.member_name_max = h.member_name_max;
  v.match_rank = h.match_rank;
  v.twin = h.twin;
  v.format_data = nullptr;

  set_data_accessors(v, h.order == tav_order_little);
  set_header_accessors(v, h.order == tav_order_little);

  // Probes get the wrong-format filler, not the invalid-operation one: a format that does not
  // recognise a file is an ordinary mismatch, not a misuse by the caller.
  v.probe_unknown = _tav_stub_wrong_format;
  v.probe_object = _tav_stub_wrong_format;
  v.probe_archive = _tav_stub_wrong_format;
  v.probe_core = _tav_stub_wrong_format;
  v.prepare_unknown = _tav_stub_invalid_op;
  v.prepare_object = _tav_stub_invalid_op;
  // Preparing and writing archives are real functions from the start, unlike the object slots
  // around them. Verilog and binary put the refusal back.
  v.prepare_archive = _tav_archive_prepare;
  v.prepare_core = _tav_stub_invalid_op;
  v.emit_unknown = _tav_stub_invalid_op;
  v.emit_object = _tav_stub_invalid_op;
  v.emit_archive = _tav_archive_emit;
  v.emit_core = _tav_stub_invalid_op;

  v.on_close = _tav_archive_on_close;
  v.drop_cached_data = _tav_stub_true;
  v.on_new_section = _tav_generic_on_new_section;
  v.read_section_bytes = _tav_generic_read_section_bytes;
  v.read_section_window = _tav_generic_get_section_contents_in_window;

  v.copy_file_private = _tav_stub_true;
  v.merge_file_private = _tav_stub_true;
  v.init_section_private = _tav_stub_true;
  v.copy_section_private = _tav_stub_true;
  v.copy_symbol_private = _tav_stub_true;
  v.copy_header_private = _tav_stub_true;
  v.store_private_flags = _tav_stub_true;
  v.print_file_private = _tav_stub_true;

  v.core_command = _tav_stub_invalid_op;
  v.core_signal = _tav_stub_invalid_op;
  v.core_matches_program = _tav_stub_invalid_op;
  v.core_process_id = _tav_stub_invalid_op;

  v.load_archive_index = _tav_stub_invalid_op;
  v.load_long_name_table = _tav_stub_invalid_op;
  v.build_long_name_table = _tav_stub_invalid_op;
  v.shorten_member_name = _tav_stub_invalid_op;
  v.store_archive_index = _tav_stub_invalid_op;
  v.parse_member_header = _tav_stub_invalid_op;
  v.store_member_header = _tav_stub_invalid_op;
  v.next_member = _tav_stub_invalid_op;
  v.member_at_index = _tav_stub_invalid_op;
  v.member_stat = _tav_archive_member_stat;
  v.refresh_index_stamp = _tav_stub_true;

  // These slots return signed sizes and counts, so their failure filler is the one giving minus
  // one; zero would read as an empty table.
  v.symbol_table_space = _tav_stub_invalid_op_minus1;
  v.read_symbol_table = _tav_stub_invalid_op_minus1;
  v.new_symbol_record = _tav_generic_new_symbol_record;
  v.show_symbol = _tav_stub_invalid_op;
  v.symbol_summary = _tav_generic_symbol_summary;
  v.symbol_version_text = _tav_stub_invalid_op;
  v.is_temporary_label = _tav_generic_is_temporary_label;
  v.is_reserved_symbol = _tav_stub_false;
  v.symbol_line_info = _tav_stub_invalid_op;
  v.nearest_source_line = _tav_stub_invalid_op;
  v.source_line_of_symbol = _tav_stub_invalid_op;
  v.inline_caller_info = _tav_stub_invalid_op;
  v.new_debug_symbol = _tav_stub_invalid_op;
  v.load_compact_symbols = _tav_generic_load_compact_symbols;
  v.expand_compact_symbol = _tav_generic_expand_compact_symbol;

  // A format without relocations still answers both questions successfully, with room for one
  // pointer and then an empty table, so callers need no special case for it.
  v.reloc_table_space = _tav_no_relocs_table_space;
  v.read_reloc_table = _tav_no_relocs_read_table;
  v.assign_reloc_table = _tav_stub_nothing;
  v.recipe_by_code = _tav_stub_invalid_op;
  v.recipe_by_name = _tav_stub_invalid_op;
  v.select_machine = _tav_stub_invalid_op;
  v.write_section_bytes = _tav_stub_invalid_op;
  v.headers_size = _tav_stub_invalid_op;
  v.relocated_section_bytes = _tav_stub_invalid_op;
  v.relax_one_section = _tav_stub_invalid_op;

  // Linking defaults to the generic linker, yet relocated_section_bytes above stays an invalid
  // operation. A format that is to be linked must also take generic_relocs or supply that slot
  // itself.
  v.create_link_table = _tav_generic_create_link_table;
  v.link_enter_symbols = _tav_generic_link_enter_symbols;
  v.link_symbols_only = _tav_generic_link_symbols_only;
  v.copy_link_symbol_attrs = _tav_stub_nothing;
  v.run_final_link = _tav_generic_run_final_link;
  v.may_split_section = _tav_stub_false;
  v.link_scan_relocs = _tav_stub_true;
  v.sweep_unused_sections = _tav_stub_true;
  v.match_section_flags = _tav_stub_invalid_op;
  v.join_mergeable_sections = _tav_stub_true;
  v.is_group_member = _tav_stub_false;
  v.drop_section_group = _tav_stub_true;
  v.check_duplicate_section = _tav_generic_check_duplicate_section;
  v.allocate_common_symbol = _tav_generic_allocate_common_symbol;
  v.link_localize_symbol = _tav_stub_nothing;
  v.provide_start_stop = _tav_generic_provide_start_stop;

  v.dyn_symbol_table_space = _tav_stub_invalid_op_minus1;
  v.read_dyn_symbol_table = _tav_stub_false;
  v.make_synthetic_symbols = _tav_stub_invalid_op_minus1;
  v.dyn_reloc_table_space = _tav_stub_invalid_op_minus1;
  v.read_dyn_reloc_table = _tav_stub_invalid_op_minus1;
  return v;
}

// The formats whose objects live in archives with a map and long names.
constexpr void archive_slots(target_vector& v) {
  // prepare_archive, emit_archive, on_close and member_stat are not set here because base_vector
  // already fills them with archive functions.
  v.probe_archive = _tav_archive_probe;
  v.load_archive_index = _tav_archive_load_index;
  v.load_long_name_table = _tav_archive_load_long_name_table;
  v.build_long_name_table = _tav_archive_build_long_name_table;
  v.shorten_member_name = _tav_archive_shorten_member_name;
  v.store_archive_index = _tav_archive_store_index;
  v.parse_member_header = _tav_archive_parse_member_header;
  v.store_member_header = _tav_archive_store_member_header;
  v.next_member = _tav_archive_next_member;
  v.member_at_index = _tav_archive_member_at_index;
}

// Chooses between the 32-bit and 64-bit functions while the vector is being built, so the finished
// vector holds plain pointers and tests nothing at run time.
enum class elf_class_bits { elf32, elf64 };

// Symbols and relocations of the ELF vectors, static and dynamic.
constexpr void elf_symbol_and_reloc_slots(target_vector& v) {
  // These functions serve both classes, unlike the probe and core slots in elf_vector. mips_vector
  // later replaces is_temporary_label for 32-bit vectors and dyn_reloc_table_space for 64-bit
  // ones.
  v.copy_symbol_private = _tav_elf_copy_symbol_private;
  v.symbol_table_space = _tav_elf_symtab_bound;
  v.read_symbol_table = _tav_elf_read_symtab;
  v.show_symbol = _tav_elf_describe_symbol;
  v.symbol_version_text = _tav_elf_symbol_version_text;
  v.is_temporary_label = _tav_elf_local_label_test;
  v.symbol_line_info = _tav_elf_get_lineno;
  v.reloc_table_space = _tav_elf_reloc_bound;
  v.read_reloc_table = _tav_elf_read_section_relocs;
  v.dyn_symbol_table_space = _tav_elf_dynsymtab_bound;
  v.read_dyn_symbol_table = _tav_elf_read_dynsymtab;
  v.dyn_reloc_table_space = _tav_elf_dynreloc_bound;
  v.read_dyn_reloc_table = _tav_elf_read_dynrelocs;
}

constexpr target_vector elf_vector(const char* name, tav_byte_order order, uint8_t rank,
                                   const target_vector* twin, elf_backend_hooks* backend,
                                   elf_class_bits bits) {
  // An ar header has 16 bytes for a member name. The "/" that ends a name takes one of them, which
  // leaves 15; the text formats pass a space and 16 and can fill the whole field.
  target_vector v = base_vector({name, tav_flavour_elf, order, elf_file_flags, elf_section_flags,
                                 '/', 15, rank, twin});
  const bool wide = bits == elf_class_bits::elf64;
  // Code that has just a file reaches the ELF class through this pointer, as elf_class_of does
  // with class_sizes. So `backend` and `bits` must describe the same class, or the probes and the
  // size queries would disagree.
  v.format_data = backend;
  v.probe_object = wide ? _tav_elf64_recognise_object : _tav_elf32_recognise_object;
  v.probe_core = wide ? _tav_elf64_recognise_core : _tav_elf32_recognise_core;
  v.prepare_object = _tav_elf_generic_make_object;
  v.prepare_core = _tav_elf_make_core_object;
  v.on_new_section = _tav_elf_init_new_section;
  v.init_section_private = _tav_elf_init_section_private;
  v.copy_section_private = _tav_elf_copy_section_private;
  v.core_command = wide ? _tav_elf64_core_command : _tav_elf32_core_command;
  v.core_signal = wide ? _tav_elf64_core_signal : _tav_elf32_core_signal;
  v.core_matches_program = wide ? _tav_elf64_core_fits_program : _tav_elf32_core_fits_program;
  v.core_process_id = wide ? _tav_elf64_core_pid : _tav_elf32_core_pid;
  v.drop_cached_data = _tav_generic_drop_cached_data;
  v.emit_object = _tav_elf_write_object;
  v.emit_core = _tav_elf_write_core;
  // Takes the place of _tav_archive_on_close, so the ELF close function also has to serve archives
  // opened with this vector. mips_vector replaces it once more.
  v.on_close = _tav_elf_close_file;
  v.nearest_source_line = _tav_elf_nearest_line;
  v.source_line_of_symbol = _tav_elf_line_of;
  v.inline_caller_info = _tav_elf_inline_caller;
  v.copy_file_private = _tav_elf_copy_file_private;
  v.copy_header_private = _tav_elf_copy_header_private;
  v.print_file_private = _tav_elf_print_private;
  v.new_symbol_record = _tav_elf_new_symbol;
  v.assign_reloc_table = _tav_generic_assign_reloc_table;
  v.recipe_by_code = _tav_default_recipe_by_code;
  v.select_machine = _tav_elf_set_machine;
  v.write_section_bytes = _tav_elf_set_section_contents;
  v.headers_size = _tav_elf_header_bytes;
  v.relax_one_section = _tav_generic_relax_one_section;
  v.is_group_member = _tav_elf_is_group_member;
  v.make_synthetic_symbols = _tav_elf_plt_synthetic_symbols;
  v.sweep_unused_sections = elf_link_gc_sections;
  // The two layers touch none of the slots set above, so their position here is free. Changes made
  // by callers must come after elf_vector returns.
  archive_slots(v);
  elf_symbol_and_reloc_slots(v);
  return v;
}

constexpr auto elf32 = elf_class_bits::elf32;
constexpr auto elf64 = elf_class_bits::elf64;

// The generic ELF vectors: inputs enter the ELF linker's symbol input once
// they are known to carry no relocations; outputs link through the core's
// generic link table and final link, which takes the inputs' contents
// through the core's relocated-contents path.
constexpr target_vector generic_elf_vector(const char* name, tav_byte_order order,
                                           const target_vector* twin, elf_backend_hooks* backend,
                                           elf_class_bits bits) {
  // Rank 2 keeps the generic vectors apart from the MIPS ones, which carry 1 or 0, for the case
  // where both accept the same ELF file.
  target_vector v = elf_vector(name, order, 2, twin, backend, bits);
  v.link_enter_symbols =
      bits == elf64 ? _tav_elf64_generic_add_symbols : _tav_elf32_generic_add_symbols;
  // elf_vector leaves this slot an invalid operation, and the generic final link needs it to
  // obtain section contents.
  v.relocated_section_bytes = _tav_generic_relocated_section_bytes;
  return v;
}

// The ELF linker's slots of the vectors whose links it runs.
constexpr void elf_linker_slots(target_vector& v) {
  // These slots belong with create_link_table and run_final_link, which are left alone here.
  // mips_vector sets both to MIPS functions; a vector that took these slots but kept the generic
  // pair would mix two linkers in one link.
  v.link_enter_symbols = elf_link_add_object_symbols;
  v.copy_link_symbol_attrs = elf_link_merge_symbol_attrs_vec;
  v.link_scan_relocs = elf_link_scan_all_relocs;
  v.match_section_flags = elf_link_section_flag_lookup;
  v.join_mergeable_sections = elf_link_merge_sections;
  v.check_duplicate_section = elf_link_check_duplicate_section;
  v.link_localize_symbol = elf_link_hide_symbol_vec;
  v.provide_start_stop = elf_link_define_start_stop;
}

// The MIPS slots of a MIPS ELF vector of either class.
constexpr target_vector mips_vector(const char* name, tav_byte_order order, uint8_t rank,
                                    const target_vector* twin, elf_backend_hooks* backend,
                                    elf_class_bits bits) {
  // The complete ELF vector comes first, and the lines below overwrite parts of it. An assignment
  // that has to survive cannot be moved into a step that runs before this one.
  target_vector v = elf_vector(name, order, rank, twin, backend, bits);
  v.prepare_object = _tav_mips_elf_alloc_file_data;
  v.on_new_section = _tav_mips_elf_attach_section_data;
  // VxWorks is told apart by the address of its back end, not by the vector's name, so both of its
  // byte orders get the VxWorks link table.
  v.create_link_table = backend == &elf32_vxworks_mips_backend
                            ? _tav_mips_elf_vxworks_make_link_table
                            : _tav_mips_elf_make_link_table;
  v.run_final_link = _tav_mips_elf_final_link;
  v.nearest_source_line = _tav_mips_elf_lookup_source_line;
  v.inline_caller_info = _tav_mips_elf_lookup_inliner;
  v.on_close = _tav_mips_elf_close_file;
  v.merge_file_private = _tav_mips_elf_combine_input_flags;
  v.store_private_flags = _tav_mips_elf_store_eflags;
  v.print_file_private = _tav_mips_elf_dump_private_flags;
  v.is_reserved_symbol = _tav_mips_elf_special_sym_by_name;
  v.write_section_bytes = _tav_mips_elf_put_section_contents;
  v.relocated_section_bytes = _tav_elf_mips_get_relocated_section_contents;
  elf_linker_slots(v);
  // Here the classes part. A 64-bit vector keeps the ELF label test, the generic relaxation and
  // the ELF PLT symbols that elf_vector gave it; a 32-bit one keeps the ELF bound for dynamic
  // relocations.
  if (bits == elf64) {
    v.recipe_by_code = mips_elf64_howto_by_code;
    v.recipe_by_name = mips_elf64_howto_by_name;
    v.dyn_reloc_table_space = mips_elf64_dynrel_bound;
  } else {
    v.is_temporary_label = mips_elf32_local_label_test;
    v.relax_one_section = _tav_mips_elf_shrink_micromips_code;
    // VxWorks keeps the generic ELF symbols.
    if (backend != &elf32_vxworks_mips_backend)
      v.make_synthetic_symbols = _tav_mips_elf_synth_plt_symbols;
    v.recipe_by_code = mips_elf32_howto_by_code;
    v.recipe_by_name = mips_elf32_howto_by_name;
  }
  return v;
}

// The relocation fillers of the formats that link through the generic
// final link.
constexpr void generic_relocs(target_vector& v) {
  // text_vector and the plugin vector take these. Verilog receives them through text_vector and
  // has to undo them.
  v.relocated_section_bytes = _tav_generic_relocated_section_bytes;
  v.relax_one_section = _tav_generic_relax_one_section;
  v.match_section_flags = _tav_generic_match_section_flags;
}

// The text and raw formats keep no archive index and no long member names.
constexpr target_vector text_vector(const char* name, tav_flavour family, uint32_t file_flags,
                                    uint32_t section_flags) {
  // The unknown byte order selects the big-endian accessors. Rank 0 and the null twin are starting
  // values; make_binary_vector changes the rank afterwards.
  target_vector v = base_vector(
      {name, family, tav_order_unknown, file_flags, section_flags, ' ', 16, 0, nullptr});
  // The true fillers let an archive writer carry on as if the long-name table and the index had
  // been handled, though nothing is stored. Refreshing the index stamp is refused instead, as
  // there is no index to refresh.
  v.build_long_name_table = _tav_stub_true;
  v.shorten_member_name = _tav_stub_nothing;
  v.store_archive_index = _tav_stub_true;
  v.refresh_index_stamp = _tav_stub_invalid_op;
  generic_relocs(v);
  return v;
}

// No symbols and no listing for the formats that carry only data.
constexpr void no_symbols(target_vector& v) {
  // symbol_table_space is not set here because the two callers differ: verilog uses the minus-one
  // filler, ihex the false one. A further caller must choose for itself.
  v.read_symbol_table = _tav_stub_false;
  v.show_symbol = _tav_stub_nothing;
  v.symbol_summary = _tav_stub_nothing;
  v.is_temporary_label = _tav_stub_false;
  v.load_compact_symbols = _tav_stub_invalid_op_minus1;
  v.expand_compact_symbol = _tav_stub_invalid_op;
}

constexpr target_vector make_plugin_vector() {
  target_vector v = base_vector({"plugin", tav_flavour_unknown, tav_order_little, 0x1ff, 0x177,
                                 '/', 15, 255, nullptr});
  v.probe_object = _tav_plugin_probe_object;
  // Each use of this template has its own number and so is a separate function. Keep the numbers
  // distinct when adding a slot, so that a call that does arrive can be traced to one slot.
  v.copy_file_private = _tav_plugin_unreachable_slot<402>;
  v.copy_section_private = _tav_plugin_unreachable_slot<415>;
  v.copy_symbol_private = _tav_plugin_unreachable_slot<428>;
  v.print_file_private = _tav_plugin_unreachable_slot<435>;
  v.core_command = _tav_plugin_unreachable_slot<442>;
  v.core_signal = _tav_plugin_unreachable_slot<449>;
  v.core_matches_program = _tav_generic_core_matches_program;
  v.core_process_id = _tav_plugin_unreachable_slot<456>;
  v.symbol_table_space = _tav_plugin_symbol_table_space;
  v.read_symbol_table = _tav_plugin_read_symbol_table;
  v.new_symbol_record = _tav_plugin_new_symbol_record;
  v.show_symbol = _tav_plugin_unreachable_slot<545>;
  v.is_temporary_label = _tav_stub_false;
  v.select_machine = tav_assign_arch_and_machine;
  v.write_section_bytes = _tav_generic_write_section_bytes;
  v.headers_size = _tav_plugin_unreachable_slot<572>;
  generic_relocs(v);
  archive_slots(v);
  return v;
}

constexpr target_vector make_srec_vector(const char* name, bool with_symbols) {
  target_vector v = text_vector(name, tav_flavour_srec, text_file_flags, text_section_flags);
  // The flag changes just the probe and the writer. Section contents, symbols and header size go
  // through the same srec functions in both vectors, so a change to one of those affects both
  // formats.
  v.probe_object = with_symbols ? symbolsrec_probe_object : srec_probe_object;
  v.prepare_object = srec_prepare_object;
  v.emit_object = with_symbols ? symbolsrec_emit_object : srec_emit_object;
  v.read_section_bytes = srec_read_section_bytes;
  v.symbol_table_space = srec_symbol_table_space;
  v.read_symbol_table = srec_read_symbol_table;
  v.show_symbol = srec_show_symbol;
  v.select_machine = srec_select_machine;
  v.write_section_bytes = srec_write_section_bytes;
  v.headers_size = srec_headers_size;
  return v;
}

constexpr target_vector make_verilog_vector() {
  target_vector v = text_vector("verilog", tav_flavour_verilog, text_file_flags, text_section_flags);
  // No probe is assigned, so the wrong-format filler from base_vector stays and no input is
  // recognised as verilog. The format has to be asked for by name and serves for output.
  v.prepare_object = verilog_prepare_object;
  v.prepare_archive = _tav_stub_invalid_op;
  v.emit_object = verilog_emit_object;
  v.emit_archive = _tav_stub_invalid_op;
  v.symbol_table_space = _tav_stub_invalid_op_minus1;
  no_symbols(v);
  v.select_machine = verilog_select_machine;
  v.write_section_bytes = verilog_write_section_bytes;
  // It cannot take part in a link: the link table cannot be made.
  v.headers_size = _tav_stub_false;
  v.link_symbols_only = _tav_stub_nothing;
  v.copy_link_symbol_attrs = _tav_stub_nothing;
  v.link_localize_symbol = _tav_stub_nothing;
  v.link_scan_relocs = _tav_stub_true;
  // text_vector has already put generic functions into this slot, relax_one_section and
  // match_section_flags, so dropping these assignments would bring them back instead of leaving
  // the slots invalid.
  v.relocated_section_bytes = _tav_stub_invalid_op;
  v.relax_one_section = _tav_stub_invalid_op;
  v.create_link_table = _tav_stub_invalid_op;
  v.link_enter_symbols = _tav_stub_invalid_op;
  v.run_final_link = _tav_stub_invalid_op;
  v.may_split_section = _tav_stub_invalid_op;
  v.sweep_unused_sections = _tav_stub_invalid_op;
  v.match_section_flags = _tav_stub_invalid_op;
  v.join_mergeable_sections = _tav_stub_invalid_op;
  v.is_group_member = _tav_stub_invalid_op;
  v.drop_section_group = _tav_stub_invalid_op;
  v.check_duplicate_section = _tav_stub_invalid_op;
  v.allocate_common_symbol = _tav_stub_invalid_op;
  v.provide_start_stop = _tav_stub_invalid_op;
  return v;
}

constexpr target_vector make_tekhex_vector() {
  target_vector v = text_vector("tekhex", tav_flavour_tekhex, text_file_flags, text_section_flags);
  v.probe_object = tekhex_probe_object;
  v.prepare_object = tekhex_prepare_object;
  v.emit_object = tekhex_write_object_contents;
  v.read_section_bytes = tekhex_read_section_bytes;
  v.symbol_table_space = tekhex_symbol_table_space;
  v.read_symbol_table = tekhex_read_symbol_table;
  // The other text and raw formats keep the generic allocator. Symbols for a file must therefore
  // be made through this slot, not by calling the generic function directly.
  v.new_symbol_record = tekhex_new_symbol_record;
  v.show_symbol = tekhex_show_symbol;
  v.select_machine = tekhex_select_machine;
  v.write_section_bytes = tekhex_write_section_bytes;
  v.headers_size = tekhex_headers_size;
  return v;
}

constexpr target_vector make_binary_vector() {
  target_vector v = text_vector("binary", tav_flavour_unknown, 0x2, 0x17b);
  // Must follow text_vector, which sets the rank to 0. The value is the largest the 8-bit field
  // can hold, and the plugin vector shares it.
  v.match_rank = 255;
  v.probe_object = binary_probe_object;
  v.prepare_object = binary_prepare_object;
  v.prepare_archive = _tav_stub_invalid_op;
  // Emitting the object reports success without doing any work, so the contents must already have
  // gone out through binary_write_section_bytes.
  v.emit_object = _tav_stub_true;
  v.emit_archive = _tav_stub_invalid_op;
  v.read_section_bytes = binary_read_section_bytes;
  v.symbol_table_space = binary_symbol_table_space;
  v.read_symbol_table = binary_read_symbol_table;
  v.show_symbol = _tav_stub_nothing;
  v.select_machine = tav_assign_arch_and_machine;
  v.write_section_bytes = binary_write_section_bytes;
  v.headers_size = binary_headers_size;
  return v;
}

constexpr target_vector make_ihex_vector() {
  // A file mask of 0 admits no file flag at all, and the section mask is a strict subset of
  // text_section_flags.
  target_vector v = text_vector("ihex", tav_flavour_ihex, 0, 0x103);
  v.probe_object = ihex_probe_object;
  v.prepare_object = ihex_prepare_object;
  v.emit_object = ihex_emit_object;
  v.read_section_bytes = ihex_read_section_bytes;
  // Set apart from no_symbols because ihex answers with the false filler, so asking for the
  // table's size does not look like a failure as it does for verilog.
  v.symbol_table_space = _tav_stub_false;
  no_symbols(v);
  v.select_machine = ihex_select_machine;
  v.write_section_bytes = ihex_write_section_bytes;
  v.headers_size = ihex_headers_size;
  return v;
}

}  // namespace

// Each vector takes the address of its twin before the twin is defined; an address is a constant,
// so both can still be built at compile time. constinit turns any need for run-time work into a
// compile error. Without it, initialisers in other units might run first and see vectors that are
// still zero.
constinit const target_vector elf32_littlemips_vec = mips_vector(
    "elf32-littlemips", tav_order_little, 1, &elf32_bigmips_vec, &elf32_mips_backend, elf32);
constinit const target_vector elf32_bigmips_vec = mips_vector(
    "elf32-bigmips", tav_order_big, 1, &elf32_littlemips_vec, &elf32_mips_backend, elf32);
constinit const target_vector elf64_bigmips_vec = mips_vector(
    "elf64-bigmips", tav_order_big, 1, &elf64_littlemips_vec, &elf64_mips_backend, elf64);
constinit const target_vector elf64_littlemips_vec = mips_vector(
    "elf64-littlemips", tav_order_little, 1, &elf64_bigmips_vec, &elf64_mips_backend, elf64);
// Both byte orders share one back end, so byte order has to be read from the vector and not from
// the back end.
constinit const target_vector elf64_little_vec = generic_elf_vector(
    "elf64-little", tav_order_little, &elf64_big_vec, &elf64_generic_backend, elf64);
constinit const target_vector elf64_big_vec = generic_elf_vector(
    "elf64-big", tav_order_big, &elf64_little_vec, &elf64_generic_backend, elf64);
constinit const target_vector elf32_little_vec = generic_elf_vector(
    "elf32-little", tav_order_little, &elf32_big_vec, &elf32_generic_backend, elf32);
constinit const target_vector elf32_big_vec = generic_elf_vector(
    "elf32-big", tav_order_big, &elf32_little_vec, &elf32_generic_backend, elf32);

// The MIPS variants that no name selects and no recognition tries.
constinit const target_vector elf32_tradlittlemips_vec =
    mips_vector("elf32-tradlittlemips", tav_order_little, 1, &elf32_tradbigmips_vec,
                &elf32_trad_mips_backend, elf32);
// These variants are in neither tav_target_list nor alias_table. Code reaches them by naming the
// object or through a twin pointer, and each pair's ring stays closed, so walking a listed
// vector's family does not arrive here.
constinit const target_vector elf32_tradbigmips_vec =
    mips_vector("elf32-tradbigmips", tav_order_big, 1, &elf32_tradlittlemips_vec,
                &elf32_trad_mips_backend, elf32);
// The FreeBSD pairs differ from the plain "trad" pairs in name, twin, back end and rank, which is
// 0 instead of 1; their slots are the same.
constinit const target_vector elf32_tradlittlemips_freebsd_vec =
    mips_vector("elf32-tradlittlemips-freebsd", tav_order_little, 0, &elf32_tradbigmips_freebsd_vec,
                &elf32_fbsd_mips_backend, elf32);
constinit const target_vector elf32_tradbigmips_freebsd_vec =
    mips_vector("elf32-tradbigmips-freebsd", tav_order_big, 0, &elf32_tradlittlemips_freebsd_vec,
                &elf32_fbsd_mips_backend, elf32);
// Passing this back end is what makes mips_vector pick the VxWorks link table and keep the ELF
// synthetic symbols.
constinit const target_vector elf32_littlemips_vxworks_vec =
    mips_vector("elf32-littlemips-vxworks", tav_order_little, 1, &elf32_bigmips_vxworks_vec,
                &elf32_vxworks_mips_backend, elf32);
constinit const target_vector elf32_bigmips_vxworks_vec =
    mips_vector("elf32-bigmips-vxworks", tav_order_big, 1, &elf32_littlemips_vxworks_vec,
                &elf32_vxworks_mips_backend, elf32);
constinit const target_vector elf64_tradlittlemips_vec =
    mips_vector("elf64-tradlittlemips", tav_order_little, 1, &elf64_tradbigmips_vec,
                &elf64_trad_mips_backend, elf64);
constinit const target_vector elf64_tradbigmips_vec =
    mips_vector("elf64-tradbigmips", tav_order_big, 1, &elf64_tradlittlemips_vec,
                &elf64_trad_mips_backend, elf64);
constinit const target_vector elf64_tradlittlemips_freebsd_vec =
    mips_vector("elf64-tradlittlemips-freebsd", tav_order_little, 0, &elf64_tradbigmips_freebsd_vec,
                &elf64_fbsd_mips_backend, elf64);
constinit const target_vector elf64_tradbigmips_freebsd_vec =
    mips_vector("elf64-tradbigmips-freebsd", tav_order_big, 0, &elf64_tradlittlemips_freebsd_vec,
                &elf64_fbsd_mips_backend, elf64);

constinit const target_vector plugin_vec = make_plugin_vector();
constinit const target_vector srec_vec = make_srec_vector("srec", false);
constinit const target_vector symbolsrec_vec = make_srec_vector("symbolsrec", true);
constinit const target_vector verilog_vec = make_verilog_vector();
constinit const target_vector tekhex_vec = make_tekhex_vector();
constinit const target_vector binary_vec = make_binary_vector();
constinit const target_vector ihex_vec = make_ihex_vector();

// Fifteen vectors and a closing null. The array is sized from tav_target_count, so an entry too
// many fails to compile, but a count raised without a new entry would put a null inside the range
// that the loops below dereference. The order matters to tav_first_target_matching, which returns
// the first hit.
const target_vector* const tav_target_list[tav_target_count + 1] = {
    &elf32_littlemips_vec, &elf32_bigmips_vec, &elf64_bigmips_vec, &elf64_littlemips_vec,
    &elf64_little_vec,     &elf64_big_vec,     &elf32_little_vec,  &elf32_big_vec,
    &plugin_vec,           &srec_vec,          &symbolsrec_vec,    &verilog_vec,
    &tekhex_vec,           &binary_vec,        &ihex_vec,          nullptr,
};

// Room for the terminating null pointer alone, which is 8 bytes on a 64-bit host.
// _tav_no_relocs_read_table writes exactly that one element.
int64_t _tav_no_relocs_table_space(tav_file*, tav_sect*) { return sizeof(tav_reloc_entry*); }

int64_t _tav_no_relocs_read_table(tav_file*, tav_sect*, tav_reloc_entry** array, tav_sym**) {
  // Written even though the count is 0, for callers that walk to the null instead of counting.
  // `array` must therefore have room for one pointer.
  array[0] = nullptr;
  return 0;
}

// Walks the ring of twins once. Starting at elf32_littlemips_vec, the first call gives
// elf32_bigmips_vec; passing that as `current` leads back to `start` and gives null. A vector
// without a twin gives null at once.
const target_vector* tav_next_in_family(const target_vector* start,
                                        const target_vector* current) {
  const target_vector* next = current->twin;
  return next == start ? nullptr : next;
}

// ---------------------------------------------------------------------------
// Lookup.

namespace {

// Configuration names, tried after the exact names. A row without a vector
// takes the vector of the next row that has one.
struct alias_row {
  // The first matching row wins, so a narrow pattern must stand before a wider one that also
  // covers it, as the "mips*el" rows do.
  const char* pattern;
  const target_vector* vector;
};

// "mipsel-unknown-elf" first matches the third row, which is empty, and takes the little-endian
// vector of the chorus row. "mips-unknown-elf" matches the fifth row and runs on through rtems and
// windiss to the big-endian vector of the "none" row. Inserting a row between an empty one and its
// vector can thus change what the empty one means.
constexpr alias_row alias_table[] = {
    {"mips*-ps2-elf*", &elf32_littlemips_vec}, {"mips*-*-irix5*", &elf32_bigmips_vec},
    {"mips*el-*-elf*", nullptr},               {"mips*-*-chorus*", &elf32_littlemips_vec},
    {"mips*-*-elf*", nullptr},                 {"mips*-*-rtems*", nullptr},
    {"mips*-*-windiss", nullptr},              {"mips*-*-none", &elf32_bigmips_vec},
    {"mips*el-*-openbsd*", &elf32_littlemips_vec}, {"mips*-*-openbsd*", &elf32_bigmips_vec},
};

// The lookup steps over empty rows without checking the table's end, so a closing row without a
// vector would send it past the array.
static_assert(std::end(alias_table)[-1].vector != nullptr, "the last alias needs a vector");

// Shared by the whole process. A change affects later lookups; files that already hold a target
// keep it.
const target_vector* current_default = &elf32_littlemips_vec;

}  // namespace

const target_vector* tav_lookup_target_name(const char* name) {
  if (name != nullptr) {
    // Exact names go first, so a pattern cannot capture the name of a listed vector.
    for (uint32_t i = 0; i < tav_target_count; ++i) {
      if (std::strcmp(tav_target_list[i]->target_name, name) == 0) return tav_target_list[i];
    }
    for (size_t i = 0; i < std::size(alias_table); ++i) {
      // Zero means a match, as with fnmatch. The inner loop then advances the same index, which is
      // harmless because the function returns straight after it.
      if (shell_pattern_match(alias_table[i].pattern, name, 0) != 0) continue;
      while (alias_table[i].vector == nullptr) ++i;
      return alias_table[i].vector;
    }
  }
  // A null name ends here too and is reported as an unknown target; the fallback to the default
  // belongs to tav_target_by_name.
  tav_set_error(tav_err_unknown_target);
  return nullptr;
}

// Consulted when the caller gives no name. A null result makes tav_target_by_name use the current
// default.
const char* tav_target_from_environment() { return host_getenv("KIVTARGET"); }

// Resolves the name in steps: the argument, then the environment, then the default. The word
// "default" is recognised after the environment has been read, so the variable may hold it too.
// With a null `file` this is a pure lookup.
const target_vector* tav_target_by_name(const char* name, tav_file* file) {
  if (name == nullptr) name = tav_target_from_environment();
  if (name == nullptr || std::strcmp(name, "default") == 0) {
    if (file != nullptr) {
      file->target = current_default;
      // Records that nobody chose this target explicitly; a named request clears the mark below.
      file->target_guessed = 1;
    }
    return current_default;
  }
  // Cleared before the lookup, so after an unknown name the file is no longer marked as guessed
  // although its target is unchanged.
  if (file != nullptr) file->target_guessed = 0;
  const target_vector* found = tav_lookup_target_name(name);
  if (found != nullptr && file != nullptr) file->target = found;
  return found;
}

const target_vector* tav_default_target() { return current_default; }

// Accepts aliases as well as exact names. On failure, a null name included, the old default stays
// and the error comes from tav_lookup_target_name.
bool tav_choose_default_target(const char* name) {
  if (name != nullptr && std::strcmp(current_default->target_name, name) == 0) return true;
  const target_vector* found = tav_lookup_target_name(name);
  if (found == nullptr) return false;
  current_default = found;
  return true;
}

// The caller owns the array but not the strings, which belong to the constant vectors. Null means
// the allocation failed.
const char** tav_all_target_names() {
  auto* names =
      static_cast<const char**>(tav_checked_malloc_array(tav_target_count + 1, sizeof(char*)));
  if (names == nullptr) return nullptr;
  for (uint32_t i = 0; i < tav_target_count; ++i) names[i] = tav_target_list[i]->target_name;
  names[tav_target_count] = nullptr;
  return names;
}

namespace {

// The first printable architecture name that is `key` or ends in ":key".
const char* arch_name_for_key(const char* const* names, std::string_view key) {
  for (; *names != nullptr; ++names) {
    std::string_view name = *names;
    if (name == key) return *names;
    // The size test keeps the index from wrapping below zero. With the key "mips", "x:mips" is
    // accepted and "xmips" is not, since the character before the key must be a colon.
    if (name.size() > key.size() && name.ends_with(key) && name[name.size() - key.size() - 1] == ':')
      return *names;
  }
  return nullptr;
}

// Keys: the target name after its first '-', then that cut at its last '-'
// again and again.
const char* arch_name_for_target(const char* target_name) {
  const char** names = tav_arch_name_list();
  if (names == nullptr) return nullptr;
  std::string_view key = target_name;
  // "elf32-littlemips" becomes "littlemips"; a name without a dash, such as "srec", is used whole.
  if (size_t dash = key.find('-'); dash != std::string_view::npos) key.remove_prefix(dash + 1);
  const char* found = nullptr;
  // Each round tries the key before shortening it: "elf32-a-b" tries "a-b" and then "a". Once no
  // dash is left the loop ends, whether or not something was found.
  while (found == nullptr) {
    found = arch_name_for_key(names, key);
    size_t dash = key.rfind('-');
    if (dash == std::string_view::npos) break;
    key = key.substr(0, dash);
  }
  // Just the array is released; `found` points at one of its strings, not into the array itself.
  std::free(names);
  return found;
}

}  // namespace

// Looks up like tav_target_by_name, so a non-null `file` is changed as well. Each output may be
// null, and none is written when the lookup fails.
const target_vector* tav_target_info(const char* name, tav_file* file, bool* big_endian,
                                     uint8_t* prefix_char, const char** arch_name) {
  const target_vector* v = tav_target_by_name(name, file);
  if (v == nullptr) return nullptr;
  // False covers the unknown order as well as little-endian, so a text format such as srec reports
  // false although its accessors are big-endian.
  if (big_endian != nullptr) *big_endian = v->data_order == tav_order_big;
  if (prefix_char != nullptr) *prefix_char = v->symbol_prefix_char;
  // May store null, when the architecture list cannot be had or holds no name that fits.
  if (arch_name != nullptr) *arch_name = arch_name_for_target(v->target_name);
  return v;
}

// Calls the predicate in list order and stops at the first true, so it may not see every vector.
// `data` is handed through untouched. Null means no vector was accepted, and no error is set here.
const target_vector* tav_first_target_matching(bool (*predicate)(const target_vector*, void*),
                                               void* data) {
  for (uint32_t i = 0; i < tav_target_count; ++i) {
    if (predicate(tav_target_list[i], data)) return tav_target_list[i];
  }
  return nullptr;
}

const char* tav_flavour_name(uint32_t family) {
  // Indexed by the numeric family, so the order must follow the enumerators: 0 gives "unknown file
  // format", 5 "ELF" and 20 "SYM". A new family needs its string at the matching place and a
  // larger array size; a larger size alone would leave a null name.
  static constexpr std::array<const char*, 21> names = {
      "unknown file format", "a.out", "COFF", "ECOFF",   "XCOFF",    "ELF", "Tekhex",
      "Srec",                "Verilog", "Ihex", "SOM",   "OS9K",     "Versados", "MSDOS",
      "Ovax",                "Evax",  "mmo",  "MACH_O", "PEF",      "PEF_XLIB", "SYM"};
  // Tested before the indexing below; 21 is the first value refused.
  if (family >= names.size()) _tav_fatal_internal_error("tav/targets", 1723, "tav_flavour_name");
  return names[family];
}
