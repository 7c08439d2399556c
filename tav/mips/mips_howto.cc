/*
 * Describes how each MIPS relocation type patches its field, and finds that description by type
 * number, generic code or name. Constant tables hold the main, MIPS16 and microMIPS ranges, and
 * separate rows hold the types outside them. The 64-bit tables are derived from the 32-bit ones at
 * compile time, in a REL form and a RELA form. Lookups try the ranges in turn, then the single
 * rows, and return pointers into this constant data. A slot with no name marks a type that the
 * class doesn't support, which lookups by type turn into an error.
 */
#include "tav/mips/mips_howto.h"

#include <strings.h>

#include <array>
#include <initializer_list>

#include "tav/elf/elf_mips_records.h"
#include "tav/mips/mips_reloc_special.h"
#include "tav/symbol/syms.h"
#include "tav/base/targets.h"

namespace {

// These short names keep a table row on one line. The main and MIPS16 tables of the 64-bit class
// swap some of the 32-bit functions for those with the _64 suffix, and SH6 is used there alone.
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

// The last type belongs to its range, hence the added 1 in each count.
constexpr size_t mips16_rows = mips_reloc_mips16_last - mips_reloc_mips16_first + 1;
constexpr size_t micromips_rows = mips_reloc_micromips_last - mips_reloc_micromips_first + 1;
// The 64-bit class has microMIPS rows up to R_MICROMIPS_JALR only.
constexpr size_t micromips64_rows = R_MICROMIPS_JALR - mips_reloc_micromips_first + 1;

// The codes don't follow the order of the sizes: 4 bytes give 2, 8 bytes give 4 and an empty field
// gives 3. Any size not listed is treated as 8 bytes.
constexpr int8_t width_code_of(uint32_t bytes) {
  switch (bytes) {
    case 0: return 3;
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    default: return 4;  // 8
  }
}

// One mask serves both directions. An in-place row reads its addend through the mask and writes
// the result through it, while other rows read nothing from the section. R_MIPS_26, for example,
// drops 2 low bits of the value and stores 26 bits through 0x3ffffff. A PC-relative row sets both
// PC flags.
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

// A row named by its type's constant.
#define ROW(type, ...) row(type, #type, __VA_ARGS__)

// Keeps the type number but leaves the name null. The number matters because the search by code
// takes a table's base from its first row; the null name is what marks the slot as unsupported.
constexpr tav_howto empty_row(uint32_t type) {
  tav_howto r{};
  r.type_code = type;
  return r;
}

// Makes the RELA form of a row. The addend then comes from the relocation record, so the source
// mask is cleared to keep old section bits out of the sum. The destination mask stays, as the same
// bits are written.
constexpr tav_howto not_in_place(tav_howto r) {
  r.in_place = false;
  r.src_bits = 0;
  return r;
}

constexpr tav_howto with_fn(tav_howto r, tav_reloc_special_fn fn) {
  r.special_fn = fn;
  return r;
}

// Builds a table indexed by type minus `base`. Rows may be listed in any order, and if a type
// appears twice the later row wins. A row outside the range stops the build, because the tables
// are constant expressions.
template <size_t N>
constexpr std::array<tav_howto, N> table(uint32_t base, std::initializer_list<tav_howto> rows) {
  std::array<tav_howto, N> t{};
  // Each slot is given its type first, so the gaps between listed rows hold typed empty rows and
  // not zeroed ones.
  for (size_t i = 0; i < N; ++i) t[i] = empty_row(base + i);
  for (const tav_howto& r : rows) t[r.type_code - base] = r;
  return t;
}

// The base is type 0, so a type number is its own index here. R_MIPS_SHIFT6 has the split mask
// 0x7c4: bits 6 to 10 plus bit 2, where the instruction keeps the sixth bit of the shift amount.
// R_MIPS_PC16 stores a signed 16-bit word count, so it reaches from -0x20000 to 0x1fffc bytes.
// R_MIPS_JALR has an empty mask and changes no bits. Types that exist just for 64-bit files, such
// as R_MIPS_TLS_TPREL64, stay empty.
constexpr auto elf32_main = table<mips_reloc_main_last + 1>(R_MIPS_NONE, {
    ROW(R_MIPS_NONE, 0, 0, 0, 0, false, none, G, false, 0),
    ROW(R_MIPS_16, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MIPS_32, 4, 32, 0, 0, false, none, G, inplace, 0xffffffff),
    ROW(R_MIPS_REL32, 4, 32, 0, 0, false, none, G, inplace, 0xffffffff),
    ROW(R_MIPS_26, 4, 26, 2, 0, false, none, G, inplace, 0x3ffffff),
    ROW(R_MIPS_HI16, 4, 16, 16, 0, false, none, HI, inplace, 0xffff),
    ROW(R_MIPS_LO16, 4, 16, 0, 0, false, none, LO, inplace, 0xffff),
    ROW(R_MIPS_GPREL16, 4, 16, 0, 0, false, sgn, GP16, inplace, 0xffff),
    ROW(R_MIPS_LITERAL, 4, 16, 0, 0, false, sgn, GP16, inplace, 0xffff),
    ROW(R_MIPS_GOT16, 4, 16, 0, 0, false, sgn, GOT, inplace, 0xffff),
    ROW(R_MIPS_PC16, 4, 16, 2, 0, pc, sgn, G, inplace, 0xffff),
    ROW(R_MIPS_CALL16, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MIPS_GPREL32, 4, 32, 0, 0, false, none, GP32, inplace, 0xffffffff),
    ROW(R_MIPS_SHIFT5, 4, 5, 0, 6, false, bitf, G, inplace, 0x7c0),
    ROW(R_MIPS_SHIFT6, 4, 6, 0, 6, false, bitf, G, inplace, 0x7c4),
    ROW(R_MIPS_64, 8, 64, 0, 0, false, none, W64, inplace, all_ones),
    ROW(R_MIPS_GOT_DISP, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MIPS_GOT_PAGE, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MIPS_GOT_OFST, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MIPS_GOT_HI16, 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    ROW(R_MIPS_GOT_LO16, 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    ROW(R_MIPS_SUB, 8, 64, 0, 0, false, none, G, inplace, all_ones),
    ROW(R_MIPS_HIGHER, 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    ROW(R_MIPS_HIGHEST, 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    ROW(R_MIPS_CALL_HI16, 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    ROW(R_MIPS_CALL_LO16, 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    ROW(R_MIPS_SCN_DISP, 4, 32, 0, 0, false, none, G, inplace, 0xffffffff),
    ROW(R_MIPS_JALR, 4, 32, 0, 0, false, none, G, false, 0),
    ROW(R_MIPS_TLS_DTPMOD32, 4, 32, 0, 0, false, none, G, inplace, 0xffffffff),
    ROW(R_MIPS_TLS_DTPREL32, 4, 32, 0, 0, false, none, G, inplace, 0xffffffff),
    ROW(R_MIPS_TLS_GD, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MIPS_TLS_LDM, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MIPS_TLS_DTPREL_HI16, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MIPS_TLS_DTPREL_LO16, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MIPS_TLS_GOTTPREL, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MIPS_TLS_TPREL32, 4, 32, 0, 0, false, none, G, inplace, 0xffffffff),
    ROW(R_MIPS_TLS_TPREL_HI16, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MIPS_TLS_TPREL_LO16, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MIPS_GLOB_DAT, 4, 32, 0, 0, false, none, G, false, 0xffffffff),
    ROW(R_MIPS_PC21_S2, 4, 21, 2, 0, pc, sgn, G, inplace, 0x1fffff),
    ROW(R_MIPS_PC26_S2, 4, 26, 2, 0, pc, sgn, G, inplace, 0x3ffffff),
    ROW(R_MIPS_PC18_S3, 4, 18, 3, 0, pc, sgn, G, inplace, 0x3ffff),
    ROW(R_MIPS_PC19_S2, 4, 19, 2, 0, pc, sgn, G, inplace, 0x7ffff),
    ROW(R_MIPS_PCHI16, 4, 16, 16, 0, pc, sgn, G, inplace, 0xffff),
    ROW(R_MIPS_PCLO16, 4, 16, 0, 0, pc, none, G, inplace, 0xffff),
});

// The 16-bit fields use plain masks, although extended MIPS16 instructions scatter their immediate
// bits; the rows describe the value as if it were in one piece. Unlike their counterparts in the
// main table, the GOT16 and CALL16 rows here have no overflow check.
constexpr auto elf32_mips16 = table<mips16_rows>(mips_reloc_mips16_first, {
    ROW(R_MIPS16_26, 4, 26, 2, 0, false, none, G, inplace, 0x3ffffff),
    ROW(R_MIPS16_GPREL, 4, 16, 0, 0, false, sgn, M16GP, inplace, 0xffff),
    ROW(R_MIPS16_GOT16, 4, 16, 0, 0, false, none, GOT, inplace, 0xffff),
    ROW(R_MIPS16_CALL16, 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    ROW(R_MIPS16_HI16, 4, 16, 16, 0, false, none, HI, inplace, 0xffff),
    ROW(R_MIPS16_LO16, 4, 16, 0, 0, false, none, LO, inplace, 0xffff),
    ROW(R_MIPS16_TLS_GD, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MIPS16_TLS_LDM, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MIPS16_TLS_DTPREL_HI16, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MIPS16_TLS_DTPREL_LO16, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MIPS16_TLS_GOTTPREL, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MIPS16_TLS_TPREL_HI16, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MIPS16_TLS_TPREL_LO16, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MIPS16_PC16_S1, 4, 16, 1, 0, pc, sgn, G, inplace, 0xffff),
});

// Most rows cover 4 bytes, but the PC7, PC10 and GPREL7 ones patch 2-byte instructions. Branch
// offsets are counted in halfwords: R_MICROMIPS_PC7_S1 holds 7 signed bits shifted by 1 and so
// reaches from -128 to 126 bytes. Rows after R_MICROMIPS_JALR are left out of the 64-bit tables.
constexpr auto elf32_micromips = table<micromips_rows>(mips_reloc_micromips_first, {
    ROW(R_MICROMIPS_26_S1, 4, 26, 1, 0, false, none, G, inplace, 0x3ffffff),
    ROW(R_MICROMIPS_HI16, 4, 16, 16, 0, false, none, HI, inplace, 0xffff),
    ROW(R_MICROMIPS_LO16, 4, 16, 0, 0, false, none, LO, inplace, 0xffff),
    ROW(R_MICROMIPS_GPREL16, 4, 16, 0, 0, false, sgn, GP16, inplace, 0xffff),
    ROW(R_MICROMIPS_LITERAL, 4, 16, 0, 0, false, sgn, GP16, inplace, 0xffff),
    ROW(R_MICROMIPS_GOT16, 4, 16, 0, 0, false, sgn, GOT, inplace, 0xffff),
    ROW(R_MICROMIPS_PC7_S1, 2, 7, 1, 0, pc, sgn, G, inplace, 0x7f),
    ROW(R_MICROMIPS_PC10_S1, 2, 10, 1, 0, pc, sgn, G, inplace, 0x3ff),
    ROW(R_MICROMIPS_PC16_S1, 4, 16, 1, 0, pc, sgn, G, inplace, 0xffff),
    ROW(R_MICROMIPS_CALL16, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MICROMIPS_GOT_DISP, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MICROMIPS_GOT_PAGE, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MICROMIPS_GOT_OFST, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MICROMIPS_GOT_HI16, 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    ROW(R_MICROMIPS_GOT_LO16, 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    ROW(R_MICROMIPS_SUB, 8, 64, 0, 0, false, none, G, inplace, all_ones),
    ROW(R_MICROMIPS_HIGHER, 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    ROW(R_MICROMIPS_HIGHEST, 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    ROW(R_MICROMIPS_CALL_HI16, 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    ROW(R_MICROMIPS_CALL_LO16, 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    ROW(R_MICROMIPS_SCN_DISP, 4, 32, 0, 0, false, none, G, inplace, 0xffffffff),
    ROW(R_MICROMIPS_JALR, 4, 32, 0, 0, false, none, G, false, 0),
    ROW(R_MICROMIPS_HI0_LO16, 4, 16, 0, 0, false, none, G, inplace, 0xffff),
    ROW(R_MICROMIPS_TLS_GD, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MICROMIPS_TLS_LDM, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MICROMIPS_TLS_DTPREL_HI16, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MICROMIPS_TLS_DTPREL_LO16, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MICROMIPS_TLS_GOTTPREL, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MICROMIPS_TLS_TPREL_HI16, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MICROMIPS_TLS_TPREL_LO16, 4, 16, 0, 0, false, sgn, G, inplace, 0xffff),
    ROW(R_MICROMIPS_GPREL7_S2, 2, 7, 2, 0, false, sgn, GP16, inplace, 0x7f),
    ROW(R_MICROMIPS_PC23_S2, 4, 23, 2, 0, pc, sgn, G, inplace, 0x7fffff),
});

// From here on come single rows for types outside the three ranges, which would otherwise stretch
// the tables with empty slots.
constexpr tav_howto elf32_eh =
    ROW(R_MIPS_EH, 4, 32, 0, 0, false, sgn, G, inplace, 0xffffffff);
// The destination mask is 0, so applying this row by the mask alone stores nothing.
constexpr tav_howto elf32_jump_slot =
    ROW(R_MIPS_JUMP_SLOT, 4, 32, 0, 0, false, bitf, G, false, 0);
constexpr tav_howto elf_copy = ROW(R_MIPS_COPY, 1, 0, 0, 0, false, bitf, G, false, 0);
// The two vtable rows have no bits to patch. This one goes through a function of its own, while
// the next has none at all.
constexpr tav_howto elf_vtentry =
    ROW(R_MIPS_KIV_VTENTRY, 4, 0, 0, 0, false, none, NOOP, false, 0);
constexpr tav_howto elf_vtinherit =
    ROW(R_MIPS_KIV_VTINHERIT, 4, 0, 0, 0, false, none, nullptr, false, 0);
constexpr tav_howto elf_pc32 =
    ROW(R_MIPS_PC32, 4, 32, 0, 0, pc, sgn, G, inplace, 0xffffffff);
constexpr tav_howto elf_rel16_s2 =
    ROW(R_MIPS_KIV_REL16_S2, 4, 16, 2, 0, pc, sgn, G, inplace, 0xffff);
// A constructor entry in 32-bit files of a 64-bit ABI: 8 bytes wide, with just 32 bits checked as
// signed and stored. It carries the name and type of R_MIPS_64, but lookups by type or name find
// the row in the main table; this one is returned for the constructor code alone.
constexpr tav_howto elf32_ctor =
    ROW(R_MIPS_64, 8, 32, 0, 0, false, sgn, W64, inplace, 0xffffffff);

constexpr tav_howto elf64_jump_slot =
    ROW(R_MIPS_JUMP_SLOT, 8, 64, 0, 0, false, bitf, G, false, 0);
// Of the single rows this alone has a separate RELA form; the others are shared by both forms.
constexpr tav_howto elf64_rel16_s2_rela = not_in_place(elf_rel16_s2);

// Starts from the 32-bit table and changes just the rows that differ, so an edit to a shared
// 32-bit row also reaches both 64-bit tables. The replacements come first, since the RELA pass
// below must also convert the rows added here.
constexpr std::array<tav_howto, mips_reloc_main_last + 1> make_main64(bool rela) {
  std::array<tav_howto, mips_reloc_main_last + 1> t = elf32_main;
  // The type number serves as the index, which holds because the main table starts at type 0.
  auto set = [&](tav_howto r) { t[r.type_code] = r; };
  set(with_fn(t[R_MIPS_GPREL16], GP16_64));
  set(with_fn(t[R_MIPS_LITERAL], LIT_64));
  set(with_fn(t[R_MIPS_GPREL32], GP32_64));
  set(with_fn(t[R_MIPS_SHIFT6], SH6));
  set(with_fn(t[R_MIPS_64], G));
  set(ROW(R_MIPS_INSERT_A, 4, 32, 0, 0, false, none, G, inplace, 0xffffffff));
  set(ROW(R_MIPS_INSERT_B, 4, 32, 0, 0, false, none, G, inplace, 0xffffffff));
  set(ROW(R_MIPS_DELETE, 4, 32, 0, 0, false, none, G, inplace, 0xffffffff));
  set(ROW(R_MIPS_REL16, 2, 16, 0, 0, false, sgn, G, inplace, 0xffff));
  set(ROW(R_MIPS_RELGOT, 4, 32, 0, 0, false, none, G, inplace, 0xffffffff));
  set(empty_row(R_MIPS_TLS_DTPMOD32));
  set(empty_row(R_MIPS_TLS_DTPREL32));
  set(empty_row(R_MIPS_TLS_TPREL32));
  set(ROW(R_MIPS_TLS_DTPMOD64, 8, 64, 0, 0, false, none, G, inplace, all_ones));
  set(ROW(R_MIPS_TLS_DTPREL64, 8, 64, 0, 0, false, none, G, inplace, all_ones));
  set(ROW(R_MIPS_TLS_TPREL64, 8, 64, 0, 0, false, none, G, inplace, all_ones));
  // REL files have no R_MIPS_HIGHER or R_MIPS_HIGHEST, so a lookup by type reports them as
  // unsupported. The RELA table keeps both.
  if (!rela) {
    set(empty_row(R_MIPS_HIGHER));
    set(empty_row(R_MIPS_HIGHEST));
    return t;
  }
  // Empty rows pass through this unchanged, as they have no source mask or in-place flag to clear.
  for (tav_howto& r : t) r = not_in_place(r);
  // The RELA row has shift 0 where the REL row keeps 16, so code that handles both forms can't
  // take the shift for granted.
  t[R_MIPS_HI16].right_shift = 0;
  // A RELA record holds its whole addend, so a high half doesn't have to be paired with the low
  // half that follows. The generic function therefore replaces the pairing ones for HI16, LO16 and
  // GOT16.
  t[R_MIPS_HI16].special_fn = G;
  t[R_MIPS_LO16].special_fn = G;
  t[R_MIPS_GOT16].special_fn = G;
  return t;
}

#undef ROW

// Only the GP-relative row needs a 64-bit function. In the RELA form the HI16, LO16 and GOT16 rows
// keep their own functions, unlike those of the main table.
constexpr std::array<tav_howto, mips16_rows> make_mips16_64(bool rela) {
  std::array<tav_howto, mips16_rows> t = elf32_mips16;
  t[R_MIPS16_GPREL - mips_reloc_mips16_first].special_fn = M16GP_64;
  if (rela)
    for (tav_howto& r : t) r = not_in_place(r);
  return t;
}

// Both tables begin at the same type, so index i means the same type in each. The copy stops after
// R_MICROMIPS_JALR because the 64-bit array is shorter.
constexpr std::array<tav_howto, micromips64_rows> make_micromips_64(bool rela) {
  std::array<tav_howto, micromips64_rows> t{};
  for (size_t i = 0; i < t.size(); ++i)
    t[i] = rela ? not_in_place(elf32_micromips[i]) : elf32_micromips[i];
  // As in the main table, the REL form lacks the HIGHER and HIGHEST types.
  if (!rela) {
    t[R_MICROMIPS_HIGHER - mips_reloc_micromips_first] = empty_row(R_MICROMIPS_HIGHER);
    t[R_MICROMIPS_HIGHEST - mips_reloc_micromips_first] = empty_row(R_MICROMIPS_HIGHEST);
  }
  return t;
}

// The tables are constants with static lifetime, so the pointers that lookups return stay valid
// for the whole run and can be shared.
constexpr auto elf64_main_rel = make_main64(false);
constexpr auto elf64_main_rela = make_main64(true);
constexpr auto elf64_mips16_rel = make_mips16_64(false);
constexpr auto elf64_mips16_rela = make_mips16_64(true);
constexpr auto elf64_micromips_rel = make_micromips_64(false);
constexpr auto elf64_micromips_rela = make_micromips_64(true);

// Turns an empty row into null so that the caller can report the type. It returns the address of
// its argument, which therefore has to be a table element and not a temporary.
const tav_howto* named(const tav_howto& r) { return r.recipe_name != nullptr ? &r : nullptr; }

// The answer is always null, so a lookup can report the problem and return in one expression.
const tav_howto* unsupported(tav_file* file, uint32_t type) {
  _tav_report_error(tav_tr("%pB: unsupported relocation type %#x"), file, type);
  tav_set_error(tav_err_bad_input_value);
  return nullptr;
}

// The class matters just for the jump slot, and the relocation form just for R_MIPS_KIV_REL16_S2
// in 64-bit files.
const tav_howto* single_for_type(uint32_t type, bool elf64, bool rela) {
  switch (type) {
    case R_MIPS_COPY: return &elf_copy;
    case R_MIPS_JUMP_SLOT: return elf64 ? &elf64_jump_slot : &elf32_jump_slot;
    case R_MIPS_PC32: return &elf_pc32;
    case R_MIPS_EH: return &elf32_eh;
    case R_MIPS_KIV_REL16_S2: return elf64 && rela ? &elf64_rel16_s2_rela : &elf_rel16_s2;
    case R_MIPS_KIV_VTINHERIT: return &elf_vtinherit;
    case R_MIPS_KIV_VTENTRY: return &elf_vtentry;
    default: return nullptr;
  }
}

// Pairs a generic relocation code with the MIPS type that carries it out.
struct code_pair {
  uint32_t code;
  uint32_t type;
};

// Some types with a row, such as R_MIPS_SHIFT5 and R_MIPS_HIGHER, have no code here and are
// reached by type or name. The constructor code is also absent, because its row depends on the
// file's ABI flags.
constexpr code_pair main32_map[] = {
    {TAV_RELOC_NONE, R_MIPS_NONE}, {TAV_RELOC_16, R_MIPS_16}, {TAV_RELOC_32, R_MIPS_32},
    {TAV_RELOC_64, R_MIPS_64}, {TAV_RELOC_MIPS_JMP, R_MIPS_26}, {TAV_RELOC_HI16_S, R_MIPS_HI16},
    {TAV_RELOC_LO16, R_MIPS_LO16}, {TAV_RELOC_GPREL16, R_MIPS_GPREL16},
    {TAV_RELOC_MIPS_LITERAL, R_MIPS_LITERAL}, {TAV_RELOC_MIPS_GOT16, R_MIPS_GOT16},
    {TAV_RELOC_16_PCREL_S2, R_MIPS_PC16}, {TAV_RELOC_MIPS_CALL16, R_MIPS_CALL16},
    {TAV_RELOC_GPREL32, R_MIPS_GPREL32}, {TAV_RELOC_MIPS_GOT_HI16, R_MIPS_GOT_HI16},
    {TAV_RELOC_MIPS_GOT_LO16, R_MIPS_GOT_LO16}, {TAV_RELOC_MIPS_CALL_HI16, R_MIPS_CALL_HI16},
    {TAV_RELOC_MIPS_CALL_LO16, R_MIPS_CALL_LO16}, {TAV_RELOC_MIPS_SUB, R_MIPS_SUB},
    {TAV_RELOC_MIPS_GOT_PAGE, R_MIPS_GOT_PAGE}, {TAV_RELOC_MIPS_GOT_OFST, R_MIPS_GOT_OFST},
    {TAV_RELOC_MIPS_GOT_DISP, R_MIPS_GOT_DISP}, {TAV_RELOC_MIPS_JALR, R_MIPS_JALR},
    {TAV_RELOC_MIPS_TLS_DTPMOD32, R_MIPS_TLS_DTPMOD32},
    {TAV_RELOC_MIPS_TLS_DTPREL32, R_MIPS_TLS_DTPREL32},
    {TAV_RELOC_MIPS_TLS_DTPMOD64, R_MIPS_TLS_DTPMOD64},
    {TAV_RELOC_MIPS_TLS_DTPREL64, R_MIPS_TLS_DTPREL64}, {TAV_RELOC_MIPS_TLS_GD, R_MIPS_TLS_GD},
    {TAV_RELOC_MIPS_TLS_LDM, R_MIPS_TLS_LDM},
    {TAV_RELOC_MIPS_TLS_DTPREL_HI16, R_MIPS_TLS_DTPREL_HI16},
    {TAV_RELOC_MIPS_TLS_DTPREL_LO16, R_MIPS_TLS_DTPREL_LO16},
    {TAV_RELOC_MIPS_TLS_GOTTPREL, R_MIPS_TLS_GOTTPREL},
    {TAV_RELOC_MIPS_TLS_TPREL32, R_MIPS_TLS_TPREL32},
    {TAV_RELOC_MIPS_TLS_TPREL64, R_MIPS_TLS_TPREL64},
    {TAV_RELOC_MIPS_TLS_TPREL_HI16, R_MIPS_TLS_TPREL_HI16},
    {TAV_RELOC_MIPS_TLS_TPREL_LO16, R_MIPS_TLS_TPREL_LO16},
    {TAV_RELOC_MIPS_21_PCREL_S2, R_MIPS_PC21_S2}, {TAV_RELOC_MIPS_26_PCREL_S2, R_MIPS_PC26_S2},
    {TAV_RELOC_MIPS_18_PCREL_S3, R_MIPS_PC18_S3}, {TAV_RELOC_MIPS_19_PCREL_S2, R_MIPS_PC19_S2},
    {TAV_RELOC_HI16_S_PCREL, R_MIPS_PCHI16}, {TAV_RELOC_LO16_PCREL, R_MIPS_PCLO16},
};
// The count guards against a pair lost or added by accident; a deliberate change has to update it.
static_assert(std::size(main32_map) == 41);

// Both classes use this map, each with its own rows. It has one pair for each row of the MIPS16
// table.
constexpr code_pair mips16_map[] = {
    {TAV_RELOC_MIPS16_JMP, R_MIPS16_26}, {TAV_RELOC_MIPS16_GPREL, R_MIPS16_GPREL},
    {TAV_RELOC_MIPS16_GOT16, R_MIPS16_GOT16}, {TAV_RELOC_MIPS16_CALL16, R_MIPS16_CALL16},
    {TAV_RELOC_MIPS16_HI16_S, R_MIPS16_HI16}, {TAV_RELOC_MIPS16_LO16, R_MIPS16_LO16},
    {TAV_RELOC_MIPS16_TLS_GD, R_MIPS16_TLS_GD}, {TAV_RELOC_MIPS16_TLS_LDM, R_MIPS16_TLS_LDM},
    {TAV_RELOC_MIPS16_TLS_DTPREL_HI16, R_MIPS16_TLS_DTPREL_HI16},
    {TAV_RELOC_MIPS16_TLS_DTPREL_LO16, R_MIPS16_TLS_DTPREL_LO16},
    {TAV_RELOC_MIPS16_TLS_GOTTPREL, R_MIPS16_TLS_GOTTPREL},
    {TAV_RELOC_MIPS16_TLS_TPREL_HI16, R_MIPS16_TLS_TPREL_HI16},
    {TAV_RELOC_MIPS16_TLS_TPREL_LO16, R_MIPS16_TLS_TPREL_LO16},
    {TAV_RELOC_MIPS16_16_PCREL_S1, R_MIPS16_PC16_S1},
};
static_assert(std::size(mips16_map) == 14);

// The order matters: the 64-bit class searches just the leading pairs, up to R_MICROMIPS_JALR. A
// pair added before that point moves the cut, and a TLS pair moved ahead of it would index past
// the end of the shorter 64-bit table.
constexpr code_pair micromips_map[] = {
    {TAV_RELOC_MICROMIPS_JMP, R_MICROMIPS_26_S1}, {TAV_RELOC_MICROMIPS_HI16_S, R_MICROMIPS_HI16},
    {TAV_RELOC_MICROMIPS_LO16, R_MICROMIPS_LO16},
    {TAV_RELOC_MICROMIPS_GPREL16, R_MICROMIPS_GPREL16},
    {TAV_RELOC_MICROMIPS_LITERAL, R_MICROMIPS_LITERAL},
    {TAV_RELOC_MICROMIPS_GOT16, R_MICROMIPS_GOT16},
    {TAV_RELOC_MICROMIPS_7_PCREL_S1, R_MICROMIPS_PC7_S1},
    {TAV_RELOC_MICROMIPS_10_PCREL_S1, R_MICROMIPS_PC10_S1},
    {TAV_RELOC_MICROMIPS_16_PCREL_S1, R_MICROMIPS_PC16_S1},
    {TAV_RELOC_MICROMIPS_CALL16, R_MICROMIPS_CALL16},
    {TAV_RELOC_MICROMIPS_GOT_DISP, R_MICROMIPS_GOT_DISP},
    {TAV_RELOC_MICROMIPS_GOT_PAGE, R_MICROMIPS_GOT_PAGE},
    {TAV_RELOC_MICROMIPS_GOT_OFST, R_MICROMIPS_GOT_OFST},
    {TAV_RELOC_MICROMIPS_GOT_HI16, R_MICROMIPS_GOT_HI16},
    {TAV_RELOC_MICROMIPS_GOT_LO16, R_MICROMIPS_GOT_LO16},
    {TAV_RELOC_MICROMIPS_SUB, R_MICROMIPS_SUB}, {TAV_RELOC_MICROMIPS_HIGHER, R_MICROMIPS_HIGHER},
    {TAV_RELOC_MICROMIPS_HIGHEST, R_MICROMIPS_HIGHEST},
    {TAV_RELOC_MICROMIPS_CALL_HI16, R_MICROMIPS_CALL_HI16},
    {TAV_RELOC_MICROMIPS_CALL_LO16, R_MICROMIPS_CALL_LO16},
    {TAV_RELOC_MICROMIPS_SCN_DISP, R_MICROMIPS_SCN_DISP},
    {TAV_RELOC_MICROMIPS_JALR, R_MICROMIPS_JALR}, {TAV_RELOC_MICROMIPS_TLS_GD, R_MICROMIPS_TLS_GD},
    {TAV_RELOC_MICROMIPS_TLS_LDM, R_MICROMIPS_TLS_LDM},
    {TAV_RELOC_MICROMIPS_TLS_DTPREL_HI16, R_MICROMIPS_TLS_DTPREL_HI16},
    {TAV_RELOC_MICROMIPS_TLS_DTPREL_LO16, R_MICROMIPS_TLS_DTPREL_LO16},
    {TAV_RELOC_MICROMIPS_TLS_GOTTPREL, R_MICROMIPS_TLS_GOTTPREL},
    {TAV_RELOC_MICROMIPS_TLS_TPREL_HI16, R_MICROMIPS_TLS_TPREL_HI16},
    {TAV_RELOC_MICROMIPS_TLS_TPREL_LO16, R_MICROMIPS_TLS_TPREL_LO16},
};
static_assert(std::size(micromips_map) == 29);
// The 64-bit class maps the first 22 pairs, through R_MICROMIPS_JALR.
constexpr size_t micromips64_pairs = 22;

// The constructor code maps straight to R_MIPS_64, since pointers are 64 bits wide in this class.
// The 32-bit TLS codes lead to empty rows, just as the 64-bit ones do in the 32-bit class.
constexpr code_pair main64_map[] = {
    {TAV_RELOC_NONE, R_MIPS_NONE}, {TAV_RELOC_16, R_MIPS_16}, {TAV_RELOC_32, R_MIPS_32},
    {TAV_RELOC_64, R_MIPS_64}, {TAV_RELOC_CTOR, R_MIPS_64}, {TAV_RELOC_16_PCREL_S2, R_MIPS_PC16},
    {TAV_RELOC_HI16_S, R_MIPS_HI16}, {TAV_RELOC_LO16, R_MIPS_LO16},
    {TAV_RELOC_GPREL16, R_MIPS_GPREL16}, {TAV_RELOC_GPREL32, R_MIPS_GPREL32},
    {TAV_RELOC_MIPS_JMP, R_MIPS_26}, {TAV_RELOC_MIPS_LITERAL, R_MIPS_LITERAL},
    {TAV_RELOC_MIPS_GOT16, R_MIPS_GOT16}, {TAV_RELOC_MIPS_CALL16, R_MIPS_CALL16},
    {TAV_RELOC_MIPS_SHIFT5, R_MIPS_SHIFT5}, {TAV_RELOC_MIPS_SHIFT6, R_MIPS_SHIFT6},
    {TAV_RELOC_MIPS_GOT_DISP, R_MIPS_GOT_DISP}, {TAV_RELOC_MIPS_GOT_PAGE, R_MIPS_GOT_PAGE},
    {TAV_RELOC_MIPS_GOT_OFST, R_MIPS_GOT_OFST}, {TAV_RELOC_MIPS_GOT_HI16, R_MIPS_GOT_HI16},
    {TAV_RELOC_MIPS_GOT_LO16, R_MIPS_GOT_LO16}, {TAV_RELOC_MIPS_SUB, R_MIPS_SUB},
    {TAV_RELOC_MIPS_INSERT_A, R_MIPS_INSERT_A}, {TAV_RELOC_MIPS_INSERT_B, R_MIPS_INSERT_B},
    {TAV_RELOC_MIPS_DELETE, R_MIPS_DELETE}, {TAV_RELOC_MIPS_HIGHEST, R_MIPS_HIGHEST},
    {TAV_RELOC_MIPS_HIGHER, R_MIPS_HIGHER}, {TAV_RELOC_MIPS_CALL_HI16, R_MIPS_CALL_HI16},
    {TAV_RELOC_MIPS_CALL_LO16, R_MIPS_CALL_LO16}, {TAV_RELOC_MIPS_SCN_DISP, R_MIPS_SCN_DISP},
    {TAV_RELOC_MIPS_REL16, R_MIPS_REL16}, {TAV_RELOC_MIPS_RELGOT, R_MIPS_RELGOT},
    {TAV_RELOC_MIPS_JALR, R_MIPS_JALR}, {TAV_RELOC_MIPS_TLS_DTPMOD32, R_MIPS_TLS_DTPMOD32},
    {TAV_RELOC_MIPS_TLS_DTPREL32, R_MIPS_TLS_DTPREL32},
    {TAV_RELOC_MIPS_TLS_DTPMOD64, R_MIPS_TLS_DTPMOD64},
    {TAV_RELOC_MIPS_TLS_DTPREL64, R_MIPS_TLS_DTPREL64}, {TAV_RELOC_MIPS_TLS_GD, R_MIPS_TLS_GD},
    {TAV_RELOC_MIPS_TLS_LDM, R_MIPS_TLS_LDM},
    {TAV_RELOC_MIPS_TLS_DTPREL_HI16, R_MIPS_TLS_DTPREL_HI16},
    {TAV_RELOC_MIPS_TLS_DTPREL_LO16, R_MIPS_TLS_DTPREL_LO16},
    {TAV_RELOC_MIPS_TLS_GOTTPREL, R_MIPS_TLS_GOTTPREL},
    {TAV_RELOC_MIPS_TLS_TPREL32, R_MIPS_TLS_TPREL32},
    {TAV_RELOC_MIPS_TLS_TPREL64, R_MIPS_TLS_TPREL64},
    {TAV_RELOC_MIPS_TLS_TPREL_HI16, R_MIPS_TLS_TPREL_HI16},
    {TAV_RELOC_MIPS_TLS_TPREL_LO16, R_MIPS_TLS_TPREL_LO16},
    {TAV_RELOC_MIPS_21_PCREL_S2, R_MIPS_PC21_S2}, {TAV_RELOC_MIPS_26_PCREL_S2, R_MIPS_PC26_S2},
    {TAV_RELOC_MIPS_18_PCREL_S3, R_MIPS_PC18_S3}, {TAV_RELOC_MIPS_19_PCREL_S2, R_MIPS_PC19_S2},
    {TAV_RELOC_HI16_S_PCREL, R_MIPS_PCHI16}, {TAV_RELOC_LO16_PCREL, R_MIPS_PCLO16},
};
static_assert(std::size(main64_map) == 52);

// Finds the first pair with `code` and converts its type to an index by subtracting the type of
// the table's first row. In the main table, R_MIPS_HI16 is type 5 and gives row 5. Null means that
// the code isn't in the map. An empty row is returned as it is, without the name check that
// lookups by type make.
template <size_t N>
const tav_howto* find_code(const code_pair* map, size_t count, uint32_t code,
                           const std::array<tav_howto, N>& rows) {
  // `count` may be less than the length of the map, which is how the 64-bit class leaves out the
  // microMIPS TLS pairs.
  for (size_t i = 0; i < count; ++i)
    if (map[i].code == code) return &rows[map[i].type - rows[0].type_code];
  return nullptr;
}

// The singles that both classes map by code; CTOR is the caller's.
const tav_howto* single_for_code(uint32_t code, bool elf64) {
  // R_MIPS_KIV_REL16_S2 has no code in this list or in the maps, so it is found by type or name.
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

// Case is ignored, so "r_mips_hi16" finds R_MIPS_HI16. Empty rows have to be skipped before the
// comparison, because strcasecmp can't take a null name.
template <size_t N>
const tav_howto* find_name(const std::array<tav_howto, N>& rows, const char* name) {
  for (const tav_howto& r : rows)
    if (r.recipe_name != nullptr && strcasecmp(r.recipe_name, name) == 0) return &r;
  return nullptr;
}

// No null check is needed on the names here, as each single row is built with one.
const tav_howto* find_single_name(std::initializer_list<const tav_howto*> rows,
                                  const char* name) {
  for (const tav_howto* r : rows)
    if (strcasecmp(r->recipe_name, name) == 0) return r;
  return nullptr;
}

}  // namespace

// The unnamed flag has no effect: 32-bit files use the same rows for REL and RELA. A type in a gap
// of one of the tables is unsupported at once, without a try at the single rows.
const tav_howto* mips_elf32_howto_for_type(tav_file* file, uint32_t type, bool) {
  const tav_howto* r = nullptr;
  // The range test comes before each subtraction, since a type below the base would wrap to a huge
  // index.
  if (type < elf32_main.size())
    r = named(elf32_main[type]);
  else if (mips16_reloc_p(type))
    r = named(elf32_mips16[type - mips_reloc_mips16_first]);
  else if (micromips_reloc_p(type))
    r = named(elf32_micromips[type - mips_reloc_micromips_first]);
  else
    r = single_for_type(type, false, false);
  return r != nullptr ? r : unsupported(file, type);
}

// Takes the RELA or REL tables as `rela` says; the two differ in where the addend is read and in
// which types exist.
const tav_howto* mips_elf64_howto_for_type(tav_file* file, uint32_t type, bool rela) {
  const tav_howto* r = nullptr;
  if (type < elf64_main_rel.size())
    r = named(rela ? elf64_main_rela[type] : elf64_main_rel[type]);
  else if (mips16_reloc_p(type))
    r = named(rela ? elf64_mips16_rela[type - mips_reloc_mips16_first]
                   : elf64_mips16_rel[type - mips_reloc_mips16_first]);
  else if (type >= mips_reloc_micromips_first && type <= R_MICROMIPS_JALR)
    r = named(rela ? elf64_micromips_rela[type - mips_reloc_micromips_first]
                   : elf64_micromips_rel[type - mips_reloc_micromips_first]);
  else
    r = single_for_type(type, true, rela);
  // A microMIPS type after R_MICROMIPS_JALR misses the shorter range test, matches no single row
  // and ends up here as unsupported.
  return r != nullptr ? r : unsupported(file, type);
}

const tav_howto* mips_elf32_howto_for_code(uint32_t code, uint32_t e_flags) {
  // The 64-bit codes of the main map land on empty 32-bit rows, as asked.
  const tav_howto* r = find_code(main32_map, std::size(main32_map), code, elf32_main);
  // The search moves on just when the code is missing from a map. An empty row isn't null, so it
  // ends the search.
  if (r == nullptr) r = find_code(mips16_map, std::size(mips16_map), code, elf32_mips16);
  if (r == nullptr)
    r = find_code(micromips_map, std::size(micromips_map), code, elf32_micromips);
  if (r == nullptr) r = single_for_code(code, false);
  // A constructor entry is as wide as the ABI's pointers: O64 and EABI64 files get the 8-byte row,
  // and the rest use plain R_MIPS_32.
  if (r == nullptr && code == TAV_RELOC_CTOR)
    r = (e_flags & (E_MIPS_ABI_O64 | E_MIPS_ABI_EABI64)) != 0 ? &elf32_ctor : &elf32_main[R_MIPS_32];
  // Sets the error without printing a message, unlike a lookup by type, as there is no file to
  // name.
  if (r == nullptr) tav_set_error(tav_err_bad_input_value);
  return r;
}

// A code says nothing about REL or RELA, so the rows come from the RELA tables, where the addend
// is kept in the record.
const tav_howto* mips_elf64_howto_by_code(tav_file*, uint32_t code) {
  const tav_howto* r = find_code(main64_map, std::size(main64_map), code, elf64_main_rela);
  if (r == nullptr) r = find_code(mips16_map, std::size(mips16_map), code, elf64_mips16_rela);
  // The limit on the pairs keeps the index inside the 64-bit table, which has no rows for the
  // later types.
  if (r == nullptr)
    r = find_code(micromips_map, micromips64_pairs, code, elf64_micromips_rela);
  if (r == nullptr) r = single_for_code(code, true);
  if (r == nullptr) tav_set_error(tav_err_bad_input_value);
  return r;
}

// The tables are tried in order and the first match wins. An unknown name gives null and sets no
// error, so the caller decides whether that is a failure.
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

// Searches the RELA tables, as the lookup by code does. Names such as R_MIPS_TLS_TPREL64 are found
// here but not in the 32-bit class, whose slot for them is empty.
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

// In a 32-bit file the low 8 bits of r_info are the type and the rest is the symbol index. The
// value 0x1205 means type 5, R_MIPS_HI16, against symbol 0x12.
bool mips_elf32_assign_reloc_recipe(tav_file* file, tav_reloc_entry* entry, uint64_t r_info) {
  uint32_t type = r_info & 0xff;
  entry->recipe = mips_elf32_howto_for_type(file, type, false);
  // The lookup has already reported the type and set the error.
  if (entry->recipe == nullptr) return false;
  // Both the slot and the symbol it points to may be missing, in which case the addend is left
  // alone.
  tav_sym* sym = entry->sym_slot != nullptr ? *entry->sym_slot : nullptr;
  bool gp_relative = type == R_MIPS_GPREL16 || type == R_MIPS_LITERAL ||
                     type == R_MIPS16_GPREL || type == R_MICROMIPS_GPREL16 ||
                     type == R_MICROMIPS_LITERAL || type == R_MICROMIPS_GPREL7_S2;
  // An offset against a section symbol was worked out from the GP of the object itself. That GP is
  // put in the addend field, which is free because the 32-bit rows here read their addend from the
  // section contents.
  if (gp_relative && sym != nullptr && (sym->sym_flags & symf_section) != 0)
    entry->addend_value = _tav_fetch_gp_value(file);
  return true;
}

// Refuses whatever it is given: it reports the low byte of r_info as an unsupported type, sets the
// error and returns false.
bool mips_elf64_refuse_reloc_info(tav_file* file, uint64_t r_info) {
  unsupported(file, r_info & 0xff);
  return false;
}
