// The DWARF 2-5 tag, attribute, form and line-program codes the readers use.
#pragma once

#include <cstdint>

// Tags.
inline constexpr uint32_t dw_tag_entry_point = 0x03;
inline constexpr uint32_t dw_tag_compile_unit = 0x11;
inline constexpr uint32_t dw_tag_inlined_subroutine = 0x1d;
inline constexpr uint32_t dw_tag_subprogram = 0x2e;
inline constexpr uint32_t dw_tag_variable = 0x34;

// Attributes.
inline constexpr uint32_t dw_at_location = 0x02;
inline constexpr uint32_t dw_at_name = 0x03;
inline constexpr uint32_t dw_at_stmt_list = 0x10;
inline constexpr uint32_t dw_at_low_pc = 0x11;
// With an address form this is the first address past the code. From version 4 on it may be a
// constant form instead, and is then a length: a low pc of 0x1000 with a constant 0x20 ends at
// 0x1020.
inline constexpr uint32_t dw_at_high_pc = 0x12;
inline constexpr uint32_t dw_at_language = 0x13;
inline constexpr uint32_t dw_at_comp_dir = 0x1b;
inline constexpr uint32_t dw_at_abstract_origin = 0x31;
inline constexpr uint32_t dw_at_decl_file = 0x3a;
inline constexpr uint32_t dw_at_decl_line = 0x3b;
inline constexpr uint32_t dw_at_external = 0x3f;
inline constexpr uint32_t dw_at_specification = 0x47;
inline constexpr uint32_t dw_at_ranges = 0x55;
inline constexpr uint32_t dw_at_call_file = 0x58;
inline constexpr uint32_t dw_at_call_line = 0x59;
inline constexpr uint32_t dw_at_linkage_name = 0x6e;
inline constexpr uint32_t dw_at_mips_linkage_name = 0x2007;

// Forms.
inline constexpr uint32_t dw_form_addr = 0x01;
inline constexpr uint32_t dw_form_block2 = 0x03;
inline constexpr uint32_t dw_form_block4 = 0x04;
inline constexpr uint32_t dw_form_data2 = 0x05;
inline constexpr uint32_t dw_form_data4 = 0x06;
inline constexpr uint32_t dw_form_data8 = 0x07;
inline constexpr uint32_t dw_form_string = 0x08;
inline constexpr uint32_t dw_form_block = 0x09;
inline constexpr uint32_t dw_form_block1 = 0x0a;
inline constexpr uint32_t dw_form_data1 = 0x0b;
inline constexpr uint32_t dw_form_flag = 0x0c;
inline constexpr uint32_t dw_form_sdata = 0x0d;
inline constexpr uint32_t dw_form_strp = 0x0e;
inline constexpr uint32_t dw_form_udata = 0x0f;
// Counts from the start of the whole section, so it can reach into another unit; the ref1 to
// ref_udata forms below count from the start of their own unit.
inline constexpr uint32_t dw_form_ref_addr = 0x10;
inline constexpr uint32_t dw_form_ref1 = 0x11;
inline constexpr uint32_t dw_form_ref2 = 0x12;
inline constexpr uint32_t dw_form_ref4 = 0x13;
inline constexpr uint32_t dw_form_ref8 = 0x14;
inline constexpr uint32_t dw_form_ref_udata = 0x15;
// The real form code comes first in the entry's own data, as a ULEB128, and has to be read before
// the value can be read or skipped.
inline constexpr uint32_t dw_form_indirect = 0x16;
inline constexpr uint32_t dw_form_sec_offset = 0x17;
inline constexpr uint32_t dw_form_exprloc = 0x18;
// Takes no bytes in the entry; being listed in the abbreviation is what makes it true.
inline constexpr uint32_t dw_form_flag_present = 0x19;
inline constexpr uint32_t dw_form_ref_sig8 = 0x20;
// The value is stored in the abbreviation, so reading it must not advance through the entry's
// data.
inline constexpr uint32_t dw_form_implicit_const = 0x21;
inline constexpr uint32_t dw_form_line_strp = 0x1f;
inline constexpr uint32_t dw_form_kiv_ref_alt = 0x1f20;
inline constexpr uint32_t dw_form_kiv_strp_alt = 0x1f21;

// Location operations.
inline constexpr uint8_t dw_op_addr = 0x03;

// Unit types (version 5).
inline constexpr uint8_t dw_ut_type = 0x02;

// Line-program opcodes.
inline constexpr uint8_t dw_lns_extended_op = 0;
inline constexpr uint8_t dw_lns_copy = 1;
inline constexpr uint8_t dw_lns_advance_pc = 2;
inline constexpr uint8_t dw_lns_advance_line = 3;
inline constexpr uint8_t dw_lns_set_file = 4;
inline constexpr uint8_t dw_lns_set_column = 5;
inline constexpr uint8_t dw_lns_negate_stmt = 6;
inline constexpr uint8_t dw_lns_set_basic_block = 7;
// Advances the address as special opcode 255 would, without adding a row. With an opcode base of
// 13 and a line range of 14 that is (255 - 13) / 14 = 17 operation steps.
inline constexpr uint8_t dw_lns_const_add_pc = 8;
// Its operand is a plain 2-byte number, not a ULEB128, and is not scaled by the minimum
// instruction length.
inline constexpr uint8_t dw_lns_fixed_advance_pc = 9;
// The extended codes follow a 0 byte and a length, so they have a numbering of their own: 1 ends a
// sequence here, while a plain 1 is `dw_lns_copy`.
inline constexpr uint8_t dw_lne_end_sequence = 1;
inline constexpr uint8_t dw_lne_set_address = 2;
inline constexpr uint8_t dw_lne_define_file = 3;
inline constexpr uint8_t dw_lne_set_discriminator = 4;
inline constexpr uint8_t dw_lne_hp_source_file_correlation = 0x80;

// Line-table entry formats (version 5).
inline constexpr uint64_t dw_lnct_path = 1;
inline constexpr uint64_t dw_lnct_directory_index = 2;
inline constexpr uint64_t dw_lnct_timestamp = 3;
inline constexpr uint64_t dw_lnct_size = 4;
inline constexpr uint64_t dw_lnct_md5 = 5;
