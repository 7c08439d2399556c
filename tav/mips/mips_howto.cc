#include "tav/mips/mips_howto.h"

#include <strings.h>

#include <array>
#include <initializer_list>

#include "tav/mips/mips_reloc_special.h"
#include "tav/syms.h"
#include "tav/targets.h"

namespace {

constexpr auto G = _tav_mips_elf_apply_generic;
constexpr auto HI = _tav_mips_elf_apply_hi16;
constexpr auto LO = _tav_mips_elf_apply_lo16;
constexpr auto GOT = _tav_mips_elf_apply_got16;
constexpr auto GP16 = mips_elf32_apply_gprel16;
constexpr auto M16GP = mips_elf32_apply_mips16_gprel;
constexpr auto GP32 = mips_elf32_apply_gprel32;
constexpr auto W64 = mips_elf32_reloc64_low_word;
constexpr auto SH6 = mips_elf64_apply_shift6;
constexpr auto GP16_64 = mips_elf64_apply_gprel16;
constexpr auto LIT_64 = mips_elf64_apply_literal;
constexpr auto GP32_64 = mips_elf64_apply_gprel32;
constexpr auto M16GP_64 = mips_elf64_apply_mips16_gprel;
constexpr auto NOOP = mips_elf_vtable_entry_noop;

constexpr tav_overflow_rule none = tav_overflow_none;
constexpr tav_overflow_rule bitf = tav_overflow_bitfield;
constexpr tav_overflow_rule sgn = tav_overflow_signed;
constexpr bool pc = true;
constexpr bool inplace = true;
constexpr uint64_t all_ones = ~uint64_t{0};

constexpr int8_t width_code_of(uint32_t bytes) {
  switch (bytes) {
    case 0: return 3;
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    default: return 4;  // 8
  }
}

constexpr tav_howto row(uint32_t type, const char* name, uint32_t bytes, uint8_t bits,
                        uint8_t shift, uint8_t pos, bool pc_rel, tav_overflow_rule rule,
                        tav_reloc_special_fn fn, bool in_place, uint64_t mask) {
  return {.type_code = type,
          .right_shift = shift,
          .width_code = width_code_of(bytes),
          .bit_count = bits,
          .pc_rel = pc_rel,
          .bit_pos = pos,
          .overflow_rule = rule,
          .special_fn = fn,
          .recipe_name = name,
          .in_place = in_place,
          .src_bits = in_place ? mask : 0,
          .dst_bits = mask,
          .pc_rel_offset = pc_rel};
}

constexpr tav_howto empty_row(uint32_t type) {
  tav_howto r{};
  r.type_code = type;
  return r;
}

constexpr tav_howto not_in_place(tav_howto r) {
  r.in_place = false;
  r.src_bits = 0;
  return r;
}

constexpr tav_howto with_fn(tav_howto r, tav_reloc_special_fn fn) {
  r.special_fn = fn;
  return r;
}

template <size_t N>
constexpr std::array<tav_howto, N> table(uint32_t base, std::initializer_list<tav_howto> rows) {
  std::array<tav_howto, N> t{};
  for (size_t i = 0; i < N; ++i) t[i] = empty_row(base + i);
  for (const tav_howto& r : rows) t[r.type_code - base] = r;
  return t;
}

constexpr auto elf32_main = table<66>(0, {
    row(0, "R_MIPS_NONE", 0, 0, 0, 0, false, none, G, false, 0),
    row(1, "R_MIPS_16", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(2, "R_MIPS_32", 4, 32, 0, 0, false, none, G, inplace, 0xffffffff),
    row(3, "R_MIPS_REL32", 4, 32, 0, 0, false, none, G, inplace, 0xffffffff),
    row(4, "R_MIPS_26", 4, 26, 2, 0, false, none, G, inplace, 0x3ffffff),
    row(5, "R_MIPS_HI16", 4, 16, 16, 0, false, none, HI, inplace, 0xffff),
    row(6, "R_MIPS_LO16", 4, 16, 0, 0, false, none, LO, inplace, 0xffff),
    row(7, "R_MIPS_GPREL16", 4, 16, 0, 0, false, sgn, GP16, inplace, 0xffff),
    row(8, "R_MIPS_LITERAL", 4, 16, 0, 0, false, sgn, GP16, inplace, 0xffff),
    row(9, "R_MIPS_GOT16", 4, 16, 0, 0, false, sgn, GOT, inplace, 0xffff),
    row(10, "R_MIPS_PC16", 4, 16, 2, 0, pc, sgn, G, inplace, 0xffff),
    row(11, "R_MIPS_CALL16", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(12, "R_MIPS_GPREL32", 4, 32, 0, 0, false, none, GP32, inplace, 0xffffffff),
    row(16, "R_MIPS_SHIFT5", 4, 5, 0, 6, false, bitf, G, inplace, 0x7c0),
    row(17, "R_MIPS_SHIFT6", 4, 6, 0, 6, false, bitf, G, inplace, 0x7c4),
    row(18, "R_MIPS_64", 8, 64, 0, 0, false, none, W64, inplace, all_ones),
    row(19, "R_MIPS_GOT_DISP", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(20, "R_MIPS_GOT_PAGE", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(21, "R_MIPS_GOT_OFST", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(22, "R_MIPS_GOT_HI16", 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    row(23, "R_MIPS_GOT_LO16", 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    row(24, "R_MIPS_SUB", 8, 64, 0, 0, false, none, G, inplace, all_ones),
    row(28, "R_MIPS_HIGHER", 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    row(29, "R_MIPS_HIGHEST", 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    row(30, "R_MIPS_CALL_HI16", 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    row(31, "R_MIPS_CALL_LO16", 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    row(32, "R_MIPS_SCN_DISP", 4, 32, 0, 0, false, none, G, inplace, 0xffffffff),
    row(37, "R_MIPS_JALR", 4, 32, 0, 0, false, none, G, false, 0),
    row(38, "R_MIPS_TLS_DTPMOD32", 4, 32, 0, 0, false, none, G, inplace, 0xffffffff),
    row(39, "R_MIPS_TLS_DTPREL32", 4, 32, 0, 0, false, none, G, inplace, 0xffffffff),
    row(42, "R_MIPS_TLS_GD", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(43, "R_MIPS_TLS_LDM", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(44, "R_MIPS_TLS_DTPREL_HI16", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(45, "R_MIPS_TLS_DTPREL_LO16", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(46, "R_MIPS_TLS_GOTTPREL", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(47, "R_MIPS_TLS_TPREL32", 4, 32, 0, 0, false, none, G, inplace, 0xffffffff),
    row(49, "R_MIPS_TLS_TPREL_HI16", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(50, "R_MIPS_TLS_TPREL_LO16", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(51, "R_MIPS_GLOB_DAT", 4, 32, 0, 0, false, none, G, false, 0xffffffff),
    row(60, "R_MIPS_PC21_S2", 4, 21, 2, 0, pc, sgn, G, inplace, 0x1fffff),
    row(61, "R_MIPS_PC26_S2", 4, 26, 2, 0, pc, sgn, G, inplace, 0x3ffffff),
    row(62, "R_MIPS_PC18_S3", 4, 18, 3, 0, pc, sgn, G, inplace, 0x3ffff),
    row(63, "R_MIPS_PC19_S2", 4, 19, 2, 0, pc, sgn, G, inplace, 0x7ffff),
    row(64, "R_MIPS_PCHI16", 4, 16, 16, 0, pc, sgn, G, inplace, 0xffff),
    row(65, "R_MIPS_PCLO16", 4, 16, 0, 0, pc, none, G, inplace, 0xffff),
});

constexpr auto elf32_mips16 = table<14>(100, {
    row(100, "R_MIPS16_26", 4, 26, 2, 0, false, none, G, inplace, 0x3ffffff),
    row(101, "R_MIPS16_GPREL", 4, 16, 0, 0, false, sgn, M16GP, inplace, 0xffff),
    row(102, "R_MIPS16_GOT16", 4, 16, 0, 0, false, none, GOT, inplace, 0xffff),
    row(103, "R_MIPS16_CALL16", 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    row(104, "R_MIPS16_HI16", 4, 16, 16, 0, false, none, HI, inplace, 0xffff),
    row(105, "R_MIPS16_LO16", 4, 16, 0, 0, false, none, LO, inplace, 0xffff),
    row(106, "R_MIPS16_TLS_GD", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(107, "R_MIPS16_TLS_LDM", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(108, "R_MIPS16_TLS_DTPREL_HI16", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(109, "R_MIPS16_TLS_DTPREL_LO16", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(110, "R_MIPS16_TLS_GOTTPREL", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(111, "R_MIPS16_TLS_TPREL_HI16", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(112, "R_MIPS16_TLS_TPREL_LO16", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(113, "R_MIPS16_PC16_S1", 4, 16, 1, 0, pc, sgn, G, inplace, 0xffff),
});

constexpr auto elf32_micromips = table<44>(130, {
    row(133, "R_MICROMIPS_26_S1", 4, 26, 1, 0, false, none, G, inplace, 0x3ffffff),
    row(134, "R_MICROMIPS_HI16", 4, 16, 16, 0, false, none, HI, inplace, 0xffff),
    row(135, "R_MICROMIPS_LO16", 4, 16, 0, 0, false, none, LO, inplace, 0xffff),
    row(136, "R_MICROMIPS_GPREL16", 4, 16, 0, 0, false, sgn, GP16, inplace, 0xffff),
    row(137, "R_MICROMIPS_LITERAL", 4, 16, 0, 0, false, sgn, GP16, inplace, 0xffff),
    row(138, "R_MICROMIPS_GOT16", 4, 16, 0, 0, false, sgn, GOT, inplace, 0xffff),
    row(139, "R_MICROMIPS_PC7_S1", 2, 7, 1, 0, pc, sgn, G, inplace, 0x7f),
    row(140, "R_MICROMIPS_PC10_S1", 2, 10, 1, 0, pc, sgn, G, inplace, 0x3ff),
    row(141, "R_MICROMIPS_PC16_S1", 4, 16, 1, 0, pc, sgn, G, inplace, 0xffff),
    row(142, "R_MICROMIPS_CALL16", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(145, "R_MICROMIPS_GOT_DISP", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(146, "R_MICROMIPS_GOT_PAGE", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(147, "R_MICROMIPS_GOT_OFST", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(148, "R_MICROMIPS_GOT_HI16", 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    row(149, "R_MICROMIPS_GOT_LO16", 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    row(150, "R_MICROMIPS_SUB", 8, 64, 0, 0, false, none, G, inplace, all_ones),
    row(151, "R_MICROMIPS_HIGHER", 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    row(152, "R_MICROMIPS_HIGHEST", 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    row(153, "R_MICROMIPS_CALL_HI16", 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    row(154, "R_MICROMIPS_CALL_LO16", 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    row(155, "R_MICROMIPS_SCN_DISP", 4, 32, 0, 0, false, none, G, inplace, 0xffffffff),
    row(156, "R_MICROMIPS_JALR", 4, 32, 0, 0, false, none, G, false, 0),
    row(157, "R_MICROMIPS_HI0_LO16", 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    row(162, "R_MICROMIPS_TLS_GD", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(163, "R_MICROMIPS_TLS_LDM", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(164, "R_MICROMIPS_TLS_DTPREL_HI16", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(165, "R_MICROMIPS_TLS_DTPREL_LO16", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(166, "R_MICROMIPS_TLS_GOTTPREL", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(169, "R_MICROMIPS_TLS_TPREL_HI16", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(170, "R_MICROMIPS_TLS_TPREL_LO16", 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    row(172, "R_MICROMIPS_GPREL7_S2", 2, 7, 2, 0, false, sgn, GP16, inplace, 0x7f),
    row(173, "R_MICROMIPS_PC23_S2", 4, 23, 2, 0, pc, sgn, G, inplace, 0x7fffff),
});

constexpr tav_howto elf32_eh =
    row(249, "R_MIPS_EH", 4, 32, 0, 0, false, sgn, G, inplace, 0xffffffff);
constexpr tav_howto elf32_jump_slot =
    row(127, "R_MIPS_JUMP_SLOT", 4, 32, 0, 0, false, bitf, G, false, 0);
constexpr tav_howto elf_copy = row(126, "R_MIPS_COPY", 1, 0, 0, 0, false, bitf, G, false, 0);
constexpr tav_howto elf_vtentry =
    row(254, "R_MIPS_KIV_VTENTRY", 4, 0, 0, 0, false, none, NOOP, false, 0);
constexpr tav_howto elf_vtinherit =
    row(253, "R_MIPS_KIV_VTINHERIT", 4, 0, 0, 0, false, none, nullptr, false, 0);
constexpr tav_howto elf_pc32 =
    row(248, "R_MIPS_PC32", 4, 32, 0, 0, pc, sgn, G, inplace, 0xffffffff);
constexpr tav_howto elf_rel16_s2 =
    row(250, "R_MIPS_KIV_REL16_S2", 4, 16, 2, 0, pc, sgn, G, inplace, 0xffff);
constexpr tav_howto elf32_ctor =
    row(18, "R_MIPS_64", 8, 32, 0, 0, false, sgn, W64, inplace, 0xffffffff);

constexpr tav_howto elf64_jump_slot =
    row(127, "R_MIPS_JUMP_SLOT", 8, 64, 0, 0, false, bitf, G, false, 0);
constexpr tav_howto elf64_rel16_s2_rela = not_in_place(elf_rel16_s2);

constexpr std::array<tav_howto, 66> make_main64(bool rela) {
  std::array<tav_howto, 66> t = elf32_main;
  auto set = [&](uint32_t type, tav_howto r) { t[type] = r; };
  set(7, with_fn(t[7], GP16_64));
  set(8, with_fn(t[8], LIT_64));
  set(12, with_fn(t[12], GP32_64));
  set(17, with_fn(t[17], SH6));
  set(18, with_fn(t[18], G));
  set(25, row(25, "R_MIPS_INSERT_A", 4, 32, 0, 0, false, none, G, inplace, 0xffffffff));
  set(26, row(26, "R_MIPS_INSERT_B", 4, 32, 0, 0, false, none, G, inplace, 0xffffffff));
  set(27, row(27, "R_MIPS_DELETE", 4, 32, 0, 0, false, none, G, inplace, 0xffffffff));
  set(33, row(33, "R_MIPS_REL16", 2, 16, 0, 0, false, sgn, G, inplace, 0xffff));
  set(36, row(36, "R_MIPS_RELGOT", 4, 32, 0, 0, false, none, G, inplace, 0xffffffff));
  set(38, empty_row(38));
  set(39, empty_row(39));
  set(47, empty_row(47));
  set(40, row(40, "R_MIPS_TLS_DTPMOD64", 8, 64, 0, 0, false, none, G, inplace, all_ones));
  set(41, row(41, "R_MIPS_TLS_DTPREL64", 8, 64, 0, 0, false, none, G, inplace, all_ones));
  set(48, row(48, "R_MIPS_TLS_TPREL64", 8, 64, 0, 0, false, none, G, inplace, all_ones));
  if (!rela) {
    set(28, empty_row(28));
    set(29, empty_row(29));
    return t;
  }
  for (tav_howto& r : t) r = not_in_place(r);
  t[5].right_shift = 0;
  t[5].special_fn = G;
  t[6].special_fn = G;
  t[9].special_fn = G;
  return t;
}

constexpr std::array<tav_howto, 14> make_mips16_64(bool rela) {
  std::array<tav_howto, 14> t = elf32_mips16;
  t[1].special_fn = M16GP_64;
  if (rela)
    for (tav_howto& r : t) r = not_in_place(r);
  return t;
}

constexpr std::array<tav_howto, 27> make_micromips_64(bool rela) {
  std::array<tav_howto, 27> t{};
  for (size_t i = 0; i < t.size(); ++i)
    t[i] = rela ? not_in_place(elf32_micromips[i]) : elf32_micromips[i];
  if (!rela) {
    t[151 - 130] = empty_row(151);
    t[152 - 130] = empty_row(152);
  }
  return t;
}

constexpr auto elf64_main_rel = make_main64(false);
constexpr auto elf64_main_rela = make_main64(true);
constexpr auto elf64_mips16_rel = make_mips16_64(false);
constexpr auto elf64_mips16_rela = make_mips16_64(true);
constexpr auto elf64_micromips_rel = make_micromips_64(false);
constexpr auto elf64_micromips_rela = make_micromips_64(true);

const tav_howto* named(const tav_howto& r) { return r.recipe_name != nullptr ? &r : nullptr; }

const tav_howto* unsupported(tav_file* file, uint32_t type) {
  _tav_report_error(tav_tr("%pB: unsupported relocation type %#x"), file, type);
  tav_set_error(tav_err_bad_input_value);
  return nullptr;
}

const tav_howto* single_for_type(uint32_t type, bool elf64, bool rela) {
  switch (type) {
    case 126: return &elf_copy;
    case 127: return elf64 ? &elf64_jump_slot : &elf32_jump_slot;
    case 248: return &elf_pc32;
    case 249: return &elf32_eh;
    case 250: return elf64 && rela ? &elf64_rel16_s2_rela : &elf_rel16_s2;
    case 253: return &elf_vtinherit;
    case 254: return &elf_vtentry;
    default: return nullptr;
  }
}

struct code_pair {
  uint32_t code;
  uint32_t index;
};

constexpr code_pair main32_map[] = {
    {TAV_RELOC_NONE, 0}, {TAV_RELOC_16, 1}, {TAV_RELOC_32, 2}, {TAV_RELOC_64, 18},
    {TAV_RELOC_MIPS_JMP, 4}, {TAV_RELOC_HI16_S, 5}, {TAV_RELOC_LO16, 6},
    {TAV_RELOC_GPREL16, 7}, {TAV_RELOC_MIPS_LITERAL, 8}, {TAV_RELOC_MIPS_GOT16, 9},
    {TAV_RELOC_16_PCREL_S2, 10}, {TAV_RELOC_MIPS_CALL16, 11}, {TAV_RELOC_GPREL32, 12},
    {TAV_RELOC_MIPS_GOT_HI16, 22}, {TAV_RELOC_MIPS_GOT_LO16, 23},
    {TAV_RELOC_MIPS_CALL_HI16, 30}, {TAV_RELOC_MIPS_CALL_LO16, 31}, {TAV_RELOC_MIPS_SUB, 24},
    {TAV_RELOC_MIPS_GOT_PAGE, 20}, {TAV_RELOC_MIPS_GOT_OFST, 21},
    {TAV_RELOC_MIPS_GOT_DISP, 19}, {TAV_RELOC_MIPS_JALR, 37},
    {TAV_RELOC_MIPS_TLS_DTPMOD32, 38}, {TAV_RELOC_MIPS_TLS_DTPREL32, 39},
    {TAV_RELOC_MIPS_TLS_DTPMOD64, 40}, {TAV_RELOC_MIPS_TLS_DTPREL64, 41},
    {TAV_RELOC_MIPS_TLS_GD, 42}, {TAV_RELOC_MIPS_TLS_LDM, 43},
    {TAV_RELOC_MIPS_TLS_DTPREL_HI16, 44}, {TAV_RELOC_MIPS_TLS_DTPREL_LO16, 45},
    {TAV_RELOC_MIPS_TLS_GOTTPREL, 46}, {TAV_RELOC_MIPS_TLS_TPREL32, 47},
    {TAV_RELOC_MIPS_TLS_TPREL64, 48}, {TAV_RELOC_MIPS_TLS_TPREL_HI16, 49},
    {TAV_RELOC_MIPS_TLS_TPREL_LO16, 50}, {TAV_RELOC_MIPS_21_PCREL_S2, 60},
    {TAV_RELOC_MIPS_26_PCREL_S2, 61}, {TAV_RELOC_MIPS_18_PCREL_S3, 62},
    {TAV_RELOC_MIPS_19_PCREL_S2, 63}, {TAV_RELOC_HI16_S_PCREL, 64},
    {TAV_RELOC_LO16_PCREL, 65},
};
static_assert(std::size(main32_map) == 41);

constexpr code_pair mips16_map[] = {
    {TAV_RELOC_MIPS16_JMP, 0}, {TAV_RELOC_MIPS16_GPREL, 1}, {TAV_RELOC_MIPS16_GOT16, 2},
    {TAV_RELOC_MIPS16_CALL16, 3}, {TAV_RELOC_MIPS16_HI16_S, 4}, {TAV_RELOC_MIPS16_LO16, 5},
    {TAV_RELOC_MIPS16_TLS_GD, 6}, {TAV_RELOC_MIPS16_TLS_LDM, 7},
    {TAV_RELOC_MIPS16_TLS_DTPREL_HI16, 8}, {TAV_RELOC_MIPS16_TLS_DTPREL_LO16, 9},
    {TAV_RELOC_MIPS16_TLS_GOTTPREL, 10}, {TAV_RELOC_MIPS16_TLS_TPREL_HI16, 11},
    {TAV_RELOC_MIPS16_TLS_TPREL_LO16, 12}, {TAV_RELOC_MIPS16_16_PCREL_S1, 13},
};
static_assert(std::size(mips16_map) == 14);

constexpr code_pair micromips_map[] = {
    {TAV_RELOC_MICROMIPS_JMP, 3}, {TAV_RELOC_MICROMIPS_HI16_S, 4},
    {TAV_RELOC_MICROMIPS_LO16, 5}, {TAV_RELOC_MICROMIPS_GPREL16, 6},
    {TAV_RELOC_MICROMIPS_LITERAL, 7}, {TAV_RELOC_MICROMIPS_GOT16, 8},
    {TAV_RELOC_MICROMIPS_7_PCREL_S1, 9}, {TAV_RELOC_MICROMIPS_10_PCREL_S1, 10},
    {TAV_RELOC_MICROMIPS_16_PCREL_S1, 11}, {TAV_RELOC_MICROMIPS_CALL16, 12},
    {TAV_RELOC_MICROMIPS_GOT_DISP, 15}, {TAV_RELOC_MICROMIPS_GOT_PAGE, 16},
    {TAV_RELOC_MICROMIPS_GOT_OFST, 17}, {TAV_RELOC_MICROMIPS_GOT_HI16, 18},
    {TAV_RELOC_MICROMIPS_GOT_LO16, 19}, {TAV_RELOC_MICROMIPS_SUB, 20},
    {TAV_RELOC_MICROMIPS_HIGHER, 21}, {TAV_RELOC_MICROMIPS_HIGHEST, 22},
    {TAV_RELOC_MICROMIPS_CALL_HI16, 23}, {TAV_RELOC_MICROMIPS_CALL_LO16, 24},
    {TAV_RELOC_MICROMIPS_SCN_DISP, 25}, {TAV_RELOC_MICROMIPS_JALR, 26},
    {TAV_RELOC_MICROMIPS_TLS_GD, 32}, {TAV_RELOC_MICROMIPS_TLS_LDM, 33},
    {TAV_RELOC_MICROMIPS_TLS_DTPREL_HI16, 34}, {TAV_RELOC_MICROMIPS_TLS_DTPREL_LO16, 35},
    {TAV_RELOC_MICROMIPS_TLS_GOTTPREL, 36}, {TAV_RELOC_MICROMIPS_TLS_TPREL_HI16, 39},
    {TAV_RELOC_MICROMIPS_TLS_TPREL_LO16, 40},
};
static_assert(std::size(micromips_map) == 29);
// The 64-bit class maps the first 22 pairs, through R_MICROMIPS_JALR.
constexpr size_t micromips64_pairs = 22;

constexpr code_pair main64_map[] = {
    {TAV_RELOC_NONE, 0}, {TAV_RELOC_16, 1}, {TAV_RELOC_32, 2}, {TAV_RELOC_64, 18},
    {TAV_RELOC_CTOR, 18}, {TAV_RELOC_16_PCREL_S2, 10}, {TAV_RELOC_HI16_S, 5},
    {TAV_RELOC_LO16, 6}, {TAV_RELOC_GPREL16, 7}, {TAV_RELOC_GPREL32, 12},
    {TAV_RELOC_MIPS_JMP, 4}, {TAV_RELOC_MIPS_LITERAL, 8}, {TAV_RELOC_MIPS_GOT16, 9},
    {TAV_RELOC_MIPS_CALL16, 11}, {TAV_RELOC_MIPS_SHIFT5, 16}, {TAV_RELOC_MIPS_SHIFT6, 17},
    {TAV_RELOC_MIPS_GOT_DISP, 19}, {TAV_RELOC_MIPS_GOT_PAGE, 20},
    {TAV_RELOC_MIPS_GOT_OFST, 21}, {TAV_RELOC_MIPS_GOT_HI16, 22},
    {TAV_RELOC_MIPS_GOT_LO16, 23}, {TAV_RELOC_MIPS_SUB, 24}, {TAV_RELOC_MIPS_INSERT_A, 25},
    {TAV_RELOC_MIPS_INSERT_B, 26}, {TAV_RELOC_MIPS_DELETE, 27}, {TAV_RELOC_MIPS_HIGHEST, 29},
    {TAV_RELOC_MIPS_HIGHER, 28}, {TAV_RELOC_MIPS_CALL_HI16, 30},
    {TAV_RELOC_MIPS_CALL_LO16, 31}, {TAV_RELOC_MIPS_SCN_DISP, 32}, {TAV_RELOC_MIPS_REL16, 33},
    {TAV_RELOC_MIPS_RELGOT, 36}, {TAV_RELOC_MIPS_JALR, 37},
    {TAV_RELOC_MIPS_TLS_DTPMOD32, 38}, {TAV_RELOC_MIPS_TLS_DTPREL32, 39},
    {TAV_RELOC_MIPS_TLS_DTPMOD64, 40}, {TAV_RELOC_MIPS_TLS_DTPREL64, 41},
    {TAV_RELOC_MIPS_TLS_GD, 42}, {TAV_RELOC_MIPS_TLS_LDM, 43},
    {TAV_RELOC_MIPS_TLS_DTPREL_HI16, 44}, {TAV_RELOC_MIPS_TLS_DTPREL_LO16, 45},
    {TAV_RELOC_MIPS_TLS_GOTTPREL, 46}, {TAV_RELOC_MIPS_TLS_TPREL32, 47},
    {TAV_RELOC_MIPS_TLS_TPREL64, 48}, {TAV_RELOC_MIPS_TLS_TPREL_HI16, 49},
    {TAV_RELOC_MIPS_TLS_TPREL_LO16, 50}, {TAV_RELOC_MIPS_21_PCREL_S2, 60},
    {TAV_RELOC_MIPS_26_PCREL_S2, 61}, {TAV_RELOC_MIPS_18_PCREL_S3, 62},
    {TAV_RELOC_MIPS_19_PCREL_S2, 63}, {TAV_RELOC_HI16_S_PCREL, 64},
    {TAV_RELOC_LO16_PCREL, 65},
};
static_assert(std::size(main64_map) == 52);

template <size_t N>
const tav_howto* find_code(const code_pair* map, size_t count, uint32_t code,
                           const std::array<tav_howto, N>& rows) {
  for (size_t i = 0; i < count; ++i)
    if (map[i].code == code) return &rows[map[i].index];
  return nullptr;
}

// The singles that both classes map by code; CTOR is the caller's.
const tav_howto* single_for_code(uint32_t code, bool elf64) {
  switch (code) {
    case TAV_RELOC_32_PCREL: return &elf_pc32;
    case TAV_RELOC_MIPS_EH: return &elf32_eh;
    case TAV_RELOC_MIPS_COPY: return &elf_copy;
    case TAV_RELOC_MIPS_JUMP_SLOT: return elf64 ? &elf64_jump_slot : &elf32_jump_slot;
    case TAV_RELOC_VTABLE_INHERIT: return &elf_vtinherit;
    case TAV_RELOC_VTABLE_ENTRY: return &elf_vtentry;
    default: return nullptr;
  }
}

template <size_t N>
const tav_howto* find_name(const std::array<tav_howto, N>& rows, const char* name) {
  for (const tav_howto& r : rows)
    if (r.recipe_name != nullptr && strcasecmp(r.recipe_name, name) == 0) return &r;
  return nullptr;
}

const tav_howto* find_single_name(std::initializer_list<const tav_howto*> rows,
                                  const char* name) {
  for (const tav_howto* r : rows)
    if (strcasecmp(r->recipe_name, name) == 0) return r;
  return nullptr;
}

}  // namespace

const tav_howto* mips_elf32_howto_for_type(tav_file* file, uint32_t type, bool) {
  const tav_howto* r = nullptr;
  if (type < elf32_main.size())
    r = named(elf32_main[type]);
  else if (mips16_reloc_p(type))
    r = named(elf32_mips16[type - 100]);
  else if (micromips_reloc_p(type))
    r = named(elf32_micromips[type - 130]);
  else
    r = single_for_type(type, false, false);
  return r != nullptr ? r : unsupported(file, type);
}

const tav_howto* mips_elf64_howto_for_type(tav_file* file, uint32_t type, bool rela) {
  const tav_howto* r = nullptr;
  if (type < elf64_main_rel.size())
    r = named(rela ? elf64_main_rela[type] : elf64_main_rel[type]);
  else if (mips16_reloc_p(type))
    r = named(rela ? elf64_mips16_rela[type - 100] : elf64_mips16_rel[type - 100]);
  else if (type >= 130 && type < 130 + elf64_micromips_rel.size())
    r = named(rela ? elf64_micromips_rela[type - 130] : elf64_micromips_rel[type - 130]);
  else
    r = single_for_type(type, true, rela);
  return r != nullptr ? r : unsupported(file, type);
}

const tav_howto* mips_elf32_howto_for_code(uint32_t code, uint32_t e_flags) {
  // The 64-bit codes of the main map land on empty 32-bit rows, as asked.
  const tav_howto* r = find_code(main32_map, std::size(main32_map), code, elf32_main);
  if (r == nullptr) r = find_code(mips16_map, std::size(mips16_map), code, elf32_mips16);
  if (r == nullptr)
    r = find_code(micromips_map, std::size(micromips_map), code, elf32_micromips);
  if (r == nullptr) r = single_for_code(code, false);
  if (r == nullptr && code == TAV_RELOC_CTOR)
    r = (e_flags & 0x6000) != 0 ? &elf32_ctor : &elf32_main[2];
  if (r == nullptr) tav_set_error(tav_err_bad_input_value);
  return r;
}

const tav_howto* mips_elf64_howto_by_code(tav_file*, uint32_t code) {
  const tav_howto* r = find_code(main64_map, std::size(main64_map), code, elf64_main_rela);
  if (r == nullptr) r = find_code(mips16_map, std::size(mips16_map), code, elf64_mips16_rela);
  if (r == nullptr)
    r = find_code(micromips_map, micromips64_pairs, code, elf64_micromips_rela);
  if (r == nullptr) r = single_for_code(code, true);
  if (r == nullptr) tav_set_error(tav_err_bad_input_value);
  return r;
}

const tav_howto* mips_elf32_howto_by_name(tav_file*, const char* name) {
  const tav_howto* r = find_name(elf32_main, name);
  if (r == nullptr) r = find_name(elf32_mips16, name);
  if (r == nullptr) r = find_name(elf32_micromips, name);
  if (r == nullptr)
    r = find_single_name({&elf_pc32, &elf_rel16_s2, &elf_vtinherit, &elf_vtentry, &elf_copy,
                          &elf32_jump_slot, &elf32_eh},
                         name);
  return r;
}

const tav_howto* mips_elf64_howto_by_name(tav_file*, const char* name) {
  const tav_howto* r = find_name(elf64_main_rela, name);
  if (r == nullptr) r = find_name(elf64_mips16_rela, name);
  if (r == nullptr) r = find_name(elf64_micromips_rela, name);
  if (r == nullptr)
    r = find_single_name({&elf_vtinherit, &elf_vtentry, &elf_rel16_s2, &elf_pc32, &elf32_eh,
                          &elf_copy, &elf64_jump_slot},
                         name);
  return r;
}

bool mips_elf32_assign_reloc_recipe(tav_file* file, tav_reloc_entry* entry, uint64_t r_info) {
  uint32_t type = r_info & 0xff;
  entry->recipe = mips_elf32_howto_for_type(file, type, false);
  if (entry->recipe == nullptr) return false;
  tav_sym* sym = entry->sym_slot != nullptr ? *entry->sym_slot : nullptr;
  bool gp_relative = type == 7 || type == 8 || type == 101 || type == 136 || type == 137 ||
                     type == 172;
  if (gp_relative && sym != nullptr && (sym->sym_flags & symf_section) != 0)
    entry->addend_value = _tav_fetch_gp_value(file);
  return true;
}

bool mips_elf64_refuse_reloc_info(tav_file* file, uint64_t r_info) {
  unsupported(file, r_info & 0xff);
  return false;
}
